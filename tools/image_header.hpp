// The size an image file declares in its header, read without decoding it, so that a file can be
// refused for its size before any pixel memory is allocated.
#ifndef TQCV_TOOLS_IMAGE_HEADER_HPP
#define TQCV_TOOLS_IMAGE_HEADER_HPP

#include <string>

namespace tqcv::tool {

/// What the first bytes of an image file say.
struct ImageHeader {
    /// "png", "jpeg", "bmp", "pnm", "tiff", "webp", "sunras", or empty when the format is none of
    /// these (the decoder may still know it).
    std::string format;
    /// False when the format is known but its header holds no usable size (cut short, a JPEG
    /// whose height comes later in a DNL marker, a BigTIFF).
    bool sized = false;
    unsigned long long width = 0, height = 0;
};

/// Reads the header of the file (which must be a readable regular file). Never throws for
/// malformed content: an unreadable header gives an unsized result.
ImageHeader readImageHeader(const std::string& path);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_IMAGE_HEADER_HPP
