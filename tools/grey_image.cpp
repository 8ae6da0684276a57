// Image files read as grey: the library's checked reading, then conversion to 8 bits.
#include "grey_image.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

std::string conversionNote(const cv::Mat& source) {
    std::string note;
    if (source.channels() != 1)
        note = std::to_string(source.channels()) + "-channel colour converted to grey";
    if (source.depth() != CV_8U) {
        if (!note.empty()) note += ", ";
        note += std::to_string(8 * static_cast<int>(source.elemSize1())) +
                "-bit values scaled to 8 bits";
    }
    return note;
}

cv::Mat toGrey8(const cv::Mat& source) {
    cv::Mat grey = source;
    if (source.channels() == 3) cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
    if (source.channels() == 4) cv::cvtColor(source, grey, cv::COLOR_BGRA2GRAY);
    if (grey.channels() != 1) cv::extractChannel(source, grey, 0);
    if (grey.depth() == CV_8U) return grey;
    cv::Mat eight;
    // 16-bit files span 0..65535; floating-point files are taken as 0..1.
    const double scale = grey.depth() == CV_16U                             ? 1.0 / 257.0
                         : grey.depth() == CV_32F || grey.depth() == CV_64F ? 255.0
                                                                            : 1.0;
    grey.convertTo(eight, CV_8U, scale);
    return eight;
}

}  // namespace

void loadImage(const std::string& path, const std::string& label, unsigned long long maxPixels,
               CIplImage& image) {
    std::string error;
    ImageFileFault fault = ImageFileFault::kNone;
    // -1: unchanged, keeping channels and depth.
    IplImage* loaded = tqcv::readImageFile(path, label, -1, maxPixels, &error, &fault);
    if (!loaded)
        throw ToolError(fault == ImageFileFault::kTooLarge ? error + " (--max-pixels)" : error);
    image.Set(loaded);
}

GreyImage loadGrey(const std::string& path, const std::string& label,
                   unsigned long long maxPixels) {
    GreyImage result;  // returned in place: a CIplImage copy would clone the pixels
    loadImage(path, label, maxPixels, result.image);
    const cv::Mat source = cv::cvarrToMat(result.image.GetPtr());
    result.conversion = conversionNote(source);
    if (!result.conversion.empty()) {
        const cv::Mat grey = toGrey8(source);
        IplImage header8 = cvIplImage(grey);
        result.image.Clone(&header8);
    }
    return result;
}

}  // namespace tqcv::tool
