// tqcvtools.label, BlobSet, Blob and Feature: blob sets from NumPy images, their measures as
// properties and table columns made from the library's feature table.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>
#include <tqcvtools/files.hpp>
#include <tqcvtools/image.hpp>

#include "array_image.hpp"
#include "bindings.hpp"
#include "output_file.hpp"

namespace tqcv {
namespace python {

namespace {

// ---- Sets and blobs ------------------------------------------------------------------------

// A blob set as Python holds it. Python's sets never change once made (filters make new
// ones), so a blob is named by its set and index. Measuring fills caches inside the blobs, so
// every use of the set happens under its mutex, with the GIL released.
//
// Border measures are made on copies of the blobs: a blob keeps its first external perimeter
// for life, and a copy inherits it, so no blob that Python holds is ever given one; every
// border measure then answers for the mask and flags it was asked with.
struct SetHolder {
    // Makes an empty set to be filled by AddBlob or Filter. The size is handed over from the
    // source set, or from image_shape for a window, because checkSize and labelImageOfSet read it
    // from the holder and an empty set has no image to take it from.
    SetHolder(int w, int h) : width(w), height(h) {}
    SetHolder(IplImage* image, IplImage* mask, unsigned char background,
              const LabelOptions& options)
        : set(image, mask, background, options), width(image->width), height(image->height) {}

