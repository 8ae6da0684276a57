// The values of the blobs subcommand's options that need parsing: the thresholding rule
// (--threshold T, otsu or LOW..HIGH, the library's forms) and the pixel size
// (--pixel-size V[unit]).
#ifndef TQCV_TOOLS_BLOB_OPTIONS_HPP
#define TQCV_TOOLS_BLOB_OPTIONS_HPP

#include <string>

#include <tqcvtools/blob.hpp>

namespace tqcv::tool {

/// Parses the --threshold value with the library's rule; throws UsageError naming the option
/// and the library's reason when it is not a threshold.
tqcv::Threshold parseThresholdOption(const std::string& text, bool invert);

/// The binary image of an 8-bit grey image, and the level Otsu's method chose or -1.
struct Thresholded {
    IplImage* image = nullptr;  ///< owned by the caller, released with cvReleaseImage
    double level = -1;
};
/// Throws ToolError with the library's reason when the threshold cannot be applied.
Thresholded applyThresholdOption(IplImage* grey, const tqcv::Threshold& threshold,
                                 const std::string& text);

/// The physical size of a pixel's side: --pixel-size V[unit] ("0.5um", "2.5 mm", "0.1"). Values
/// whose unit has the n-th power of px are multiplied by value^n.
struct PixelSize {
    double value = 1;
    std::string unit = "px";  ///< the unit given, or "px" without --pixel-size
    bool given = false;
    double scale(int lengthPower) const;
    /// The unit of a value of that power of length: "px", "px²", "px^4" without --pixel-size,
    /// else the given unit so raised ("um", "um²", "um^4").
    std::string unitTo(int lengthPower) const;
};

/// Parses the --pixel-size value: a positive finite number, then optionally a unit of letters
/// (µ allowed), with or without a blank between. Throws UsageError otherwise.
PixelSize parsePixelSize(const std::string& text);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_BLOB_OPTIONS_HPP
