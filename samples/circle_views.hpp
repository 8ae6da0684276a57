// The bundled circle-grid views: a symmetric grid of 8 x 6 circles and an asymmetric grid of
// 4 x 11 (OpenCV's asymmetric pattern), dark circles on white, seen through the calibration
// views' camera. The generator of the samples and the tests that check circle centres and
// calibrations against the truth take the boards and the poses from here.
#ifndef TQCV_SAMPLES_CIRCLE_VIEWS_HPP
#define TQCV_SAMPLES_CIRCLE_VIEWS_HPP

#include <string>
#include <vector>

#include "samples/board_views.hpp"
#include "tests/support/rendered_board.hpp"

namespace tqcv::samples {

/// 8 x 6 circles 25 mm apart, 12.5 mm across.
inline test::Board circleBoard() {
    test::Board b;
    b.pattern = cv::Size(8, 6);
    b.circles = test::Board::Circles::Symmetric;
    b.square = 25;
    b.diameter = 12.5;
    return b;
}

/// 4 x 11 circles, rows 15 mm apart and shifted by 15 mm in turn (30 mm apart along a row),
/// 13 mm across.
inline test::Board asymmetricCircleBoard() {
    test::Board b;
    b.pattern = cv::Size(4, 11);
    b.circles = test::Board::Circles::Asymmetric;
    b.square = 15;
    b.diameter = 13;
    return b;
}

/// The poses of a board's views: slanted up to 40 degrees, turned up to 30.
inline std::vector<test::Pose> circleViewPoses(const test::Board& board, int count = 8) {
    return test::variedPoses(boardViewCamera(), board, count,
                             board.circles == test::Board::Circles::Asymmetric ? 411 : 86, 40);
}

/// The file name of view i (0-based) of a board inside samples/circles/: circles-01.png or
/// acircles-01.png, ...
inline std::string circleViewName(const test::Board& board, std::size_t i) {
    return std::string(board.circles == test::Board::Circles::Asymmetric ? "a" : "") + "circles-" +
           boardViewName(i).substr(5);
}

}  // namespace tqcv::samples

#endif  // TQCV_SAMPLES_CIRCLE_VIEWS_HPP
