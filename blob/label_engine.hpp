// The labelling engine: one raster scan over a padded plane of pixel flags that traces each
// boundary when it first meets it, and the blobs built from the traced codes.
#ifndef TQCV_BLOB_LABEL_ENGINE_HPP
#define TQCV_BLOB_LABEL_ENGINE_HPP

#include <tqcvtools/blob.hpp>

namespace tqcv {
namespace detail {

// Where labelled blobs lie: the image labelled is a window at `origin` of an image of
// `imageSize` (the image itself: origin (0, 0) and its own size). Start points are moved by the
// origin and the blobs take the larger image's size.
struct Placement {
    CvPoint origin;
    CvSize imageSize;
};

// Labels a checked, non-empty 8-bit image (and mask) and appends one blob per region to the
// list, placed as asked; `connectivity` 8 or 4 joins the blobs' pixels. False, with the list
// untouched, when the working planes cannot be had.
bool labelComponents(const IplImage* image, const IplImage* mask, unsigned char background,
                     int connectivity, const Placement& placement, Blob_vector& blobs);

// Frees the calling thread's kept working planes and buffers.
void releaseLabelingWorkspace();

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_LABEL_ENGINE_HPP
