// The tqcv subcommands: their options, their results and how they are registered.
#ifndef TQCV_TOOLS_COMMANDS_HPP
#define TQCV_TOOLS_COMMANDS_HPP

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>

namespace tqcv::tool {

struct BlobsOptions {
    std::vector<std::string> images;
    int background = 0;
    std::string threshold;  // empty: none; a grey level, "otsu" or LOW..HIGH
    bool invert = false;
    std::string mask;
    bool excludeEdges = false;  // drop blobs that touch the image's (or the mask's) border
    int connectivity = 8;       // 8 or 4: how a blob's pixels join
    bool fillHoles = false;     // blobs take their holes' pixels
    bool split = false;         // touching particles cut apart first
    std::vector<std::string> filters;
    std::string where;     // empty: none; conditions joined by and, or, not
    std::string features;  // empty: every feature; else a,b,c in that order
    std::string sort;      // empty: labelling order; else FEATURE[:asc|:desc]
    unsigned top = 0;      // 0: every blob kept
    std::string report, csv, json, overlay, outlines, labels, summary;
    std::string labelsColour;  // the label image in one distinct colour a blob
    std::string html;          // the report page of every image
    std::string pixelSize;     // empty: values in pixels
    unsigned jobs = 0;
    unsigned threads = 0;              // 0: the library's default
    unsigned long long maxPixels = 0;  // 0: OpenCV's reader limit
    bool quiet = false;                // no table on stdout even without output options
    bool keepTables = false;           // fill BlobsResult::table
};

/// What is kept of one image after its blobs were written out: a summary, never the blobs.
struct BlobsResult {
    std::string image;
    std::string error;  // empty when the image was analysed
    int width = 0, height = 0;
    int labelled = 0;
    int kept = 0;
    double threshold = -1;  // the level Otsu's method chose, else -1
    // The kept blobs' summary: their pixel_count summed (in the pixel size's unit squared),
    // its mean, and the share of the pixels that could belong to a blob (all, or the mask's).
    double totalArea = 0, meanArea = 0, areaFraction = 0;
    std::vector<std::string> written;  // files written for this image
    std::string table;                 // the short table, with keepTables
};

struct TargetOptions {
    std::vector<std::string> images;
    int levels = 2;
    double ratio = 1.0 / 3.0;
    int offsetX = 0, offsetY = 0;
    std::string dump;
    std::string montage;  // base of the captioned screen montages, BASE_<level>.png
    bool log = false;
    bool json = false;
    /// A result whose corner quality (the point-symmetry measure at the locator's result) is
    /// below this fails; -1 accepts every result the locator gives.
    double minQuality = kMinCornerQuality;
    unsigned jobs = 0;
    unsigned long long maxPixels = 0;  // 0: OpenCV's reader limit
    bool quiet = false;                // nothing on stdout
};

struct TargetResult {
    std::string image;
    bool ok = false;
    std::string error;                 // load problem or the failing stage's message
    double x = 0, y = 0, quality = 0;  // the locator's result and its own quality
    bool measured = false;             // cornerQuality holds the point-symmetry measure
    double cornerQuality = 0;
    std::vector<std::string> log;      // plain-text log lines
    std::vector<std::string> written;  // dump files
};

struct CalibrateOptions {
    std::vector<std::string> images;  // with `right`: the left camera's views
    std::vector<std::string> right;   // the right camera's views, pair by pair; empty: one camera
    std::string board;          // COLSxROWS inner corners, or circles:COLSxROWS, acircles:COLSxROWS
    double circleDiameter = 0;  // circle grids: the circles' diameter (0: from their areas)
    double square = 0;          // side of a square, in the unit of the translations
    std::string method;         // empty: the default corner method
    int win = 0;                // 0: from the board's corner spacing
    // The refinement's stopping rule, with the library's defaults as tqcv corners has them.
    int maxIter = CornerOptions().maxIterations;
    double epsilon = CornerOptions().criteria.epsilon;
    /// A view with a corner whose quality is below this is left out; -1 takes every view.
    double minQuality = kMinCornerQuality;
    int minViews = kMinCalibrationViews;  // fewest views calibrated from
    bool dropOutliers = false;            // calibrate again without the outlying views
    // The camera model: cv::calibrateCamera's flags of the same names.
    bool fixAspect = false, zeroTangent = false, fixPrincipalPoint = false;
    bool rational = false, thinPrism = false;
    std::string model = "pinhole";  // "pinhole" or "fisheye"
    bool crossValidate = false;     // the held-out error of each model option turned
    // The projection uncertainty: the distance of the points it is for (0: at infinity), in
    // the unit of --square, and the bound its map marks.
    double uncertaintyDistance = 0;
    double uncertaintyLimit = 0.5;
    std::string out;               // the camera file
    std::string undistort, plots;  // folders, empty when not asked for
    std::string html;              // the report page, empty when not asked for
    unsigned jobs = 0;
    unsigned long long maxPixels = 0;
};

/// What a calibration run gives back to its caller (the demo).
struct CalibrateSummary {
    int views = 0, images = 0;
    double rms = 0;
    std::vector<std::string> written;  // every file written, the camera file first
};

/// The locator results as JSON text (an array, one object per image).
std::string targetJson(const std::vector<TargetResult>& results);

/// Analyse the images and write what the options ask for; return the exit code. Throw
/// UsageError or ToolError for what stops the whole run before any image is read.
int runBlobs(const BlobsOptions& options, std::vector<BlobsResult>* results = nullptr);
int runTarget(const TargetOptions& options, std::vector<TargetResult>* results = nullptr);
int runCalibrate(const CalibrateOptions& options, CalibrateSummary* summary = nullptr);
/// The stereo mode of runCalibrate, taken when `options.right` is given.
int runStereoCalibrate(const CalibrateOptions& options, CalibrateSummary* summary = nullptr);

/// Each subcommand adds itself to the application; app.cpp lists them in one table.
void addBlobsCommand(CLI::App& app);
void addTargetCommand(CLI::App& app);
void addCornersCommand(CLI::App& app);
void addCalibrateCommand(CLI::App& app);
void addDemoCommand(CLI::App& app);

/// Options that several subcommands share.
void addJobsOption(CLI::App& command, unsigned& jobs, const char* what);
/// --threads: the library's threads for one image (tqcv::setNumThreads), 0 leaving its default.
void addThreadsOption(CLI::App& command, unsigned& threads);
/// Sets the library's thread count when --threads was given.
void applyThreads(unsigned threads);
void addMaxPixelsOption(CLI::App& command, unsigned long long& maxPixels);
/// The pixel limit in force: the option's value, or OpenCV's reader limit when it is 0.
/// Throws UsageError when the value is above OpenCV's limit, which the reader would apply anyway.
unsigned long long pixelLimit(unsigned long long requested);

/// Ends a subcommand's callback with its exit code: returns for 0, else throws the code as a
/// CLI::RuntimeError, which carries it out of the parser without a message.
void finishWith(int exitCode);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_COMMANDS_HPP
