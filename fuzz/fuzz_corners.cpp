// Fuzzes the corner refinement built on the locator: images of 1 to 300 pixels a side with 1 to
// 4 channels (and other depths), corner lists of 0 to 8 corners inside, on and outside the image
// and at NaN or infinite coordinates, any window, zero zone and termination criteria.
// Invariants: no crash or sanitizer report; a false result leaves every corner as it was; a
// true result from finite corners gives finite corners.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/target.hpp>

#include "coordinates.hpp"
#include "fuzz_images.hpp"
#include "fuzz_input.hpp"
#include "patches.hpp"

using tqcv::fuzz::ByteImage;
using tqcv::fuzz::ByteReader;
using tqcv::fuzz::require;

namespace {

// The grey patch spread over the channels (and bytes) of the image kind the input picks.
ByteImage withChannels(const ByteImage& grey, ByteReader& in) {
    const int kinds[][2] = {{IPL_DEPTH_8U, 1}, {IPL_DEPTH_8U, 3},  {IPL_DEPTH_8U, 4},
                            {IPL_DEPTH_8U, 2}, {IPL_DEPTH_16U, 1}, {IPL_DEPTH_8U, 1}};
    const int* kind = kinds[in.range(0, 5)];
    ByteImage image(grey.width(), grey.height(), kind[0], kind[1], in.range(0, 5));
    const int bytesPerPixel = image.rowBytes() / image.width();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (int k = 0; k < bytesPerPixel; ++k)
                image.at(x * bytesPerPixel + k, y) = grey.at(x, y);
    return image;
}

int windowSide(ByteReader& in) {
    switch (in.range(0, 7)) {
        case 0:
            return in.range(-3, 0);
        case 1:
            return std::numeric_limits<int>::max() - in.range(0, 3);
        case 2:
            return in.range(0, 1000);
        default:
            return in.range(1, 40);
    }
}

// Bit for bit, so that a NaN corner given back equals itself.
bool sameBits(const std::vector<CvPoint2D32f>& a, const std::vector<CvPoint2D32f>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(CvPoint2D32f)) == 0);
}

bool allFinite(const std::vector<CvPoint2D32f>& corners) {
    for (const CvPoint2D32f& c : corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const ByteImage grey = tqcv::fuzz::makePatch(in, 300);
    ByteImage image = withChannels(grey, in);

    const int count = in.range(0, 8);
    std::vector<CvPoint2D32f> corners(static_cast<size_t>(count));
    for (CvPoint2D32f& c : corners) {
        c.x = tqcv::fuzz::coordinate(in, image.width(), 1000);
        c.y = tqcv::fuzz::coordinate(in, image.height(), 1000);
    }
    const int side = windowSide(in);
    const CvSize win = cvSize(side, in.range(0, 7) == 0 ? windowSide(in) : side);
    const CvSize zeroZone = cvSize(in.range(-2, 5), in.range(-2, 5));
    const CvTermCriteria criteria = cvTermCriteria(in.range(0, 3), in.range(-5, 200),
                                                   in.range(0, 3) == 0 ? in.anyFloat() : 0.01);
    const bool nullImage = in.range(0, 31) == 0;
    const bool nullCorners = in.range(0, 31) == 0;

    if (std::getenv("TQCV_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "%dx%d channels %d depth %d win %dx%d count %d:", image.width(),
                     image.height(), image.header()->nChannels, image.header()->depth, win.width,
                     win.height, count);
        for (const CvPoint2D32f& c : corners) std::fprintf(stderr, " (%g, %g)", c.x, c.y);
        std::fprintf(stderr, "\n");
    }
    // Exactly count corners in the array, so that a read past them leaves the buffer.
    std::unique_ptr<CvPoint2D32f[]> list(new CvPoint2D32f[corners.size()]);
    std::copy(corners.begin(), corners.end(), list.get());
    CalcPOI locator;
    bool ok = false;
    try {
        ok = locator.tqcvFindCornerSubPix(nullImage ? nullptr : image.header(),
                                          nullCorners ? nullptr : list.get(), count, win, zeroZone,
                                          criteria);
    } catch (const cv::Exception& e) {
        if (tqcv::fuzz::strictAboutOpenCvErrors()) tqcv::fuzz::fail(e.what(), image.width(), side);
        return 0;
    }
    std::vector<CvPoint2D32f> after(list.get(), list.get() + corners.size());
    if (!ok) {
        require(sameBits(after, corners), "a false result leaves the corners as they were", count,
                side);
    } else {
        require(!nullImage && !nullCorners && count > 0, "true only with an image and corners");
        if (allFinite(corners))
            require(allFinite(after), "finite corners stay finite", count, side);
    }
    return 0;
}
