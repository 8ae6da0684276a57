// Image files read with every check before decoding: the path, the declared size, the JPEG
// data, then the decoder, each failure said in words.
#include <cstdlib>
#include <string>

#include <tqcvtools/files.hpp>
#include <tqcvtools/image.hpp>

#include "image/jpeg_check.hpp"

namespace tqcv {
namespace {

IplImage* fail(std::string* error, ImageFileFault* fault, ImageFileFault kind,
               const std::string& why) {
    if (error) *error = why;
    if (fault) *fault = kind;
    return nullptr;
}

std::string sizeText(unsigned long long width, unsigned long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Compared without overflow: width * height > maxPixels.
bool tooLarge(unsigned long long width, unsigned long long height, unsigned long long maxPixels) {
    return width != 0 && height > maxPixels / width;
}

}  // namespace

unsigned long long openCvPixelLimit() {
    unsigned long long limit = 1ull << 30;
    // Only a plain decimal number counts; anything else leaves the reader at its default.
    if (const char* text = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS")) {
        const std::string digits(text);
        if (!digits.empty() && digits.size() < 20 &&
            digits.find_first_not_of("0123456789") == std::string::npos)
            limit = std::stoull(digits);
    }
    return limit;
}

IplImage* readImageFile(const std::string& path, const std::string& label, int flags,
                        unsigned long long maxPixels, std::string* error, ImageFileFault* fault) {
    if (fault) *fault = ImageFileFault::kNone;
    if (maxPixels == 0) maxPixels = openCvPixelLimit();
    const std::string reason = unreadableReason(path);
    if (!reason.empty())
        return fail(error, fault, ImageFileFault::kUnreadable,
                    "cannot read " + label + ": " + reason);
    const auto refuseSize = [&](unsigned long long w, unsigned long long h) {
        return fail(error, fault, ImageFileFault::kTooLarge,
                    label + " is " + sizeText(w, h) + " pixels, more than the " +
                        std::to_string(maxPixels) + " pixels allowed");
    };
    const ImageFileHeader header = readImageFileHeader(path);
    if (header.sized && tooLarge(header.width, header.height, maxPixels))
        return refuseSize(header.width, header.height);
    if (header.format == "jpeg") {
        const std::string damage = detail::jpegDamage(path);
        if (!damage.empty())
            return fail(
                error, fault, ImageFileFault::kDamaged,
                "cannot use " + label + ": its JPEG data is damaged or cut short (" + damage + ")");
    }
    IplImage* loaded = CVLOADIMAGE(path.c_str(), flags);
    if (!loaded)
        return fail(error, fault, ImageFileFault::kUndecodable,
                    "cannot decode " + label + " as an image");
    // Formats whose header is not read are held to the limit once decoded.
    if (tooLarge(static_cast<unsigned long long>(loaded->width),
                 static_cast<unsigned long long>(loaded->height), maxPixels)) {
        const unsigned long long w = static_cast<unsigned long long>(loaded->width),
                                 h = static_cast<unsigned long long>(loaded->height);
        cvReleaseImage(&loaded);
        return refuseSize(w, h);
    }
    return loaded;
}

}  // namespace tqcv
