// tqcv corners: finds a chequerboard's inner corners or takes them from the command line or a
// file, refines them with a chosen method and writes every corner's quality and uncertainty.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>
#include <tqcvtools/target.hpp>

#include "commands.hpp"
#include "corner_file.hpp"
#include "corner_options.hpp"
#include "errors.hpp"
#include "grey_image.hpp"
#include "json_text.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "pictures.hpp"
#include "runner.hpp"

namespace tqcv::tool {
namespace {

// The command runs in two stages: makePlan turns the options into one Plan and rejects a bad
// command line, then runOrdered passes each image through refineImage and hands the resulting
// ImageCorners to a second callback that writes it. Corners come from detection, from --corner or
// from a file, and all three routes end in the same parallel lists of corners and fits, so the
// quality test and the text, CSV and JSON writers need not know the route. The work callback fills
// only its own ImageCorners and reads the options and plan without changing them. Printing, the
// output streams and the failure flags belong to the writing callback.
const Reporter kReport("corners");

// The window side for listed corners when neither --win nor a board gives one.
constexpr int kListWindow = 11;
// Failed corners named on stderr per image; the rest are counted.
constexpr std::size_t kNamedFailures = 5;

struct CornersCommandOptions {
    std::vector<std::string> images;
    std::vector<std::string> corner;  // --corner X,Y
    std::string cornersFile;          // --corners FILE
    std::string board;                // --board COLSxROWS
    std::string method;               // empty: the default method
    double minQuality = kMinCornerQuality;
    int win = 0;  // 0: from the board's corner spacing, else kListWindow
    int maxIter = defaultMaxIter();
    double epsilon = defaultEpsilon();
    std::string csv, json, overlay;
    unsigned jobs = 0;
    unsigned long long maxPixels = 0;
};

// Everything decided from the command line before any image is read.
struct Plan {
    // Typed and File win over Detect: with --corner or --corners, a --board only describes the
    // layout of the given corners and nothing is searched for.
    enum class Source { Typed, File, Detect } source = Source::Detect;
    // --corner without --method: the list goes to one call of CalcPOI::tqcvFindCornerSubPix, as
    // the command always did (the first corner onto the locator's crossing, then OpenCV's
    // refinement of all).
    bool together = false;
    CornerMethod method = CornerMethod::Symmetric;
    cv::Size pattern;   // 0 x 0 without --board
    BoardLayout board;  // --board's kind (a chequerboard or a ChArUco board) and size
    std::vector<cv::Point2f> typed;
    // Filled only for the File source, and fileCorners with it. Both follow the order of the
    // images, so refineImage can look its list up by image index.
    std::vector<std::string> cornerFiles;               // per image (the same file for all, or {})
    std::vector<std::vector<cv::Point2f>> fileCorners;  // per image
    std::vector<std::string> overlayPaths;
    bool text = true;  // the text results go to stdout
    unsigned long long maxPixels = 0;
};

// Splits at the first comma, so "10.5,20" becomes (10.5, 20). Text that parses as infinity or
// not-a-number is refused along with text that does not parse.
cv::Point2f parseCorner(const std::string& text) {
    const std::size_t comma = text.find(',');
    double x = 0, y = 0;
    if (comma == std::string::npos || !parseDouble(text.substr(0, comma), x) ||
        !parseDouble(text.substr(comma + 1), y) || !std::isfinite(x) || !std::isfinite(y))
        throw UsageError("--corner '" + text + "': expected X,Y");
    return cv::Point2f(static_cast<float>(x), static_cast<float>(y));
}

// --board: a chequerboard (to be found, or the layout of given corners) or a ChArUco board (to
// be found). A board to be found needs what OpenCV's detector needs; given corners need a grid.
BoardLayout cornersBoard(const std::string& text, Plan::Source source) {
    // The smallest side accepted depends on the source: a board to be found must reach the
    // detector's minimum, while given corners need only 2 by 2 to have rows and columns.
    const BoardLayout board = parseBoardLayout(
        text, "--board", source == Plan::Source::Detect ? kMinDetectableBoardSide : 2);
    if (isCircleGrid(board.kind))
        throw UsageError("--board '" + text +
                         "': tqcv corners refines corners; circle grids are measured by tqcv "
                         "calibrate --board circles:COLSxROWS or acircles:COLSxROWS");
    if (board.kind == BoardKind::Charuco && source != Plan::Source::Detect)
        throw UsageError("--board '" + text +
                         "': a ChArUco board's corners are found by their markers, not given");
    return board;
}

// Throws UsageError for contradictory options. The checks on the options alone come first, then
// those on output paths, and the corner files are read last, so a mistyped option is reported
// without reading any of them.
Plan makePlan(const CornersCommandOptions& o) {
    Plan plan;
    plan.maxPixels = pixelLimit(o.maxPixels);
    if (o.images.empty()) throw UsageError("images: give at least one image");
    if (!o.corner.empty() && !o.cornersFile.empty())
        throw UsageError("--corner and --corners both give the corners; use one of them");
    if (o.corner.empty() && o.cornersFile.empty() && o.board.empty())
        throw UsageError(
            "say where the corners are: --board COLSxROWS finds a chequerboard's inner corners, "
            "--corners FILE reads them, --corner X,Y gives one");
    // Without --method the plan keeps Symmetric, which then applies to detected corners and to
    // those from a file; typed corners take the route chosen by together instead.
    if (!o.method.empty()) plan.method = parseMethod(o.method);
    for (const std::string& text : o.corner) plan.typed.push_back(parseCorner(text));
    // Giving both lists was refused above, so the order of these tests hides no conflict. Reaching
    // Detect means that --board was given, because having none of the three was refused too.
    plan.source = !o.corner.empty()        ? Plan::Source::Typed
                  : !o.cornersFile.empty() ? Plan::Source::File
                                           : Plan::Source::Detect;
    if (!o.board.empty()) plan.board = cornersBoard(o.board, plan.source);
    // A width of 0 means "no board" to the naming and writing functions, which then leave out rows
    // and columns.
    plan.pattern = plan.board.pattern;
    // For example, --corner 10,20 alone is refined as one list, while --corner 10,20 with any
    // --method goes through refineCorners like corners from a file.
    plan.together = plan.source == Plan::Source::Typed && o.method.empty();

    // --json takes its file name optionally, so an image right after it would be taken as the
    // name and overwritten with JSON: a name that is an image's is refused.
    for (const char* extension : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".pgm", ".ppm",
                                  ".pnm", ".pbm", ".webp", ".jp2", ".exr", ".hdr"})
        if (hasExtension(o.json, extension))
            throw UsageError("--json '" + o.json +
                             "' is named like an image: --json takes an optional file name, so "
                             "an image right after it is taken as that name; put --json after "
                             "the images, or name the file *.json");
    // CSV rows and JSON lines mixed in one stream could not be read back as either, so stdout
    // carries one of them at most. The text results give way to them for the same reason.
    if (o.csv == "-" && o.json == "-")
        throw UsageError("only one of --csv - and --json - can write to stdout");
    plan.text = o.csv != "-" && o.json != "-";
    checkPngPath(o.overlay, "--overlay", "overlay");
    if (!o.csv.empty() && o.csv != "-") checkWritable(o.csv, "--csv");
    if (!o.json.empty() && o.json != "-") checkWritable(o.json, "--json");
    plan.overlayPaths = perImagePaths(o.overlay, "--overlay", o.images);
    for (const std::string& p : plan.overlayPaths) checkWritable(p, "--overlay");

