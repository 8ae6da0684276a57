// Thresholds: parsed from their written forms and applied to grey images of any depth in the
// image's own units, for the tool's --threshold and the Python module's label(threshold=...).
// The methods that choose levels are in threshold_methods.cpp and threshold_local.cpp.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>

#include "blob/threshold_methods.hpp"

namespace tqcv {

namespace {

// The number written in `text` (locale-free, a leading '+' allowed); false with the reason
// when it is none or not finite.
bool levelIn(const std::string& text, double* value, std::string* error) {
    // The optional '+' is skipped by hand because std::from_chars refuses one, though it takes '-'
    // itself.
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    double v = 0;
    const auto parsed = std::from_chars(begin, end, v);
    // The whole text must be used up, so "12px" fails on parsed.ptr and a lone "+" on begin ==
    // end. "1e999" fails as out of range. from_chars also reads "inf" and "nan", which is why
    // isfinite is tested as well. *value is left alone on failure.
    if (begin == end || parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(v)) {
        if (error) *error = "'" + text + "' is not a number";
        return false;
    }
    *value = v;
    return true;
}

// Only `a` is lowered, so `b` must already be in lower case, as the names in kMethodForms are. The
// cast to unsigned char is needed because std::tolower is undefined for negative chars.
bool equalIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    // Both strings must end together; otherwise "li" would match any longer word that starts with
    // it.
    return i == a.size() && b[i] == '\0';
}

// Gives a null image so that a caller can store the reason and return in one statement; `error`
// may be null.
IplImage* refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return nullptr;
}

// std::to_chars writes the shortest form that reads back as the same double, so 255 gives "255".
// That takes at most 24 characters, so the buffer cannot overflow. No terminating zero is written,
// hence the string is built from the two pointers.
std::string numberText(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v);
    return std::string(text, end.ptr);
}

// The depths a threshold reads, with the name and range of their levels.
struct DepthInfo {
    int cvDepth;
    const char* name;
    // Both ends are included. A double holds every 32-bit integer exactly, so one pair of fields
    // serves all the depths.
    double lowest, highest;
    // Selects the comparison in levelsWithin: whole levels in the image's own type, or doubles.
    bool integer;
};

// Null means that thresholds can't read the image: it is missing, has several channels or no
// pixels, or is of another depth. The public functions below rely on this as their input check.
// The result points into a static table, so it stays valid and is not to be freed.
const DepthInfo* depthOf(const IplImage* image) {
    static const DepthInfo kDepths[] = {
        {CV_8U, "8-bit", 0, 255, true},
        {CV_8S, "signed 8-bit", -128, 127, true},
        {CV_16U, "16-bit", 0, 65535, true},
        {CV_16S, "signed 16-bit", -32768, 32767, true},
        {CV_32S, "32-bit integer", -2147483648.0, 2147483647.0, true},
        {CV_32F, "32-bit float", -HUGE_VAL, HUGE_VAL, false},
        {CV_64F, "64-bit float", -HUGE_VAL, HUGE_VAL, false},
    };
    if (!image || image->nChannels != 1 || image->imageData == nullptr) return nullptr;
    int cv = -1;
    // The signed IPL depths have the top bit set and are unsigned constants, while the `depth`
    // field is an int; the cast makes the two comparable as case labels.
    switch (static_cast<unsigned>(image->depth)) {
        case IPL_DEPTH_8U:
            cv = CV_8U;
            break;
        case IPL_DEPTH_8S:
            cv = CV_8S;
            break;
        case IPL_DEPTH_16U:
            cv = CV_16U;
            break;
        case IPL_DEPTH_16S:
            cv = CV_16S;
            break;
        case IPL_DEPTH_32S:
            cv = CV_32S;
            break;
        case IPL_DEPTH_32F:
            cv = CV_32F;
            break;
        case IPL_DEPTH_64F:
            cv = CV_64F;
            break;
        default:
            return nullptr;
    }
    for (const DepthInfo& d : kDepths)
        if (d.cvDepth == cv) return &d;
    return nullptr;
}