    // Filled before the holder is handed to Python and not added to afterwards, which is why
    // several callers read GetNumBlobs without taking the mutex. Whatever touches the blobs
    // themselves has to go through withSet.
    CBlobResult set;
    std::mutex mutex;
    // For a set labelled as a window this is the width of the larger image, not of the array that
    // was labelled. Images and masks given to features are compared with it.
    int width;  // of the labelled image
    int height;
};
using SetPtr = std::shared_ptr<SetHolder>;

// Runs the work on the set with the GIL released and the set locked. The work touches no
// Python object; the lock is never waited for while the GIL is held, so no thread can hold
// one and wait for the other.
template <class Work>
auto withSet(SetHolder& holder, Work&& work) -> decltype(work()) {
    // The order of these two declarations matters. Locals are destroyed in reverse, so the mutex
    // is released before the GIL is taken back; swapped, a thread would wait for the GIL while
    // holding the set, and another holding the GIL could wait for the set. The result is built
    // before both are undone, so the work has to return plain C++ values and leave Python objects
    // to the caller.
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(holder.mutex);
    return work();
}

// Copies of this handle share one SetHolder, so passing a BlobSet by value copies no blobs.
struct BlobSet {
    SetPtr holder;
};

// Sharing the holder keeps the whole set alive for as long as Python holds one of its blobs, even
// when the BlobSet itself is gone. The index is resolved beforehand, by indexFrom or by a loop
// over the count, and is not checked again here.
struct Blob {
    SetPtr holder;
    int index;
    // The reference points into the shared set, so call this inside withSet and copy out what is
    // needed before the work returns.
    CBlob& blob() const { return *holder->set.GetBlob(index); }
};

// CBlobContour keeps its start point for itself and its friends; a member-wise copy in a
// derived class reads it.
struct ContourStart : CBlobContour {
    // Used as a short-lived temporary inside withSet: the contour is copied, its start point is
    // taken out by value and the copy goes away again.
    explicit ContourStart(const CBlobContour& contour) : CBlobContour(contour) {}
    using CBlobContour::GetStartPoint;
};

// ---- Features --------------------------------------------------------------------------------

constexpr unsigned kGrey = kFeatureNeedsGrey;
constexpr unsigned kMask = kFeatureNeedsMask;
constexpr unsigned kParameters = kFeatureNeedsParameters;

// The keyword arguments a feature takes, by what its table row says it needs, in the order
// they are taken positionally. x and y are the point of the point features.
struct ArgumentSpec {
    // Also the keyword that setArgument matches, so a name added here needs a branch there.
    const char* name;
    // One bit, tested against FeatureInfo::inputs. An argument is accepted when the feature's row
    // has that bit set.
    unsigned input;
};
// Rows are filtered by input but keep this order, so the order is part of the Python interface. A
// feature that needs just a mask accepts mask, x_border, y_border, and a call with (None, True)
// therefore means mask=None, x_border=True. Moving a row changes the meaning of positional calls.
const ArgumentSpec kArguments[] = {
    {"image", kGrey},   {"mask", kMask},    {"x_border", kMask}, {"y_border", kMask},
    {"p", kParameters}, {"q", kParameters}, {"x", kParameters},  {"y", kParameters},
};

// Joins the names with commas: the separator is left out while the text is still empty, so there
// is none at the front. It is called when an unknown name is being reported.
std::string knownFeatures() {
    std::string names;
    for (const FeatureInfo& f : featureTable())
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// Returns a reference to the library's own row, not a copy, because Feature and BoundFeature keep
// its address for as long as they live.
const FeatureInfo& featureNamed(const std::string& name) {
    const FeatureInfo* info = findFeature(name.c_str());
    if (!info)
        throw py::value_error("unknown feature '" + name + "' (known: " + knownFeatures() + ")");
    return *info;
}

// Gives the accepted names in positional order, such as "mask, x_border, y_border", or an empty
// text for a feature without arguments. The error messages, the docstrings of Blob's methods and
// feature_table() share it, so they agree with what parseFeature accepts.
std::string signatureOf(const FeatureInfo& info) {
    std::string text;
    for (const ArgumentSpec& a : kArguments)
        if (info.inputs & a.input) text += (text.empty() ? "" : ", ") + std::string(a.name);
    return text;
}

// A feature with the values its operator is made with. Images are kept as the caller's arrays
// and checked against the set they are used on.
struct Feature {
    // Points at a row of the library's table and is not owned. It is null just until parseFeature
    // sets it, and the other functions read it without a test.
    const FeatureInfo* info = nullptr;
    // Being Python references, this and mask may be copied or dropped only with the GIL held. That
    // is why features are parsed and bound before withSet and not inside its work.
    py::object image = py::none();
    py::object mask = py::none();
    bool xBorder = false;
    bool yBorder = false;
    int p = 0;
    int q = 0;
    double x = 0.0;
    double y = 0.0;
    std::string column;
    // parseFeature also searches this list to refuse an argument given both by position and by
    // keyword.
    std::vector<std::string> given;  // argument names given, for repr
};

// An int (or NumPy integer, not a bool) that fits an int; nullopt for any other value.
std::optional<int> intValue(py::handle value) {
    // Python's bool is a subclass of int and would pass the index check, so it is turned away
    // first: True is not taken as 1.
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) return std::nullopt;
    // PyNumber_Index returns a new reference, hence the steal. It runs the object's own __index__,
    // which may raise, and that exception is passed on instead of becoming nullopt.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // A Python int has no size limit. Beyond long long the call sets overflow to 1 or -1 and
    // raises nothing, so the next line can refuse the value quietly; 2147483648 fits long long but
    // fails the range test there.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

int intArgument(py::handle value, const char* feature, const char* name) {
    // The type is tested here although intValue tests it too, so that an empty result below can
    // mean only that the number is out of range. This gives TypeError for 2.5 and ValueError for
    // 2147483648.
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(feature) + ": " + name + " must be an int");
    const std::optional<int> v = intValue(value);
    if (!v) throw py::value_error(std::string(feature) + ": " + name + " is out of range");
    return *v;
}

double floatArgument(py::handle value, const char* feature, const char* name) {
    const double v = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble reports failure by returning -1.0 with an error set, but -1.0 is also a
    // valid argument. Both conditions are needed to tell them apart.
    if (v == -1.0 && PyErr_Occurred()) {
        // Drops Python's own error before a C++ exception is thrown in its place, so that no stale
        // error stays pending beside the new one.
        PyErr_Clear();
        throw py::type_error(std::string(feature) + ": " + name + " must be a number");
    }
    return v;
}

// Expects a name that parseFeature has already found among the accepted ones. There is no final
// else: an unknown name would set nothing and still be recorded as given.
void setArgument(Feature& f, const std::string& name, py::handle value) {
    const char* feature = f.info->name;
    // Images and masks are stored without a check because the set they must fit is not known yet;
    // bind checks them. The border flags go through Python's truth test, so values other than bool
    // are taken as well.
    if (name == "image")
        f.image = py::reinterpret_borrow<py::object>(value);
    else if (name == "mask")
        f.mask = py::reinterpret_borrow<py::object>(value);
    else if (name == "x_border")
        f.xBorder = py::bool_(py::reinterpret_borrow<py::object>(value));
    else if (name == "y_border")
        f.yBorder = py::bool_(py::reinterpret_borrow<py::object>(value));
    else if (name == "p")
        f.p = intArgument(value, feature, "p");
    else if (name == "q")
        f.q = intArgument(value, feature, "q");
    else if (name == "x")
        f.x = floatArgument(value, feature, "x");
    else if (name == "y")
        f.y = floatArgument(value, feature, "y");
    f.given.push_back(name);
}

// The arguments of a feature's operator from Python's positional and keyword arguments; only
// those that its inputs name are accepted. With allowColumn, "column" names its table column.
Feature parseFeature(const FeatureInfo& info, const py::args& args, const py::kwargs& kwargs,
                     bool allowColumn) {
    // Starts from the defaults of the feature's row, then applies positional arguments and after
    // them keywords, so whatever the caller leaves out keeps its default.
    Feature f;
    f.info = &info;
    f.column = info.name;
    // The border flags have defaults that depend on the feature, so they are asked of the library
    // and do not stay at the struct's false.
    const FeatureArguments defaults = defaultArguments(info);
    f.xBorder = defaults.xBorder;
    f.yBorder = defaults.yBorder;
    // Holds pointers to the literals in kArguments. The index in this list is the positional place
    // of an argument for this feature.
    std::vector<const char*> accepted;
    for (const ArgumentSpec& a : kArguments)
        if (info.inputs & a.input) accepted.push_back(a.name);
    const std::string takes =
        accepted.empty() ? "takes no arguments" : "takes (" + signatureOf(info) + ")";

    // This test is what keeps accepted[i] in range in the loop below. A feature without arguments
    // has an empty list, so a single positional argument is already too many.
    if (args.size() > accepted.size())
        throw py::type_error(std::string(info.name) + " " + takes + ", got " +
                             std::to_string(args.size()) + " positional arguments");
    for (std::size_t i = 0; i < args.size(); ++i) setArgument(f, accepted[i], args[i]);
    for (auto item : kwargs) {
        const std::string name = py::str(item.first);
        // Handled before the accepted names, since column is no argument of an operator and is not
        // in kArguments. When it is not allowed, it falls through and is refused like an unknown
        // keyword.
        if (allowColumn && name == "column") {
            f.column = py::str(item.second);
            continue;
        }
        bool known = false;
        for (const char* a : accepted) known = known || name == a;
        if (!known)
            throw py::type_error(std::string(info.name) + " " + takes + ", not '" + name + "'");
        // Keywords cannot repeat among themselves, so a match means that the argument was also
        // given by position, as in mean(a, image=b).
        for (const std::string& g : f.given)
            if (g == name)
                throw py::type_error(std::string(info.name) + ": '" + name + "' given twice");
        setArgument(f, name, item.second);
    }
    return f;
}

// A feature bound to one set: its images checked against the set and wrapped, and the column
// the library's measure table measures it as.
struct BoundFeature {
    // The wrapped images have to outlive the measuring, because column.arguments holds raw
    // pointers taken from them. Callers keep their BoundFeature objects in a local that lives past
    // the withSet call.
    std::optional<ArrayImage> image;
    std::optional<ArrayImage> mask;
    FeatureColumn column;
};

// Compares with the size the set stands for, which for a window is the larger image's. The message
// gives (height, width), the order of a NumPy shape, although the accessors are read width first.
void checkSize(const ArrayImage& image, const SetHolder& holder, const char* what,
               const char* feature) {
    if (image.width() != holder.width || image.height() != holder.height)
        throw py::value_error(std::string(feature) + ": the " + what + " has shape (" +
                              std::to_string(image.height()) + ", " +
                              std::to_string(image.width()) + "), the labelled image had shape (" +
                              std::to_string(holder.height) + ", " + std::to_string(holder.width) +
                              ")");
}

// Called with the GIL held. defaultImage serves grey features given no image of their own;
// a grey feature with neither is refused by the measure table.
BoundFeature bind(const Feature& f, const SetHolder& holder, py::handle defaultImage) {
    // Reading Python arrays and raising ValueError both need the GIL, so all of this happens
    // before the set is locked. Afterwards the measuring works on the raw pointers and numbers
    // alone.
    BoundFeature b;
    FeatureArguments& arguments = b.column.arguments;
    b.column.feature = f.info;
    b.column.name = f.column;
    // An image given to the Feature itself wins over the one given to table(), filter() or nth().
    // One call can thus mix features measured on different images.
    py::handle image = f.image.is_none() ? defaultImage : py::handle(f.image);
    // The default image may be a null handle or None, and both mean that there is none. A feature
    // that needs no grey image ignores it, so table() can pass the same image for all its columns
    // without a size check on those that do not use it.
    if ((f.info->inputs & kGrey) && image && !image.is_none()) {
        b.image.emplace(ArrayImage::greyAnyDepth(image, "image"));
        checkSize(*b.image, holder, "image", f.info->name);
        arguments.grey = b.image->get();
    }
    // With no mask, arguments.mask keeps its initial value and the border flags below are still
    // passed on.
    if ((f.info->inputs & kMask) && !f.mask.is_none()) {
        b.mask.emplace(ArrayImage::grey(f.mask, "mask"));
        checkSize(*b.mask, holder, "mask", f.info->name);
        arguments.mask = b.mask->get();
    }
    // These are copied for all features, whether they use them or not; unused ones carry their
    // defaults.
    arguments.xBorder = f.xBorder;
    arguments.yBorder = f.yBorder;
    arguments.p = f.p;
    arguments.q = f.q;
    arguments.x = f.x;
    arguments.y = f.y;
    // The point is passed in two forms: x and y above keep the doubles, while CvPoint2D32f holds
    // floats and so rounds a coordinate that a float cannot represent.
    arguments.point = cvPoint2D32f(f.x, f.y);
    return b;
}

// The library's measure table of the bound features; ValueError with its reason when it
// refuses them. Called with the GIL held.
MeasureTable tableOf(const std::vector<BoundFeature>& features) {
    // The table's columns come in the order of the features, so index i means the same feature in
    // both; filterSet and nthBlob rely on this when they ask for column 0. The copied columns
    // still point at the images owned by features, which must therefore outlive the table.
    std::vector<FeatureColumn> columns;
    for (const BoundFeature& b : features) columns.push_back(b.column);
    MeasureTable table;
    std::string error;
    if (!table.setColumns(std::move(columns), &error)) throw py::value_error(error);
    return table;
}

// Which feature a Python value names: a Feature, or a name with no arguments.
Feature featureFrom(py::handle value) {
    // Returns a copy with its own references to the images, so changes to the Python object's
    // lifetime do not matter to the caller.
    if (py::isinstance<Feature>(value)) return value.cast<Feature>();
    // A bare name gets the defaults of its row. A grey-level feature may still be named this way,
    // since bind can supply the image given to the call.
    if (py::isinstance<py::str>(value))
        return parseFeature(featureNamed(value.cast<std::string>()), py::args(), py::kwargs(),
                            false);
    throw py::type_error("feature: expected a feature name (str) or a tqcvtools.Feature, got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

// Hands the blob set values measured beforehand, one per call in list order: the order in
// which filtering and ranking evaluate their feature, once per blob, first to last. So every
// feature reaches Filter and GetNthBlob as the measure table measures it (border features on
// copies of the blobs).
class ReplayOperator : public COperadorBlob {
public:
    // The name is kept as a pointer and not copied. The callers pass className from the library's
    // feature table.
    ReplayOperator(std::vector<double> values, const char* name)
        : m_values(std::move(values)), m_name(name) {}
    double operator()(CBlob&) override {
        // The blob argument is ignored and the position alone decides the value. The operator must
        // be made afresh for one pass over the set it was measured on: a skipped blob or a second
        // pass would pair values with the wrong blobs. CV_DbgAssert checks this in debug builds;
        // in release builds a call past the end yields NaN.
        CV_DbgAssert(m_next < m_values.size());
        return m_next < m_values.size() ? m_values[m_next++] : std::nan("");
    }
    const char* GetNom() override { return m_name; }

private:
    std::vector<double> m_values;
    const char* m_name;
    std::size_t m_next = 0;
};

// ---- Conditions ---------------------------------------------------------------------------

struct ConditionName {
    const char* name;
    int condition;
};
const ConditionName kConditions[] = {
    {"==", ConditionEqual},      {"!=", ConditionNotEqual},       {">", ConditionGreater},
    {"<", ConditionLess},        {">=", ConditionGreaterOrEqual}, {"<=", ConditionLessOrEqual},
    {"inside", ConditionInside}, {"outside", ConditionOutside},
};

// Turns a comparison sign, a word or a numeric code into the library's condition. All failures,
// including a wrong type, end in the one ValueError below.
int conditionFrom(py::handle value) {
    if (py::isinstance<py::str>(value)) {
        const std::string text = value.cast<std::string>();
        for (const ConditionName& c : kConditions)
            if (text == c.name) return c.condition;
    } else if (const std::optional<int> code = intValue(value)) {
        // The accepted codes are the whole range from ConditionEqual to ConditionOutside, so the
        // test relies on these constants having no gaps.
        if (*code >= ConditionEqual && *code <= ConditionOutside) return *code;
    }
    throw py::value_error(
        "condition: expected one of '==', '!=', '>', '<', '>=', '<=', 'inside', "
        "'outside' (or the library's codes 3 to 10), got " +
        py::repr(value).cast<std::string>());
}

// ---- Points and codes ---------------------------------------------------------------------

std::vector<int> pointsOf(CvSeq* seq) {
    // Flattens a sequence of CvPoint into x, y, x, y and so on; a null sequence gives an empty
    // vector. It returns a vector and not a NumPy array because it runs inside withSet, where the
    // GIL is released.
    std::vector<int> xy;
    if (!seq) return xy;
    xy.reserve(static_cast<std::size_t>(seq->total) * 2);
    CvSeqReader reader;
    cvStartReadSeq(seq, &reader, 0);
    // The end is found by counting, because a CvSeqReader wraps round to the first element instead
    // of stopping.
    for (int i = 0; i < seq->total; ++i) {
        CvPoint p;
        CV_READ_SEQ_ELEM(p, reader);
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    return xy;
}

py::array_t<int32_t> pointArray(const std::vector<int>& xy) {
    // Two numbers make one row: {3, 5, 4, 5} becomes [[3, 5], [4, 5]]. An empty vector gives an
    // array of shape (0, 2), so callers can index its columns without a special case, and the copy
    // is skipped because data() may then be null.
    py::array_t<int32_t> out({static_cast<py::ssize_t>(xy.size() / 2), py::ssize_t(2)});
    if (!xy.empty()) std::memcpy(out.mutable_data(), xy.data(), xy.size() * sizeof(int));
    return out;
}

// Returns the codes as raw bytes, one per step, or an empty string when there is no chain. Like
// pointsOf it makes no Python object, so it can run inside withSet.
std::string codesOf(CBlobContour& contour) {
    std::string codes;
    CvSeq* chain = contour.GetChainCode();
    if (!chain) return codes;
    // The room has to exist first, since cvCvtSeqToArray writes straight into it. It copies total
    // elements of the sequence's own element size, so one byte per code is what makes this length
    // right.
    codes.resize(static_cast<std::size_t>(chain->total));
    if (chain->total > 0) cvCvtSeqToArray(chain, &codes[0], CV_WHOLE_SEQ);
    return codes;
}

// ---- Bindings -----------------------------------------------------------------------------

int indexFrom(const SetHolder& holder, long long index) {
    // The count is widened to long long so that negative indices can be handled before anything is
    // narrowed. With 5 blobs, -1 becomes 4, while -6 becomes -1 and is refused, as is 5. nthBlob
    // uses the same rule for ranks.
    const long long n = holder.set.GetNumBlobs();
    if (index < 0) index += n;
    if (index < 0 || index >= n)
        throw py::index_error("blob index " + std::to_string(index) + " out of range for " +
                              std::to_string(n) + " blobs");
    return static_cast<int>(index);
}

// The machine's memory, in bytes (0 when the system does not say).
std::size_t physicalMemory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    // sysconf returns -1 when it does not know, so both values are tested before they are
    // multiplied, and the product is formed in size_t. Without these constants the function
    // returns 0, which makes requireLabellingMemory skip its test.
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0)
        return static_cast<std::size_t>(pages) * static_cast<std::size_t>(size);
#endif
    return 0;
}

std::string gibibytes(std::size_t bytes) {
    char text[32];
    // The divisor is 2 to the power 30, so 1610612736 bytes print as "1.5 GiB".
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
    return text;
}

// MemoryError, in words, for an image whose labelling needs more memory than the machine
// has: said before a copy of its pixels is made (a broadcast array may hold one value for
// gigabytes of pixels), rather than by a failed labelling after it.
void requireLabellingMemory(py::handle imageObject) {
    if (!py::isinstance<py::array>(imageObject)) return;  // the image's own checks say why
    const py::array a = py::reinterpret_borrow<py::array>(imageObject);
    // Shapes that are not two-dimensional, or do not fit the int casts below, are passed over here
    // and left to the checks that follow in prepareLabelling.
    if (a.ndim() != 2 || a.shape(0) > INT_MAX || a.shape(1) > INT_MAX) return;
    // The library takes width before height, so the array's second dimension goes first.
    const std::size_t needed =
        labellingWorkspaceBytes(static_cast<int>(a.shape(1)), static_cast<int>(a.shape(0)));
    const std::size_t memory = physicalMemory();
    // An unknown memory size lets the image through. A labelling that then runs short is reported
    // by raiseLabellingMemory.
    if (memory == 0 || needed <= memory) return;
    PyErr_SetString(PyExc_MemoryError,
                    ("label: an image of shape " + shapeText(a) + " needs " + gibibytes(needed) +
                     " of working memory to label, more than this machine's " + gibibytes(memory))
                        .c_str());
    throw py::error_already_set();
}

// The threshold a Python value names: a level (a number), a band (a pair of numbers) or
// "otsu", with the tool's meanings.
Threshold thresholdFrom(py::handle value) {
    Threshold t;
    if (py::isinstance<py::str>(value)) {
        // The tool's forms: a level, "otsu" or LOW..HIGH.
        const std::string text = value.cast<std::string>();
        std::string why;
        // The parser fills t on success and why on failure; its reason is put into the message so
        // that the user sees what is wrong with the text.
        if (!parseThreshold(text, false, &t, &why))
            throw py::value_error("threshold '" + text + "': " + why +
                                  " (the forms: a level, 'LOW..HIGH', a method of "
                                  "threshold() such as 'otsu' or 'sauvola:25', or a number or "
                                  "a (low, high) pair)");
        return t;
    }
    // Just tuples and lists count as bands. Another kind of sequence goes on to the number case at
    // the end and is refused there unless it converts to a float.
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        const py::sequence band = py::reinterpret_borrow<py::sequence>(value);
        if (band.size() != 2) throw py::value_error("threshold: a band is a (low, high) pair");
        t.kind = Threshold::kBand;
        t.low = floatArgument(band[0], "label", "threshold's low");
        t.high = floatArgument(band[1], "label", "threshold's high");
        return t;
    }
    // Reached by whatever is neither text nor a pair. For example 128 gives a fixed level of
    // 128.0, while (100, 200) gave a band above.
    t.kind = Threshold::kFixed;
    t.value = floatArgument(value, "label", "threshold");
    return t;
}

// The level(s) or the image of levels a method chooses, in scikit-image's types: a level that
// is a histogram bin of an integer image is an int, multi-level Otsu's levels an array, a local
// method's levels an array of the image's shape.
py::object thresholdOf(py::handle imageObject, const std::string& methodText) {
    ArrayImage image = ArrayImage::greyAnyDepth(imageObject, "image");
    Threshold t;
    std::string why;
    // Two refusals share one message. When parsing failed, why holds the reason; when it succeeded
    // but gave a plain level or a band, why is empty and the fixed text is used.
    if (!parseThreshold(methodText, false, &t, &why) ||
        (t.kind != Threshold::kOtsu && t.kind != Threshold::kMethod))
        throw py::value_error("method '" + methodText +
                              "': " + (why.empty() ? "a method, not a level or a band" : why));
    if (isLocalThreshold(t)) {
        CIplImage levels;
        {
            // The library works here on the wrapped image and C++ objects alone. The block ends
            // before the result is examined, so the GIL is back when an exception is thrown or an
            // array is made.
            py::gil_scoped_release unlocked;
            levels.Set(thresholdLevelImage(image.get(), t, &why));
        }
        if (!levels.GetPtr()) throw py::value_error(why);
        const IplImage* l = levels.GetPtr();
        const std::vector<py::ssize_t> shape{l->height, l->width};
        // The row stride is widthStep and not width times the pixel size, because the rows of an
        // IplImage may be padded. The arrays below are made without a base object, so NumPy copies
        // the pixels and the result stays valid when levels is destroyed.
        const std::vector<py::ssize_t> strides{l->widthStep, l->depth == IPL_DEPTH_32F ? 4 : 8};
        if (l->depth == IPL_DEPTH_32F)
            return py::array_t<float>(shape, strides, reinterpret_cast<float*>(l->imageData));
        return py::array_t<double>(shape, strides, reinterpret_cast<double*>(l->imageData));
    }
    std::vector<double> levels;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = thresholdLevels(image.get(), t, &levels, &why);
    }
    if (!done) throw py::value_error(why);
    const int depth = image.get()->depth;
    // Decides the Python type of the result. Li's and the mean method's levels need not be whole
    // numbers even for an integer image, so they stay floats, as do the levels of float images.
    const bool integer = depth != IPL_DEPTH_32F && depth != IPL_DEPTH_64F &&
                         t.method != Threshold::Method::kLi && t.method != Threshold::Method::kMean;
    auto value = [&](double v) -> py::object {
        if (integer) return py::int_(static_cast<long long>(v));
        return py::float_(v);
    };
    // Other methods give one level, returned as a scalar; multi-level Otsu gives an array even
    // when it holds a single level.
    if (t.method != Threshold::Method::kMultiOtsu) return value(levels[0]);
    if (integer) {
        py::array_t<int64_t> out(static_cast<py::ssize_t>(levels.size()));
        for (std::size_t i = 0; i < levels.size(); ++i)
            out.mutable_data()[i] = static_cast<int64_t>(levels[i]);
        return out;
    }
    return py::array_t<double>(static_cast<py::ssize_t>(levels.size()), levels.data());
}

// Otsu's level of a grey image in its own units, as threshold(image, "otsu") gives it.
py::object otsuLevel(py::handle imageObject) { return thresholdOf(imageObject, "otsu"); }

// What label and label_image label: the checked image (made binary by the threshold, or from
// a deeper image's pixels that are not 0) and the checked mask.
struct LabellingInput {
    // Optional because prepareLabelling creates it after its first checks. It stays alive with the
    // struct, and the image pointer handed to the library may point into it.
    std::optional<ArrayImage> source;
    std::optional<ArrayImage> mask;
    // Set only when a threshold is applied or the source is not 8-bit. Otherwise it stays empty
    // and the source itself is labelled.
    CIplImage binary;

