// tqcvtools' calibration functions: the point-symmetry refinement, corner lists refined by a
// chosen method, board detection, calibration over many views and the camera file.
#include <Python.h>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>

#include "array_image.hpp"
#include "bindings.hpp"
#include "output_file.hpp"
#include "point_arrays.hpp"

namespace tqcv {
namespace python {

namespace {

// tqcvtools.CalibrationError: the library refused the views (an Error and a ValueError), taken
// from the module when the group is bound and kept for the life of the interpreter, as the
// module's other exception classes are.
PyObject* calibrationErrorType = nullptr;

// Sets the Python error first and then throws error_already_set, which picks up the pending error
// and carries it back through pybind11. Both steps touch the interpreter, so the GIL must be held:
// callers leave their gil_scoped_release block before they come here. calibrationErrorType must
// also have been filled in by bindCalibration.
[[noreturn]] void raiseCalibrationError(const std::string& message) {
    PyErr_SetString(calibrationErrorType, message.c_str());
    throw py::error_already_set();
}

// Gives the bare class name for error messages, such as "list" for [1, 2]. The handle must refer
// to an object, because its type is read without a null test; argument checks that may meet a null
// handle test for it before calling this.
std::string typeName(py::handle object) {
    return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// ---- Arguments --------------------------------------------------------------------------

const CornerMethodInfo& cornerMethod(py::handle name) {
    // The list of names is built before any check because both errors below quote it. The first
    // name gets only an opening quote and later ones a comma as well, so two entries a and b read
    // 'a', 'b'.
    std::string known;
    for (const CornerMethodInfo& info : cornerMethods())
        known += (known.empty() ? "'" : ", '") + std::string(info.name) + "'";
    // A wrong type is a TypeError and an unknown name a ValueError, as elsewhere in this group.
    // The test also makes the cast to std::string below one from a real str.
    if (!py::isinstance<py::str>(name))
        throw py::type_error("method: expected a str, one of " + known + ", got " + typeName(name));
    const std::string text = name.cast<std::string>();
    const CornerMethodInfo* info = findCornerMethod(text.c_str());
    if (!info)
        throw py::value_error("method: expected one of " + known + ", got " +
                              py::repr(name).cast<std::string>());
    return *info;
}

// Two ints from a pair such as (7, 5) or a NumPy shape; TypeError otherwise.
std::pair<long long, long long> intPair(py::handle object, const char* what, const char* expected) {
    // The common start of the three messages, so that each failure names the argument and the form
    // it should have.
    const std::string wanted = std::string(what) + ": expected " + expected;
    // The null test comes first: is_none() compares with None, and a null handle is not None, so
    // it would otherwise go on to the checks that read the object's type.
    if (!object || object.is_none()) throw py::type_error(wanted + ", got None");
    // Text is turned away before the cast. Indexing bytes yields ints, so a bytes object of length
    // two would otherwise pass as a pair of numbers; a str gets a message that names its type.
    if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object))
        throw py::type_error(wanted + ", got " + typeName(object));
    try {
        // The cast takes a sequence of exactly two ints and throws cast_error for another length
        // or for floats. long long leaves room for values beyond int, so that the callers' range
        // checks see them unwrapped and can report them.
        return object.cast<std::pair<long long, long long>>();
    } catch (const py::cast_error&) {
        // Shows the value and not its type, since the type is often right and the content wrong:
        // for (7,) the message ends in "got (7,)".
        throw py::type_error(wanted + ", got " + py::repr(object).cast<std::string>());
    }
}

// Writes a pair the way Python prints a tuple, for the range errors and for Calibration's repr.
std::string pairText(long long a, long long b) {
    return "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
}

// Inner corners of a chequerboard: (cols, rows), each at least `least`, at most
// kMaxBoardCorners in all.
cv::Size boardPattern(py::handle object, int least = 2) {
    const char* expected = "(cols, rows), the board's inner corners per row and per column";
    const auto [cols, rows] = intPair(object, "pattern", expected);
    // The limit on the product is tested by division, so that two huge numbers cannot overflow.
    // The order matters: rows < least has already stopped a zero or negative divisor. The floor of
    // the division loses nothing; were the limit 100 and rows 7, 100 / 7 is 14, so 14 columns (98
    // corners) pass and 15 (105) do not.
    if (cols < least || rows < least || cols > kMaxBoardCorners / rows)
        throw py::value_error("pattern: expected " + std::string(expected) + ", each at least " +
                              std::to_string(least) + " and at most " +
                              std::to_string(kMaxBoardCorners) + " corners in all, got " +
                              pairText(cols, rows));
    return cv::Size(static_cast<int>(cols), static_cast<int>(rows));
}

// An image size (width, height), as OpenCV's calibration takes it.
cv::Size imageSize(py::handle object) {
    const char* expected = "(width, height) in pixels";
    const auto [width, height] = intPair(object, "image_size", expected);
    // Compared as long long, before the casts below narrow to the ints cv::Size holds; a width
    // above INT_MAX would otherwise change value silently.
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX)
        throw py::value_error("image_size: expected " + std::string(expected) +
                              ", each at least 1, got " + pairText(width, height));
    // The order stays width first, unlike a NumPy shape. A caller that passes image.shape[:2]
    // gives a turned size, which cannot be told from a real one here.
    return cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// Returns its argument, so that a caller can check and assign in one expression.
double positiveSquare(double square) {
    // isfinite refuses NaN and both infinities, and the second test zero and negatives. Python's
    // repr of the float is quoted in the message, so that nan or -1.0 appears as the caller would
    // see it.
    if (!std::isfinite(square) || !(square > 0))
        throw py::value_error("square: expected a finite side above 0, got " +
                              py::repr(py::float_(square)).cast<std::string>());
    return square;
}

// The refinement settings shared by refine_board_corners and detect_board, as given: the
// library checks them and says what is wrong.
CornerOptions cornerOptions(py::handle method, int win, double smoothing, int maxIter,
                            double tolerance, double epsilon) {
    // Fields not set below keep CornerOptions' own defaults. An unknown method name raises here,
    // so this must run while the GIL is held.
    CornerOptions o;
    o.method = cornerMethod(method).method;
    o.win = win;
    o.smoothing = smoothing;
    o.maxIterations = maxIter;
    o.tolerance = tolerance;
    // EPS + COUNT sets both bits, so OpenCV stops at whichever comes first. maxIter therefore has
    // two uses, here and in maxIterations above, while tolerance and epsilon stay apart: the first
    // is for the point-symmetry steps, the second for this criterion.
    o.criteria =
        cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, maxIter, epsilon);
    return o;
}

// Only packs the values. They are checked together with the image and the point by
// requireSymmetricInput, which has to be called before the options reach refineSymmetric.
SymmetricOptions symmetricOptions(int radius, double smoothing, int maxIter, double tolerance,
                                  double maxShift) {
    SymmetricOptions o;
    o.radius = radius;
    o.smoothing = smoothing;
    o.maxIterations = maxIter;
    o.tolerance = tolerance;
    o.maxShift = maxShift;
    return o;
}

// ValueError with the library's reason when refineSymmetric or measureSymmetric refuses the
// input; a refinement that runs and fails gives a fit with ok False instead.
void requireSymmetricInput(ArrayImage& image, cv::Point2d point, const SymmetricOptions& options,
                           bool measuring) {
    // cvarrToMat makes a header over the pixels that image holds and copies none, so image must
    // outlive every use of the Mat. An empty string means that the input is accepted.
    const std::string fault =
        symmetricInputFault(cv::cvarrToMat(image.get()), point, options, measuring);
    if (!fault.empty()) throw py::value_error(keywordReason(fault));
}

// The image of the point-symmetry refinement: one channel of uint8, uint16 or float32.
ArrayImage symmetricImage(py::handle object) {
    // Built up front because every refusal below starts with it.
    const std::string expected =
        "image: expected a uint8, uint16 or float32 NumPy array of shape (height, width)";
    if (!object || object.is_none()) throw py::type_error(expected + ", got None");
    if (!py::isinstance<py::array>(object))
        throw py::type_error(expected + ", got " + typeName(object));
    // The isinstance test above makes this reinterpretation valid. Borrowing adds a reference of
    // its own, so the array lives as long as this local.
    const py::array a = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = a.dtype();
    // Byte order is asked for separately because kind and size do not show it: a byte-swapped
    // float32 is also kind 'f' of 4 bytes, and its samples would be read as nonsense.
    const bool native = dtype.attr("isnative").cast<bool>();
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    // Kind and item size together pick the sample type. 'u' with 1 or 2 bytes is uint8 or uint16,
    // 'f' with 4 is float32, and a one-byte 'b' is a bool array, which is let through as bytes.
    // float64 ('f', 8) and int8 ('i', 1) fail.
    const bool usable = native && (((kind == 'u' || kind == 'b') && size == 1) ||
                                   (kind == 'u' && size == 2) || (kind == 'f' && size == 4));
    if (!usable)
        throw py::type_error(expected + ", got dtype " +
                             py::str(dtype.attr("name")).cast<std::string>());
    // A trailing axis of length one still means one channel, so (480, 640, 1) passes like (480,
    // 640), while (480, 640, 3) is refused. The right dtype with the wrong shape is a ValueError,
    // not a TypeError.
    if (!(a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 1)))
        throw py::value_error(expected + ", got shape " + shapeText(a));
    // By now the dtype and shape are known to be ones the refinement takes, so the more general
    // anyDepth can do the conversion.
    return ArrayImage::anyDepth(object, "image");
}

