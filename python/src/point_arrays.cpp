// Points from Python (corner lists, single points) checked and turned into the library's types,
// and the one check of a corner refinement's window.
#include "point_arrays.hpp"

#include <cmath>
#include <string>

#include <tqcvtools/corners.hpp>

namespace tqcv {
namespace python {

namespace {

// `object` as a float64 array, or TypeError naming what was expected.
py::array_t<double> asFloat64(py::handle object, const char* what, const char* expected) {
    // NumPy turns None into a NaN scalar instead of refusing it, so without this test None would
    // be reported later as a wrong shape.
    if (!object || object.is_none())
        throw py::type_error(std::string(what) + ": expected " + expected + ", got None");
    try {
        // An array that is already float64 comes back as it is, without a copy, so the result may
        // share memory with the caller's array and must not be written to.
        return py::module_::import("numpy").attr("asarray")(object, "float64");
    } catch (const py::error_already_set&) {
        // Replaces whatever NumPy raised, so a ragged list, for which NumPy raises ValueError, is
        // a TypeError here as well.
        throw py::type_error(std::string(what) + ": expected numbers in " + expected + ", got " +
                             py::repr(object).cast<std::string>());
    }
}

// Both borders belong to the image: at width 640, x = 639 is inside and 639.5 is not. NaN fails
// the comparisons and would count as outside, so callers test for finite values first to give the
// right message.
bool inside(cv::Point2d p, const ArrayImage& image) {
    return p.x >= 0 && p.y >= 0 && p.x <= image.width() - 1 && p.y <= image.height() - 1;
}

std::string floatText(double v) { return py::repr(py::float_(v)).cast<std::string>(); }

}  // namespace

std::string pointText(cv::Point2d p) { return "(" + floatText(p.x) + ", " + floatText(p.y) + ")"; }

py::array_t<double> pointArray(py::handle object, const char* what) {
    py::array_t<double> points = asFloat64(object, what, "an array of shape (n, 2)");
    // The number of dimensions is tested first, as shape(1) does not exist for a flat array. An
    // empty list arrives with shape (0,) and is refused by that first test.
    if (points.ndim() != 2 || points.shape(1) != 2 || points.shape(0) < 1)
        throw py::value_error(std::string(what) +
                              ": expected an array of shape (n, 2) with n >= 1, got shape " +
                              shapeText(points));
    // Tested before finitePoints allocates its vector, so an oversized list costs no second copy.
    if (points.shape(0) > kMaxPoints)
        throw py::value_error(std::string(what) + ": at most " + std::to_string(kMaxPoints) +
                              " corners, got " + std::to_string(points.shape(0)));
    return points;
}

std::vector<cv::Point2d> finitePoints(const py::array_t<double>& points, const char* what) {
    // The accessor checks the dimension count once and then reads without bounds checks. The two
    // columns are therefore a precondition, which pointArray establishes; strided views are read
    // correctly.
    const auto xy = points.unchecked<2>();
    std::vector<cv::Point2d> out(static_cast<size_t>(xy.shape(0)));
    for (py::ssize_t i = 0; i < xy.shape(0); ++i) {
        const cv::Point2d p(xy(i, 0), xy(i, 1));
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            throw py::value_error(std::string(what) + ": corner " + std::to_string(i) +
                                  " is not finite");
        out[static_cast<size_t>(i)] = p;
    }
    return out;
}

std::vector<cv::Point2d> cornersInImage(py::handle object, const ArrayImage& image,
                                        const char* what) {
    std::vector<cv::Point2d> corners = finitePoints(pointArray(object, what), what);
    // Runs after all rows are known to be finite, so a NaN in a late row is reported ahead of an
    // outside corner in an early one.
    for (size_t i = 0; i < corners.size(); ++i)
        if (!inside(corners[i], image))
            throw py::value_error(std::string(what) + ": corner " + std::to_string(i) + " " +
                                  pointText(corners[i]) + " lies outside the image of shape " +
                                  shapeText(image.array()));
    return corners;
}

cv::Point2d pointInImage(py::handle object, const ArrayImage& image, const char* what) {
    const py::array_t<double> pair = asFloat64(object, what, "a pair of numbers (x, y)");
    // Exactly shape (2,) is taken; [[3, 4]] has shape (1, 2) and is refused, although pointArray
    // would accept it.
    if (pair.ndim() != 1 || pair.shape(0) != 2)
        throw py::value_error(std::string(what) +
                              ": expected a pair of numbers (x, y), got shape " + shapeText(pair));
    const cv::Point2d p(pair.at(0), pair.at(1));
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        throw py::value_error(std::string(what) + ": " + pointText(p) + " is not finite");
    if (!inside(p, image))
        throw py::value_error(std::string(what) + ": " + pointText(p) +
                              " lies outside the image of shape " + shapeText(image.array()));
    return p;
}

void requireCornerWindow(const ArrayImage& image, int win) {
    // An empty reason means the window fits. The text goes to the user unchanged.
    const std::string fault = cornerWindowFault(cv::Size(image.width(), image.height()), win);
    if (!fault.empty()) throw py::value_error(fault);
}

std::string keywordReason(const std::string& reason) {
    // Two library names lead to max_iter because the iteration limit sits both in a field of its
    // own and in the OpenCV criteria. A reason starting "criteria.epsilon: " thus starts "epsilon:
    // " for the Python caller.
    static const std::vector<SettingName> kNames = {{"maxIterations", "max_iter"},
                                                    {"criteria.maxCount", "max_iter"},
                                                    {"criteria.epsilon", "epsilon"},
                                                    {"maxShift", "max_shift"}};
    return renameSetting(reason, kNames);
}

}  // namespace python
}  // namespace tqcv