    // Inputs and outputs are all registered before check() is called, so that it judges them
    // together; a path added later would escape it.
    FileSet files;
    for (const std::string& image : o.images) files.addInput(image, "the input image");
    if (plan.source == Plan::Source::File) {
        // One file for every image, or one per image with {} in the name.
        for (const std::string& image : o.images)
            plan.cornerFiles.push_back(perImagePath(o.cornersFile, stemOf(image), false));
        for (const std::string& file : plan.cornerFiles) files.addInput(file, "the --corners file");
    }
    files.addOutput(o.csv, "--csv");
    files.addOutput(o.json, "--json");
    for (const std::string& p : plan.overlayPaths) files.addOutput(p, "--overlay");
    files.check();

    // Corner files are read before any image: a malformed one stops the run.
    for (std::size_t i = 0; i < plan.cornerFiles.size(); ++i) {
        // Without {} every name equals the first, so a shared file is read once and its corners
        // copied for each further image. The entry is still pushed, because fileCorners must stay
        // as long as the image list.
        if (i > 0 && plan.cornerFiles[i] == plan.cornerFiles[0]) {
            plan.fileCorners.push_back(plan.fileCorners[0]);
            continue;
        }
        plan.fileCorners.push_back(readCornerFile(plan.cornerFiles[i], "--corners"));
    }
    // Without --board the area is 0 and any number of corners is accepted. With 9x6 each list must
    // hold exactly 54, since rows and columns are later worked out from a corner's place in the
    // list.
    const std::size_t boardCount = static_cast<std::size_t>(plan.pattern.area());
    if (plan.pattern.area() > 0) {
        if (plan.source == Plan::Source::Typed && plan.typed.size() != boardCount)
            throw UsageError("--board " + o.board + " has " + std::to_string(boardCount) +
                             " inner corners, but " + std::to_string(plan.typed.size()) +
                             " --corner were given");
        for (std::size_t i = 0; i < plan.fileCorners.size(); ++i)
            if (plan.fileCorners[i].size() != boardCount)
                throw UsageError("--board " + o.board + " has " + std::to_string(boardCount) +
                                 " inner corners, but --corners " + inQuotes(plan.cornerFiles[i]) +
                                 " holds " + std::to_string(plan.fileCorners[i].size()));
    }
    return plan;
}

// One image's corners, held until its turn to be written out.
struct ImageCorners {
    std::string image;
    // A late error, such as an overlay that could not be written, leaves the lists below already
    // filled. The writers therefore test this text first rather than looking for empty lists.
    std::string error;  // the image could not be used at all
    std::string notes;  // lines for stderr
    int width = 0, height = 0;
    // The window side in use, whether it came from --win, from the board's spacing or from the
    // default.
    int win = 0;
    std::vector<cv::Point2f> from;  // the given corners (empty when the board was detected)
    std::vector<cv::Point2f> corners;
    std::vector<int> ids;  // a ChArUco board's corner ids; empty for whole boards
    // fits, passed and corners share one index: entry i of each describes the same corner. The
    // writers rely on this without checking the lengths.
    std::vector<CornerFit> fits;
    std::vector<bool> passed;
    // Its length is also the number of failed corners, and an empty list is what makes the JSON
    // "ok" true when the image had no error.
    std::vector<std::string> failures;  // one line per failed corner
    std::string overlay;                // written
};

// A corner's index on the board: its place in the list, or a ChArUco corner's id.
std::size_t cornerIndex(const ImageCorners& r, std::size_t i) {
    return r.ids.empty() ? i : static_cast<std::size_t>(r.ids[i]);
}

// Indices run along the rows, so the row is the index divided by the board's width and the column
// is the remainder: index 20 on a board 9 wide is row 2, column 2.
std::string cornerName(const Plan& plan, const ImageCorners& r, std::size_t i) {
    const std::size_t at = cornerIndex(r, i);
    std::string name = "corner " + std::to_string(at);
    if (plan.pattern.width > 0)
        name += " (row " + std::to_string(at / plan.pattern.width) + ", column " +
                std::to_string(at % plan.pattern.width) + ")";
    return name;
}

std::string pointText(cv::Point2d p) {
    return "(" + formatFixed(p.x, 4) + ", " + formatFixed(p.y, 4) + ")";
}

// The window is an argument because its meaning differs by caller: detection passes --win as it
// is, where 0 leaves the choice to the detector, and given corners pass the side already settled
// for the image. The iteration limit is set both on its own and in the criteria, so the two agree.
CornerOptions cornerOptions(const CornersCommandOptions& o, const Plan& plan, int win) {
    CornerOptions c;
    c.method = plan.method;
    c.win = win;
    c.maxIterations = o.maxIter;
    c.criteria =
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, o.maxIter, o.epsilon);
    return c;
}

