// Tests of the corner refinement tqcvFindCornerSubPix: windows, borders, bad input and accuracy.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/target.hpp>

#include "tests/support/calcpoi_access.hpp"
#include "tests/support/synthetic_target.hpp"

namespace {

using Access = CalcPOITestAccess;

const CvTermCriteria kCriteria = cvTermCriteria(CV_TERMCRIT_EPS + CV_TERMCRIT_ITER, 40, 0.001);

cv::Mat board(int w, int h, double cx, double cy, double side = 0, double angle = 0) {
    tqcv::test::TargetSpec s = tqcv::test::crossingAt(w, h, cx, cy);
    s.squareSide = side;
    s.angleDeg = angle;
    return tqcv::test::renderTarget(s);
}

bool sameCorner(const CvPoint2D32f& a, const CvPoint2D32f& b) { return a.x == b.x && a.y == b.y; }

// OpenCV's refinement alone, for corners the locator does not move.
std::vector<cv::Point2f> refinedByOpenCV(const cv::Mat& grey, std::vector<cv::Point2f> pts,
                                         int half) {
    cv::cornerSubPix(
        grey, pts, cv::Size(half, half), cv::Size(-1, -1),
        cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 40, 0.001));
    return pts;
}

TEST(CornerSubPix, RefinesTheFirstCornerOnAChequerboard) {
    // Crossings every 40 pixels, rotated; the one at (320.3, 240.6) is seeded 2 px off.
    cv::Mat img = board(640, 480, 320.3, 240.6, 40, 10);
    IplImage ipl = cvIplImage(img);
    const std::vector<cv::Point2f> others = {{361.0f, 247.0f}, {313.5f, 280.5f}};
    std::vector<CvPoint2D32f> corners = {cvPoint2D32f(322.0, 239.0),
                                         cvPoint2D32f(others[0].x, others[0].y),
                                         cvPoint2D32f(others[1].x, others[1].y)};
    CalcPOI p;
    ASSERT_TRUE(
        p.tqcvFindCornerSubPix(&ipl, corners.data(), 3, cvSize(11, 11), cvSize(0, 0), kCriteria));
    EXPECT_NEAR(corners[0].x, 320.3, 0.1);
    EXPECT_NEAR(corners[0].y, 240.6, 0.1);
    // The locator first prepared the 55 corner window: its second-pass window is 19 wide.
    EXPECT_EQ(Access::zoom(p)->width, 19);
    // The others reach OpenCV as given, with the half window 5.
    const auto expected = refinedByOpenCV(img, others, 5);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(corners[i + 1].x, expected[i].x);
        EXPECT_EQ(corners[i + 1].y, expected[i].y);
    }
}

TEST(CornerSubPix, WindowSides) {
    struct Case {
        int w, h, win, zoom, half;
        double cx, cy;
    };
    // Corner window 5 x win made odd, and never larger than the image; the fresh locator's
    // second-pass window is a third of it, made odd.
    const Case cases[] = {
        {640, 480, 11, 19, 5, 320.3, 240.6},  // 55
        {640, 480, 10, 17, 5, 320.3, 240.6},  // 49
        {100, 100, 30, 33, 15, 50.3, 49.6},   // 99
        {100, 60, 30, 19, 15, 50.3, 29.6},    // 59: the height limits it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " win " << c.win);
        cv::Mat img = board(c.w, c.h, c.cx, c.cy);
        IplImage ipl = cvIplImage(img);
        const cv::Point2f other(static_cast<float>(c.cx + 1.7), static_cast<float>(c.cy - 1.2));
        CvPoint2D32f corners[2] = {cvPoint2D32f(std::round(c.cx), std::round(c.cy)),
                                   cvPoint2D32f(other.x, other.y)};
        CalcPOI p;
        ASSERT_TRUE(p.tqcvFindCornerSubPix(&ipl, corners, 2, cvSize(c.win, c.win), cvSize(3, 3),
                                           kCriteria));
        EXPECT_EQ(Access::zoom(p)->width, c.zoom);
        EXPECT_NEAR(corners[0].x, c.cx, 0.1);
        EXPECT_NEAR(corners[0].y, c.cy, 0.1);
        const auto expected = refinedByOpenCV(img, {other}, c.half);
        EXPECT_EQ(corners[1].x, expected[0].x);
        EXPECT_EQ(corners[1].y, expected[0].y);
    }
}

