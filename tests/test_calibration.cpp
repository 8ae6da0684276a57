// Tests of board detection, calibration over rendered views of a known camera and the camera
// file: its keys as cv::FileStorage reads them, the round trip, atomic writing and its errors.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/calibration.hpp>

#include "samples/charuco_views.hpp"
#include "samples/circle_views.hpp"
#include "samples/fisheye_views.hpp"
#include "samples/stereo_views.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/rendered_board.hpp"
#include "tests/support/temp_dir.hpp"

namespace tqcv::test {
namespace {

// A distorting camera and a few slanted views of a 7 x 5 board, rendered once for all tests.
struct Views {
    // The poses and images lists run in parallel: images[k] shows the board at poses[k], so tests
    // compare a detection in one with the true corners computed from the other.
    Camera cam;
    Board board;
    std::vector<Pose> poses;
    std::vector<cv::Mat> images;

    // The camera and board must be complete before variedPoses runs, since the poses are made for
    // this camera and board, and the poses must exist before the images are rendered from them. A
    // 7 x 5 pattern means 35 corners in a view, the count the detection test expects.
    Views() {
        cam.size = cv::Size(480, 360);
        cam.fx = 450;
        cam.fy = 447;
        cam.cx = 241.7;
        cam.cy = 178.2;
        cam.k1 = -0.2;
        cam.k2 = 0.06;
        cam.p1 = 0.001;
        cam.p2 = -0.0007;
        board.pattern = cv::Size(7, 5);
        board.square = 20;
        poses = variedPoses(cam, board, 8, 21, 40);
        for (size_t k = 0; k < poses.size(); ++k) {
            Imaging im;
            im.supersample = 3;
            im.blur = 0.8;
            im.noise = 1.5;
            // Each view gets a seed of its own, 1 to 8, so the noise is not the same picture laid
            // over all the views, while a rerun of the tests renders the same images again.
            im.seed = k + 1;
            images.push_back(renderBoard(cam, poses[k], board, im));
        }
    }
};

// Handing out a const reference keeps one test from changing the views another test relies on. A
// test that needs other corners builds its own from this camera and board.
const Views& views() {
    // A function's static is built on the first call, so the cost of rendering falls on the first
    // test that asks for the views, and a run filtered to tests that never call this renders
    // nothing.
    static const Views v;
    return v;
}

// Many of the tests below take trueCorners as the truth, so this one anchors it to an independent
// implementation: a mistake in the camera model would otherwise shift the truth and the rendered
// images together and go unnoticed.
TEST(Render, CornersWhereTheModelPutsThem) {
    // The renderer's forward model agrees with OpenCV's projection.
    const Views& v = views();
    for (size_t k = 0; k < v.poses.size(); ++k) {
        const std::vector<cv::Point2d> ours = trueCorners(v.cam, v.poses[k], v.board);
        // The board points are widened to double because projectPoints returns results in the
        // precision of its input. A float near 400 px resolves about 3e-5 px, which is too coarse
        // for the 1e-6 px bound below.
        std::vector<cv::Point3d> object;
        for (const cv::Point3f& p : boardPoints(v.board.pattern, v.board.square))
            object.emplace_back(p.x, p.y, p.z);
        std::vector<cv::Point2d> theirs;
        cv::projectPoints(object, v.poses[k].rvec, v.poses[k].tvec, v.cam.matrix(),
                          v.cam.distortion(), theirs);
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_LT(cv::norm(ours[i] - theirs[i]), 1e-6);
        // And the inverse used for rendering undoes the distortion.
        const cv::Point2d d = v.cam.distort({0.31, -0.22});
        // Both functions work in normalised image coordinates, before the focal length and the
        // centre are applied: x = 0.31 at fx 450 is about 140 px right of the centre. That reaches
        // well into the image, where the distortion matters.
        const cv::Point2d u = v.cam.undistort(d, d);
        EXPECT_NEAR(u.x, 0.31, 1e-12);
        EXPECT_NEAR(u.y, -0.22, 1e-12);
    }
}

// Each rendered view goes through detectBoard with nothing but the pattern set, so this checks the
// default options on mildly blurred and noisy images.
TEST(DetectBoard, FindsAndRefinesEveryView) {
    const Views& v = views();
    for (size_t k = 0; k < v.images.size(); ++k) {
        SCOPED_TRACE(k);
        BoardOptions o;
        o.pattern = v.board.pattern;
        BoardDetection d;
        // The return value and found answer different questions. True means that the image could
        // be searched, and found then tells whether the board was in it; a caller must check both
        // before using the corners, as these two assertions do.
        ASSERT_TRUE(detectBoard(v.images[k], o, &d));
        ASSERT_TRUE(d.found);
        ASSERT_EQ(d.corners.size(), 35u);
        EXPECT_EQ(d.unrefined, 0);
        EXPECT_GE(d.win, 5);
        // Every detected corner is within a tenth of a pixel of a true one.
        const std::vector<cv::Point2d> truth = trueCorners(v.cam, v.poses[k], v.board);
        for (const cv::Point2f& p : d.corners) {
            // The nearest true corner is taken instead of the one with the same index, because a
            // detection may list the board from its other end. The order of the corners is
            // therefore not checked here; the small-squares test below compares by index.
            double best = 1e9;
            for (const cv::Point2d& t : truth) best = std::min(best, cv::norm(cv::Point2d(p) - t));
            EXPECT_LT(best, 0.1);
        }
    }
}

// Boards of squares only 6 to 9 px across: the window is the smallest (5), the locator's window
// holds several squares, and every refined corner still lies on its crossing.
TEST(DetectBoard, SmallSquaresStayOnTheirCrossings) {
    // The counts run over all scales and poses, and the limits are checked once at the end, so a
    // single hard view may fail to be found without failing the test.
    int boards = 0, corners = 0, refined = 0;
    double worst = 0;
    for (const double scale : {0.15, 0.18, 0.22}) {
        Camera cam;
        // The focal lengths and the centre shrink with the image, so the picture is the same one
        // with fewer pixels: at scale 0.15 the 800 x 600 image becomes 120 x 90. The distortion
        // coefficients stay as they are because they act on normalised coordinates, which do not
        // depend on the pixel size.
        cam.size = cv::Size(static_cast<int>(800 * scale), static_cast<int>(600 * scale));
        cam.fx *= scale;
        cam.fy *= scale;
        cam.cx *= scale;
        cam.cy *= scale;
        Board board;
        const std::vector<Pose> poses = variedPoses(cam, board, 14, 7, 45, 2);
        for (size_t k = 0; k < poses.size(); ++k) {
            Imaging im;
            im.blur = 0.7;
            im.noise = 1.5;
            im.seed = k + 1;
            BoardOptions o;
            o.pattern = board.pattern;
            BoardDetection d;
            ASSERT_TRUE(detectBoard(renderBoard(cam, poses[k], board, im), o, &d));
            // A board this small may be missed, and that is accepted here. The count of found
            // boards is checked after the loops, so the test can't pass by finding nothing.
            if (!d.found) continue;
            ++boards;
            EXPECT_EQ(d.win, 5);
            const std::vector<cv::Point2d> truth = trueCorners(cam, poses[k], board);
            // Corners are paired with the truth by index, so a view listed from the wrong end
            // would show up as a large error in worst. Corners whose fit is not ok count in the
            // total but not in the error, and their share is limited below.
            for (size_t i = 0; i < d.corners.size(); ++i) {
                ++corners;
                if (!d.fits[i].ok) continue;
                ++refined;
                worst = std::max(worst, cv::norm(cv::Point2d(d.corners[i]) - truth[i]));
            }
        }
    }
    // This has to stop the test when it fails: with no board found, the next two checks would
    // compare 0 with 0 and 0 with 0.3 and pass without having measured anything.
    ASSERT_GE(boards, 8);
    // The integer division rounds the limit down. Eight boards of 54 corners make 432, and 432 *
    // 99 / 100 is 427, so at most 5 of those corners may be left unrefined.
    EXPECT_GE(refined, corners * 99 / 100);
    EXPECT_LT(worst, 0.3);
}

// The test separates two outcomes: an image without the board is a successful search with found
// false, while input that can't be searched makes detectBoard return false.
TEST(DetectBoard, NoBoardAndBadInput) {
    BoardOptions o;
    o.pattern = cv::Size(7, 5);
    BoardDetection d;
    // Setting found beforehand shows that detectBoard clears a result left over from an earlier
    // call. With a fresh BoardDetection the check below could pass even if the field were never
    // written.
    d.found = true;
    ASSERT_TRUE(detectBoard(renderClutter(cv::Size(320, 240), 3), o, &d));
    EXPECT_FALSE(d.found);
    EXPECT_TRUE(d.corners.empty());
    // The wrong pattern on a real board: not found.
    o.pattern = cv::Size(8, 5);
    // The view holds a 7 x 5 board, so asking for 8 x 5 must not settle for a part of it or for a
    // neighbouring size. The corners of a wrong pattern would be matched to the wrong board points
    // in the calibration.
    ASSERT_TRUE(detectBoard(views().images[0], o, &d));
    EXPECT_FALSE(d.found);
    o.pattern = cv::Size(1, 5);
    // A pattern one corner wide is no grid, so it is refused although the image itself is good.
    // The pattern is set back to 7 x 5 afterwards so that the next refusals come from the image or
    // the missing result alone.
    EXPECT_FALSE(detectBoard(views().images[0], o, &d));
    o.pattern = cv::Size(7, 5);
    EXPECT_FALSE(detectBoard(cv::Mat(), o, &d));
    EXPECT_FALSE(detectBoard(cv::Mat(50, 50, CV_32F, cv::Scalar(1)), o, &d));
    EXPECT_FALSE(detectBoard(views().images[0], o, nullptr));
    // Images too small for OpenCV's detector are searched and hold no board, whatever the side.
    for (cv::Size tiny : {cv::Size(12, 5), cv::Size(14, 400), cv::Size(400, 14), cv::Size(1, 1)}) {
        // The flag is raised again on each turn, because the turn before has left it false and a
        // stale false would hide a result that was not written.
        d.found = true;
        ASSERT_TRUE(detectBoard(cv::Mat(tiny, CV_8U, cv::Scalar(128)), o, &d)) << tiny;
        EXPECT_FALSE(d.found) << tiny;
    }
}

// The corners' covariance predicts their error against the truth: the Mahalanobis distance of
// each error (its length in units of the covariance) has a median near that of a true
// two-dimensional normal (1.18) and 86 to 98 % of the corners lie inside the 2-sigma ellipse, in
// conditions from nearly noise-free to blurred, noisy, vignetted and JPEG-compressed.
TEST(DetectBoard, CovariancePredictsTheError) {
    // The benchmark's camera and board: 800 x 600, a 9 x 6 board of squares about 40 px.
    const Camera cam;
    const Board board;
    // Three poses of a 54-corner board give up to 162 distances for each condition, which is why
    // the test asks below for more than 100 of them before it trusts a median or a share.
    const std::vector<Pose> poses = variedPoses(cam, board, 3, 7);
    const struct {
        const char* name;
        double blur, noise, vignetting;
        int jpeg;  // quality, 0 for none
    } conditions[] = {
        {"nearly noise-free", 0.8, 0.5, 0, 0},
        {"blurred, noisy, vignetted", 1.5, 4, 0.25, 0},
        {"JPEG at quality 80", 0.8, 2, 0, 80},
    };
    for (const auto& c : conditions) {
        SCOPED_TRACE(c.name);
        // The distances of the three poses are pooled within a condition and never across
        // conditions, so a covariance that is too tight under JPEG can't be balanced by one that
        // is too wide on clean images.
        std::vector<double> distances;
        for (std::size_t k = 0; k < poses.size(); ++k) {
            Imaging im;
            im.supersample = 3;
            im.blur = c.blur;
            im.noise = c.noise;
            im.vignetting = c.vignetting;
            im.seed = 300 + k;
            cv::Mat image = renderBoard(cam, poses[k], board, im);
            // The image is compressed and decoded in memory, after rendering, so the block
            // artefacts lie on top of the blur and noise as they would in a camera's file. Reading
            // it back as greyscale keeps the single channel.
            if (c.jpeg) {
                std::vector<uchar> bytes;
                cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, c.jpeg});
                image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
            }
            BoardOptions o;
            o.pattern = board.pattern;
            BoardDetection found;
            ASSERT_TRUE(detectBoard(image, o, &found));
            ASSERT_TRUE(found.found) << k;
            const std::vector<cv::Point2d> truth = trueCorners(cam, poses[k], board);
            for (std::size_t i = 0; i < found.fits.size(); ++i) {
                // Corners without an accepted fit are left out, so the statistics judge the
                // covariances of accepted fits alone. The count check after the loop guards
                // against too many of them going missing.
                if (!found.fits[i].ok) continue;
                // The detection may start at either end of the board: the nearest true corner.
                cv::Point2d e(1e9, 1e9);
                // The start value of e is farther away than a pixel error can be, so the first
                // true corner replaces it. The error is kept as a vector and not just a length,
                // because the covariance may differ between directions.
                for (const cv::Point2d& t : truth)
                    if (cv::norm(found.fits[i].point - t) < cv::norm(e))
                        e = found.fits[i].point - t;
                // The distance is sqrt(e' C^-1 e). With a standard deviation of 0.02 px on both
                // axes the inverse has 2500 on its diagonal, and an error of (0.03, 0.04) px gives
                // sqrt(2500 * 0.0025) = 2.5, which is outside the 2-sigma ellipse.
                const cv::Matx22d inverse = found.fits[i].covariance.inv();
                const cv::Vec2d r(e.x, e.y);
                distances.push_back(std::sqrt((r.t() * inverse * r)(0)));
            }
        }
        ASSERT_GT(distances.size(), 100u);
        std::vector<double> sorted = distances;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        // For a two-dimensional normal distribution the share within distance 2 is 1 - exp(-2),
        // about 0.865. The accepted range starts just below that and reaches to 0.98, so
        // covariances somewhat too wide pass and ones that claim too much precision do not.
        const double inside = static_cast<double>(std::count_if(sorted.begin(), sorted.end(),
                                                                [](double d) { return d <= 2; })) /
                              static_cast<double>(sorted.size());
        // A low median means covariances that are too wide, a high one covariances that are too
        // tight. The lower limit leaves more room below 1.18 than the upper one leaves above it.
        EXPECT_GT(median, 0.8);
        EXPECT_LT(median, 1.25);
        EXPECT_GE(inside, 0.86);
        EXPECT_LE(inside, 0.98);
    }
}

TEST(BoardWindow, FromTheCornerSpacing) {
    // Corners 20 px apart: 0.7 x 20 = 14, made odd: 13.
    std::vector<cv::Point2f> grid;
    // The rows are 30 px apart and the columns 20. The expected window follows from the smaller
    // spacing, since 0.7 x 30 would give 21, and a window that size would reach past the
    // neighbouring corner in a row.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) grid.emplace_back(100.0f + 20 * i, 100.0f + 30 * j);
    EXPECT_EQ(boardWindow(grid, cv::Size(4, 3), cv::Size(640, 480)), 13);
    // Spacing 3 px: at least 5. A tiny image bounds it.
    for (cv::Point2f& p : grid) p *= 0.15f;
    // The scaling by 0.15 leaves columns 3 px and rows 4.5 px apart. The rule alone would give 0.7
    // x 3 = 2.1, so the answer comes from the lower limit of 5.
    EXPECT_EQ(boardWindow(grid, cv::Size(4, 3), cv::Size(640, 480)), 5);
    // The same corners in an 8 x 8 image give 3, so the bound set by the image overrides the lower
    // limit of 5. A change to the order of the two clamps would break this case.
    EXPECT_EQ(boardWindow(grid, cv::Size(4, 3), cv::Size(8, 8)), 3);
    // A list that does not match the pattern gets OpenCV's usual 11.
    EXPECT_EQ(boardWindow(grid, cv::Size(5, 3), cv::Size(640, 480)), 11);
}

