// Grey patches for the locator fuzz targets: chequerboard crossings, tiled arbitrary bytes
// and flat grey, in padded images.
#ifndef TQCV_FUZZ_PATCHES_HPP
#define TQCV_FUZZ_PATCHES_HPP

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fuzz_images.hpp"
#include "fuzz_input.hpp"

namespace tqcvfuzz {

/// OpenCV's own errors are a documented outcome; TQCV_FUZZ_STRICT=1 makes them findings too,
/// to list the inputs that reach them.
inline bool strictAboutOpenCvErrors() {
    static const bool strict = std::getenv("TQCV_FUZZ_STRICT") != nullptr;
    return strict;
}

inline unsigned char clampGrey(double v) {
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Four fields or a chequerboard around a crossing, rotated, with noise of a given amplitude.
inline void drawCrossing(ByteImage& image, ByteReader& in) {
    const double cx = in.range(-20, image.width() + 20) + in.byte() / 256.0;
    const double cy = in.range(-20, image.height() + 20) + in.byte() / 256.0;
    const double angle = in.range(0, 359) * 3.14159265358979 / 180.0;
    const double side = in.range(0, 60);  // 0: four fields
    const double dark = in.byte(), light = in.byte(), noise = in.range(0, 80);
    uint32_t state = in.dword() | 1u;
    const double c = std::cos(angle), s = std::sin(angle);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            const bool isDark = side == 0 ? (u > 0) == (v > 0)
                                          : (static_cast<long>(std::floor(u / side)) +
                                             static_cast<long>(std::floor(v / side))) %
                                                    2 ==
                                                0;
            state = state * 1664525u + 1013904223u;
            const double jitter = noise * ((state >> 24) / 255.0 - 0.5);
            image.at(x, y) = clampGrey((isDark ? dark : light) + jitter);
        }
}

// Arbitrary contents: the next input bytes, tiled over the patch.
inline void drawTiles(ByteImage& image, ByteReader& in) {
    std::vector<unsigned char> tile(static_cast<size_t>(in.range(1, 512)));
    for (unsigned char& b : tile) b = in.byte();
    size_t k = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.at(x, y) = tile[k++ % tile.size()];
}

/// A patch of 1 to maxSide pixels a side with a random row step and, rarely, a region of
/// interest.
inline ByteImage makePatch(ByteReader& in, int maxSide) {
    const int width = in.range(1, maxSide), height = in.range(1, maxSide);
    ByteImage patch(width, height, IPL_DEPTH_8U, 1, in.range(0, 9));
    switch (in.range(0, 3)) {
        case 0:
            drawCrossing(patch, in);
            break;
        case 1:
            drawTiles(patch, in);
            break;
        case 2: {
            const unsigned char grey = in.byte();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) patch.at(x, y) = grey;
            break;
        }
        default:
            drawCrossing(patch, in);
            for (int i = in.range(0, 64); i > 0; --i)
                patch.at(in.range(0, width - 1), in.range(0, height - 1)) = in.byte();
    }
    if (in.range(0, 15) == 0)
        cvSetImageROI(patch.header(), cvRect(in.range(0, width - 1), in.range(0, height - 1),
                                             in.range(1, width), in.range(1, height)));
    return patch;
}

}  // namespace tqcvfuzz

#endif  // TQCV_FUZZ_PATCHES_HPP
