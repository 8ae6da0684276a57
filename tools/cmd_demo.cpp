// tqcv demo: blobs, target and calibrate on the bundled samples, with every output written to a
// folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "commands.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "paths.hpp"

namespace tqcv::tool {

namespace fs = std::filesystem;

namespace {

// Fills the option structs of blobs, target and calibrate by hand and calls their run functions
// directly. runDemo settles the samples folder and creates the output folder, then hands both
// paths and one shared FileList to four parts; each prints its own section, appends its files to
// the list and returns an exit code. The list is printed after the last part. A part that returns
// a failure code does not stop the next one, but an exception such as ToolError leaves runDemo at
// once, before the list is printed.
struct DemoOptions {
    std::string out = "tqcv-demo";
    std::string samples;
};

// Tests only the two single images; the board and stereo views are looked for later by the parts
// that use them, so a folder can pass here and still be refused by demoCalibrate. With the error
// code, a path that cannot be examined counts as absent instead of throwing.
bool hasSamples(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "blobs.png", ec) && fs::exists(dir / "crossing.png", ec);
}

// --samples, else the installed copy beside the program, else the source tree's.
fs::path findSamples(const DemoOptions& o) {
    // A folder given by the user is final: if it does not fit, the search stops with an error
    // rather than quietly using the bundled copy.
    if (!o.samples.empty()) {
        if (!hasSamples(o.samples))
            throw ToolError("--samples '" + o.samples + "' holds no blobs.png and crossing.png");
        return o.samples;
    }
    std::error_code ec;
    // Linux's link to the running executable, resolved to its real path. Where it cannot be
    // resolved, ec is set and the installed copy is skipped.
    const fs::path program = fs::canonical("/proc/self/exe", ec);
    if (!ec) {
        // Two parents up strips the program name and its folder: /usr/local/bin/tqcv gives
        // /usr/local, to which the installed folder is joined.
        const fs::path installed = program.parent_path().parent_path() / TQCV_INSTALLED_SAMPLES_DIR;
        if (hasSamples(installed)) return installed;
    }
    if (hasSamples(TQCV_SOURCE_SAMPLES_DIR)) return TQCV_SOURCE_SAMPLES_DIR;
    throw ToolError("cannot find the bundled samples; give their folder with --samples");
}

void makeFolder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The return value of create_directories cannot serve as the test, since it is false for a
    // folder that already exists. Running the demo twice into one folder is therefore allowed, and
    // nothing clears the earlier results.
    if (ec || !fs::is_directory(dir))
        throw ToolError("--out '" + dir.string() + "': cannot create the folder" +
                        (ec ? " (" + ec.message() + ")" : std::string()));
}

// The PNG files of a samples folder whose names start with `prefix`, in name order: the
// calibration views board/*.png, the stereo pairs stereo/left-*.png and stereo/right-*.png.
std::vector<std::string> sampleViews(const fs::path& folder, const std::string& prefix = "") {
    std::vector<std::string> views;
    std::error_code ec;
    // A missing folder sets ec and yields no entries, so the result is an empty list; the callers
    // turn that into their own message.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && hasExtension(entry.path().string(), ".png") &&
            entry.path().filename().string().rfind(prefix, 0) == 0)
            views.push_back(entry.path().string());
    // Directory order is unspecified. Sorting makes runs repeatable and gives the left and right
    // lists the same order, as long as their names differ only in the prefix.
    std::sort(views.begin(), views.end());
    return views;
}

void writeText(const fs::path& path, const std::string& text) {
    writeWholeFile(path.string(), "demo", text);
}

std::string fileList(const std::vector<std::pair<std::string, std::string>>& files) {
    std::size_t width = 0;
    for (const auto& f : files) width = std::max(width, f.first.size());
    std::string text;
    for (const auto& f : files) {
        std::string name = f.first;
        // Pads and never cuts, because width is the longest name: with names of 5 and 8
        // characters, the shorter gains 3 spaces.
        name.resize(width, ' ');
        text += "  " + name + "  " + f.second + "\n";
    }
    return text;
}

