// Owning handles for OpenCV's C records and typed row access to an image's pixels, for the
// library's internals and its tests: one way to hold an IplImage or a CvMemStorage.
#ifndef TQCV_IMAGE_IPL_HANDLES_HPP
#define TQCV_IMAGE_IPL_HANDLES_HPP

#include <cstddef>
#include <memory>

#include <opencv2/core/core_c.h>

namespace tqcv {
namespace detail {

struct ImageRelease {
    void operator()(IplImage* image) const noexcept { cvReleaseImage(&image); }
};
struct StorageRelease {
    void operator()(CvMemStorage* storage) const noexcept { cvReleaseMemStorage(&storage); }
};

/// An image released with cvReleaseImage, also when an OpenCV error ends the scope early.
using ImageHandle = std::unique_ptr<IplImage, ImageRelease>;
/// A memory storage released with cvReleaseMemStorage.
using StorageHandle = std::unique_ptr<CvMemStorage, StorageRelease>;

/// Row y of the image's pixels as elements of type T (the row step may exceed the width).
template <class T>
T* row(IplImage* image, int y) {
    return reinterpret_cast<T*>(image->imageData +
                                static_cast<std::ptrdiff_t>(y) * image->widthStep);
}
template <class T>
const T* row(const IplImage* image, int y) {
    return reinterpret_cast<const T*>(image->imageData +
                                      static_cast<std::ptrdiff_t>(y) * image->widthStep);
}

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_IMAGE_IPL_HANDLES_HPP
