// The labelling engine: one raster scan over a padded plane of pixel flags that traces each
// boundary when it first meets it, and the blobs built from the traced codes.
#ifndef TQCV_BLOB_LABEL_ENGINE_HPP
#define TQCV_BLOB_LABEL_ENGINE_HPP

#include <tqcvtools/blob.hpp>

namespace tqcv {
namespace detail {

// Labels a checked, non-empty 8-bit image (and mask) and appends one blob per region to the
// list. False, with the list untouched, when the working planes cannot be had.
bool labelComponents(const IplImage* image, const IplImage* mask, unsigned char background,
                     Blob_vector& blobs);

// Frees the calling thread's kept working planes and buffers.
void releaseLabelingWorkspace();

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_LABEL_ENGINE_HPP
