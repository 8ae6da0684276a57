// tqcvtools.load_image and save_image over the library's image file functions.
#include <string>

#include <tqcvtools/image.hpp>

#include "array_image.hpp"
#include "bindings.hpp"
#include "output_file.hpp"

namespace tqcv {
namespace python {

namespace {

// These values go to the decoder as they are, and bindImages publishes the same constants to
// Python, so changing a number changes both the public attributes and what the reader is asked
// for.
constexpr int kLoadUnchanged = -1;
constexpr int kLoadGrey = 0;
constexpr int kLoadColour = 1;
constexpr int kLoadGreyAnyDepth = 2;  // IMREAD_GRAYSCALE | IMREAD_ANYDEPTH

// Path conversion and checks run with the GIL held, decoding runs without it, and the array is
// built once it is held again. flags is not checked here: a value beyond the four constants
// reaches readImageFile as given.
py::array loadImage(py::handle pathObject, int flags, unsigned long long maxPixels) {
    const std::string path = fsPath(pathObject, "path");
    // Checked first, from metadata only, for the OSError subclass that names the reason; a FIFO
    // or device would block the decoder.
    requireReadable(path);
    IplImage* image = nullptr;
    std::string error;
    {
        // Other Python threads can run during decoding. Nothing in this scope may touch a Python
        // object, which is why the path is already a std::string and the error text is collected
        // in one.
        py::gil_scoped_release unlocked;
        image = tqcv::readImageFile(path, "'" + path + "'", flags, maxPixels, &error);
    }
    // A null image is the sign of failure, and error is read only then. The throw waits until the
    // GIL is held again.
    if (!image) throw py::value_error(error);
    // adoptImage takes the image over, so it must not be released here.
    return adoptImage(image);
}

void saveImage(py::handle pathObject, py::handle imageObject, int quality) {
    const std::string path = fsPath(pathObject, "path");
    ArrayImage image = ArrayImage::anyDepth(imageObject, "image");
    // Both ends are allowed, and the check applies whatever the extension: 101 is refused for a
    // .png name too, although quality has no effect there.
    if (quality < 0 || quality > 100)
        throw py::value_error("quality: expected 0 to 100, got " + std::to_string(quality));
    // Created after the arguments are checked, so a bad image or quality raises before any output
    // is started.
    ScratchOutput output(path);
    if (!output.ready()) raiseOSError(output.error());
    // Two results keep the failures apart: written stays 0 when encoding gave no file, while a
    // nonzero written with committed false means the finished file could not be put in place.
    int written = 0;
    bool committed = false;
    {
        py::gil_scoped_release unlocked;
        // The encoder gets the scratch path, not the target. If OpenCV throws, leaving the scope
        // takes the GIL back before the exception is turned into a Python one.
        written = CVSAVEIMAGE(output.path().c_str(), image.get(), quality);
        if (written) committed = output.commit();
    }
    if (!written) raiseOSError("cannot write '" + path + "': OpenCV wrote no file");
    if (!committed) raiseFileError(output.error());
}

}  // namespace

// The py::arg names are the keywords Python callers use and pair with the C++ parameters by
// position, so reordering a parameter means reordering its py::arg as well.
void bindImages(py::module_& m) {
    m.attr("LOAD_UNCHANGED") = kLoadUnchanged;
    m.attr("LOAD_GREY") = kLoadGrey;
    m.attr("LOAD_COLOUR") = kLoadColour;
    m.attr("LOAD_GREY_ANY_DEPTH") = kLoadGreyAnyDepth;

    m.def("load_image", &loadImage, py::arg("path"), py::arg("flags") = kLoadUnchanged,
          py::arg("max_pixels") = 0ull,
          R"doc(Reads an image file through the library, with the checks the tqcv tool makes.

path: str, bytes or os.PathLike; non-ASCII names work. flags are OpenCV's imread flags:
LOAD_UNCHANGED (-1, the default: channels and depth as stored), LOAD_GREY (0: 8-bit grey),
LOAD_COLOUR (1: 8-bit, three channels), LOAD_GREY_ANY_DEPTH (2: grey in the file's depth, 16
bits kept, as tqcv blobs reads it). Colour becomes grey by the decoder's rule, as the library's
CVLOADIMAGE(path, 0) and the tool read it. Returns a NumPy array of shape (height, width) for one
channel, else (height, width, channels) in OpenCV's channel order (blue, green, red[, alpha]),
that owns the decoded pixels (no copy is made).

max_pixels: files that declare more pixels in their header are refused before decoding (0, the
default: OpenCV's reader limit, OPENCV_IO_MAX_IMAGE_PIXELS or 2**30).

Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError when the file cannot be
read (a FIFO or device is refused, never opened); ValueError when it is too large, when it is a
JPEG whose data is cut short or damaged (which OpenCV alone would decode with a warning and grey
rows), or when it cannot be decoded.)doc");

    m.def("save_image", &saveImage, py::arg("path"), py::arg("image"), py::arg("quality") = 95,
          R"doc(Writes an image file through the library (CVSAVEIMAGE).

The format follows the name's extension; quality (0 to 100) is used for names ending in
".jpg" only. image: (height, width) or (height, width, 1, 3 or 4) in OpenCV's channel order,
dtype uint8, int8, uint16, int16, int32, float32 or float64 (what the format can hold is
OpenCV's rule). The file appears whole or not at all: it is encoded into a scratch folder, then
written beside the target and renamed over it, so an existing file is never left half
written. Raises OSError naming the file when it cannot be written, tqcvtools.Error for
OpenCV's errors (such as an extension without a writer).)doc");
}

}  // namespace python
}  // namespace tqcv
