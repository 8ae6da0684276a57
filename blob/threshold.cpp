// Thresholds: parsed from their written forms and applied to grey images of any depth in the
// image's own units, for the tool's --threshold and the Python module's label(threshold=...).
// Otsu's level is chosen as scikit-image's threshold_otsu chooses it: one bin per level of an
// integer image from its smallest to its largest level, 256 equal bins over the range of a
// floating-point one.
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

namespace tqcv {

namespace {

// The number written in `text` (locale-free, a leading '+' allowed); false with the reason
// when it is none or not finite.
bool levelIn(const std::string& text, double* value, std::string* error) {
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    double v = 0;
    const auto parsed = std::from_chars(begin, end, v);
    if (begin == end || parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(v)) {
        if (error) *error = "'" + text + "' is not a number";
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

std::string numberText(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v);
    return std::string(text, end.ptr);
}

// The depths a threshold reads, with the name and range of their levels.
struct DepthInfo {
    int cvDepth;
    const char* name;
    double lowest, highest;
    bool integer;
};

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

// Otsu's choice among candidate levels `centres` with `counts` pixels each, as scikit-image
// computes it: cumulative weights and means from both ends, the first largest between-class
// variance; the level is the centre of the last bin of the lower class.
double otsuOf(const std::vector<double>& counts, const std::vector<double>& centres) {
    const std::size_t n = counts.size();
    std::vector<double> weight1(n), weight2(n), mean1(n), mean2(n);
    double w = 0, m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        w += counts[i];
        m += counts[i] * centres[i];
        weight1[i] = w;
        mean1[i] = m / w;
    }
    w = m = 0;
    for (std::size_t i = n; i-- > 0;) {
        w += counts[i];
        m += counts[i] * centres[i];
        weight2[i] = w;
        mean2[i] = m / w;
    }
    std::size_t best = 0;
    double bestVariance = -1;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double d = mean1[i] - mean2[i + 1];
        const double variance = weight1[i] * weight2[i + 1] * (d * d);
        if (variance > bestVariance || std::isnan(variance)) {
            bestVariance = variance;
            best = i;
            if (std::isnan(variance)) break;  // NumPy's argmax takes the first NaN
        }
    }
    return centres[best];
}

template <class T>
bool otsuLevel(const cv::Mat& image, double* level, std::string* error) {
    constexpr bool kFloat = std::is_floating_point<T>::value;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (int y = 0; y < image.rows; ++y) {
        const T* row = image.ptr<T>(y);
        for (int x = 0; x < image.cols; ++x) {
            const double v = static_cast<double>(row[x]);
            if (kFloat && std::isnan(v)) continue;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    if (!(lowest <= highest)) {
        if (error) *error = "Otsu's method has no level to choose: every pixel is NaN";
        return false;
    }
    if (!std::isfinite(lowest) || !std::isfinite(highest)) {
        if (error) *error = "Otsu's method needs finite levels: the image holds infinities";
        return false;
    }
    if (lowest == highest) {  // one level: scikit-image returns it, and nothing lies above it
        *level = lowest;
        return true;
    }
    std::vector<double> counts, centres;
    if (!kFloat) {
        // One bin per level from the smallest to the largest.
        const double span = highest - lowest + 1;
        if (span > double(1 << 20)) {  // six arrays of doubles per level below
            if (error)
                *error = "Otsu's method on integer levels spanning more than 2^20 values (" +
                         numberText(lowest) + " to " + numberText(highest) + ") is not offered";
            return false;
        }
        counts.assign(static_cast<std::size_t>(span), 0.0);
        for (int y = 0; y < image.rows; ++y) {
            const T* row = image.ptr<T>(y);
            for (int x = 0; x < image.cols; ++x)
                counts[static_cast<std::size_t>(static_cast<double>(row[x]) - lowest)] += 1;
        }
        centres.resize(counts.size());
        for (std::size_t i = 0; i < centres.size(); ++i) centres[i] = lowest + double(i);
    } else {
        // NumPy's 256 equal bins: edges first + i (last - first) / 256 in the image's type,
        // the last bin closed; values placed by their scaled offset, corrected against the
        // edges.
        constexpr int kBins = 256;
        const double step = (highest - lowest) / kBins;
        std::vector<T> edges(kBins + 1);
        for (int i = 0; i <= kBins; ++i) edges[i] = static_cast<T>(i * step + lowest);
        edges[kBins] = static_cast<T>(highest);
        const double norm = kBins / (highest - lowest);
        counts.assign(kBins, 0.0);
        for (int y = 0; y < image.rows; ++y) {
            const T* row = image.ptr<T>(y);
            for (int x = 0; x < image.cols; ++x) {
                const T v = row[x];
                if (std::isnan(v)) continue;
                int i = static_cast<int>((static_cast<double>(v) - lowest) * norm);
                if (i >= kBins) i = kBins - 1;
                if (v < edges[i]) --i;
                if (i != kBins - 1 && v >= edges[i + 1]) ++i;
                counts[static_cast<std::size_t>(i)] += 1;
            }
        }
        centres.resize(kBins);
        for (int i = 0; i < kBins; ++i)
            centres[i] = static_cast<double>(static_cast<T>((edges[i] + edges[i + 1]) / 2));
    }
    *level = otsuOf(counts, centres);
    return true;
}

bool otsuLevel(const cv::Mat& image, double* level, std::string* error) {
    switch (image.depth()) {
        case CV_8U:
            return otsuLevel<uint8_t>(image, level, error);
        case CV_8S:
            return otsuLevel<int8_t>(image, level, error);
        case CV_16U:
            return otsuLevel<uint16_t>(image, level, error);
        case CV_16S:
            return otsuLevel<int16_t>(image, level, error);
        case CV_32S:
            return otsuLevel<int32_t>(image, level, error);
        case CV_32F:
            return otsuLevel<float>(image, level, error);
        default:
            return otsuLevel<double>(image, level, error);
    }
}

// The pixels from low to high (both included, either end may be infinite) as 255, the others
// 0; NaN is never within. An integer image compares in its own type, exactly: its whole levels
// within the limits, clamped to the type's range. A float image compares in double.
cv::Mat levelsWithin(const cv::Mat& source, const DepthInfo& depth, double low, double high) {
    if (depth.integer) {
        const double lo = std::max(std::ceil(low), depth.lowest);
        const double hi = std::min(std::floor(high), depth.highest);
        if (lo > hi) return cv::Mat::zeros(source.size(), CV_8U);
        cv::Mat binary;
        cv::inRange(source, cv::Scalar(lo), cv::Scalar(hi), binary);
        return binary;
    }
    cv::Mat wide;
    source.convertTo(wide, CV_64F);
    return (wide >= low) & (wide <= high);
}

// The levels above `level` (inverted: at or below it).
cv::Mat levelsAbove(const cv::Mat& source, const DepthInfo& depth, double level, bool invert) {
    return invert ? levelsWithin(source, depth, -HUGE_VAL, level)
                  : levelsWithin(source, depth, std::nextafter(level, HUGE_VAL), HUGE_VAL);
}

// The levels outside [low, high].
cv::Mat levelsOutside(const cv::Mat& source, const DepthInfo& depth, double low, double high) {
    return levelsWithin(source, depth, -HUGE_VAL, std::nextafter(low, -HUGE_VAL)) |
           levelsWithin(source, depth, std::nextafter(high, HUGE_VAL), HUGE_VAL);
}

}  // namespace

bool parseThreshold(const std::string& text, bool invert, Threshold* out, std::string* error) {
    Threshold t;
    t.invert = invert;
    if (equalIgnoringCase(text, "otsu")) {
        t.kind = Threshold::kOtsu;
    } else if (const std::size_t dots = text.find(".."); dots == std::string::npos) {
        t.kind = Threshold::kFixed;
        if (!levelIn(text, &t.value, error)) return false;
    } else {
        t.kind = Threshold::kBand;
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

std::string thresholdRangeFault(const IplImage* grey, const Threshold& threshold) {
    const DepthInfo* depth = depthOf(grey);
    if (!depth) return "";
    const std::string range = std::string("the ") + depth->name + " image's levels, " +
                              numberText(depth->lowest) + " to " + numberText(depth->highest);
    if (threshold.kind == Threshold::kFixed &&
        (threshold.value < depth->lowest || threshold.value > depth->highest))
        return "the level " + numberText(threshold.value) + " lies outside " + range;
    if (threshold.kind == Threshold::kBand &&
        (threshold.high < depth->lowest || threshold.low > depth->highest))
        return "the band " + numberText(threshold.low) + ".." + numberText(threshold.high) +
               " lies outside " + range;
    return "";
}

IplImage* applyThreshold(const IplImage* grey, const Threshold& threshold, double* level,
                         std::string* error) {
    if (level) *level = -1;
    const DepthInfo* depth = depthOf(grey);
    if (!depth)
        return refuse(error,
                      "thresholds apply to single-channel images of 8, 16 or 32 bits or of "
                      "floats");
    if (threshold.kind == Threshold::kFixed && std::isnan(threshold.value))
        return refuse(error, "the threshold is not a number (NaN)");
    if (threshold.kind == Threshold::kBand &&
        !(threshold.low <= threshold.high))  // also refuses NaN limits
        return refuse(error, "the band is reversed; write LOW..HIGH with LOW at most HIGH");
    const cv::Mat source = cv::cvarrToMat(grey);
    cv::Mat binary;
    switch (threshold.kind) {
        case Threshold::kFixed:
            binary = levelsAbove(source, *depth, threshold.value, threshold.invert);
            break;
        case Threshold::kOtsu: {
            double chosen = 0;
            if (!otsuLevel(source, &chosen, error)) return nullptr;
            if (level) *level = chosen;
            binary = levelsAbove(source, *depth, chosen, threshold.invert);
            break;
        }
        case Threshold::kBand:
            // An integer image keeps the whole levels within the band: a fractional limit keeps
            // the levels on its inner side.
            binary = threshold.invert ? levelsOutside(source, *depth, threshold.low, threshold.high)
                                      : levelsWithin(source, *depth, threshold.low, threshold.high);
            break;
        case Threshold::kNone:
            // An 8-bit image is labelled as it is; a deeper one by its pixels that are not 0
            // (nor NaN), as labelling takes an 8-bit image's.
            binary = depth->cvDepth == CV_8U ? source.clone() : levelsOutside(source, *depth, 0, 0);
            break;
    }
    IplImage header = cvIplImage(binary);
    return cvCloneImage(&header);
}

}  // namespace tqcv