// The pixels from low to high (both included, either end may be infinite) as 255, the others
// 0; NaN is never within. An integer image compares in its own type, exactly: its whole levels
// within the limits, clamped to the type's range. A float image compares in double.
cv::Mat levelsWithin(const cv::Mat& source, const DepthInfo& depth, double low, double high) {
    // Rounding inwards keeps just the whole levels inside the limits: 10.2 to 12.9 becomes 11 to
    // 12. Infinite limits become the ends of the type's range.
    if (depth.integer) {
        const double lo = std::max(std::ceil(low), depth.lowest);
        const double hi = std::min(std::floor(high), depth.highest);
        // Catches limits with no whole level between them (10.2 to 10.8 gives 11 and 10) and those
        // beyond the range: on an 8-bit image a low of 300 stays 300 while the high is cut to 255.
        // Past this line both limits fit the image's type.
        if (lo > hi) return cv::Mat::zeros(source.size(), CV_8U);
        cv::Mat binary;
        cv::inRange(source, cv::Scalar(lo), cv::Scalar(hi), binary);
        return binary;
    }
    // Widening a float to double loses nothing, so the limits are compared at full precision. Both
    // comparisons are false for NaN, which leaves such a pixel 0.
    cv::Mat wide;
    source.convertTo(wide, CV_64F);
    return (wide >= low) & (wide <= high);
}

// The levels above `level` (inverted: at or below it).
cv::Mat levelsAbove(const cv::Mat& source, const DepthInfo& depth, double level, bool invert) {
    // levelsWithin includes its ends, so "above" starts at the next double after `level`. For
    // level 100 on an 8-bit image that rounds up to 101, giving 101 to 255, and the inverse gives
    // 0 to 100. The inverse is computed as a range of its own rather than as a complement, so NaN
    // is background either way.
    return invert ? levelsWithin(source, depth, -HUGE_VAL, level)
                  : levelsWithin(source, depth, std::nextafter(level, HUGE_VAL), HUGE_VAL);
}

// The levels outside [low, high].
cv::Mat levelsOutside(const cv::Mat& source, const DepthInfo& depth, double low, double high) {
    // The band's own limits are excluded by stepping one double outwards. With 0 and 0 on a 16-bit
    // image, the lower part ends at -1 and is empty, and the upper part starts at 1, which leaves
    // the pixels that are not 0.
    return levelsWithin(source, depth, -HUGE_VAL, std::nextafter(low, -HUGE_VAL)) |
           levelsWithin(source, depth, std::nextafter(high, HUGE_VAL), HUGE_VAL);
}

// The written methods: name, method, and the parameters after the name (in this order).
enum Parameter { kNoParameter, kClasses, kAbove, kWindow, kOffset, kK, kR };
struct MethodForm {
    const char* name;
    Threshold::Method method;
    // Entries left out are zero, which is kNoParameter, and parseMethod stops counting at the
    // first of these. Parameters must therefore be listed without gaps.
    Parameter parameters[3];
    bool windowRequired;
};

// Names must be in lower case for equalIgnoringCase. Two names may share a method: nameOf reports
// the first, so "local" has to stay ahead of "local-gaussian" for messages to use the short form.
const MethodForm kMethodForms[] = {
    {"otsu", Threshold::Method::kOtsu, {}, false},
    {"li", Threshold::Method::kLi, {}, false},
    {"yen", Threshold::Method::kYen, {}, false},
    {"isodata", Threshold::Method::kIsodata, {}, false},
    {"triangle", Threshold::Method::kTriangle, {}, false},
    {"mean", Threshold::Method::kMean, {}, false},
    {"minimum", Threshold::Method::kMinimum, {}, false},
    {"multiotsu", Threshold::Method::kMultiOtsu, {kClasses, kAbove}, false},
    {"local", Threshold::Method::kLocalGaussian, {kWindow, kOffset}, true},
    {"local-gaussian", Threshold::Method::kLocalGaussian, {kWindow, kOffset}, true},
    {"local-mean", Threshold::Method::kLocalMean, {kWindow, kOffset}, true},
    {"niblack", Threshold::Method::kNiblack, {kWindow, kK}, false},
    {"sauvola", Threshold::Method::kSauvola, {kWindow, kK, kR}, false},
};

