// Thresholds: parsed from their written forms and applied to 8-bit grey images, for the tool's
// --threshold and the Python module's label(threshold=...).
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>

namespace tqcv {

namespace {

// The grey level written in `text` (locale-free, a leading '+' allowed); false with the
// reason when it is none.
bool greyLevel(const std::string& text, double* value, std::string* error) {
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    double v = 0;
    const auto parsed = std::from_chars(begin, end, v);
    if (begin == end || parsed.ec != std::errc() || parsed.ptr != end || std::isnan(v)) {
        if (error) *error = "'" + text + "' is not a number";
        return false;
    }
    if (v < 0 || v > 255) {
        if (error) *error = "'" + text + "' is not a grey level from 0 to 255";
        return false;
    }
    *value = v;
    return true;
}

bool equalIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && b[i] == '\0';
}

IplImage* refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return nullptr;
}

}  // namespace

bool parseThreshold(const std::string& text, bool invert, Threshold* out, std::string* error) {
    Threshold t;
    t.invert = invert;
    if (equalIgnoringCase(text, "otsu")) {
        t.kind = Threshold::kOtsu;
    } else if (const std::size_t dots = text.find(".."); dots == std::string::npos) {
        t.kind = Threshold::kFixed;
        if (!greyLevel(text, &t.value, error)) return false;
    } else {
        t.kind = Threshold::kBand;
        if (!greyLevel(text.substr(0, dots), &t.low, error) ||
            !greyLevel(text.substr(dots + 2), &t.high, error))
            return false;
        if (t.low > t.high) {
            if (error) *error = "the band is reversed; write LOW..HIGH with LOW at most HIGH";
            return false;
        }
    }
    *out = t;
    return true;
}

IplImage* applyThreshold(const IplImage* grey, const Threshold& threshold, double* level,
                         std::string* error) {
    if (level) *level = -1;
    if (!grey || grey->depth != IPL_DEPTH_8U || grey->nChannels != 1)
        return refuse(error, "thresholds apply to 8-bit single-channel images");
    if (threshold.kind == Threshold::kFixed && std::isnan(threshold.value))
        return refuse(error, "the threshold is not a number (NaN)");
    if (threshold.kind == Threshold::kBand &&
        !(threshold.low <= threshold.high))  // also refuses NaN limits
        return refuse(error, "the band is reversed; write LOW..HIGH with LOW at most HIGH");
    const cv::Mat source = cv::cvarrToMat(grey);
    cv::Mat binary;
    const int inverted = threshold.invert ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY;
    switch (threshold.kind) {
        case Threshold::kFixed:
            cv::threshold(source, binary, threshold.value, 255, inverted);
            break;
        case Threshold::kOtsu: {
            const double chosen = cv::threshold(source, binary, 0, 255, inverted | cv::THRESH_OTSU);
            if (level) *level = chosen;
            break;
        }
        case Threshold::kBand:
            // The whole grey levels within the band: a fractional limit keeps the levels on its
            // inner side.
            cv::inRange(source, cv::Scalar(std::ceil(threshold.low)),
                        cv::Scalar(std::floor(threshold.high)), binary);
            if (threshold.invert) cv::bitwise_not(binary, binary);
            break;
        case Threshold::kNone:
            binary = source.clone();
            break;
    }
    IplImage header = cvIplImage(binary);
    return cvCloneImage(&header);
}

}  // namespace tqcv