// The whole path is tested here, from rendered pixels through detection to the camera. The refusal
// tests further down skip the images and start from computed corners with noise added.
TEST(Calibrate, RecoversTheCamera) {
    const Views& v = views();
    std::vector<std::vector<cv::Point2f>> corners;
    for (const cv::Mat& image : v.images) {
        BoardOptions o;
        o.pattern = v.board.pattern;
        BoardDetection d;
        ASSERT_TRUE(detectBoard(image, o, &d));
        ASSERT_TRUE(d.found);
        // Views are appended in the order of the images, so that the errors and reprojections that
        // come back by view index can be compared with the corners at the same index.
        corners.push_back(d.corners);
    }
    CalibrationOptions o;
    o.pattern = v.board.pattern;
    o.square = v.board.square;
    CameraCalibration c;
    std::string error;
    ASSERT_TRUE(calibrateCamera(corners, v.cam.size, o, &c, &error)) << error;
    // Loose bounds: correctness, not the benchmark's numbers.
    EXPECT_LT(c.rms, 0.05);
    // The limits are absolute, in pixels for the focal lengths and the centre. Two pixels on a
    // focal length of 450 is under half a per cent.
    EXPECT_NEAR(c.cameraMatrix(0, 0), v.cam.fx, 2.0);
    EXPECT_NEAR(c.cameraMatrix(1, 1), v.cam.fy, 2.0);
    EXPECT_NEAR(c.cameraMatrix(0, 2), v.cam.cx, 2.0);
    EXPECT_NEAR(c.cameraMatrix(1, 2), v.cam.cy, 2.0);
    EXPECT_NEAR(c.distortion[0], v.cam.k1, 0.02);
    ASSERT_EQ(c.perViewErrors.size(), v.images.size());
    ASSERT_EQ(c.reprojected.size(), v.images.size());
    ASSERT_EQ(c.intrinsicsStdDev.size() >= 4, true);
    // The per-view errors are the RMS of the residuals of that view.
    for (size_t k = 0; k < corners.size(); ++k) {
        // The squares are divided by the number of corners and not by the number of coordinates,
        // so the error is a distance: if each corner of a view is off by (0.03, 0.04) px, the
        // view's error is 0.05 px. The tolerance of 1e-4 leaves room for the float coordinates of
        // both lists.
        double sq = 0;
        for (size_t i = 0; i < corners[k].size(); ++i) {
            const cv::Point2f r = corners[k][i] - c.reprojected[k][i];
            sq += r.dot(r);
        }
        EXPECT_NEAR(std::sqrt(sq / corners[k].size()), c.perViewErrors[k], 1e-4);
    }
}

// The true corners of each pose with 0.1 px of noise, as a detector would give them.
std::vector<std::vector<cv::Point2f>> noisyCorners(const Camera& cam, const Board& board,
                                                   const std::vector<Pose>& poses) {
    // The generator starts from the same seed on each call, so two tests that pass the same
    // camera, board and poses get identical corners. One generator runs on through all views,
    // which gives each view different noise.
    cv::RNG rng(7);
    std::vector<std::vector<cv::Point2f>> views;
    for (const Pose& pose : poses) {
        std::vector<cv::Point2f> view;
        for (const cv::Point2d& p : trueCorners(cam, pose, board))
            view.emplace_back(static_cast<float>(p.x + rng.gaussian(0.1)),
                              static_cast<float>(p.y + rng.gaussian(0.1)));
        views.push_back(view);
    }
    return views;
}

