// Tiny 8-bit test images written as rows of characters, one character a pixel.
#ifndef TQCV_TESTS_SUPPORT_LITERAL_IMAGE_HPP
#define TQCV_TESTS_SUPPORT_LITERAL_IMAGE_HPP

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/core_c.h>

#include "image/ipl_handles.hpp"

namespace tqcv::test {

using Image = tqcv::detail::ImageHandle;

// The character `on` gives the value fg, any other character bg; masks are written with
// imageFrom(rows, '1', 1).
inline Image imageFrom(const std::vector<std::string>& rows, char on = '#', unsigned char fg = 255,
                       unsigned char bg = 0) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    Image image(cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            CV_IMAGE_ELEM(image.get(), unsigned char, y, x) = rows[y][x] == on ? fg : bg;
    return image;
}

}  // namespace tqcv::test

#endif
