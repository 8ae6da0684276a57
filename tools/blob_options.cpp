// Parsing of --threshold (by the library's rule) and --pixel-size.
#include "blob_options.hpp"

#include <cctype>
#include <cmath>

#include "errors.hpp"
#include "numbers.hpp"

namespace tqcv::tool {

tqcv::Threshold parseThresholdOption(const std::string& text, bool invert) {
    tqcv::Threshold threshold;
    std::string error;
    // The library reports through its return value and the error text; this turns them into an
    // exception that quotes the value as it was typed.
    if (!tqcv::parseThreshold(text, invert, &threshold, &error))
        throw UsageError("--threshold '" + text + "': " + error);
    return threshold;
}

Thresholded applyThresholdOption(IplImage* grey, const tqcv::Threshold& threshold,
                                 const std::string& text) {
    Thresholded out;
    // The two library calls report differently: this one returns the fault as text, empty for
    // none, and applyThreshold below returns a null image and fills the same string.
    std::string error = tqcv::thresholdRangeFault(grey, threshold);
    if (!error.empty()) throw ToolError("--threshold '" + text + "': " + error);
    out.image = tqcv::applyThreshold(grey, threshold, &out.level, &error);
    if (!out.image) throw ToolError("--threshold '" + text + "': " + error);
    return out;
}

double PixelSize::scale(int lengthPower) const {
    // With a value of 0.5, a length is multiplied by 0.5 and an area by 0.25. Powers of 0 or less
    // give 1, so that measures that are not lengths stay unchanged.
    return lengthPower > 0 ? std::pow(value, lengthPower) : 1.0;
}

std::string PixelSize::unitTo(int lengthPower) const {
    if (lengthPower == 1) return unit;
    if (lengthPower == 2) return unit + "²";
    return unit + "^" + std::to_string(lengthPower);
}

PixelSize parsePixelSize(const std::string& text) {
    // The number is the longest prefix of number characters; the rest, blanks trimmed, is the
    // unit.
    std::size_t end = 0;
    // An e belongs to the number only after some other character and before a digit or sign.
    // "1e-3mm" splits into "1e-3" and "mm", but "2em" into "2" and "em".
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
    // The scan only collects characters, so an empty number (from "um") or a shape like "1-2" is
    // left to parseDouble to judge. Zero, negative and infinite sizes are refused because every
    // scaled measure would lose its meaning.
    if (!parseDouble(number, size.value) || !std::isfinite(size.value) || size.value <= 0)
        throw UsageError("--pixel-size '" + text +
                         "': expected a positive size and a unit, such as 0.5um or 2.5mm");
    std::string unit = text.substr(end);
    // Only leading blanks are dropped here; a blank inside or after the unit reaches the letter
    // check below and is refused.
    const std::size_t first = unit.find_first_not_of(' ');
    unit = first == std::string::npos ? "" : unit.substr(first);
    for (unsigned char c : unit)
        if (!(std::isalpha(c) || c >= 0x80))  // letters, and µ or other letters in UTF-8
            throw UsageError("--pixel-size '" + text + "': the unit '" + unit +
                             "' is not a word of letters");
    // A bare number still scales the values, so they get a neutral word for their unit instead of
    // "px", which would no longer be true.
    size.unit = unit.empty() ? "units" : unit;
    return size;
}

}  // namespace tqcv::tool
