// What the one-camera and the stereo modes of tqcv calibrate share: the checks of the common
// options, the boards found in the views and the lines that say what each view gave.
#include "calibrate_views.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include <opencv2/calib3d.hpp>

#include "corner_options.hpp"
#include "grey_image.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "runner.hpp"

namespace tqcv::tool {

namespace fs = std::filesystem;

// The header's extern declaration gives this const external linkage. Without it, a namespace-scope
// const would be private to this translation unit, and the other users of the reporter would not
// link.
const Reporter kCalibrateReport("calibrate");

namespace {

// Why a view's corners are not taken at the corner-quality gate of tqcv corners (the same
// option and default); empty when every corner passes. A calibration takes whole boards, so
// one failing corner leaves the view out.
std::string qualityGateFault(const CalibrateOptions& o, const BoardDetection& board) {
    // A gate of -1 or lower is off: the board passes even when some of its corners have no usable
    // fit. With any higher gate, a corner whose fit is not ok counts as failing whatever its
    // quality says.
    if (o.minQuality <= -1) return "";
    int below = 0;
    // Starts above any value that line of text accepts, so it stays 2 when the failing corners are
    // all without a fit, and the message then leaves out the lowest quality. With a gate of 0.5
    // and 54 corners, two without a fit and one at 0.41, the text counts 3 of 54 and gives 0.41 as
    // the lowest.
    double lowest = 2;
    for (const CornerFit& fit : board.fits) {
        if (fit.ok && fit.quality >= o.minQuality) continue;
        ++below;
        if (fit.ok) lowest = std::min(lowest, fit.quality);
    }
    if (below == 0) return "";
    std::string text = std::to_string(below) + " of " + std::to_string(board.fits.size()) +
                       " corners below --min-quality " + formatNumber(o.minQuality);
    if (lowest <= 1) text += " (lowest " + formatFixed(lowest, 4) + ")";
    return text;
}

// A ChArUco view loses only its corners below the gate: the others still count. When fewer than
// a view needs are left, the view is left out, said why.
void gateCorners(const CalibrateOptions& o, View& v) {
    BoardDetection& b = v.board;
    // The kept corners are packed to the front in place. kept never passes i, so no entry is
    // overwritten before it is read. corners, fits and ids are parallel lists and must move
    // together, or a corner would be matched to another corner's id. With ids 4, 7 and 9 and the
    // middle one failing, ids ends as 4 and 9 and gated is 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < b.corners.size(); ++i) {
        if (o.minQuality > -1 && !(b.fits[i].ok && b.fits[i].quality >= o.minQuality)) continue;
        b.corners[kept] = b.corners[i];
        b.fits[kept] = b.fits[i];
        b.ids[kept] = b.ids[i];
        ++kept;
    }
    // Taken before the resize below, while corners still has its full length.
    v.gated = static_cast<int>(b.corners.size() - kept);
    b.corners.resize(kept);
    b.fits.resize(kept);
    b.ids.resize(kept);
    if (kept < static_cast<std::size_t>(kMinCharucoCorners))
        v.rejected = std::to_string(kept) + " corners at --min-quality " +
                     formatNumber(o.minQuality) + ", and a view needs " +
                     std::to_string(kMinCharucoCorners);
}

// Fills v for one image and throws when the image or the options cannot be used; detectViews turns
// the exception into v.error. A board that is missing or rejected is no exception: it leaves found
// false and the run goes on.
void detect(const CalibrateOptions& o, const BoardPlan& plan, View& v) {
    const GreyImage loaded = loadGrey(v.image, inQuotes(v.image), plan.maxPixels);
    if (!loaded.conversion.empty())
        v.notes += kCalibrateReport.noteLine(inQuotes(v.image) + ": " + loaded.conversion);
    // The Mat is only a header over the pixels that loaded holds, so loaded must stay alive until
    // detectBoard has returned.
    const cv::Mat grey = cv::cvarrToMat(loaded.image.GetPtr());
    // Set before the search, so a view without a board still carries its image size.
    v.size = grey.size();
    BoardOptions options;
    options.pattern = plan.pattern;
    options.kind = plan.kind;
    options.charuco = plan.charuco;
    options.corners.method = plan.method;
    options.corners.win = o.win;
    options.corners.maxIterations = o.maxIter;
    // With both COUNT and EPS set, refinement stops at whichever limit is reached first.
    options.corners.criteria =
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, o.maxIter, o.epsilon);
    std::string error;
    // A false return is an error and ends this view; a search that simply finds nothing is told by
    // board.found instead.
    if (!detectBoard(grey, options, &v.board, &error))
        throw ToolError(inQuotes(v.image) + ": " + optionReason(error));
    v.found = v.board.found;
    if (v.found && plan.kind == BoardKind::Charuco) {
        gateCorners(o, v);
    } else if (v.found) {
        v.rejected = qualityGateFault(o, v.board);
    }
    // Later code needs to test found alone to pass over a rejected view. The reason stays in
    // rejected, which detectionLine looks at first to tell this case from a board never found.
    if (!v.rejected.empty()) v.found = false;
}

}  // namespace

