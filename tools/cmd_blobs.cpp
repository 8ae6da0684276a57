// tqcv blobs: labels the blobs of grey images, filters them and writes what was asked.
#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.hpp"
#include "common.hpp"
#include "features.hpp"
#include "overlay.hpp"
#include "runner.hpp"

namespace tqcv_tool {

namespace {

using ordered_json = nlohmann::ordered_json;

struct Plan {
    std::vector<FilterSpec> filters;
    std::vector<std::string> reportPaths, overlayPaths;
    bool table = false;
};

bool endsWithPng(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".png";
}

// One output path per image, each checked before any image is read.
std::vector<std::string> checkedPaths(const std::string& path, const std::string& option,
                                      const std::vector<std::string>& images) {
    std::vector<std::string> paths = perImagePaths(path, option, images);
    for (const std::string& p : paths) checkWritable(p, option);
    return paths;
}

Plan makePlan(const BlobsOptions& o) {
    Plan plan;
    for (const std::string& f : o.filters) plan.filters.push_back(parseFilter(f));
    if (o.csv == "-" && o.json == "-")
        throw UsageError("--csv - and --json - cannot both write to stdout");
    if (!o.overlay.empty() && !endsWithPng(o.overlay))
        throw UsageError("--overlay '" + o.overlay +
                         "': the overlay is written as PNG, name it *.png");
    if (!o.csv.empty() && o.csv != "-") checkWritable(o.csv, "--csv");
    if (!o.json.empty() && o.json != "-") checkWritable(o.json, "--json");
    plan.reportPaths = checkedPaths(o.report, "--report", o.images);
    plan.overlayPaths = checkedPaths(o.overlay, "--overlay", o.images);
    plan.table =
        !o.quiet && o.report.empty() && o.csv.empty() && o.json.empty() && o.overlay.empty();
    return plan;
}

// A worker's own copy of the mask, so that no image is shared between threads.
struct Worker {
    CIplImage mask;
};

CIplImage thresholded(IplImage* grey, const BlobsOptions& o) {
    CIplImage binary(cvGetSize(grey), IPL_DEPTH_8U, 1);
    cvThreshold(grey, binary(), o.threshold, 255,
                o.invert ? CV_THRESH_BINARY_INV : CV_THRESH_BINARY);
    return binary;
}

std::vector<std::vector<double>> measure(CBlobResult& blobs, IplImage* grey) {
    const auto& all = features();
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(blobs.GetNumBlobs()),
                                          std::vector<double>(all.size()));
    for (std::size_t f = 0; f < all.size(); ++f) {
        std::unique_ptr<COperadorBlob> op = makeOperator(static_cast<int>(f), grey);
        const std::vector<double> values = blobs.GetSTLResult(op.get());
        for (std::size_t b = 0; b < values.size(); ++b) rows[b][f] = values[b];
    }
    return rows;
}

void analyse(const BlobsOptions& o, const Plan& plan, Worker& worker, std::size_t index,
             BlobsResult& result, JobLog& log) {
    const std::string& path = o.images[index];
    GreyImage grey = loadGrey(path);
    if (!grey.conversion.empty())
        log.err += "tqcv blobs: note: '" + path + "': " + grey.conversion + "\n";
    result.width = grey.image()->width;
    result.height = grey.image()->height;
    IplImage* mask = worker.mask.GetPtr();
    if (mask && (mask->width != result.width || mask->height != result.height))
        throw ToolError("--mask '" + o.mask + "' is " + std::to_string(mask->width) + "x" +
                        std::to_string(mask->height) + " but '" + path + "' is " +
                        std::to_string(result.width) + "x" + std::to_string(result.height));
    CIplImage binary;
    if (o.threshold >= 0) binary = thresholded(grey.image(), o);
    IplImage* source = binary.HasImage() ? binary() : grey.image();

    std::unique_ptr<CBlobResult> blobs;
    try {
        blobs =
            std::make_unique<CBlobResult>(source, mask, static_cast<unsigned char>(o.background));
    } catch (int code) {
        throw ToolError("labelling '" + path + "' failed (code " + std::to_string(code) + ")");
    }
    result.labelled = blobs->GetNumBlobs();
    for (const FilterSpec& f : plan.filters) {
        std::unique_ptr<COperadorBlob> op = makeOperator(f.feature, grey.image());
        blobs->Filter(*blobs, FilterInclude, op.get(), f.condition, f.low, f.high);
    }
    result.rows = measure(*blobs, grey.image());

    if (!plan.reportPaths.empty()) {
        std::string name = plan.reportPaths[index];
        blobs->PrintBlobs(&name[0]);
        if (!std::ifstream(name)) throw ToolError("cannot write --report file '" + name + "'");
        result.written.push_back(name);
    }
    if (!plan.overlayPaths.empty()) {
        const std::string& name = plan.overlayPaths[index];
        if (!writeOverlay(name, grey.image(), *blobs))
            throw ToolError("cannot write --overlay file '" + name + "'");
        result.written.push_back(name);
    }
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string csvHeader() {
    std::string line = "image,index";
    for (const FeatureInfo& f : features()) line += std::string(",") + f.name;
    return line + "\n";
}

std::string csvRows(const BlobsResult& r) {
    std::string text;
    for (std::size_t b = 0; b < r.rows.size(); ++b) {
        text += csvField(r.image) + "," + std::to_string(b);
        for (double v : r.rows[b]) text += "," + formatNumber(v);
        text += "\n";
    }
    return text;
}

ordered_json imageJson(const BlobsResult& r) {
    ordered_json j;
    j["image"] = r.image;
    if (!r.error.empty()) {
        j["error"] = r.error;
        return j;
    }
    j["width"] = r.width;
    j["height"] = r.height;
    j["labelled"] = r.labelled;
    ordered_json blobs = ordered_json::array();
    const auto& all = features();
    for (std::size_t b = 0; b < r.rows.size(); ++b) {
        ordered_json blob;
        blob["index"] = b;
        for (std::size_t f = 0; f < all.size(); ++f) blob[all[f].name] = r.rows[b][f];
        blobs.push_back(std::move(blob));
    }
    j["blobs"] = std::move(blobs);
    return j;
}

// Opens the file, or stdout for "-"; null when the option was not given.
class Output {
public:
    Output(const std::string& path, const std::string& option) : m_path(path), m_option(option) {
        if (path.empty() || path == "-") return;
        m_file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!m_file) throw ToolError("cannot write " + option + " file '" + path + "'");
    }
    bool active() const { return !m_path.empty(); }
    void write(const std::string& text) {
        if (m_path == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        } else {
            m_file << text;
        }
    }
    void close() {
        if (m_path.empty() || m_path == "-") return;
        m_file.close();
        if (!m_file) throw ToolError("writing " + m_option + " file '" + m_path + "' failed");
    }

private:
    std::string m_path, m_option;
    std::ofstream m_file;
};

}  // namespace

