// The legacy image file calls (cvLoadImage, cvSaveImage) rebuilt on cv::imread and
// cv::imencode, which are all that OpenCV 4 still offers.
#ifndef TQCV_IMAGE_LEGACY_IO_HPP
#define TQCV_IMAGE_LEGACY_IO_HPP

#include <opencv2/core/core_c.h>

namespace tqcv {
namespace detail {

/// As cvLoadImage: a new IplImage owned by the caller, or null when the file cannot be read:
/// a path that is no readable regular file (a FIFO, device or folder is refused without being
/// opened), a file OpenCV cannot decode, or one whose header declares more pixels than
/// OpenCV's reader accepts.
IplImage* legacyLoadImage(const char* path, int flags);

/// As cvSaveImage: params is a zero-terminated list of (id, value) pairs or null. Images with
/// a bottom-left origin are written upright. The file is encoded in memory, written to a
/// temporary file beside the target and renamed over it (a symbolic link is followed; a target
/// that is no regular file, such as a device, is written directly, every write checked).
/// Returns 1 when the whole file is in place, else 0, and then the previous file is intact.
int legacySaveImage(const char* path, const CvArr* image, const int* params);

/// The saving rule of the image file functions: the JPEG quality pair is passed only when the
/// name ends in ".jpg". The path goes through the path-name service first.
int saveWithQuality(const char* path, const CvArr* image, int quality);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_IMAGE_LEGACY_IO_HPP
