// Storage of one blob, made on demand, shared by the sequences handed out for its contours.
#ifndef TQCV_BLOB_BLOB_STORAGE_HPP
#define TQCV_BLOB_BLOB_STORAGE_HPP

#include <cstddef>

namespace tqcv {
namespace detail {

// A blob's storage is made only when a caller asks for a sequence (chain codes, points, hull)
// or for the storage itself. Its block is sized to hold the points and chains of all the
// blob's contours, from this smallest block (a one-pixel blob) up to the largest, beyond which
// the storage simply chains blocks. OpenCV's default block would give a tiny blob 64 KB.
constexpr int kBlobStorageBlockSize = 256;
constexpr size_t kBlobStorageLargestBlock = size_t(1) << 20;

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_BLOB_STORAGE_HPP
