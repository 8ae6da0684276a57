// Tests of the quadratic peak fit: exact quadratics, noisy grids, flat and saddle surfaces.
#include <cmath>

#include <gtest/gtest.h>

#include "target/peak_fit.hpp"

namespace {

double quadratic(const double* c, double dx, double dy) {
    return c[0] + c[1] * dx + c[2] * dy + c[3] * dx * dx + c[4] * dy * dy + c[5] * dx * dy;
}

// Samples of the quadratic on the 3 x 3 grid, row by row (dy = -1, 0, 1; dx likewise).
void sample(const double* c, double* samples) {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) samples[r * 3 + k] = quadratic(c, k - 1, r - 1);
}

struct Surface {
    const char* name;
    double c[6];
    int code;
    double dx, dy;  // expected stationary offset
};

// Extrema and saddles are checked against the 2 x 2 solve below; the other rows give the
// expected offset itself.
const Surface kSurfaces[] = {
    {"round peak", {1, 0.2, -0.1, -1, -1, 0}, tqmath::kExtremum, 0.1, -0.05},
    {"tilted peak", {0.9, 0.3, 0.4, -2, -1, 0.5}, tqmath::kExtremum, 0, 0},
    {"bowl", {-2, -0.5, 1, 3, 2, 1}, tqmath::kExtremum, 0, 0},
    {"saddle", {0, 1, 2, 1, -1, 0}, tqmath::kSaddle, -0.5, 1.0},
    {"flat", {0.7, 0, 0, 0, 0, 0}, tqmath::kFlat, 0, 0},
    {"tilted plane", {0.7, 0.3, -0.2, 0, 0, 0}, tqmath::kFlat, 0, 0},
    {"ridge along columns", {1, 0.4, 0.6, 0, -1, 0}, tqmath::kOneAxisFlat, 0, 0.3},
};

// The expected offsets of the general cases, from the 2 x 2 system.
void stationary(const double* c, double& dx, double& dy) {
    const double a = 2 * c[3], b = c[5], d = 2 * c[4], det = a * d - b * b;
    dx = (-c[1] * d + c[2] * b) / det;
    dy = (-c[2] * a + c[1] * b) / det;
}

TEST(TqMath, FitsExactQuadraticsAndFindsTheirStationaryPoint) {
    for (const Surface& s : kSurfaces) {
        SCOPED_TRACE(s.name);
        double samples[9];
        sample(s.c, samples);
        double c[6] = {};
        ASSERT_EQ(tqmath::recLocally(samples, 3, 3, 1, 1, 3, c), tqmath::kFitOk);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], s.c[i], 1e-9) << "c" << i;

        double dx = 0, dy = 0;
        EXPECT_EQ(tqmath::calc_min_along_PCs(c, &dx, &dy), s.code);
        double ex = s.dx, ey = s.dy;
        if (s.code == tqmath::kExtremum || s.code == tqmath::kSaddle) stationary(s.c, ex, ey);
        EXPECT_NEAR(dx, ex, 1e-9);
        EXPECT_NEAR(dy, ey, 1e-9);
        if (s.code == tqmath::kExtremum || s.code == tqmath::kSaddle) {
            // The gradient vanishes there.
            EXPECT_NEAR(c[1] + 2 * c[3] * dx + c[5] * dy, 0, 1e-9);
            EXPECT_NEAR(c[2] + 2 * c[4] * dy + c[5] * dx, 0, 1e-9);
        }
    }
}

TEST(TqMath, RidgeAtAnAngleMovesOnlyAcrossIt) {
    // f = 1 - (dx - dy)^2 / 2 + 0.3 (dx - dy): the maximum is the line dx - dy = 0.3, and the
    // flat direction (1, 1) gives no move, so the point moves straight across the ridge.
    const double c[6] = {1, 0.3, -0.3, -0.5, -0.5, 1};
    double dx = 0, dy = 0;
    double copy[6];
    std::copy(c, c + 6, copy);
    EXPECT_EQ(tqmath::calc_min_along_PCs(copy, &dx, &dy), tqmath::kOneAxisFlat);
    EXPECT_NEAR(dx, 0.15, 1e-9);
    EXPECT_NEAR(dy, -0.15, 1e-9);
}

TEST(TqMath, StartsFromTheGivenPoint) {
    double c[6] = {1, 0.2, -0.1, -1, -1, 0};
    double dx = 5, dy = -3;
    EXPECT_EQ(tqmath::calc_min_along_PCs(c, &dx, &dy), tqmath::kExtremum);
    EXPECT_NEAR(dx, 0.1, 1e-9);
    EXPECT_NEAR(dy, -0.05, 1e-9);
}

TEST(TqMath, LeastSquaresOfANoisyGridMatchesTheClosedForm) {
    // Exact on the grid plus a bump at the centre: the least-squares constant term takes
    // 5/9 of the bump, the curvatures -1/3 each, the linear and mixed terms nothing.
    double samples[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    double c[6];
    ASSERT_EQ(tqmath::recLocally(samples, 3, 3, 1, 1, 3, c), tqmath::kFitOk);
    EXPECT_NEAR(c[0], 5.0 / 9.0, 1e-12);
    EXPECT_NEAR(c[1], 0, 1e-12);
    EXPECT_NEAR(c[2], 0, 1e-12);
    EXPECT_NEAR(c[3], -1.0 / 3.0, 1e-12);
    EXPECT_NEAR(c[4], -1.0 / 3.0, 1e-12);
    EXPECT_NEAR(c[5], 0, 1e-12);
}

TEST(TqMath, FitsAWindowInsideALargerGrid) {
    const double q[6] = {2, -0.3, 0.7, 0.5, -0.25, 0.1};
    double grid[5 * 4];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 5; ++k) grid[r * 5 + k] = quadratic(q, k - 3, r - 2);
    double c[6];
    ASSERT_EQ(tqmath::recLocally(grid, 5, 4, 3, 2, 3, c), tqmath::kFitOk);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], q[i], 1e-9);
}

TEST(TqMath, RejectsBadArguments) {
    double samples[9] = {};
    double c[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(tqmath::recLocally(nullptr, 3, 3, 1, 1, 3, c), tqmath::kFitBadArguments);
    EXPECT_EQ(tqmath::recLocally(samples, 3, 3, 1, 1, 3, nullptr), tqmath::kFitBadArguments);
    EXPECT_EQ(tqmath::recLocally(samples, 3, 3, 0, 1, 3, c), tqmath::kFitBadArguments);
    EXPECT_EQ(tqmath::recLocally(samples, 3, 3, 1, 1, 2, c), tqmath::kFitBadArguments);
    EXPECT_EQ(tqmath::recLocally(samples, 3, 3, 1, 1, 1, c), tqmath::kFitBadArguments);
    EXPECT_EQ(c[0], 9);  // nothing written
    double dx = 0;
    EXPECT_EQ(tqmath::calc_min_along_PCs(c, &dx, nullptr), tqmath::kBadPointers);
}

}  // namespace