// One table serves both modelFlags, which gathers the flags, and boardPlan, which refuses an
// option whose flag is 0 under the chosen model. A new entry needs the array size changed here and
// in the header, and a 0 in the fisheye column if that model has no such flag.
const ModelOption kModelOptions[5] = {
    {"--fix-aspect", &CalibrateOptions::fixAspect, cv::CALIB_FIX_ASPECT_RATIO, 0,
     "Keep fx / fy at 1 (square pixels): CALIB_FIX_ASPECT_RATIO (pinhole model)"},
    {"--zero-tangent", &CalibrateOptions::zeroTangent, cv::CALIB_ZERO_TANGENT_DIST, 0,
     "No tangential distortion (p1 = p2 = 0): CALIB_ZERO_TANGENT_DIST (pinhole model)"},
    {"--fix-principal-point", &CalibrateOptions::fixPrincipalPoint, cv::CALIB_FIX_PRINCIPAL_POINT,
     cv::fisheye::CALIB_FIX_PRINCIPAL_POINT,
     "Keep the principal point at the image's centre: CALIB_FIX_PRINCIPAL_POINT"},
    {"--rational", &CalibrateOptions::rational, cv::CALIB_RATIONAL_MODEL, 0,
     "The rational model, 8 coefficients (k1 to k6, p1, p2): CALIB_RATIONAL_MODEL (pinhole "
     "model)"},
    {"--thin-prism", &CalibrateOptions::thinPrism, cv::CALIB_THIN_PRISM_MODEL, 0,
     "Thin-prism distortion s1 to s4 as well: CALIB_THIN_PRISM_MODEL (pinhole model)"},
};

// Any text other than the fisheye name gives the pinhole model, so a misspelt name is not caught
// here.
CameraModel modelOf(const CalibrateOptions& o) {
    return o.model == cameraModelName(CameraModel::Fisheye) ? CameraModel::Fisheye
                                                            : CameraModel::Pinhole;
}

int flagOf(const ModelOption& option, CameraModel model) {
    return model == CameraModel::Fisheye ? option.fisheyeFlag : option.flag;
}

int modelFlags(const CalibrateOptions& o) {
    const CameraModel model = modelOf(o);
    // cv::calibrateCamera fits no skew; the fisheye calibration holds it at 0 alike.
    int flags = model == CameraModel::Fisheye ? cv::fisheye::CALIB_FIX_SKEW : 0;
    // Each option given adds its bit: --zero-tangent with --rational gives the two pinhole flags
    // together. An option without a fisheye flag would add 0 and be lost silently, which is why
    // boardPlan rejects that pairing.
    for (const ModelOption& m : kModelOptions)
        if (o.*m.field) flags |= flagOf(m, model);
    return flags;
}

