// Tests of the point-symmetry refinement and of refineCorners: accuracy on rendered crossings and
// boards, quality, covariance, and refusal of unusable input.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/corners.hpp>
#include <tqcvtools/target.hpp>

#include "tests/support/rendered_board.hpp"
#include "tests/support/synthetic_target.hpp"

namespace tqcv::test {
namespace {

cv::Mat crossing(double cx, double cy, double angle, double blur, double noise,
                 unsigned long long seed = 1, int side = 61) {
    tqcv::test::TargetSpec s = tqcv::test::crossingAt(side, side, cx, cy);
    s.angleDeg = angle;
    s.blurSigma = blur;
    s.noiseSigma = noise;
    s.seed = seed;
    return tqcv::test::renderTarget(s);
}

SymmetricOptions radius(int r) {
    SymmetricOptions o;
    o.radius = r;
    return o;
}

TEST(SymmetricRefine, FindsRenderedCrossings) {
    struct Case {
        double cx, cy, angle, blur, noise, bound;
    };
    // Loose bounds: correctness, not the benchmark's goals. The start is 0.6 px off.
    const Case cases[] = {
        {30.3, 29.8, 0, 0, 0, 0.02},   {30.5, 30.5, 17, 0, 0, 0.02}, {29.71, 30.12, 33, 1, 0, 0.02},
        {30.25, 30.6, 61, 1, 3, 0.06}, {30.9, 29.4, 80, 2, 5, 0.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " angle " << c.angle);
        const cv::Mat img = crossing(c.cx, c.cy, c.angle, c.blur, c.noise);
        CornerFit fit;
        ASSERT_TRUE(refineSymmetric(img, {c.cx + 0.4, c.cy - 0.45}, radius(12), &fit));
        EXPECT_TRUE(fit.ok && fit.converged);
        EXPECT_NEAR(fit.point.x, c.cx, c.bound);
        EXPECT_NEAR(fit.point.y, c.cy, c.bound);
        EXPECT_GT(fit.quality, 0.9);
        EXPECT_GT(fit.symmetry, 0.9);
    }
}

// Light that falls off across the patch (vignetting, uneven lighting) makes the two halves of a
// crossing differ; unmodelled it moves the centre by 0.07 px at a fall of 0.5 % a pixel and by
// 0.14 px at 1 %. The edge model fits the gain where the misfit shows it.
TEST(SymmetricRefine, AGainAcrossThePatchDoesNotMoveTheCentre) {
    const struct {
        double gain, direction;  // relative change per pixel, and its direction in degrees
    } cases[] = {{0.004, 0}, {0.004, 125}, {0.01, 40}, {0.01, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << " at " << c.direction);
        const double cx = 30.35, cy = 29.8;
        cv::Mat img;
        crossing(cx, cy, 27, 1.2, 0).convertTo(img, CV_32F);
        const double a = c.direction * CV_PI / 180;
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x)
                img.at<float>(y, x) *= static_cast<float>(
                    1 + c.gain * (std::cos(a) * (x - cx) + std::sin(a) * (y - cy)));
        cv::Mat noise(img.size(), CV_32F);
        cv::randn(noise, 0, 1);
        img += noise;
        CornerFit fit;
        ASSERT_TRUE(refineSymmetric(img, {cx + 0.3, cy - 0.2}, radius(8), &fit));
        EXPECT_LT(std::hypot(fit.point.x - cx, fit.point.y - cy), 0.015);
    }
}

TEST(SymmetricRefine, NoPullTowardsWholePixels) {
    // A crossing moved across one pixel in tenths: the error stays small at every phase, where
    // a peak fit on the pixel grid would lean towards whole pixels.
    double worst = 0;
    for (int k = 0; k <= 10; ++k) {
        const double cx = 30 + 0.1 * k, cy = 30.35;
        const cv::Mat img = crossing(cx, cy, 23, 0.8, 0);
        CornerFit fit;
        ASSERT_TRUE(refineSymmetric(img, {30.5, 30.5}, radius(12), &fit));
        worst = std::max(worst, std::hypot(fit.point.x - cx, fit.point.y - cy));
    }
    EXPECT_LT(worst, 0.01);
}

TEST(SymmetricRefine, QualitySeparatesCrossingsFromOtherPatches) {
    CornerFit fit;
    // A crossing.
    ASSERT_TRUE(measureSymmetric(crossing(30, 30, 10, 1, 2), {30, 30}, radius(12), &fit));
    EXPECT_GT(fit.quality, kMinCornerQuality);
    // The centre of a square of a chequerboard: point-symmetric, but so is its 90-degree turn.
    tqcv::test::TargetSpec board = tqcv::test::crossingAt(91, 91, 45 - 15, 45 - 15);
    board.squareSide = 30;
    board.blurSigma = 1;
    const cv::Mat squares = tqcv::test::renderTarget(board);
    ASSERT_TRUE(measureSymmetric(squares, {45, 45}, radius(20), &fit));
    EXPECT_GT(fit.symmetry, 0.8);
    EXPECT_LT(fit.quality, kMinCornerQuality);
    // A straight edge: anti-symmetric, and the refinement cannot place a point along it.
    cv::Mat edge(61, 61, CV_8U, cv::Scalar(40));
    edge(cv::Rect(30, 0, 31, 61)).setTo(210);
    ASSERT_TRUE(measureSymmetric(edge, {30, 30}, radius(12), &fit));
    EXPECT_LT(fit.quality, 0);
    EXPECT_FALSE(refineSymmetric(edge, {30.2, 30.3}, radius(12), &fit));
    // A flat patch.
    const cv::Mat flat(61, 61, CV_8U, cv::Scalar(128));
    ASSERT_TRUE(measureSymmetric(flat, {30, 30}, radius(12), &fit));
    EXPECT_EQ(fit.quality, 0);
    EXPECT_FALSE(refineSymmetric(flat, {30, 30}, radius(12), &fit));
    EXPECT_FALSE(fit.ok);
}

TEST(SymmetricRefine, CovarianceIsPositiveDefiniteAndShrinksWithNoise) {
    double previous = std::numeric_limits<double>::infinity();
    for (double noise : {8.0, 4.0, 2.0, 1.0}) {
        SCOPED_TRACE(noise);
        const cv::Mat img = crossing(30.4, 29.7, 25, 1, noise, 7);
        CornerFit fit;
        ASSERT_TRUE(refineSymmetric(img, {30, 30}, radius(12), &fit));
        const cv::Matx22d& c = fit.covariance;
        EXPECT_EQ(c(0, 1), c(1, 0));
        EXPECT_GT(c(0, 0), 0);
        EXPECT_GT(c(0, 0) * c(1, 1) - c(0, 1) * c(1, 0), 0);
        const double trace = c(0, 0) + c(1, 1);
        EXPECT_LT(trace, previous * 0.6);  // noise halves: variance about a quarter
        previous = trace;
    }
}

TEST(SymmetricRefine, CovarianceMatchesTheScatterOfResults) {
    // A differential check of the uncertainty: the predicted spread against the spread of the
    // results over independent noise. Within a factor of two either way.
    double predicted = 0, actual = 0;
    const int runs = 40;
    for (int k = 0; k < runs; ++k) {
        const cv::Mat img = crossing(30.3, 30.6, 35, 1, 5, 100 + k);
        CornerFit fit;
        ASSERT_TRUE(refineSymmetric(img, {30, 30}, radius(12), &fit));
        predicted += fit.covariance(0, 0) + fit.covariance(1, 1);
        actual += std::pow(fit.point.x - 30.3, 2) + std::pow(fit.point.y - 30.6, 2);
    }
    const double ratio = std::sqrt(predicted / actual);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 2.0);
}

