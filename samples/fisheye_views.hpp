// The bundled fisheye views: the 9 x 6 board of the calibration views seen through a wide-angle
// lens of cv::fisheye's model (about 150 degrees across the image's diagonal). The generator of
// the samples and the tests that check a fisheye calibration against the truth take the camera
// and the poses from here.
#ifndef TQCV_SAMPLES_FISHEYE_VIEWS_HPP
#define TQCV_SAMPLES_FISHEYE_VIEWS_HPP

#include <string>
#include <vector>

#include "samples/board_views.hpp"
#include "tests/support/rendered_board.hpp"

namespace tqcv::samples {

/// 800 x 600, fx 330, fy 329, principal point (399.2, 301.7), k1 0.08, k2 -0.02, k3 0.004,
/// k4 -0.0008.
inline test::Camera fisheyeViewCamera() {
    test::Camera cam;
    cam.fisheye = true;
    cam.fx = 330;
    cam.fy = 329;
    cam.cx = 399.2;
    cam.cy = 301.7;
    cam.k1 = 0.08;
    cam.k2 = -0.02;
    cam.k3 = 0.004;
    cam.k4 = -0.0008;
    cam.p1 = cam.p2 = 0;
    return cam;
}

/// The poses: slanted up to 40 degrees, turned up to 30, placed across the image.
inline std::vector<test::Pose> fisheyeViewPoses(int count = 10) {
    return test::variedPoses(fisheyeViewCamera(), boardViewBoard(), count, 20261226, 40);
}

/// The file name of view i (0-based) inside samples/fisheye/: view-01.png, ...
inline std::string fisheyeViewName(std::size_t i) { return boardViewName(i); }

}  // namespace tqcv::samples

#endif  // TQCV_SAMPLES_FISHEYE_VIEWS_HPP