    LabelOptions options;

    // Call this after prepareLabelling: without a binary image it dereferences source, which is
    // empty before that.
    IplImage* image() { return binary.GetPtr() ? binary.GetPtr() : source->get(); }
    IplImage* maskImage() { return mask ? mask->get() : nullptr; }
};

// The joining label() and label_image() are asked for.
LabelOptions labelOptions(int connectivity, bool fillHoles, bool split) {
    // Checked before the arrays are looked at, so a wrong value is reported without copying or
    // thresholding an image.
    if (connectivity != 4 && connectivity != 8)
        throw py::value_error(
            "connectivity: expected 8 (blobs of 8-connected pixels, holes of "
            "4-connected ones) or 4 (the other way round; scikit-image's "
            "connectivity=1), got " +
            std::to_string(connectivity));
    LabelOptions options;
    options.connectivity = connectivity;
    options.fillHoles = fillHoles;
    options.split = split;
    return options;
}

void prepareLabelling(py::handle imageObject, py::handle maskObject, int background,
                      py::handle thresholdObject, bool invert, LabellingInput& in) {
    // The background arrives as an int so that it can be checked before the callers cast it to
    // unsigned char; unchecked, 256 would become 0 and select another set of pixels.
    if (background < 0 || background > 255)
        throw py::value_error("background: expected 0 to 255, got " + std::to_string(background));
    // Has to come before greyAnyDepth, which may copy the pixels.
    requireLabellingMemory(imageObject);
    in.source.emplace(ArrayImage::greyAnyDepth(imageObject, "image"));
    ArrayImage& source = *in.source;
    // A null handle and None both mean no mask; maskImage() then returns a null pointer.
    if (maskObject && !maskObject.is_none()) {
        in.mask.emplace(ArrayImage::grey(maskObject, "mask"));
        if (in.mask->width() != source.width() || in.mask->height() != source.height())
            throw py::value_error("mask: has shape " + shapeText(in.mask->array()) +
                                  ", the image has shape " + shapeText(source.array()));
    }
    const bool deep = source.get()->depth != IPL_DEPTH_8U;
    const bool thresholded = thresholdObject && !thresholdObject.is_none();
    // A nonzero background names a level of an 8-bit image. A deeper image is turned into 0 and
    // 255 before labelling, so such a level would no longer refer to its pixels.
    if (deep && background != 0)
        throw py::value_error("background: applies to uint8 images; give the levels of a " +
                              py::str(source.array().dtype()).cast<std::string>() +
                              " image with threshold");
    // After this the labelled image holds 0 and 255. With the default background of 0 the pixels
    // at 255 form the blobs; background=255 labels the others. An 8-bit image without a threshold
    // skips the block and is labelled as it is.
    if (thresholded || deep) {
        // Pixels above the level (in the image's units) become 255, the others 0, as the
        // tool's --threshold; a deeper image without one takes its pixels that are not 0.
        if (invert && !thresholded)
            throw py::value_error("invert: swaps the sides of a threshold; give one");
        Threshold threshold = thresholded ? thresholdFrom(thresholdObject) : Threshold();
        // Set after thresholdFrom, which knows nothing of the invert argument and returns a whole
        // new Threshold.
        threshold.invert = invert;
        std::string error;
        {
            // A failure is carried out of this block as an empty image and a text, because no
            // Python exception may be made while the GIL is released.
            py::gil_scoped_release unlocked;
            in.binary.Set(applyThreshold(source.get(), threshold, nullptr, &error));
        }
        if (!in.binary.GetPtr()) throw py::value_error("threshold: " + error);
    }
}

// The MemoryError of a labelling whose input passed every check: what it lacked was memory.
[[noreturn]] void raiseLabellingMemory(const char* function, LabellingInput& in) {
    // Callers rely on this function not returning: labelPrepared has no return after it. It needs
    // the GIL, so it must be called outside the block that released it.
    const IplImage* image = in.image();
    PyErr_SetString(PyExc_MemoryError,
                    (std::string(function) + ": the system could not give the " +
                     gibibytes(labellingWorkspaceBytes(image->width, image->height)) +
                     " of working memory that labelling an image of shape " +
                     shapeText(in.source->array()) + " needs")
                        .c_str());
    throw py::error_already_set();
}

// A pair of ints from Python, for origin and image_shape.
std::pair<long long, long long> intPair(py::handle value, const char* name) {
    // A str is a Python sequence too, and "12" would pass as a pair, so it is excluded first. The
    // length is asked last, when the value is known to be a sequence.
    if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value) ||
        py::len(value) != 2)
        throw py::type_error(std::string(name) + ": expected a pair of ints");
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    return {pair[0].cast<long long>(), pair[1].cast<long long>()};
}

