// The checks the corner functions make of their input and settings before they start, each
// giving the reason the functions report ("smoothing: expected 0.7 to 10 pixels, got 0.5").
#ifndef TQCV_CORNERS_INPUT_CHECKS_HPP
#define TQCV_CORNERS_INPUT_CHECKS_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/corners.hpp>

namespace tqcv::detail {

/// A number as the reasons write it: the shortest text that reads back as the same double.
std::string numberText(double value);

/// Why refineCorners refuses its settings other than the window (smoothing, maxIterations,
/// tolerance, the criteria its OpenCV steps use); empty when it takes them.
std::string cornerSettingsFault(const CornerOptions& options);

/// Why a stopping rule is refused: a count below 1 or an epsilon that is negative or not finite,
/// where its type uses them; empty when it is usable.
std::string criteriaFault(const cv::TermCriteria& criteria);

/// Why refineCorners and detectBoard refuse the image: empty, or not 8-bit with 1, 3 or 4
/// channels; empty when they take it.
std::string cornerImageFault(const cv::Mat& image);

/// Why refineCorners refuses the corner list: empty, or a corner not finite or outside the
/// image; empty when it takes it.
std::string cornerListFault(const std::vector<cv::Point2f>& corners, cv::Size image);

/// Puts the reason in `*error` when one is wanted, and gives false.
inline bool refuse(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

}  // namespace tqcv::detail

#endif  // TQCV_CORNERS_INPUT_CHECKS_HPP
