// Loading an image file as the grey image the library analyses (the decoder's grey, the one
// rule of the library, the tool and the module), with every reason a file cannot be used said
// in the tool's own words.
#ifndef TQCV_TOOLS_GREY_IMAGE_HPP
#define TQCV_TOOLS_GREY_IMAGE_HPP

#include <string>

#include <opencv2/core.hpp>

#include <tqcvtools/image.hpp>

namespace tqcv::tool {

/// A single-channel image loaded from a file, with what had to be done to get it.
struct GreyImage {
    CIplImage image;
    /// Set when the file held colour or another depth and was converted; says what was done.
    std::string conversion;
};

/// Loads the file as it is (channels and depth kept) into `image`, with every check of loadGrey.
void loadImage(const std::string& path, const std::string& label, unsigned long long maxPixels,
               CIplImage& image);
/// Loads the file with cv::imread's flags, with every check of loadGrey.
void loadImageAs(const std::string& path, const std::string& label, unsigned long long maxPixels,
                 int flags, CIplImage& image);

/// Loads the file as the decoder's grey in its own depth (8 or 16 bits, signed 16 bits, 32-bit
/// floats...), for measures in the image's units. Colour is noted.
GreyImage loadGreyKeepingDepth(const std::string& path, const std::string& label,
                               unsigned long long maxPixels);

/// Loads the file as 8-bit grey; `label` names it in messages ("'a.png'", "--mask 'm.png'").
/// Throws ToolError when the file cannot be read (missing, a directory, a FIFO or device,
/// permission denied), when its header declares more than `maxPixels` pixels (refused before
/// decoding), when it is a JPEG whose data is cut short or damaged, or when it cannot be decoded.
/// Colour is decoded as grey, deeper images are scaled to 8 bits (16 bits by 1/257, floats
/// from 0..1), and the note says so.
GreyImage loadGrey(const std::string& path, const std::string& label, unsigned long long maxPixels);

/// An 8-bit picture of a grey image of any depth, scaled as loadGrey scales, for overlays.
cv::Mat displayGrey(const IplImage* grey);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_GREY_IMAGE_HPP