// The blobs of a window of a larger image in the larger image's place.
BlobSet labelAsWindow(LabellingInput& in, unsigned char background,
                      std::pair<long long, long long> origin,
                      std::pair<long long, long long> shape) {
    // origin and shape are in NumPy's order, rows first, while the library's points and sizes take
    // x first. The two are therefore swapped wherever they cross over below.
    const IplImage* image = in.image();
    if (shape.first < 0 || shape.second < 0 || shape.first > INT_MAX || shape.second > INT_MAX)
        throw py::value_error("image_shape: expected a (rows, columns) pair of sizes");
    // The window has to lie inside completely, touching edges included: 100 rows at row 900 of a
    // 1000-row image fit exactly, while at row 950 they would end at 1050 and are refused. This
    // also guarantees that the casts to int below lose nothing.
    if (origin.first < 0 || origin.second < 0 || origin.first + image->height > shape.first ||
        origin.second + image->width > shape.second)
        throw py::value_error("origin: the window of shape " + shapeText(in.source->array()) +
                              " at (" + std::to_string(origin.first) + ", " +
                              std::to_string(origin.second) + ") does not lie inside an image " +
                              "of shape (" + std::to_string(shape.first) + ", " +
                              std::to_string(shape.second) + ")");
    // The holder takes the larger image's size, width first, so that later images and label images
    // are of that shape.
    auto holder =
        std::make_shared<SetHolder>(static_cast<int>(shape.second), static_cast<int>(shape.first));
    Blob_vector blobs;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = labelWindow(in.image(), in.maskImage(), background,
                           cvPoint(static_cast<int>(origin.second), static_cast<int>(origin.first)),
                           cvSize(holder->width, holder->height), in.options, blobs);
        // The blobs come back as owned pointers and are deleted whether or not the labelling
        // succeeded. Deleting right after AddBlob is right because the set keeps a copy of its
        // own.
        for (CBlob* blob : blobs) {
            if (done) holder->set.AddBlob(blob);
            delete blob;
        }
    }
    // Raised after the block above has ended, since it needs the GIL.
    if (!done) raiseLabellingMemory("label", in);
    return BlobSet{holder};
}

// A blob that touches the image's border, or the mask's, is cut off: it goes, as
// tqcv blobs --exclude-edges leaves it out.
BlobSet withoutEdgeBlobs(BlobSet set, IplImage* mask) {
    auto kept = std::make_shared<SetHolder>(set.holder->width, set.holder->height);
    withSet(*set.holder, [&] {
        // No Python values are involved, so this operator can be made and run inside the locked
        // work. Its result is compared with 1.0, the value that marks a touching blob, and those
        // are excluded.
        CBlobGetTouchesBorder touches(mask, true, true);
        std::as_const(set.holder->set)
            .Filter(kept->set, FilterExclude, &touches, ConditionEqual, 1.0);
    });
    return BlobSet{kept};
}

// The prepared input's blobs: in the image's own place, or in a larger image's.
BlobSet labelPrepared(LabellingInput& in, int background, py::handle originObject,
                      py::handle shapeObject) {
    const bool windowed = !originObject.is_none() || !shapeObject.is_none();
    if (windowed) {
        // The one without the other has no meaning: the place of a window cannot be checked
        // without the size of the image around it.
        if (originObject.is_none() || shapeObject.is_none())
            throw py::value_error("origin and image_shape: give both or neither");
        // The cast is lossless because prepareLabelling has limited background to 0 to 255.
        return labelAsWindow(in, static_cast<unsigned char>(background),
                             intPair(originObject, "origin"), intPair(shapeObject, "image_shape"));
    }
    try {
        // The release sits inside the try block on purpose. When the constructor throws, unwinding
        // takes the GIL back before the handler runs, and the handler needs it to raise
        // MemoryError.
        py::gil_scoped_release unlocked;
        return BlobSet{std::make_shared<SetHolder>(
            in.image(), in.maskImage(), static_cast<unsigned char>(background), in.options)};
    } catch (int code) {
        // The library throws int codes. Just the labelling failure is translated here; another
        // code is passed on unchanged.
        if (code != LabellingFailed) throw;
        raiseLabellingMemory("label", in);
    }
}

BlobSet label(py::handle imageObject, py::handle maskObject, int background,
              py::handle thresholdObject, py::handle originObject, py::handle shapeObject,
              bool invert, bool excludeEdges, int connectivity, bool fillHoles, bool split) {
    // Has to live until the end of the function, since the labelling and withoutEdgeBlobs both use
    // raw pointers into it.
    LabellingInput in;
    in.options = labelOptions(connectivity, fillHoles, split);
    prepareLabelling(imageObject, maskObject, background, thresholdObject, invert, in);
    BlobSet set = labelPrepared(in, background, originObject, shapeObject);
    return excludeEdges ? withoutEdgeBlobs(set, in.maskImage()) : set;
}

