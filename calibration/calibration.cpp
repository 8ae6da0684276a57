// Board detection, calibration over many views and the camera file (cv::FileStorage, written
// atomically).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/files.hpp>

#include "blob/blob_measures.hpp"
#include "calibration/camera_file.hpp"
#include "calibration/charuco_board.hpp"
#include "calibration/checks.hpp"
#include "calibration/circle_grid.hpp"
#include "corners/input_checks.hpp"
#include "target/corner_window.hpp"

namespace tqcv {
namespace {

// Each patch reaches this fraction of the shortest corner spacing on either side of its corner.
constexpr double kWindowPerSpacing = 0.7;
constexpr int kMinBoardWindow = 5;
// Images with a shorter side below this hold no board (see detectBoard).
constexpr int kMinBoardImageSide = 15;

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// What a model's calibration gives: the camera and each view's board pose.
struct Fit {
    cv::Mat cameraMatrix = cv::Mat::eye(3, 3, CV_64F), distortion, stdIntrinsics;
    std::vector<cv::Mat> rvecs, tvecs;
    double rms = 0;
    cv::Mat perView;  // cv::calibrateCamera's per-view errors; empty for the fisheye model
};

bool fitPinhole(const std::vector<std::vector<cv::Point3f>>& objects,
                const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                const CalibrationOptions& options, Fit& fit) {
    cv::Mat stdExtrinsics;
    fit.rms = cv::calibrateCamera(objects, views, imageSize, fit.cameraMatrix, fit.distortion,
                                  fit.rvecs, fit.tvecs, fit.stdIntrinsics, stdExtrinsics,
                                  fit.perView, options.flags, options.criteria);
    return std::isfinite(fit.rms);
}

bool fitFisheye(const std::vector<std::vector<cv::Point3f>>& objects,
                const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                const CalibrationOptions& options, Fit& fit) {
    fit.distortion = cv::Mat::zeros(4, 1, CV_64F);
    fit.rms = cv::fisheye::calibrate(
        objects, views, imageSize, fit.cameraMatrix, fit.distortion, fit.rvecs, fit.tvecs,
        options.flags | cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC, options.criteria);
    return std::isfinite(fit.rms);
}

// The pinhole flags that stand for what a fisheye calibration holds fixed, for the checks of the
// views' geometry, which read the pinhole flags.
int geometryFlags(CameraModel model, int flags) {
    if (model != CameraModel::Fisheye) return flags;
    return (flags & cv::fisheye::CALIB_FIX_PRINCIPAL_POINT) ? cv::CALIB_FIX_PRINCIPAL_POINT : 0;
}

// The RMS distance of corners from their reprojections, over `squares` summed for `count`.
double rootMean(double squares, std::size_t count) {
    return count ? std::sqrt(squares / double(count)) : 0.0;
}

double sumOfSquares(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const cv::Point2f r = a[i] - b[i];
        sum += double(r.x) * r.x + double(r.y) * r.y;
    }
    return sum;
}

// The camera and poses of a fit, without its errors.
CameraCalibration calibrationOf(const Fit& fit, cv::Size imageSize,
                                const CalibrationOptions& options) {
    CameraCalibration c;
    c.imageSize = imageSize;
    c.pattern = options.pattern;
    c.square = options.square;
    c.kind = options.kind;
    // Only a circle grid's points are centroids with a bias to correct.
    if (isCircleGrid(options.kind)) c.circleDiameter = options.circleDiameter;
    c.model = options.model;
    c.flags = options.flags;
    c.cameraMatrix = cv::Matx33d(fit.cameraMatrix);
    c.distortion.assign(fit.distortion.begin<double>(), fit.distortion.end<double>());
    if (!fit.stdIntrinsics.empty())  // the fisheye calibration gives none
        c.intrinsicsStdDev.assign(fit.stdIntrinsics.begin<double>(),
                                  fit.stdIntrinsics.end<double>());
    for (std::size_t v = 0; v < fit.rvecs.size(); ++v) {
        c.rotations.emplace_back(fit.rvecs[v]);
        c.translations.emplace_back(fit.tvecs[v]);
    }
    return c;
}

// The board's pose in a view of a calibrated camera (cv::solvePnP, iterative). A fisheye view's
// corners are first undistorted to normalised coordinates, which solvePnP then takes with the
// unit camera.
bool fitBoardPose(const CameraCalibration& camera, const std::vector<cv::Point3f>& board,
                  const std::vector<cv::Point2f>& corners, cv::Vec3d* rvec, cv::Vec3d* tvec) {
    const cv::Mat k(camera.cameraMatrix), d(camera.distortion);
    if (camera.model != CameraModel::Fisheye)
        return cv::solvePnP(board, corners, k, d, *rvec, *tvec, false, cv::SOLVEPNP_ITERATIVE);
    std::vector<cv::Point2f> normalised;
    cv::fisheye::undistortPoints(corners, normalised, k, d);
    return cv::solvePnP(board, normalised, cv::Mat::eye(3, 3, CV_64F), cv::noArray(), *rvec, *tvec,
                        false, cv::SOLVEPNP_ITERATIVE);
}

}  // namespace

