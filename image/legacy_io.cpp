// The legacy image file calls (cvLoadImage, cvSaveImage) rebuilt on cv::imread, cv::imencode
// and the platform's checked output files.
#include "image/legacy_io.hpp"

#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <tqcvtools/files.hpp>

#include "filename.hpp"

namespace tqcv {
namespace detail {

namespace {

// The legacy loader never applied the EXIF orientation; imread does unless told not to.
int imreadFlags(int flags) {
    return flags == cv::IMREAD_UNCHANGED ? flags : (flags | cv::IMREAD_IGNORE_ORIENTATION);
}

IplImage* toIplImage(const cv::Mat& mat) {
    IplImage* image =
        cvCreateImage(cvSize(mat.cols, mat.rows), cvIplDepth(mat.type()), mat.channels());
    cv::Mat view = cv::cvarrToMat(image);
    mat.copyTo(view);  // same size and type: copies into the image's own buffer
    return image;
}

// The encoded file, with the encoder that cv::imwrite would pick for the name (the name's
// extension). A request that imwrite refuses (no writer for the extension, an empty image, a
// channel count it cannot write) goes to imwrite itself, which raises its own error before it
// touches any file; a failure of the encoder, which imwrite reports as false, is false here too.
bool encode(const char* path, const cv::Mat& mat, const std::vector<int>& params,
            std::vector<unsigned char>& bytes) {
    const int channels = mat.channels();
    if (!cv::haveImageWriter(path) || mat.empty() ||
        (channels != 1 && channels != 3 && channels != 4)) {
        cv::imwrite(path, mat, params);  // raises its own error, before any file is opened
        return false;
    }
    try {
        return cv::imencode(path, mat, bytes, params);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

IplImage* legacyLoadImage(const char* path, int flags) {
    if (!path) return nullptr;
    // A FIFO or a device would block or never end, a folder is no image: all are refused
    // from their metadata before OpenCV opens anything.
    if (!unreadableReason(path).empty()) return nullptr;
    try {
        const cv::Mat mat = cv::imread(path, imreadFlags(flags));
        if (mat.empty()) return nullptr;
        return toIplImage(mat);
    } catch (const cv::Exception&) {
        // A header that declares more pixels than OpenCV's reader takes (or than memory holds)
        // is a file that cannot be read.
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int legacySaveImage(const char* path, const CvArr* image, const int* params) {
    if (!path) return 0;
    std::vector<int> list;
    if (params) {
        for (int i = 0; params[i] > 0; i += 2) {
            list.push_back(params[i]);
            list.push_back(params[i + 1]);
        }
    }
    cv::Mat mat = cv::cvarrToMat(image);
    if (CV_IS_IMAGE(image) && static_cast<const IplImage*>(image)->origin == IPL_ORIGIN_BL) {
        cv::Mat upright;
        cv::flip(mat, upright, 0);
        mat = upright;
    }
    // Encoded in memory first, then written whole beside the target and renamed over it: a
    // full disk or a failed write leaves the previous file as it was.
    std::vector<unsigned char> bytes;
    if (!encode(path, mat, list, bytes)) return 0;
    return writeFileAtomically(path, bytes.data(), bytes.size(), nullptr) ? 1 : 0;
}

int saveWithQuality(const char* path, const CvArr* image, int quality) {
    const int params[3] = {cv::IMWRITE_JPEG_QUALITY, quality, 0};
    tqsdll::FileName name(path);
    const char* shortPath = name.ToShortPathName(nullptr);
    const bool isJpeg = name.endsWith(".jpg");
    return legacySaveImage(shortPath, image, isJpeg ? params : nullptr);
}

}  // namespace detail
}  // namespace tqcv