// The demo's text is printed as each part is done, every write checked.
void print(const std::string& text) {
    if (!printOut(text)) throw ToolError(stdoutError());
}

// What the demo wrote, with a line saying what each file is.
using FileList = std::vector<std::pair<std::string, std::string>>;

int demoBlobs(const fs::path& samples, const fs::path& out, FileList& files) {
    BlobsOptions blobs;
    blobs.images = {(samples / "blobs.png").string()};
    blobs.filters = {"area>=20"};
    blobs.report = (out / "blobs-report.txt").string();
    blobs.csv = (out / "blobs.csv").string();
    blobs.json = (out / "blobs.json").string();
    blobs.overlay = (out / "blobs-overlay.png").string();
    blobs.labelsColour = (out / "blobs-labels.png").string();
    blobs.html = (out / "blobs-report.html").string();
    // The demo prints the tables itself under its own heading, from the results, so it asks for
    // quiet and for the tables to be kept.
    blobs.quiet = true;
    blobs.keepTables = true;
    std::vector<BlobsResult> results;
    const int code = runBlobs(blobs, &results);
    std::string text = "blobs (filter " + blobs.filters[0] + "):\n";
    for (const BlobsResult& r : results) text += r.table;
    print(text);
    files.push_back({blobs.report, "the library's blob report"});
    files.push_back({blobs.csv, "one row per blob, one column per feature"});
    files.push_back({blobs.json, "the same as JSON"});
    files.push_back({blobs.overlay, "each blob in its own colour, outlined and numbered"});
    files.push_back({blobs.labelsColour, "the label image, each blob's pixels in its colour"});
    files.push_back({blobs.html, "the blobs' page: open it in a browser"});
    return code;
}

int demoTarget(const fs::path& samples, const fs::path& out, FileList& files) {
    TargetOptions target;
    target.images = {(samples / "crossing.png").string()};
    target.dump = (out / "crossing-dump").string();
    target.montage = (out / "crossing-montage").string();
    // Needed even with quiet: runTarget empties each result's log unless this is set, and both the
    // JSON file and the text below use it.
    target.log = true;
    target.quiet = true;
    std::vector<TargetResult> results;
    const int code = runTarget(target, &results);
    const fs::path jsonPath = out / "crossing.json";
    writeText(jsonPath, targetJson(results));
    // The heading is fixed text, while levels and ratio are left at the TargetOptions defaults;
    // change those and this line must follow.
    std::string text = "\ntarget (two passes, ratio 1/3):\n";
    for (const TargetResult& r : results) {
        if (r.ok)
            text += r.image + ": crossing at x=" + formatFixed(r.x, 4) +
                    " y=" + formatFixed(r.y, 4) + ", quality " + formatFixed(r.quality, 4) +
                    ", corner quality " + formatFixed(r.cornerQuality, 4) + "\n";
        for (const std::string& line : r.log) text += "  " + line + "\n";
    }
    print(text);
    files.push_back({jsonPath.string(), "the crossing's position, quality and log"});
    // With two levels the dump of level 2 shows the coarse pass, that of level 1 the fine one.
    for (const TargetResult& r : results)
        for (const std::string& dump : r.written) {
            // A name ending in _2.jpg is described as the locator's montage of pass 1, one ending
            // in _1.png as the screen version of pass 2. The dumps precede the montages in
            // r.written, so "the same for a screen" comes after the entries it refers to.
            const bool first = hasExtension(dump, "_2.jpg") || hasExtension(dump, "_2.png");
            files.push_back(
                {dump, std::string(hasExtension(dump, ".png") ? "the same for a screen, captioned, "
                                                              : "the locator's montage, ") +
                           (first ? "pass 1 (whole patch)" : "pass 2 (window round pass 1)")});
        }
    return code;
}