// Views of the board tilted by `degrees` about the image's horizontal axis, alternately
// towards and away from the camera: nothing in them fixes fx.
std::vector<Pose> tiltedAboutOneAxis(const Camera& cam, const Board& board, double degrees) {
    // With the 7 x 5 board of 20 mm squares the corners span bw = 120 by bh = 80. The extent is
    // counted between the outer corners, hence the minus one in each direction.
    std::vector<Pose> poses;
    const double bw = (board.pattern.width - 1) * board.square;
    const double bh = (board.pattern.height - 1) * board.square;
    for (int k = 0; k < 6; ++k) {
        // Even views turn one way and odd views the other by the same angle, all about the x axis.
        // This is the degenerate set the refusal test needs; a turn about a second axis would
        // supply the information that has to be missing.
        const double a = (k % 2 ? degrees : -degrees) * CV_PI / 180;
        const cv::Matx33d r(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
        // The distance makes the board's width fill the image width divided by 1.8: at fx 450 and
        // width 480 it is 202.5, where 120 images as 450 * 120 / 202.5 = 267 px. The middle moves
        // a little with k, so that the three views sharing a tilt still differ in place.
        const cv::Vec3d middle(-10.0 + 4 * k, 5.0 - 2 * k, cam.fx * 1.8 * bw / cam.size.width);
        Pose pose;
        cv::Rodrigues(r, pose.rvec);
        // The pose maps a board point X to r * X + tvec, and the board's origin is its first
        // corner. Taking r times the board's centre off the wanted position makes the centre land
        // exactly on middle, so the tilt turns the board in place instead of swinging it out of
        // the image.
        pose.tvec = middle - r * cv::Vec3d(bw / 2, bh / 2, 0);
        poses.push_back(pose);
    }
    return poses;
}

// Corners that cannot fix a camera may still let an optimiser converge to a plausible but wrong
// one. Each case therefore asks for a refusal with a given phrase, or, with a null message, for a
// calibration near the true focal length.
TEST(Calibrate, RefusesViewsThatCannotFixACamera) {
    const Views& v = views();
    using Corners = std::vector<std::vector<cv::Point2f>>;
    // The three sets differ in their tilts alone: varied, none, and about a single axis. The noise
    // is added in each, so the refusals have to recognise the geometry under noise and not an
    // exactly singular system.
    const Corners good = noisyCorners(v.cam, v.board, variedPoses(v.cam, v.board, 8, 5, 40));
    const Corners square = noisyCorners(v.cam, v.board, variedPoses(v.cam, v.board, 8, 5, 0));
    const Corners oneAxis = noisyCorners(v.cam, v.board, tiltedAboutOneAxis(v.cam, v.board, 30));
    // Each case gets its own copy of the good corners with one change applied, which leaves the
    // shared set intact and makes that change the one possible cause of the refusal.
    const auto edited = [&](const std::function<void(Corners&)>& change) {
        Corners c = good;
        change(c);
        return c;
    };
    const std::vector<cv::Point2f> line = {{10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}};
    // The struct holds its views by value, so each row keeps its own corners for the whole loop.
    // The message is searched for as a substring, which lets the full text carry more detail than
    // the table states.
    struct Case {
        const char* what;
        Corners views;
        cv::Size size;
        int flags;
        const char* message;  // null: the views calibrate
    };
    const cv::Size size = v.cam.size;
    const Case cases[] = {
        {"varied tilts", good, size, 0, nullptr},
        {"varied tilts, fixed aspect and centre", good, size,
         cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_PRINCIPAL_POINT, nullptr},
        {"no views", {}, size, 0, "no views"},
        {"no image size", good, {0, 100}, 0, "image size"},
        {"short view", edited([](Corners& c) { c[1].pop_back(); }), size, 0,
         "view 1 has 34 corners, the 7x5 board 35"},
        {"a view with more corners", edited([](Corners& c) { c[2].push_back(c[2][0]); }), size, 0,
         "view 2 has 36 corners"},
        {
            "NaN corner",
            edited([](Corners& c) { c[1][3].y = std::nanf(""); }),
            size,
            0,
            "view 1: corner 3 (",
        },
        {"huge corners", edited([](Corners& c) {
             // The factor takes coordinates of some hundred pixels to about 1e26. That is still a
             // finite float, so a check for NaN or infinity lets it pass, while its square would
             // overflow float; the check against the image bounds is what has to catch it.
             for (auto& p : c[0]) p *= 1e24f;
         }),
         size, 0, "lies outside the 480x360 image"},
        {"corners of a bigger image", good, {1, 1}, 0, "view 0: corner 0"},
        {"one view", Corners(good.begin(), good.begin() + 1), size, 0,
         "1 view, and calibration takes at least 3"},
        {"a view given twice", edited([](Corners& c) { c[5] = c[2]; }), size, 0,
         "view 5 repeats view 2"},
        {"the pattern turned", edited([](Corners& c) {
             // The corners of a 5 x 7 board listed for 7 x 5.
             for (auto& view : c) {
                 // The view lists 5 rows of 7 corners, with column i of row j at j * 7 + i. The
                 // loops read it column by column, so entry 1 of the result is entry 7 of the
                 // view. The count stays 35, and just the spacing along rows and columns can
                 // reveal the turned pattern.
                 std::vector<cv::Point2f> t;
                 for (int i = 0; i < 7; ++i)
                     for (int j = 0; j < 5; ++j) t.push_back(view[static_cast<size_t>(j) * 7 + i]);
                 view = t;
             }
         }),
         size, 0, "they do along those of a 5x7 board"},
        {"a guess the caller cannot give", good, size, cv::CALIB_USE_INTRINSIC_GUESS,
         "CALIB_USE_INTRINSIC_GUESS"},
        {"a focal length the caller cannot give", good, size, cv::CALIB_FIX_FOCAL_LENGTH,
         "CALIB_FIX_FOCAL_LENGTH"},
        {"a stereo flag", good, size, cv::CALIB_FIX_INTRINSIC, "not flags of cv::calibrateCamera"},
        {"the board square to the camera", square, size, 0, "faces the camera squarely"},
        {"tilts about one axis", oneAxis, size, 0, "tilts leave fy undetermined"},
        // With the aspect fixed, the same tilts fix the one focal length and the centre.
        {"tilts about one axis, fixed aspect", oneAxis, size, cv::CALIB_FIX_ASPECT_RATIO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationOptions o;
        o.pattern = v.board.pattern;
        o.square = v.board.square;
        o.flags = c.flags;
        CameraCalibration out;
        // The value 7 is a marker: a refused calibration must leave the caller's result as it was,
        // which the last check of the loop confirms. The error text alone would not show a result
        // that was half overwritten.
        out.rms = 7;
        std::string error;
        const bool ok = calibrateCamera(c.views, c.size, o, &out, &error);
        if (!c.message) {
            EXPECT_TRUE(ok) << error;
            // Two per cent of the focal length is 9 px here, which is generous because these cases
            // ask whether the views are accepted and not how exact the camera is.
            EXPECT_NEAR(out.cameraMatrix(0, 0), v.cam.fx, 0.02 * v.cam.fx);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(out.rms, 7);
    }
    // Corners on one line span no board.
    CalibrationOptions o;
    // A pattern of 5 x 2 wants ten corners, and each view supplies ten, so the corner count is
    // right and the refusal must come from the shape they span.
    o.pattern = cv::Size(5, 2);
    Corners flat(3, line);
    // Five corners from line are followed by the same five moved along x, all at y = 10. The shift
    // of 1 + k pixels differs from view to view, so the three views are not copies of each other
    // and the repeated-view check does not fire first.
    for (size_t k = 0; k < flat.size(); ++k)
        for (const cv::Point2f& p : line) flat[k].push_back(p + cv::Point2f(1.0f + k, 0));
    CameraCalibration out;
    std::string error;
    EXPECT_FALSE(calibrateCamera(flat, {100, 100}, o, &out, &error));
    EXPECT_NE(error.find("view 0: the corners span no area"), std::string::npos) << error;
}

// The record has three views, and the lists kept for each view, namely the errors, rotations,
// translations, names and held-out errors, must all have three entries. The file tests start from
// this record and break one of these rules at a time, so a new per-view list needs three values
// here too.
CameraCalibration sample() {
    CameraCalibration c;
    c.imageSize = cv::Size(640, 480);
    c.pattern = cv::Size(9, 6);
    c.square = 25;
    c.cameraMatrix = cv::Matx33d(700.5, 0, 320.25, 0, 701.75, 240.125, 0, 0, 1);
    c.distortion = {-0.2, 0.05, 0.001, -0.002, 0.01};
    // The file tests compare such values with exact equality, so a writer that printed too few
    // digits for a double would fail on numbers like 0.0123, which have no exact binary form.
    c.rms = 0.0123;
    c.perViewErrors = {0.01, 0.0125, 0.014};
    c.rotations = {{0.1, 0.2, 0.3}, {0.2, 0.1, 0}, {-0.1, 0, 0.05}};
    c.translations = {{-100, -50, 600}, {-80, -60, 500}, {-120, -40, 700}};
    c.intrinsicsStdDev = {1.5, 1.25, 0.75, 0.5, 0.001, 0.002};
    // The names carry what tends to break text formats: a space, letters outside ASCII,
    // backslashes, a colon followed by text, and a hash sign that could start a YAML comment. They
    // must still come back unchanged from all three formats.
    c.viewNames = {"view-01.png", "a dir/ünï côdé.jpg", "C:\\shots\\#3: left.png"};
    c.heldOut.perView = {0.02, 0.0175, 0.03};
    c.heldOut.overall = 0.0225;
    // A distance of 0 stands for points at infinity, the convention the projection uncertainty
    // test below uses as well.
    c.uncertainty.distance = 0;
    c.uncertainty.centre = 0.125;
    c.uncertainty.topLeft = 2.5;
    c.uncertainty.topRight = 3.25;
    c.uncertainty.bottomLeft = 1.75;
    c.uncertainty.bottomRight = std::nan("");  // beyond where the distortion folds back
    // The settings are a list of pairs of text, kept in this order; the values stay text even
    // where they look like numbers.
    c.settings = {{"method", "symmetric"}, {"win", "auto"}, {"min_quality", "0.75"}};
    return c;
}

// Each view left out in turn: its error is that of the camera calibrated without it, with its
// board's pose fitted to its corners, recomputed here with OpenCV alone; with noisy corners it
// exceeds the fit's RMS, which the fitted views lower.
TEST(Calibrate, HeldOutErrorsLeaveEachViewOut) {
    // The reference result is built with a plain loop over OpenCV calls, without the library's own
    // calibration, so a mistake shared by calibrateCamera and heldOutErrors would still show.
    const Views& v = views();
    const std::vector<std::vector<cv::Point2f>> corners =
        noisyCorners(v.cam, v.board, variedPoses(v.cam, v.board, 8, 5, 40));
    CalibrationOptions o;
    o.pattern = v.board.pattern;
    o.square = v.board.square;
    HeldOutErrors held;
    std::string error;
    ASSERT_TRUE(heldOutErrors(corners, v.cam.size, o, &held, &error)) << error;
    ASSERT_EQ(held.perView.size(), corners.size());
    CameraCalibration all;
    ASSERT_TRUE(calibrateCamera(corners, v.cam.size, o, &all, &error)) << error;
    // The fit bends towards the noise of the views it uses, so the error on views it has not used
    // must come out larger. An equal or lower value would suggest that the left-out view had
    // leaked into the fit.
    EXPECT_GT(held.overall, all.rms);
    double squares = 0, count = 0;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        std::vector<std::vector<cv::Point2f>> others = corners;
        // The view is removed from a fresh copy on each turn, so each fit sees the other seven
        // views. The object points are then sized from what remains, because OpenCV wants one list
        // of board points for each list of corners.
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(k));
        const std::vector<std::vector<cv::Point3f>> objects(others.size(),
                                                            boardPoints(o.pattern, o.square));
        cv::Mat camera, distortion, rvec, tvec;
        std::vector<cv::Mat> rvecs, tvecs;
        // The same termination criteria are passed as the library gets through the options. The
        // optimiser stops at a point that depends on them, and with other criteria the results
        // would not agree to 1e-9.
        cv::calibrateCamera(objects, others, v.cam.size, camera, distortion, rvecs, tvecs, 0,
                            o.criteria);
        // The pose of the left-out board is fitted to its own corners with the camera held as it
        // is. Without this step there would be no pose to project with, since the calibration
        // never saw this view.
        cv::solvePnP(objects[0], corners[k], camera, distortion, rvec, tvec);
        std::vector<cv::Point2f> projected;
        cv::projectPoints(objects[0], rvec, tvec, camera, distortion, projected);
        double viewSquares = 0;
        for (std::size_t i = 0; i < projected.size(); ++i) {
            const cv::Point2f r = corners[k][i] - projected[i];
            // The float residuals are widened before they are multiplied, so the sum does not lose
            // the digits that the comparison at 1e-9 depends on.
            viewSquares += double(r.x) * r.x + double(r.y) * r.y;
        }
        squares += viewSquares;
        count += double(projected.size());
        EXPECT_NEAR(held.perView[k], std::sqrt(viewSquares / projected.size()), 1e-9) << k;
        EXPECT_GT(held.perView[k], 0.05);  // the corners' noise, 0.1 px an axis
    }
    // The overall error pools the squares of all corners and is not the mean of the view errors.
    // Two views of equal size with errors 0.1 and 0.2 give sqrt((0.01 + 0.04) / 2) = 0.158 and not
    // 0.15.
    EXPECT_NEAR(held.overall, std::sqrt(squares / count), 1e-9);

    // Three views leave two when one is out: too few to fix a camera, said with the view.
    const std::vector<std::vector<cv::Point2f>> three(corners.begin(), corners.begin() + 3);
    // Three views are enough for calibrateCamera itself, so the refusal arises inside the
    // leave-one-out loop. The message must therefore name the view that was out, or the user would
    // wonder why three views are called too few.
    EXPECT_FALSE(heldOutErrors(three, v.cam.size, o, &held, &error));
    EXPECT_NE(error.find("without view 0: "), std::string::npos) << error;
    EXPECT_NE(error.find("at least 3"), std::string::npos) << error;
}

// The residuals against the corners' claimed covariances: where the claim holds, nothing is
// added; where the corners scatter more than they claim, the model error is the missing part,
// and with it added the residuals are as a normal distribution's.
TEST(Calibrate, ResidualUncertaintyEstimatesTheModelError) {
    const Views& v = views();
    const std::vector<Pose> poses = variedPoses(v.cam, v.board, 8, 5, 40);
    CalibrationOptions o;
    o.pattern = v.board.pattern;
    o.square = v.board.square;
    // Independent errors add by their squares. A claim of 0.1 px with a model error of 0.2 px
    // scatters by sqrt(0.01 + 0.04) = 0.224 px, which is sqrt(5) times the claim. Where the
    // corners scatter less than claimed the missing part would be negative, so the expected model
    // error is 0.
    const struct {
        const char* name;
        double claimed, actual, modelError, normalisedRms;
    } cases[] = {
        {"the claim holds", 0.1, 0.1, 0, 1},
        {"a model error of 0.2 px", 0.1, std::sqrt(0.1 * 0.1 + 0.2 * 0.2), 0.2, std::sqrt(5.0)},
        {"a claim three times too wide", 0.3, 0.1, 0, 1 / 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The generator is restarted for each case, so the three cases draw the same underlying
        // noise and differ in its scale and in the claimed covariance.
        cv::RNG rng(17);
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<std::vector<cv::Matx22d>> covariances;
        for (const Pose& pose : poses) {
            std::vector<cv::Point2f> view;
            for (const cv::Point2d& p : trueCorners(v.cam, pose, v.board))
                view.emplace_back(static_cast<float>(p.x + rng.gaussian(c.actual)),
                                  static_cast<float>(p.y + rng.gaussian(c.actual)));
            corners.push_back(view);
            // Each corner of a view gets the same round covariance, the claimed variance on both
            // axes and no correlation. The noise above is drawn with the actual deviation instead,
            // and the gap between the two is what the function has to find.
            covariances.emplace_back(
                view.size(), cv::Matx22d(c.claimed * c.claimed, 0, 0, c.claimed * c.claimed));
        }
        CameraCalibration calibration;
        std::string error;
        ASSERT_TRUE(calibrateCamera(corners, v.cam.size, o, &calibration, &error)) << error;
        ResidualUncertainty r;
        ASSERT_TRUE(residualUncertainty(calibration, corners, covariances, &r, &error)) << error;
        EXPECT_EQ(r.corners, 8 * 35);
        EXPECT_NEAR(r.cornerSd, c.claimed, 1e-12);
        EXPECT_NEAR(r.normalisedRms, c.normalisedRms, 0.1 * c.normalisedRms);
        EXPECT_NEAR(r.modelError, c.modelError, 0.03);
        // The distances are compared with a normal distribution just in the case where a model
        // error was added. In the case of the claim that is too wide nothing can be taken away
        // from it, so its distances stay small and would rightly miss these values.
        if (c.modelError > 0) {
            EXPECT_NEAR(r.medianDistance, 1.18, 0.15);
            EXPECT_NEAR(r.within2Sigma, 0.865, 0.05);
        }
        // Refused: covariances that do not match the corners, or that bound nothing.
        std::vector<std::vector<cv::Matx22d>> fewer = covariances;
        // The last of the eight views loses one covariance, so the lists still match by view and
        // differ within view 7. The message has to give both counts and the view.
        fewer.back().pop_back();
        EXPECT_FALSE(residualUncertainty(calibration, corners, fewer, &r, &error));
        EXPECT_NE(error.find("view 7: 35 corners and 34 covariances"), std::string::npos) << error;
        std::vector<std::vector<cv::Matx22d>> flat = covariances;
        // This matrix allows no error at all along y, so it has no inverse and the distance of a
        // corner can't be computed from it. The message must lead to the one bad entry among 280.
        flat[2][4] = cv::Matx22d(1, 0, 0, 0);
        EXPECT_FALSE(residualUncertainty(calibration, corners, flat, &r, &error));
        EXPECT_NE(error.find("view 2, corner 4: the covariance is not"), std::string::npos)
            << error;
    }
}

// Outlying views: above the median plus 3 scaled MADs of the set, at least half the median
// above it; a clean set's scatter, or a few per cent between near-equal errors, flags nothing.
TEST(Calibrate, OutlyingViewsByARobustRule) {
    // The median and the MAD hardly move when one view is bad, while a mean and a standard
    // deviation would be pulled up by the very view to be found. In the set with 0.9 the median is
    // 0.17 and the MAD 0.01, the limit 0.255, and view 4 alone exceeds it. The expected lists hold
    // zero-based view indices.
    const struct {
        const char* name;
        std::vector<double> errors;
        std::vector<int> outlying;
    } cases[] = {
        {"clean set",
         {0.16, 0.18, 0.15, 0.17, 0.19, 0.16, 0.2, 0.14, 0.18, 0.17, 0.16, 0.15, 0.19},
         {}},
        {"one far above", {0.16, 0.18, 0.15, 0.17, 0.9, 0.16, 0.17}, {4}},
        {"two far above", {0.1, 0.5, 0.11, 0.12, 0.1, 0.6, 0.11, 0.12}, {1, 5}},
        {"near-equal errors", {0.0025, 0.0026, 0.0022, 0.0023, 0.0030, 0.0022}, {}},
        {"two views: no scatter to tell", {0.1, 5.0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outlyingViews(c.errors), c.outlying);
    }
    // The limit itself: median 0.17, MAD 0.01.
    EXPECT_NEAR(outlierLimit({0.16, 0.17, 0.18, 0.17, 0.16, 0.18, 0.17}), 0.17 + 0.5 * 0.17, 1e-12);
    // Here the scatter decides: the median is 0.3 and the MAD 0.1, so the limit is 0.745, above
    // the 0.45 of the other rule. The factor 1.4826 turns a MAD into the standard deviation of a
    // normal distribution.
    EXPECT_NEAR(outlierLimit({0.1, 0.2, 0.3, 0.4, 0.5}), 0.3 + 3 * 1.4826 * 0.1, 1e-12);
}

// Differential: the projection uncertainty that the linearised propagation predicts against
// the scatter of the projection over many calibrations of the same views with fresh noise.
// Each trial holds the true point fixed in every true board's frame, places it in the camera
// as the mean of its fitted poses (R_v b_v + t_v) and projects it with the fitted camera; the
// worst-direction standard deviation of those projections is what the function predicts.
TEST(ProjectionUncertainty, MatchesTheScatterOfRepeatedCalibrations) {
    // The test repeats an experiment 60 times and compares its spread with a prediction made from
    // a single run of it. The views and poses stay fixed and only the corner noise is drawn anew,
    // which is the source of error that the prediction describes.
    const Views& v = views();
    const std::vector<Pose> poses = variedPoses(v.cam, v.board, 8, 5, 40);
    CalibrationOptions o;
    o.pattern = v.board.pattern;
    o.square = v.board.square;
    const double w = v.cam.size.width - 1, h = v.cam.size.height - 1;
    // The centre, a pixel among the corners, and one towards the image's corner, beyond most.
    const std::vector<cv::Point2d> pixels = {
        {w / 2, h / 2}, {0.3 * w, 0.6 * h}, {0.15 * w, 0.15 * h}};
    // The first entry, 0, means infinity, and the code below tests for exactly that value. The
    // second is a finite distance from the camera, where errors of the fitted translations matter
    // as well as those of the rotations.
    const double distances[] = {0, 400};
    const int trials = 60;
    const double noise = 0.2;

    // The true points: on the true camera's ray through each pixel.
    std::vector<cv::Vec3d> rays;
    for (const cv::Point2d& q : pixels) {
        // The pixel is turned into a normalised point with the true focal lengths and centre, and
        // the distortion is then removed. With z = 1 added, the result is the direction that the
        // true camera images at that pixel.
        const cv::Point2d n =
            v.cam.undistort({(q.x - v.cam.cx) / v.cam.fx, (q.y - v.cam.cy) / v.cam.fy}, {0, 0});
        rays.emplace_back(n.x, n.y, 1);
    }
    const std::size_t cases = 2 * pixels.size();
    // Results are stored flat, with slot d * 3 + i for distance d and pixel i: slot 4 is pixel 1
    // at distance 400. The last loop takes the two indices apart again by division and remainder,
    // so both places must keep the same order.
    std::vector<std::vector<cv::Point2d>> seen(cases);
    std::vector<std::vector<double>> predicted(cases);
    cv::RNG rng(11);
    for (int t = 0; t < trials; ++t) {
        std::vector<std::vector<cv::Point2f>> corners;
        for (const Pose& pose : poses) {
            std::vector<cv::Point2f> view;
            for (const cv::Point2d& p : trueCorners(v.cam, pose, v.board))
                view.emplace_back(static_cast<float>(p.x + rng.gaussian(noise)),
                                  static_cast<float>(p.y + rng.gaussian(noise)));
            corners.push_back(view);
        }
        CameraCalibration c;
        std::string error;
        ASSERT_TRUE(calibrateCamera(corners, v.cam.size, o, &c, &error)) << error;
        for (std::size_t d = 0; d < 2; ++d) {
            std::vector<double> sd;
            ASSERT_TRUE(projectionUncertainty(c, pixels, distances[d], &sd, &error)) << error;
            if (d == 0) {
                // calibrateCamera's own summary is the same computation at infinity.
                ProjectionUncertainty summary;
                ASSERT_TRUE(projectionUncertainty(c, 0, &summary, &error)) << error;
                // Exact equality is asked for because both values come from the same computation
                // on the same calibration. A tolerance here would hide a summary computed at
                // another distance or with other inputs.
                EXPECT_EQ(c.uncertainty.centre, summary.centre);
            }
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const bool infinite = distances[d] == 0;
                // The ray is scaled so that the point's distance from the camera centre is 400,
                // measured along the ray and not as depth along the optical axis. At infinity the
                // bare direction is used.
                const cv::Vec3d p =
                    infinite ? rays[i] : rays[i] * (distances[d] / cv::norm(rays[i]));
                cv::Vec3d mean(0, 0, 0);
                for (std::size_t k = 0; k < poses.size(); ++k) {
                    cv::Matx33d truth, fitted;
                    cv::Rodrigues(poses[k].rvec, truth);
                    cv::Rodrigues(c.rotations[k], fitted);
                    // The point is expressed in the frame of the true board by the inverse of the
                    // true pose, and the next line carries it back with the fitted pose. If fit
                    // and truth agreed, it would return to p. A direction has no position, so at
                    // infinity the translations are left out of both steps.
                    const cv::Vec3d b = truth.t() * (infinite ? p : p - poses[k].tvec);
                    mean += fitted * b + (infinite ? cv::Vec3d() : c.translations[k]);
                }
                // Averaging over all boards ties the point to the whole set of views. The fitted
                // camera frame as such is arbitrary: a shift of the centre can be partly made up
                // by turned poses, and following the boards counts just the error that remains.
                mean *= 1.0 / static_cast<double>(poses.size());
                std::vector<cv::Point3d> point{cv::Point3d(mean[0], mean[1], mean[2])};
                std::vector<cv::Point2d> q;
                // The mean point is already in the camera's frame, so it is projected with a zero
                // rotation and translation. The camera matrix and distortion are those of this
                // trial's fit.
                cv::projectPoints(point, cv::Vec3d(), cv::Vec3d(), cv::Mat(c.cameraMatrix),
                                  c.distortion, q);
                seen[d * pixels.size() + i].push_back(q.front());
                // The prediction is recorded in each trial, because each is computed from that
                // trial's own fitted camera and differs a little. The median of them is compared
                // later, so that a single odd fit carries little weight.
                predicted[d * pixels.size() + i].push_back(sd[i]);
            }
        }
    }
    for (std::size_t k = 0; k < cases; ++k) {
        SCOPED_TRACE("distance " + std::to_string(distances[k / pixels.size()]) + ", pixel " +
                     std::to_string(k % pixels.size()));
        const std::vector<cv::Point2d>& q = seen[k];
        cv::Point2d mean(0, 0);
        for (const cv::Point2d& e : q) mean += e;
        mean *= 1.0 / static_cast<double>(q.size());
        // This is the sample covariance about the mean of the trials and not about the true pixel,
        // as the prediction is a standard deviation and says nothing of a bias. The division by n
        // - 1, which is 59, corrects for the mean having been estimated from the same values.
        cv::Matx22d scatter = cv::Matx22d::zeros();
        for (const cv::Point2d& e : q) {
            const cv::Vec2d r(e.x - mean.x, e.y - mean.y);
            scatter += r * r.t() * (1.0 / static_cast<double>(q.size() - 1));
        }
        cv::Vec2d eigen;
        // OpenCV returns the eigenvalues of a symmetric matrix in descending order, so the first
        // is the variance in the direction of the largest scatter, and its square root compares
        // with the predicted worst-direction deviation.
        cv::eigen(scatter, eigen);
        const double worst = std::sqrt(eigen[0]);
        std::vector<double> sd = predicted[k];
        std::nth_element(sd.begin(), sd.begin() + static_cast<std::ptrdiff_t>(sd.size() / 2),
                         sd.end());
        const double median = sd[sd.size() / 2];
        // The band is wide because the scatter is an estimate too: a standard deviation from 60
        // samples is itself uncertain by roughly 1 / sqrt(2 * 59), or 9 per cent.
        EXPECT_GT(median, 0.75 * worst);
        EXPECT_LT(median, 1.33 * worst);
    }
}

// The file is read here with cv::FileStorage and not with readCalibration, so the test fixes the
// keys and matrix layouts that other OpenCV programs depend on. A renamed key would survive the
// round trip test, since writer and reader would change together, but not this one.
TEST(CameraFile, KeysAsOpenCVReadsThem) {
    TempDir dir;
    const CameraCalibration c = sample();
    // The extension chooses the format, and the same checks run on all three, so a quirk of one
    // writer can't pass because another format works.
    for (const char* name : {"camera.yml", "camera.xml", "camera.json"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        std::string error;
        ASSERT_TRUE(writeCalibration(path, c, &error)) << error;
        cv::FileStorage fs(path, cv::FileStorage::READ);
        ASSERT_TRUE(fs.isOpened());
        EXPECT_EQ(static_cast<int>(fs["image_width"]), 640);
        EXPECT_EQ(static_cast<int>(fs["image_height"]), 480);
        EXPECT_EQ(static_cast<int>(fs["board_width"]), 9);
        EXPECT_EQ(static_cast<int>(fs["board_height"]), 6);
        EXPECT_EQ(static_cast<double>(fs["square_size"]), 25);
        EXPECT_EQ(static_cast<double>(fs["avg_reprojection_error"]), 0.0123);
        cv::Mat k, d, e, x;
        fs["camera_matrix"] >> k;
        fs["distortion_coefficients"] >> d;
        fs["per_view_reprojection_errors"] >> e;
        fs["extrinsic_parameters"] >> x;
        // The order of cv::Size is width first, so it gives columns and then rows. This matters at
        // the extrinsics below, where Size(6, 3) means three rows of six.
        ASSERT_EQ(k.size(), cv::Size(3, 3));
        EXPECT_EQ(k.type(), CV_64F);
        EXPECT_EQ(k.at<double>(0, 0), 700.5);
        EXPECT_EQ(k.at<double>(1, 2), 240.125);
        ASSERT_EQ(d.total(), 5u);
        EXPECT_EQ(d.at<double>(4), 0.01);
        ASSERT_EQ(e.total(), 3u);
        EXPECT_EQ(e.at<double>(1), 0.0125);
        // Each view is a row with its rotation vector first and its translation after it. Row 2,
        // column 5 is thus the z of the third translation, 700 in the sample.
        ASSERT_EQ(x.size(), cv::Size(6, 3));
        EXPECT_EQ(x.at<double>(2, 5), 700);
        // The library's own keys beside them.
        cv::Mat sd;
        fs["std_deviations_intrinsics"] >> sd;
        ASSERT_EQ(sd.total(), 6u);
        EXPECT_EQ(sd.at<double>(2), 0.75);
        // The node is a sequence with a map for each view, so one entry keeps a view's name and
        // held-out error together. Names are compared at the two views whose names hold special
        // characters.
        const cv::FileNode views = fs["views"];
        ASSERT_EQ(views.size(), 3u);
        EXPECT_EQ(static_cast<std::string>(views[1]["image"]), c.viewNames[1]);
        EXPECT_EQ(static_cast<std::string>(views[2]["image"]), c.viewNames[2]);
        EXPECT_EQ(static_cast<double>(views[1]["held_out_error"]), 0.0175);
        EXPECT_EQ(static_cast<double>(fs["avg_held_out_reprojection_error"]), 0.0225);
        EXPECT_EQ(static_cast<double>(fs["projection_uncertainty"]["centre"]), 0.125);
        EXPECT_EQ(static_cast<double>(fs["projection_uncertainty"]["top_right"]), 3.25);
        // The value is read as a string on purpose: 0.75 looks like a number, and if it were
        // written without quotes FileStorage would give back a real node instead of the text.
        EXPECT_EQ(static_cast<std::string>(fs["settings"]["min_quality"]), "0.75");
    }
}

// Names keep what every format keeps; what cv::FileStorage would drop or mangle becomes '?'.
TEST(CameraFile, ViewNamesAsTheFileCanHoldThem) {
    // The same stored form is expected from all formats, so a name does not depend on the
    // extension chosen. Characters are replaced just where they do harm: a quote inside a word
    // stays while a pair around the whole name goes, and spaces change at the ends but not in the
    // middle. The name 123 must stay text and not turn into a number.
    const struct {
        std::string given, stored;
    } cases[] = {
        {"plain.png", "plain.png"},
        {"with space.png", "with space.png"},
        {"ünï côdé.png", "ünï côdé.png"},
        {"C:\\a\\b: #1, [x] {y}.png", "C:\\a\\b: #1, [x] {y}.png"},
        {"123", "123"},
        {"", ""},
        {"[sq].png", "[sq].png"},
        {"{curly}", "{curly}"},
        {"it's.png", "it's.png"},
        {"'quoted'", "?quoted?"},
        {" lead and trail ", "?lead and trail?"},
        {"say \"hi\".png", "say ?hi?.png"},
        {"tab\there\n", "tab?here?"},
        {std::string("bad\xff\xc3.png"), "bad??.png"},
    };
    TempDir dir;
    for (const char* format : {"c.yml", "c.xml", "c.json"}) {
        CameraCalibration c = sample();
        // The record must stay consistent, or the writer refuses it: sample has three poses and
        // held-out errors, and this test supplies fourteen names. Clearing the per-view lists
        // leaves the names as the one list that counts the views.
        c.rotations.clear();
        c.translations.clear();
        c.perViewErrors.clear();
        c.heldOut = HeldOutErrors();
        c.viewNames.clear();
        for (const auto& k : cases) c.viewNames.push_back(k.given);
        std::string error;
        const std::string path = dir / format;
        ASSERT_TRUE(writeCalibration(path, c, &error)) << error;
        CameraCalibration back;
        ASSERT_TRUE(readCalibration(path, &back, &error)) << error;
        ASSERT_EQ(back.viewNames.size(), std::size(cases));
        cv::FileStorage fs(path, cv::FileStorage::READ);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(format) + ": " + cases[i].given);
            // Each name is checked twice, through the library's reader and through FileStorage
            // below. The two parse the file separately, so a quoting mistake that one of them
            // tolerates still shows in the other.
            EXPECT_EQ(back.viewNames[i], cases[i].stored);
            EXPECT_EQ(static_cast<std::string>(fs["views"][static_cast<int>(i)]["image"]),
                      cases[i].stored);
        }
    }
}

// A record that could not be read back must be refused when it is written, while the data still
// exists, and not when someone opens the file later.
TEST(CameraFile, RefusesRecordsThatCannotBeReadBack) {
    // Each change breaks one rule of a record that is otherwise valid. In the first case a name
    // goes missing, so names and held-out errors disagree; in the second both lists lose an entry,
    // so they agree with each other and clash with the three poses. An infinite uncertainty is
    // refused although NaN is accepted, since the sample itself has a NaN in bottomRight.
    const struct {
        const char* name;
        std::function<void(CameraCalibration&)> change;
        const char* reason;
    } cases[] = {
        {"names and held-out errors counted apart",
         [](CameraCalibration& c) { c.viewNames.pop_back(); }, "2 view names for 3"},
        {"views and poses counted apart",
         [](CameraCalibration& c) {
             c.viewNames.pop_back();
             c.heldOut.perView.pop_back();
         },
         "2 views recorded for 3 poses"},
        {"a setting that is no key",
         [](CameraCalibration& c) { c.settings.emplace_back("min quality", "1"); }, "not a key"},
        {"a setting twice", [](CameraCalibration& c) { c.settings.emplace_back("win", "11"); },
         "given twice"},
        {"an infinite uncertainty", [](CameraCalibration& c) { c.uncertainty.topLeft = HUGE_VAL; },
         "no standard deviation"},
    };
    TempDir dir;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CameraCalibration c = sample();
        k.change(c);
        std::string error;
        EXPECT_FALSE(writeCalibration(dir / "c.yml", c, &error));
        EXPECT_NE(error.find(k.reason), std::string::npos) << error;
        // The refusal must leave no file at all, neither complete nor partial. As the cases share
        // one path, a file left by an earlier case would also make this check fail in the later
        // ones.
        EXPECT_FALSE(std::filesystem::exists(dir / "c.yml"));
    }
}

