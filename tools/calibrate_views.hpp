// What the one-camera and the stereo modes of tqcv calibrate share: the checks of the board and
// the camera file's name, the boards found in the views, and the lines that say what each view
// gave.
#ifndef TQCV_TOOLS_CALIBRATE_VIEWS_HPP
#define TQCV_TOOLS_CALIBRATE_VIEWS_HPP

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>

#include "commands.hpp"
#include "errors.hpp"

namespace tqcv::tool {

/// The messages of both modes start "tqcv calibrate: ".
extern const Reporter kCalibrateReport;

/// How every view's board is looked for, decided from the command line.
struct BoardPlan {
    BoardKind kind = BoardKind::Chessboard;
    cv::Size pattern;
    CharucoLayout charuco;  ///< a ChArUco board's
    double square = 0;      ///< the side of a square (--square, or a ChArUco board's own)
    CornerMethod method = CornerMethod::Symmetric;
    unsigned long long maxPixels = 0;
};

/// Checks the images, --board, --method, --square, the camera file's name, the folders' names
/// and that the model options are the model's; throws UsageError naming the option at fault.
BoardPlan boardPlan(const CalibrateOptions& options);

/// The calibration's settings from the command line: the board, the square, the fewest views,
/// the model and its flags (a circle grid's diameter is the run's to settle).
CalibrationOptions calibrationOptions(const CalibrateOptions& options, const BoardPlan& plan);

/// The model options and the flags they stand for.
struct ModelOption {
    const char* name;
    bool CalibrateOptions::*field;
    int flag;         ///< cv::calibrateCamera's
    int fisheyeFlag;  ///< cv::fisheye::calibrate's; 0 where that model has none
    const char* help;
};
extern const ModelOption kModelOptions[5];

/// The camera model of --model (checked by CLI11 to be "pinhole" or "fisheye").
CameraModel modelOf(const CalibrateOptions& options);
/// The flag an option stands for under the model; 0 when the model has no such flag.
int flagOf(const ModelOption& option, CameraModel model);
/// The flags of the model options given, for the model of --model.
int modelFlags(const CalibrateOptions& options);

/// The size most of `sizes` share; of sizes shared alike, the first. Empty for none.
cv::Size commonSize(const std::vector<cv::Size>& sizes);

/// One image's board, kept (without its pixels) until the calibration.
struct View {
    std::string image;
    std::string error;  ///< the image could not be used
    std::string notes;
    cv::Size size;
    bool found = false;
    std::string rejected;  ///< a board found, left out at the corner-quality gate: why
    BoardDetection board;
    /// A ChArUco view's corners left out at the corner-quality gate (the others are kept).
    int gated = 0;
    bool used = false;    ///< in the calibration
    std::string dropped;  ///< left out as an outlying view by --drop-outliers: why
    int calibrationIndex = -1;
};

/// The views of a calibration: their corners and, for views of part of a board, their ids.
struct ViewSet {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<std::vector<int>> ids;  ///< empty for whole boards
};

/// calibrateCamera and heldOutErrors of the views, whole or partial as they are.
bool calibrateSet(const ViewSet& views, cv::Size size, const CalibrationOptions& options,
                  CameraCalibration* calibration, std::string* error);
bool heldOutSet(const ViewSet& views, cv::Size size, const CalibrationOptions& options,
                HeldOutErrors* errors, std::string* error);

/// Finds the board in every image, in parallel, and prints what each gave in image order
/// through `print` (failures go to standard error). True when an image failed.
bool detectViews(const CalibrateOptions& options, const BoardPlan& plan,
                 const std::vector<std::string>& images,
                 const std::function<void(const std::string&)>& print, std::vector<View>* views);

/// A chequerboard of inner corners looks the same turned half round, so the detector may
/// number a board's corners from either end, and two views of one board need not agree. Turns
/// the numbering of `view` (corners and fits) when its first-to-last corner runs against
/// `reference`'s: right for the views of a stereo pair, whose cameras look the same way up.
/// A circle grid's areas turn with its centres.
void numberLike(const BoardDetection& reference, BoardDetection& view);

/// "  circles D across (HOW): each centroid corrected for its perspective bias".
std::string circleCorrectionLine(double diameter, const std::string& how);

/// "IMAGE: 54 corners (symmetric, win 11), quality ..." or why the view is skipped.
std::string detectionLine(const BoardPlan& plan, const View& v);

/// Standard output of a run: a failed write is said once, and the run ends failed.
class RunOutput {
public:
    void print(const std::string& text);
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

/// What a run says when an image failed: it writes nothing, as a file from fewer views than
/// given would replace what may be a good one.
std::string nothingWrittenText();

/// Writes the run's file (the camera or rig file) last, and only when nothing before it failed
/// (`*failed`): otherwise says it was not written. A write that fails is said and sets
/// `*failed`; one that succeeds puts `path` first in `*written`. True when written.
bool writeResultFile(const std::string& path, const std::function<bool(std::string*)>& write,
                     bool* failed, std::vector<std::string>* written);

std::string fileNameOf(const std::string& path);
std::string sizeText(cv::Size size);

/// Creates the folder (and its parents) when it is missing; it must be a folder otherwise.
void makeFolder(const std::string& folder, const std::string& option);

/// Names made from the images' names must differ: two images of one name would write one file.
void checkDistinct(const std::vector<std::string>& names, const std::vector<std::string>& images,
                   const std::string& option);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_CALIBRATE_VIEWS_HPP
