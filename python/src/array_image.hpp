// NumPy arrays seen as IplImage headers over their own pixels, and images handed to NumPy.
#ifndef TQCV_PYTHON_SRC_ARRAY_IMAGE_HPP
#define TQCV_PYTHON_SRC_ARRAY_IMAGE_HPP

#include <memory>
#include <string>

#include <opencv2/core/core_c.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace tqcv {
namespace python {

namespace py = pybind11;

/// An IplImage header over the pixels of a NumPy array, which it keeps alive.
///
/// Arrays whose rows are packed pixels (the last axes contiguous, any positive row stride that
/// fits an int) are wrapped without a copy: views such as a[10:50, 20:80] or rows of a larger
/// buffer included. Any other layout of an accepted dtype (a column stride other than the pixel
/// size, negative strides, Fortran order) is wrapped over a C-contiguous copy. Wrong dtypes
/// raise TypeError, wrong shapes and empty arrays ValueError, each naming the argument and what
/// it expects. The header is valid while this object lives; it must be destroyed with the GIL
/// held, and the library may read its pixels with the GIL released.
class ArrayImage {
public:
    /// A 2-D (height, width) uint8 array; bool is taken as uint8 (False 0, True 1).
    static ArrayImage grey(py::handle object, const char* what);
    /// A 2-D (height, width) array of any depth an IplImage holds: bool (as uint8), uint8, int8,
    /// uint16, int16, int32, float32 or float64; for thresholds and grey measures in the
    /// image's own units.
    static ArrayImage greyAnyDepth(py::handle object, const char* what);
    /// An 8-bit image for the corner refinement: (height, width) or (height, width, 1, 3 or 4).
    static ArrayImage eightBit(py::handle object, const char* what);
    /// Any image OpenCV can encode: 2-D, or 3-D with 1, 3 or 4 channels; uint8, int8, uint16,
    /// int16, int32, float32 or float64.
    static ArrayImage anyDepth(py::handle object, const char* what);

    ArrayImage(const ArrayImage&) = delete;
    ArrayImage& operator=(const ArrayImage&) = delete;
    ArrayImage(ArrayImage&& other) noexcept = default;
    ArrayImage& operator=(ArrayImage&& other) = delete;
    ~ArrayImage();

    /// The header; it stays at one address when the ArrayImage is moved, so operators and
    /// argument records may keep the pointer.
    IplImage* get() { return m_header.get(); }
    int width() const { return m_header->width; }
    int height() const { return m_header->height; }
    /// True when the pixels are a copy of the array's.
    bool copied() const { return m_copied; }
    const py::array& array() const { return m_array; }

private:
    ArrayImage(py::array array, bool copied, int depth, int channels);
    static ArrayImage wrap(py::handle object, const char* what, const char* expected, bool anyDepth,
                           bool allowChannels);

    py::array m_array;  // the pixels the header points into
    bool m_copied = false;
    std::unique_ptr<IplImage> m_header;
};

/// "(3, 4, 5)": an array's shape for messages.
std::string shapeText(const py::array& array);

/// A new NumPy array that takes over the image (released with cvReleaseImage when the array
/// goes): (height, width) for one channel, else (height, width, channels), OpenCV's channel
/// order. No pixel is copied.
py::array adoptImage(IplImage* image);

}  // namespace python
}  // namespace tqcv

#endif  // TQCV_PYTHON_SRC_ARRAY_IMAGE_HPP