std::string blobTable(const BlobsResult& r, bool filtered) {
    std::ostringstream text;
    text << r.image << ": " << r.rows.size() << (r.rows.size() == 1 ? " blob" : " blobs");
    if (filtered) text << " kept of " << r.labelled << " labelled";
    text << " (" << r.width << "x" << r.height << ")\n";
    if (r.rows.empty()) return text.str();
    const char* columns[] = {"area", "perimeter", "x_center", "y_center", "mean", "stddev"};
    text << padLeft("blob", 6);
    for (const char* c : columns) text << padLeft(c, 11);
    text << "\n";
    for (std::size_t b = 0; b < r.rows.size(); ++b) {
        text << padLeft(std::to_string(b), 6);
        for (const char* c : columns)
            text << padLeft(formatFixed(r.rows[b][static_cast<std::size_t>(findFeature(c))], 2),
                            11);
        text << "\n";
    }
    return text.str();
}

int runBlobs(const BlobsOptions& o, std::vector<BlobsResult>* resultsOut) {
    const Plan plan = makePlan(o);
    CIplImage mask;
    if (!o.mask.empty()) {
        GreyImage loaded = loadGrey(o.mask);
        if (!loaded.conversion.empty())
            std::fprintf(stderr, "tqcv blobs: note: --mask '%s': %s\n", o.mask.c_str(),
                         loaded.conversion.c_str());
        mask = loaded.image;
    }
    Output csv(o.csv, "--csv");
    if (csv.active()) csv.write(csvHeader());

    const auto run = runOrdered<BlobsResult, Worker>(
        o.images.size(), o.jobs, [&] { return Worker{mask}; },
        [&](Worker& worker, std::size_t i, JobLog& log) {
            BlobsResult result;
            result.image = o.images[i];
            try {
                analyse(o, plan, worker, i, result, log);
            } catch (const ToolError& e) {
                result.error = e.what();
                result.rows.clear();
                log.err += std::string("tqcv blobs: error: ") + e.what() + "\n";
                log.failed = true;
            }
            if (plan.table && result.error.empty()) log.out = blobTable(result, !o.filters.empty());
            return result;
        },
        [&](std::size_t, const BlobsResult& result) {
            if (csv.active()) csv.write(csvRows(result));
        },
        "blobs");
    csv.close();

    if (!o.json.empty()) {
        ordered_json all = ordered_json::array();
        for (const BlobsResult& r : run.results) all.push_back(imageJson(r));
        Output json(o.json, "--json");
        json.write(all.dump(2) + "\n");
        json.close();
    }
    if (resultsOut) *resultsOut = run.results;
    return run.anyFailed ? kExitFailed : kExitOk;
}