CalibrationOptions calibrationOptions(const CalibrateOptions& o, const BoardPlan& plan) {
    CalibrationOptions options;
    options.pattern = plan.pattern;
    options.kind = plan.kind;
    options.square = plan.square;
    options.minViews = o.minViews;
    options.model = modelOf(o);
    options.flags = modelFlags(o);
    return options;
}

// The ids decide for the whole set: none at all means every view is a full board, while a single
// entry selects the overload that takes ids for all views. Fill ids for every view or for none.
bool calibrateSet(const ViewSet& views, cv::Size size, const CalibrationOptions& options,
                  CameraCalibration* calibration, std::string* error) {
    return views.ids.empty()
               ? calibrateCamera(views.corners, size, options, calibration, error)
               : calibrateCamera(views.corners, views.ids, size, options, calibration, error);
}

// Chooses its overload by the same test as calibrateSet, so both read one ViewSet the same way.
bool heldOutSet(const ViewSet& views, cv::Size size, const CalibrationOptions& options,
                HeldOutErrors* errors, std::string* error) {
    return views.ids.empty()
               ? heldOutErrors(views.corners, size, options, errors, error)
               : heldOutErrors(views.corners, views.ids, size, options, errors, error);
}

cv::Size commonSize(const std::vector<cv::Size>& sizes) {
    cv::Size best;
    long bestCount = 0;
    for (const cv::Size& s : sizes) {
        const long count = static_cast<long>(std::count(sizes.begin(), sizes.end(), s));
        // The strict comparison keeps the earliest size on a tie: 640x480, 800x600, 800x600,
        // 640x480 gives 640x480, since the later count of 2 does not beat the first. With no sizes
        // the loop never runs and the result is 0x0.
        if (count > bestCount) best = s, bestCount = count;
    }
    return best;
}

// Stops at the first fault found. The board is parsed early because the checks of the square and
// the circle diameter depend on its kind.
BoardPlan boardPlan(const CalibrateOptions& o) {
    BoardPlan plan;
    plan.maxPixels = pixelLimit(o.maxPixels);
    if (o.images.empty()) throw UsageError("images: give the views of the board");
    const BoardLayout board = parseBoardLayout(o.board, "--board", kMinDetectableBoardSide);
    plan.kind = board.kind;
    plan.pattern = board.pattern;
    plan.charuco = board.charuco;
    // A ChArUco board names its own square; --square, when given, must agree.
    plan.square = o.square;
    if (plan.kind == BoardKind::Charuco) {
        // A --square of 0 counts as not given. For a board with squares of 25, 0 gives 25, 25 is
        // accepted and 30 is refused; the comparison is exact.
        if (o.square != 0 && o.square != board.charuco.squareLength)
            throw UsageError("--square " + formatNumber(o.square) + " and --board " + o.board +
                             " give two squares; give one");
        plan.square = board.charuco.squareLength;
    }
    if (o.circleDiameter != 0 && !isCircleGrid(plan.kind))
        throw UsageError("--circle-diameter is for circle grids, and --board " + o.board +
                         " is a " + boardText(board));
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with negative values. Infinity passes that test and needs the second one. The square below
    // is checked the same way, but there 0 is refused too.
    if (!(o.circleDiameter >= 0) || !std::isfinite(o.circleDiameter))
        throw UsageError("--circle-diameter " + formatNumber(o.circleDiameter) +
                         ": give the circles' diameter in the unit of --square (0: from their "
                         "areas)");
    // Without --method the plan keeps its default, CornerMethod::Symmetric.
    if (!o.method.empty()) plan.method = parseMethod(o.method);
    if (!(plan.square > 0) || !std::isfinite(plan.square))
        throw UsageError("--square " + formatNumber(o.square) +
                         ": the side of a square must be a positive length");
    // Tested before the extension, so that "-" gets its own explanation and not the one about file
    // names.
    if (o.out == "-")
        throw UsageError("--out -: the camera file is read back by other tools; give it a name");
    if (!hasExtension(o.out, ".yml") && !hasExtension(o.out, ".yaml") &&
        !hasExtension(o.out, ".xml") && !hasExtension(o.out, ".json"))
        throw UsageError("--out " + inQuotes(o.out) +
                         ": name the camera file *.yml, *.yaml, *.xml or *.json (its format)");
    // Loops over pointers so that the address tells which option is at fault; the two strings may
    // hold the same text.
    for (const std::string* folder : {&o.undistort, &o.plots})
        if (*folder == "-")
            throw UsageError((folder == &o.plots ? "--plots" : "--undistort") +
                             std::string(" -: give a folder"));
    const CameraModel model = modelOf(o);
    // Every entry has a pinhole flag, so only the fisheye model can fail here: --rational is
    // refused with it, while --fix-principal-point passes.
    for (const ModelOption& m : kModelOptions)
        if (o.*m.field && flagOf(m, model) == 0)
            throw UsageError(std::string(m.name) + " is not taken with --model " + o.model +
                             ": it is a flag of the pinhole model, and the fisheye model has "
                             "k1 to k4 only");
    return plan;
}