// The given corners: on the image, and with a window the refinement can use.
void checkGiven(const CornersCommandOptions& o, const Plan& plan, const cv::Mat& grey,
                ImageCorners& r) {
    const std::string size = std::to_string(grey.cols) + "x" + std::to_string(grey.rows);
    for (std::size_t i = 0; i < r.from.size(); ++i) {
        const cv::Point2f& c = r.from[i];
        // Both edges count as inside: on an image 640 wide, x = 639 is accepted and 639.5 is not.
        // The test asks what is inside, so a coordinate that is not a number fails it and is
        // refused.
        if (c.x >= 0 && c.y >= 0 && c.x <= grey.cols - 1 && c.y <= grey.rows - 1) continue;
        // A typed corner is quoted as the user wrote it. That works because r.from was copied from
        // plan.typed, which has the order of o.corner.
        throw ToolError(inQuotes(r.image) + ": " +
                        (plan.source == Plan::Source::Typed
                             ? "--corner " + o.corner[i]
                             : cornerName(plan, r, i) + " " + pointText(c)) +
                        " lies outside the " + size + " image");
    }
    // Checked for each image, since the same window may suit one image size and not another.
    const std::string window = cornerWindowFault(grey.size(), r.win);
    if (!window.empty()) throw ToolError(inQuotes(r.image) + ": " + optionReason(window));
}