// Narrows to float and keeps every finite input finite: 1e300 becomes FLT_MAX, about 3.4e38, and
// not infinity. The points must already be free of NaN, which std::clamp would hand through
// unchanged; cornerViews sees to that with finitePoints.
std::vector<cv::Point2f> saturatedFloat(const std::vector<cv::Point2d>& points) {
    std::vector<cv::Point2f> out;
    out.reserve(points.size());
    // The bounds are written as double so that the comparison happens before the narrowing.
    // FLT_MAX is exactly representable in double, so a clamped value converts back without
    // rounding.
    const auto clamp = [](double v) {
        return static_cast<float>(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
    };
    for (const cv::Point2d& p : points) out.emplace_back(clamp(p.x), clamp(p.y));
    return out;
}

// The plain narrowing, with no bounds on the values, where saturatedFloat clamps. Coordinates are
// rounded to float's 24-bit significand, which is finer than a thousandth of a pixel for images
// several thousand pixels wide.
std::vector<cv::Point2f> toFloat(const std::vector<cv::Point2d>& points) {
    std::vector<cv::Point2f> out;
    out.reserve(points.size());
    for (const cv::Point2d& p : points)
        out.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    return out;
}

// ---- Results as NumPy arrays ------------------------------------------------------------

py::array_t<float> pointsArray(const std::vector<cv::Point2f>& points) {
    // The second dimension is fixed at 2 even with no points, so an empty list gives shape (0, 2)
    // and column indexing still works in Python.
    py::array_t<float> out({static_cast<py::ssize_t>(points.size()), py::ssize_t(2)});
    // The unchecked view verifies the number of dimensions once and then skips the bounds test at
    // each access, so the loop must stay within the size the array was made with.
    auto o = out.mutable_unchecked<2>();
    for (size_t i = 0; i < points.size(); ++i) {
        o(static_cast<py::ssize_t>(i), 0) = points[i].x;
        o(static_cast<py::ssize_t>(i), 1) = points[i].y;
    }
    return out;
}

// A flat copy is enough because cv::Matx and a newly made NumPy array both store row after row.
// values must hold at least rows * cols doubles; nothing here can check that, so each caller
// passes the dimensions of the matrix whose val it gives.
py::array_t<double> matrixArray(const double* values, py::ssize_t rows, py::ssize_t cols) {
    py::array_t<double> out({rows, cols});
    std::copy(values, values + rows * cols, out.mutable_data());
    return out;
}

// Copies, so the array does not depend on the vector afterwards. An empty vector gives shape (0,),
// not None.
py::array_t<double> vectorArray(const std::vector<double>& values) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::array_t<double> vec3Array(const std::vector<cv::Vec3d>& values) {
    py::array_t<double> out({static_cast<py::ssize_t>(values.size()), py::ssize_t(3)});
    // mutable_data(i) is the address of row i, and the three numbers of a row lie side by side
    // there, so each vector is copied as a run of three.
    for (size_t i = 0; i < values.size(); ++i)
        std::copy(values[i].val, values[i].val + 3, out.mutable_data(static_cast<py::ssize_t>(i)));
    return out;
}

// One member of every corner's fit, as a NumPy array of T (n,).
template <class T>
py::array_t<T> perCorner(const std::vector<CornerFit>& fits, T CornerFit::*member) {
    // T comes from the member pointer and so decides the dtype: a double field gives float64, a
    // bool field NumPy's bool. With no fits the array is empty, even when the holder has corners.
    py::array_t<T> out(static_cast<py::ssize_t>(fits.size()));
    // The word template is required because out's type depends on T; without it the compiler would
    // read the < as a comparison.
    auto o = out.template mutable_unchecked<1>();
    for (size_t i = 0; i < fits.size(); ++i) o(static_cast<py::ssize_t>(i)) = fits[i].*member;
    return out;
}

py::array_t<double> covariances(const std::vector<CornerFit>& fits) {
    py::array_t<double> out(
        {static_cast<py::ssize_t>(fits.size()), py::ssize_t(2), py::ssize_t(2)});
    // Each 2 x 2 matrix is four doubles in row order, and mutable_data(i) points at the start of
    // block i, so entry [i, 0, 1] in Python is val[1] of fit i.
    for (size_t i = 0; i < fits.size(); ++i)
        std::copy(fits[i].covariance.val, fits[i].covariance.val + 4,
                  out.mutable_data(static_cast<py::ssize_t>(i)));
    return out;
}

// A refined corner list: the corners after refineCorners and the fit of each.
struct RefinedCorners {
    // Starts as the caller's corners and is overwritten in place by refineCorners, so before that
    // call it holds only the given places.
    std::vector<cv::Point2f> corners;
    // Filled by refineCorners in the same call as the corners; the arrays by corner and the count
    // of refined ones in the repr are taken from it.
    std::vector<CornerFit> fits;
    // The window side as it was asked for, not a value the library reports back.
    int win = 0;
    // A borrowed pointer, not a copy, so what it points to must outlive this object.
    // refineBoardCorners sets it to the name in the entry that cornerMethod returns.
    const char* method = "";
};

// The per-corner arrays of RefinedCorners and BoardDetection, which both hold `corners` and
// `fits`. Each property makes a new array: changing one changes nothing held here.
template <class Holder>
void defineCornerArrays(py::class_<Holder>& cls) {
    // The holder is taken by const reference and the array built at each access, so a loop in
    // Python that reads the attribute for every corner copies the whole list each time; it is
    // cheaper to keep the array in a variable.
    cls.def_property_readonly(
        "corners", [](const Holder& h) { return pointsArray(h.corners); },
        "float32 array (n, 2): the corners (x, y); one that could not be refined keeps its "
        "given place");
    cls.def_property_readonly(
        "covariance", [](const Holder& h) { return covariances(h.fits); },
        "float64 array (n, 2, 2): covariance of each corner, px^2");
    // One lambda serves fields of different types: auto in the member pointer deduces the type,
    // and perCorner picks the dtype from it. cls is captured by reference because this lambda is
    // used only during the binding, whereas field is captured by value in the getter, which lives
    // on with the class.
    const auto member = [&cls](const char* name, auto CornerFit::*field, const char* doc) {
        cls.def_property_readonly(
            name, [field](const Holder& h) { return perCorner(h.fits, field); }, doc);
    };
    // Another field of CornerFit can be offered on both classes with one more call like this,
    // provided that its type is one NumPy has a dtype for.
    member("quality", &CornerFit::quality,
           "float64 array (n,): how much each corner looks like a crossing, in [-1, 1], "
           "measured at its final place; compare with MIN_CORNER_QUALITY");
    member("symmetry", &CornerFit::symmetry,
           "float64 array (n,): correlation of each patch with its 180-degree rotation");
    member("residual", &CornerFit::residual,
           "float64 array (n,): RMS of each patch minus its rotation, grey levels");
    member("iterations", &CornerFit::iterations,
           "int array (n,): steps of the point-symmetry refinement");
    member("converged", &CornerFit::converged,
           "bool array (n,): the point-symmetry refinement's last step was below the tolerance");
    member("located", &CornerFit::located,
           "bool array (n,): the locator's result was the start point");
    member("ok", &CornerFit::ok, "bool array (n,): the corner was refined");
    cls.def_readonly("win", &Holder::win, "the window side the refinement used");
    // Counts corners and not fits. The two can differ: for a circle grid the documented fit arrays
    // are empty while the centres are in corners.
    cls.def("__len__", [](const Holder& h) { return h.corners.size(); });
}

// ---- The functions ----------------------------------------------------------------------

CornerFit refineSymmetricAt(py::handle imageObject, py::handle startObject, int radius,
                            double smoothing, int maxIter, double tolerance, double maxShift) {
    // The image is converted first because the check of the start point needs its size. It stays
    // in this frame until the refinement is done, as the Mat made from it below only refers to its
    // pixels.
    ArrayImage image = symmetricImage(imageObject);
    const cv::Point2d start = pointInImage(startObject, image, "start");
    const SymmetricOptions o = symmetricOptions(radius, smoothing, maxIter, tolerance, maxShift);
    // Every refusal of the input has to be raised here, before the GIL is released, since building
    // a Python exception needs it. false asks for the rules of a refinement, not of a measurement.
    requireSymmetricInput(image, start, o, false);
    CornerFit fit;
    {
        // The block sets the span without the GIL: inside it only C++ data are touched, and the
        // closing brace takes the lock back before the result is turned into a Python object.
        // Nothing that calls into Python may be moved in here.
        py::gil_scoped_release unlocked;
        refineSymmetric(cv::cvarrToMat(image.get()), start, o, &fit);
    }
    return fit;
}

CornerFit measureSymmetricAt(py::handle imageObject, py::handle pointObject, int radius,
                             double smoothing) {
    ArrayImage image = symmetricImage(imageObject);
    const cv::Point2d point = pointInImage(pointObject, image, "point");
    // The measure takes only the patch and the kernel from the settings.
    SymmetricOptions o;
    o.radius = radius;
    o.smoothing = smoothing;
    // true selects the rules for measuring, so the settings that were left at their defaults are
    // judged for a measurement and not for a run of the refinement.
    requireSymmetricInput(image, point, o, true);
    CornerFit fit;
    {
        py::gil_scoped_release unlocked;
        measureSymmetric(cv::cvarrToMat(image.get()), point, o, &fit);
    }
    return fit;
}

// Checks and converts with the GIL held, refines a private copy without it, then raises or returns
// with it held again. The same three stages shape the other functions here that release the GIL.
RefinedCorners refineBoardCorners(py::handle imageObject, py::handle cornersObject, int win,
                                  py::handle method, double smoothing, int maxIter,
                                  double tolerance, double epsilon) {
    ArrayImage image = ArrayImage::eightBit(imageObject, "image");
    RefinedCorners result;
    // cornersInImage checks the points against this image, so the image has to be converted first.
    // The result is a new vector, and that is why refineCorners can work in place without changing
    // the caller's array.
    result.corners = toFloat(cornersInImage(cornersObject, image, "corners"));
    const CornerOptions o = cornerOptions(method, win, smoothing, maxIter, tolerance, epsilon);
    result.win = win;
    // This lookup repeats the one inside cornerOptions, so a bad name has already raised. It
    // stores the table's spelling of the name, not the text the caller typed.
    result.method = cornerMethod(method).name;
    bool ok = false;
    // A plain C++ string, so the library can write its reason while the GIL is released; it
    // becomes a Python exception only after the block.
    std::string error;
    {
        py::gil_scoped_release unlocked;
        ok = refineCorners(cv::cvarrToMat(image.get()), result.corners, o, &result.fits, &error);
    }
    // A refusal of the whole call. A single corner that fails does not come here: it is reported
    // by its own fit's ok flag.
    if (!ok) throw py::value_error(keywordReason(error));
    return result;
}

// The board kind of that name ("chessboard", "circles" or "acircles").
BoardKind boardKind(const std::string& name) {
    // The names come from boardKindName, so the text accepted here and the text a Calibration
    // reports as its kind cannot drift apart. The match is exact, letter case included. A new kind
    // has to be added to this list and to the message below.
    for (BoardKind k : {BoardKind::Chessboard, BoardKind::Circles, BoardKind::AsymmetricCircles,
                        BoardKind::Charuco})
        if (name == boardKindName(k)) return k;
    throw py::value_error("kind: expected 'chessboard', 'circles', 'acircles' or 'charuco', got '" +
                          name + "'");
}

// The kind decides how pattern is read, so it is settled before anything else about the board.
// After that come the layout, the refinement settings and the flags, and the first one that is
// wrong raises.
BoardDetection detectBoardIn(py::handle imageObject, py::handle patternObject, py::handle method,
                             int win, double smoothing, int maxIter, double tolerance,
                             double epsilon, int findFlags, const std::string& kind, double square,
                             double marker, const std::string& dictionary) {
    ArrayImage image = ArrayImage::eightBit(imageObject, "image");
    BoardOptions o;
    o.kind = boardKind(kind);
    // At least 3 squares a side are asked for because the pattern handed on has one less each way:
    // (8, 6) squares become (7, 5) inner corners, and 3 squares leave the 2 that a pattern needs
    // at least. square, marker and dictionary are read in this branch alone and have no effect for
    // other kinds.
    if (o.kind == BoardKind::Charuco) {
        // pattern is the board's squares; the detection refines its inner corners.
        o.charuco.squares = boardPattern(patternObject, 3);
        o.charuco.squareLength = square;
        o.charuco.markerLength = marker;
        o.charuco.dictionary = dictionary;
        // The layout is judged as a whole once all its fields are set, since square, marker and
        // dictionary have had no check of their own. The reason is scoped to the if statement and
        // raised as the library words it.
        if (const std::string fault = charucoLayoutFault(o.charuco); !fault.empty())
            throw py::value_error(fault);
    }
    // OpenCV's chequerboard detector finds no board of fewer corners a side.
    o.pattern = o.kind == BoardKind::Charuco
                    ? o.charuco.squares - cv::Size(1, 1)
                    : boardPattern(patternObject,
                                   o.kind == BoardKind::Chessboard ? kMinDetectableBoardSide : 2);
    // win is passed on unchanged, and 0 is a legal value here: it asks for a window chosen from
    // the board that is found.
    o.corners = cornerOptions(method, win, smoothing, maxIter, tolerance, epsilon);
    // A negative int would have its high bits set and so switch on flags nobody asked for. Which
    // bits mean something is not checked here.
    if (findFlags < 0)
        throw py::value_error("find_flags: expected cv2.CALIB_CB_* flags (an int >= 0), got " +
                              std::to_string(findFlags));
    o.findFlags = findFlags;
    BoardDetection detection;
    bool ok = false;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        ok = detectBoard(cv::cvarrToMat(image.get()), o, &detection, &error);
    }
    // ok tells whether the detection could be run, not whether there was a board: an image without
    // one returns normally, with found False.
    if (!ok) throw py::value_error(keywordReason(error));
    return detection;
}

