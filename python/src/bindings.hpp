// The groups of bindings that make up the module; module.cpp calls each in turn. A new group
// is one bind_<group>.cpp with its function declared here and called there.
#ifndef TQCV_PYTHON_SRC_BINDINGS_HPP
#define TQCV_PYTHON_SRC_BINDINGS_HPP

#include <pybind11/pybind11.h>

namespace tqcv {
namespace python {

namespace py = pybind11;

/// tqcvtools.load_image, save_image and the load flags.
void bindImages(py::module_& m);
/// tqcvtools.label, BlobSet, Blob, Feature and feature_table.
void bindBlobs(py::module_& m);
/// tqcvtools.locate_crossing and refine_corners.
void bindTarget(py::module_& m);
/// tqcvtools.refine_symmetric, measure_symmetric, refine_board_corners, detect_board,
/// board_points, calibrate, write_calibration, read_calibration and their result classes.
/// Needs tqcvtools.Error (bindErrors) first.
void bindCalibration(py::module_& m);

}  // namespace python
}  // namespace tqcv

#endif  // TQCV_PYTHON_SRC_BINDINGS_HPP