bool detectViews(const CalibrateOptions& o, const BoardPlan& plan,
                 const std::vector<std::string>& images,
                 const std::function<void(const std::string&)>& print, std::vector<View>* views) {
    // The runner wants a state for each worker; detection keeps none between images, so this one
    // is empty.
    struct Worker {};
    return runOrdered<View, Worker>(
        images.size(), o.jobs, [] { return Worker{}; },
        [&](Worker&, std::size_t i) {
            View v;
            v.image = images[i];
            try {
                // The exception is caught inside the job, so one unusable image does not stop the
                // others. v.image is set beforehand and survives the failure, and the description
                // is made within the handler, while the exception is still current.
                detect(o, plan, v);
            } catch (...) {
                v.error = describeImageFailure(images[i]);
            }
            return v;
        },
        [&](std::size_t, View& v) {
            // Notes come out even for a view that failed later, ahead of its error or result line.
            printErr(v.notes);
            const bool failed = !v.error.empty();
            if (failed)
                kCalibrateReport.error(v.error);
            else
                print(detectionLine(plan, v));
            // Failed views are stored as well, so the list follows the images given. The move
            // comes last because the lines above still read v, and failed was saved before it.
            views->push_back(std::move(v));
            return failed;
        },
        "calibrate");
}

void numberLike(const BoardDetection& reference, BoardDetection& view) {
    // Boards that differ in corner count, or have fewer than two corners, give no direction to
    // compare and are left as they are.
    if (reference.corners.size() < 2 || view.corners.size() != reference.corners.size()) return;
    const cv::Point2f a = reference.corners.back() - reference.corners.front();
    const cv::Point2f b = view.corners.back() - view.corners.front();
    // A negative dot product means the two first-to-last directions are more than a quarter turn
    // apart. With a reference direction of (100, 50) and a view's of (-97, -49) it is -12150, so
    // the view is turned. At exactly 0 the numbering stays.
    if (a.dot(b) >= 0) return;
    // Reversing the lists is the half turn: corner i of n becomes corner n - 1 - i. The parallel
    // lists turn with the corners so that each fit and area stays with its point; an empty list is
    // unaffected.
    std::reverse(view.corners.begin(), view.corners.end());
    std::reverse(view.fits.begin(), view.fits.end());
    std::reverse(view.areas.begin(), view.areas.end());
}

std::string circleCorrectionLine(double diameter, const std::string& how) {
    return "  circles " + formatFixed(diameter, 3) + " across (" + how +
           "): each centroid corrected for its perspective bias\n";
}