int boardWindowFor(py::handle cornersObject, py::handle patternObject, py::handle sizeObject) {
    // Without an image there are no bounds to test, so the corners need only be finite and of
    // shape (n, 2). Their number is not compared with the pattern here; boardWindow has a fallback
    // for a mismatch.
    const std::vector<cv::Point2f> corners =
        toFloat(finitePoints(pointArray(cornersObject, "corners"), "corners"));
    return boardWindow(corners, boardPattern(patternObject), imageSize(sizeObject));
}

py::array_t<float> boardPointsOf(py::handle patternObject, double square, const std::string& kind) {
    // The three checks are arguments of one call, and C++ does not fix the order in which they
    // run. When several are wrong, which error the caller sees is therefore not defined.
    const std::vector<cv::Point3f> points =
        boardPoints(boardPattern(patternObject), positiveSquare(square), boardKind(kind));
    // Three columns although the board is flat, since the object points of OpenCV's calibration
    // are 3-D. They are float32 like the corners, so the two can go straight to cv2.
    py::array_t<float> out({static_cast<py::ssize_t>(points.size()), py::ssize_t(3)});
    auto o = out.mutable_unchecked<2>();
    for (size_t i = 0; i < points.size(); ++i) {
        const py::ssize_t r = static_cast<py::ssize_t>(i);
        o(r, 0) = points[i].x;
        o(r, 1) = points[i].y;
        o(r, 2) = points[i].z;
    }
    return out;
}

// A sequence of corner arrays of shape (n, 2), one per view.
std::vector<std::vector<cv::Point2f>> cornerViews(py::handle viewsObject) {
    const std::string expected = "views: expected a sequence of corner arrays of shape (n, 2)";
    if (!viewsObject || viewsObject.is_none()) throw py::type_error(expected + ", got None");
    // A str is iterable, so without its own test it would go on and fail at its first character
    // with a misleading message about views[0].
    if (py::isinstance<py::str>(viewsObject) || !py::isinstance<py::iterable>(viewsObject))
        throw py::type_error(expected + ", got " + typeName(viewsObject));
    std::vector<std::vector<cv::Point2f>> views;
    // Works for any iterable, a generator or an (m, n, 2) array included. A generator is used up
    // by this pass, which is why the views are gathered into a vector before anything else looks
    // at them.
    for (py::handle view : viewsObject) {
        // The number of views stored so far is the index of the current one, so a fault in the
        // third is reported as views[2]. The string is a named local because the checks below are
        // given a pointer into it.
        const std::string what = "views[" + std::to_string(views.size()) + "]";
        // Counts, places and repeats are the library's to judge; beyond float's range a
        // corner is outside every image, and is kept so rather than made infinite.
        views.push_back(saturatedFloat(finitePoints(pointArray(view, what.c_str()), what.c_str())));
    }
    return views;
}

// The views and options of calibrate and held_out_errors, checked alike.
struct CalibrationInput {
    // One list of corners per view, in the caller's order. Views may have different lengths here,
    // as partial boards need.
    std::vector<std::vector<cv::Point2f>> views;
    std::vector<std::vector<int>> ids;  // views of part of the board; empty for whole boards
    // Width and height in pixels, one size for all the views: images of different sizes cannot be
    // mixed in one calibration.
    cv::Size size;
    // Filled by calibrationInput from arguments it has checked one by one; the number of views and
    // the fit of corners to pattern are left to the library call.
    CalibrationOptions options;
};

// ids: None, or a sequence of int sequences (one per view).
std::vector<std::vector<int>> viewIds(py::handle idsObject, std::size_t views) {
    // An empty result stands for whole boards: the callers choose the library's overload by
    // ids.empty(). An empty list given for zero views ends up the same way.
    if (idsObject.is_none()) return {};
    std::vector<std::vector<int>> ids;
    try {
        // The nested conversion comes from pybind11/stl.h. It copies all the ids and throws
        // cast_error when an item is not a sequence or holds something other than an int.
        ids = idsObject.cast<std::vector<std::vector<int>>>();
    } catch (const py::cast_error&) {
        throw py::type_error("ids: expected one sequence of corner ids (ints) per view");
    }
    // Only the outer count is compared, two lists for three views for example. Whether each list
    // is as long as its view is not tested here.
    if (ids.size() != views)
        throw py::value_error("ids: " + std::to_string(ids.size()) + " lists of ids for " +
                              std::to_string(views) + " views");
    return ids;
}

// The camera model of that name ("pinhole" or "fisheye").
CameraModel cameraModel(const std::string& name) {
    // As in boardKind, the names are taken from the library's own function, and the match is
    // exact.
    for (CameraModel m : {CameraModel::Pinhole, CameraModel::Fisheye})
        if (name == cameraModelName(m)) return m;
    throw py::value_error("model: expected 'pinhole' or 'fisheye', got '" + name + "'");
}

