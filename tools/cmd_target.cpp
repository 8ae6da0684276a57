// tqcv target: the sub-pixel centre of the chequerboard crossing in each patch.
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <tqcvtools/corners.hpp>
#include <tqcvtools/target.hpp>

#include "commands.hpp"
#include "corner_options.hpp"
#include "errors.hpp"
#include "grey_image.hpp"
#include "json_text.hpp"
#include "montage.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "pictures.hpp"
#include "runner.hpp"

namespace tqcv::tool {

namespace {

// Turns each patch into one job for runOrdered: locate loads the image, runs the worker's locator,
// gathers log and dump files and gates the result on corner quality, and a later callback prints
// and stores it. outputBases registers and checks the output names before the first patch is
// loaded. A patch that fails, even by exception, carries the error in its own TargetResult, so the
// others still run and the exit code tells of it at the end. Coordinates include the offset from
// the moment the locator returns.
const Reporter kReport("target");

// A locator keeps the second-pass window size of the first patch it ever saw, so a worker
// keeps one locator per patch size: results never depend on which worker had which patch.
struct Worker {
    // Keyed by width and height in that order, so 30x20 and 20x30 patches get separate locators.
    // The ratio is not in the key because it is the same for a whole run.
    std::map<std::pair<int, int>, std::unique_ptr<CalcPOI>> locators;
};

CalcPOI& locatorFor(Worker& worker, const IplImage* patch, double ratio) {
    // operator[] makes an empty slot for a size not met before, which the next line fills. The
    // returned reference lasts as long as the worker.
    auto& slot = worker.locators[{patch->width, patch->height}];
    if (!slot) slot = std::make_unique<CalcPOI>(ratio);
    return *slot;
}

// The montage files of one base: BASE_<level>.jpg (or .png), the coarse level first.
std::vector<std::string> dumpFiles(const std::string& base, int levels,
                                   const char* extension = ".jpg") {
    std::vector<std::string> files;
    // Counting down puts the coarsest level at index 0: base "a" with 2 levels gives a_2.jpg, then
    // a_1.jpg. writeMontages works the level out from the index and depends on this order.
    for (int level = levels; level >= 1; --level)
        files.push_back(base + "_" + std::to_string(level) + extension);
    return files;
}

// Per patch, the bases of the locator's dumps (--dump) and of the screen montages
// (--montage); a list is empty when its option is not given.
struct Bases {
    std::vector<std::string> dump, montage;
};

Bases outputBases(const TargetOptions& o) {
    Bases bases;
    FileSet files;
    for (const std::string& image : o.images) files.addInput(image, "the input image");
    const auto add = [&](const std::string& base, const char* option, const char* extension,
                         std::vector<std::string>& list) {
        // A lone dash is refused because a base grows into one picture per level, which needs real
        // file names.
        if (base == "-")
            throw UsageError(std::string(option) +
                             " -: the montages are pictures; give a file name base");
        list = perImagePaths(base, option, o.images);
        // Registers each name that could be written, whether or not its pass later runs: 3 images
        // with 2 levels and both options make 12 names.
        for (const std::string& b : list)
            for (const std::string& file : dumpFiles(b, o.levels, extension)) {
                checkWritable(file, option);
                files.addOutput(file, option);
            }
    };
    add(o.dump, "--dump", ".jpg", bases.dump);
    add(o.montage, "--montage", ".png", bases.montage);
    // Has to follow both add calls, so that the inputs, dumps and montages are all in the set when
    // it is judged.
    files.check();
    return bases;
}

// The captioned screen montage of each dump file of the patch, as BASE_<level>.png.
void writeMontages(const std::string& dumpBase, const std::string& montageBase, int levels,
                   TargetResult& result) {
    const std::vector<std::string> dumps = dumpFiles(dumpBase, levels);
    const std::vector<std::string> montages = dumpFiles(montageBase, levels, ".png");
    for (std::size_t k = 0; k < dumps.size(); ++k) {
        if (!std::filesystem::exists(dumps[k])) continue;  // the pass did not run
        const cv::Mat dump = cv::imread(dumps[k], cv::IMREAD_COLOR);
        // imread reports an unreadable file by an empty matrix, not by throwing. The error raised
        // here is caught in runTarget and becomes this patch's failure.
        if (dump.empty())
            throw ToolError("cannot read the locator's montage " + inQuotes(dumps[k]));
        // With 2 levels, k=0 is level 2 and k=1 is level 1.
        const int level = levels - static_cast<int>(k);
        writePng(montages[k], "--montage", captionedMontage(dump, level, levels));
        result.written.push_back(montages[k]);
    }
}

// The locator's own quality is high on centres of squares and on textures too, so a result is
// taken only where the point-symmetry measure says the patch is a crossing (kMinCornerQuality).
void checkCornerQuality(const TargetOptions& o, const GreyImage& grey, TargetResult& result) {
    double corner = 0;
    // The first point is in the patch's own pixels, so the offset is taken off again: with an
    // offset of 229, an x of 250.5 is column 21.5 of the patch. The second keeps the offset. An
    // empty string means the gate is passed.
    const std::string fault = crossingGateFault(
        cv::cvarrToMat(grey.image.GetPtr()),
        cv::Point2d(result.x - o.offsetX, result.y - o.offsetY), cv::Point2d(result.x, result.y),
        result.quality, o.minQuality, "--min-quality", &corner);
    // NaN stands for a measure that was not obtained; measured then keeps the corner quality out
    // of the text and the JSON.
    result.measured = !std::isnan(corner);
    if (result.measured) result.cornerQuality = corner;
    if (fault.empty()) return;
    // Only ok and error change. The corner quality stays, so the JSON of a refused patch can still
    // show the value beside the error.
    result.ok = false;
    result.error = inQuotes(result.image) + ": " + fault;
}

// `scratch` holds the dumps that only feed --montage.
void locate(const TargetOptions& o, const Bases& bases, const std::string& scratch,
            unsigned long long maxPixels, Worker& worker, std::size_t index, TargetResult& result,
            std::string& notes) {
    const std::string& path = o.images[index];
    GreyImage grey = loadGrey(path, inQuotes(path), maxPixels);
    // Collected rather than printed, since this runs in a worker; runTarget prints it just before
    // the patch's own output.
    if (!grey.conversion.empty())
        notes += kReport.noteLine(inQuotes(path) + ": " + grey.conversion);
    CalcPOI& locator = locatorFor(worker, grey.image(), o.ratio);
    // The user's dump files double as the source of the montages. With --montage alone, patch 3 is
    // dumped as 3_2.jpg and 3_1.jpg in the scratch folder, the index keeping patches apart; with
    // neither option the base is empty and the locator gets a null pointer.
    const std::string base = !bases.dump.empty() ? bases.dump[index]
                             : !bases.montage.empty()
                                 ? (std::filesystem::path(scratch) / std::to_string(index)).string()
                                 : std::string();
    // Has to exist before the locator runs, as the log and the last failure are read from it
    // afterwards.
    LocatorRecorder recorder;
    result.ok = locator.run(grey.image(), o.offsetX, o.offsetY, result.x, result.y, result.quality,
                            o.levels, base.empty() ? nullptr : base.c_str(), nullptr);
    result.log = recorder.plainLines();
    // Comes before the test of result.ok, so a patch whose location failed still lists its dumps
    // and gets its montages. Scratch dumps are left out of the list.
    if (!bases.dump.empty())
        for (const std::string& file : dumpFiles(base, o.levels))
            if (std::filesystem::exists(file)) result.written.push_back(file);
    if (!bases.montage.empty()) writeMontages(base, bases.montage[index], o.levels, result);
    if (!result.ok) {
        const LocatorEvent* failure = recorder.lastFailure();
        result.error = inQuotes(path) + ": location failed: " +
                       (failure ? failure->text : std::string("no crossing found"));
        return;
    }
    checkCornerQuality(o, grey, result);
}

std::string resultLine(const TargetResult& r) {
    return r.image + ": x=" + formatFixed(r.x, 4) + " y=" + formatFixed(r.y, 4) +
           " quality=" + formatFixed(r.quality, 4) +
           (r.measured ? " corner_quality=" + formatFixed(r.cornerQuality, 4) : std::string()) +
           "\n";
}

std::string logLines(const TargetResult& r) {
    std::string text;
    for (const std::string& line : r.log) text += "  " + line + "\n";
    return text;
}

// "X,Y" in whole pixels.
void parseOffset(const std::string& text, TargetOptions& o) {
    const std::size_t comma = text.find(',');
    // Splits at the first comma: "229,79" gives 229 and 79. X may already be stored when Y is
    // refused, but the exception keeps the options from being used.
    if (comma == std::string::npos || !parseInt(text.substr(0, comma), o.offsetX) ||
        !parseInt(text.substr(comma + 1), o.offsetY))
        throw UsageError("--offset '" + text +
                         "': expected X,Y in whole pixels (the offset of the patch in a larger "
                         "image), e.g. --offset 229,79");
}

}  // namespace

std::string targetJson(const std::vector<TargetResult>& results) {
    std::string text = "[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const TargetResult& r = results[i];
        JsonObject j;
        j.text("image", r.image).boolean("ok", r.ok);
        if (!r.error.empty()) j.text("error", r.error);
        // Position and quality appear only for an accepted result, so a reader must look at "ok"
        // first.
        if (r.ok) j.number("x", r.x).number("y", r.y).number("quality", r.quality);
        if (r.measured) j.number("corner_quality", r.cornerQuality);
        j.raw("log", jsonStrings(r.log));
        // Holds the screen montages as well as the locator's dumps, since both are collected in
        // written.
        if (!r.written.empty()) j.raw("dump", jsonStrings(r.written));
        // The comma goes before each object but the first, so none trails the last; with no
        // results the text is just a pair of brackets.
        text += (i ? ",\n  " : "\n  ") + j.str();
    }
    return text + (results.empty() ? "]\n" : "\n]\n");
}