std::string detectionLine(const BoardPlan& plan, const View& v) {
    // Must come before the test of found, since detect clears found for a rejected view, which
    // would otherwise be reported as having no board.
    if (!v.rejected.empty()) return v.image + ": " + v.rejected + ", skipped\n";
    if (!v.found)
        return v.image + ": no " + boardText({plan.kind, plan.pattern, plan.charuco}) +
               " found, skipped\n";
    if (isCircleGrid(plan.kind)) {
        std::string line = v.image + ": " + std::to_string(v.board.corners.size()) +
                           " circles (weighted centroids)";
        if (v.board.unrefined > 0)
            line += ", " + std::to_string(v.board.unrefined) +
                    " not measured (kept at OpenCV's centre)";
        return line + "\n";
    }
    // The limits start crossed, low above high. If no corner has a usable fit they stay so, and
    // the quality part is left out below.
    double low = 2, high = -2;
    for (const CornerFit& fit : v.board.fits)
        if (fit.ok) low = std::min(low, fit.quality), high = std::max(high, fit.quality);
    // The count is taken after the gate. A ChArUco view also names the full number of inner
    // corners: 20 corners kept of a 6 by 4 pattern reads "20 of 24 corners".
    std::string line = v.image + ": " + std::to_string(v.board.corners.size()) +
                       (plan.kind == BoardKind::Charuco
                            ? " of " + std::to_string(plan.pattern.area()) + " corners ("
                            : std::string(" corners (")) +
                       methodName(plan.method) + ", win " + std::to_string(v.board.win);
    if (plan.kind == BoardKind::Charuco)
        line += ", " + std::to_string(v.board.markers) + " markers";
    line += ")";
    if (high >= low) line += ", quality " + formatFixed(low, 4) + " to " + formatFixed(high, 4);
    if (v.board.unrefined > 0)
        line +=
            ", " + std::to_string(v.board.unrefined) + " not refined (kept at OpenCV's detection)";
    if (v.gated > 0) line += ", " + std::to_string(v.gated) + " below --min-quality left out";
    return line + "\n";
}

void RunOutput::print(const std::string& text) {
    // Each text is still attempted after a failure; m_failed only keeps the error from being
    // repeated. The caller has to ask failed() at the end, as nothing is thrown or returned here.
    if (!printOut(text) && !m_failed) {
        kCalibrateReport.error(stdoutError());
        m_failed = true;
    }
}

std::string nothingWrittenText() {
    return "nothing written: the images above failed; fix them or leave them out";
}

bool writeResultFile(const std::string& path, const std::function<bool(std::string*)>& write,
                     bool* failed, std::vector<std::string>* written) {
    // write is not called at all once something has failed, so whatever file already stands at
    // path is left alone.
    if (*failed) {
        kCalibrateReport.error("--out " + inQuotes(path) + " not written: the files above failed");
        return false;
    }
    std::string error;
    if (!write(&error)) {
        kCalibrateReport.error("--out: " + error);
        *failed = true;
        return false;
    }
    // Goes in at the front although it is written last, ahead of the files already listed.
    written->insert(written->begin(), path);
    return true;
}

// A path that ends in a separator has no file name and gives an empty string.
std::string fileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

void makeFolder(const std::string& folder, const std::string& option) {
    std::error_code ec;
    // The error_code overloads keep the filesystem library from throwing its own exceptions, so
    // callers see only ToolError for a folder that cannot be used.
    if (fs::is_directory(folder, ec)) return;
    if (fs::exists(folder, ec))
        throw ToolError("cannot use " + option + " " + inQuotes(folder) + ": it is not a folder");
    fs::create_directories(folder, ec);
    // The error code is tested and not the returned bool, because create_directories also returns
    // false when there was nothing to create.
    if (ec)
        throw ToolError("cannot create " + option + " folder " + inQuotes(folder) + ": " +
                        ec.message());
}

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

void checkDistinct(const std::vector<std::string>& names, const std::vector<std::string>& images,
                   const std::string& option) {
    std::set<std::string> seen;
    // names and images run in parallel, so images needs an entry for each name. For a/left.png and
    // b/left.png, both giving left.png, the second insert fails and the message names b/left.png
    // as the one that clashes.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!seen.insert(names[i]).second)
            throw UsageError(option + ": two images would both write " + inQuotes(names[i]) +
                             " (the second is " + inQuotes(images[i]) +
                             "); give images of different names");
}

}  // namespace tqcv::tool