TEST(CornerSubPix, RejectedCallsChangeNothing) {
    cv::Mat img = board(200, 200, 100.3, 99.6);
    cv::Mat two(200, 200, CV_8UC2, cv::Scalar(40, 210));
    IplImage ipl = cvIplImage(img), twoIpl = cvIplImage(two);
    const CvPoint2D32f start[2] = {cvPoint2D32f(101.25, 98.5), cvPoint2D32f(3.5, 7.25)};
    struct Case {
        const char* name;
        IplImage* image;
        CvSize win;
    };
    const Case cases[] = {{"null image", nullptr, cvSize(11, 11)},
                          {"window 11 by 9", &ipl, cvSize(11, 9)},
                          {"two channels", &twoIpl, cvSize(11, 11)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CvPoint2D32f corners[2] = {start[0], start[1]};
        CalcPOI p;
        EXPECT_FALSE(p.tqcvFindCornerSubPix(c.image, corners, 2, c.win, cvSize(-1, -1), kCriteria));
        EXPECT_TRUE(sameCorner(corners[0], start[0]));
        EXPECT_TRUE(sameCorner(corners[1], start[1]));
        EXPECT_EQ(Access::zoom(p), nullptr);  // the locator never ran
    }

    // Both attempts fail on a flat image: the first corner is put back, OpenCV is not called.
    cv::Mat flat(200, 200, CV_8U, cv::Scalar(100));
    IplImage flatIpl = cvIplImage(flat);
    CvPoint2D32f corners[2] = {start[0], start[1]};
    CalcPOI p;
    EXPECT_FALSE(
        p.tqcvFindCornerSubPix(&flatIpl, corners, 2, cvSize(11, 11), cvSize(-1, -1), kCriteria));
    EXPECT_TRUE(sameCorner(corners[0], start[0]));
    EXPECT_TRUE(sameCorner(corners[1], start[1]));
}

TEST(CornerSubPix, FirstAttemptNeedsQualityAboveSixTenths) {
    EXPECT_FALSE(CalcPOITestAccess::firstAttemptAccepted(true, 0.6));
    EXPECT_TRUE(CalcPOITestAccess::firstAttemptAccepted(
        true, std::nextafter(0.6, std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(CalcPOITestAccess::firstAttemptAccepted(false, 0.99));
}

TEST(CornerSubPix, FallsBackToTheWholeImage) {
    // The seed is 30 px from the crossing: the window shows it far from its middle and the
    // first attempt fails; the whole image has the crossing near its middle.
    cv::Mat img = board(240, 240, 120.3, 119.6);
    IplImage ipl = cvIplImage(img);
    CvPoint2D32f corner = cvPoint2D32f(150.0, 119.0);
    CalcPOI p;
    ASSERT_TRUE(
        p.tqcvFindCornerSubPix(&ipl, &corner, 1, cvSize(11, 11), cvSize(-1, -1), kCriteria));
    EXPECT_NEAR(corner.x, 120.3, 0.1);
    EXPECT_NEAR(corner.y, 119.6, 0.1);
}

TEST(CornerSubPix, ColourInputsGiveTheGreyResult) {
    cv::Mat grey = board(300, 260, 151.3, 128.6, 0, 25);
    cv::Mat bgr, bgra;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    bgra.forEach<cv::Vec4b>([](cv::Vec4b& px, const int*) { px[3] = 17; });  // ignored
    const CvPoint2D32f seed = cvPoint2D32f(152.0, 127.0);
    CvPoint2D32f results[3];
    cv::Mat* inputs[] = {&grey, &bgr, &bgra};
    for (int i = 0; i < 3; ++i) {
        IplImage ipl = cvIplImage(*inputs[i]);
        results[i] = seed;
        CalcPOI p;
        ASSERT_TRUE(p.tqcvFindCornerSubPix(&ipl, &results[i], 1, cvSize(11, 11), cvSize(-1, -1),
                                           kCriteria));
    }
    EXPECT_NEAR(results[0].x, 151.3, 0.1);
    EXPECT_NEAR(results[0].y, 128.6, 0.1);
    EXPECT_TRUE(sameCorner(results[1], results[0]));
    EXPECT_TRUE(sameCorner(results[2], results[0]));
}

// With a region of interest the region is the image, whatever the channel count: the corner is
// given and returned in the region's frame, exactly as for a copy of the region.
TEST(CornerSubPix, ARegionOfInterestIsTheImageForEveryChannelCount) {
    cv::Mat grey = board(300, 200, 150.5, 100.5);
    cv::Mat bgr, bgra;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    const cv::Rect region(50, 50, 200, 150);
    for (cv::Mat* input : {&grey, &bgr, &bgra}) {
        SCOPED_TRACE(input->channels());
        IplImage whole = cvIplImage(*input);
        cvSetImageROI(&whole, cvRect(region.x, region.y, region.width, region.height));
        cv::Mat cut = (*input)(region).clone();
        IplImage alone = cvIplImage(cut);
        CvPoint2D32f inRegion = cvPoint2D32f(100.5, 50.5), inCopy = inRegion;
        CalcPOI p, q;
        EXPECT_TRUE(p.tqcvFindCornerSubPix(&whole, &inRegion, 1, cvSize(11, 11), cvSize(-1, -1),
                                           kCriteria));
        EXPECT_TRUE(
            q.tqcvFindCornerSubPix(&alone, &inCopy, 1, cvSize(11, 11), cvSize(-1, -1), kCriteria));
        EXPECT_NEAR(inRegion.x, 100.5, 0.1);
        EXPECT_NEAR(inRegion.y, 50.5, 0.1);
        EXPECT_TRUE(sameCorner(inRegion, inCopy));
        ASSERT_NE(whole.roi, nullptr);  // the caller's region stays
        EXPECT_EQ(whole.roi->xOffset, region.x);
        EXPECT_EQ(whole.roi->width, region.width);
        cvResetImageROI(&whole);
    }
}

TEST(CornerSubPix, CornersNearTheBorders) {
    // 20 px from a border, closer than half the 55 window: the window is shifted inside and
    // the corner mapped back from where the window really lies.
    struct Case {
        const char* name;
        double cx, cy;
    };
    const Case cases[] = {{"left", 20.3, 50.6},
                          {"right", 79.4, 49.7},
                          {"top", 50.6, 19.8},
                          {"bottom", 49.3, 80.2},
                          {"top left", 21.6, 20.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat img = board(100, 100, c.cx, c.cy);
        IplImage ipl = cvIplImage(img);
        const float sx = static_cast<float>(std::round(c.cx) + 1);
        const float sy = static_cast<float>(std::round(c.cy) - 1);
        CvPoint2D32f corner = cvPoint2D32f(sx, sy);
        CalcPOI p;
        ASSERT_TRUE(
            p.tqcvFindCornerSubPix(&ipl, &corner, 1, cvSize(11, 11), cvSize(-1, -1), kCriteria));
        EXPECT_NEAR(corner.x, c.cx, 0.1);
        EXPECT_NEAR(corner.y, c.cy, 0.1);
        // OpenCV's refinement would hide a misplaced first estimate, so look at what the
        // locator saw: the 55 window, wholly inside the image, shows the crossing unscaled.
        const int x0 = std::clamp(static_cast<int>(sx - 27), 0, 45);
        const int y0 = std::clamp(static_cast<int>(sy - 27), 0, 45);
        // (The window is seen at 2.2 times its resolution, hence the looser bound.)
        EXPECT_NEAR(Access::resultX(p) * 54 / 120 + x0, c.cx, 0.25);
        EXPECT_NEAR(Access::resultY(p) * 54 / 120 + y0, c.cy, 0.25);
    }
}

}  // namespace
