// Circle grids inside the library: their detection and the perspective bias of a circle's
// centroid, which calibrateCamera corrects.
#ifndef TQCV_CALIBRATION_CIRCLE_GRID_HPP
#define TQCV_CALIBRATION_CIRCLE_GRID_HPP

#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>

namespace tqcv::detail {

/// Finds a circle grid with cv::findCirclesGrid and measures each centre from its blob. False
/// when the grid is not found (the detection is left as it was: not found).
bool detectCircleGrid(const cv::Mat& grey, const BoardOptions& options, BoardDetection* detection);

/// For each circle of `diameter` centred on a board point, the centroid of its image less the
/// image of its centre, as the camera `c` images the board at this pose.
std::vector<cv::Point2f> circleBiases(const CameraCalibration& c,
                                      const std::vector<cv::Point3f>& board, double diameter,
                                      const cv::Vec3d& rotation, const cv::Vec3d& translation);

/// The centres' images the observed centroids stand for: each moved back by its circle's bias
/// (circleBiases, for the camera's diameter) at this pose.
std::vector<cv::Point2f> circleCentres(const CameraCalibration& c,
                                       const std::vector<cv::Point3f>& board,
                                       const std::vector<cv::Point2f>& centroids,
                                       const cv::Vec3d& rotation, const cv::Vec3d& translation);

}  // namespace tqcv::detail

#endif  // TQCV_CALIBRATION_CIRCLE_GRID_HPP