std::string methodNames() {
    std::string names;
    for (const MethodForm& f : kMethodForms)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// The counterpart of refuse for functions that return bool.
bool refuseMethod(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// A whole number within [low, high] for a parameter.
bool wholeIn(const std::string& text, const char* what, int low, int high, int* out,
             std::string* error) {
    // The number is read as a double, so "3.0" and "1e1" count as whole. The range is tested
    // before the cast to int, which would be undefined for a value that doesn't fit; *out changes
    // only on success.
    double v = 0;
    if (!levelIn(text, &v, error)) return false;
    if (v != std::floor(v) || v < low || v > high)
        return refuseMethod(error, std::string(what) + " must be a whole number from " +
                                       std::to_string(low) + " to " + std::to_string(high) +
                                       ", got '" + text + "'");
    *out = static_cast<int>(v);
    return true;
}

// Writes straight into `t`, even when a later test refuses the value. That does no harm to the
// caller's threshold, since parseThreshold works on a local one and copies it out only on success.
bool parameterIn(const std::string& text, Parameter p, Threshold& t, std::string* error) {
    switch (p) {
        case kClasses:
            return wholeIn(text, "the classes", 2, 32, &t.classes, error);
        case kAbove:
            // N classes are separated by N - 1 levels, hence 31 against 32. Whether the level fits
            // the classes actually asked for is checked in parseMethod, once both are known.
            return wholeIn(text, "the level", 1, 31, &t.above, error);
        case kWindow:
            if (!wholeIn(text, "the window", 1, 1 << 20, &t.window, error)) return false;
            // An odd window has a centre pixel, and localLevels refuses even ones too. As 1 << 20
            // is itself even, the largest window accepted here is 1048575.
            if (t.window % 2 == 0)
                return refuseMethod(error, "the window must be odd, got " + text);
            return true;
        case kOffset:
            return levelIn(text, &t.offset, error);
        case kK:
            return levelIn(text, &t.k, error);
        case kR:
            if (!levelIn(text, &t.r, error)) return false;
            // Sauvola's levels divide by R, and deviationLevels reads an R of 0 or less as "use
            // half the type's range", so a written 0 would silently select that default.
            if (t.r <= 0) return refuseMethod(error, "R must be above 0, got " + text);
            return true;
        case kNoParameter:
            break;
    }
    return false;
}

// Text that names a method rather than a level or a band: a word that is no number (NaN and
// infinities are numbers that a threshold refuses as such) and holds no band's "..".
bool isMethodText(const std::string& text) {
    // A leading digit, sign or dot, or an empty text, goes on to levelIn, which words the error.
    // So does anything holding "..", as a band.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        text.find("..") != std::string::npos)
        return false;
    // "nan" and "inf" start with a letter but parse completely, so they are not taken for methods.
    // "info" parses only as far as "inf" and therefore is.
    double v = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), v);
    return parsed.ec != std::errc() || parsed.ptr != text.data() + text.size();
}

// METHOD[:P1[:P2[:P3]]].
bool parseMethod(const std::string& text, Threshold& t, std::string* error) {
    // Splitting keeps empty parts: "multiotsu:3:2" gives three parts and "otsu:" gives two, the
    // second empty. There is always at least one part, so parts[0] below exists.
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    const MethodForm* form = nullptr;
    for (const MethodForm& f : kMethodForms)
        if (equalIgnoringCase(parts[0], f.name)) form = &f;
    if (!form)
        return refuseMethod(error, "'" + parts[0] +
                                       "' is neither a number nor a method (the "
                                       "methods: " +
                                       methodNames() + ")");
    // Counts the parameters before the first kNoParameter: 0 for otsu, 2 for multiotsu, 3 for
    // sauvola.
    std::size_t accepted = 0;
    while (accepted < 3 && form->parameters[accepted] != kNoParameter) ++accepted;
    // This must come before the loop that reads form->parameters[i - 1], as it keeps that index
    // within the array.
    if (parts.size() - 1 > accepted)
        return refuseMethod(
            error,
            std::string(form->name) +
                (accepted == 0 ? " takes no parameters"
                               : " takes at most " + std::to_string(accepted) + " parameters") +
                " after ':'");
    // Tests only that something follows the name. "local:" passes here and is refused later, when
    // its empty window fails to parse as a number.
    if (form->windowRequired && parts.size() < 2)
        return refuseMethod(error, std::string(form->name) +
                                       " needs its block size: " + form->name + ":BLOCK[:OFFSET]");
    // Otsu has a kind of its own besides its method value; methodOf turns it back into a method.
    t.kind = form->method == Threshold::Method::kOtsu ? Threshold::kOtsu : Threshold::kMethod;
    t.method = form->method;
    // Parameters are matched by position, so only trailing ones can be left out, and those keep
    // the values `t` already had. "niblack::0.2" fails on its empty window.
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (!parameterIn(parts[i], form->parameters[i - 1], t, error)) return false;
    // Waits until the loop is done because the classes may be written or left at their default.
    // "multiotsu:3:3" is refused: three classes have levels 1 and 2.
    if (t.method == Threshold::Method::kMultiOtsu && t.above >= t.classes)
        return refuseMethod(error, "multiotsu:" + std::to_string(t.classes) + " has levels 1 to " +
                                       std::to_string(t.classes - 1) + ", not " +
                                       std::to_string(t.above));
    return true;
}

}  // namespace

