// Storage of one blob, shared by its contours' sequences.
#ifndef TQCVTOOLS_BLOB_BLOB_STORAGE_HPP
#define TQCVTOOLS_BLOB_BLOB_STORAGE_HPP

#include <opencv2/core/core_c.h>

namespace tqcv {
namespace detail {

// Most blobs of a labelled image are tiny, so each storage grows in small blocks. With
// OpenCV's default block a one-pixel blob's storage takes 64 KB of heap (4.4 KB resident);
// with 256-byte blocks about 460 bytes, and labelling gets faster too. Measured by
// bench/bench_labelling.cpp; the block still fits every sequence header the blob creates.
constexpr int kBlobStorageBlockSize = 256;

inline CvMemStorage* createBlobStorage() { return cvCreateMemStorage(kBlobStorageBlockSize); }

}  // namespace detail
}  // namespace tqcv

#endif  // TQCVTOOLS_BLOB_BLOB_STORAGE_HPP
