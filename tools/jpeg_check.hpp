// A check of a JPEG file's compressed data before it is decoded: a cut-short or damaged file is
// one that the decoder would only warn about, and the tool refuses it instead.
#ifndef TQCV_TOOLS_JPEG_CHECK_HPP
#define TQCV_TOOLS_JPEG_CHECK_HPP

#include <string>

namespace tqcv::tool {

/// Reads all of the file's compressed data with libjpeg, the decoder OpenCV uses, and returns the
/// decoder's first warning or error ("Premature end of JPEG file", "Corrupt JPEG data: ..."), or
/// an empty string when the data is whole and sound. The pixels are decoded at an eighth of
/// their size, so the check costs a fraction of the real decoding.
std::string jpegDamage(const std::string& path);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_JPEG_CHECK_HPP
