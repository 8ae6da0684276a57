// Parsing of --threshold and --pixel-size, and the thresholding itself.
#include "blob_options.hpp"

#include <cctype>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "errors.hpp"
#include "numbers.hpp"

namespace tqcv::tool {

namespace {

UsageError badThreshold(const std::string& text, const std::string& why) {
    return UsageError("--threshold '" + text + "': " + why);
}

double greyLevel(const std::string& whole, const std::string& text) {
    double value = 0;
    if (!parseDouble(text, value) || std::isnan(value))
        throw badThreshold(whole, "'" + text + "' is not a number");
    if (value < 0 || value > 255)
        throw badThreshold(whole, "'" + text + "' is not a grey level from 0 to 255");
    return value;
}

bool equalIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && b[i] == '\0';
}

}  // namespace

Threshold parseThreshold(const std::string& text, bool invert) {
    Threshold t;
    t.invert = invert;
    if (equalIgnoringCase(text, "otsu")) {
        t.kind = Threshold::kOtsu;
        return t;
    }
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) {
        t.kind = Threshold::kFixed;
        t.value = greyLevel(text, text);
        return t;
    }
    t.kind = Threshold::kBand;
    t.low = greyLevel(text, text.substr(0, dots));
    t.high = greyLevel(text, text.substr(dots + 2));
    if (t.low > t.high)
        throw badThreshold(text, "the band is reversed; write LOW..HIGH with LOW at most HIGH");
    return t;
}

Thresholded applyThreshold(IplImage* grey, const Threshold& threshold) {
    Thresholded out;
    const cv::Mat source = cv::cvarrToMat(grey);
    cv::Mat binary;
    const int inverted = threshold.invert ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY;
    switch (threshold.kind) {
        case Threshold::kFixed:
            cv::threshold(source, binary, threshold.value, 255, inverted);
            break;
        case Threshold::kOtsu:
            out.level = cv::threshold(source, binary, 0, 255, inverted | cv::THRESH_OTSU);
            break;
        case Threshold::kBand: {
            // The whole grey levels within the band: a fractional limit keeps the levels on its
            // inner side.
            cv::inRange(source, cv::Scalar(std::ceil(threshold.low)),
                        cv::Scalar(std::floor(threshold.high)), binary);
            if (threshold.invert) cv::bitwise_not(binary, binary);
            break;
        }
        case Threshold::kNone:
            binary = source.clone();
            break;
    }
    IplImage header = cvIplImage(binary);
    out.image = cvCloneImage(&header);
    return out;
}

double PixelSize::scale(int lengthPower) const {
    return lengthPower > 0 ? std::pow(value, lengthPower) : 1.0;
}

PixelSize parsePixelSize(const std::string& text) {
    // The number is the longest prefix of number characters; the rest, blanks trimmed, is the
    // unit.
    std::size_t end = 0;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
            text[end] == '+' || text[end] == '-' ||
            ((text[end] == 'e' || text[end] == 'E') && end > 0 && end + 1 < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[end + 1])) || text[end + 1] == '-' ||
              text[end + 1] == '+'))))
        ++end;
    PixelSize size;
    size.given = true;
    const std::string number = text.substr(0, end);
    if (!parseDouble(number, size.value) || !std::isfinite(size.value) || size.value <= 0)
        throw UsageError("--pixel-size '" + text +
                         "': expected a positive size and a unit, such as 0.5um or 2.5mm");
    std::string unit = text.substr(end);
    const std::size_t first = unit.find_first_not_of(' ');
    unit = first == std::string::npos ? "" : unit.substr(first);
    for (unsigned char c : unit)
        if (!(std::isalpha(c) || c >= 0x80))  // letters, and µ or other letters in UTF-8
            throw UsageError("--pixel-size '" + text + "': the unit '" + unit +
                             "' is not a word of letters");
    size.unit = unit.empty() ? "units" : unit;
    return size;
}

}  // namespace tqcv::tool
