// Storage of one blob, shared by its contours' sequences.
#ifndef TQCVTOOLS_BLOB_BLOB_STORAGE_HPP
#define TQCVTOOLS_BLOB_BLOB_STORAGE_HPP

#include <opencv2/core/core_c.h>

namespace tqcv {
namespace detail {

// Most blobs of a labelled image are tiny, so each storage starts with a small block and
// grows block by block; OpenCV's default block would cost 64 KB per blob.
// Chosen by bench/bench_labelling.cpp (resident bytes per one-pixel blob against block size).
constexpr int kBlobStorageBlockSize = 1024;

inline CvMemStorage* createBlobStorage() { return cvCreateMemStorage(kBlobStorageBlockSize); }

}  // namespace detail
}  // namespace tqcv

#endif  // TQCVTOOLS_BLOB_BLOB_STORAGE_HPP
