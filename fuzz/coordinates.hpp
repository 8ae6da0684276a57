// Corner coordinates for the corner fuzz targets: inside the image, on its border, outside it,
// NaN, infinite or any float.
#ifndef TQCV_FUZZ_COORDINATES_HPP
#define TQCV_FUZZ_COORDINATES_HPP

#include <limits>

#include "fuzz_input.hpp"

namespace tqcv::fuzz {

/// A coordinate along an image side of `extent` pixels; `outside` bounds the whole values that
/// often fall outside it.
inline float coordinate(tqcv::fuzz::ByteReader& in, int extent, int outside) {
    switch (in.range(0, 7)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return in.flag() ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity();
        case 2:
            return in.anyFloat();
        case 3:
            return in.flag() ? 0.0f : static_cast<float>(extent - 1);  // on the border
        case 4:
            return static_cast<float>(in.range(-outside, outside));  // often outside
        default:
            return static_cast<float>(in.range(0, extent - 1)) + in.byte() / 256.0f;
    }
}

}  // namespace tqcv::fuzz

#endif  // TQCV_FUZZ_COORDINATES_HPP