// The label image and the pixel statistics of label(...)'s blobs, without the blobs.
py::tuple labelImageOf(py::handle imageObject, py::handle maskObject, int background,
                       py::handle thresholdObject, bool invert, int connectivity, bool fillHoles,
                       bool split) {
    // Goes through the same checks and thresholding as label(), so both see the same pixels for
    // the same arguments.
    LabellingInput in;
    in.options = labelOptions(connectivity, fillHoles, split);
    prepareLabelling(imageObject, maskObject, background, thresholdObject, invert, in);
    IplImage* image = in.image();
    // Created before the GIL is released, because making an array needs it. The library then
    // writes the labels straight into this memory, using the array's own row stride.
    py::array_t<std::int32_t> labels(
        {static_cast<py::ssize_t>(image->height), static_cast<py::ssize_t>(image->width)});
    BlobLabels stats;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = tqcv::labelImage(image, in.maskImage(), static_cast<unsigned char>(background),
                                labels.mutable_data(), static_cast<std::size_t>(labels.strides(0)),
                                &stats, in.options);
    }
    if (!done) raiseLabellingMemory("label_image", in);
    py::dict table;
    // Pairs Python's column names with the vectors filled by the call above. The names must exist
    // in the feature table, since each is looked up there below to choose its dtype and an unknown
    // one raises.
    const std::pair<const char*, std::vector<double>*> columns[] = {
        {"pixel_count", &stats.pixelCount},
        {"centroid_x", &stats.centroidX},
        {"centroid_y", &stats.centroidY},
        {"min_x", &stats.minX},
        {"min_y", &stats.minY},
        {"max_x", &stats.maxX},
        {"max_y", &stats.maxY},
        {"min_x_at_min_y", &stats.firstX}};
    for (const auto& column : columns) {
        const std::vector<double>& v = *column.second;
        // The dtype table() gives the feature: whole numbers as int64.
        if (featureNamed(column.first).integer) {
            py::array_t<int64_t> values(static_cast<py::ssize_t>(v.size()));
            int64_t* out = values.mutable_data();
            for (std::size_t b = 0; b < v.size(); ++b) out[b] = static_cast<int64_t>(v[b]);
            table[column.first] = values;
        } else {
            table[column.first] = py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
        }
    }
    return py::make_tuple(labels, table);
}

BlobSet filterSet(const BlobSet& s, py::handle featureObject, py::handle conditionObject,
                  double low, std::optional<double> high, bool include, py::handle image) {
    // The feature, condition and limits are all checked, and the images bound, while the GIL is
    // held. The locked part that follows then needs no Python object.
    const Feature f = featureFrom(featureObject);
    const int condition = conditionFrom(conditionObject);
    const bool ranged = condition == ConditionInside || condition == ConditionOutside;
    // The limit is optional so that a forgotten one can be told from 0. Giving it to a one-sided
    // comparison is refused too, instead of being ignored.
    if (ranged && !high)
        throw py::value_error("filter: 'inside' and 'outside' need the high limit");
    if (!ranged && high)
        throw py::value_error("filter: only 'inside' and 'outside' take a high limit");
    std::vector<BoundFeature> bound;
    bound.push_back(bind(f, *s.holder, image));
    MeasureTable table = tableOf(bound);
    auto result = std::make_shared<SetHolder>(s.holder->width, s.holder->height);
    withSet(*s.holder, [&] {
        // The values are measured first and then replayed to Filter under the same lock. Column 0
        // is the only column of this table. The 0.0 that stands in for a missing high limit is
        // passed only for conditions that take none.
        ReplayOperator op(table.measureColumn(0, s.holder->set), f.info->className);
        std::as_const(s.holder->set)
            .Filter(result->set, include ? FilterInclude : FilterExclude, &op, condition, low,
                    high.value_or(0.0));
    });
    return BlobSet{result};
}

Blob nthBlob(const BlobSet& s, py::handle featureObject, long long rank, py::handle image) {
    const Feature f = featureFrom(featureObject);
    // Resolves the rank as if it were an index: with 5 blobs, n=-1 becomes rank 4, the smallest
    // value. An empty set has no ranks, so this raises IndexError for it.
    const int n = indexFrom(*s.holder, rank);
    std::vector<BoundFeature> bound;
    bound.push_back(bind(f, *s.holder, image));
    MeasureTable table = tableOf(bound);
    auto result = std::make_shared<SetHolder>(s.holder->width, s.holder->height);
    const bool found = withSet(*s.holder, [&] {
        ReplayOperator op(table.measureColumn(0, s.holder->set), f.info->className);
        // Stays empty when GetNthBlob finds no blob for the rank, and that is how the failure is
        // recognised. The result is reported after the lock is gone, because throwing a Python
        // error type belongs outside the work.
        CBlob chosen;
        s.holder->set.GetNthBlob(&op, n, chosen);
        if (chosen.IsEmpty()) return false;
        result->set.AddBlob(&chosen);
        return true;
    });
    if (!found)
        throw py::value_error("nth: rank " + std::to_string(n) + " of '" + f.info->name +
                              "' falls on a NaN value");
    // The copy lives at index 0 of a set of its own. It has its own mutex and does not keep the
    // source set alive.
    return Blob{result, 0};
}

py::dict table(const BlobSet& s, py::handle featuresObject, py::handle image) {
    std::vector<Feature> features;
    // With no list given, the library decides which features make up the default table; whether an
    // image was passed is what lets the grey-level ones in.
    if (!featuresObject || featuresObject.is_none()) {
        const bool withGrey = image && !image.is_none();
        for (const FeatureInfo& info : featureTable())
            if (isDefaultFeature(info, withGrey))
                features.push_back(parseFeature(info, py::args(), py::kwargs(), false));
    } else {
        // A str can be iterated as well, and "area" would be read as the features "a", "r", "e"
        // and "a". Refusing it gives an error about the argument itself.
        if (py::isinstance<py::str>(featuresObject) ||
            !py::isinstance<py::iterable>(featuresObject))
            throw py::type_error("features: expected a list of feature names or Features");
        for (py::handle item : featuresObject) features.push_back(featureFrom(item));
    }
    std::vector<BoundFeature> bound;
    // All features are bound before the table is made, and bound stays alive until the measuring
    // is over, as the columns point into its images.
    for (const Feature& f : features) bound.push_back(bind(f, *s.holder, image));
    MeasureTable measures = tableOf(bound);
    // Measures all columns under one lock and brings them out as vectors; the NumPy arrays are
    // made afterwards with the GIL held.
    const std::vector<std::vector<double>> values =
        withSet(*s.holder, [&] { return measures.measureColumns(s.holder->set); });
    py::dict out;
    // values[i] belongs to measures.columns()[i], which supplies the dtype and the key.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::vector<double>& v = values[i];
        const py::ssize_t n = static_cast<py::ssize_t>(v.size());
        if (measures.columns()[i].feature->integer) {
            // Whole numbers within int64 by the feature's definition (counts and coordinates).
            py::array_t<int64_t> column(n);
            int64_t* out64 = column.mutable_data();
            for (std::size_t b = 0; b < v.size(); ++b) out64[b] = static_cast<int64_t>(v[b]);
            out[py::str(measures.columns()[i].name)] = column;
            continue;
        }
        py::array_t<double> column(n);
        // An empty set still gets its columns, of length 0; the copy is skipped because data() may
        // be null.
        if (!v.empty()) std::memcpy(column.mutable_data(), v.data(), v.size() * sizeof(double));
        out[py::str(measures.columns()[i].name)] = column;
    }
    return out;
}

void report(const BlobSet& s, py::handle pathObject) {
    // The path is converted to a C++ string first, since the writing takes place without the GIL.
    const std::string path = fsPath(pathObject, "path");
    std::string error;
    // Both the text and the file are made while the set is locked. A failure comes out as a text
    // and is raised when the GIL is back.
    const bool written = withSet(*s.holder, [&] {
        const std::string text = blobReportText(s.holder->set);
        return writeFileAtomically(path, text.data(), text.size(), &error);
    });
    if (!written) raiseFileError(error);
}

BlobSet sliceSet(const BlobSet& s, const py::slice& slice) {
    py::ssize_t start = 0, stop = 0, step = 0, length = 0;
    // compute clamps the bounds as Python does for a list and gives the number of elements. It
    // returns false with a Python error already set, for instance for a step of 0, so that error
    // is passed on.
    if (!slice.compute(s.holder->set.GetNumBlobs(), &start, &stop, &step, &length))
        throw py::error_already_set();
    auto result = std::make_shared<SetHolder>(s.holder->width, s.holder->height);
    withSet(*s.holder, [&] {
        // Counting by length instead of comparing with stop makes negative steps work: of 5 blobs,
        // [::-2] gives start 4, step -2 and length 3, hence blobs 4, 2 and 0.
        for (py::ssize_t i = 0, k = start; i < length; ++i, k += step)
            result->set.AddBlob(s.holder->set.GetBlob(static_cast<int>(k)));
    });
    return BlobSet{result};
}

// ---- Label images and pixel masks ----------------------------------------------------------

// Writes value over the runs into a row-major plane of width by height; runs outside it are cut.
template <class T>
void paintRuns(const std::vector<PixelRun>& runs, T* plane, int width, int height, int x0, int y0,
               T value) {
    // x0 and y0 are the plane's top left corner in the runs' coordinates. Both ends of a run are
    // part of it, hence the <= in the loop below.
    for (const PixelRun& r : runs) {
        const int y = r.y - y0;
        if (y < 0 || y >= height) continue;
        // Cuts the run to the plane: with x0 = 5 and a width of 4, a run from 3 to 9 gives from =
        // 0 and to = 3. A run wholly to one side ends with from greater than to and paints
        // nothing.
        const int from = std::max(r.x0 - x0, 0), to = std::min(r.x1 - x0, width - 1);
        // The offset is computed in ptrdiff_t because row times width can exceed an int on a large
        // image.
        T* row = plane + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = from; x <= to; ++x) row[x] = value;
    }
}