// Checks the arguments in a fixed order and stops at the first fault, so a caller with several
// mistakes sees the same one each time. The short arguments come first and the views last, so a
// wrong option is reported before any corner array is converted. It needs the GIL throughout.
CalibrationInput calibrationInput(py::handle viewsObject, py::handle patternObject, double square,
                                  py::handle sizeObject, int flags, int maxIter, double epsilon,
                                  int minViews, const std::string& model = "pinhole",
                                  const std::string& kind = "chessboard",
                                  double circleDiameter = 0) {
    CalibrationInput in;
    // A reference into the struct that is returned, so everything written to o below lands in
    // in.options.
    CalibrationOptions& o = in.options;
    o.model = cameraModel(model);
    o.kind = boardKind(kind);
    // The comparison is negated so that NaN, for which every comparison is false, is refused along
    // with negatives; isfinite then catches infinity. Zero passes and means no correction.
    if (!(circleDiameter >= 0) || !std::isfinite(circleDiameter))
        throw py::value_error("circle_diameter: expected 0 (no correction) or a diameter above 0");
    // A diameter given with a board that has no circles is an error and not ignored, since the
    // caller would otherwise believe that a correction had been made.
    if (circleDiameter > 0 && !isCircleGrid(o.kind))
        throw py::value_error("circle_diameter: for circle grids, and kind is '" + kind + "'");
    o.circleDiameter = circleDiameter;
    // The default minimum of 2 applies, not detection's larger one for chequerboards, as the
    // corners may come from any detector. For a ChArUco board this is the count of inner corners,
    // whereas detect_board takes its squares.
    o.pattern = boardPattern(patternObject);
    o.square = positiveSquare(square);
    in.size = imageSize(sizeObject);
    if (flags < 0)
        throw py::value_error("flags: expected cv2.CALIB_* flags (an int >= 0), got " +
                              std::to_string(flags));
    o.flags = flags;
    // Both bits are set, so the optimiser stops after maxIter iterations or once its change falls
    // below epsilon. With the bound default of DBL_EPSILON the count is usually what ends it.
    o.criteria =
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, maxIter, epsilon);
    // Passed on as given; neither its range nor the number of views is looked at in this function.
    o.minViews = minViews;

    in.views = cornerViews(viewsObject);
    return in;
}

CameraCalibration calibrate(py::handle viewsObject, py::handle patternObject, double square,
                            py::handle sizeObject, int flags, int maxIter, double epsilon,
                            int minViews, const std::string& model, const std::string& kind,
                            double circleDiameter, py::handle idsObject) {
    // Faults in the form of the arguments raise TypeError or ValueError from here.
    // CalibrationError is kept for views that were well formed but could not be used, so callers
    // can tell the two apart.
    CalibrationInput in = calibrationInput(viewsObject, patternObject, square, sizeObject, flags,
                                           maxIter, epsilon, minViews, model, kind, circleDiameter);
    // Needs the views to be converted first, as their number is what the ids are counted against.
    // The ids are not part of calibrationInput because the stereo calibration checks two sets of
    // them.
    in.ids = viewIds(idsObject, in.views.size());
    CameraCalibration calibration;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        // The overload without ids expects every view to hold the whole pattern in order; the
        // other matches corners to the board by id. Both fill calibration and error alike, so what
        // follows need not know which one ran.
        ok = in.ids.empty()
                 ? calibrateCamera(in.views, in.size, in.options, &calibration, &error)
                 : calibrateCamera(in.views, in.ids, in.size, in.options, &calibration, &error);
    }
    if (!ok) raiseCalibrationError(keywordReason(error));
    return calibration;
}

// Takes exactly calibrate's arguments in the same order and prepares them the same way, so the
// errors it returns belong to the camera calibrate would give. Any change to the preparation has
// to be made in both.
py::tuple heldOut(py::handle viewsObject, py::handle patternObject, double square,
                  py::handle sizeObject, int flags, int maxIter, double epsilon, int minViews,
                  const std::string& model, const std::string& kind, double circleDiameter,
                  py::handle idsObject) {
    CalibrationInput in = calibrationInput(viewsObject, patternObject, square, sizeObject, flags,
                                           maxIter, epsilon, minViews, model, kind, circleDiameter);
    in.ids = viewIds(idsObject, in.views.size());
    HeldOutErrors errors;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        // Calibrates once for every view left out, so with twenty views it does about twenty times
        // the work of one calibrate call. That makes releasing the GIL matter more here.
        ok = in.ids.empty() ? heldOutErrors(in.views, in.size, in.options, &errors, &error)
                            : heldOutErrors(in.views, in.ids, in.size, in.options, &errors, &error);
    }
    if (!ok) raiseCalibrationError(keywordReason(error));
    py::array_t<double> perView(static_cast<py::ssize_t>(errors.perView.size()));
    std::copy(errors.perView.begin(), errors.perView.end(), perView.mutable_data());
    // The overall figure is a plain float and the others are an array in the order of the views,
    // so index i belongs to views[i].
    return py::make_tuple(errors.overall, perView);
}

// tqcv::projectionUncertainty at each pixel of an (n, 2) array.
py::array_t<double> projectionUncertaintyAt(const CameraCalibration& calibration,
                                            py::handle pixelsObject, double distance) {
    // Kept in double, not narrowed to float like corners. The pixels must be finite, but they are
    // not required to lie inside the image.
    const std::vector<cv::Point2d> pixels =
        finitePoints(pointArray(pixelsObject, "pixels"), "pixels");
    std::vector<double> sd;
    std::string error;
    bool ok = false;
    {
        // calibration is a reference into the caller's Python object, which the call keeps alive.
        // It is read here without the GIL, which relies on its attributes being read-only from
        // Python.
        py::gil_scoped_release unlocked;
        ok = projectionUncertainty(calibration, pixels, distance, &sd, &error);
    }
    if (!ok) raiseCalibrationError(error);
    return vectorArray(sd);
}

// tqcv::residualUncertainty: the views' corners and their (n, 2, 2) covariances.
py::dict residualUncertaintyOf(const CameraCalibration& calibration, py::handle viewsObject,
                               py::handle covariancesObject) {
    const std::vector<std::vector<cv::Point2f>> views = cornerViews(viewsObject);
    // None is refused by the iterable test, so it needs no case of its own. A str has one because
    // it is iterable.
    if (!covariancesObject || py::isinstance<py::str>(covariancesObject) ||
        !py::isinstance<py::iterable>(covariancesObject))
        throw py::type_error("covariances: expected a sequence of arrays of shape (n, 2, 2)");
    std::vector<std::vector<cv::Matx22d>> covariances;
    for (py::handle item : covariancesObject) {
        const std::string what = "covariances[" + std::to_string(covariances.size()) + "]";
        // ensure converts whatever it can, a float32 array or nested lists for example, to
        // contiguous row-ordered doubles. On failure it returns an empty handle and does not
        // throw, so the test below must look at the handle before it reads a dimension.
        const auto array =
            py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(item);
        if (!array || array.ndim() != 3 || array.shape(1) != 2 || array.shape(2) != 2)
            throw py::value_error(what + ": expected an array of shape (n, 2, 2)");
        std::vector<cv::Matx22d> view;
        const double* d = array.data();
        // The pointer moves four doubles per matrix, which is right only because c_style ensures
        // that the data lie row after row without gaps. The loop doesn't run for shape (0, 2, 2),
        // so such a view is stored as an empty list.
        for (py::ssize_t i = 0; i < array.shape(0); ++i, d += 4)
            view.emplace_back(d[0], d[1], d[2], d[3]);
        covariances.push_back(std::move(view));
    }
    ResidualUncertainty r;
    std::string error;
    // Runs with the GIL held, unlike the calibrations. The counts of views and of corners in each
    // view were not compared above, so a mismatch comes back as the library's reason.
    if (!residualUncertainty(calibration, views, covariances, &r, &error))
        raiseCalibrationError(error);
    // These keys are what Python callers index by and are listed in the function's docstring, so a
    // renamed key has to be changed there too.
    py::dict out;
    out["corners"] = r.corners;
    out["corner_sd"] = r.cornerSd;
    out["normalised_rms"] = r.normalisedRms;
    out["model_error"] = r.modelError;
    out["median_distance"] = r.medianDistance;
    out["within_2_sigma"] = r.within2Sigma;
    return out;
}

py::object uncertaintySummary(const CameraCalibration& c) {
    const ProjectionUncertainty& u = c.uncertainty;
    // None stands for "not available", for instance after a fisheye calibration, so that a caller
    // doesn't take unset numbers for a perfect result.
    if (!u.known()) return py::none();
    py::dict d;
    d["distance"] = u.distance;
    d["centre"] = u.centre;
    d["top_left"] = u.topLeft;
    d["top_right"] = u.topRight;
    d["bottom_left"] = u.bottomLeft;
    d["bottom_right"] = u.bottomRight;
    // The return type is py::object while d is a dict; the move hands the reference over to it
    // without an extra count up and down.
    return std::move(d);
}

// Done by hand, and not by a typed parameter, so that the error can say where a Calibration comes
// from. The reference returned points into the Python object and is valid only while that object
// lives, so it must not be stored.
const CameraCalibration& calibrationArgument(py::handle object) {
    if (!object || !py::isinstance<CameraCalibration>(object))
        throw py::type_error(
            "calibration: expected a tqcvtools.Calibration (from calibrate or read_calibration), "
            "got " +
            (object && !object.is_none() ? typeName(object) : std::string("None")));
    return object.cast<const CameraCalibration&>();
}

void writeCalibrationTo(py::handle pathObject, py::handle calibrationObject) {
    const std::string path = fsPath(pathObject, "path");
    // Both arguments are resolved before the GIL is released, because each check may raise.
    const CameraCalibration& calibration = calibrationArgument(calibrationObject);
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = writeCalibration(path, calibration, &error);
    }
    // A failed write goes to raiseFileError with the library's message, so it surfaces as a file
    // error and not as a CalibrationError.
    if (!ok) raiseFileError(error);
}