// The values are compared for exact equality, doubles included, so all three formats have to carry
// enough digits to restore the same bits.
TEST(CameraFile, RoundTrip) {
    TempDir dir;
    const CameraCalibration c = sample();
    std::string error;
    for (const char* format : {"camera.yml", "camera.xml", "camera.json"}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(writeCalibration(dir / format, c, &error)) << error;
        CameraCalibration back;
        ASSERT_TRUE(readCalibration(dir / format, &back, &error)) << error;
        EXPECT_EQ(back.viewNames, c.viewNames);
        EXPECT_EQ(back.heldOut.perView, c.heldOut.perView);
        EXPECT_EQ(back.heldOut.overall, c.heldOut.overall);
        EXPECT_EQ(back.intrinsicsStdDev, c.intrinsicsStdDev);
        EXPECT_EQ(back.uncertainty.centre, c.uncertainty.centre);
        EXPECT_EQ(back.uncertainty.topRight, c.uncertainty.topRight);
        // A NaN compares unequal to itself, so this field needs isnan where its neighbours use
        // EXPECT_EQ. It also proves that an unknown uncertainty comes back as unknown and not as
        // 0.
        EXPECT_TRUE(std::isnan(back.uncertainty.bottomRight));
        EXPECT_EQ(back.settings, c.settings);
        EXPECT_EQ(back.imageSize, c.imageSize);
        EXPECT_EQ(back.pattern, c.pattern);
        EXPECT_EQ(back.square, c.square);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(back.cameraMatrix.val[i], c.cameraMatrix.val[i]);
        EXPECT_EQ(back.distortion, c.distortion);
        EXPECT_EQ(back.perViewErrors, c.perViewErrors);
        EXPECT_EQ(back.rms, c.rms);
        ASSERT_EQ(back.rotations.size(), 3u);
        EXPECT_EQ(back.rotations[2][2], 0.05);
        EXPECT_EQ(back.translations[1][0], -80);
    }
}

TEST(CameraFile, ReadsAMinimalForeignFile) {
    // A file written by another program with the four keys that matter.
    TempDir dir;
    const std::string path = dir / "other.yml";
    {
        // The inner block ends the life of the FileStorage before the file is read. Its destructor
        // finishes and closes the file; without the block the reader could meet incomplete text.
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        fs << "image_width" << 320 << "image_height" << 200;
        // The camera matrix is written in single precision and the distortion as one row of four,
        // neither of which is how the library's own files look. The reader has to convert the type
        // and accept either orientation.
        fs << "camera_matrix" << cv::Mat(cv::Matx33f(300, 0, 160, 0, 300, 100, 0, 0, 1));
        fs << "distortion_coefficients" << cv::Mat(cv::Matx14d(0.1, 0, 0, 0));
    }
    CameraCalibration c;
    std::string error;
    ASSERT_TRUE(readCalibration(path, &c, &error)) << error;
    EXPECT_EQ(c.imageSize, cv::Size(320, 200));
    EXPECT_EQ(c.cameraMatrix(0, 2), 160);
    EXPECT_EQ(c.distortion, (std::vector<double>{0.1, 0, 0, 0}));
}

// A camera file written by hand in plain YAML, flow and block forms, reads as OpenCV's own.
TEST(CameraFile, ReadsHandWrittenYaml) {
    TempDir dir;
    const std::string path = dir / "hand.yaml";
    // The text mixes forms that OpenCV does not write itself: no %YAML line, a matrix as a flow
    // map without the type tag, coefficients as a plain block list at the indentation of their
    // key, a doubled quote inside quotes and a comment after a value. The height 480.0 counts as a
    // whole number although it is written with a fraction.
    writeBytes(
        path,
        "# a camera written by hand\n"
        "image_width: 640\n"
        "image_height: 480.0\n"
        "camera_matrix: {rows: 3, cols: 3, dt: d, data: [500, 0, 320.5, 0, 501, 240, 0, 0, 1]}\n"
        "distortion_coefficients:\n"
        "- 0.1\n"
        "- -0.05   # k2\n"
        "- 0\n"
        "- 0\n"
        "notes: 'a ''quoted'' note'\n"
        "views:\n"
        "  - name: a.png\n"
        "    rms: 0.1\n"
        "  - {name: b.png, rms: 0.2}\n");
    CameraCalibration c;
    std::string error;
    ASSERT_TRUE(readCalibration(path, &c, &error)) << error;
    EXPECT_EQ(c.imageSize, cv::Size(640, 480));
    EXPECT_EQ(c.cameraMatrix(0, 2), 320.5);
    EXPECT_EQ(c.cameraMatrix(1, 1), 501);
    // The second coefficient is the one to watch: "- -0.05   # k2" needs the dash of the list, the
    // sign of the number and the trailing comment told apart.
    EXPECT_EQ(c.distortion, (std::vector<double>{0.1, -0.05, 0, 0}));
}

// Hostile and broken camera files are refused with a reason, in bounded time: no crash, no
// hang, no exception, and the caller's calibration left as it was.
TEST(CameraFile, HostileFilesAreRefusedWithAReason) {
    const std::string head = "%YAML:1.0\n---\n";
    // The text is a camera that has the four needed keys in a form the reader knows. Each case
    // adds to it or edits one piece, so that the reason given belongs to that piece and not to
    // something else missing.
    const std::string valid =
        "image_width: 640\nimage_height: 480\n"
        "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
        "   data: [ 500., 0., 320., 0., 500., 240., 0., 0., 1. ]\n"
        "distortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n"
        "   data: [ 0.1, 0., 0., 0., 0. ]\n";
    // The first occurrence of the text is replaced. If the text to replace were no longer in
    // valid, find would return npos and replace would throw, so a case can't silently turn into a
    // test of the unedited file.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = head + valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The list is opened here and closed in the case that uses it, together with a row count of
    // 1000. The number of values agrees with the declared size, so the refusal has to come from
    // the count of coefficients a camera model can have.
    std::string many = "[ ";
    for (int i = 0; i < 1000; ++i) many += "0., ";
    const struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"nested sequences", "a: " + std::string(50000, '['), "nested deeper than 64 levels"},
        {"nested flow maps",
         [] {
             // The file is a few hundred kilobytes of opening brackets. A parser that calls itself
             // once per level would use up the stack on such input, which ends the process instead
             // of returning an error; the limit of 64 levels has to be hit first.
             std::string t = "a: ";
             for (int i = 0; i < 50000; ++i) t += "{a: ";
             return t;
         }(),
         "nested deeper than 64 levels"},
        {"nested block sequences",
         "a:\n" +
             [] {
                 std::string t;
                 for (int i = 0; i < 30000; ++i) t += "- ";
                 return t + "1\n";
             }(),
         "nested deeper than 64 levels"},
        {"nested XML",
         "<?xml version=\"1.0\"?>\n" +
             [] {
                 std::string t;
                 for (int i = 0; i < 50000; ++i) t += "<a>";
                 return t;
             }(),
         "nested deeper than 64 levels"},
        {"nested JSON", "{\"a\": " + std::string(50000, '['), "nested deeper than 64 levels"},
        {"a byte that is not UTF-8", "%YAML:1.0\n---AML:1.0\n-!--\nimage_width:]- \x9d ",
         "line 4: byte 0x9d is not UTF-8 text"},
        {"a control character",
         head + "image_width: 6\x01"
                "40\n",
         "control character 0x01"},
        {"a key without a colon in a flow map", "a: {b: 1, :x [1]}\n", "expected ':'"},
        {"a second document", head + valid + "---\nimage_width: 5\n", "a second document"},
        {"two directives", "%YAML:1.0\n%YAML:1.0\n---\n" + valid, "more than one directive"},
        {"an anchor", with("image_width: 640", "image_width: &w 640"),
         "anchors and aliases are not read"},
        {"a key twice", head + valid + "image_width: 800\n", "the key 'image_width' appears twice"},
        {"no camera", head + "answer: 42\n", "lacks camera_matrix"},
        {"an empty file", "", "lacks camera_matrix"},
        {"a width that is text", with("image_width: 640", "image_width: abc"),
         "line 3: image_width is 'abc', not a whole number from 1 to 1048576"},
        {"a negative height", with("image_height: 480", "image_height: -5"),
         "image_height is '-5', not a whole number"},
        {"a fractional width", with("image_width: 640", "image_width: 640.7"),
         "image_width is '640.7'"},
        {"a NaN width", with("image_width: 640", "image_width: .nan"), "image_width is '.nan'"},
        {"a huge width", with("image_width: 640", "image_width: 1e300"), "image_width is '1e300'"},
        {"a NaN camera matrix", with("[ 500., 0., 320.", "[ .Nan, 0., 320."),
         "camera_matrix holds nan"},
        {"a camera of focal length 0", with("[ 500., 0., 320.", "[ 0., 0., 320."),
         "fx 0 and fy 500; both must be above 0"},
        {"a camera matrix of 2 rows", with("rows: 3\n   cols: 3", "rows: 2\n   cols: 3"),
         "camera_matrix is 2 x 3 but holds 9 numbers"},
        {"an infinite distortion", with("[ 0.1, 0.", "[ .Inf, 0."),
         "distortion_coefficients holds inf"},
        {"1000 distortion coefficients",
         with("rows: 5\n   cols: 1\n   dt: d\n   data: [ 0.1, 0., 0., 0., 0. ]",
              "rows: 1000\n   cols: 1\n   dt: d\n   data: " + many + "]"),
         "holds 1000 numbers, not 4, 5, 8, 12 or 14"},
        {"extrinsics of 5 columns",
         head + valid +
             "extrinsic_parameters: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
             "   data: [ 1., 2., 3., 4., 5. ]\n",
         "extrinsic_parameters has 5 columns, not 6"},
        {"a text where a matrix goes", with("[ 0.1, 0.", "[ zero, 0."),
         "distortion_coefficients holds 'zero', not a number"},
        {"an XML width that is text",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n<image_width>abc</image_width>\n"
         "<image_height>480</image_height>\n<camera_matrix>1</camera_matrix>\n"
         "<distortion_coefficients>0 0 0 0</distortion_coefficients>\n</opencv_storage>\n",
         "image_width is 'abc'"},
        {"an XML entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a>&e;</a>",
         "declarations and processing instructions are not read"},
        {"views that are no sequence", head + valid + "views: 3\n",
         "views is '3', not a sequence of views"},
        {"a view that is no map", head + valid + "views:\n   - a.png\n",
         "a view in views is 'a.png', not a map"},
        {"views with different keys",
         head + valid + "views:\n   - { image: a.png }\n   - { held_out_error: 0.1 }\n",
         "the views do not all have the same keys"},
        {"a negative held-out error",
         head + valid +
             "views:\n   - { held_out_error: -0.1 }\navg_held_out_reprojection_error: 0.1\n",
         "held_out_error is '-0.1', not a finite error"},
        {"held-out errors without their mean",
         head + valid + "views:\n   - { held_out_error: 0.1 }\n",
         "without avg_held_out_reprojection_error"},
        {"an uncertainty without its centre",
         head + valid +
             "projection_uncertainty: { distance: 0, top_left: 1, top_right: 1, "
             "bottom_left: 1, bottom_right: 1 }\n",
         "projection_uncertainty's centre is missing"},
        {"a negative standard deviation", head + valid + "std_deviations_intrinsics: [ 1., -2. ]\n",
         "std_deviations_intrinsics holds -2"},
        {"a setting that is a map", head + valid + "settings: { win: { a: 1 } }\n",
         "setting win is a map, not a value"},
        {"an unknown camera model", head + valid + "camera_model: orthographic\n",
         "camera_model 'orthographic' is not pinhole or fisheye"},
        {"a fisheye camera of five coefficients", head + valid + "camera_model: fisheye\n",
         "distortion_coefficients holds 5 numbers, and the fisheye model has 4"},
        {"JSON with a NaN height",
         "{\"image_width\": 640, \"image_height\": .Nan, \"camera_matrix\": [1], "
         "\"distortion_coefficients\": [0, 0, 0, 0]}",
         "image_height is '.Nan'"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All texts are written to the same .yml path, the XML and JSON ones too. Their errors
        // concern values inside the XML or JSON, so the reader must tell the format by the content
        // and not by the extension.
        const std::string path = dir / "camera.yml";
        writeBytes(path, c.text);
        CameraCalibration out;
        // The marker in rms shows whether a refused file has touched the caller's calibration.
        // Many of the files hold valid keys before the bad one, so a reader that filled the result
        // as it went along would be caught here.
        out.rms = 7;
        std::string error;
        EXPECT_FALSE(readCalibration(path, &out, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("camera.yml"), std::string::npos) << error;
        EXPECT_EQ(out.rms, 7);
    }
    // A file beyond the size limit is refused before it is read.
    const std::string huge = dir / "huge.yml";
    writeBytes(huge, "");
    // Resizing sets the length to one byte above 64 MiB, 67108865 bytes, without the test having
    // to build that much text in memory. One byte over the limit also pins down where the limit
    // lies.
    std::filesystem::resize_file(huge, (64u << 20) + 1);
    CameraCalibration out;
    std::string error;
    EXPECT_FALSE(readCalibration(huge, &out, &error));
    EXPECT_NE(error.find("larger than 64 MiB"), std::string::npos) << error;
}

