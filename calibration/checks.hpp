// What makes a set of board views unusable for calibration: the checks before OpenCV sees the
// corners (counts, values, the image, the flags, repeated views, the board's order) and after
// it has fitted them (whether the views' tilts fix the parameters that were fitted).
#ifndef TQCV_CALIBRATION_CHECKS_HPP
#define TQCV_CALIBRATION_CHECKS_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>

namespace tqcv {
namespace detail {

/// Empty when the views can go to cv::calibrateCamera; otherwise why not, in words that name
/// the view and the corner. Every refusal that keeps OpenCV from a crash or from a meaningless
/// result is here: a corner outside the image, for one, sends LAPACK out of range.
std::string calibrationInputProblem(const std::vector<std::vector<cv::Point2f>>& views,
                                    cv::Size imageSize, const CalibrationOptions& options);

/// Empty when the fitted views fix the camera parameters the flags leave free; otherwise why
/// not. Needs the rotations and translations of `calibration` and the board's points.
/// The same checks for views of part of the board with their corners' ids, but for the count
/// and order of the corners: each view has as many ids as corners, at least
/// kMinCharucoCorners, each an index into the board's points once.
std::string partialInputProblem(const std::vector<std::vector<cv::Point2f>>& views,
                                const std::vector<std::vector<int>>& ids, cv::Size imageSize,
                                const CalibrationOptions& options);

std::string calibrationGeometryProblem(const CameraCalibration& calibration,
                                       const std::vector<cv::Point3f>& board, int flags);

/// How far the board's far side is behind its near side, relative to its mean distance, in one
/// fitted view (0 for a board square to the camera).
double boardDepthRatio(const cv::Vec3d& rotation, const cv::Vec3d& translation,
                       const std::vector<cv::Point3f>& board);

/// How well the views' orientations fix the camera matrix entries that the flags leave free:
/// the smallest singular value, per view, of the linear system of plane-based calibration
/// written for a unit camera (about sin² of the tilt for views tilted every way alike; 0 when
/// the tilts leave an entry free). `weakest` receives the name of the entry it fixes least.
double tiltInformation(const std::vector<cv::Vec3d>& rotations, int flags, std::string* weakest);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CALIBRATION_CHECKS_HPP
