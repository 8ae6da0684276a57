// Touching particles cut apart by a watershed of the distance to the background.
#ifndef TQCV_BLOB_SPLIT_TOUCHING_HPP
#define TQCV_BLOB_SPLIT_TOUCHING_HPP

#include <cstddef>

#include <opencv2/core/core_c.h>

namespace tqcv {
namespace detail {

// The distance maxima of a particle that is not split stand out by less than this, in pixels.
constexpr double kSplitTolerance = 0.5;

// The foreground of a checked, non-empty 8-bit image (pixels other than the background, where
// the mask is not 0) as 255 in `out` (rows `step` bytes apart, of the image's width), 0
// elsewhere, with touching particles cut apart: each distance maximum that stands out by more
// than `tolerance` is a particle, and where two particles' basins meet the lower-numbered one
// gives up a line of pixels, so that no two particles touch even at a corner.
bool splitTouching(const IplImage* image, const IplImage* mask, unsigned char background,
                   double tolerance, unsigned char* out, size_t step);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_SPLIT_TOUCHING_HPP