template <class T>
void paintSet(SetHolder& holder, T* plane) {
    // The caller must hold the set's lock and have checked that the count fits T; otherwise the
    // cast of i + 1 would wrap and two blobs could share a label. Where runs overlap, the later
    // blob wins.
    for (int i = 0; i < holder.set.GetNumBlobs(); ++i)
        paintRuns(blobPixelRuns(*holder.set.GetBlob(i)), plane, holder.width, holder.height, 0, 0,
                  static_cast<T>(i + 1));
}

// The set's blobs as a label image of the dtype asked: 0 off the blobs, i + 1 on the pixels of
// the set's blob i (for label()'s whole set, its ids: label_image()'s partition).
py::array labelImageOfSet(const BlobSet& s, py::handle dtypeObject) {
    const py::dtype dtype = py::dtype::from_args(py::reinterpret_borrow<py::object>(dtypeObject));
    const char kind = dtype.kind();
    const std::string name = py::str(static_cast<const py::handle&>(dtype)).cast<std::string>();
    // Bool has the kind 'b' and is refused along with floats. The size limit leaves the types of
    // 1, 2, 4 and 8 bytes that the switch below knows.
    if ((kind != 'i' && kind != 'u') || dtype.itemsize() > 8)
        throw py::type_error("label_image: dtype must be an integer type, not " + name);
    const int count = s.holder->set.GetNumBlobs();
    // The sign bit is no use for labels: int8 has 7 bits and holds up to 127 blobs, uint16 has 16
    // and holds up to 65535.
    const int bits = static_cast<int>(dtype.itemsize()) * 8 - (kind == 'i' ? 1 : 0);
    // From 31 bits upward an int count fits without a test. Skipping those types also keeps the
    // shift defined, since for uint64 it would be by 64.
    if (bits < 31 && count > (1LL << bits) - 1)
        throw py::value_error("label_image: " + std::to_string(count) + " blobs do not fit " +
                              name + " labels (at most " + std::to_string((1LL << bits) - 1) + ")");
    py::array out(dtype, {static_cast<py::ssize_t>(s.holder->height),
                          static_cast<py::ssize_t>(s.holder->width)});
    // A new array's memory is not initialised, and painting touches just the pixels of blobs, so
    // the zeros between them have to be written first.
    std::memset(out.mutable_data(), 0, static_cast<std::size_t>(out.nbytes()));
    void* plane = out.mutable_data();
    withSet(*s.holder, [&] {
        // Size and sign are folded into one number, positive for signed types: int16 gives 2 and
        // uint16 gives -2. The default case is what is left, -8 for uint64.
        switch (dtype.itemsize() * (kind == 'i' ? 1 : -1)) {
            case 1:
                paintSet(*s.holder, static_cast<std::int8_t*>(plane));
                break;
            case -1:
                paintSet(*s.holder, static_cast<std::uint8_t*>(plane));
                break;
            case 2:
                paintSet(*s.holder, static_cast<std::int16_t*>(plane));
                break;
            case -2:
                paintSet(*s.holder, static_cast<std::uint16_t*>(plane));
                break;
            case 4:
                paintSet(*s.holder, static_cast<std::int32_t*>(plane));
                break;
            case -4:
                paintSet(*s.holder, static_cast<std::uint32_t*>(plane));
                break;
            case 8:
                paintSet(*s.holder, static_cast<std::int64_t*>(plane));
                break;
            default:
                paintSet(*s.holder, static_cast<std::uint64_t*>(plane));
                break;
        }
    });
    return out;
}

// A blob's pixel runs and the rows and columns they span (all 0 for a blob without pixels).
struct BlobRuns {
    std::vector<PixelRun> runs;
    // The ends are inclusive, so starting them one below the beginnings makes an empty blob span 0
    // rows and 0 columns in the callers' "last - first + 1".
    int top = 0, bottom = -1, left = 0, right = -1;
};

BlobRuns runsOf(const Blob& b) {
    BlobRuns out;
    // The runs are copied out under the lock, so the rest, and the callers' work on them, needs
    // neither the lock nor the blob.
    out.runs = withSet(*b.holder, [&] { return blobPixelRuns(b.blob()); });
    if (out.runs.empty()) return out;
    // Top and bottom are read from the first and last run, which relies on the runs coming in
    // order of rows. Columns have no such order, so they are searched below.
    out.top = out.runs.front().y;
    out.bottom = out.runs.back().y;
    // The extreme starting values are replaced by the first run; an empty list has already
    // returned, so they do not get out.
    out.left = INT_MAX;
    out.right = INT_MIN;
    for (const PixelRun& r : out.runs) {
        out.left = std::min(out.left, r.x0);
        out.right = std::max(out.right, r.x1);
    }
    return out;
}