int runTarget(const TargetOptions& o, std::vector<TargetResult>* resultsOut) {
    const unsigned long long maxPixels = pixelLimit(o.maxPixels);
    const Bases bases = outputBases(o);
    std::unique_ptr<ScratchFolder> scratch;
    // Made only when montages are wanted without dumps. The pointer is local to this function, so
    // the folder object outlives the jobs that write into it.
    if (!bases.montage.empty() && bases.dump.empty()) scratch = std::make_unique<ScratchFolder>();
    std::vector<TargetResult> results;
    bool stdoutFailed = false;
    struct Job {
        TargetResult result;
        std::string notes;
    };
    const bool anyFailed = runOrdered<Job, Worker>(
        o.images.size(), o.jobs, [] { return Worker{}; },
        [&](Worker& worker, std::size_t i) {
            Job job;
            job.result.image = o.images[i];
            // Catching everything here confines a bad file to its own patch.
            try {
                locate(o, bases, scratch ? scratch->path() : std::string(), maxPixels, worker, i,
                       job.result, job.notes);
            } catch (...) {
                job.result.ok = false;
                job.result.error = describeImageFailure(o.images[i]);
            }
            return job;
        },
        [&](std::size_t, Job& job) {
            TargetResult& r = job.result;
            printErr(job.notes);
            if (!r.ok) kReport.error(r.error);
            bool failed = !r.ok;
            if (!o.json && !o.quiet) {
                std::string out = r.ok ? resultLine(r) : std::string();
                if (o.log) out += logLines(r);
                // Printing is tried for each patch, but only the first failure is reported and
                // counted against its patch; the flag also makes the exit code a failure.
                if (!printOut(out) && !stdoutFailed) {
                    kReport.error(inQuotes(r.image) + ": " + stdoutError());
                    stdoutFailed = failed = true;
                }
            }
            // The recorder runs whether or not --log is given, so unwanted lines are dropped here,
            // after printing and before the result is stored. The JSON then shows an empty log.
            if (!o.log) r.log.clear();
            // No lock guards this vector and no index is stored, so the code relies on runOrdered
            // making these calls one at a time and in input order.
            results.push_back(std::move(r));
            return failed;
        },
        "target");
    // The JSON is one array and waits for the last patch. It also has to be built before the
    // results are moved out to the caller below.
    if (o.json && !o.quiet && !printOut(targetJson(results))) {
        kReport.error(stdoutError());
        stdoutFailed = true;
    }
    if (resultsOut) *resultsOut = std::move(results);
    return anyFailed || stdoutFailed ? kExitFailed : kExitOk;
}