// One call of CalcPOI::tqcvFindCornerSubPix on the whole list, then the same measures at its
// results as refineCorners takes for every method.
void refineTogether(const CornersCommandOptions& o, const cv::Mat& grey, ImageCorners& r) {
    std::vector<CvPoint2D32f> list;
    for (const cv::Point2f& p : r.from) list.push_back(cvPoint2D32f(p.x, p.y));
    cv::Mat copy = grey.clone();  // the function takes a non-const image
    // This is only a header over the pixels of copy, which must therefore outlive the call below.
    IplImage ipl = cvIplImage(copy);
    CalcPOI locator;
    const CvTermCriteria criteria =
        cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, o.maxIter, o.epsilon);
    // The list is both input and output: the given positions go in and the refined ones replace
    // them. A false result fails the whole image, since there is no result for single corners to
    // fall back on.
    if (!locator.tqcvFindCornerSubPix(&ipl, list.data(), static_cast<int>(list.size()),
                                      cvSize(r.win, r.win), cvSize(-1, -1), criteria))
        throw ToolError(inQuotes(r.image) + ": no chequerboard crossing found near --corner " +
                        o.corner[0]);
    SymmetricOptions measure;
    // Half the window side, rounded down: a window of 11 measures with a radius of 5.
    measure.radius = r.win / 2;
    r.fits.assign(list.size(), CornerFit());
    for (std::size_t i = 0; i < list.size(); ++i) {
        r.corners.emplace_back(list[i].x, list[i].y);
        CornerFit& fit = r.fits[i];
        // The measure supplies the quality and covariance only. The point and ok are set after it,
        // so the reported position stays the one the locator returned, and a finite position
        // counts as refined however low its quality is.
        measureSymmetric(grey, cv::Point2d(list[i].x, list[i].y), measure, &fit);
        fit.point = cv::Point2d(list[i].x, list[i].y);
        fit.ok = std::isfinite(list[i].x) && std::isfinite(list[i].y);
    }
}