TEST(CameraFile, ErrorsNameTheFileAndKeepTheOldOne) {
    TempDir dir;
    std::string error;
    CameraCalibration c;
    // Missing, a folder, not a camera file.
    EXPECT_FALSE(readCalibration(dir / "missing.yml", &c, &error));
    EXPECT_NE(error.find("missing.yml"), std::string::npos) << error;
    // A folder can be opened like a file on some systems and fails later with an obscure message,
    // so the text is required to say that the path is a directory.
    EXPECT_FALSE(readCalibration(dir.path(), &c, &error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    const std::string other = dir / "other.yml";
    writeBytes(other, "%YAML:1.0\n---\nanswer: 42\n");
    EXPECT_FALSE(readCalibration(other, &c, &error));
    EXPECT_NE(error.find("camera_matrix"), std::string::npos) << error;
    // A folder that does not exist: the write fails and says where.
    EXPECT_FALSE(writeCalibration(dir / "no/such/camera.yml", sample(), &error));
    EXPECT_NE(error.find("camera.yml"), std::string::npos) << error;
    // A write over an existing file replaces it whole; a failed one leaves it as it was.
    const std::string path = dir / "camera.yml";
    ASSERT_TRUE(writeCalibration(path, sample(), &error)) << error;
    // The bytes are kept for the comparison after the failed write. Comparing the whole file also
    // catches a rewrite that would still read as the same camera.
    const std::string before = readFile(path);
    // A user who may not write the folder cannot replace the file.
    namespace fs = std::filesystem;
    // The bits amount to 0755: others may list and enter the folder but can't create, rename or
    // remove entries in it. Replacing a file through a temporary one needs exactly these rights on
    // the folder, whatever the rights on the file are.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    CameraCalibration changed = sample();
    changed.rms = 99;
    // The permission bits do not hold back a privileged user, and tests are often run as root in
    // containers, so the write is tried without privileges. The function reports by its status, 0
    // when the write failed and the message named the file, and the check is made outside.
    const int status = runUnprivileged([&] {
        std::string e;
        const bool written = writeCalibration(path, changed, &e);
        return !written && e.find("camera.yml") != std::string::npos ? 0 : 1;
    });
    // The full rights are put back before anything is asserted, so that a failing check can't
    // leave the folder restricted for the clean-up.
    fs::permissions(dir.path(), fs::perms::all);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), before);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // The order in which a directory is listed is unspecified, so the names are sorted before the
    // comparison. The complete list is compared, because a leftover temporary file could have any
    // name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"camera.yml", "other.yml"}));
}

// ---- Fisheye lenses ----------------------------------------------------------------------------

// Noisy corners (0.1 px) of the bundled fisheye lens's boards, in more poses than the samples.
std::vector<std::vector<cv::Point2f>> fisheyeCorners() {
    // The corners are computed from the lens and its poses and not detected in the bundled images,
    // so the noise is known to be 0.1 px on each axis and the expected error of the fit follows
    // from it.
    const Camera lens = tqcv::samples::fisheyeViewCamera();
    return noisyCorners(lens, tqcv::samples::boardViewBoard(), tqcv::samples::fisheyeViewPoses(12));
}

// The options of a fisheye calibration of the bundled board.
CalibrationOptions fisheyeOptions() {
    // The pattern and square have to match the board used by fisheyeCorners, since nothing
    // connects the two except these numbers. A wrong square would scale the translations without
    // raising the reprojection error.
    CalibrationOptions o;
    o.pattern = cv::Size(9, 6);
    o.square = 25;
    o.model = CameraModel::Fisheye;
    return o;
}

