// Grey patches for the locator fuzz targets: chequerboard crossings (anywhere, or clean ones
// near the middle), tiled arbitrary bytes and flat grey, in padded images.
#ifndef TQCV_FUZZ_PATCHES_HPP
#define TQCV_FUZZ_PATCHES_HPP

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fuzz_images.hpp"
#include "fuzz_input.hpp"

namespace tqcv::fuzz {

/// OpenCV's own errors are a documented outcome; TQCV_FUZZ_STRICT=1 makes them findings too,
/// to list the inputs that reach them.
inline bool strictAboutOpenCvErrors() {
    static const bool strict = std::getenv("TQCV_FUZZ_STRICT") != nullptr;
    return strict;
}

inline unsigned char clampGrey(double v) {
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/// What a patch shows, for checking where the locator puts the crossing.
struct Drawn {
    bool crossing = false;  // a crossing was drawn (else tiles or flat grey)
    bool clean = false;     // nothing but the crossing: no speckles, no region of interest
    double cx = 0, cy = 0;  // the crossing, in pixel coordinates (integers on pixel centres)
    double angle = 0;       // radians
    double side = 0;        // side of the chequerboard's squares; 0: four fields
    double contrast = 0;    // |light - dark|
    double noise = 0;       // amplitude of the uniform noise
};

// Four fields or a chequerboard around a crossing, rotated, with noise of a given amplitude.
inline void renderCrossing(ByteImage& image, double cx, double cy, double angle, double side,
                           double dark, double light, double noise, ByteReader& in, Drawn& drawn) {
    drawn = {true, false, cx, cy, angle, side, std::fabs(light - dark), noise};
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

// Any crossing: anywhere in or near the patch, any contrast and noise.
inline void drawCrossing(ByteImage& image, ByteReader& in, Drawn& drawn) {
    const double cx = in.range(-20, image.width() + 20) + in.byte() / 256.0;
    const double cy = in.range(-20, image.height() + 20) + in.byte() / 256.0;
    const double angle = in.range(0, 359) * 3.14159265358979 / 180.0;
    const double side = in.range(0, 60);  // 0: four fields
    const double dark = in.byte(), light = in.byte(), noise = in.range(0, 80);
    renderCrossing(image, cx, cy, angle, side, dark, light, noise, in, drawn);
}

// A crossing the locator is made for: near the middle, four fields or large squares, strong
// contrast, little noise.
inline void drawCleanCrossing(ByteImage& image, ByteReader& in, Drawn& drawn) {
    const int w = image.width(), h = image.height();
    const double cx = w / 2 + in.range(-w / 10, w / 10) + in.byte() / 256.0;
    const double cy = h / 2 + in.range(-h / 10, h / 10) + in.byte() / 256.0;
    const double angle = in.range(0, 359) * 3.14159265358979 / 180.0;
    const int squares = in.range(0, 40);
    const double side = squares < 8 ? 0 : 16 + squares;  // four fields, or squares of 24 to 56
    const double dark = in.range(0, 80), light = in.range(176, 255), noise = in.range(0, 8);
    renderCrossing(image, cx, cy, angle, side, dark, light, noise, in, drawn);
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
/// interest; `drawn` (when given) tells what it shows.
inline ByteImage makePatch(ByteReader& in, int maxSide, Drawn* drawn = nullptr) {
    Drawn ignored;
    Drawn& what = drawn ? *drawn : ignored;
    what = Drawn();
    const int width = in.range(1, maxSide), height = in.range(1, maxSide);
    ByteImage patch(width, height, IPL_DEPTH_8U, 1, in.range(0, 9));
    // Kinds 0 to 3 are those of the committed seeds; 4 to 7 are clean crossings.
    switch (in.range(0, 7)) {
        case 0:
            drawCrossing(patch, in, what);
            what.clean = true;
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
        case 3:
            drawCrossing(patch, in, what);
            for (int i = in.range(0, 64); i > 0; --i)
                patch.at(in.range(0, width - 1), in.range(0, height - 1)) = in.byte();
            break;
        default:
            drawCleanCrossing(patch, in, what);
            what.clean = true;
    }
    if (in.range(0, 15) == 0) {
        what.clean = false;
        cvSetImageROI(patch.header(), cvRect(in.range(0, width - 1), in.range(0, height - 1),
                                             in.range(1, width), in.range(1, height)));
    }
    return patch;
}

}  // namespace tqcv::fuzz

#endif  // TQCV_FUZZ_PATCHES_HPP