// Throws when the image as a whole is unusable: not loaded, no board found, a corner outside it or
// an overlay not written. A single bad corner does not throw; it is marked in passed and described
// in failures, and the other corners are kept.
void refineImage(const CornersCommandOptions& o, const Plan& plan, std::size_t index,
                 ImageCorners& r) {
    const GreyImage loaded = loadGrey(r.image, inQuotes(r.image), plan.maxPixels);
    // Kept in the result instead of printed here, so that the note comes out with the image's
    // other messages when its turn comes.
    if (!loaded.conversion.empty())
        r.notes += kReport.noteLine(inQuotes(r.image) + ": " + loaded.conversion);
    // The matrix shares the pixels of loaded, which has to stay alive for as long as grey is used.
    const cv::Mat grey = cv::cvarrToMat(loaded.image.GetPtr());
    r.width = grey.cols;
    r.height = grey.rows;

    if (plan.source == Plan::Source::Detect) {
        BoardOptions board;
        board.pattern = plan.pattern;
        board.kind = plan.board.kind;
        board.charuco = plan.board.charuco;
        board.corners = cornerOptions(o, plan, o.win);
        BoardDetection found;
        std::string error;
        // Two different outcomes: a false return means the detection could not be carried out and
        // explains why, while found.found being false means it ran and saw no board.
        if (!detectBoard(grey, board, &found, &error))
            throw ToolError(inQuotes(r.image) + ": " + optionReason(error));
        if (!found.found)
            throw ToolError(inQuotes(r.image) + ": no " + boardText(plan.board) + " found");
        // The window is read back from the detector, as --win may have been 0. r.from stays empty
        // on this route, which tells the writers that there are no given positions to show.
        r.win = found.win;
        r.corners = std::move(found.corners);
        r.ids = std::move(found.ids);
        r.fits = std::move(found.fits);
    } else {
        r.from = plan.source == Plan::Source::Typed ? plan.typed : plan.fileCorners[index];
        // An explicit --win wins, then the spacing of the given board's corners in this image,
        // then 11. The result can differ between images when each has its own corner file.
        r.win = o.win > 0                 ? o.win
                : plan.pattern.area() > 0 ? boardWindow(r.from, plan.pattern, grey.size())
                                          : kListWindow;
        // Must follow the choice of the window, because it checks r.win as well as the positions.
        checkGiven(o, plan, grey, r);
        if (plan.together) {
            refineTogether(o, grey, r);
        } else {
            // refineCorners works in place on this copy, so r.from keeps the given positions for
            // the "from" columns.
            r.corners = r.from;
            std::string error;
            if (!refineCorners(grey, r.corners, cornerOptions(o, plan, r.win), &r.fits, &error))
                throw ToolError(inQuotes(r.image) + ": " + optionReason(error));
        }
    }

    for (std::size_t i = 0; i < r.fits.size(); ++i) {
        const CornerFit& fit = r.fits[i];
        // A quality equal to the limit passes. A quality that is not a number compares false and
        // so fails, even when the fit itself is ok.
        const bool passed = fit.ok && fit.quality >= o.minQuality;
        r.passed.push_back(passed);
        if (passed) continue;
        r.failures.push_back(cornerName(plan, r, i) + " at " + pointText(r.corners[i]) + ": " +
                             (fit.ok ? "quality " + formatFixed(fit.quality, 4) +
                                           " is below --min-quality " + formatNumber(o.minQuality)
                                     : std::string("could not be refined")));
    }
    // Drawn after the loop above because the marks depend on passed. If writing fails the
    // exception turns into the image's error, and the JSON line then leaves the overlay name out.
    if (!plan.overlayPaths.empty()) {
        r.overlay = plan.overlayPaths[index];
        // A ChArUco view's corners are not whole rows: not joined.
        writePng(r.overlay, "--overlay",
                 drawCorners(grey, r.corners, r.passed, r.ids.empty() ? plan.pattern : cv::Size()));
    }
}

// A negative variance, or one that is not a number, gives not-a-number instead of a misleading 0;
// a variance of 0.04 gives 0.2.
double standardDeviation(double variance) {
    return variance >= 0 ? std::sqrt(variance) : std::nan("");
}

std::string summaryLine(const Plan& plan, const ImageCorners& r) {
    const std::size_t failed = r.failures.size();
    std::string line = r.image + ": " + std::to_string(r.corners.size());
    if (plan.board.kind == BoardKind::Charuco)
        line += " of the " + std::to_string(plan.pattern.area()) + " corners of the " +
                boardText(plan.board);
    else
        line += " corners";
    if (plan.board.kind != BoardKind::Charuco && plan.pattern.width > 0)
        line += " of the " + std::to_string(plan.pattern.width) + "x" +
                std::to_string(plan.pattern.height) + " board";
    line += " (" + std::string(plan.together ? "legacy, as one list" : methodName(plan.method)) +
            ", win " + std::to_string(r.win) + ")";
    // The start values are crossed, so with no refined corner high stays below low and the range
    // is left out. One refined corner of quality 0.8 gives "0.8000 to 0.8000". Corners that were
    // refined but fell below --min-quality are part of the range.
    double low = 2, high = -2;
    for (const CornerFit& fit : r.fits)
        if (fit.ok) low = std::min(low, fit.quality), high = std::max(high, fit.quality);
    if (high >= low) line += ", quality " + formatFixed(low, 4) + " to " + formatFixed(high, 4);
    if (failed > 0) line += ", " + std::to_string(failed) + " failed";
    return line + "\n";
}

