// ChArUco boards inside the library: the board of a CharucoLayout, its checks and its detection.
#ifndef TQCV_CALIBRATION_CHARUCO_BOARD_HPP
#define TQCV_CALIBRATION_CHARUCO_BOARD_HPP

#include <string>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>

namespace tqcv::detail {

/// Finds the board's markers and the corners between them, then refines the corners. True with
/// `found` false when fewer than kMinCharucoCorners corners are found; false, with the reason,
/// for a layout tqcv::charucoLayoutFault refuses.
bool detectCharuco(const cv::Mat& grey, const BoardOptions& options, BoardDetection* detection,
                   std::string* error);

/// The refinement window for corners `shortest` px apart: the odd number nearest `perSpacing`
/// of it (boardWindow takes 0.7), at least 5, within what the image allows.
int windowForSpacing(double shortest, cv::Size image, double perSpacing);

/// Records a refined board in the detection: found, its corners, their fits, the window and
/// how many corners the refinement could not measure.
void keepRefinedBoard(std::vector<cv::Point2f> corners, std::vector<CornerFit> fits, int win,
                      BoardDetection* detection);

}  // namespace tqcv::detail

#endif  // TQCV_CALIBRATION_CHARUCO_BOARD_HPP