TEST(SymmetricRefine, AcceptsOtherDepthsAndRegions) {
    const cv::Mat img = crossing(30.3, 29.6, 12, 1, 0);
    CornerFit byte, wide, real, part;
    ASSERT_TRUE(refineSymmetric(img, {30, 30}, radius(10), &byte));
    cv::Mat img16, img32;
    img.convertTo(img16, CV_16U, 256);
    img.convertTo(img32, CV_32F);
    ASSERT_TRUE(refineSymmetric(img16, {30, 30}, radius(10), &wide));
    ASSERT_TRUE(refineSymmetric(img32, {30, 30}, radius(10), &real));
    EXPECT_NEAR(wide.point.x, byte.point.x, 1e-4);
    EXPECT_NEAR(real.point.y, byte.point.y, 1e-4);
    // A region keeps the region's coordinates.
    ASSERT_TRUE(refineSymmetric(img(cv::Rect(5, 7, 50, 50)), {25, 23}, radius(10), &part));
    EXPECT_NEAR(part.point.x + 5, byte.point.x, 1e-4);
    EXPECT_NEAR(part.point.y + 7, byte.point.y, 1e-4);
}

// Quality and symmetry are correlations: a grey offset leaves them as they are, however high the
// level (the sums must not lose their digits to it), and they stay within [-1, 1].
TEST(SymmetricRefine, QualityIgnoresAGreyOffset) {
    struct Case {
        double blur, noise, offset;
    };
    const Case cases[] = {{0, 0, 65000}, {1, 2, 65000}, {1, 0, 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blur " << c.blur << " offset " << c.offset);
        const cv::Mat img = crossing(30.3, 29.6, 21, c.blur, c.noise);
        cv::Mat low, high;
        img.convertTo(low, CV_16U);
        img.convertTo(high, CV_16U, 1, c.offset);
        for (int r : {8, 20}) {
            CornerFit a, b;
            ASSERT_TRUE(refineSymmetric(low, {30, 30}, radius(r), &a));
            ASSERT_TRUE(refineSymmetric(high, {30, 30}, radius(r), &b));
            EXPECT_NEAR(b.point.x, a.point.x, 1e-6);
            EXPECT_NEAR(b.point.y, a.point.y, 1e-6);
            EXPECT_NEAR(b.quality, a.quality, 1e-6);
            EXPECT_NEAR(b.symmetry, a.symmetry, 1e-6);
            EXPECT_LE(std::fabs(b.quality), 1.0);
            EXPECT_LE(std::fabs(b.symmetry), 1.0);
        }
    }
}

// Small patches (radius 2 is what board detection takes for small squares) and crossings of
// edges that meet at acute angles: a corner called refined is within a tenth of a pixel, and
// nearly all are refined. Random centres, edge directions and starts up to half a pixel off.
TEST(SymmetricRefine, SmallPatchesAndAcuteCrossingsStayAccurate) {
    struct Case {
        int radius;
        double minDeg, maxDeg, blur, noise;
    } const cases[] = {
        {2, 60, 90, 0.5, 0}, {2, 60, 90, 0.5, 2}, {2, 60, 90, 1.0, 3},
        {3, 30, 40, 0.8, 0}, {3, 30, 40, 1.0, 3}, {5, 30, 40, 1.0, 3},
    };
    cv::RNG rng(2026);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", " << c.minDeg << " to "
                                        << c.maxDeg << " degrees, blur " << c.blur);
        int refined = 0;
        double worst = 0;
        constexpr int kCount = 150;
        for (int k = 0; k < kCount; ++k) {
            const double cx = 20 + rng.uniform(-0.5, 0.5), cy = 20 + rng.uniform(-0.5, 0.5);
            const double t1 = rng.uniform(0.0, CV_PI);
            const double t2 = t1 + rng.uniform(c.minDeg, c.maxDeg) * CV_PI / 180;
            const cv::Mat img = renderSkewCrossing(41, cx, cy, t1, t2, c.blur, c.noise, k + 1);
            const cv::Point2d start(cx + rng.uniform(-0.5, 0.5), cy + rng.uniform(-0.5, 0.5));
            CornerFit fit;
            if (!refineSymmetric(img, start, radius(c.radius), &fit)) continue;
            ++refined;
            worst = std::max(worst, std::hypot(fit.point.x - cx, fit.point.y - cy));
            EXPECT_LE(std::max(fit.covariance(0, 0), fit.covariance(1, 1)), kMaxCornerVariance);
        }
        EXPECT_LT(worst, 0.1);
        EXPECT_GE(refined, kCount * 98 / 100);
    }
}

