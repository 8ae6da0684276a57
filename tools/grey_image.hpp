// Loading an image file as the 8-bit grey image the library analyses, with every reason a file
// cannot be used said in the tool's own words.
#ifndef TQCV_TOOLS_GREY_IMAGE_HPP
#define TQCV_TOOLS_GREY_IMAGE_HPP

#include <string>

#include <tqcvtools/image.hpp>

namespace tqcv::tool {

/// An 8-bit single-channel image loaded from a file, with what had to be done to get it.
struct GreyImage {
    CIplImage image;
    /// Set when the file held colour or another depth and was converted; says what was done.
    std::string conversion;
};

/// Loads the file as it is (channels and depth kept) into `image`, with every check of loadGrey.
void loadImage(const std::string& path, const std::string& label, unsigned long long maxPixels,
               CIplImage& image);

/// Loads the file as 8-bit grey; `label` names it in messages ("'a.png'", "--mask 'm.png'").
/// Throws ToolError when the file cannot be read (missing, a directory, a FIFO or device,
/// permission denied), when its header declares more than `maxPixels` pixels (refused before
/// decoding), when it is a JPEG whose data is cut short or damaged, or when it cannot be decoded.
/// Colour and 16-bit images are converted and the note filled in.
GreyImage loadGrey(const std::string& path, const std::string& label, unsigned long long maxPixels);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_GREY_IMAGE_HPP