// Numbers corners by their place in the list. That equals their index here, since textOf uses this
// only for given corners and those carry no ids.
std::string cornerLine(const ImageCorners& r, std::size_t i) {
    const CornerFit& fit = r.fits[i];
    std::string line = "corner " + std::to_string(i) + ": ";
    if (!r.from.empty())
        line += "(" + formatNumber(r.from[i].x) + ", " + formatNumber(r.from[i].y) + ") -> ";
    line += "(" + formatFixed(r.corners[i].x, 4) + ", " + formatFixed(r.corners[i].y, 4) + ")";
    if (fit.ok)
        line += " quality " + formatFixed(fit.quality, 4) + " sd " +
                formatFixed(standardDeviation(fit.covariance(0, 0)), 4) + " " +
                formatFixed(standardDeviation(fit.covariance(1, 1)), 4);
    // Tells apart a corner that was refined but fell short of the limit from one with no usable
    // position.
    if (!r.passed[i]) line += fit.ok ? " FAILED (quality)" : " FAILED (not refined)";
    return line + "\n";
}

// An image with an error gives no text, because its message goes to stderr.
std::string textOf(const Plan& plan, const ImageCorners& r, bool several) {
    if (!r.error.empty()) return std::string();
    // Boards get one line per image; listed corners one line each, under the image's name
    // when there are several images.
    if (plan.source == Plan::Source::Detect) return summaryLine(plan, r);
    std::string text = several ? summaryLine(plan, r) : std::string();
    for (std::size_t i = 0; i < r.corners.size(); ++i) text += cornerLine(r, i);
    return text;
}

// The order of these 18 names must match the order in which csvRows appends its values; nothing
// else ties them together.
const char kCsvHeader[] =
    "image,index,row,column,from_x,from_y,x,y,refined,passed,quality,symmetry,residual,sd_x,sd_y,"
    "cov_xx,cov_xy,cov_yy\n";

std::string csvRows(const Plan& plan, const ImageCorners& r) {
    std::string rows;
    const std::string image = csvField(r.image);
    for (std::size_t i = 0; i < r.corners.size(); ++i) {
        const CornerFit& f = r.fits[i];
        const std::size_t at = cornerIndex(r, i);
        rows += image + "," + std::to_string(at) + ",";
        // Absent values keep their commas, so each row has the same number of fields. On a board 9
        // wide index 20 writes "20,2,2," and without a board it writes "20,,,".
        if (plan.pattern.width > 0)
            rows += std::to_string(at / plan.pattern.width) + "," +
                    std::to_string(at % plan.pattern.width) + ",";
        else
            rows += ",,";
        if (!r.from.empty())
            rows += formatNumber(r.from[i].x) + "," + formatNumber(r.from[i].y) + ",";
        else
            rows += ",,";
        rows += formatNumber(r.corners[i].x) + "," + formatNumber(r.corners[i].y) + "," +
                (f.ok ? "1," : "0,") + (r.passed[i] ? "1," : "0,") + formatNumber(f.quality) + "," +
                formatNumber(f.symmetry) + "," + formatNumber(f.residual) + "," +
                formatNumber(standardDeviation(f.covariance(0, 0))) + "," +
                formatNumber(standardDeviation(f.covariance(1, 1))) + "," +
                formatNumber(f.covariance(0, 0)) + "," + formatNumber(f.covariance(0, 1)) + "," +
                formatNumber(f.covariance(1, 1)) + "\n";
    }
    return rows;
}