// Tries a method first, then a band if the text holds "..", otherwise a single level. *out is
// written only when everything has parsed, so a failed call leaves the caller's threshold
// unchanged.
bool parseThreshold(const std::string& text, bool invert, Threshold* out, std::string* error) {
    Threshold t;
    t.invert = invert;
    if (isMethodText(text)) {
        if (!parseMethod(text, t, error)) return false;
    } else if (const std::size_t dots = text.find(".."); dots == std::string::npos) {
        t.kind = Threshold::kFixed;
        if (!levelIn(text, &t.value, error)) return false;
    } else {
        t.kind = Threshold::kBand;
        // The first ".." splits the text, so "10..20" gives "10" and "20". Both ends are required:
        // "10.." fails on the empty upper one. Equal ends pass, and "5..5" keeps the level 5
        // alone.
        if (!levelIn(text.substr(0, dots), &t.low, error) ||
            !levelIn(text.substr(dots + 2), &t.high, error))
            return false;
        if (t.low > t.high) {
            if (error) *error = "the band is reversed; write LOW..HIGH with LOW at most HIGH";
            return false;
        }
    }
    *out = t;
    return true;
}

// An empty string means nothing to report, also for an image that depthOf refuses. Only levels
// that a user gives are checked, not those a method chooses. applyThreshold does not call this:
// there a level of 300 on an 8-bit image simply yields an empty foreground. Finite levels are
// never at fault on float images, whose limits are infinite.
std::string thresholdRangeFault(const IplImage* grey, const Threshold& threshold) {
    const DepthInfo* depth = depthOf(grey);
    if (!depth) return "";
    const std::string range = std::string("the ") + depth->name + " image's levels, " +
                              numberText(depth->lowest) + " to " + numberText(depth->highest);
    if (threshold.kind == Threshold::kFixed &&
        (threshold.value < depth->lowest || threshold.value > depth->highest))
        return "the level " + numberText(threshold.value) + " lies outside " + range;
    // A band is reported only when it misses the range entirely. On an 8-bit image 200..300
    // passes, while 300..400 does not.
    if (threshold.kind == Threshold::kBand &&
        (threshold.high < depth->lowest || threshold.low > depth->highest))
        return "the band " + numberText(threshold.low) + ".." + numberText(threshold.high) +
               " lies outside " + range;
    return "";
}

namespace {

// The method a threshold chooses its levels with (kOtsu is its own kind).
Threshold::Method methodOf(const Threshold& t) {
    // For kOtsu the `method` field is ignored, so a threshold built with just its kind set works.
    return t.kind == Threshold::kOtsu ? Threshold::Method::kOtsu : t.method;
}

const char* nameOf(Threshold::Method method) {
    for (const MethodForm& f : kMethodForms)
        if (f.method == method) return f.name;
    return "?";
}

// True for the local methods as well, so callers have to tell those apart with isLocalThreshold or
// isLocalMethod.
bool chooses(const Threshold& t) {
    return t.kind == Threshold::kOtsu || t.kind == Threshold::kMethod;
}

// The pixels above their own levels (inverted: at or below them); NaN never.
cv::Mat aboveLevels(const cv::Mat& source, const cv::Mat& levels, bool invert) {
    // The comparison needs both sides in one type. localLevels gives float levels for a 32-bit
    // float image and double ones otherwise, so the pixels convert to it without rounding.
    cv::Mat values;
    source.convertTo(values, levels.type());
    cv::Mat binary = invert ? (values <= levels) : (values > levels);
    return binary;
}

}  // namespace

bool isLocalThreshold(const Threshold& threshold) {
    // The kind is tested first because `method` has no meaning for fixed levels and bands.
    return threshold.kind == Threshold::kMethod && detail::isLocalMethod(threshold.method);
}

// Serves the methods that choose levels for the image as a whole; a local method is refused here
// and belongs to thresholdLevelImage. *levels is replaced only on success, and both `levels` and
// `error` may be null.
bool thresholdLevels(const IplImage* grey, const Threshold& threshold, std::vector<double>* levels,
                     std::string* error) {
    if (!depthOf(grey))
        return refuseMethod(error,
                            "thresholds apply to single-channel images of 8, 16 or 32 bits or "
                            "of floats");
    const Threshold::Method method = methodOf(threshold);
    if (!chooses(threshold) || detail::isLocalMethod(method))
        return refuseMethod(error, "not a method that chooses one level for the image");
    std::vector<double> chosen;
    std::string why;
    // cvarrToMat wraps the image's pixels without copying them. A failure is reported with the
    // method's name in front of the reason.
    if (!detail::globalLevels(cv::cvarrToMat(grey), threshold, chosen, &why))
        return refuseMethod(error, std::string(nameOf(method)) + ": " + why);
    if (levels) *levels = chosen;
    return true;
}