void addTargetCommand(CLI::App& app) {
    auto o = std::make_shared<TargetOptions>();
    auto offset = std::make_shared<std::string>();
    CLI::App* cmd =
        app.add_subcommand("target", "Locate the chequerboard crossing in grey patches");
    cmd->add_option("images", o->images, "Patches showing one crossing near their middle")
        ->required();
    cmd->add_option("--levels", o->levels, "Passes: 1, or 2 for coarse then fine (default 2)")
        ->check(CLI::IsMember({1, 2}));
    // A validator accepts by returning an empty string and refuses by returning the message. Here
    // 1 is allowed and 0 is not, and NaN fails both comparisons.
    cmd->add_option("--ratio", o->ratio,
                    "Side of the second-pass window relative to the patch (default 1/3)")
        ->check(CLI::Validator(
            [](std::string& text) {
                double value = 0;
                return parseDouble(text, value) && value > 0 && value <= 1
                           ? std::string()
                           : text + " is not above 0 and at most 1";
            },
            "in (0, 1]"));
    cmd->add_option("--offset", *offset,
                    "X,Y in whole pixels, added to every result, for cut-out patches");
    cmd->add_option("--dump", o->dump,
                    "Write the locator's montage of each pass to BASE_<level>.jpg");
    cmd->add_option("--montage", o->montage,
                    "Write the montage of each pass for a screen to BASE_<level>.png: 1500 px "
                    "across, titled with its pass and level, a caption under every tile");
    addMinQualityOption(*cmd, o->minQuality, "Results");
    cmd->add_flag("--log", o->log, "Show the locator's log as plain text");
    cmd->add_flag("--json", o->json, "Print the results as JSON");
    addJobsOption(*cmd, o->jobs, "Patches");
    addMaxPixelsOption(*cmd, o->maxPixels);
    // The offset arrives as text and is split only here, once parsing is done; empty text leaves
    // the default offsets. Capturing both pointers keeps the bound variables alive until this
    // runs.
    cmd->callback([o, offset] {
        if (!offset->empty()) parseOffset(*offset, *o);
        finishWith(runTarget(*o));
    });
}

}  // namespace tqcv::tool
