// The values of the blobs subcommand's options that need parsing: the thresholding rule
// (--threshold T, otsu or LOW..HIGH) and the pixel size (--pixel-size V[unit]).
#ifndef TQCV_TOOLS_BLOB_OPTIONS_HPP
#define TQCV_TOOLS_BLOB_OPTIONS_HPP

#include <string>

#include <opencv2/core/core_c.h>

namespace tqcv::tool {

/// How the grey image is made binary before labelling.
struct Threshold {
    enum Kind { kNone, kFixed, kOtsu, kBand };
    Kind kind = kNone;
    double value = 0;          ///< kFixed: pixels above it are foreground
    double low = 0, high = 0;  ///< kBand: pixels from low to high (both included) are
    bool invert = false;       ///< foreground and background swapped
};

/// Parses the --threshold value: a grey level from 0 to 255, "otsu" (letter case ignored) or
/// LOW..HIGH with 0 <= LOW <= HIGH <= 255. Throws UsageError naming the option otherwise.
Threshold parseThreshold(const std::string& text, bool invert);

/// The binary image (255 foreground, 0 background) of an 8-bit grey image, and the level Otsu's
/// method chose (kOtsu) or -1.
struct Thresholded {
    IplImage* image = nullptr;  ///< owned by the caller, released with cvReleaseImage
    double level = -1;
};
Thresholded applyThreshold(IplImage* grey, const Threshold& threshold);

/// The physical size of a pixel's side: --pixel-size V[unit] ("0.5um", "2.5 mm", "0.1"). Values
/// whose unit has the n-th power of px are multiplied by value^n.
struct PixelSize {
    double value = 1;
    std::string unit = "px";  ///< the unit given, or "px" without --pixel-size
    bool given = false;
    double scale(int lengthPower) const;
};

/// Parses the --pixel-size value: a positive finite number, then optionally a unit of letters
/// (µ allowed), with or without a blank between. Throws UsageError otherwise.
PixelSize parsePixelSize(const std::string& text);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_BLOB_OPTIONS_HPP