int demoCalibrate(const fs::path& samples, const fs::path& out, FileList& files) {
    CalibrateOptions calibrate;
    calibrate.images = sampleViews(samples / "board");
    if (calibrate.images.empty())
        throw ToolError("the samples in " + inQuotes(samples.string()) +
                        " have no calibration views (board/*.png)");
    calibrate.board = "9x6";
    calibrate.square = 25;
    calibrate.out = (out / "camera.yml").string();
    calibrate.undistort = (out / "undistorted").string();
    calibrate.plots = (out / "calibration-plots").string();
    calibrate.html = (out / "calibration-report.html").string();
    // Printed before the run, unlike in the two parts above: quiet is not set here, so whatever
    // runCalibrate prints falls under this heading.
    print("\ncalibrate (" + std::to_string(calibrate.images.size()) +
          " rendered views of a 9x6 board, 25 mm squares):\n");
    CalibrateSummary calibration;
    const int code = runCalibrate(calibrate, &calibration);
    if (!calibration.written.empty())
        files.push_back({calibrate.out, "the camera: matrix, distortion, errors, board poses"});
    files.push_back({calibrate.undistort + "/", "each view with the lens distortion removed"});
    files.push_back({calibrate.plots + "/errors.png", "RMS reprojection error per view"});
    files.push_back({calibrate.plots + "/coverage.png", "where the views' corners fall"});
    // The names in the list are only shown, never opened, so a pattern can stand for a group of
    // files.
    files.push_back(
        {calibrate.plots + "/residuals-*.png", "each corner's residual as a magnified arrow"});
    files.push_back({calibrate.html, "the calibration's page: open it in a browser"});
    return code;
}

int demoStereo(const fs::path& samples, const fs::path& out, FileList& files) {
    CalibrateOptions rig;
    rig.images = sampleViews(samples / "stereo", "left-");
    rig.right = sampleViews(samples / "stereo", "right-");
    if (rig.images.empty())
        throw ToolError("the samples in " + inQuotes(samples.string()) +
                        " have no stereo pairs (stereo/left-*.png and stereo/right-*.png)");
    rig.board = "9x6";
    rig.square = 25;
    rig.out = (out / "rig.yml").string();
    rig.plots = (out / "stereo-plots").string();
    print("\ncalibrate --right (" + std::to_string(rig.images.size()) +
          " rendered pairs of a stereo rig):\n");
    CalibrateSummary calibration;
    const int code = runCalibrate(rig, &calibration);
    if (!calibration.written.empty())
        files.push_back({rig.out, "the rig: both cameras, R, T, E, F and the rectification"});
    files.push_back(
        {rig.plots + "/rectified-*.png", "each pair rectified, rows lined up across both views"});
    return code;
}

int runDemo(const DemoOptions& o) {
    const fs::path samples = findSamples(o);
    const fs::path out(o.out);
    makeFolder(out);
    print("tqcv demo: samples from " + samples.string() + ", results in " + out.string() + "\n\n");
    FileList files;
    // Braced initialisers are evaluated left to right, so the parts run, print and append in this
    // order, and all four finish before a code is examined. Passing the calls as function
    // arguments would lose that order.
    const int codes[] = {demoBlobs(samples, out, files), demoTarget(samples, out, files),
                         demoCalibrate(samples, out, files), demoStereo(samples, out, files)};
    print("\nfiles:\n" + fileList(files));
    for (int code : codes)
        if (code != kExitOk) return kExitFailed;
    return kExitOk;
}

}  // namespace

void addDemoCommand(CLI::App& app) {
    // The options are bound to these fields and the callback runs after this function has
    // returned; the copy of the pointer in the callback keeps them alive until then.
    auto o = std::make_shared<DemoOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo", "Run blobs, target and calibrate on the bundled samples and write every output");
    cmd->add_option("--out", o->out, "Folder for the results (default ./tqcv-demo)");
    cmd->add_option("--samples", o->samples,
                    "Folder holding blobs.png, crossing.png, board/*.png and stereo/*.png");
    cmd->callback([o] { finishWith(runDemo(*o)); });
}

}  // namespace tqcv::tool
