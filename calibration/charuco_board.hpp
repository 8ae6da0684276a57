// ChArUco boards inside the library: the board of a CharucoSpec, its checks and its detection.
#ifndef TQCV_CALIBRATION_CHARUCO_BOARD_HPP
#define TQCV_CALIBRATION_CHARUCO_BOARD_HPP

#include <string>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>

namespace tqcv::detail {

/// Why the spec makes no board OpenCV can detect: too few squares for kMinCharucoCorners
/// corners, lengths that are not positive and finite or a marker not inside its square, an
/// unknown dictionary or one with fewer markers than the board's white squares. Empty when fine.
std::string charucoSpecFault(const CharucoSpec& spec);

/// Finds the board's markers and the corners between them, then refines the corners. True with
/// `found` false when fewer than kMinCharucoCorners corners are found; false, with the reason,
/// for a spec charucoSpecFault refuses.
bool detectCharuco(const cv::Mat& grey, const BoardOptions& options, BoardDetection* detection,
                   std::string* error);

/// The refinement window for corners `shortest` px apart (boardWindow's rule), within what the
/// image allows.
int windowForSpacing(double shortest, cv::Size image);

}  // namespace tqcv::detail

#endif  // TQCV_CALIBRATION_CHARUCO_BOARD_HPP
