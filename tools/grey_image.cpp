// Image files read as grey: path checks, the size limit, damaged JPEG data and conversion.
#include "grey_image.hpp"

#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/files.hpp>

#include "errors.hpp"
#include "image_header.hpp"
#include "jpeg_check.hpp"
#include "numbers.hpp"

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

std::string sizeText(unsigned long long width, unsigned long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

void checkPixels(const std::string& label, unsigned long long width, unsigned long long height,
                 unsigned long long maxPixels) {
    // Compared without overflow: width * height > maxPixels.
    if (width != 0 && height > maxPixels / width)
        throw ToolError(label + " is " + sizeText(width, height) + " pixels, more than the " +
                        std::to_string(maxPixels) + " pixels allowed (--max-pixels)");
}

}  // namespace

unsigned long long openCvPixelLimit() {
    unsigned long long limit = 1ull << 30;
    if (const char* text = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS")) {
        unsigned long long value = 0;
        if (parseSize(text, value)) limit = value;
    }
    return limit;
}

void loadImage(const std::string& path, const std::string& label, unsigned long long maxPixels,
               CIplImage& image) {
    const std::string reason = tqcv::unreadableReason(path);
    if (!reason.empty()) throw ToolError("cannot read " + label + ": " + reason);

    const ImageHeader header = readImageHeader(path);
    if (header.sized) checkPixels(label, header.width, header.height, maxPixels);
    if (header.format == "jpeg") {
        const std::string damage = jpegDamage(path);
        if (!damage.empty())
            throw ToolError("cannot use " + label + ": its JPEG data is damaged or cut short (" +
                            damage + ")");
    }

    IplImage* loaded = CVLOADIMAGE(path.c_str(), -1);  // unchanged: keep channels and depth
    if (!loaded) throw ToolError("cannot decode " + label + " as an image");
    image.Set(loaded);
    // Formats whose header the tool does not read are held to the limit once decoded.
    checkPixels(label, static_cast<unsigned long long>(loaded->width),
                static_cast<unsigned long long>(loaded->height), maxPixels);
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