// The result is a 32-bit float image for 32-bit float input and a 64-bit one for every other
// depth. It is a new image that the caller must release.
IplImage* thresholdLevelImage(const IplImage* grey, const Threshold& threshold,
                              std::string* error) {
    if (!depthOf(grey))
        return refuse(error,
                      "thresholds apply to single-channel images of 8, 16 or 32 bits or of "
                      "floats");
    if (!isLocalThreshold(threshold)) return refuse(error, "not a local method");
    cv::Mat levels;
    std::string why;
    if (!detail::localLevels(cv::cvarrToMat(grey), threshold, levels, &why))
        return refuse(error, std::string(nameOf(threshold.method)) + ": " + why);
    // The header only borrows the pixels of `levels`, which are freed on return, so a deep copy is
    // handed out.
    IplImage header = cvIplImage(levels);
    return cvCloneImage(&header);
}

// Returns a new 8-bit image that the caller releases, or null with the reason in `error`. Its
// pixels are 255 or 0, except that an 8-bit image without a threshold is copied with its values as
// they are.
IplImage* applyThreshold(const IplImage* grey, const Threshold& threshold, double* level,
                         std::string* error) {
    // Set before any check, so it stays -1 after a failure and for fixed levels, bands and local
    // methods, where no single level is chosen.
    if (level) *level = -1;
    const DepthInfo* depth = depthOf(grey);
    if (!depth)
        return refuse(error,
                      "thresholds apply to single-channel images of 8, 16 or 32 bits or of "
                      "floats");
    // parseThreshold never yields NaN, but a threshold filled in by a caller can hold one.
    if (threshold.kind == Threshold::kFixed && std::isnan(threshold.value))
        return refuse(error, "the threshold is not a number (NaN)");
    if (threshold.kind == Threshold::kBand &&
        !(threshold.low <= threshold.high))  // also refuses NaN limits
        return refuse(error, "the band is reversed; write LOW..HIGH with LOW at most HIGH");
    const cv::Mat source = cv::cvarrToMat(grey);
    cv::Mat binary;
    // Must be tested before chooses, which is also true for local methods and would send them to
    // thresholdLevels, where they are refused.
    if (isLocalThreshold(threshold)) {
        cv::Mat levels;
        std::string why;
        if (!detail::localLevels(source, threshold, levels, &why))
            return refuse(error, std::string(nameOf(threshold.method)) + ": " + why);
        binary = aboveLevels(source, levels, threshold.invert);
    } else if (chooses(threshold)) {
        std::vector<double> chosen;
        if (!thresholdLevels(grey, threshold, &chosen, error)) return nullptr;
        // Multi-level Otsu: the foreground lies above the level asked for, by default the top.
        const std::size_t which =
            methodOf(threshold) == Threshold::Method::kMultiOtsu && threshold.above > 0
                ? static_cast<std::size_t>(threshold.above - 1)
                : chosen.size() - 1;
        // `above` counts from 1: multiotsu:4:2 has three levels and takes index 1, and without the
        // second parameter index 2. Taking the last one relies on a successful call giving at
        // least one level.
        if (level) *level = chosen[which];
        binary = levelsAbove(source, *depth, chosen[which], threshold.invert);
    } else if (threshold.kind == Threshold::kFixed) {
        binary = levelsAbove(source, *depth, threshold.value, threshold.invert);
    } else if (threshold.kind == Threshold::kBand) {
        // An integer image keeps the whole levels within the band: a fractional limit keeps
        // the levels on its inner side.
        binary = threshold.invert ? levelsOutside(source, *depth, threshold.low, threshold.high)
                                  : levelsWithin(source, *depth, threshold.low, threshold.high);
    } else {
        // An 8-bit image is labelled as it is; a deeper one by its pixels that are not 0
        // (nor NaN), as labelling takes an 8-bit image's.
        binary = depth->cvDepth == CV_8U ? source.clone() : levelsOutside(source, *depth, 0, 0);
    }
    // `binary` owns the pixels behind this header and goes out of scope here, hence the clone.
    IplImage header = cvIplImage(binary);
    return cvCloneImage(&header);
}

}  // namespace tqcv