// What nothing bounds is said so: a flat patch refines to nothing and measures with an
// infinite covariance, never 0; pixels that are not finite, or whose sums overflow, measure
// nothing at all.
TEST(SymmetricRefine, UnmeasurablePatchesHaveNoErrorBound) {
    const cv::Mat flat(41, 41, CV_8U, cv::Scalar(128));
    CornerFit fit;
    EXPECT_FALSE(refineSymmetric(flat, {20, 20}, radius(5), &fit));
    EXPECT_FALSE(fit.ok);
    EXPECT_TRUE(std::isinf(fit.covariance(0, 0)) && std::isinf(fit.covariance(1, 1)));
    ASSERT_TRUE(measureSymmetric(flat, {20, 20}, radius(5), &fit));
    EXPECT_EQ(fit.quality, 0);
    EXPECT_TRUE(std::isinf(fit.covariance(0, 0)) && std::isinf(fit.covariance(1, 1)));
    EXPECT_TRUE(std::isinf(CornerFit().covariance(0, 0)));  // nothing measured yet
    cv::Mat floats;
    crossing(20.3, 19.6, 12, 1, 0, 1, 41).convertTo(floats, CV_32F);
    for (float value :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(value);
        cv::Mat image = floats.clone();
        image.at<float>(21, 18) = value;
        EXPECT_FALSE(measureSymmetric(image, {20.3, 19.6}, radius(5), &fit));
        EXPECT_FALSE(fit.ok);
        EXPECT_FALSE(refineSymmetric(image, {20.3, 19.6}, radius(5), &fit));
        EXPECT_FALSE(fit.ok);
    }
    // At the largest float, the resampling overflows on a flat patch: never ok with a NaN. A
    // crossing of such levels is the crossing it is at any scale.
    const float top = std::numeric_limits<float>::max();
    const bool measured =
        measureSymmetric(cv::Mat(41, 41, CV_32F, cv::Scalar(top)), {20, 20}, radius(5), &fit);
    EXPECT_EQ(measured, fit.ok);
    if (fit.ok) {
        EXPECT_EQ(fit.quality, 0);
        EXPECT_FALSE(std::isnan(fit.covariance(0, 0)) || std::isnan(fit.residual));
    }
    CornerFit scaled, plain;
    ASSERT_TRUE(refineSymmetric(floats * (top / 255), {20.3, 19.6}, radius(5), &scaled));
    ASSERT_TRUE(refineSymmetric(floats, {20.3, 19.6}, radius(5), &plain));
    EXPECT_NEAR(scaled.point.x, plain.point.x, 1e-6);
    EXPECT_NEAR(scaled.point.y, plain.point.y, 1e-6);
    EXPECT_NEAR(scaled.quality, plain.quality, 1e-6);
}