const char* cameraModelName(CameraModel model) {
    return model == CameraModel::Fisheye ? "fisheye" : "pinhole";
}

void projectBoard(const CameraCalibration& camera, const std::vector<cv::Point3f>& board,
                  const cv::Vec3d& rotation, const cv::Vec3d& translation,
                  std::vector<cv::Point2f>* projected) {
    const cv::Mat k(camera.cameraMatrix), d(camera.distortion);
    if (camera.model == CameraModel::Fisheye)
        cv::fisheye::projectPoints(board, *projected, rotation, translation, k, d);
    else
        cv::projectPoints(board, rotation, translation, k, d, *projected);
}

int boardWindow(const std::vector<cv::Point2f>& corners, cv::Size pattern, cv::Size image) {
    double shortest = std::numeric_limits<double>::infinity();
    const int cols = pattern.width, rows = pattern.height;
    if (cols >= 1 && rows >= 1 && corners.size() == static_cast<size_t>(cols) * rows) {
        for (int j = 0; j < rows; ++j) {
            for (int i = 0; i < cols; ++i) {
                const cv::Point2f p = corners[static_cast<size_t>(j) * cols + i];
                if (i + 1 < cols) {
                    const cv::Point2f q = corners[static_cast<size_t>(j) * cols + i + 1];
                    shortest = std::min(shortest, double(cv::norm(p - q)));
                }
                if (j + 1 < rows) {
                    const cv::Point2f q = corners[static_cast<size_t>(j + 1) * cols + i];
                    shortest = std::min(shortest, double(cv::norm(p - q)));
                }
            }
        }
    }
    return detail::windowForSpacing(shortest, image, kWindowPerSpacing);
}

namespace detail {

int windowForSpacing(double shortest, cv::Size image, double perSpacing) {
    int win = std::isfinite(shortest) ? static_cast<int>(std::lround(perSpacing * shortest)) : 11;
    if (win % 2 == 0) --win;
    win = std::max(win, kMinBoardWindow);
    // The largest odd window the refinement accepts on this image.
    int most = std::min(image.width, image.height) - 5;
    most = most % 2 == 0 ? most + 1 : most;
    while (most > 2 && !cornerWindowUsable(image, most)) --most;
    return std::max(2, std::min(win, most));
}

void keepRefinedBoard(std::vector<cv::Point2f> corners, std::vector<CornerFit> fits, int win,
                      BoardDetection* detection) {
    detection->found = true;
    detection->unrefined = static_cast<int>(
        std::count_if(fits.begin(), fits.end(), [](const CornerFit& f) { return !f.ok; }));
    detection->corners = std::move(corners);
    detection->fits = std::move(fits);
    detection->win = win;
}

}  // namespace detail

