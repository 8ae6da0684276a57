// The compiled core of the Python package tqcvtools (imported as tqcvtools): blob analysis, the
// crossing locator, camera calibration and image files from NumPy.
#include <pybind11/pybind11.h>

#include <tqcvtools/threads.hpp>

#include "bindings.hpp"
#include "errors.hpp"

// Runs once, when Python first imports _core, and fills the module object: docstring and version,
// then the exception classes, then each group of functions and classes, and last the thread
// settings. The groups share nothing here but the module object they add to. An exception thrown
// by any step makes the import fail.
PYBIND11_MODULE(_core, m) {
    m.doc() =
        "tqcvtools: blob analysis, chequerboard crossing location, camera calibration and image "
        "files for NumPy arrays.\n\n"
        "label() turns a 2-D uint8 image into a BlobSet of 8-connected regions, each Blob with "
        "its contours, chain codes and the library's feature measures; BlobSet.table() gives "
        "one NumPy column per feature, in the form of scikit-image's regionprops_table. "
        "locate_crossing() and refine_corners() find chequerboard crossings to a fraction of a "
        "pixel; refine_symmetric(), refine_board_corners() and detect_board() refine them further "
        "by their point symmetry, and calibrate() turns boards in many views into a camera, "
        "kept with write_calibration() and read_calibration(). load_image() and save_image() "
        "read and write image files. The GIL is released while the library works.";
    m.attr("__version__") = TQCV_VERSION;
    // Stays ahead of the groups: bindCalibration needs tqcvtools.Error to exist.
    tqcv::python::bindErrors(m);
    tqcv::python::bindImages(m);
    tqcv::python::bindBlobs(m);
    tqcv::python::bindTarget(m);
    tqcv::python::bindCalibration(m);
    // Bound straight to the library's function without a wrapper, so the handling of 0, negative
    // and very large counts that the docstring promises is the library's own.
    m.def("set_num_threads", &tqcv::setNumThreads, pybind11::arg("n"),
          R"doc(Sets how many threads the library uses for one image, the calling one included.

1 keeps the work on the calling thread; 0 or less restores the default, the machine's thread
count (counts above 1024 are taken as 1024). Results never depend on it: label(), label_image()
and table() give the same values, bit for bit, on any count. Work already running keeps its
count.)doc");
    m.def("get_num_threads", &tqcv::getNumThreads,
          "The number of threads the library uses for one image (at least 1).");
}
