// Image files read as grey by the library's one rule: the decoder's own grey (cv::imread's
// IMREAD_GRAYSCALE, as CVLOADIMAGE(path, 0) and the Python module's LOAD_GREY decode it), the
// depth kept for the blob measures and scaled to 8 bits for the commands that need 8 bits.
#include "grey_image.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

std::string depthText(const cv::Mat& image) {
    return std::to_string(8 * static_cast<int>(image.elemSize1())) +
           (image.depth() == CV_32F || image.depth() == CV_64F ? "-bit float" : "-bit");
}

// 16-bit files span 0..65535, floating-point files are taken as 0..1.
cv::Mat to8Bits(const cv::Mat& grey) {
    if (grey.depth() == CV_8U) return grey;
    const double scale = grey.depth() == CV_16U                             ? 1.0 / 257.0
                         : grey.depth() == CV_32F || grey.depth() == CV_64F ? 255.0
                                                                            : 1.0;
    cv::Mat eight;
    grey.convertTo(eight, CV_8U, scale);
    return eight;
}

}  // namespace

void loadImage(const std::string& path, const std::string& label, unsigned long long maxPixels,
               CIplImage& image) {
    loadImageAs(path, label, maxPixels, -1, image);
}

void loadImageAs(const std::string& path, const std::string& label, unsigned long long maxPixels,
                 int flags, CIplImage& image) {
    std::string error;
    ImageFileFault fault = ImageFileFault::kNone;
    IplImage* loaded = tqcv::readImageFile(path, label, flags, maxPixels, &error, &fault);
    if (!loaded)
        throw ToolError(fault == ImageFileFault::kTooLarge ? error + " (--max-pixels)" : error);
    image.Set(loaded);
}

GreyImage loadGreyKeepingDepth(const std::string& path, const std::string& label,
                               unsigned long long maxPixels) {
    GreyImage result;  // returned in place: a CIplImage copy would clone the pixels
    loadImageAs(path, label, maxPixels, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH, result.image);
    // The header says whether the decoder converted colour (PNG and JPEG say so).
    const ImageFileHeader header = readImageFileHeader(path);
    if (header.channels > 1)
        result.conversion = std::to_string(header.channels) +
                            "-channel colour converted to grey by the decoder (as "
                            "CVLOADIMAGE(path, 0) reads it)";
    return result;
}

GreyImage loadGrey(const std::string& path, const std::string& label,
                   unsigned long long maxPixels) {
    GreyImage result = loadGreyKeepingDepth(path, label, maxPixels);
    const cv::Mat source = cv::cvarrToMat(result.image.GetPtr());
    if (source.depth() != CV_8U) {
        if (!result.conversion.empty()) result.conversion += ", ";
        result.conversion += depthText(source) + " values scaled to 8 bits";
        const cv::Mat eight = to8Bits(source);
        IplImage header8 = cvIplImage(eight);
        result.image.Clone(&header8);
    }
    return result;
}

cv::Mat displayGrey(const IplImage* grey) { return to8Bits(cv::cvarrToMat(grey)); }

}  // namespace tqcv::tool