// Both cameras of a rig from paired views, with the single calibrations' checks; views of part
// of the board with their ids on both sides.
StereoCalibration stereoCalibrateViews(py::handle leftObject, py::handle rightObject,
                                       py::handle patternObject, double square,
                                       py::handle sizeObject, int flags, int maxIter,
                                       double epsilon, int minViews, const std::string& model,
                                       const std::string& kind, double circleDiameter,
                                       py::handle leftIdsObject, py::handle rightIdsObject) {
    // The left views carry the shared options through the full check. The right camera uses the
    // same options and image size, so its views need only be converted; two cameras with different
    // image sizes cannot be given.
    CalibrationInput left =
        calibrationInput(leftObject, patternObject, square, sizeObject, flags, maxIter, epsilon,
                         minViews, model, kind, circleDiameter);
    const std::vector<std::vector<cv::Point2f>> right = cornerViews(rightObject);
    // True when exactly one side is None. The choice of overload below looks at the left ids
    // alone, so this test is what keeps ids given only for the right side from being dropped
    // without a word.
    if (leftIdsObject.is_none() != rightIdsObject.is_none())
        throw py::value_error(
            "left_ids and right_ids: give both, for views of part of the board, "
            "or neither");
    left.ids = viewIds(leftIdsObject, left.views.size());
    // Counted against the right views and not the left ones. That both sides have the same number
    // of views is not tested here; the library refuses pairs that do not match.
    const std::vector<std::vector<int>> rightIds = viewIds(rightIdsObject, right.size());
    StereoCalibration stereo;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        // Both overloads take one size and one set of options for the two cameras. right[i] must
        // have been seen at the same moment as left.views[i]: the pairing is by position alone.
        ok = left.ids.empty()
                 ? stereoCalibrate(left.views, right, left.size, left.options, &stereo, &error)
                 : stereoCalibrate(left.views, left.ids, right, rightIds, left.size, left.options,
                                   &stereo, &error);
    }
    if (!ok) raiseCalibrationError(keywordReason(error));
    return stereo;
}

// stereo is a typed parameter, so pybind11 itself refuses another type with its general message,
// before this body runs; writeCalibrationTo makes that check by hand.
void writeStereoTo(py::handle pathObject, const StereoCalibration& stereo) {
    const std::string path = fsPath(pathObject, "path");
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = writeStereoCalibration(path, stereo, &error);
    }
    if (!ok) raiseFileError(error);
}

CameraCalibration readCalibrationFrom(py::handle pathObject) {
    const std::string path = fsPath(pathObject, "path");
    // Must come before the read: it raises the errors about the path and its permissions, so a
    // failure that is left after it can be blamed on the content and reported as a ValueError.
    requireReadable(path);
    CameraCalibration calibration;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = readCalibration(path, &calibration, &error);
    }
    // A readable file that fails holds something other than a camera.
    if (!ok) throw py::value_error(error);
    return calibration;
}

// Six significant digits for the reprs: 1234.5678 becomes 1234.57 and 0.1 stays 0.1. The longest
// such text, sign, point and a three-digit exponent included, is 13 characters, so the buffer of
// 32 cannot be too short.
std::string shortNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// ---- Docs -------------------------------------------------------------------------------

constexpr const char* kRefineSymmetricDoc =
    R"doc(Refines the centre of point symmetry of a chequerboard crossing from a start point:
the library's tqcv::refineSymmetric.

The image is resampled round the estimate through a Gaussian kernel (smoothing, its standard
deviation in pixels, 0.7 to 10), and Gauss-Newton steps move the estimate until the patch of
(2 radius + 1)^2 samples and its 180-degree rotation agree: at most max_iter steps, until a
step is shorter than tolerance. The start must be within about a pixel of the crossing (the
locator's result, a detected corner); the refinement fails when the point moves farther than
max_shift from it (0: half the radius, at least 1.5 pixels).

image: uint8, uint16 or float32, shape (height, width). start: (x, y), x the column and y the
row, (0, 0) the centre of the top-left pixel. Returns a CornerFit; its ok is False (and point
the last estimate) when the refinement failed: a flat patch or a single edge, a point that
left max_shift, a border with no room for a patch of radius 2. The GIL is released while it
works.)doc";

constexpr const char* kMeasureSymmetricDoc =
    R"doc(Measures quality, symmetry, residual and covariance at a point without moving it: the
library's tqcv::measureSymmetric, the same numbers refine_symmetric reports for its result.

Used to tell a crossing from other points, e.g. after locate_crossing on a patch:
measure_symmetric(patch, (x, y), radius=patch_radius(patch.shape)).quality >=
MIN_CORNER_QUALITY. image and point as for refine_symmetric. Returns a CornerFit, ok False
when the patch does not fit round the point.)doc";

constexpr const char* kRefineBoardCornersDoc =
    R"doc(Refines every corner of a list with one of the library's corner methods: the
library's tqcv::refineCorners.

method (letter case ignored; see corner_methods()): 'symmetric' (the default and the most
accurate: the locator on a window of 5 x win round each corner, then the point-symmetry
refinement on a patch of side win), 'locator' (the locator alone), 'opencv' (OpenCV's
cornerSubPix with the half window win // 2) or 'legacy' (refine_corners' function,
CalcPOI::tqcvFindCornerSubPix, on each corner by itself). smoothing, max_iter and tolerance
set the point-symmetry refinement; max_iter and epsilon OpenCV's stopping rule for 'opencv'
and 'legacy'.

This is not refine_corners: that one keeps its own behaviour (the locator moves the first
corner only, then OpenCV refines all) and returns only the corners.

image: uint8, (height, width) or (height, width, 1, 3 or 4) in OpenCV's BGR order. corners:
(n, 2) array-like of (x, y) inside the image; it is not changed. win: the window side, at
least 2, and 2 * (win // 2) + 5 at most the image's width and height. Returns RefinedCorners:
new arrays of the corners and of each corner's quality, covariance and ok flag (a corner that
could not be refined, or that moved farther than win / 2, to another crossing, keeps its
place with ok False). The GIL is released while it works.)doc";

// The defaults quoted in these texts are set separately, by the py::arg values in bindCalibration;
// a change to one has to be made in the other, as nothing ties them together.
constexpr const char* kDetectBoardDoc =
    R"doc(Finds a chequerboard with OpenCV's findChessboardCorners and refines its corners with
the chosen method: the library's tqcv::detectBoard.

image: uint8, (height, width) or (height, width, 1, 3 or 4) in OpenCV's BGR order. pattern:
(cols, rows), the inner corners per row and per column, each at least 3 (the fewest OpenCV's
detector finds). win: the refinement's
window side, 0 (the default) to choose it from the board as it appears in the image (the odd
number nearest 0.7 of the shortest corner spacing, at least 5: board_window). method,
smoothing, max_iter, tolerance and epsilon as for refine_board_corners; find_flags are
cv2.CALIB_CB_* flags for findChessboardCorners (default ADAPTIVE_THRESH | NORMALIZE_IMAGE).

Returns a BoardDetection: found False (and no corners) when the whole board is not in the
image; otherwise the corners row after row in findChessboardCorners' order, with each
corner's fit. The GIL is released while it works.)doc";

constexpr const char* kCalibrateDoc =
    R"doc(Calibrates a camera from chequerboard views with OpenCV's calibrateCamera: the
library's tqcv::calibrateCamera.

