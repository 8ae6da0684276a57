// Component labelling on the library's threads: the blob set of one large image, equal bit for
// bit to the sequential scan's.
#ifndef TQCV_BLOB_PARALLEL_LABELLING_HPP
#define TQCV_BLOB_PARALLEL_LABELLING_HPP

#include <cstddef>
#include <cstdint>

#include <tqcvtools/blob.hpp>

#include "blob/label_engine.hpp"

namespace tqcv {
namespace detail {

// Whether labelComponentsInParallel would use more than one thread on an image of this size.
bool labelsInParallel(int width, int height);

// Labels a checked, non-empty 8-bit image (and mask) as labelComponents does and appends the
// same blobs in the same order to the list. False, with the list untouched, when the working
// memory cannot be had; throws what making the blobs throws, the list then untouched too.
// `connectivity` 8 joins blobs 8-connected and holes 4-connected, 4 the other way round; only
// this labelling has 4 (on one thread, for images that would not go parallel).
bool labelComponentsInParallel(const IplImage* image, const IplImage* mask,
                               unsigned char background, int connectivity,
                               const Placement& placement, Blob_vector& blobs);

// The label image (when `labels` is given; rows `labelStep` bytes apart) and the statistics
// (when `stats` is given) of a checked, non-empty 8-bit image (and mask), labelled as above.
// False, with nothing written, when the working memory cannot be had.
bool labelRuns(const IplImage* image, const IplImage* mask, unsigned char background,
               int connectivity, int32_t* labels, size_t labelStep, BlobLabels* stats);

// The image's foreground with the holes of its blobs filled, as 255 in `filled` (rows `step`
// bytes apart, of the image's width), 0 elsewhere. False when the memory cannot be had.
bool fillHoles(const IplImage* image, const IplImage* mask, unsigned char background,
               int connectivity, unsigned char* filled, size_t step);

// Frees the calling thread's kept working memory of the parallel labelling.
void releaseParallelWorkspace();

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_PARALLEL_LABELLING_HPP
