// The bundled stereo pairs: the 9 x 6 board of the calibration views seen by a rig of two
// cameras of known intrinsics, a 62 mm base and a slight turn between them. The generator of the
// samples and the tests that check a rig's calibration against the truth take the rig from here.
#ifndef TQCV_SAMPLES_STEREO_VIEWS_HPP
#define TQCV_SAMPLES_STEREO_VIEWS_HPP

#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "samples/board_views.hpp"
#include "samples/fisheye_views.hpp"
#include "tests/support/rendered_board.hpp"

namespace tqcv::samples {

/// Two cameras and where the right one is: a point X of the left camera's frame is at
/// rotation * X + translation in the right one's (cv::stereoCalibrate's R and T).
struct StereoRig {
    test::Camera left, right;
    cv::Matx33d rotation;
    cv::Vec3d translation;  ///< mm

    /// The pose of a board in the right camera, given its pose in the left one.
    test::Pose rightPose(const test::Pose& inLeft) const {
        cv::Matx33d r;
        cv::Rodrigues(inLeft.rvec, r);
        test::Pose out;
        cv::Rodrigues(rotation * r, out.rvec);
        out.tvec = rotation * inLeft.tvec + translation;
        return out;
    }
};

/// The left camera is the calibration views' camera; the right one has its own focal length,
/// principal point and a milder lens.
inline StereoRig stereoRig() {
    StereoRig rig;
    rig.left = boardViewCamera();
    rig.right.fx = 748;
    rig.right.fy = 746;
    rig.right.cx = 395.1;
    rig.right.cy = 303.4;
    rig.right.k1 = -0.18;
    rig.right.k2 = 0.05;
    cv::Rodrigues(cv::Vec3d(0.01, -0.035, 0.006), rig.rotation);
    rig.translation = cv::Vec3d(-62.0, 0.8, 1.5);
    return rig;
}

/// A rig of two fisheye lenses: the fisheye views' lens on the left, a slightly different one on
/// the right, placed as the bundled rig's cameras are.
inline StereoRig fisheyeStereoRig() {
    StereoRig rig = stereoRig();
    rig.left = fisheyeViewCamera();
    rig.right = rig.left;
    rig.right.fx = 336;
    rig.right.fy = 334.5;
    rig.right.cx = 404.1;
    rig.right.cy = 297.2;
    rig.right.k1 = 0.07;
    rig.right.k2 = -0.015;
    return rig;
}

/// Whether the board with its paper margin lies `border` pixels inside the camera's image.
inline bool boardInside(const test::Camera& cam, const test::Pose& pose, const test::Board& board,
                        int border = 8) {
    const double m = (board.margin + 1) * board.square;
    const double w = (board.pattern.width - 1) * board.square + m;
    const double h = (board.pattern.height - 1) * board.square + m;
    for (const cv::Point3d corner : {cv::Point3d(-m, -m, 0), cv::Point3d(w, -m, 0),
                                     cv::Point3d(w, h, 0), cv::Point3d(-m, h, 0)}) {
        const cv::Point2d p = test::project(cam, pose, corner);
        if (!(p.x >= border && p.y >= border && p.x <= cam.size.width - 1 - border &&
              p.y <= cam.size.height - 1 - border))
            return false;
    }
    return true;
}

/// The board's poses in the left camera, `count` of them, each seen whole by both cameras.
inline std::vector<test::Pose> stereoViewPoses(std::size_t count = 10,
                                               unsigned long long seed = 5) {
    const StereoRig rig = stereoRig();
    const test::Board board = boardViewBoard();
    std::vector<test::Pose> poses;
    for (const test::Pose& l : test::variedPoses(rig.left, board, 4 * int(count), seed, 40))
        if (poses.size() < count && boardInside(rig.right, rig.rightPose(l), board))
            poses.push_back(l);
    return poses;
}

/// The file names of pair i (0-based) inside samples/stereo/: left-01.png and right-01.png, ...
inline std::string stereoViewName(const char* side, std::size_t i) {
    const std::string number = std::to_string(i + 1);
    return std::string(side) + "-" + (number.size() < 2 ? "0" : "") + number + ".png";
}

}  // namespace tqcv::samples

#endif  // TQCV_SAMPLES_STEREO_VIEWS_HPP
