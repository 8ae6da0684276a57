#include "image/legacy_io.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "filename.hpp"

namespace tqcv {
namespace detail {

namespace {

// The legacy loader never applied the EXIF orientation; imread does unless told not to.
int imreadFlags(int flags) {
    return flags == cv::IMREAD_UNCHANGED ? flags : (flags | cv::IMREAD_IGNORE_ORIENTATION);
}

IplImage* toIplImage(const cv::Mat& mat) {
    IplImage* image = cvCreateImage(cvSize(mat.cols, mat.rows), cvIplDepth(mat.type()),
                                    mat.channels());
    cv::Mat view = cv::cvarrToMat(image);
    mat.copyTo(view);  // same size and type: copies into the image's own buffer
    return image;
}

}  // namespace

IplImage* legacyLoadImage(const char* path, int flags) {
    if (!path) return nullptr;
    cv::Mat mat = cv::imread(path, imreadFlags(flags));
    if (mat.empty()) return nullptr;
    return toIplImage(mat);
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
        return cv::imwrite(path, upright, list) ? 1 : 0;
    }
    return cv::imwrite(path, mat, list) ? 1 : 0;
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
