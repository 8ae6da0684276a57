// The tqcv subcommands: their options, their results and how they are registered.
#ifndef TQCV_TOOL_COMMANDS_HPP
#define TQCV_TOOL_COMMANDS_HPP

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace tqcv_tool {

struct BlobsOptions {
    std::vector<std::string> images;
    int background = 0;
    double threshold = -1;  // < 0: no thresholding
    bool invert = false;
    std::string mask;
    std::vector<std::string> filters;
    std::string report, csv, json, overlay;
    unsigned jobs = 0;
    bool quiet = false;  // no table on stdout even without output options
};

/// One image's blobs after filtering: one row of feature values (column order of features())
/// per blob.
struct BlobsResult {
    std::string image;
    std::string error;  // empty when the image was analysed
    int width = 0, height = 0;
    int labelled = 0;
    std::vector<std::vector<double>> rows;
    std::vector<std::string> written;  // files written for this image
};

struct TargetOptions {
    std::vector<std::string> images;
    int levels = 2;
    double ratio = 1.0 / 3.0;
    std::vector<int> offset{0, 0};
    std::string dump;
    bool log = false;
    bool json = false;
    unsigned jobs = 0;
    bool quiet = false;  // nothing on stdout
};

struct TargetResult {
    std::string image;
    bool ok = false;
    std::string error;  // load problem or the failing stage's message
    double x = 0, y = 0, quality = 0;
    std::vector<std::string> log;      // plain-text log lines
    std::vector<std::string> written;  // dump files
};

/// A short table of one image's blobs, as printed without output options.
std::string blobTable(const BlobsResult& result, bool filtered);

/// The locator results as JSON text (an array, one object per image).
std::string targetJson(const std::vector<TargetResult>& results);

/// Analyses the images and writes what the options ask for; returns the exit code.
int runBlobs(const BlobsOptions& options, std::vector<BlobsResult>* results = nullptr);
int runTarget(const TargetOptions& options, std::vector<TargetResult>* results = nullptr);

void addBlobsCommand(CLI::App& app);
void addTargetCommand(CLI::App& app);
void addCornersCommand(CLI::App& app);
void addDemoCommand(CLI::App& app);

/// Set by a subcommand's callback; returned by main.
int& commandExitCode();

}  // namespace tqcv_tool

#endif  // TQCV_TOOL_COMMANDS_HPP
