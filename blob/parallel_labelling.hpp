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
bool labelComponentsInParallel(const IplImage* image, const IplImage* mask,
                               unsigned char background, const Placement& placement,
                               Blob_vector& blobs);

// The label image (when `labels` is given; rows `labelStep` bytes apart) and the statistics
// (when `stats` is given) of a checked, non-empty 8-bit image (and mask), labelled as above.
// False, with nothing written, when the working memory cannot be had.
bool labelRuns(const IplImage* image, const IplImage* mask, unsigned char background,
               int32_t* labels, size_t labelStep, BlobLabels* stats);

// Frees the calling thread's kept working memory of the parallel labelling.
void releaseParallelWorkspace();

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_PARALLEL_LABELLING_HPP
