// Points from Python (corner lists, single points) checked and turned into the library's types,
// and the one check of a corner refinement's window.
#ifndef TQCV_PYTHON_SRC_POINT_ARRAYS_HPP
#define TQCV_PYTHON_SRC_POINT_ARRAYS_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "array_image.hpp"

namespace tqcv {
namespace python {

namespace py = pybind11;

/// The most points one corner list may hold.
constexpr py::ssize_t kMaxPoints = 1000000;

/// `object` as a float64 array of shape (n, 2), 1 <= n <= kMaxPoints: any array-like of numbers
/// (lists, int or float arrays, views). TypeError for None and what is not numbers, ValueError
/// for another shape; each message starts with `what`.
py::array_t<double> pointArray(py::handle object, const char* what);

/// The rows of such an array as points; ValueError "WHAT: corner I is not finite" for the first
/// row holding NaN or an infinity.
std::vector<cv::Point2d> finitePoints(const py::array_t<double>& points, const char* what);

/// A corner list for an image: pointArray and finitePoints, and ValueError for the first corner
/// outside the image (x below 0 or above width - 1, y likewise).
std::vector<cv::Point2d> cornersInImage(py::handle object, const ArrayImage& image,
                                        const char* what);

/// One (x, y) point inside the image, from any pair of numbers; TypeError or ValueError as
/// above.
cv::Point2d pointInImage(py::handle object, const ArrayImage& image, const char* what);

/// ValueError with the library's reason (tqcv::cornerWindowFault) unless the corner refinement
/// can cut its window of side `win` from the image.
void requireCornerWindow(const ArrayImage& image, int win);

/// A reason of the library's corner and calibration functions with the setting it names (its
/// leading field name) written as this module's keyword: "maxIterations: ..." becomes
/// "max_iter: ...".
std::string keywordReason(const std::string& reason);

/// "(1.5, 2.0)": a point for messages, as Python writes floats.
std::string pointText(cv::Point2d p);

}  // namespace python
}  // namespace tqcv

#endif  // TQCV_PYTHON_SRC_POINT_ARRAYS_HPP