// scikit-image's image: the blob's pixels in the box of its rows and columns.
py::array_t<bool> maskOf(const Blob& b) {
    const BlobRuns r = runsOf(b);
    // Rows 4 to 6 make 3 rows. A blob without pixels gives -1 - 0 + 1 = 0 both ways and so an
    // array of shape (0, 0).
    const int rows = r.bottom - r.top + 1, cols = r.right - r.left + 1;
    py::array_t<bool> mask({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    std::memset(mask.mutable_data(), 0, static_cast<std::size_t>(mask.nbytes()));
    // The box's corner is passed as the plane's origin, which moves the runs into the crop. No run
    // is cut, because the box was made from these same runs.
    paintRuns(r.runs, mask.mutable_data(), cols, rows, r.left, r.top, true);
    return mask;
}

// scikit-image's coords: (row, column) of every pixel in raster order.
py::array_t<std::int64_t> coordsOf(const Blob& b) {
    const BlobRuns r = runsOf(b);
    // The array needs its size beforehand, so the pixels are counted first; a run from 3 to 5
    // counts 3.
    py::ssize_t n = 0;
    for (const PixelRun& run : r.runs) n += run.x1 - run.x0 + 1;
    py::array_t<std::int64_t> coords({n, py::ssize_t(2)});
    std::int64_t* out = coords.mutable_data();
    // The rows of the result are (row, column), the reverse of the (x, y) order used by contour
    // and holes.
    for (const PixelRun& run : r.runs)
        for (int x = run.x0; x <= run.x1; ++x) {
            *out++ = run.y;
            *out++ = x;
        }
    return coords;
}

// scikit-image's slice: the rows and columns of the blob's pixels, ends excluded.
py::tuple sliceOf(const Blob& b) {
    const BlobRuns r = runsOf(b);
    // Step None, as scikit-image's slices print.
    const py::object slice = py::module_::import("builtins").attr("slice");
    // The ends are raised by one because Python slices exclude them: rows 4 to 6 become slice(4,
    // 7). A blob without pixels gives slice(0, 0) twice, which matches its empty mask.
    return py::make_tuple(slice(r.top, r.bottom + 1), slice(r.left, r.right + 1));
}

// ---- Blob attributes ----------------------------------------------------------------------

py::tuple boxOf(const Blob& b) {
    // The pattern of the attribute functions here: a plain C++ value is taken out under the lock,
    // and the Python object is made from it once the GIL is back.
    const CvRect r = withSet(*b.holder, [&] { return b.blob().GetBoundingBox(); });
    return py::make_tuple(r.x, r.y, r.width, r.height);
}

py::tuple startPointOf(const Blob& b) {
    const CvPoint s = withSet(
        *b.holder, [&] { return ContourStart(*b.blob().GetExternalContour()).GetStartPoint(); });
    return py::make_tuple(s.x, s.y);
}

py::array_t<int32_t> contourOf(const Blob& b) {
    return pointArray(withSet(
        *b.holder, [&] { return pointsOf(b.blob().GetExternalContour()->GetContourPoints()); }));
}

py::list holesOf(const Blob& b) {
    // Points of all holes are gathered under one lock. The list of arrays follows in a second loop
    // because it needs the GIL.
    const auto holes = withSet(*b.holder, [&] {
        std::vector<std::vector<int>> all;
        CBlob& blob = b.blob();
        for (int i = 0; i < blob.GetNumInternalContours(); ++i)
            all.push_back(pointsOf(blob.GetInternalContour(i)->GetContourPoints()));
        return all;
    });
    py::list out;
    for (const auto& h : holes) out.append(pointArray(h));
    return out;
}

py::bytes chainCodeOf(const Blob& b) {
    // The string carries its length, so the code 0, a zero byte, does not cut the chain short.
    // bytes is used because the codes are numbers and not text.
    return py::bytes(withSet(*b.holder, [&] { return codesOf(*b.blob().GetExternalContour()); }));
}

py::list holeChainCodesOf(const Blob& b) {
    const auto holes = withSet(*b.holder, [&] {
        std::vector<std::pair<CvPoint, std::string>> all;
        CBlob& blob = b.blob();
        for (int i = 0; i < blob.GetNumInternalContours(); ++i) {
            CBlobContour& hole = *blob.GetInternalContour(i);
            // The start point is kept with the codes, since a chain holds steps alone and cannot
            // be placed in the image without it.
            all.emplace_back(ContourStart(hole).GetStartPoint(), codesOf(hole));
        }
        return all;
    });
    py::list out;
    for (const auto& h : holes)
        out.append(py::make_tuple(py::make_tuple(h.first.x, h.first.y), py::bytes(h.second)));
    return out;
}

py::tuple ellipseOf(const Blob& b) {
    const CvBox2D e = withSet(*b.holder, [&] { return b.blob().GetEllipse(); });
    return py::make_tuple(py::make_tuple(e.center.x, e.center.y),
                          py::make_tuple(e.size.width, e.size.height), e.angle);
}

py::array_t<int32_t> hullOf(const Blob& b) {
    return pointArray(withSet(*b.holder, [&] {
        CvSeq* hull = b.blob().GetConvexHull();
        // The points have to be copied before the sequence is cleared, which empties it.
        // GetConvexHull may give null, which pointsOf turns into an empty list and the next line
        // skips.
        std::vector<int> xy = pointsOf(hull);
        if (hull) cvClearSeq(hull);  // its room in the blob's storage is reused
        return xy;
    }));
}

std::string blobRepr(const Blob& b) {
    // All three values are read under one lock and copied out, and the text is put together
    // afterwards because repr of the area needs the GIL.
    const auto [id, box, area] = withSet(*b.holder, [&] {
        CBlob& blob = b.blob();
        return std::make_tuple(blob.GetID(), blob.GetBoundingBox(), blob.Area());
    });
    return "<tqcvtools.Blob id=" + std::to_string(id) + " box=(" + std::to_string(box.x) + ", " +
           std::to_string(box.y) + ", " + std::to_string(box.width) + ", " +
           std::to_string(box.height) + ") area=" + py::repr(py::float_(area)).cast<std::string>() +
           ">";
}

std::string featureDoc(const FeatureInfo& info) {
    std::string doc = std::string(info.description);
    // A feature without a unit has an empty text here, not a null pointer, so its first character
    // can be tested. The result reads as description, [unit] and (class name).
    if (*info.unit) doc += " [" + std::string(info.unit) + "]";
    return doc + " (" + info.className + ")";
}

void defineFeatureMembers(py::class_<Blob>& cls) {
    for (const FeatureInfo& info : featureTable()) {
        // Sees just what is already defined on the class, so this function has to run after the
        // hand-written attributes are bound. A clash then stops the import instead of silently
        // replacing box or contour.
        if (py::hasattr(cls, info.name))
            throw std::runtime_error(std::string("the feature name '") + info.name +
                                     "' clashes with an attribute of Blob");
        // The lambdas below outlive this loop, so they capture a pointer to the library's row,
        // which must stay in place while the module is loaded.
        const FeatureInfo* row = &info;
        // The on-request flag says nothing about arguments, so it is masked out: such a feature is
        // a property like others that need no input.
        if ((info.inputs & ~unsigned(kFeatureOnRequest)) == kFeatureNeedsNothing) {
            cls.def_property_readonly(
                info.name,
                [row](const Blob& b) -> py::object {
                    const double value = withSet(*b.holder, [&] {
                        // Makes a new operator for this one call and frees it under the lock. No
                        // measure table is needed, since features with border arguments go to the
                        // other branch.
                        std::unique_ptr<COperadorBlob> op = row->make(FeatureArguments());
                        return (*op)(b.blob());
                    });
                    if (row->integer) return py::int_(static_cast<long long>(value));
                    return py::float_(value);
                },
                featureDoc(info).c_str());
        } else {
            const std::string doc = std::string(info.name) + "(" + signatureOf(info) +
                                    ") -> float\n\n" + featureDoc(info);
            cls.def(
                info.name,
                [row](const Blob& b, const py::args& args, const py::kwargs& kwargs) {
                    // No default image is passed, so a grey-level method called without its image
                    // is refused by tableOf.
                    std::vector<BoundFeature> bound;
                    bound.push_back(
                        bind(parseFeature(*row, args, kwargs, false), *b.holder, py::none()));
                    MeasureTable table = tableOf(bound);
                    // The table has exactly one column, so measureRow writes one number and a
                    // single double is room enough.
                    double value = 0;
                    withSet(*b.holder, [&] { table.measureRow(b.blob(), &value); });
                    return value;
                },
                doc.c_str());
        }
    }
}

py::list featureRows() {
    py::list rows;
    for (const FeatureInfo& f : featureTable()) {
        py::dict row;
        row["name"] = f.name;
        row["class_name"] = f.className;
        row["description"] = f.description;
        row["unit"] = f.unit;
        row["length_power"] = f.lengthPower;
        // The input bits become Python bools here, so users need not know the library's flag
        // values.
        row["needs_grey"] = (f.inputs & kGrey) != 0;
        row["needs_mask"] = (f.inputs & kMask) != 0;
        row["needs_parameters"] = (f.inputs & kParameters) != 0;
        row["on_request"] = (f.inputs & kFeatureOnRequest) != 0;
        row["integer"] = f.integer;
        row["arguments"] = signatureOf(f);
        rows.append(row);
    }
    return rows;
}

void bindFeatureClass(py::module_& m) {
    py::class_<Feature>(m, "Feature", R"doc(A blob feature with the arguments of its operator.

Feature(name, *args, **kwargs, column=None). name is a short name of the library's feature
table (e.g. "area", "mean", "moment") or its operator's class name ("CBlobGetArea"), letter case
ignored. The arguments a feature takes follow from what it needs: grey-level features take
image (the grey image, same shape as the labelled one); border features take mask (None or a
mask of the labelled shape, zero pixels count as border), x_border and y_border (the image's
left/right and top/bottom borders count; both True for touches_border unless given, False for
the others); features with parameters take p and q (moment orders)
and x and y (the point of distance_from_point and xy_inside). column names the table column
(default: the feature's name). Wherever a feature is asked for, a plain name works too.)doc")
        .def(py::init([](const std::string& name, const py::args& args, const py::kwargs& kwargs) {
                 // The one place that allows column=. Methods of Blob return a bare value and a
                 // plain name has no keywords, so parseFeature refuses it for them.
                 return parseFeature(featureNamed(name), args, kwargs, true);
             }),
             py::arg("name"))
        .def_property_readonly("name", [](const Feature& f) { return f.info->name; })
        .def_property_readonly("class_name", [](const Feature& f) { return f.info->className; })
        .def_property_readonly("description", [](const Feature& f) { return f.info->description; })
        .def_property_readonly("unit", [](const Feature& f) { return f.info->unit; })
        .def_property_readonly("column", [](const Feature& f) { return f.column; })
        .def("__repr__", [](const Feature& f) {
            std::string text = std::string("Feature('") + f.info->name + "'";
            // Shows which arguments were given without their values, as in Feature('mean',
            // image=..., column='m'). The column appears only when it differs from the feature's
            // name.
            for (const std::string& g : f.given) text += ", " + g + "=...";
            if (f.column != f.info->name) text += ", column='" + f.column + "'";
            return text + ")";
        });
}

void bindBlobClass(py::module_& m) {
    py::class_<Blob> blobClass(m, "Blob", R"doc(One 8-connected region of a BlobSet.

Coordinates are (x, y) = (column, row) of pixel centres. box is the library's bounding box
(x, y, width, height) where width = max_x - min_x (a one-pixel-wide blob has width 0);
contour and holes are the boundary pixels as int32 arrays of shape (n, 2); chain_code holds one
byte per boundary step from start_point (0 right, 1 up-right, 2 up, ... 7 down-right; y grows
downwards). A blob of a single pixel has no codes; its contour is that one pixel, and its box is
(x, y, 0, 0). Every feature of the library's table without arguments is a property
(area, perimeter, ...); those with arguments are methods (mean(image), moment(p=, q=), ...).)doc");
    blobClass
        .def_property_readonly("box", &boxOf,
                               "(x, y, width, height) of the outer boundary's pixel centres")
        .def_property_readonly(
            "start_point", &startPointOf,
            "(x, y) of the outer boundary's first pixel, where its chain code starts")
        .def_property_readonly(
            "contour", &contourOf,
            "the outer boundary's pixels in tracing order, int32 array of shape (n, 2)")
        .def_property_readonly(
            "holes", &holesOf,
            "each hole's boundary pixels, a list of int32 arrays of shape (n, 2)")
        .def_property_readonly("chain_code", &chainCodeOf,
                               "the outer boundary's chain codes, one byte (0 to 7) per step")
        .def_property_readonly("hole_chain_codes", &holeChainCodesOf,
                               "each hole as ((x, y) start point, chain code bytes)")
        .def_property_readonly(
            "ellipse", &ellipseOf,
            "((cx, cy), (major, minor), angle in degrees): the ellipse of the blob's moments")
        .def_property_readonly(
            "hull", &hullOf,
            "the convex hull of the outer boundary's pixels, int32 array of shape (n, 2)")
        .def_property_readonly("mask", &maskOf,
                               "the blob's pixels (holes excluded) as a bool array over the rows "
                               "and columns they span: scikit-image's region.image")
        .def_property_readonly("coords", &coordsOf,
                               "(row, column) of every pixel of the blob in raster order, int64 "
                               "array of shape (n, 2): scikit-image's region.coords")
        .def_property_readonly("slice", &sliceOf,
                               "(rows, columns) slices of the blob's pixels, so that "
                               "image[blob.slice] is the crop of blob.mask: scikit-image's "
                               "region.slice");
    // Has to follow the attributes above, so that the clash test in defineFeatureMembers can see
    // them.
    defineFeatureMembers(blobClass);
    blobClass.def("__repr__", &blobRepr);
}

}  // namespace

namespace {

// label() and label_image().
void bindLabelling(py::module_& m) {
    m.def("label_image", &labelImageOf, py::arg("image"), py::arg("mask") = py::none(),
          py::arg("background") = 0, py::arg("threshold") = py::none(), py::arg("invert") = false,
          py::arg("connectivity") = 8, py::arg("fill_holes") = false, py::arg("split") = false,
          R"doc(The blobs label() finds, as a label image and a table, without their boundaries.

Takes the arguments of label(). Returns (labels, table): labels is an int32 array of the
image's shape, 0 off the blobs and a blob's id (1 to n, label()'s numbering) on its pixels;
table maps pixel_count, centroid_x, centroid_y, min_x, min_y, max_x, max_y and min_x_at_min_y
(with min_y, the blob's first pixel) to arrays of one value per blob, equal to
label(image).table([...]) bit for bit, in its dtypes. What OpenCV's
connectedComponentsWithStats gives, numbered as label() numbers; faster than label() when the
boundaries are not needed. Runs on the library's threads (set_num_threads); the GIL is
released while labelling.)doc");

    m.def("label", &label, py::arg("image"), py::arg("mask") = py::none(),
          py::arg("background") = 0, py::arg("threshold") = py::none(),
          py::arg("origin") = py::none(), py::arg("image_shape") = py::none(),
          py::arg("invert") = false, py::arg("exclude_edges") = false, py::arg("connectivity") = 8,
          py::arg("fill_holes") = false, py::arg("split") = false,
          R"doc(Labels the connected regions of a grey image into a BlobSet.

image: 2-D array of bool, uint8, int8, uint16, int16, int32, float32 or float64. Pixels equal
to background (0 to 255, uint8 images) belong to no blob; with a mask (same shape, uint8), neither
do pixels where the mask is 0. With threshold, in the image's own units, the image is first made
binary, as tqcv blobs --threshold makes it: a number (pixels above it become 255, the others 0),
a (low, high) pair (the pixels from low to high), or the tool's text forms: "1600",
"LOW..HIGH", or a method of threshold() ("otsu", "li", "multiotsu:4", "sauvola:25", ...: the
pixels above the level it chooses, a local method's pixel by pixel); invert=True swaps the
sides, as --invert; background then picks which side is labelled (0 labels the chosen pixels).
exclude_edges=True leaves out the blobs that touch the image's border (or the mask's), as
--exclude-edges. connectivity=8 (the default) joins a blob's pixels with their eight
neighbours and a hole's with four; connectivity=4 (scikit-image's connectivity=1, OpenCV's 4)
joins a blob's with four and a hole's with eight; its boundaries step in the even chain-code
directions only. fill_holes=True measures each blob with its holes as its own pixels (blobs
inside them become part of it), as ImageJ's "include holes", as --fill-holes. split=True cuts
touching particles apart (after filling holes, when asked), as --split (ImageJ's Binary > Watershed): a watershed of the
distance to the background from its maxima, with one-pixel cuts.
An image of another dtype than uint8 without a threshold labels its pixels that are not 0 (NaN
never belongs to a blob). Arrays whose rows are packed pixels are read
in place (views and row strides included); other layouts are copied first. The GIL is released
while labelling. Raises TypeError/ValueError naming the argument for a wrong dtype, shape or an
empty array, and LabellingError when the library rejects the input.

origin (row, column) and image_shape (rows, columns), given together, label the image as a
window of a larger image at origin: the blobs take their places and the image size in the
larger image, so a blob wholly inside the window (touching none of its edges that lie inside
the larger image) measures exactly as the larger image's own blob, and table(image=...) takes a
grey image of image_shape. Blobs that the window's edges cut are cut there.)doc");
}

}  // namespace

void bindThresholds(py::module_& m) {
    m.def("threshold", &thresholdOf, py::arg("image"), py::arg("method"),
          R"doc(The level a method chooses for a 2-D grey image, in its own units, as
label(threshold=method) and tqcv blobs --threshold METHOD choose it; each equals scikit-image's
skimage.filters.threshold_<method> on the same image.

method, in the tool's forms: "otsu", "li", "yen", "isodata", "triangle", "mean", "minimum"
(one level: an int where it is a level of an integer image, else a float);
"multiotsu[:CLASSES[:LEVEL]]" (threshold_multiotsu: an array of CLASSES - 1 levels, 3 classes
by default; label() takes the foreground above LEVEL, by default the top one);
"local-mean:BLOCK[:OFFSET]", "local-gaussian:BLOCK[:OFFSET]" (threshold_local with
method='mean' or 'gaussian', block_size and offset), "niblack[:WINDOW[:K]]",
"sauvola[:WINDOW[:K[:R]]]" (window_size 15, k 0.2 and r half the dtype's range by default):
an array of levels of the image's shape (float32 for a float32 image, else float64), pixels
above their own level being the foreground. ValueError names the fault in the method's text or
why the method cannot choose (too few levels for the classes, no two histogram peaks, ...).)doc");
    m.def("threshold_otsu", &otsuLevel, py::arg("image"),
          R"doc(Otsu's level of a 2-D grey image in its own units, as label(threshold="otsu") and
tqcv blobs --threshold otsu choose it: scikit-image's threshold_otsu (one bin per level of an
integer image, 256 bins over a float image's range; NaN left out). Pixels above it are the
foreground. An int for integer images, a float for float ones.)doc");
}

void bindBlobs(py::module_& m) {
    // Feature and Blob are registered before BlobSet so that the signatures pybind11 writes into
    // the docstrings of its methods name the Python types and not the C++ ones.
    bindFeatureClass(m);
    bindBlobClass(m);

    py::class_<BlobSet>(m, "BlobSet", R"doc(The blobs of a labelled image, in labelling order.

len(blobs), blobs[i] (negative i from the end; a slice gives a new BlobSet of copies) and
iteration give Blob objects. A BlobSet never changes: filter() makes a new one. Its methods
release the GIL; one set is used by one thread at a time (others wait), separate sets work in
parallel.)doc")
        .def("__len__", [](const BlobSet& s) { return s.holder->set.GetNumBlobs(); })
        .def("__getitem__",
             [](const BlobSet& s, long long index) {
                 // pybind11 tries overloads in the order they are defined: an integer is taken
                 // here, and a slice, which does not convert, goes on to sliceSet. The Blob shares
                 // the holder, so no blob is copied.
                 return Blob{s.holder, indexFrom(*s.holder, index)};
             })
        .def("__getitem__", &sliceSet)
        .def("__iter__",
             [](const BlobSet& s) {
                 // Builds the full list of handles and returns its iterator. The list and the
                 // holders in it are kept alive by the iterator, so a loop goes on working after
                 // the BlobSet itself is dropped.
                 py::list blobs;
                 for (int i = 0; i < s.holder->set.GetNumBlobs(); ++i)
                     blobs.append(Blob{s.holder, i});
                 return blobs.attr("__iter__")();
             })
        .def_property_readonly(
            "shape",
            [](const BlobSet& s) { return py::make_tuple(s.holder->height, s.holder->width); },
            "(height, width) of the labelled image")
        .def("filter", &filterSet, py::arg("feature"), py::arg("condition"), py::arg("low"),
             py::arg("high") = py::none(), py::arg("include") = true, py::kw_only(),
             py::arg("image") = py::none(),
             R"doc(A new BlobSet of the blobs whose feature meets the condition (or, with
include=False, does not), in their order: the library's Filter.

condition: '==', '!=', '>', '<', '>=', '<=' compare with low; 'inside' (low <= v <= high) and
'outside' (v < low or v > high) need high. Comparisons are exact; a NaN value meets only '!='.
feature: a name or a Feature; image is the grey image of grey-level features.)doc")
        .def("nth", &nthBlob, py::arg("feature"), py::arg("n"), py::kw_only(),
             py::arg("image") = py::none(),
             R"doc(The blob holding rank n of the feature, rank 0 the largest value (negative n
from the smallest): the library's GetNthBlob. Among equal values the first blob in order wins.
Returns a copy of the blob; IndexError outside the ranks, ValueError when the rank falls on a
NaN value.)doc")
        .def("table", &table, py::arg("features") = py::none(), py::arg("image") = py::none(),
             R"doc(A dict of NumPy float64 arrays, one entry per feature and one row per blob,
in the form of scikit-image's regionprops_table (pandas.DataFrame(blobs.table()) works).

features: names or Features; by default every feature that needs nothing, and the grey-level
features too when image (the grey image, of the labelled shape) is given. Values are the
library's operators' doubles. Columns come in the order asked (by default the table's order).)doc")
        .def("label_image", &labelImageOfSet, py::arg("dtype") = py::dtype::of<std::int32_t>(),
             R"doc(The set's blobs as a label image of the labelled shape: 0 off the blobs and
i + 1 on the pixels of blob i of this set (holes belong to no blob unless another blob fills
them). For label()'s whole set these are the blob ids, label_image()'s labels and the partition
of scikit-image's label; for a filtered set, row i of table() is label i + 1, as
regionprops of it gives. dtype: any integer NumPy type (int32 by default); ValueError when the
blobs outnumber its labels.)doc")
        .def("report", &report, py::arg("path"),
             R"doc(Writes the library's blob report (PrintBlobs), one line per blob. The file
appears whole or not at all; OSError names the file when it cannot be written.)doc")
        .def("__repr__", [](const BlobSet& s) {
            return "<tqcvtools.BlobSet of " + std::to_string(s.holder->set.GetNumBlobs()) +
                   " blobs, image shape (" + std::to_string(s.holder->height) + ", " +
                   std::to_string(s.holder->width) + ")>";
        });

    bindLabelling(m);
    bindThresholds(m);

    m.def("feature_table", &featureRows,
          "The library's blob features, one dict per feature: name, class_name, description, "
          "unit, length_power, needs_grey, needs_mask, needs_parameters and arguments.");
}

}  // namespace python
}  // namespace tqcv