std::string pair(double a, double b) { return "[" + jsonNumber(a) + ", " + jsonNumber(b) + "]"; }

// An image with an error still gets a line, holding just its name, "ok" false and the error, so a
// reader can match lines to images. Otherwise "ok" is true only if every corner passed.
std::string jsonLine(const CornersCommandOptions& o, const Plan& plan, const ImageCorners& r) {
    JsonObject j;
    j.text("image", r.image);
    if (!r.error.empty()) return j.boolean("ok", false).text("error", r.error).str() + "\n";
    j.integer("width", r.width).integer("height", r.height);
    if (plan.pattern.width > 0) j.raw("board", pair(plan.pattern.width, plan.pattern.height));
    j.text("method", plan.together ? "legacy" : methodName(plan.method))
        .integer("win", r.win)
        .number("min_quality", o.minQuality)
        .boolean("ok", r.failures.empty());
    std::string list;
    for (std::size_t i = 0; i < r.corners.size(); ++i) {
        const CornerFit& f = r.fits[i];
        JsonObject c;
        const std::size_t at = cornerIndex(r, i);
        c.integer("index", static_cast<long long>(at));
        if (plan.pattern.width > 0)
            c.integer("row", static_cast<long long>(at / plan.pattern.width))
                .integer("column", static_cast<long long>(at % plan.pattern.width));
        if (!r.from.empty()) c.raw("from", pair(r.from[i].x, r.from[i].y));
        c.number("x", r.corners[i].x)
            .number("y", r.corners[i].y)
            .boolean("refined", f.ok)
            .boolean("passed", r.passed[i])
            .number("quality", f.quality)
            .number("symmetry", f.symmetry)
            .number("residual", f.residual)
            .raw("sd",
                 pair(standardDeviation(f.covariance(0, 0)), standardDeviation(f.covariance(1, 1))))
            .raw("covariance", "[" + jsonNumber(f.covariance(0, 0)) + ", " +
                                   jsonNumber(f.covariance(0, 1)) + ", " +
                                   jsonNumber(f.covariance(1, 1)) + "]");
        // The separator goes before each object but the first, so an empty list becomes "[]".
        list += (i ? ", " : "") + c.str();
    }
    j.raw("corners", "[" + list + "]");
    if (!r.overlay.empty()) j.text("overlay", r.overlay);
    return j.str() + "\n";
}

// The plan is made before the streams are opened, so a rejected command line never reaches the
// outputs. An image that fails does not stop the run; it only turns the exit code into
// kExitFailed.
int runCorners(const CornersCommandOptions& o) {
    const Plan plan = makePlan(o);
    OutputStream csv(o.csv, "--csv"), json(o.json, "--json");
    for (OutputStream* s : {&csv, &json})
        if (!s->open()) {
            kReport.error(s->error());
            return kExitFailed;
        }
    csv.write(kCsvHeader);
    // Indexed by whether the stream is the JSON one: 0 for CSV, 1 for JSON. With stdoutFailed it
    // keeps a broken output from being reported again for every later image.
    bool reported[2] = {false, false};
    bool stdoutFailed = false;
    const bool several = o.images.size() > 1;

    // Images need no state carried from one to the next, so the worker that runOrdered asks for is
    // empty.
    struct Worker {};
    const bool anyFailed = runOrdered<ImageCorners, Worker>(
        o.images.size(), o.jobs, [] { return Worker{}; },
        [&](Worker&, std::size_t i) {
            ImageCorners r;
            r.image = o.images[i];
            try {
                refineImage(o, plan, i, r);
            } catch (...) {
                r.error = describeImageFailure(o.images[i]);
            }
            return r;
        },
        [&](std::size_t, ImageCorners& r) {
            printErr(r.notes);
            bool failed = false;
            if (!r.error.empty()) {
                kReport.error(r.error);
                failed = true;
            }
            // With 8 failed corners, 5 are named and one line says that 3 more failed.
            for (std::size_t k = 0; k < r.failures.size() && k < kNamedFailures; ++k)
                kReport.error(inQuotes(r.image) + ": " + r.failures[k]);
            if (r.failures.size() > kNamedFailures)
                kReport.error(inQuotes(r.image) + ": and " +
                              std::to_string(r.failures.size() - kNamedFailures) +
                              " more corners failed");
            failed = failed || !r.failures.empty();
            // The CSV has no column for an error, so an unusable image adds no rows; the JSON line
            // below is written either way.
            if (r.error.empty()) csv.write(csvRows(plan, r));
            json.write(jsonLine(o, plan, r));
            // Printing is tried for each image, but only the first failure is reported and counted
            // against its image.
            if (plan.text && !printOut(textOf(plan, r, several)) && !stdoutFailed) {
                kReport.error(inQuotes(r.image) + ": " + stdoutError());
                stdoutFailed = failed = true;
            }
            for (OutputStream* s : {&csv, &json})
                if (s->failed() && !reported[s == &json]) {
                    kReport.error(inQuotes(r.image) + ": " + s->error());
                    reported[s == &json] = failed = true;
                }
            return failed;
        },
        "corners");
    bool written = true;
    for (OutputStream* s : {&csv, &json}) {
        // Both streams are finished even if the first fails, since data held back may only fail to
        // be written now. An error already reported for an image is not repeated, but it still
        // affects the exit code.
        if (s->finish()) continue;
        written = false;
        if (!reported[s == &json]) kReport.error(s->error());
    }
    return anyFailed || !written || stdoutFailed ? kExitFailed : kExitOk;
}

}  // namespace