bool detectBoard(const cv::Mat& image, const BoardOptions& options, BoardDetection* detection,
                 std::string* error) {
    if (!detection) return detail::refuse(error, "detection: null");
    *detection = BoardDetection();
    std::string fault = detail::cornerImageFault(image);
    // A circle grid takes two circles a side; a ChArUco board is checked by its layout
    // (charucoLayoutFault).
    const int least = options.kind == BoardKind::Chessboard ? kMinDetectableBoardSide : 2;
    if (fault.empty() && options.kind == BoardKind::Charuco)
        fault = charucoLayoutFault(options.charuco);
    else if (fault.empty() && (options.pattern.width < least || options.pattern.height < least))
        fault = "pattern: expected at least " + std::to_string(least) +
                " inner corners a side, got " + std::to_string(options.pattern.width) + "x" +
                std::to_string(options.pattern.height);
    if (fault.empty()) fault = detail::cornerSettingsFault(options.corners);
    if (fault.empty() && options.corners.win != 0)
        fault = cornerWindowFault(image.size(), options.corners.win);
    if (!fault.empty()) return detail::refuse(error, fault);

    // OpenCV's detector derives its threshold block from the image's shorter side and raises an
    // assertion below this size; no board of at least 3 x 3 squares fits there anyway.
    if (std::min(image.cols, image.rows) < kMinBoardImageSide) return true;

    cv::Mat grey = image;
    if (image.channels() != 1)
        cv::cvtColor(image, grey, image.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    if (options.kind == BoardKind::Charuco)
        return detail::detectCharuco(grey, options, detection, error);
    if (options.kind != BoardKind::Chessboard) {
        detail::detectCircleGrid(grey, options, detection);
        return true;
    }
    std::vector<cv::Point2f> corners;
    if (!cv::findChessboardCorners(grey, options.pattern, corners, options.findFlags) ||
        corners.size() != static_cast<size_t>(options.pattern.area()))
        return true;

    CornerOptions refine = options.corners;
    if (refine.win <= 0) refine.win = boardWindow(corners, options.pattern, grey.size());
    // findChessboardCorners keeps its corners inside the image; clamp against rounding.
    for (cv::Point2f& p : corners) {
        p.x = std::clamp(p.x, 0.0f, static_cast<float>(grey.cols - 1));
        p.y = std::clamp(p.y, 0.0f, static_cast<float>(grey.rows - 1));
    }
    std::vector<CornerFit> fits;
    // The window is one the image takes and the corners lie inside it: a refusal here would
    // leave the board unrefined, which counts as not found.
    if (!refineCorners(grey, corners, refine, &fits)) return true;
    detail::keepRefinedBoard(std::move(corners), std::move(fits), refine.win, detection);
    return true;
}

std::vector<cv::Point3f> boardPoints(cv::Size pattern, double square) {
    std::vector<cv::Point3f> points;
    for (int j = 0; j < pattern.height; ++j)
        for (int i = 0; i < pattern.width; ++i)
            points.emplace_back(static_cast<float>(i * square), static_cast<float>(j * square),
                                0.0f);
    return points;
}

namespace {

// The board points of each view: the whole board, or the corners of its ids.
std::vector<std::vector<cv::Point3f>> viewObjects(const std::vector<std::vector<int>>& ids,
                                                  std::size_t views,
                                                  const CalibrationOptions& options) {
    const std::vector<cv::Point3f> board =
        boardPoints(options.pattern, options.square, options.kind);
    if (ids.empty()) return std::vector<std::vector<cv::Point3f>>(views, board);
    std::vector<std::vector<cv::Point3f>> out;
    for (const std::vector<int>& view : ids) {
        out.emplace_back();
        for (int id : view) out.back().push_back(board[static_cast<std::size_t>(id)]);
    }
    return out;
}

// The calibration of checked views, each with its board points.
bool calibrateViews(const std::vector<std::vector<cv::Point2f>>& views,
                    const std::vector<std::vector<cv::Point3f>>& objects, cv::Size imageSize,
                    const CalibrationOptions& options, CameraCalibration* calibration,
                    std::string* error) {
    const bool fisheye = options.model == CameraModel::Fisheye;
    const bool unbias = isCircleGrid(options.kind) && options.circleDiameter > 0;
    Fit fit;
    CameraCalibration c;
    // A circle grid's observations are moved by the bias of each circle's centroid as the fit
    // so far has the camera and the boards, and fitted again: the bias changes little with
    // the fit, so that three rounds settle it.
    std::vector<std::vector<cv::Point2f>> observed = views, biases(views.size());
    for (int round = 0; round < (unbias ? 4 : 1); ++round) {
        try {
            if (!(fisheye ? fitFisheye : fitPinhole)(objects, observed, imageSize, options, fit))
                return fail(error, "calibration failed: no finite solution");
        } catch (const cv::Exception& e) {
            return fail(error, std::string("calibration failed: ") + e.err);
        }
        c = calibrationOf(fit, imageSize, options);
        if (!unbias || round == 3) break;
        for (std::size_t v = 0; v < views.size(); ++v) {
            biases[v] = detail::circleBiases(c, objects[v], options.circleDiameter, c.rotations[v],
                                             c.translations[v]);
            for (std::size_t i = 0; i < views[v].size(); ++i)
                observed[v][i] = views[v][i] - biases[v][i];
        }
    }
    // cv::fisheye::calibrate gives no per-view errors, and its RMS is taken before its last
    // step (0.02362 against 0.02367 px on the bundled fisheye views): for that model both are
    // the corners' RMS distance from their final reprojections, as cv::calibrateCamera's are.
    // A corrected circle's reprojection is where the camera puts its centroid.
    double squares = 0;
    std::size_t corners = 0;
    for (size_t v = 0; v < views.size(); ++v) {
        std::vector<cv::Point2f> projected;
        projectBoard(c, objects[v], c.rotations[v], c.translations[v], &projected);
        if (unbias)
            for (std::size_t i = 0; i < projected.size(); ++i) projected[i] += biases[v][i];
        const double viewSquares = sumOfSquares(views[v], projected);
        if (fisheye) c.perViewErrors.push_back(rootMean(viewSquares, projected.size()));
        squares += viewSquares;
        corners += projected.size();
        c.reprojected.push_back(std::move(projected));
    }
    c.rms = fisheye ? rootMean(squares, corners) : fit.rms;
    if (!fisheye) c.perViewErrors.assign(fit.perView.begin<double>(), fit.perView.end<double>());
    if (!std::isfinite(c.rms)) return fail(error, "calibration failed: no finite solution");
    // The depth and tilt checks read the whole board at each view's pose.
    const std::string geometry = detail::calibrationGeometryProblem(
        c, boardPoints(options.pattern, options.square, options.kind),
        geometryFlags(options.model, options.flags));
    if (!geometry.empty()) return fail(error, "calibration refused: " + geometry);
    *calibration = std::move(c);
    return true;
}

// Each view left out in turn: the camera from the others, the view's pose fitted to its
// corners with it, and its corners' distances from their projections.
bool heldOutViews(const std::vector<std::vector<cv::Point2f>>& views,
                  const std::vector<std::vector<cv::Point3f>>& objects, cv::Size imageSize,
                  const CalibrationOptions& options, HeldOutErrors* errors, std::string* error) {
    HeldOutErrors out;
    double squares = 0;
    std::size_t corners = 0;
    for (std::size_t v = 0; v < views.size(); ++v) {
        std::vector<std::vector<cv::Point2f>> others;
        std::vector<std::vector<cv::Point3f>> otherObjects;
        for (std::size_t u = 0; u < views.size(); ++u)
            if (u != v) others.push_back(views[u]), otherObjects.push_back(objects[u]);
        CameraCalibration camera;
        std::string why;
        if (static_cast<int>(others.size()) < options.minViews)
            return fail(error,
                        "without view " + std::to_string(v) + ": " + std::to_string(others.size()) +
                            (others.size() == 1 ? " view" : " views") +
                            ", and calibration takes at least " + std::to_string(options.minViews) +
                            ": fewer leave the camera's parameters undetermined");
        if (!calibrateViews(others, otherObjects, imageSize, options, &camera, &why))
            return fail(error, "without view " + std::to_string(v) + ": " + why);
        const std::vector<cv::Point3f>& board = objects[v];
        cv::Vec3d rvec, tvec;
        try {
            if (!fitBoardPose(camera, board, views[v], &rvec, &tvec))
                return fail(error, "view " + std::to_string(v) +
                                       ": no board pose fits its corners with the other views' "
                                       "camera");
        } catch (const cv::Exception& e) {
            return fail(error, "view " + std::to_string(v) + ": pose not fitted: " + e.err);
        }
        std::vector<cv::Point2f> projected;
        projectBoard(camera, board, rvec, tvec, &projected);
        if (camera.circleDiameter > 0) {
            // The left-out view's circles are corrected as the fitted ones are: its pose fitted
            // again to its centroids moved by their bias, which the camera predicts.
            const std::vector<cv::Point2f> centres =
                detail::circleCentres(camera, board, views[v], rvec, tvec);
            if (fitBoardPose(camera, board, centres, &rvec, &tvec)) {
                projectBoard(camera, board, rvec, tvec, &projected);
                const std::vector<cv::Point2f> biases =
                    detail::circleBiases(camera, board, camera.circleDiameter, rvec, tvec);
                for (std::size_t i = 0; i < projected.size(); ++i) projected[i] += biases[i];
            }
        }
        const double viewSquares = sumOfSquares(views[v], projected);
        out.perView.push_back(std::sqrt(viewSquares / double(projected.size())));
        squares += viewSquares;
        corners += projected.size();
    }
    out.overall = std::sqrt(squares / double(corners));
    *errors = std::move(out);
    return true;
}

}  // namespace

bool calibrateCamera(const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                     const CalibrationOptions& options, CameraCalibration* calibration,
                     std::string* error) {
    if (!calibration) return fail(error, "no calibration to fill");
    const std::string input = detail::calibrationInputProblem(views, imageSize, options);
    if (!input.empty()) return fail(error, input);
    CameraCalibration c;
    if (!calibrateViews(views, viewObjects({}, views.size(), options), imageSize, options, &c,
                        error))
        return false;
    // Left unknown (NaN) where the normal equations cannot be inverted; the calibration stands.
    if (c.model == CameraModel::Pinhole) projectionUncertainty(c, 0, &c.uncertainty, nullptr);
    *calibration = std::move(c);
    return true;
}

bool calibrateCamera(const std::vector<std::vector<cv::Point2f>>& views,
                     const std::vector<std::vector<int>>& ids, cv::Size imageSize,
                     const CalibrationOptions& options, CameraCalibration* calibration,
                     std::string* error) {
    if (!calibration) return fail(error, "no calibration to fill");
    const std::string input = detail::partialInputProblem(views, ids, imageSize, options);
    if (!input.empty()) return fail(error, input);
    CameraCalibration c;
    if (!calibrateViews(views, viewObjects(ids, views.size(), options), imageSize, options, &c,
                        error))
        return false;
    c.viewIds = ids;
    if (c.model == CameraModel::Pinhole) projectionUncertainty(c, 0, &c.uncertainty, nullptr);
    *calibration = std::move(c);
    return true;
}

bool heldOutErrors(const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                   const CalibrationOptions& options, HeldOutErrors* errors, std::string* error) {
    if (!errors) return fail(error, "no errors to fill");
    const std::string input = detail::calibrationInputProblem(views, imageSize, options);
    if (!input.empty()) return fail(error, input);
    return heldOutViews(views, viewObjects({}, views.size(), options), imageSize, options, errors,
                        error);
}

bool heldOutErrors(const std::vector<std::vector<cv::Point2f>>& views,
                   const std::vector<std::vector<int>>& ids, cv::Size imageSize,
                   const CalibrationOptions& options, HeldOutErrors* errors, std::string* error) {
    if (!errors) return fail(error, "no errors to fill");
    const std::string input = detail::partialInputProblem(views, ids, imageSize, options);
    if (!input.empty()) return fail(error, input);
    return heldOutViews(views, viewObjects(ids, views.size(), options), imageSize, options, errors,
                        error);
}

double outlierLimit(const std::vector<double>& errors) {
    if (errors.empty()) return std::numeric_limits<double>::infinity();
    std::vector<double> values = errors;
    const double median = detail::medianOf(values);
    for (double& v : values) v = std::fabs(v - median);
    // At least half the median above it: in a set of near-equal errors (rendered views without
    // noise) the deviation is tiny, and a spread of a few per cent tells nothing.
    return median + std::max(kOutlierSpread * 1.4826 * detail::medianOf(values), 0.5 * median);
}

std::vector<int> outlyingViews(const std::vector<double>& errors) {
    std::vector<int> out;
    if (errors.size() < 3) return out;
    const double limit = outlierLimit(errors);
    for (std::size_t v = 0; v < errors.size(); ++v)
        if (errors[v] > limit) out.push_back(static_cast<int>(v));
    return out;
}

bool writeCalibration(const std::string& path, const CameraCalibration& c, std::string* error) {
    std::string text;
    try {
        text = detail::cameraText(c, detail::fileFormat(path));
    } catch (const cv::Exception& e) {
        return fail(error, "cannot encode '" + path + "': " + e.err);
    }
    return writeFileAtomically(path, text.data(), text.size(), error);
}

bool readCalibration(const std::string& path, CameraCalibration* calibration, std::string* error) {
    if (!calibration) return fail(error, "no calibration to fill");
    const std::string why = unreadableReason(path);
    if (!why.empty()) return fail(error, "cannot read '" + path + "': " + why);
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (!in || size < 0) return fail(error, "cannot read '" + path + "'");
    if (static_cast<unsigned long long>(size) > detail::kMaxCameraFileBytes)
        return fail(error, "'" + path + "': not a camera file: larger than " +
                               std::to_string(detail::kMaxCameraFileBytes >> 20) + " MiB");
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    if (in.gcount() != size) return fail(error, "cannot read '" + path + "'");
    return detail::parseCameraText(text, "'" + path + "'", calibration, error);
}

}  // namespace tqcv
