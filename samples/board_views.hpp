// The bundled calibration views: a 9 x 6 chequerboard of 25 mm squares rendered through one known
// camera in eight poses. The generator of the samples and the tests that check a calibration
// against the true camera both take the set from here.
#ifndef TQCV_SAMPLES_BOARD_VIEWS_HPP
#define TQCV_SAMPLES_BOARD_VIEWS_HPP

#include <string>
#include <vector>

#include "tests/support/rendered_board.hpp"

namespace tqcv::samples {

/// The camera every view is taken with (800 x 600, fx 760, fy 755, principal point
/// (402.3, 297.6), k1 -0.22, k2 0.08, p1 0.0012, p2 -0.0008).
inline test::Camera boardViewCamera() { return test::Camera(); }

/// The printed board: 9 x 6 inner corners, 25 mm squares.
inline test::Board boardViewBoard() { return test::Board(); }

/// How the views are taken: exact area sampling, a soft lens, 15 % vignetting and no sensor
/// noise (noise would make the committed files many times larger).
inline test::Imaging boardViewImaging() {
    test::Imaging imaging;
    imaging.supersample = 4;
    imaging.blur = 0.8;
    imaging.noise = 0;
    imaging.vignetting = 0.15;
    return imaging;
}

/// The poses: slanted up to 40 degrees, turned up to 30, placed across the image.
inline std::vector<test::Pose> boardViewPoses() {
    return test::variedPoses(boardViewCamera(), boardViewBoard(), 8, 20240915, 40);
}

/// The file name of view i (0-based) inside samples/board/: view-01.png, ...
inline std::string boardViewName(std::size_t i) {
    const std::string number = std::to_string(i + 1);
    return "view-" + std::string(number.size() < 2 ? "0" : "") + number + ".png";
}

}  // namespace tqcv::samples

#endif  // TQCV_SAMPLES_BOARD_VIEWS_HPP
