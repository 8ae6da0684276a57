// The bundled ChArUco views: a board of 10 x 7 squares of 25 mm with 18 mm markers of
// DICT_4X4_50 (OpenCV's aruco module lays it), seen through the calibration views' camera, many
// views showing only part of it, with corners near the image's edges. The generator of the
// samples and the tests that check ChArUco corners and calibrations take the board and the poses
// from here.
#ifndef TQCV_SAMPLES_CHARUCO_VIEWS_HPP
#define TQCV_SAMPLES_CHARUCO_VIEWS_HPP

#include <string>
#include <vector>

#include <opencv2/aruco.hpp>

#include "samples/board_views.hpp"
#include "tests/support/rendered_board.hpp"

namespace tqcv::samples {

constexpr int kCharucoSquaresX = 10, kCharucoSquaresY = 7;
constexpr double kCharucoSquare = 25, kCharucoMarker = 18;
constexpr const char* kCharucoDictionary = "DICT_4X4_50";

/// The board for the renderer: its inner corners are the board's, its white fields hold the
/// markers of ids 0, 1, ... row after row.
inline test::Board charucoBoard() {
    test::Board b;
    b.pattern = cv::Size(kCharucoSquaresX - 1, kCharucoSquaresY - 1);
    b.square = kCharucoSquare;
    b.markerLength = kCharucoMarker;
    b.margin = 1;
    const cv::Ptr<cv::aruco::Dictionary> dictionary =
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
    for (int id = 0; id < kCharucoSquaresX * kCharucoSquaresY / 2; ++id) {
        cv::Mat marker;
        cv::aruco::drawMarker(dictionary, id, dictionary->markerSize + 2, marker, 1);
        b.markers.push_back(marker);
    }
    return b;
}

/// The poses: slanted up to 40 degrees, every second one slid sideways so that part of the
/// board leaves the image.
inline std::vector<test::Pose> charucoViewPoses(int count = 10) {
    const test::Board board = charucoBoard();
    std::vector<test::Pose> poses =
        test::variedPoses(boardViewCamera(), board, count, 20261227, 40);
    const double w = board.span().x, h = board.span().y;
    for (std::size_t k = 1; k < poses.size(); k += 2) {
        // Slid sideways, away from the image's centre, by half the board's width and height.
        cv::Matx33d r;
        cv::Rodrigues(poses[k].rvec, r);
        const cv::Vec3d middle = r * cv::Vec3d(w / 2, h / 2, 0) + poses[k].tvec;
        poses[k].tvec +=
            cv::Vec3d(middle[0] >= 0 ? 0.5 * w : -0.5 * w, middle[1] >= 0 ? 0.4 * h : -0.4 * h, 0);
    }
    return poses;
}

/// The file name of view i (0-based) inside samples/charuco/: view-01.png, ...
inline std::string charucoViewName(std::size_t i) { return boardViewName(i); }

}  // namespace tqcv::samples

#endif  // TQCV_SAMPLES_CHARUCO_VIEWS_HPP
