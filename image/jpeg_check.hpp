// A check of a JPEG file's compressed data before it is decoded: a cut-short or damaged file is
// one that the decoder would only warn about, and readImageFile refuses it instead.
#ifndef TQCV_IMAGE_JPEG_CHECK_HPP
#define TQCV_IMAGE_JPEG_CHECK_HPP

#include <string>

namespace tqcv::detail {

/// Reads all of the file's compressed data with libjpeg, the decoder OpenCV uses, and returns the
/// decoder's first warning or error ("Premature end of JPEG file", "Corrupt JPEG data: ..."), or
/// an empty string when the data is whole and sound. The pixels are decoded at an eighth of
/// their size, so the check costs a fraction of the real decoding.
std::string jpegDamage(const std::string& path);

}  // namespace tqcv::detail

#endif  // TQCV_IMAGE_JPEG_CHECK_HPP
