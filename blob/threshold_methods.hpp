// The automatic thresholds: levels chosen from an image's histogram (Otsu, multi-level Otsu,
// Li, Yen, isodata, triangle, minimum, mean) and images of local levels (local mean, local
// Gaussian, Niblack, Sauvola), each computed as scikit-image computes it, in the image's own
// units.
#ifndef TQCV_BLOB_THRESHOLD_METHODS_HPP
#define TQCV_BLOB_THRESHOLD_METHODS_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/blob.hpp>

namespace tqcv {
namespace detail {

// The levels a global method chooses on a single-channel image of any depth: one level, or
// classes - 1 ascending levels for multi-level Otsu. False with the reason when the method
// cannot choose (no finite level, too few levels for the classes, a histogram without two
// peaks, ...).
bool globalLevels(const cv::Mat& image, const Threshold& threshold, std::vector<double>& levels,
                  std::string* error);

// The image of local levels of a local method, of the image's size: CV_32F for a 32-bit float
// image (as scikit-image computes in its type), CV_64F otherwise. False with the reason for a
// window that is not odd and positive.
bool localLevels(const cv::Mat& image, const Threshold& threshold, cv::Mat& levels,
                 std::string* error);

// Whether the method chooses an image of levels rather than one level.
bool isLocalMethod(Threshold::Method method);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_THRESHOLD_METHODS_HPP