views: a sequence of corner arrays, each of shape (cols * rows, 2) in board_points' order
(e.g. the corners of every BoardDetection that found the board). pattern: (cols, rows).
square: the side of a square, in the unit the translations are wanted in (e.g. mm). image_size:
(width, height) in pixels, as OpenCV takes it (not a NumPy shape). flags: cv2.CALIB_* flags;
max_iter and epsilon: the optimiser's stopping rule. model: "pinhole" (cv2.calibrateCamera, the
default) or "fisheye" (cv2.fisheye.calibrate, for wide-angle and fisheye lenses, with
cv2.fisheye.CALIB_* flags; CALIB_RECOMPUTE_EXTRINSIC is always added; four coefficients k1 to
k4, no standard deviations and no projection uncertainty). kind: the board the views' points come
from, "chessboard", "circles" or "acircles" (detect_board's); circle_diameter: for circle grids,
the circles' diameter in the unit of the square, above 0 to correct each centroid's perspective
bias (estimate_circle_diameter gives it from the circles' areas). ids: for views of part of
the board (a ChArUco board's, kind "charuco"), one sequence per view of its corners' ids
(BoardDetection.ids), at least 6 a view; pattern is then the board's inner corners.

Returns a Calibration. Raises TypeError or ValueError for arguments of the wrong kind (views
that are not (n, 2) arrays of finite numbers) and tqcvtools.CalibrationError (an Error and a
ValueError), with the reason, when the views cannot calibrate a camera: a wrong number of
corners, a corner outside the image, fewer than min_views views, a view given twice, corners
that do not lie on the pattern's rows and columns (the reason says when the pattern fits
turned, e.g. (6, 9) given for (9, 6)), flags that need a starting camera
(CALIB_USE_INTRINSIC_GUESS, CALIB_FIX_FOCAL_LENGTH), a board square to the camera in every view
or tilted about too few axes to fix fx, fy, cx and cy, or no solution found. The GIL is
released while it works.)doc";

// The board's corners as the camera projects them, (views, n, 2).
py::array_t<float> reprojectedArray(const CameraCalibration& c) {
    const py::ssize_t views = static_cast<py::ssize_t>(c.reprojected.size());
    // With views, the length of the first stands for them all. Without, the pattern gives it, so a
    // camera read from a file with a 9 x 6 board has shape (0, 54, 2) and code that indexes the
    // last two axes still works.
    const py::ssize_t n =
        views ? static_cast<py::ssize_t>(c.reprojected[0].size()) : c.pattern.area();
    // area() is the plain product of two ints; the lower bound of 0 keeps a negative product from
    // being passed to NumPy as a dimension.
    py::array_t<float> out({views, std::max<py::ssize_t>(n, 0), py::ssize_t(2)});
    for (py::ssize_t v = 0; v < views; ++v) {
        const std::vector<cv::Point2f>& view = c.reprojected[static_cast<size_t>(v)];
        // One array shape serves all the views, so each must hold as many projected corners as the
        // first. The assertion is compiled in for debug builds only; code that fills reprojected
        // has to keep to this.
        CV_DbgAssert(static_cast<py::ssize_t>(view.size()) == n);
        for (size_t i = 0; i < view.size(); ++i) {
            // Two indices into a three-axis array give the address of the pair, with x and y next
            // to each other.
            float* row = out.mutable_data(v, static_cast<py::ssize_t>(i));
            row[0] = view[i].x;
            row[1] = view[i].y;
        }
    }
    return out;
}

// A Python dict keeps the order of insertion, so the library's own order of methods is what the
// caller sees.
py::dict cornerMethodTable() {
    py::dict methods;
    for (const CornerMethodInfo& info : cornerMethods())
        methods[py::str(info.name)] = info.description;
    return methods;
}

int patchRadiusOf(py::handle size) {
    const auto [a, b] = intPair(size, "size", "a patch's (height, width), e.g. its shape");
    if (a < 1 || b < 1 || a > INT_MAX || b > INT_MAX)
        throw py::value_error("size: expected two sides of at least 1, got " + pairText(a, b));
    // The argument is a NumPy shape, height first, and cv::Size takes the width first, so the two
    // are swapped: a patch of shape (40, 60) becomes Size(60, 40).
    return patchRadius(cv::Size(static_cast<int>(b), static_cast<int>(a)));
}

// CornerFit, RefinedCorners and BoardDetection.
void bindCornerClasses(py::module_& m) {
    // No constructor is bound here or for the other result classes, so Python code can get one
    // only from a function of this module. The attributes are read-only, and covariance is a new
    // array at each access.
    py::class_<CornerFit>(m, "CornerFit", R"doc(One refined or measured chequerboard corner.

Attributes: point (x, y) and x, y; quality (how much the patch round the point looks like a
crossing, in [-1, 1]: about 1 for a crossing of square fields, 0 for the centre of a square,
flat patches and texture, -0.5 on a straight edge; MIN_CORNER_QUALITY separates crossings);
symmetry (correlation of the patch with its 180-degree rotation); residual (RMS of the patch
minus its rotation, grey levels); covariance (2 x 2 float64 array, px^2); iterations;
converged; located (refine_board_corners: the locator's result was the start); ok.)doc")
        .def_property_readonly(
            "point", [](const CornerFit& f) { return std::make_pair(f.point.x, f.point.y); })
        .def_property_readonly("x", [](const CornerFit& f) { return f.point.x; })
        .def_property_readonly("y", [](const CornerFit& f) { return f.point.y; })
        .def_readonly("quality", &CornerFit::quality)
        .def_readonly("symmetry", &CornerFit::symmetry)
        .def_readonly("residual", &CornerFit::residual)
        .def_property_readonly(
            "covariance", [](const CornerFit& f) { return matrixArray(f.covariance.val, 2, 2); })
        .def_readonly("iterations", &CornerFit::iterations)
        .def_readonly("converged", &CornerFit::converged)
        .def_readonly("located", &CornerFit::located)
        .def_readonly("ok", &CornerFit::ok)
        .def("__repr__", [](const CornerFit& f) {
            return "CornerFit(point=" + pointText(f.point) + ", quality=" + shortNumber(f.quality) +
                   ", ok=" + (f.ok ? "True" : "False") + ")";
        });

    // Kept in a named variable because defineCornerArrays takes the class by reference and further
    // members are added after it.
    py::class_<RefinedCorners> refined(m, "RefinedCorners",
                                       R"doc(The corners of refine_board_corners and their fits.

Arrays with one row per corner: corners (float32, (n, 2)), quality, symmetry, residual
(float64), covariance (float64, (n, 2, 2)), iterations, converged, located, ok; and win, the
window side, and method, the method's name. len() is the number of corners.)doc");
    defineCornerArrays(refined);
    refined.def_readonly("method", &RefinedCorners::method)
        .def("__repr__", [](const RefinedCorners& r) {
            size_t ok = 0;
            // Adding a bool counts 1 for each refined corner, so 54 corners with two failures
            // print as "54 corners, 52 refined".
            for (const CornerFit& f : r.fits) ok += f.ok;
            return "RefinedCorners(" + std::to_string(r.corners.size()) + " corners, " +
                   std::to_string(ok) + " refined, method='" + r.method +
                   "', win=" + std::to_string(r.win) + ")";
        });

    py::class_<BoardDetection> detection(m, "BoardDetection",
                                         R"doc(One image's chequerboard, from detect_board.

found: the whole board was found. The per-corner arrays as for RefinedCorners (no rows when
the board was not found), the corners row after row in findChessboardCorners' order; win, the
window side used; unrefined, how many corners kept findChessboardCorners' place because their
refinement failed. For a circle grid (kind "circles" or "acircles"): corners are the circles'
centres in findCirclesGrid's order, measured as grey-weighted centroids, areas their areas, the
per-corner fit arrays empty, and unrefined how many kept findCirclesGrid's centre. For a
ChArUco board (kind "charuco", pattern its squares, square and marker their lengths,
dictionary one of OpenCV's predefined ones): the corners it shows (found when 6 or more are),
with their ids and fits.)doc");
    // BoardDetection gets the same array properties as RefinedCorners from the same code, so a
    // script can use either result. This needs its members corners, fits and win to keep those
    // names.
    defineCornerArrays(detection);
    detection.def_readonly("found", &BoardDetection::found)
        .def_readonly("unrefined", &BoardDetection::unrefined)
        .def_property_readonly(
            "areas", [](const BoardDetection& d) { return vectorArray(d.areas); },
            "float64 array (n,): circle grids: each circle's area, px (empty for a chequerboard)")
        .def_property_readonly(
            "ids",
            [](const BoardDetection& d) {
                // A copy with NumPy's dtype for a C int. It can be passed on as one view's entry
                // in calibrate's ids, in step with the rows of corners.
                py::array_t<int> out(static_cast<py::ssize_t>(d.ids.size()));
                std::copy(d.ids.begin(), d.ids.end(), out.mutable_data());
                return out;
            },
            "int array (n,): ChArUco boards: each corner's id among the board's inner corners "
            "(empty for the other boards)")
        .def_readonly("markers", &BoardDetection::markers, "ChArUco boards: the markers found")
        .def("__repr__", [](const BoardDetection& d) {
            // Without a board the counts and the window say nothing, so they are left out.
            // std::string is spelt out because both returns of the lambda must have the same type.
            if (!d.found) return std::string("BoardDetection(found=False)");
            return "BoardDetection(found=True, " + std::to_string(d.corners.size()) +
                   " corners, unrefined=" + std::to_string(d.unrefined) +
                   ", win=" + std::to_string(d.win) + ")";
        });
}

void bindCalibrationClass(py::module_& m) {
    // Arrays and dicts are copies made at each access, so a script that edits camera_matrix
    // changes its own copy and not the camera that write_calibration would save.
    py::class_<CameraCalibration>(m, "Calibration",
                                  R"doc(A calibrated camera and how well the views fit it.

Made by calibrate() and read_calibration(). Attributes: image_size (width, height); pattern
(cols, rows); square; kind ("chessboard", "circles" or "acircles") and circle_diameter (the
diameter a circle grid's centroids were corrected for, or 0); model ("pinhole" or "fisheye"); flags (of that model's calibration);
camera_matrix (3 x 3 float64); distortion (pinhole: k1, k2, p1, p2, k3 and more with the
rational flags; fisheye: k1 to k4); rms (RMS reprojection error over all corners, px);
per_view_errors (px, one per view); intrinsics_std (standard deviations of fx, fy, cx, cy and
the distortion); rotations and translations (one Rodrigues vector and one translation per view,
board to camera, (views, 3)); reprojected (float32, (views, n, 2): the board's corners as the
camera projects them, residual = detected - reprojected; no views when read from a file).
Recorded in camera files written by tqcv calibrate: view_names (the image of each view),
held_out ((overall, per_view) leave-one-view-out errors, or None) and settings (a dict of how
the corners were found, as text). uncertainty: the projection uncertainty at the image's centre
and corners (a dict of distance, centre, top_left, top_right, bottom_left, bottom_right, px;
see projection_uncertainty), for points at infinity after calibrate, or None.)doc")
        .def_property_readonly("image_size",
                               [](const CameraCalibration& c) {
                                   // A plain (width, height) tuple, which can be given back to
                                   // calibrate as image_size without turning it.
                                   return std::make_pair(c.imageSize.width, c.imageSize.height);
                               })
        .def_property_readonly("pattern",
                               [](const CameraCalibration& c) {
                                   return std::make_pair(c.pattern.width, c.pattern.height);
                               })
        .def_readonly("square", &CameraCalibration::square)
        .def_property_readonly("model",
                               [](const CameraCalibration& c) { return cameraModelName(c.model); })
        .def_property_readonly("kind",
                               [](const CameraCalibration& c) { return boardKindName(c.kind); })
        .def_readonly("circle_diameter", &CameraCalibration::circleDiameter)
        .def_readonly("flags", &CameraCalibration::flags)
        .def_property_readonly(
            "camera_matrix",
            [](const CameraCalibration& c) { return matrixArray(c.cameraMatrix.val, 3, 3); })
        .def_property_readonly("distortion",
                               [](const CameraCalibration& c) { return vectorArray(c.distortion); })
        .def_readonly("rms", &CameraCalibration::rms)
        .def_property_readonly(
            "per_view_errors",
            [](const CameraCalibration& c) { return vectorArray(c.perViewErrors); })
        .def_property_readonly(
            "intrinsics_std",
            [](const CameraCalibration& c) { return vectorArray(c.intrinsicsStdDev); })
        .def_property_readonly("rotations",
                               [](const CameraCalibration& c) { return vec3Array(c.rotations); })
        .def_property_readonly("translations",
                               [](const CameraCalibration& c) { return vec3Array(c.translations); })
        .def_property_readonly("reprojected", &reprojectedArray)
        .def_readonly("view_names", &CameraCalibration::viewNames)
        .def_property_readonly("held_out",
                               [](const CameraCalibration& c) -> py::object {
                                   // An empty list by view is the sign that no held-out errors
                                   // were recorded. The lambda's return type is stated because
                                   // None and the tuple are different C++ types.
                                   if (c.heldOut.perView.empty()) return py::none();
                                   return py::make_tuple(c.heldOut.overall,
                                                         vectorArray(c.heldOut.perView));
                               })
        .def_property_readonly("uncertainty", &uncertaintySummary)
        .def_property_readonly("settings",
                               [](const CameraCalibration& c) {
                                   // A new dict at each access; entries added to it in Python do
                                   // not reach the calibration or a file written from it.
                                   py::dict d;
                                   for (const auto& [name, value] : c.settings)
                                       d[name.c_str()] = value;
                                   return d;
                               })
        .def("__repr__", [](const CameraCalibration& c) {
            // The number of views is taken from the rotations, so a camera without board poses
            // prints views=0 even if it has errors by view. fx and fy are the first two entries on
            // the matrix diagonal.
            return "Calibration(image_size=" + pairText(c.imageSize.width, c.imageSize.height) +
                   ", pattern=" + pairText(c.pattern.width, c.pattern.height) +
                   ", views=" + std::to_string(c.rotations.size()) + ", rms=" + shortNumber(c.rms) +
                   ", fx=" + shortNumber(c.cameraMatrix(0, 0)) +
                   ", fy=" + shortNumber(c.cameraMatrix(1, 1)) + ")";
        });
}

// calibrate and what judges and keeps a calibration: held-out errors, the projection and
// residual uncertainties, the camera file.
void bindCalibrationFunctions(py::module_& m) {
    // pybind11 pairs these names with the C++ parameters by position alone, so both lists must
    // change together. Everything after kw_only must be named in the call, which lets options be
    // added there without breaking positional callers.
    m.def("calibrate", &calibrate, py::arg("views"), py::arg("pattern"), py::arg("square"),
          py::arg("image_size"), py::arg("flags") = 0, py::arg("max_iter") = 30,
          py::arg("epsilon") = DBL_EPSILON, py::arg("min_views") = kMinCalibrationViews,
          py::kw_only(), py::arg("model") = "pinhole", py::arg("kind") = "chessboard",
          py::arg("circle_diameter") = 0.0, py::arg("ids") = py::none(), kCalibrateDoc);
    m.def(
        "estimate_circle_diameter",
        [](const CameraCalibration& c, const std::vector<std::vector<double>>& areas) {
            // The lambda turns the library's out-parameters into a return value or an exception.
            // It runs with the GIL held, and pybind11 has already copied the nested sequences of
            // areas into vectors.
            double diameter = 0;
            std::string error;
            if (!estimateCircleDiameter(c, areas, &diameter, &error)) raiseCalibrationError(error);
            return diameter;
        },
        py::arg("calibration"), py::arg("areas"),
        R"doc(A circle grid's circle diameter, in the unit of the square: the library's
tqcv::estimateCircleDiameter. areas: one sequence per calibrated view of each circle's area in
pixels (BoardDetection.areas); calibration: from calibrate() on the same views' centres. Each
area over the area the camera images a unit of the board to at that circle; the median over
every circle. Raises CalibrationError when the counts differ from the calibration's.)doc");
    // The names and defaults repeat calibrate's, so one set of arguments can be passed to both. A
    // default changed in only one place would make this judge another calibration than the one the
    // caller ran.
    m.def("held_out_errors", &heldOut, py::arg("views"), py::arg("pattern"), py::arg("square"),
          py::arg("image_size"), py::arg("flags") = 0, py::arg("max_iter") = 30,
          py::arg("epsilon") = DBL_EPSILON, py::arg("min_views") = kMinCalibrationViews,
          py::kw_only(), py::arg("model") = "pinhole", py::arg("kind") = "chessboard",
          py::arg("circle_diameter") = 0.0, py::arg("ids") = py::none(),
          R"doc(Leave-one-view-out errors of calibrate with the same arguments: the library's
tqcv::heldOutErrors. Each view is left out in turn, the camera calibrated from the others, the
view's board pose fitted to its corners with that camera and its corners' RMS distance from their
projections taken. Returns (overall, per_view): the RMS over every left-out corner and a float64
array of each view's, in px; the error to expect on a new view, where calibrate's rms is lowered
by the fitted views themselves. Raises CalibrationError as calibrate does, naming the view left
out when the others cannot fix a camera (with 3 views, leaving one out leaves too few).)doc");
    // The default distance of 0 stands for points at infinity, not for points at the camera.
    // distance is not checked on this side; a bad one comes back as a CalibrationError.
    m.def("projection_uncertainty", &projectionUncertaintyAt, py::arg("calibration"),
          py::arg("pixels"), py::arg("distance") = 0.0,
          R"doc(How precisely the calibrated camera projects points seen at each pixel of an
(n, 2) array (x, y): the library's tqcv::projectionUncertainty. A float64 array of the
worst-direction standard deviation (px) of the projection of a point on the ray through the
pixel, at distance (in the board's unit) or at infinity (0), held fixed relative to the boards:
the uncertainty of every fitted parameter, camera and board poses, from the corners' scatter
(the RMS, as OpenCV's standard deviations take it). NaN where the fitted distortion folds
back before the pixel. Small near the fitted corners, large where no board was seen. Needs the
board poses (a Calibration from calibrate, or read from a file with extrinsic_parameters);
raises CalibrationError otherwise, for a negative distance, or when the views do not fix the
fitted parameters.)doc");
    // The covariances have to be given view by view in the order of the calibrated views; each
    // item is converted to (n, 2, 2) doubles before the library compares the counts.
    m.def("residual_uncertainty", &residualUncertaintyOf, py::arg("calibration"), py::arg("views"),
          py::arg("covariances"),
          R"doc(The calibration's residuals against the corners' own covariances: the library's
tqcv::residualUncertainty. views: the corner arrays given to calibrate; covariances: per view an
(n, 2, 2) array (detect_board's covariance). Returns a dict: corners; corner_sd (the corners'
median standard deviation per axis, px); normalised_rms (the residuals in units of the
covariances, 1 when they explain them); model_error (px per axis: what the corners' images do not
explain, 0 when they do); median_distance and within_2_sigma (the residuals' Mahalanobis distance
with the model error added: 1.18 and 0.865 for normal errors). Raises CalibrationError when the
counts differ from the calibration's or a covariance bounds nothing.)doc");
    m.def("write_calibration", &writeCalibrationTo, py::arg("path"), py::arg("calibration"),
          R"doc(Writes a Calibration to a camera file: the library's tqcv::writeCalibration.

YAML, or XML or JSON for names ending in .xml or .json, with the keys of OpenCV's calibration
sample (image_width, image_height, board_width, board_height, square_size, flags,
camera_matrix, distortion_coefficients, avg_reprojection_error, per_view_reprojection_errors,
extrinsic_parameters), readable with cv2.FileStorage. path: str, bytes or os.PathLike. The
file appears whole or not at all; an OSError names the file when it cannot be written.)doc");
    // The result can be used wherever a Calibration is taken, within what the file holds:
    // projection_uncertainty, for example, still needs the board poses.
    m.def("read_calibration", &readCalibrationFrom, py::arg("path"),
          R"doc(Reads a camera file written by write_calibration (or any file with camera_matrix,
distortion_coefficients, image_width and image_height): the library's tqcv::readCalibration.

Returns a Calibration without reprojected corners. Raises
FileNotFoundError, IsADirectoryError, PermissionError or OSError when the file cannot be read,
ValueError when it holds no camera.)doc");
}

// The docstrings of the rig's class and function.
constexpr const char* kStereoCalibrationDoc = R"doc(Two cameras on one rig and how they sit.

Made by stereo_calibrate(). left and right: each camera's Calibration; rotation (3 x 3) and
translation (3,): a point X of the left camera's frame is rotation @ X + translation in the
right one's (in the unit of the square); essential and fundamental (3 x 3, for undistorted
pixels); rms (px, of cv::stereoCalibrate over both views; for the fisheye model, whose stereo
calibration gives no per-view errors, the same measure with each pair's board pose fitted to
both views); per_pair_errors ((pairs, 2): left and right RMS, px; NaN for a pair left out of
the rig's fit); pair_corners ((pairs,): the corners both views of a pair hold);
epipolar_error (the mean distance of a corner to its partner's epipolar line, both ways, on
undistorted corners, px: OpenCV's stereo sample's "average epipolar err"); r1, r2 (3 x 3), p1,
p2 (3 x 4) and q (4 x 4): the rectification (cv::stereoRectify, or cv::fisheye's), zero
disparity at infinity.)doc";

constexpr const char* kStereoCalibrateDoc =
    R"doc(Calibrates a stereo rig from paired views: the library's tqcv::stereoCalibrate.

left_views[i] and right_views[i] are the corners of one board seen by both cameras at once,
each as calibrate() takes its views, with calibrate()'s model, kind and circle_diameter (a
circle grid's centroids are corrected on each side). Views of part of a board (ChArUco) take
left_ids and right_ids, one list of corner ids per view; the rig is then fitted to the corners
both views of a pair hold, and pairs sharing fewer than 6 are left out of that fit (NaN in
per_pair_errors, their count in pair_corners). Each camera is calibrated alone, then
cv::stereoCalibrate (cv::fisheye::stereoCalibrate for model='fisheye') fits the rig with those
intrinsics fixed, and it is rectified. Returns a StereoCalibration; raises CalibrationError
naming the pair or the camera when the views do not pair or a camera cannot be calibrated.)doc";

}  // namespace

// Registers the rig's class before the functions that return or take it. It stands outside the
// unnamed namespace and so has external linkage; bindCalibration calls it last, after Calibration
// is registered, as left and right are of that class.
void bindStereo(py::module_& m) {
    // left and right are handed out as references into this object, and pybind11 keeps the rig
    // alive as long as either is in use, so taking rig.left copies no calibration. The matrices,
    // in contrast, are copied into new arrays.
    py::class_<StereoCalibration>(m, "StereoCalibration", kStereoCalibrationDoc)
        .def_readonly("left", &StereoCalibration::left)
        .def_readonly("right", &StereoCalibration::right)
        .def_property_readonly(
            "rotation",
            [](const StereoCalibration& s) { return matrixArray(s.rotation.val, 3, 3); })
        .def_property_readonly("translation",
                               [](const StereoCalibration& s) {
                                   // The vector is copied as a 3 x 1 matrix and then flattened to
                                   // shape (3,). With a (3, 1) array, R @ X + t for a single point
                                   // X would broadcast to 3 x 3 instead of giving a vector.
                                   return matrixArray(s.translation.val, 3, 1).attr("ravel")();
                               })
        .def_property_readonly(
            "essential",
            [](const StereoCalibration& s) { return matrixArray(s.essential.val, 3, 3); })
        .def_property_readonly(
            "fundamental",
            [](const StereoCalibration& s) { return matrixArray(s.fundamental.val, 3, 3); })
        .def_readonly("rms", &StereoCalibration::rms)
        .def_readonly("epipolar_error", &StereoCalibration::epipolarError)
        .def_property_readonly(
            "per_pair_errors",
            [](const StereoCalibration& s) {
                py::array_t<double> out(
                    {static_cast<py::ssize_t>(s.perPairErrors.size()), py::ssize_t(2)});
                // Column 0 is the left camera and column 1 the right. NaN entries are copied as
                // they are, so a mean over the column in Python needs nanmean when pairs were left
                // out of the fit.
                for (std::size_t i = 0; i < s.perPairErrors.size(); ++i)
                    for (int k = 0; k < 2; ++k) out.mutable_at(i, k) = s.perPairErrors[i][k];
                return out;
            })
        .def_property_readonly(
            "pair_corners",
            [](const StereoCalibration& s) {
                // One entry for each pair, in the order the views were given, so it lines up with
                // the rows of per_pair_errors.
                py::array_t<int> out(static_cast<py::ssize_t>(s.pairCorners.size()));
                std::copy(s.pairCorners.begin(), s.pairCorners.end(), out.mutable_data());
                return out;
            })
        .def_property_readonly(
            "r1", [](const StereoCalibration& s) { return matrixArray(s.r1.val, 3, 3); })
        .def_property_readonly(
            "r2", [](const StereoCalibration& s) { return matrixArray(s.r2.val, 3, 3); })
        .def_property_readonly(
            "p1", [](const StereoCalibration& s) { return matrixArray(s.p1.val, 3, 4); })
        .def_property_readonly(
            "p2", [](const StereoCalibration& s) { return matrixArray(s.p2.val, 3, 4); })
        .def_property_readonly(
            "q", [](const StereoCalibration& s) { return matrixArray(s.q.val, 4, 4); })
        .def("__repr__", [](const StereoCalibration& s) {
            // Counts all the pairs given, also those left out of the rig's fit, because they keep
            // a row in the errors.
            return "StereoCalibration(pairs=" + std::to_string(s.perPairErrors.size()) +
                   ", rms=" + shortNumber(s.rms) +
                   ", epipolar_error=" + shortNumber(s.epipolarError) + ")";
        });
    // flags, the stopping rule and min_views have calibrate's defaults and serve both cameras;
    // there is no way to give the two sides different ones. The ids are separate because each
    // camera may see another part of the board.
    m.def("stereo_calibrate", &stereoCalibrateViews, py::arg("left_views"), py::arg("right_views"),
          py::arg("pattern"), py::arg("square"), py::arg("image_size"), py::arg("flags") = 0,
          py::arg("max_iter") = 30, py::arg("epsilon") = DBL_EPSILON,
          py::arg("min_views") = kMinCalibrationViews, py::kw_only(), py::arg("model") = "pinhole",
          py::arg("kind") = "chessboard", py::arg("circle_diameter") = 0.0,
          py::arg("left_ids") = py::none(), py::arg("right_ids") = py::none(), kStereoCalibrateDoc);
    m.def("write_stereo_calibration", &writeStereoTo, py::arg("path"), py::arg("stereo"),
          R"doc(Writes a StereoCalibration under the keys of OpenCV's stereo sample (M1, D1,
M2, D2, R, T, R1, R2, P1, P2, Q) with E, F, image_width, image_height, rms, epipolar_error and
per_pair_errors; YAML, or XML or JSON by the name's ending, readable with cv2.FileStorage. The
file appears whole or not at all; OSError names the file when it cannot be written.)doc");
}

// The entry point of this group. The exception type comes first, since the functions bound
// afterwards raise through it, then the classes, then the functions that use them.
void bindCalibration(py::module_& m) {
    // The module must already have its CalibrationError when this runs; otherwise the attribute
    // lookup throws and the import fails. ptr() only borrows, and the temporary that holds the
    // reference is gone at the end of this statement.
    calibrationErrorType = m.attr("CalibrationError").ptr();
    // Takes a reference of our own, so the pointer stays good even if a script deletes or replaces
    // the module's attribute. It has no matching decrement.
    Py_INCREF(calibrationErrorType);

    m.attr("MIN_CORNER_QUALITY") = kMinCornerQuality;
    // The classes are registered before the functions, because pybind11 writes each signature when
    // a function is bound: a class it does not know yet would appear in help() under its C++ name.
    bindCornerClasses(m);
    bindCalibrationClass(m);

    m.def("corner_methods", &cornerMethodTable,
          "The corner methods of refine_board_corners and detect_board: a dict of name to "
          "description, the default first.");

    m.def("patch_radius", &patchRadiusOf, py::arg("size"),
          "The point-symmetry patch radius for a whole patch given to locate_crossing: a sixth of "
          "its shorter side, at least 2 (the order of the two sides does not matter).");

    // start has no default because the refinement only moves a point that is already close.
    // max_shift 0 does not mean "no movement": it selects the limit derived from the radius.
    m.def("refine_symmetric", &refineSymmetricAt, py::arg("image"), py::arg("start"),
          py::arg("radius") = 5, py::arg("smoothing") = 1.0, py::arg("max_iter") = 30,
          py::arg("tolerance") = 1e-4, py::arg("max_shift") = 0.0, kRefineSymmetricDoc);
    // Has the same radius and smoothing defaults as refine_symmetric, so that measuring at a
    // refined point with default arguments gives numbers comparable with the fit's own.
    m.def("measure_symmetric", &measureSymmetricAt, py::arg("image"), py::arg("point"),
          py::arg("radius") = 5, py::arg("smoothing") = 1.0, kMeasureSymmetricDoc);
    // win defaults to a fixed 11 here, whereas detect_board defaults to 0 and derives it: this
    // function is given a bare list of corners and no pattern from which to take a spacing.
    m.def("refine_board_corners", &refineBoardCorners, py::arg("image"), py::arg("corners"),
          py::arg("win") = 11, py::arg("method") = "symmetric", py::arg("smoothing") = 1.0,
          py::arg("max_iter") = 30, py::arg("tolerance") = 1e-4, py::arg("epsilon") = 0.001,
          kRefineBoardCornersDoc);
    // square and marker default to 0 because they matter only for ChArUco boards, where the caller
    // has to set them for the layout check to pass. The new-style arguments are keyword-only, so
    // the older positional order stays as it is.
    m.def("detect_board", &detectBoardIn, py::arg("image"), py::arg("pattern"),
          py::arg("method") = "symmetric", py::arg("win") = 0, py::arg("smoothing") = 1.0,
          py::arg("max_iter") = 30, py::arg("tolerance") = 1e-4, py::arg("epsilon") = 0.001,
          py::arg("find_flags") = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE,
          py::kw_only(), py::arg("kind") = "chessboard", py::arg("square") = 0.0,
          py::arg("marker") = 0.0, py::arg("dictionary") = "DICT_4X4_50", kDetectBoardDoc);
    // Useful for choosing win for refine_board_corners when the corners come from another
    // detector; pattern and image_size are needed because the list alone shows neither the
    // neighbours nor the limits.
    m.def("board_window", &boardWindowFor, py::arg("corners"), py::arg("pattern"),
          py::arg("image_size"),
          "The window side detect_board chooses for a board's corners (an (n, 2) array in "
          "findChessboardCorners' order): the odd number nearest 0.7 of the shortest distance "
          "between neighbouring corners, at least 5 and at most what the image (width, height) "
          "allows; 11 when the list does not hold cols * rows corners.");
    // The kind given here must be the one the corners were detected with: the two layouts differ.
    // For 'acircles' with square 10, column 1 of row 1 lies at ((2 + 1) * 10, 10, 0) = (30, 10,
    // 0), and for the others at (10, 10, 0).
    m.def("board_points", &boardPointsOf, py::arg("pattern"), py::arg("square"),
          py::arg("kind") = "chessboard",
          "The board's corners in its own plane: a float32 array (cols * rows, 3) of (i * square, "
          "j * square, 0) for row j and column i, in findChessboardCorners' order (the object "
          "points of cv2.calibrateCamera); for kind 'acircles', ((2 i + j % 2) * square, "
          "j * square, 0), as OpenCV's calibration sample lays an asymmetric circle grid.");
    bindCalibrationFunctions(m);
    bindStereo(m);
}

}  // namespace python
}  // namespace tqcv