void addBlobsCommand(CLI::App& app) {
    auto o = std::make_shared<BlobsOptions>();
    CLI::App* cmd = app.add_subcommand("blobs", "Label, filter and measure the blobs of images");
    cmd->add_option("images", o->images, "Images to analyse (read as 8-bit grey)")->required();
    cmd->add_option("--background", o->background, "Grey value that belongs to no blob (default 0)")
        ->check(CLI::Range(0, 255));
    auto* threshold =
        cmd->add_option("--threshold", o->threshold,
                        "Threshold the image first: pixels above T become 255, the others 0");
    threshold->check(CLI::Range(0.0, 255.0));
    cmd->add_flag("--invert", o->invert, "With --threshold: pixels at or below T become 255")
        ->needs(threshold);
    cmd->add_option("--mask", o->mask, "Only pixels where this image is not 0 can be blobs");
    cmd->add_option("--filter", o->filters,
                    "Keep blobs whose FEATURE meets the condition, in the order given: "
                    "FEATURE>V, >=, <, <=, ==, !=, FEATURE=LOW..HIGH (inside) or "
                    "FEATURE!=LOW..HIGH (outside). Features: " +
                        featureNameList())
        ->allow_extra_args(false);
    cmd->add_option("--report", o->report, "Write the library's blob report to FILE");
    cmd->add_option("--csv", o->csv, "Write one row per blob to FILE, or - for stdout");
    cmd->add_option("--json", o->json, "Write the blobs as JSON to FILE, or - for stdout");
    cmd->add_option("--overlay", o->overlay, "Write a PNG with the blobs coloured and numbered");
    cmd->add_option("--jobs", o->jobs, "Images processed at once (default: number of cores)")
        ->check(CLI::Range(1u, 1024u));
    cmd->footer(
        "With several images, --report and --overlay put each image's name before the "
        "extension (or in place of {}). With no output option a short table goes to stdout.");
    cmd->callback([o] { commandExitCode() = runBlobs(*o); });
}

}  // namespace tqcv_tool