// The fisheye model gives the lens back and is cv::fisheye::calibrate's own fit on the same
// corners; the pinhole model, fitted to the same corners, images wide rays far from the lens.
TEST(Calibrate, FisheyeModelRecoversAWideAngleLens) {
    const Camera lens = tqcv::samples::fisheyeViewCamera();
    const std::vector<std::vector<cv::Point2f>> corners = fisheyeCorners();
    const CalibrationOptions o = fisheyeOptions();
    CameraCalibration c;
    std::string error;
    ASSERT_TRUE(calibrateCamera(corners, lens.size, o, &c, &error)) << error;
    EXPECT_EQ(c.model, CameraModel::Fisheye);
    ASSERT_EQ(c.distortion.size(), 4u);
    EXPECT_NEAR(c.cameraMatrix(0, 0), lens.fx, 0.5);
    EXPECT_NEAR(c.cameraMatrix(1, 1), lens.fy, 0.5);
    EXPECT_NEAR(c.cameraMatrix(0, 2), lens.cx, 0.5);
    EXPECT_NEAR(c.cameraMatrix(1, 2), lens.cy, 0.5);
    EXPECT_NEAR(c.distortion[0], lens.k1, 0.005);
    EXPECT_NEAR(c.rms, 0.14, 0.01);  // the corners' noise: 0.1 px per axis, 0.14 px in distance
    // The fisheye fit supplies neither the standard deviations nor the uncertainty. They must be
    // marked as absent, the first by an empty list and the second by known() being false, so that
    // a caller does not take zeros for a perfect result.
    EXPECT_TRUE(c.intrinsicsStdDev.empty());
    EXPECT_FALSE(c.uncertainty.known());

    cv::Mat k, d;
    std::vector<cv::Mat> r, t;
    const std::vector<std::vector<cv::Point3f>> board(corners.size(), boardPoints(o.pattern, 25));
    // The recompute flag is passed to OpenCV here although the library was given no flags, so the
    // library has to add it itself. The results are compared for exact equality, which also needs
    // the same criteria and the same order of views.
    cv::fisheye::calibrate(board, corners, lens.size, k, d, r, t,
                           cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC, o.criteria);
    EXPECT_EQ(cv::norm(k, cv::Mat(c.cameraMatrix), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(d.reshape(1, 4), cv::Mat(c.distortion), cv::NORM_INF), 0);
    // The reprojections are cv::fisheye::projectPoints' with the fitted poses.
    std::vector<cv::Point2f> projected;
    cv::fisheye::projectPoints(board[3], projected, r[3], t[3], k, d);
    // The points are stored as floats, and the library may sum in another order than OpenCV, so
    // the reprojections are compared to a thousandth of a pixel while the cameras above must be
    // equal.
    EXPECT_LT(cv::norm(cv::Mat(projected), cv::Mat(c.reprojected[3]), cv::NORM_INF), 1e-3);

    HeldOutErrors held;
    ASSERT_TRUE(heldOutErrors(corners, lens.size, o, &held, &error)) << error;
    EXPECT_LT(held.overall, 0.2);
    // Rays at 70 degrees from the axis, beyond most corners: the fisheye model images them where
    // the lens does, the pinhole model's polynomial (fitted to the same corners) strays.
    CalibrationOptions pinholeOptions = o;
    pinholeOptions.model = CameraModel::Pinhole;
    CameraCalibration pinhole;
    ASSERT_TRUE(calibrateCamera(corners, lens.size, pinholeOptions, &pinhole, &error)) << error;
    double fisheyeWorst = 0, pinholeWorst = 0;
    // Eight directions around the axis are tried and the worst is kept, so a model that happens to
    // fit on one side of the image does not pass for that.
    for (double azimuth = 0; azimuth < 360; azimuth += 45) {
        // A ray at 70 degrees meets the plane z = 1 at tan(70°) = 2.75 from the axis. The fisheye
        // model works on the angle, 1.22 rad, which grows evenly towards the edge, while the
        // pinhole polynomial takes powers of 2.75 and leaves the truth quickly where no corner
        // held it.
        const double theta = 70 * CV_PI / 180, a = azimuth * CV_PI / 180;
        const std::vector<cv::Point3f> ray = {
            cv::Point3f(static_cast<float>(std::tan(theta) * std::cos(a)),
                        static_cast<float>(std::tan(theta) * std::sin(a)), 1.0f)};
        // The true pixel comes from the lens's own distort function, followed by the focal lengths
        // and the centre, so neither fitted camera has a part in it.
        const cv::Point2d seen = lens.distort({ray[0].x, ray[0].y});
        const cv::Point2f truth(static_cast<float>(lens.fx * seen.x + lens.cx),
                                static_cast<float>(lens.fy * seen.y + lens.cy));
        std::vector<cv::Point2f> a1, a2;
        // A zero rotation and translation place the point directly in the camera's frame. The same
        // call serves both cameras, and the model stored in each decides which projection is used.
        projectBoard(c, ray, cv::Vec3d(), cv::Vec3d(), &a1);
        projectBoard(pinhole, ray, cv::Vec3d(), cv::Vec3d(), &a2);
        fisheyeWorst = std::max(fisheyeWorst, double(cv::norm(a1[0] - truth)));
        pinholeWorst = std::max(pinholeWorst, double(cv::norm(a2[0] - truth)));
    }
    EXPECT_LT(fisheyeWorst, 8.0);                // measured: 4.0 px
    EXPECT_GT(pinholeWorst, 50 * fisheyeWorst);  // measured: 2229 px

    // Only the pinhole model has a projection uncertainty, said so.
    std::vector<double> sd;
    // The refusal must be explicit. A zero or an empty result without an error could be read as a
    // camera with no uncertainty.
    EXPECT_FALSE(projectionUncertainty(c, {{400, 300}}, 0, &sd, &error));
    EXPECT_NE(error.find("pinhole model only, not fisheye"), std::string::npos) << error;
}

// Each model takes its own flags: the other's, or those that start from a given camera, are
// refused with the reason.
TEST(Calibrate, EachModelTakesItsOwnFlags) {
    const Camera lens = tqcv::samples::fisheyeViewCamera();
    const std::vector<std::vector<cv::Point2f>> corners = fisheyeCorners();
    // The flags are plain integers whose meaning depends on the model: the value 128 is
    // CALIB_FIX_K4 for the fisheye functions and CALIB_FIX_K3 for the pinhole ones. The check must
    // therefore go by the model and not by the bits alone. The last row casts a number that names
    // no model.
    const struct Case {
        CameraModel model;
        int flags;
        const char* message;  // null: calibrated
    } cases[] = {
        {CameraModel::Fisheye, cv::fisheye::CALIB_FIX_SKEW | cv::fisheye::CALIB_FIX_K4, nullptr},
        {CameraModel::Fisheye, cv::fisheye::CALIB_FIX_PRINCIPAL_POINT, nullptr},
        {CameraModel::Fisheye, cv::fisheye::CALIB_USE_INTRINSIC_GUESS,
         "cv::fisheye::CALIB_USE_INTRINSIC_GUESS starts from a camera"},
        {CameraModel::Fisheye, cv::CALIB_RATIONAL_MODEL, "not flags of cv::fisheye::calibrate"},
        {CameraModel::Pinhole, cv::fisheye::CALIB_FIX_INTRINSIC,
         "not flags of cv::calibrateCamera"},
        {static_cast<CameraModel>(7), 0, "model 7 is not a camera model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cameraModelName(c.model)) + " " + std::to_string(c.flags));
        CalibrationOptions o = fisheyeOptions();
        o.model = c.model;
        o.flags = c.flags;
        CameraCalibration out;
        std::string error;
        const bool ok = calibrateCamera(corners, lens.size, o, &out, &error);
        if (!c.message) {
            EXPECT_TRUE(ok) << error;
            if (c.flags & cv::fisheye::CALIB_FIX_K4) {
                // A fixed coefficient has to stay at exactly 0, not merely small, which proves
                // that the flag has reached the optimiser.
                EXPECT_EQ(out.distortion[3], 0);
            }
            if (c.flags & cv::fisheye::CALIB_FIX_PRINCIPAL_POINT) {
                // The fixed centre is the middle of the pixel grid. Pixel centres run from 0 to
                // width - 1, so the middle is half of width - 1 and not half of the width.
                EXPECT_EQ(out.cameraMatrix(0, 2), (lens.size.width - 1) / 2.0);
            }
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A fisheye camera's file names its model, which cv::FileStorage and readCalibration read back.
TEST(CameraFile, FisheyeCameraNamesItsModel) {
    // A real fisheye calibration is written here instead of the sample record, which is a pinhole
    // camera with five coefficients and would not be valid under this model.
    const CalibrationOptions o = fisheyeOptions();
    CameraCalibration c;
    std::string error;
    ASSERT_TRUE(
        calibrateCamera(fisheyeCorners(), tqcv::samples::fisheyeViewCamera().size, o, &c, &error))
        << error;
    TempDir dir;
    for (const char* name : {"fisheye.yml", "fisheye.xml", "fisheye.json"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        ASSERT_TRUE(writeCalibration(path, c, &error)) << error;
        cv::FileStorage fs(path, cv::FileStorage::READ);
        // The key is read with FileStorage first, so that other programs can tell the model too.
        // Four coefficients alone would not reveal it, because the pinhole model can also have
        // four.
        EXPECT_EQ(static_cast<std::string>(fs["camera_model"]), "fisheye");
        CameraCalibration back;
        ASSERT_TRUE(readCalibration(path, &back, &error)) << error;
        EXPECT_EQ(back.model, CameraModel::Fisheye);
        EXPECT_EQ(back.distortion, c.distortion);
        EXPECT_EQ(back.cameraMatrix, c.cameraMatrix);
    }
    // A pinhole camera's file has no camera_model key: it stays as OpenCV's sample writes it.
    c.model = CameraModel::Pinhole;
    // A fifth coefficient brings the record to the usual pinhole set k1, k2, p1, p2, k3. The
    // numbers are still those of the fisheye fit; the test looks at the keys of the file and not
    // at the camera.
    c.distortion.push_back(0);
    ASSERT_TRUE(writeCalibration(dir / "pinhole.yml", c, &error)) << error;
    cv::FileStorage fs(dir / "pinhole.yml", cv::FileStorage::READ);
    EXPECT_TRUE(fs["camera_model"].empty());
}

// ---- Circle grids ------------------------------------------------------------------------------

// A bundled circle grid's views: the library's detection of each, and the truth.
struct CircleViews {
    // The four lists run in parallel and hold just the views that both detectors found, so index k
    // means the same picture in each of them, though not necessarily the k-th bundled image.
    Board board;
    BoardKind kind;
    std::vector<std::vector<cv::Point2f>> centres, opencv;  // of the views both found
    std::vector<std::vector<double>> areas;
    std::vector<std::vector<cv::Point2d>> truth;
};

CircleViews circleViews(const Board& board) {
    CircleViews out;
    out.board = board;
    out.kind = board.circles == Board::Circles::Asymmetric ? BoardKind::AsymmetricCircles
                                                           : BoardKind::Circles;
    const std::vector<Pose> poses = tqcv::samples::circleViewPoses(board);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const cv::Mat image = cv::imread(std::string(TQCV_SOURCE_DIR) + "/samples/circles/" +
                                             tqcv::samples::circleViewName(board, i),
                                         cv::IMREAD_GRAYSCALE);
        BoardOptions o;
        o.pattern = board.pattern;
        o.kind = out.kind;
        BoardDetection d;
        EXPECT_TRUE(detectBoard(image, o, &d, nullptr));
        cv::SimpleBlobDetector::Params params;
        // The blob detector's default largest area is smaller than this, and circles above it
        // would be dropped as blobs, which would cost OpenCV whole grids. Raising the limit keeps
        // the comparison about the centres and not about a default setting.
        params.maxArea = 1e4;
        std::vector<cv::Point2f> theirs;
        const bool found =
            cv::findCirclesGrid(image, board.pattern, theirs,
                                out.kind == BoardKind::Circles ? cv::CALIB_CB_SYMMETRIC_GRID
                                                               : cv::CALIB_CB_ASYMMETRIC_GRID,
                                cv::SimpleBlobDetector::create(params));
        // A view missed by either side is dropped for both. Otherwise the two calibrations would
        // use different views, and the better camera could come from better views instead of
        // better centres.
        if (!d.found || !found) continue;
        EXPECT_EQ(d.unrefined, 0);
        out.centres.push_back(d.corners);
        out.opencv.push_back(theirs);
        out.areas.push_back(d.areas);
        out.truth.push_back(trueCorners(tqcv::samples::boardViewCamera(), poses[i], board));
    }
    return out;
}

// The worst of the focal-length and principal-point errors of a calibration, px.
double cameraError(const CameraCalibration& c) {
    // The result combines three errors by their maximum: those of the two focal lengths and the
    // distance of the centres. With focal errors of 0.02 and 0.03 px and a centre off by (0.03,
    // 0.04) px it is 0.05. The truth is fixed here, so the function is meant for cameras
    // calibrated from views of that one camera.
    const Camera truth = tqcv::samples::boardViewCamera();
    return std::max({std::fabs(c.cameraMatrix(0, 0) - truth.fx),
                     std::fabs(c.cameraMatrix(1, 1) - truth.fy),
                     std::hypot(c.cameraMatrix(0, 2) - truth.cx, c.cameraMatrix(1, 2) - truth.cy)});
}

// Both grids: the centroids calibrate the camera better than cv::findCirclesGrid's centres, the
// perspective bias corrected better still, and the diameter comes back from the areas.
TEST(CircleGrid, CentroidsCorrectedForTheirBiasCalibrateBest) {
    for (const Board& board :
         {tqcv::samples::circleBoard(), tqcv::samples::asymmetricCircleBoard()}) {
        // The detection runs once for each board, and the three calibrations that follow share its
        // result, so they differ in their centres and in the correction alone.
        const CircleViews v = circleViews(board);
        SCOPED_TRACE(boardKindName(v.kind));
        ASSERT_GE(v.centres.size(), 7u);  // OpenCV finds no asymmetric grid in one view
        // Each centroid lies within a small fraction of a pixel of its true centre's image; the
        // rest is the perspective bias, which the calibration corrects.
        for (std::size_t k = 0; k < v.centres.size(); ++k)
            for (std::size_t i = 0; i < v.truth[k].size(); ++i)
                ASSERT_LT(cv::norm(cv::Point2d(v.centres[k][i]) - v.truth[k][i]), 0.5);
        CalibrationOptions o;
        o.pattern = board.pattern;
        o.square = board.square;
        o.kind = v.kind;
        // The three cameras come from OpenCV's centres, from the centroids as measured, and from
        // the centroids with the diameter known. They are calibrated from the same views with the
        // same options otherwise.
        CameraCalibration theirs, plain, corrected;
        std::string error;
        ASSERT_TRUE(
            calibrateCamera(v.opencv, tqcv::samples::boardViewCamera().size, o, &theirs, &error))
            << error;
        ASSERT_TRUE(
            calibrateCamera(v.centres, tqcv::samples::boardViewCamera().size, o, &plain, &error))
            << error;
        // The diameter is estimated from the plain calibration, which did not need it. This order
        // matters in use as well: a first calibration without a diameter, then the estimate, then
        // the calibration that corrects with it.
        double diameter = 0;
        ASSERT_TRUE(estimateCircleDiameter(plain, v.areas, &diameter, &error)) << error;
        EXPECT_NEAR(diameter, board.diameter, 0.02 * board.diameter);  // measured: within 0.6 %
        // A tilted circle images as an ellipse whose centroid is not the image of the circle's
        // centre, and the offset grows with the size of the circle. Setting the diameter is what
        // switches the correction on for the calls below, the held-out errors included.
        o.circleDiameter = board.diameter;
        ASSERT_TRUE(calibrateCamera(v.centres, tqcv::samples::boardViewCamera().size, o, &corrected,
                                    &error))
            << error;
        EXPECT_EQ(corrected.circleDiameter, board.diameter);
        EXPECT_LT(cameraError(corrected), cameraError(theirs));
        EXPECT_LT(cameraError(corrected), cameraError(plain));
        EXPECT_LT(cameraError(corrected), 0.1);  // measured: 0.03 px
        EXPECT_LT(corrected.rms, theirs.rms);
        // Leaving each view out corrects it the same way.
        HeldOutErrors held;
        ASSERT_TRUE(
            heldOutErrors(v.centres, tqcv::samples::boardViewCamera().size, o, &held, &error))
            << error;
        EXPECT_LT(held.overall, 2 * corrected.rms);
    }
}

// An asymmetric grid's points are OpenCV's: rows shifted by half the spacing in turn, and its
// columns, which zigzag, pass the calibration's check of the grid's order.
TEST(CircleGrid, AsymmetricPointsAreOpenCVsLayout) {
    // The spacing of 10 is the step between rows and half the step within a row. The x of column i
    // in row j is (2 * i + j % 2) * 10, so column 2 of row 1 lies at (50, 10).
    const std::vector<cv::Point3f> points =
        boardPoints(cv::Size(4, 3), 10, BoardKind::AsymmetricCircles);
    const std::vector<cv::Point3f> expected = {{0, 0, 0},   {20, 0, 0},  {40, 0, 0},  {60, 0, 0},
                                               {10, 10, 0}, {30, 10, 0}, {50, 10, 0}, {70, 10, 0},
                                               {0, 20, 0},  {20, 20, 0}, {40, 20, 0}, {60, 20, 0}};
    EXPECT_EQ(points, expected);
    EXPECT_EQ(boardPoints(cv::Size(4, 3), 10, BoardKind::Circles), boardPoints(cv::Size(4, 3), 10));
    std::string error;
    double diameter = 0;
    CameraCalibration c;
    c.pattern = cv::Size(4, 3);
    c.rotations.resize(2);
    c.translations.resize(2);
    // The calibration holds two poses and the areas are those of a single view. The counts are
    // compared before anything is computed, so the empty camera in c plays no part.
    EXPECT_FALSE(estimateCircleDiameter(c, {{1, 2}}, &diameter, &error));
    EXPECT_NE(error.find("expected the areas of 2 views"), std::string::npos) << error;
}

// ---- ChArUco boards ----------------------------------------------------------------------------

CharucoLayout charucoLayout() {
    // The layout counts squares, while a calibration's pattern counts inner corners, one fewer in
    // each direction: the 9 x 6 corners used below belong to 10 x 7 squares. Mixing up the two
    // gives ids that do not fit the board.
    CharucoLayout layout;
    layout.squares = cv::Size(tqcv::samples::kCharucoSquaresX, tqcv::samples::kCharucoSquaresY);
    layout.squareLength = tqcv::samples::kCharucoSquare;
    layout.markerLength = tqcv::samples::kCharucoMarker;
    layout.dictionary = tqcv::samples::kCharucoDictionary;
    return layout;
}

// The bundled ChArUco views: the library's detections, OpenCV's own corners (its
// interpolation, refined by cornerSubPix inside it) and the true corners of the ids found.
struct CharucoViews {
    // All four lists have an entry for each bundled view. Inside a view, truth follows the order
    // of the library's ids, while OpenCV's corners have an order of their own given by theirIds,
    // so the two have to be matched by id.
    std::vector<BoardDetection> ours;
    std::vector<std::vector<cv::Point2f>> theirs;
    std::vector<std::vector<int>> theirIds;
    std::vector<std::vector<cv::Point2d>> truth;  // per corner of ours
};

CharucoViews charucoViews() {
    CharucoViews out;
    const std::vector<Pose> poses = tqcv::samples::charucoViewPoses();
    const Board board = tqcv::samples::charucoBoard();
    // The dictionary is named a second time here, in OpenCV's terms. It has to be the one in
    // charucoLayout, or OpenCV would decode other markers and the comparison would mean nothing.
    const cv::Ptr<cv::aruco::Dictionary> dictionary =
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
    const cv::Ptr<cv::aruco::CharucoBoard> peer = cv::aruco::CharucoBoard::create(
        tqcv::samples::kCharucoSquaresX, tqcv::samples::kCharucoSquaresY,
        static_cast<float>(tqcv::samples::kCharucoSquare),
        static_cast<float>(tqcv::samples::kCharucoMarker), dictionary);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const cv::Mat image = cv::imread(
            std::string(TQCV_SOURCE_DIR) + "/samples/charuco/" + tqcv::samples::charucoViewName(i),
            cv::IMREAD_GRAYSCALE);
        BoardOptions o;
        o.kind = BoardKind::Charuco;
        o.charuco = charucoLayout();
        BoardDetection d;
        std::string error;
        EXPECT_TRUE(detectBoard(image, o, &d, &error)) << error;
        const std::vector<cv::Point2d> all =
            trueCorners(tqcv::samples::boardViewCamera(), poses[i], board);
        std::vector<cv::Point2d> truth;
        // A ChArUco id is the index of the corner in the whole board, row by row, so it picks the
        // true corner directly. This is how a partial view keeps its link to the board, where a
        // plain chessboard depends on the position in a complete list.
        for (int id : d.ids) truth.push_back(all[static_cast<std::size_t>(id)]);
        out.truth.push_back(truth);
        out.ours.push_back(d);
        std::vector<std::vector<cv::Point2f>> markers;
        std::vector<int> markerIds, ids;
        std::vector<cv::Point2f> corners;
        cv::aruco::detectMarkers(image, dictionary, markers, markerIds);
        // With no marker there is nothing to interpolate from, so the call is skipped and the
        // view's lists stay empty. They are still appended, which keeps the index of the views the
        // same in all lists.
        if (!markerIds.empty())
            cv::aruco::interpolateCornersCharuco(markers, markerIds, image, peer, corners, ids);
        out.theirs.push_back(corners);
        out.theirIds.push_back(ids);
    }
    return out;
}

// Every corner of every view is found at its true place, partial views included, with ids that
// name the board's corners; the library's corners are nearer the truth than OpenCV's own
// ChArUco corners, and the camera from the partial views is the true one.
TEST(Charuco, PartialViewsGiveTheirCornersAndTheCamera) {
    const CharucoViews v = charucoViews();
    double ours = 0, theirs = 0;
    int n = 0, partial = 0;
    std::vector<std::vector<cv::Point2f>> views;
    std::vector<std::vector<int>> ids;
    for (std::size_t k = 0; k < v.ours.size(); ++k) {
        const BoardDetection& d = v.ours[k];
        SCOPED_TRACE(k);
        ASSERT_TRUE(d.found);
        ASSERT_EQ(d.ids.size(), d.corners.size());
        ASSERT_EQ(d.fits.size(), d.corners.size());
        EXPECT_TRUE(std::is_sorted(d.ids.begin(), d.ids.end()));
        // The board has 54 corners, so fewer ids mean a partial view. The count is checked after
        // the loop, since without such views the test would not cover what it is named for.
        if (d.ids.size() < 54u) ++partial;
        for (std::size_t i = 0; i < d.ids.size(); ++i) {
            const double e = cv::norm(cv::Point2d(d.corners[i]) - v.truth[k][i]);
            ASSERT_LT(e, 0.2) << "id " << d.ids[i];
            ours += e * e;
            ++n;
            // OpenCV's corner of the same id.
            const auto at = std::find(v.theirIds[k].begin(), v.theirIds[k].end(), d.ids[i]);
            // The test must stop if OpenCV lacks this corner, because the next line turns the
            // iterator into an index, and the end of the list would read past the last corner.
            ASSERT_NE(at, v.theirIds[k].end());
            const cv::Point2f p = v.theirs[k][static_cast<std::size_t>(at - v.theirIds[k].begin())];
            theirs += std::pow(cv::norm(cv::Point2d(p) - v.truth[k][i]), 2);
        }
        views.push_back(d.corners);
        ids.push_back(d.ids);
    }
    EXPECT_GE(partial, 3);
    // Both sums run over the same n corners, those the library found, so the two RMS errors
    // compare like with like. The factor asks the library to be at least twice as near to the
    // truth.
    EXPECT_LT(std::sqrt(ours / n), 0.5 * std::sqrt(theirs / n));  // measured: 0.0028, 0.69 px

    CalibrationOptions o;
    // The pattern is derived from the number of squares, so it follows the bundled board if that
    // changes; the board has one inner corner fewer than squares in each direction.
    o.pattern = cv::Size(tqcv::samples::kCharucoSquaresX - 1, tqcv::samples::kCharucoSquaresY - 1);
    o.square = tqcv::samples::kCharucoSquare;
    o.kind = BoardKind::Charuco;
    CameraCalibration c;
    std::string error;
    ASSERT_TRUE(calibrateCamera(views, ids, tqcv::samples::boardViewCamera().size, o, &c, &error))
        << error;
    EXPECT_EQ(c.viewIds, ids);
    EXPECT_LT(cameraError(c), 0.1);  // measured: 0.046 px (OpenCV's own path: 1.52 px)
    EXPECT_LT(c.rms, 0.02);
    // OpenCV's own path, its corners calibrated by cv::aruco::calibrateCameraCharuco, ends
    // farther from the camera.
    const cv::Ptr<cv::aruco::CharucoBoard> peer = cv::aruco::CharucoBoard::create(
        tqcv::samples::kCharucoSquaresX, tqcv::samples::kCharucoSquaresY,
        static_cast<float>(tqcv::samples::kCharucoSquare),
        static_cast<float>(tqcv::samples::kCharucoMarker),
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50));
    cv::Mat k, d;
    cv::aruco::calibrateCameraCharuco(v.theirs, v.theirIds, peer,
                                      tqcv::samples::boardViewCamera().size, k, d);
    CameraCalibration theirCamera;
    // Just the camera matrix is filled in, because that is all cameraError reads. The rest of this
    // calibration is not a valid result and should not be passed on.
    theirCamera.cameraMatrix = cv::Matx33d(k);
    EXPECT_LT(cameraError(c), cameraError(theirCamera));
    EXPECT_TRUE(c.uncertainty.known());
    HeldOutErrors held;
    ASSERT_TRUE(heldOutErrors(views, ids, tqcv::samples::boardViewCamera().size, o, &held, &error))
        << error;
    EXPECT_LT(held.overall, 2 * c.rms);

    // The camera file keeps each view's corner ids, so a camera read back still has its
    // projection uncertainty; ids that do not fit the board are refused with the reason.
    TempDir dir;
    for (const char* format : {"charuco.yml", "charuco.xml", "charuco.json"}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(writeCalibration(dir / format, c, &error)) << error;
        CameraCalibration back;
        ASSERT_TRUE(readCalibration(dir / format, &back, &error)) << error;
        EXPECT_EQ(back.viewIds, ids);
        ProjectionUncertainty u;
        ASSERT_TRUE(projectionUncertainty(back, 0, &u, &error)) << error;
        // The uncertainty is computed anew from the record that was read, and for that the corners
        // seen in each view must be known. If the ids were lost, the function would have to assume
        // whole boards, and the value would not match to nine digits.
        EXPECT_NEAR(u.topLeft, c.uncertainty.topLeft, 1e-9 * c.uncertainty.topLeft);
    }
    const std::string text = readFile(dir / "charuco.yml");
    const std::size_t at = text.find("corner_ids: [ ");
    ASSERT_NE(at, std::string::npos);
    // This is the position of the first id in the first view's list. The search text ends with the
    // bracket and the space, so the test relies on the writer's exact spacing; the assertion above
    // stops it if that spacing changes.
    const std::size_t first = at + std::string("corner_ids: [ ").size();
    for (const auto& [id, reason] : {std::pair{std::string("54"), "not a corner of the board"},
                                     std::pair{std::string("-1"), "not a corner of the board"},
                                     std::pair{std::string("1.5"), "not a corner of the board"},
                                     std::pair{std::string("7, 3"), "do not increase"}}) {
        std::string bad = text;
        // The text from the first id up to the next comma is replaced, so one number changes and
        // the rest of the file stays valid. The ids run from 0 to 53, which makes 54 the first one
        // off the board, and "7, 3" inserts two numbers that go down.
        bad.replace(first, bad.find(',', first) - first, id);
        writeBytes(dir / "bad.yml", bad);
        CameraCalibration back;
        EXPECT_FALSE(readCalibration(dir / "bad.yml", &back, &error)) << id;
        EXPECT_NE(error.find(reason), std::string::npos) << id << ": " << error;
    }
}

// Partial views are refused with the reason when their ids do not fit the board or their corners.
TEST(Charuco, RefusesIdsThatDoNotFitTheBoard) {
    const CharucoViews v = charucoViews();
    std::vector<std::vector<cv::Point2f>> views;
    std::vector<std::vector<int>> ids;
    // The corners and ids of each view are appended together, so both lists keep the same views in
    // the same order. The cases below then break that agreement in one place each.
    for (const BoardDetection& d : v.ours) views.push_back(d.corners), ids.push_back(d.ids);
    CalibrationOptions o;
    o.pattern = cv::Size(9, 6);
    o.square = 25;
    o.kind = BoardKind::Charuco;
    // The change works on copies, and the pair is returned with the ids first and the corners
    // second. The call in the loop takes them the other way round, corners first, so the two must
    // not be swapped there.
    const auto edited = [&](const std::function<void(std::vector<std::vector<int>>&,
                                                     std::vector<std::vector<cv::Point2f>>&)>& f) {
        auto i = ids;
        auto c = views;
        f(i, c);
        return std::make_pair(i, c);
    };
    const struct Case {
        const char* what;
        std::pair<std::vector<std::vector<int>>, std::vector<std::vector<cv::Point2f>>> input;
        const char* message;
    } cases[] = {
        {"an id off the board", edited([](auto& i, auto&) { i[1][0] = 54; }),
         "view 1: id 54 is not a corner of the 9x6 board"},
        {"an id twice", edited([](auto& i, auto&) { i[2][1] = i[2][0]; }), "is given twice"},
        {"fewer ids than corners", edited([](auto& i, auto&) { i[3].pop_back(); }),
         "view 3 has 54 corners and 53 ids"},
        {"too few corners", edited([](auto& i, auto& c) { i[0].resize(5), c[0].resize(5); }),
         "view 0 has 5 corners, and a view of part of the board needs at least 6"},
        {"a list of ids short", edited([](auto& i, auto&) { i.pop_back(); }),
         "10 views and 9 lists of ids"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraCalibration out;
        std::string error;
        // The expected numbers come from the bundled set: ten views, and view 3 with all 54
        // corners. In the case of too few corners both lists are cut to five, so the counts agree
        // and the minimum of six is what refuses the view.
        EXPECT_FALSE(calibrateCamera(c.input.second, c.input.first,
                                     tqcv::samples::boardViewCamera().size, o, &out, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    BoardOptions bad;
    bad.kind = BoardKind::Charuco;
    bad.charuco = charucoLayout();
    bad.charuco.dictionary = "DICT_3X3_9";
    BoardDetection d;
    std::string error;
    // The image is a plain grey area without markers, so an honest search would return true with
    // nothing found. A false with this reason shows that the layout was checked and refused.
    EXPECT_FALSE(detectBoard(cv::Mat(100, 100, CV_8U, cv::Scalar(128)), bad, &d, &error));
    EXPECT_NE(error.find("unknown dictionary 'DICT_3X3_9'"), std::string::npos) << error;
    bad.charuco = charucoLayout();
    bad.charuco.squares = cv::Size(20, 20);  // 200 white squares: more markers than DICT_4X4_50
    EXPECT_FALSE(detectBoard(cv::Mat(100, 100, CV_8U, cv::Scalar(128)), bad, &d, &error));
    EXPECT_NE(error.find("need 200 markers, and DICT_4X4_50 has 50"), std::string::npos) << error;
}

// ---- Stereo rigs ----------------------------------------------------------------------------

// The bundled rig's two cameras and relative pose, and the noisy corners of boards both see
// whole.
struct Rig {
    // The view lists are paired by index: leftViews[k] and rightViews[k] show the same board at
    // the same moment. Each holds the whole board in board order, which is why no ids are needed.
    Camera left, right;
    Board board;
    cv::Matx33d rotation;  // left frame -> right frame
    cv::Vec3d translation;
    std::vector<std::vector<cv::Point2f>> leftViews, rightViews;
};

Rig renderedRig() {
    const tqcv::samples::StereoRig truth = tqcv::samples::stereoRig();
    Rig rig;
    rig.left = truth.left;
    rig.right = truth.right;
    rig.board = tqcv::samples::boardViewBoard();
    rig.rotation = truth.rotation;
    rig.translation = truth.translation;
    // One generator serves both cameras, so the noise of the left and right view of a pair is
    // independent. Restarting it per side would give both views the same errors, and these would
    // partly cancel in the epipolar check.
    cv::RNG rng(11);
    auto noisy = [&](const std::vector<cv::Point2d>& points) {
        std::vector<cv::Point2f> view;
        for (const cv::Point2d& p : points)
            view.emplace_back(static_cast<float>(p.x + rng.gaussian(0.1)),
                              static_cast<float>(p.y + rng.gaussian(0.1)));
        return view;
    };
    for (const Pose& l : tqcv::samples::stereoViewPoses(24)) {
        rig.leftViews.push_back(noisy(trueCorners(rig.left, l, rig.board)));
        // The right camera's pose is derived from the left one through the rig, so both see the
        // same board in the same place. Independent poses for the two sides would contain no
        // common rotation and translation to recover.
        rig.rightViews.push_back(noisy(trueCorners(rig.right, truth.rightPose(l), rig.board)));
    }
    return rig;
}

// The rig's pose and both cameras come back from noisy corners; the rectified cameras share
// their rows (the epipolar lines of rectified images are horizontal); the file reads back with
// cv::FileStorage under the stereo sample's keys.
TEST(StereoCalibrate, RecoversTheRigAndWritesTheSamplesKeys) {
    const Rig rig = renderedRig();
    ASSERT_GE(rig.leftViews.size(), 10u);
    CalibrationOptions o;
    o.pattern = rig.board.pattern;
    o.square = rig.board.square;
    StereoCalibration s;
    std::string error;
    ASSERT_TRUE(stereoCalibrate(rig.leftViews, rig.rightViews, rig.left.size, o, &s, &error))
        << error;
    EXPECT_LT(s.rms, 0.2);
    EXPECT_LT(s.epipolarError, 0.3);
    EXPECT_NEAR(s.left.cameraMatrix(0, 0), rig.left.fx, 2.0);
    EXPECT_NEAR(s.right.cameraMatrix(0, 0), rig.right.fx, 2.0);
    EXPECT_NEAR(s.right.distortion[0], rig.right.k1, 0.02);
    cv::Vec3d angle;
    // The product of one rotation's transpose with the other is the identity if they agree.
    // Otherwise its rotation vector has the remaining angle in radians as its length, which is
    // compared with a tenth of a degree.
    cv::Rodrigues(s.rotation.t() * rig.rotation, angle);
    EXPECT_LT(cv::norm(angle), 0.1 * CV_PI / 180);
    EXPECT_LT(cv::norm(s.translation - rig.translation), 0.5);  // mm, of a 62 mm base
    ASSERT_EQ(s.perPairErrors.size(), rig.leftViews.size());
    // E = [T]x R, and both rectified projections put a point on the same row.
    const cv::Matx33d cross(0, -s.translation[2], s.translation[1], s.translation[2], 0,
                            -s.translation[0], -s.translation[1], s.translation[0], 0);
    EXPECT_LT(cv::norm(cv::Mat(cross * s.rotation - s.essential), cv::NORM_INF), 1e-6);
    // The point is homogeneous, and each 3 x 4 projection gives (x, y, w), so the row is y / w.
    // The two rectified cameras differ by a shift along the baseline, and for a horizontal rig
    // that shift must leave the row unchanged.
    const cv::Vec4d point(20, -15, 900, 1);
    const cv::Vec3d a = s.p1 * point, b = s.p2 * point;
    EXPECT_NEAR(a[1] / a[2], b[1] / b[2], 1e-6);

    TempDir dir;
    for (const char* name : {"rig.yml", "rig.xml", "rig.json"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        ASSERT_TRUE(writeStereoCalibration(path, s, &error)) << error;
        cv::FileStorage fs(path, cv::FileStorage::READ);
        ASSERT_TRUE(fs.isOpened());
        cv::Mat m1, d2, r, t, q;
        fs["M1"] >> m1;
        fs["D2"] >> d2;
        fs["R"] >> r;
        fs["T"] >> t;
        fs["Q"] >> q;
        EXPECT_EQ(cv::norm(m1, cv::Mat(s.left.cameraMatrix), cv::NORM_INF), 0);
        // Both sides are reshaped to a single row, because one may be stored as a row and the
        // other as a column, and norm requires equal shapes.
        EXPECT_EQ(
            cv::norm(d2.reshape(1, 1), cv::Mat(s.right.distortion).reshape(1, 1), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(r, cv::Mat(s.rotation), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(t, cv::Mat(s.translation), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(q, cv::Mat(s.q), cv::NORM_INF), 0);
        EXPECT_EQ(static_cast<double>(fs["epipolar_error"]), s.epipolarError);
        // These keys are checked for presence alone. Their names are what a program that reads the
        // stereo sample's files looks for, so a missing one would break it even if the values
        // above are right.
        for (const char* key : {"D1", "M2", "E", "F", "R1", "R2", "P1", "P2", "rms",
                                "per_pair_errors", "image_width", "image_height"})
            EXPECT_FALSE(fs[key].empty()) << key;
    }
}

TEST(StereoCalibrate, RefusesViewsThatDoNotPair) {
    const Rig rig = renderedRig();
    CalibrationOptions o;
    o.pattern = rig.board.pattern;
    o.square = rig.board.square;
    std::vector<std::vector<cv::Point2f>> fewer(rig.rightViews.begin(), rig.rightViews.end() - 1);
    std::vector<std::vector<cv::Point2f>> shortened = rig.rightViews;
    shortened[2].pop_back();
    std::vector<std::vector<cv::Point2f>> flat = rig.rightViews;
    // Setting the same y in every corner puts each right view on one line. The left camera still
    // calibrates, so the reason must come from the right side and say so, which is what the prefix
    // in the expected message stands for.
    for (auto& view : flat)
        for (cv::Point2f& p : view) p.y = 300;  // no area: the right camera cannot calibrate
    struct Case {
        const char* what;
        const std::vector<std::vector<cv::Point2f>>* right;
        const char* says;
    } const cases[] = {
        {"one view fewer", &fewer, "every view needs its partner"},
        {"a view short of a corner", &shortened, "pair 2: the left view holds 54 corners"},
        {"a right camera that cannot calibrate", &flat, "the right camera: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoCalibration s;
        // A negative rms can't come out of a calibration, so finding it unchanged proves that the
        // refused call left the result alone.
        s.rms = -1;
        std::string error;
        EXPECT_FALSE(stereoCalibrate(rig.leftViews, *c.right, rig.left.size, o, &s, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(s.rms, -1);
    }
}

// The corners a camera sees of a board at a pose: those `border` px inside the image, with
// 0.1 px of noise, and their ids.
struct SeenCorners {
    std::vector<cv::Point2f> corners;
    std::vector<int> ids;
};

// The generator is passed by reference, so successive calls continue the same sequence and each
// view gets fresh noise. The border keeps corners away from the edge, where a real detector has
// too little image around them.
SeenCorners seenCorners(const Camera& cam, const Pose& pose, const Board& board, cv::RNG& rng,
                        double border = 10) {
    SeenCorners out;
    const std::vector<cv::Point2d> all = trueCorners(cam, pose, board);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const cv::Point2d p = all[i];
        if (p.x < border || p.y < border || p.x > cam.size.width - 1 - border ||
            p.y > cam.size.height - 1 - border)
            continue;
        out.corners.emplace_back(static_cast<float>(p.x + rng.gaussian(0.1)),
                                 static_cast<float>(p.y + rng.gaussian(0.1)));
        // The index among all true corners serves as the id. It is stored at the same moment as
        // the corner, so the two lists stay in step, and it rises with i, which satisfies the rule
        // that ids must increase.
        out.ids.push_back(static_cast<int>(i));
    }
    return out;
}

// The angle between two rotations, degrees.
double turnBetween(const cv::Matx33d& a, const cv::Matx33d& b) {
    // The vector's length is the angle of the one rotation that leads from a to b, so the order of
    // the arguments does not change the result.
    cv::Vec3d angle;
    cv::Rodrigues(a.t() * b, angle);
    return cv::norm(angle) * 180 / CV_PI;
}

// A fisheye rig comes back from noisy corners: its pose is cv::fisheye::stereoCalibrate's on
// the same corners and cameras, its errors are the corners' noise, its rectification puts a
// point on one row in both images (and its maps undo it), and its file names the model.
TEST(StereoCalibrate, FisheyeRigIsOpenCVsFitWithEachPairsErrors) {
    const tqcv::samples::StereoRig truth = tqcv::samples::fisheyeStereoRig();
    const Board board = tqcv::samples::boardViewBoard();
    cv::RNG rng(5);
    std::vector<std::vector<cv::Point2f>> left, right;
    // Sixty candidate poses are tried and the first fourteen that both cameras see whole are
    // taken. The count is asserted after the loop, because a change to the lens or the rig could
    // leave too few.
    for (const Pose& l : variedPoses(truth.left, board, 60, 31, 40)) {
        if (left.size() == 14) break;
        if (!tqcv::samples::boardInside(truth.left, l, board) ||
            !tqcv::samples::boardInside(truth.right, truth.rightPose(l), board))
            continue;
        // Just the corners are kept, without their ids. The call below therefore needs each view
        // to hold the whole board, and a pose that lost a corner to the border of seenCorners
        // would be refused as a short view.
        left.push_back(seenCorners(truth.left, l, board, rng).corners);
        right.push_back(seenCorners(truth.right, truth.rightPose(l), board, rng).corners);
    }
    ASSERT_EQ(left.size(), 14u);
    const CalibrationOptions o = fisheyeOptions();
    StereoCalibration s;
    std::string error;
    ASSERT_TRUE(stereoCalibrate(left, right, truth.left.size, o, &s, &error)) << error;
    EXPECT_EQ(s.left.model, CameraModel::Fisheye);
    EXPECT_LT(turnBetween(s.rotation, truth.rotation), 0.1);
    EXPECT_LT(cv::norm(s.translation - truth.translation), 0.5);  // mm, of a 62 mm base
    EXPECT_NEAR(s.rms, 0.141, 0.02);                              // 0.1 px per axis
    ASSERT_EQ(s.perPairErrors.size(), left.size());
    double squares = 0;
    for (const cv::Vec2d& e : s.perPairErrors) {
        EXPECT_LT(std::max(e[0], e[1]), 0.25);
        squares += e[0] * e[0] + e[1] * e[1];
    }
    // The rig's error pools both cameras of all pairs, hence twice the number of pairs in the
    // divisor. Averaging the squares of the views this way is right because each view here has the
    // same number of corners.
    EXPECT_NEAR(std::sqrt(squares / (2.0 * left.size())), s.rms, 1e-9);
    EXPECT_LT(s.epipolarError, 0.3);

    cv::Mat k1(s.left.cameraMatrix), d1(s.left.distortion), k2(s.right.cameraMatrix),
        d2(s.right.distortion), r, t;
    const std::vector<std::vector<cv::Point3f>> objects(left.size(), boardPoints(o.pattern, 25));
    // The intrinsics are held fixed at the library's own values, so OpenCV fits just the rotation
    // and translation. Equality of the results then shows that the library calibrates the cameras
    // first and the rig afterwards.
    cv::fisheye::stereoCalibrate(objects, left, right, k1, d1, k2, d2, truth.left.size, r, t,
                                 cv::fisheye::CALIB_FIX_INTRINSIC, o.criteria);
    EXPECT_EQ(cv::norm(r, cv::Mat(s.rotation), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(t, cv::Mat(s.translation), cv::NORM_INF), 0);

    // A point 900 mm ahead, as the calibrated rig images it, lands on one row once rectified;
    // and each camera's map sends a rectified pixel to where the camera sees its ray.
    std::vector<cv::Point3f> point = {cv::Point3f(40, -25, 900)};
    std::vector<cv::Point2f> inLeft, inRight, rectLeft, rectRight;
    cv::Vec3d rig;
    cv::Rodrigues(cv::Mat(s.rotation), rig);
    // The left camera is the rig's reference and gets a zero pose, while the right one gets the
    // rig's rotation and translation. The rectifying rotation and projection passed to
    // undistortPoints then turn each pixel into a pixel of the rectified image.
    cv::fisheye::projectPoints(point, inLeft, cv::Vec3d(), cv::Vec3d(), k1, d1);
    cv::fisheye::projectPoints(point, inRight, rig, s.translation, k2, d2);
    cv::fisheye::undistortPoints(inLeft, rectLeft, k1, d1, cv::Mat(s.r1), cv::Mat(s.p1));
    cv::fisheye::undistortPoints(inRight, rectRight, k2, d2, cv::Mat(s.r2), cv::Mat(s.p2));
    EXPECT_NEAR(rectLeft[0].y, rectRight[0].y, 1e-3);
    for (bool side : {false, true}) {
        SCOPED_TRACE(side ? "right" : "left");
        cv::Mat mapX, mapY;
        stereoRectifyMaps(s, side, &mapX, &mapY);
        ASSERT_EQ(mapX.size(), truth.left.size);
        ASSERT_EQ(mapX.type(), CV_32FC1);
        // A map holds, for each pixel of the rectified image, the place in the source image to
        // fetch it from. The element is addressed by row and column, so at(280, 350) belongs to
        // the pixel x = 350, y = 280, which is where the way back must end.
        const std::vector<cv::Point2f> source = {
            cv::Point2f(mapX.at<float>(280, 350), mapY.at<float>(280, 350))};
        std::vector<cv::Point2f> back;
        cv::fisheye::undistortPoints(source, back, side ? k2 : k1, side ? d2 : d1,
                                     cv::Mat(side ? s.r2 : s.r1), cv::Mat(side ? s.p2 : s.p1));
        EXPECT_LT(cv::norm(back[0] - cv::Point2f(350, 280)), 0.01);
    }

    TempDir dir;
    const std::string path = dir / "rig.yml";
    ASSERT_TRUE(writeStereoCalibration(path, s, &error)) << error;
    cv::FileStorage fs(path, cv::FileStorage::READ);
    EXPECT_EQ(static_cast<std::string>(fs["camera_model"]), "fisheye");
    cv::Mat d;
    fs["D1"] >> d;
    EXPECT_EQ(d.total(), 4u);
    EXPECT_TRUE(fs["pair_corners"].empty());  // whole boards
}

// The bundled rig's ChArUco pairs, each view keeping the corners inside its image (0.1 px noise).
struct PartialRig {
    // Entry v of all four lists belongs to the same pair. The two views of a pair may hold
    // different corners and different numbers of them, and the ids alone tell which ones they
    // share.
    std::vector<std::vector<cv::Point2f>> left, right;
    std::vector<std::vector<int>> leftIds, rightIds;
};

PartialRig partialRig() {
    const tqcv::samples::StereoRig truth = tqcv::samples::stereoRig();
    const Board board = tqcv::samples::charucoBoard();
    cv::RNG rng(9);
    PartialRig rig;
    for (const Pose& l : tqcv::samples::charucoViewPoses(24)) {
        const SeenCorners a = seenCorners(truth.left, l, board, rng);
        const SeenCorners b = seenCorners(truth.right, truth.rightPose(l), board, rng);
        // A pair is kept or dropped as a whole, so the sides stay aligned. Twelve corners on each
        // side leave room above the six a partial view needs, which matters when splitPair later
        // takes some away.
        if (a.ids.size() < 12 || b.ids.size() < 12) continue;
        rig.left.push_back(a.corners), rig.leftIds.push_back(a.ids);
        rig.right.push_back(b.corners), rig.rightIds.push_back(b.ids);
    }
    return rig;
}

// Pair v keeps the board's left four columns in its left view and the others in its right view:
// the two views share no corner.
void splitPair(PartialRig& rig, std::size_t v) {
    // Ids count row by row, so the remainder by the nine columns is the column of a corner: id 12
    // is in column 3 and stays in the left view, id 13 is in column 4 and goes to the right.
    const int columns = tqcv::samples::charucoBoard().pattern.width;
    const auto keep = [&](std::vector<cv::Point2f>& corners, std::vector<int>& ids, bool low) {
        std::vector<cv::Point2f> c;
        std::vector<int> i;
        for (std::size_t k = 0; k < ids.size(); ++k)
            if ((ids[k] % columns < 4) == low) c.push_back(corners[k]), i.push_back(ids[k]);
        // The filtered lists replace the old ones after the loop, as the loop still reads them.
        // The order is kept, so the ids continue to increase.
        corners = c, ids = i;
    };
    keep(rig.left[v], rig.leftIds[v], true);
    keep(rig.right[v], rig.rightIds[v], false);
}

CalibrationOptions charucoOptions() {
    // The pattern is that of the board's inner corners, as everywhere in calibration, while a
    // detection would describe the same board by its squares.
    CalibrationOptions o;
    o.pattern = tqcv::samples::charucoBoard().pattern;
    o.square = tqcv::samples::kCharucoSquare;
    o.kind = BoardKind::Charuco;
    return o;
}

// Views of part of a ChArUco board: each camera is calibrated from every corner it saw, the rig
// from the corners both views of a pair hold (cv::stereoCalibrate's fit on those), and a pair
// sharing too few corners is left out of the rig's fit, said per pair.
TEST(StereoCalibrate, PartialViewsPairOnTheCornersBothHold) {
    const tqcv::samples::StereoRig truth = tqcv::samples::stereoRig();
    PartialRig rig = partialRig();
    ASSERT_GE(rig.left.size(), 10u);
    splitPair(rig, 0);
    // Half a view must still be large enough to calibrate its own camera. If it were not, the call
    // would be refused for that reason, and the case of a pair sharing nothing would not be
    // reached.
    ASSERT_GE(rig.left[0].size(), 6u);
    ASSERT_GE(rig.right[0].size(), 6u);
    const auto& [left, right, leftIds, rightIds] = rig;

    const CalibrationOptions o = charucoOptions();
    StereoCalibration s;
    std::string error;
    ASSERT_TRUE(stereoCalibrate(left, leftIds, right, rightIds, truth.left.size, o, &s, &error))
        << error;
    EXPECT_EQ(s.left.viewIds, leftIds);
    EXPECT_LT(turnBetween(s.rotation, truth.rotation), 0.15);     // measured: 0.08 degrees
    EXPECT_LT(cv::norm(s.translation - truth.translation), 0.5);  // measured: 0.10 mm
    ASSERT_EQ(s.pairCorners.size(), left.size());
    EXPECT_EQ(s.pairCorners[0], 0);
    // A pair left out of the rig's fit has no error, and NaN says so. A zero would look like a
    // perfect pair, and code that averages these errors has to skip such entries.
    EXPECT_TRUE(std::isnan(s.perPairErrors[0][0]) && std::isnan(s.perPairErrors[0][1]));
    // A circle diameter is for circle grids: given with a ChArUco board it moves no corner.
    CalibrationOptions withDiameter = o;
    // Giving a diameter with another kind of board must neither fail nor change the fit, so the
    // result is required to have the same rms to the last bit and to report a diameter of 0.
    withDiameter.circleDiameter = 12.5;
    StereoCalibration same;
    ASSERT_TRUE(stereoCalibrate(left, leftIds, right, rightIds, truth.left.size, withDiameter,
                                &same, &error))
        << error;
    EXPECT_EQ(same.left.circleDiameter, 0);
    EXPECT_EQ(same.rms, s.rms);

    // The rig is cv::stereoCalibrate's on the shared corners, with the library's cameras.
    const std::vector<cv::Point3f> points = boardPoints(o.pattern, o.square);
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> sharedLeft, sharedRight;
    for (std::size_t v = 0; v < left.size(); ++v) {
        std::vector<cv::Point3f> obj;
        std::vector<cv::Point2f> l, r;
        // Each left corner is compared with each right one, and equal ids add the board point and
        // both corners to the lists at once. The order is that of the left view, and it must match
        // the library's for the exact comparison with OpenCV below.
        for (std::size_t a = 0; a < leftIds[v].size(); ++a)
            for (std::size_t b = 0; b < rightIds[v].size(); ++b)
                if (leftIds[v][a] == rightIds[v][b]) {
                    obj.push_back(points[static_cast<std::size_t>(leftIds[v][a])]);
                    l.push_back(left[v][a]);
                    r.push_back(right[v][b]);
                }
        EXPECT_EQ(s.pairCorners[v], static_cast<int>(obj.size())) << "pair " << v;
        // The split pair is left out of the reference fit as well, after its count of 0 has been
        // checked. An empty list of points would not be valid input for cv::stereoCalibrate.
        if (v == 0) continue;
        EXPECT_LT(std::max(s.perPairErrors[v][0], s.perPairErrors[v][1]), 0.3) << "pair " << v;
        objects.push_back(obj), sharedLeft.push_back(l), sharedRight.push_back(r);
    }
    cv::Mat k1(s.left.cameraMatrix), d1(s.left.distortion), k2(s.right.cameraMatrix),
        d2(s.right.distortion), r, t, e, f;
    // With the intrinsics fixed, the fit depends on the shared corners and the library's two
    // cameras alone. The exact equality of the rms and the pose therefore shows that the library
    // used the same corners and no others.
    const double rms =
        cv::stereoCalibrate(objects, sharedLeft, sharedRight, k1, d1, k2, d2, truth.left.size, r, t,
                            e, f, cv::CALIB_FIX_INTRINSIC, o.criteria);
    EXPECT_EQ(rms, s.rms);
    EXPECT_EQ(cv::norm(r, cv::Mat(s.rotation), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(t, cv::Mat(s.translation), cv::NORM_INF), 0);

    TempDir dir;
    ASSERT_TRUE(writeStereoCalibration(dir / "rig.json", s, &error)) << error;
    cv::FileStorage fs(dir / "rig.json", cv::FileStorage::READ);
    std::vector<int> corners;
    fs["pair_corners"] >> corners;
    EXPECT_EQ(corners, s.pairCorners);
}

// Partial views that cannot make a rig are refused with the reason, the rig untouched.
TEST(StereoCalibrate, RefusesPartialViewsThatShareTooLittle) {
    const PartialRig rig = partialRig();
    PartialRig disjoint = rig;
    // All pairs are split here, where the test above split just one. Each camera can still be
    // calibrated from its own corners, but nothing connects the two, so the rig as a whole has to
    // be refused.
    for (std::size_t v = 0; v < rig.left.size(); ++v) splitPair(disjoint, v);
    PartialRig fewerIds = rig;
    fewerIds.rightIds.pop_back();
    const struct Case {
        const char* what;
        const PartialRig* views;
        const char* says;
    } cases[] = {
        {"no pair shares a corner", &disjoint, "no pair's views share 6 corners"},
        {"an id list short", &fewerIds, "one list of ids is needed per view"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is marked before each call, as in the other refusal tests. The first case is
        // refused late, after the single cameras could have been calibrated, so it is the one
        // likely to leave a partly filled result.
        StereoCalibration s;
        s.rms = -1;
        std::string error;
        EXPECT_FALSE(stereoCalibrate(c.views->left, c.views->leftIds, c.views->right,
                                     c.views->rightIds, tqcv::samples::stereoRig().left.size,
                                     charucoOptions(), &s, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(s.rms, -1);
    }
}

// Rendered views of an asymmetric circle grid by the bundled rig: with the centroids corrected
// for their perspective bias, on each side by its own camera, the rig's pose and errors come
// out better than from the centroids as measured.
TEST(StereoCalibrate, CircleCentroidsAreCorrectedOnBothSides) {
    const tqcv::samples::StereoRig truth = tqcv::samples::stereoRig();
    const Board board = tqcv::samples::asymmetricCircleBoard();
    std::vector<Pose> poses;
    for (const Pose& l : variedPoses(truth.left, board, 40, 411, 40))
        if (poses.size() < 8 && tqcv::samples::boardInside(truth.left, l, board) &&
            tqcv::samples::boardInside(truth.right, truth.rightPose(l), board))
            poses.push_back(l);
    ASSERT_EQ(poses.size(), 8u);
    // Both lists get their full length before the parallel part, so each task writes to a slot of
    // its own and no list grows while others write. The flags are chars and not bools, because a
    // vector of bool packs several flags into one byte and concurrent writes to neighbours would
    // collide.
    std::vector<std::vector<cv::Point2f>> left(poses.size()), right(poses.size());
    BoardOptions find;
    find.pattern = board.pattern;
    find.kind = BoardKind::AsymmetricCircles;
    std::vector<char> found(poses.size() * 2, 0);
    Imaging imaging;
    imaging.supersample = 2;  // enough for centroids; a quarter of the default's work
    // Each index stands for one image: the pair is k / 2 and the side is k % 2, so k = 5 is the
    // right view of pair 2. Rendering and detecting together in a task spares holding all sixteen
    // images at once.
    cv::parallel_for_(cv::Range(0, static_cast<int>(2 * poses.size())), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k) {
            const bool isRight = k % 2 == 1;
            const Pose& l = poses[static_cast<std::size_t>(k / 2)];
            const cv::Mat image = renderBoard(isRight ? truth.right : truth.left,
                                              isRight ? truth.rightPose(l) : l, board, imaging);
            BoardDetection d;
            // The outcome is recorded and not asserted here, inside a worker. The count after the
            // loop then requires all sixteen detections, since an empty view on either side would
            // make its pair useless.
            found[static_cast<std::size_t>(k)] = detectBoard(image, find, &d, nullptr) && d.found;
            (isRight ? right : left)[static_cast<std::size_t>(k / 2)] = d.corners;
        }
    });
    ASSERT_EQ(std::count(found.begin(), found.end(), 1), static_cast<long>(found.size()));

    CalibrationOptions o;
    o.pattern = board.pattern;
    o.square = board.square;
    o.kind = BoardKind::AsymmetricCircles;
    StereoCalibration plain, corrected;
    std::string error;
    ASSERT_TRUE(stereoCalibrate(left, right, truth.left.size, o, &plain, &error)) << error;
    // The diameter is the one difference between the two calibrations; the corners and all other
    // options are shared. An improvement can therefore come from the correction alone.
    o.circleDiameter = board.diameter;
    ASSERT_TRUE(stereoCalibrate(left, right, truth.left.size, o, &corrected, &error)) << error;
    EXPECT_EQ(corrected.right.circleDiameter, board.diameter);
    const double plainShift = cv::norm(plain.translation - truth.translation);
    const double shift = cv::norm(corrected.translation - truth.translation);
    EXPECT_LT(shift, plainShift);
    EXPECT_LT(shift, 0.02);  // mm; measured: 0.005 corrected, 0.032 as measured
    // The errors of the rotation and the translation are compared separately, as one could improve
    // at the cost of the other. The rms and the epipolar error are checked too, since they are all
    // a user sees who does not know the true rig.
    EXPECT_LT(turnBetween(corrected.rotation, truth.rotation),
              turnBetween(plain.rotation, truth.rotation));
    EXPECT_LT(corrected.rms, plain.rms);
    EXPECT_LT(corrected.epipolarError, plain.epipolarError);
}

}  // namespace
}  // namespace tqcv::test
