// NumPy arrays seen as IplImage headers over their own pixels, and images handed to NumPy.
#include "array_image.hpp"

#include <climits>
#include <cstdint>
#include <utility>

namespace tqcv {
namespace python {

namespace {

constexpr const char* kGreyExpected = "a 2-D uint8 (or bool) NumPy array of shape (height, width)";
constexpr const char* kGreyAnyExpected =
    "a 2-D NumPy array of shape (height, width) with dtype bool, uint8, int8, uint16, int16, "
    "int32, float32 or float64";
constexpr const char* kEightBitExpected =
    "a uint8 NumPy array of shape (height, width) or (height, width, 1, 3 or 4)";
constexpr const char* kAnyExpected =
    "a NumPy array of shape (height, width) or (height, width, 1, 3 or 4) with dtype uint8, "
    "int8, uint16, int16, int32, float32 or float64";

struct Depth {
    char kind;     // NumPy's dtype kind
    int itemsize;  // bytes per channel value
    unsigned ipl;  // the IplImage depth (the signed depths have the top bit set)
};

// Looked up by kind and item size together, since neither is enough alone: 'i' with 4 bytes is a
// 32-bit integer, 'f' with 4 bytes a float. Bool has its own row because its kind is 'b', yet it
// shares the unsigned 8-bit depth.
const Depth kDepths[] = {
    {'u', 1, IPL_DEPTH_8U},  {'b', 1, IPL_DEPTH_8U},  {'i', 1, IPL_DEPTH_8S},
    {'u', 2, IPL_DEPTH_16U}, {'i', 2, IPL_DEPTH_16S}, {'i', 4, IPL_DEPTH_32S},
    {'f', 4, IPL_DEPTH_32F}, {'f', 8, IPL_DEPTH_64F},
};

// The IplImage depth of a dtype, or 0 when an IplImage cannot hold it.
int iplDepth(const py::dtype& dtype) {
    // A byte-swapped dtype has the same kind and item size as the native one, so the table would
    // accept it and its values would be read with their bytes reversed.
    if (!dtype.attr("isnative").cast<bool>()) return 0;
    for (const Depth& d : kDepths)
        if (dtype.kind() == d.kind && dtype.itemsize() == d.itemsize)
            return static_cast<int>(d.ipl);
    // Reached by int64, for example: kind 'i' has rows for 1, 2 and 4 bytes but none for 8.
    return 0;
}

std::string dtypeText(const py::dtype& dtype) { return py::str(dtype.attr("name")); }

// Accepts only what is already a NumPy array; a list is refused with its type name, not converted.
// The returned object holds its own reference.
py::array requireArray(py::handle object, const char* what, const char* expected) {
    if (!object || object.is_none())
        throw py::type_error(std::string(what) + ": expected " + expected + ", got None");
    if (!py::isinstance<py::array>(object))
        throw py::type_error(
            std::string(what) + ": expected " + expected + ", got " +
            py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    return py::reinterpret_borrow<py::array>(object);
}

// Rows of packed pixels, each row starting a positive int number of bytes after the last.
bool packedRows(const py::array& a, int channels) {
    const py::ssize_t item = a.itemsize();
    const py::ssize_t pixel = item * channels;
    // For a (480, 640, 3) uint8 array, item is 1 and pixel is 3, so the strides must be 3 between
    // columns, 1 between channels and at least 1920 between rows.
    if (a.strides(1) != pixel) return false;
    if (a.ndim() == 3 && channels > 1 && a.strides(2) != item) return false;
    const py::ssize_t row = a.strides(0);
    // A broadcast array with row stride 0 fails here too, so it is copied.
    if (row < a.shape(1) * pixel) return false;  // also every negative stride
    // The header's image size is height * row stride and an int.
    return row <= INT_MAX / (a.shape(0) > 0 ? a.shape(0) : 1);
}

// Everything but 2-D and, where allowed, 3-D arrays throws here, so code that runs after it may
// read shape(0) and shape(1).
int channelsOf(const py::array& a, const char* what, const char* expected, bool allowThree) {
    if (a.ndim() == 2) return 1;
    if (a.ndim() == 3 && allowThree) {
        const py::ssize_t c = a.shape(2);
        if (c == 1 || c == 3 || c == 4) return static_cast<int>(c);
    }
    throw py::value_error(std::string(what) + ": expected " + expected + ", got shape " +
                          shapeText(a));
}

}  // namespace

std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    // A single dimension gets Python's trailing comma, as in "(5,)".
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// Relies on the checks in wrap: both dimensions fit an int and the row stride suits an image
// header.
ArrayImage::ArrayImage(py::array array, bool copied, int depth, int channels)
    : m_array(std::move(array)), m_copied(copied), m_header(std::make_unique<IplImage>()) {
    const int height = static_cast<int>(m_array.shape(0));
    const int width = static_cast<int>(m_array.shape(1));
    // The alignment of 4 gives only a provisional row step, which cvSetData replaces with the
    // array's own stride. A grey row 5 pixels wide would get a step of 8 here, while a contiguous
    // array has 5.
    cvInitImageHeader(m_header.get(), cvSize(width, height), depth, channels, IPL_ORIGIN_TL, 4);
    // The library only reads these pixels; the const is dropped for OpenCV's C interface.
    cvSetData(m_header.get(), const_cast<void*>(m_array.data()),
              static_cast<int>(m_array.strides(0)));
}

// A moved-from object has a null header, hence the first test.
ArrayImage::~ArrayImage() {
    // The library's measures put back any region of interest they set; this is a safety net.
    if (m_header && m_header->roi) cvResetImageROI(m_header.get());
}

// Type, dtype, shape, emptiness and size are checked in that order, and only then is the layout
// looked at, so a layout alone never causes an error, just a copy.
ArrayImage ArrayImage::wrap(py::handle object, const char* what, const char* expected,
                            bool anyDepth, bool allowChannels) {
    py::array a = requireArray(object, what, expected);
    const int depth = iplDepth(a.dtype());
    // Bool passes even where only 8-bit images are taken, because iplDepth maps it to
    // IPL_DEPTH_8U; int8 does not.
    if (depth == 0 || (!anyDepth && depth != IPL_DEPTH_8U))
        throw py::type_error(std::string(what) + ": expected " + expected + ", got dtype " +
                             dtypeText(a.dtype()));
    const int channels = channelsOf(a, what, expected, allowChannels);
    if (a.size() == 0)
        throw py::value_error(std::string(what) + ": the array is empty (shape " + shapeText(a) +
                              ")");
    // Dividing the limit avoids overflow in size times item size: float64 allows 2147483647 / 8 =
    // 268435455 values. Row gaps are not counted here; packedRows checks the full stride and sends
    // too wide a spread to the copy.
    if (a.shape(0) > INT_MAX || a.shape(1) > INT_MAX ||
        a.size() > static_cast<py::ssize_t>(INT_MAX) / a.itemsize())
        throw py::value_error(std::string(what) + ": the array of shape " + shapeText(a) +
                              " is too large for an image (at most 2**31 - 1 bytes)");
    if (packedRows(a, channels)) return ArrayImage(std::move(a), false, depth, channels);
    // Taken for views such as a[:, ::2], whose column stride is twice the pixel size, or a[::-1],
    // whose row stride is negative.
    py::array copy = py::module_::import("numpy").attr("ascontiguousarray")(a);
    return ArrayImage(std::move(copy), true, depth, channels);
}

ArrayImage ArrayImage::grey(py::handle object, const char* what) {
    return wrap(object, what, kGreyExpected, false, false);
}

ArrayImage ArrayImage::greyAnyDepth(py::handle object, const char* what) {
    return wrap(object, what, kGreyAnyExpected, true, false);
}

ArrayImage ArrayImage::eightBit(py::handle object, const char* what) {
    return wrap(object, what, kEightBitExpected, false, true);
}

ArrayImage ArrayImage::anyDepth(py::handle object, const char* what) {
    return wrap(object, what, kAnyExpected, true, true);
}

// The image must not be null. Ownership passes to this function, so the caller must not release
// it, even after an exception for an unknown depth.
py::array adoptImage(IplImage* image) {
    const char* format = nullptr;
    // The depth field is an int and negative for the signed depths; the cast makes it match the
    // unsigned constants.
    switch (static_cast<unsigned>(image->depth)) {
        case IPL_DEPTH_8U:
            format = "uint8";
            break;
        case IPL_DEPTH_8S:
            format = "int8";
            break;
        case IPL_DEPTH_16U:
            format = "uint16";
            break;
        case IPL_DEPTH_16S:
            format = "int16";
            break;
        case IPL_DEPTH_32S:
            format = "int32";
            break;
        case IPL_DEPTH_32F:
            format = "float32";
            break;
        case IPL_DEPTH_64F:
            format = "float64";
            break;
        default:
            break;
    }
    // Owned from here on: released with the capsule, also when the array cannot be made.
    py::capsule owner(image, [](void* p) {
        // cvReleaseImage clears the pointer it is given, so it needs a local variable to write to.
        IplImage* held = static_cast<IplImage*>(p);
        cvReleaseImage(&held);
    });
    // Thrown only now, not in the switch, so that the capsule already owns the image and frees it.
    if (!format) throw py::value_error("the decoded image has a depth NumPy cannot hold");
    const py::dtype dtype(format);
    const py::ssize_t item = dtype.itemsize();
    const py::ssize_t channels = image->nChannels;
    std::vector<py::ssize_t> shape = {image->height, image->width};
    // The row stride comes from widthStep because rows may be padded: 5 pixels of 3 bytes take 15
    // bytes, but the next row can start at 16.
    std::vector<py::ssize_t> strides = {image->widthStep, item * channels};
    if (channels > 1) {
        shape.push_back(channels);
        strides.push_back(item);
    }
    // Passing owner as the base makes the array refer to the pixels without copying and keeps the
    // capsule alive as long as the array.
    return py::array(dtype, shape, strides, image->imageData, owner);
}

}  // namespace python
}  // namespace tqcv