TEST(SymmetricRefine, RefusesUnusableInput) {
    const cv::Mat img = crossing(30.3, 29.6, 12, 1, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        cv::Mat image;
        cv::Point2d start;
        SymmetricOptions options;
    };
    SymmetricOptions smallRadius = radius(1), sharp = radius(5), noSteps = radius(5);
    sharp.smoothing = 0.3;
    noSteps.tolerance = 0;
    cv::Mat colour;
    cv::cvtColor(img, colour, cv::COLOR_GRAY2BGR);
    const Case cases[] = {
        {"empty", cv::Mat(), {30, 30}, radius(5)},
        {"colour", colour, {30, 30}, radius(5)},
        {"signed 8-bit", cv::Mat(61, 61, CV_8S, cv::Scalar(3)), {30, 30}, radius(5)},
        {"NaN start", img, {nan, 30}, radius(5)},
        {"start outside", img, {-0.5, 30}, radius(5)},
        {"start beyond", img, {30, 60.5}, radius(5)},
        {"radius 1", img, {30, 30}, smallRadius},
        {"smoothing 0.3", img, {30, 30}, sharp},
        {"tolerance 0", img, {30, 30}, noSteps},
        {"at the border", img, {1, 30}, radius(5)},
        {"tiny image", cv::Mat(8, 8, CV_8U, cv::Scalar(9)), {4, 4}, radius(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CornerFit fit;
        EXPECT_FALSE(refineSymmetric(c.image, c.start, c.options, &fit));
        EXPECT_FALSE(fit.ok);
        EXPECT_FALSE(measureSymmetric(c.image, c.start, c.options, &fit));
    }
}

// Every refusal and failure of the corner functions says why, in the words of the public
// header's convention: a setting's reason starts with its field name. The window's words are
// cornerWindowFault's, whoever calls.
TEST(CornerFunctions, SayWhyTheyRefuseOrFail) {
    const cv::Mat img = crossing(30.3, 29.6, 12, 1, 0);
    const cv::Mat flat(41, 41, CV_8U, cv::Scalar(128));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Call = std::function<bool(std::string*)>;
    const auto symmetric = [&](cv::Mat image, cv::Point2d start, SymmetricOptions o) -> Call {
        return [=](std::string* error) {
            CornerFit fit;
            return refineSymmetric(image, start, o, &fit, error);
        };
    };
    const auto measure = [&](cv::Point2d point, SymmetricOptions o) -> Call {
        return [=](std::string* error) {
            CornerFit fit;
            return measureSymmetric(img, point, o, &fit, error);
        };
    };
    const auto corners = [&](cv::Mat image, std::vector<cv::Point2f> list,
                             CornerOptions o) -> Call {
        return [=](std::string* error) mutable {
            return refineCorners(image, list, o, nullptr, error);
        };
    };
    const auto board = [&](cv::Size pattern, CornerOptions o) -> Call {
        return [=](std::string* error) {
            BoardOptions b;
            b.pattern = pattern;
            b.corners = o;
            BoardDetection d;
            return detectBoard(img, b, &d, error);
        };
    };
    SymmetricOptions blunt = radius(5), noSteps = radius(5), far = radius(5), smallest = radius(1);
    blunt.smoothing = 12;
    noSteps.maxIterations = 0;
    far.maxShift = -1;
    CornerOptions wide, sharp, loose, plain;
    wide.win = 61;
    sharp.smoothing = 0.5;
    loose.criteria.epsilon = -1;
    struct Case {
        const char* what;
        Call call;
        const char* says;
    } const cases[] = {
        {"colour image", symmetric(cv::Mat(9, 9, CV_8UC3), {4, 4}, radius(2)),
         "image: expected one channel of 8-bit, 16-bit or 32-bit float pixels, got 3 channels of "
         "8-bit pixels"},
        {"radius 1", symmetric(img, {30, 30}, smallest), "radius: expected at least 2, got 1"},
        {"smoothing 12", symmetric(img, {30, 30}, blunt),
         "smoothing: expected 0.7 to 10 pixels, got 12"},
        {"no steps", symmetric(img, {30, 30}, noSteps),
         "maxIterations: expected at least 1, got 0"},
        {"negative shift", symmetric(img, {30, 30}, far),
         "maxShift: expected a finite number >= 0 (0: half the radius), got -1"},
        {"NaN start", symmetric(img, {nan, 3}, radius(5)), "start: (nan, 3) is not finite"},
        {"point outside", measure({61, 3}, radius(5)),
         "point: (61, 3) lies outside the 61x61 image"},
        {"at the border", symmetric(img, {0, 30}, radius(5)),
         "the image's border leaves no room round the point for a patch of radius 2"},
        {"flat patch", symmetric(flat, {20, 20}, radius(5)),
         "the patch bounds the point's error in no direction (a flat patch or a single edge)"},
        {"16-bit corners", corners(cv::Mat(9, 9, CV_16U), {{4, 4}}, plain),
         "image: expected 8-bit pixels in 1, 3 or 4 channels, got 1 channel of 16-bit pixels"},
        {"no corners", corners(img, {}, plain), "corners: the list is empty"},
        {"corner outside", corners(img, {{30, 30}, {-1, 2}}, plain),
         "corners: corner 1 (-1, 2) lies outside the 61x61 image"},
        {"window too wide", corners(img, {{30, 30}}, wide),
         "win 61 needs an image of at least 65 pixels a side, the image is 61x61"},
        {"sharp kernel", corners(img, {{30, 30}}, sharp),
         "smoothing: expected 0.7 to 10 pixels, got 0.5"},
        {"negative epsilon", board({5, 4}, loose),
         "criteria.epsilon: expected a finite number >= 0, got -1"},
        {"board window", board({5, 4}, wide),
         "win 61 needs an image of at least 65 pixels a side, the image is 61x61"},
        {"pattern 2 x 4", board({2, 4}, plain),
         "pattern: expected at least 3 inner corners a side, got 2x4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = "untouched";
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(error, c.says);
        EXPECT_FALSE(c.call(nullptr));  // the reason is optional
    }
    EXPECT_EQ(cornerWindowFault(img.size(), 61),
              "win 61 needs an image of at least 65 pixels a side, the image is 61x61");
    EXPECT_EQ(cornerWindowFault(img.size(), 1), "win: the corner refinement needs win >= 2, got 1");
    EXPECT_EQ(cornerWindowFault(img.size(), 11), "");
    // Front ends rename the setting a reason starts with, and only that.
    const std::vector<SettingName> names = {{"win", "--win"}, {"maxIterations", "max_iter"}};
    EXPECT_EQ(renameSetting("win 61 needs an image", names), "--win 61 needs an image");
    EXPECT_EQ(renameSetting("maxIterations: expected at least 1", names),
              "max_iter: expected at least 1");
    EXPECT_EQ(renameSetting("window: wins", names), "window: wins");
    EXPECT_EQ(renameSetting("win", names), "win");
    // A call that works leaves the reason alone.
    std::string error = "untouched";
    CornerFit fit;
    EXPECT_TRUE(refineSymmetric(img, {30, 30}, radius(5), &fit, &error));
    EXPECT_EQ(error, "untouched");
}

// A shift limit far beyond the image is no limit at all: the same result as the default.
TEST(SymmetricRefine, ShiftLimitBeyondTheImageIsNoLimit) {
    const cv::Mat img = crossing(30.3, 29.6, 12, 1, 0);
    SymmetricOptions wide;
    wide.radius = 8;
    CornerFit normal, unlimited;
    ASSERT_TRUE(refineSymmetric(img, {30, 30}, wide, &normal));
    for (double shift : {1e4, 1e22, 1e300}) {
        wide.maxShift = shift;
        ASSERT_TRUE(refineSymmetric(img, {30, 30}, wide, &unlimited)) << shift;
        EXPECT_NEAR(unlimited.point.x, 30.3, 0.01) << shift;
        EXPECT_NEAR(unlimited.point.y, 29.6, 0.01) << shift;
    }
}

TEST(SymmetricRefine, PatchShrinksNearTheBorder) {
    // A crossing 10 px from the left border: the patch is made smaller, the result still good.
    const cv::Mat img = crossing(10.3, 30.2, 20, 1, 0);
    CornerFit fit;
    ASSERT_TRUE(refineSymmetric(img, {10, 30}, radius(12), &fit));
    EXPECT_NEAR(fit.point.x, 10.3, 0.03);
    EXPECT_NEAR(fit.point.y, 30.2, 0.03);
}

// Rendered views of a small board through a distorting camera, for refineCorners.
struct SmallBoard {
    Camera cam;
    Board board;
    std::vector<Pose> poses;

    SmallBoard() {
        cam.size = cv::Size(400, 300);
        cam.fx = cam.fy = 380;
        cam.cx = 201.3;
        cam.cy = 148.6;
        cam.k1 = -0.15;
        board.pattern = cv::Size(6, 4);
        poses = variedPoses(cam, board, 3, 5, 35);
    }
    cv::Mat view(size_t k, double blur = 0.8, double noise = 1) const {
        Imaging im;
        im.supersample = 3;
        im.blur = blur;
        im.noise = noise;
        im.seed = 40 + k;
        return renderBoard(cam, poses[k], board, im);
    }
};

double rms(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2d>& truth) {
    double sq = 0;
    for (size_t i = 0; i < found.size(); ++i)
        sq += std::pow(found[i].x - truth[i].x, 2) + std::pow(found[i].y - truth[i].y, 2);
    return std::sqrt(sq / found.size());
}

TEST(RefineCorners, EveryMethodOnRenderedBoards) {
    const SmallBoard b;
    ASSERT_EQ(b.poses.size(), 3u);
    for (size_t k = 0; k < b.poses.size(); ++k) {
        SCOPED_TRACE(k);
        const cv::Mat img = b.view(k);
        const std::vector<cv::Point2d> truth = trueCorners(b.cam, b.poses[k], b.board);
        // Start points up to 0.7 px off, as a detector gives them.
        std::vector<cv::Point2f> start;
        cv::RNG rng(k);
        for (const cv::Point2d& t : truth)
            start.emplace_back(static_cast<float>(t.x + rng.uniform(-0.5, 0.5)),
                               static_cast<float>(t.y + rng.uniform(-0.5, 0.5)));
        for (const CornerMethodInfo& m : cornerMethods()) {
            SCOPED_TRACE(m.name);
            std::vector<cv::Point2f> pts = start;
            CornerOptions o;
            o.method = m.method;
            o.win = boardWindow(pts, b.board.pattern, img.size());
            std::vector<CornerFit> fits;
            ASSERT_TRUE(refineCorners(img, pts, o, &fits));
            ASSERT_EQ(fits.size(), pts.size());
            int ok = 0;
            double sq = 0;
            for (size_t i = 0; i < fits.size(); ++i) {
                EXPECT_EQ(pts[i].x, static_cast<float>(fits[i].point.x));
                if (!fits[i].ok) {
                    EXPECT_EQ(pts[i], start[i]);
                    continue;
                }
                ++ok;
                EXPECT_GT(fits[i].quality, kMinCornerQuality);
                sq += std::pow(pts[i].x - truth[i].x, 2) + std::pow(pts[i].y - truth[i].y, 2);
            }
            // The locator alone (and so the legacy function) declines some corners of a window
            // that holds several crossings; the others refine all.
            const bool all =
                m.method == CornerMethod::Symmetric || m.method == CornerMethod::OpenCV;
            EXPECT_GE(ok, all ? static_cast<int>(pts.size()) : static_cast<int>(pts.size()) / 2);
            // Loose bounds, correctness only: the symmetric method well below a tenth.
            const double bound = m.method == CornerMethod::Symmetric ? 0.03 : 0.15;
            EXPECT_LT(std::sqrt(sq / ok), bound);
        }
    }
}

// The symmetric method refines a detector's corner directly and takes the locator only for a
// start that the refinement cannot bring back (beyond its shift limit, half the radius).
TEST(RefineCorners, SymmetricTakesTheLocatorOnlyForStartsFarOff) {
    const SmallBoard b;
    const cv::Mat img = b.view(0);
    const std::vector<cv::Point2d> truth = trueCorners(b.cam, b.poses[0], b.board);
    const struct {
        double offset;
        bool located;
    } cases[] = {{0.0, false}, {0.7, false}, {1.4, false}, {3.6, true}, {4.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<cv::Point2f> pts;
        for (size_t i = 0; i < truth.size(); ++i) {
            const double angle = 0.7 * static_cast<double>(i);
            pts.emplace_back(static_cast<float>(truth[i].x + c.offset * std::cos(angle)),
                             static_cast<float>(truth[i].y + c.offset * std::sin(angle)));
        }
        CornerOptions o;  // win 11: radius 5, a shift of 2.5 px at most without the locator
        std::vector<CornerFit> fits;
        ASSERT_TRUE(refineCorners(img, pts, o, &fits));
        int refined = 0;
        for (size_t i = 0; i < fits.size(); ++i) {
            if (!fits[i].ok) continue;
            ++refined;
            EXPECT_EQ(fits[i].located, c.located) << i;
            EXPECT_LT(cv::norm(fits[i].point - truth[i]), 0.05) << i;
        }
        EXPECT_GE(refined, static_cast<int>(truth.size()) * 9 / 10);
    }
}

TEST(RefineCorners, SymmetricBeatsOpenCVOnTheSameCorners) {
    // Differential: the same start points and window for both.
    const SmallBoard b;
    double ours = 0, theirs = 0;
    for (size_t k = 0; k < b.poses.size(); ++k) {
        const cv::Mat img = b.view(k, 1.2, 3);
        const std::vector<cv::Point2d> truth = trueCorners(b.cam, b.poses[k], b.board);
        std::vector<cv::Point2f> a(truth.begin(), truth.end());
        std::vector<cv::Point2f> c = a;
        CornerOptions o;
        o.win = boardWindow(a, b.board.pattern, img.size());
        ASSERT_TRUE(refineCorners(img, a, o, nullptr));
        o.method = CornerMethod::OpenCV;
        ASSERT_TRUE(refineCorners(img, c, o, nullptr));
        ours += rms(a, truth);
        theirs += rms(c, truth);
    }
    EXPECT_LT(ours, theirs);
}

TEST(RefineCorners, RefusesBadInputAndLeavesCornersAlone) {
    const cv::Mat img = crossing(40.3, 39.6, 12, 1, 0, 1, 81);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<cv::Point2f> good = {{40.0f, 40.0f}};
    struct Case {
        const char* what;
        cv::Mat image;
        std::vector<cv::Point2f> corners;
        int win;
    };
    const Case cases[] = {
        {"empty image", cv::Mat(), good, 11},
        {"16-bit image", cv::Mat(81, 81, CV_16U, cv::Scalar(5)), good, 11},
        {"two channels", cv::Mat(81, 81, CV_8UC2, cv::Scalar(5, 5)), good, 11},
        {"no corners", img, {}, 11},
        {"NaN corner", img, {{40.0f, 40.0f}, {nan, 3.0f}}, 11},
        {"infinite corner", img, {{std::numeric_limits<float>::infinity(), 3.0f}}, 11},
        {"left of the image", img, {{40.0f, 40.0f}, {-0.01f, 40.0f}}, 11},
        {"above the image", img, {{40.0f, -1.0f}}, 11},
        {"right of the image", img, {{80.01f, 40.0f}}, 11},
        {"below the image", img, {{40.0f, 81.0f}}, 11},
        {"window 1", img, good, 1},
        {"window too large", img, good, 78},
        {"tiny image", cv::Mat(6, 6, CV_8U, cv::Scalar(1)), {{3.0f, 3.0f}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cv::Point2f> corners = c.corners;
        std::vector<CornerFit> fits(2);
        fits[0].quality = 42;
        CornerOptions o;
        o.win = c.win;
        EXPECT_FALSE(refineCorners(c.image, corners, o, &fits));
        ASSERT_EQ(corners.size(), c.corners.size());
        for (size_t i = 0; i < corners.size(); ++i) {
            EXPECT_EQ(std::memcmp(&corners[i], &c.corners[i], sizeof(cv::Point2f)), 0);
        }
        EXPECT_EQ(fits.size(), 2u);
        EXPECT_EQ(fits[0].quality, 42);
    }
    // The IplImage entry: null image, null corners, count 0.
    CvPoint2D32f corner = cvPoint2D32f(40.0, 40.0);
    cv::Mat copy = img.clone();
    IplImage ipl = cvIplImage(copy);
    EXPECT_FALSE(refineCorners(nullptr, &corner, 1, CornerOptions(), nullptr));
    EXPECT_FALSE(refineCorners(&ipl, nullptr, 1, CornerOptions(), nullptr));
    EXPECT_FALSE(refineCorners(&ipl, &corner, 0, CornerOptions(), nullptr));
    EXPECT_EQ(corner.x, 40.0f);
    ASSERT_TRUE(refineCorners(&ipl, &corner, 1, CornerOptions(), nullptr));
    EXPECT_NEAR(corner.x, 40.3, 0.03);
    EXPECT_NEAR(corner.y, 39.6, 0.03);
}

TEST(RefineCorners, CornersOnEveryBorderAreKeptAndMarked) {
    // Corners on each border line and in each image corner: accepted input, but no patch fits
    // round them, so they keep their place and are marked, while a good corner is refined.
    const cv::Mat img = crossing(40.3, 39.6, 12, 1, 0, 1, 81);
    const std::vector<cv::Point2f> given = {{40.0f, 40.0f}, {0.0f, 40.0f},  {80.0f, 40.0f},
                                            {40.0f, 0.0f},  {40.0f, 80.0f}, {0.0f, 0.0f},
                                            {80.0f, 80.0f}, {0.0f, 80.0f},  {80.0f, 0.0f}};
    for (CornerMethod method : {CornerMethod::Symmetric, CornerMethod::Locator}) {
        std::vector<cv::Point2f> corners = given;
        std::vector<CornerFit> fits;
        CornerOptions o;
        o.method = method;
        ASSERT_TRUE(refineCorners(img, corners, o, &fits));
        EXPECT_TRUE(fits[0].ok);
        EXPECT_NEAR(corners[0].x, 40.3, 0.1);
        for (size_t i = 1; i < given.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(fits[i].ok);
            EXPECT_EQ(corners[i], given[i]);
        }
    }
}

TEST(CornerMethods, TableAndNames) {
    ASSERT_EQ(cornerMethods().size(), 4u);
    EXPECT_EQ(cornerMethods()[0].method, CornerMethod::Symmetric);
    EXPECT_EQ(findCornerMethod("Symmetric")->method, CornerMethod::Symmetric);
    EXPECT_EQ(findCornerMethod("LEGACY")->method, CornerMethod::Legacy);
    EXPECT_EQ(findCornerMethod("opencv")->method, CornerMethod::OpenCV);
    EXPECT_EQ(findCornerMethod("locator")->method, CornerMethod::Locator);
    EXPECT_EQ(findCornerMethod("symmetri"), nullptr);
    EXPECT_EQ(findCornerMethod(nullptr), nullptr);
}

TEST(RefineCorners, LegacyMethodIsTheLegacyFunction) {
    // The legacy method gives exactly what CalcPOI::tqcvFindCornerSubPix gives per corner.
    const cv::Mat img = crossing(40.3, 39.6, 12, 1, 2, 3, 81);
    std::vector<cv::Point2f> pts = {{41.0f, 39.0f}};
    CornerOptions o;
    o.method = CornerMethod::Legacy;
    ASSERT_TRUE(refineCorners(img, pts, o, nullptr));
    cv::Mat copy = img.clone();
    IplImage ipl = cvIplImage(copy);
    CvPoint2D32f c = cvPoint2D32f(41.0, 39.0);
    CalcPOI poi;
    ASSERT_TRUE(poi.tqcvFindCornerSubPix(
        &ipl, &c, 1, cvSize(11, 11), cvSize(-1, -1),
        cvTermCriteria(o.criteria.type, o.criteria.maxCount, o.criteria.epsilon)));
    EXPECT_EQ(pts[0].x, c.x);
    EXPECT_EQ(pts[0].y, c.y);
}

}  // namespace
}  // namespace tqcv::test
