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
#include "calibration/checks.hpp"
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

// Case-insensitive, by the one rule the file functions use.

// The name cv::FileStorage takes its format from when it writes to memory.
}  // namespace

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
    int win =
        std::isfinite(shortest) ? static_cast<int>(std::lround(kWindowPerSpacing * shortest)) : 11;
    if (win % 2 == 0) --win;
    win = std::max(win, kMinBoardWindow);
    // The largest odd window the refinement accepts on this image.
    int most = std::min(image.width, image.height) - 5;
    most = most % 2 == 0 ? most + 1 : most;
    while (most > 2 && !cornerWindowUsable(image, most)) --most;
    return std::max(2, std::min(win, most));
}

bool detectBoard(const cv::Mat& image, const BoardOptions& options, BoardDetection* detection,
                 std::string* error) {
    if (!detection) return detail::refuse(error, "detection: null");
    *detection = BoardDetection();
    std::string fault = detail::cornerImageFault(image);
    if (fault.empty() && (options.pattern.width < kMinDetectableBoardSide ||
                          options.pattern.height < kMinDetectableBoardSide))
        fault = "pattern: expected at least " + std::to_string(kMinDetectableBoardSide) +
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
    detection->found = true;
    detection->corners = std::move(corners);
    detection->fits = std::move(fits);
    detection->win = refine.win;
    detection->unrefined = static_cast<int>(std::count_if(
        detection->fits.begin(), detection->fits.end(), [](const CornerFit& f) { return !f.ok; }));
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

bool calibrateCamera(const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                     const CalibrationOptions& options, CameraCalibration* calibration,
                     std::string* error) {
    if (!calibration) return fail(error, "no calibration to fill");
    const std::string input = detail::calibrationInputProblem(views, imageSize, options);
    if (!input.empty()) return fail(error, input);

    const std::vector<std::vector<cv::Point3f>> objects(
        views.size(), boardPoints(options.pattern, options.square));
    cv::Mat cameraMatrix = cv::Mat::eye(3, 3, CV_64F), distortion, stdIntrinsics, stdExtrinsics,
            perView;
    std::vector<cv::Mat> rvecs, tvecs;
    double rms = 0;
    try {
        rms = cv::calibrateCamera(objects, views, imageSize, cameraMatrix, distortion, rvecs, tvecs,
                                  stdIntrinsics, stdExtrinsics, perView, options.flags,
                                  options.criteria);
    } catch (const cv::Exception& e) {
        return fail(error, std::string("calibration failed: ") + e.err);
    }
    if (!std::isfinite(rms)) return fail(error, "calibration failed: no finite solution");

    CameraCalibration c;
    c.imageSize = imageSize;
    c.pattern = options.pattern;
    c.square = options.square;
    c.flags = options.flags;
    c.cameraMatrix = cv::Matx33d(cameraMatrix);
    c.distortion.assign(distortion.begin<double>(), distortion.end<double>());
    c.rms = rms;
    c.perViewErrors.assign(perView.begin<double>(), perView.end<double>());
    c.intrinsicsStdDev.assign(stdIntrinsics.begin<double>(), stdIntrinsics.end<double>());
    for (size_t v = 0; v < views.size(); ++v) {
        c.rotations.emplace_back(rvecs[v]);
        c.translations.emplace_back(tvecs[v]);
        std::vector<cv::Point2f> projected;
        cv::projectPoints(objects[v], rvecs[v], tvecs[v], cameraMatrix, distortion, projected);
        c.reprojected.push_back(std::move(projected));
    }
    const std::string geometry =
        detail::calibrationGeometryProblem(c, objects.front(), options.flags);
    if (!geometry.empty()) return fail(error, "calibration refused: " + geometry);
    // Left unknown (NaN) where the normal equations cannot be inverted; the calibration stands.
    projectionUncertainty(c, 0, &c.uncertainty, nullptr);
    *calibration = std::move(c);
    return true;
}

bool heldOutErrors(const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                   const CalibrationOptions& options, HeldOutErrors* errors, std::string* error) {
    if (!errors) return fail(error, "no errors to fill");
    const std::string input = detail::calibrationInputProblem(views, imageSize, options);
    if (!input.empty()) return fail(error, input);
    const std::vector<cv::Point3f> board = boardPoints(options.pattern, options.square);
    HeldOutErrors out;
    double squares = 0;
    std::size_t corners = 0;
    for (std::size_t v = 0; v < views.size(); ++v) {
        std::vector<std::vector<cv::Point2f>> others;
        for (std::size_t u = 0; u < views.size(); ++u)
            if (u != v) others.push_back(views[u]);
        CameraCalibration camera;
        std::string why;
        if (!calibrateCamera(others, imageSize, options, &camera, &why))
            return fail(error, "without view " + std::to_string(v) + ": " + why);
        cv::Mat rvec, tvec;
        const cv::Mat k(camera.cameraMatrix), d(camera.distortion);
        try {
            if (!cv::solvePnP(board, views[v], k, d, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE))
                return fail(error, "view " + std::to_string(v) +
                                       ": no board pose fits its corners with the other views' "
                                       "camera");
        } catch (const cv::Exception& e) {
            return fail(error, "view " + std::to_string(v) + ": pose not fitted: " + e.err);
        }
        std::vector<cv::Point2f> projected;
        cv::projectPoints(board, rvec, tvec, k, d, projected);
        double viewSquares = 0;
        for (std::size_t i = 0; i < projected.size(); ++i) {
            const cv::Point2f r = views[v][i] - projected[i];
            viewSquares += double(r.x) * r.x + double(r.y) * r.y;
        }
        out.perView.push_back(std::sqrt(viewSquares / double(projected.size())));
        squares += viewSquares;
        corners += projected.size();
    }
    out.overall = std::sqrt(squares / double(corners));
    *errors = std::move(out);
    return true;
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