// The options are bound by reference here and filled in when the command line is parsed, after
// this function has returned. The callback's copy of the shared pointer keeps them alive until
// then.
void addCornersCommand(CLI::App& app) {
    auto o = std::make_shared<CornersCommandOptions>();
    CLI::App* cmd = app.add_subcommand(
        "corners",
        "Find a chequerboard's inner corners (or take given ones), refine them and report "
        "each corner's quality and uncertainty");
    cmd->add_option("images", o->images, "Images showing a chequerboard")->required();
    cmd->add_option("--board", o->board,
                    "COLSxROWS inner corners, e.g. 9x6: find them with OpenCV's chessboard "
                    "detection (with --corners or --corner: the layout of the given corners); "
                    "charuco:COLSxROWS:SQUARE:MARKER:DICT a ChArUco board of COLSxROWS squares, "
                    "its corners found by their markers (index: the corner's id)");
    cmd->add_option("--corners", o->cornersFile,
                    "Read the corners from FILE: CSV 'x,y' per line or JSON; {} in the name is "
                    "replaced by each image's name");
    // Each --corner takes exactly one value, so an image name after it is not swallowed as another
    // corner, and TakeAll collects the repeats in the order given.
    cmd->add_option("--corner", o->corner,
                    "A corner X,Y; repeat for more. Without --method the list is refined as "
                    "CalcPOI::tqcvFindCornerSubPix does (the first one moved onto the crossing)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    addMethodOption(*cmd, o->method);
    addMinQualityOption(*cmd, o->minQuality, "Corners");
    // The range applies to a value the user gives, so the default of 0 remains available as the
    // sign that --win was left out.
    cmd->add_option("--win", o->win,
                    "Side of the corner search window (default: 0.7 of the board's corner "
                    "spacing with --board, else 11)")
        ->check(CLI::Range(3, 1001));
    addStopOptions(*cmd, o->maxIter, o->epsilon);
    cmd->add_option("--csv", o->csv, "Write one row per corner to FILE, or - for stdout");
    // Given without a value, the option takes "-" and so means stdout. A word directly after it is
    // taken as the file name, which is why makePlan refuses names with an image's extension.
    cmd->add_option("--json", o->json,
                    "Write one JSON object per image and line to FILE, or to stdout when given "
                    "without a file or as -")
        ->expected(0, 1)
        ->default_str("-");
    cmd->add_option("--overlay", o->overlay,
                    "Write a PNG of each image with its corners marked (green passed, red "
                    "failed)");
    addJobsOption(*cmd, o->jobs, "Images");
    addMaxPixelsOption(*cmd, o->maxPixels);
    cmd->callback([o] { finishWith(runCorners(*o)); });
}

}  // namespace tqcv::tool
