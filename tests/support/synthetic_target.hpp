// Synthetic chequerboard images with crossings at known sub-pixel positions, for tests and
// benchmarks: supersampled edges, optional rotation, Gaussian blur and noise.
#ifndef TQCV_TESTS_SUPPORT_SYNTHETIC_TARGET_HPP
#define TQCV_TESTS_SUPPORT_SYNTHETIC_TARGET_HPP

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/render_noise.hpp"

namespace tqcv::test {

struct TargetSpec {
    int width = 363;
    int height = 363;
    double cx = 181.3;      ///< crossing, column (pixel centres on integers)
    double cy = 180.6;      ///< crossing, row
    double angleDeg = 0;    ///< rotation of the field edges
    double squareSide = 0;  ///< 0: four fields meeting at the crossing; else a chequerboard
    double dark = 40;
    double light = 210;
    double blurSigma = 0;   ///< Gaussian blur in pixels, 0 for none
    double noiseSigma = 0;  ///< Gaussian noise in grey levels, 0 for none
    unsigned long long seed = 1;
    int supersample = 32;  ///< samples per pixel side where an edge crosses the pixel
};

namespace detail {

constexpr double kPi = 3.14159265358979323846;

// Distance from t to the nearest field edge along one axis.
inline double edgeDistance(double t, double side) {
    if (side <= 0) return std::fabs(t);
    const double r = t - side * std::floor(t / side);
    return std::min(r, side - r);
}

inline bool isDark(double u, double v, double side) {
    if (side <= 0) return (u > 0) == (v > 0);
    const long long k = static_cast<long long>(std::floor(u / side) + std::floor(v / side));
    return k % 2 == 0;
}

}  // namespace detail

/// Top-left and bottom-right fields (and every field of equal parity) are dark.
inline cv::Mat renderTarget(const TargetSpec& s) {
    const double a = s.angleDeg * detail::kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    cv::Mat img(s.height, s.width, CV_32F);
    const int n = s.supersample;
    for (int y = 0; y < s.height; ++y) {
        float* row = img.ptr<float>(y);
        for (int x = 0; x < s.width; ++x) {
            const double dx = x - s.cx, dy = y - s.cy;
            const double u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
            // A pixel no edge can reach is taken whole (0.71 is half the pixel diagonal).
            if (detail::edgeDistance(u, s.squareSide) > 0.71 &&
                detail::edgeDistance(v, s.squareSide) > 0.71) {
                row[x] = static_cast<float>(detail::isDark(u, v, s.squareSide) ? s.dark : s.light);
                continue;
            }
            double sum = 0;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const double sx = dx + (i + 0.5) / n - 0.5, sy = dy + (j + 0.5) / n - 0.5;
                    const double su = sx * ca + sy * sa, sv = -sx * sa + sy * ca;
                    sum += detail::isDark(su, sv, s.squareSide) ? s.dark : s.light;
                }
            }
            row[x] = static_cast<float>(sum / (n * n));
        }
    }
    if (s.blurSigma > 0) cv::GaussianBlur(img, img, cv::Size(0, 0), s.blurSigma);
    return noisyBytes(img, s.noiseSigma, s.seed);
}

/// A crossing of two straight edges through (cx, cy) at directions t1 and t2 (radians; a
/// chequerboard seen in perspective meets at other than right angles), dark where the point is
/// on the same side of both edges, each pixel integrated over 16 x 16 samples, then blurred
/// (`blur`, px), given noise (`noise`, grey levels) and rounded to 8 bits.
inline cv::Mat renderSkewCrossing(int side, double cx, double cy, double t1, double t2, double blur,
                                  double noise, unsigned long long seed, double dark = 40,
                                  double light = 210) {
    cv::Mat img(side, side, CV_32F);
    constexpr int n = 16;
    const double n1x = -std::sin(t1), n1y = std::cos(t1), n2x = -std::sin(t2), n2y = std::cos(t2);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double sum = 0;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const double px = x + (i + 0.5) / n - 0.5 - cx,
                                 py = y + (j + 0.5) / n - 0.5 - cy;
                    sum += ((px * n1x + py * n1y > 0) == (px * n2x + py * n2y > 0)) ? dark : light;
                }
            }
            img.at<float>(y, x) = static_cast<float>(sum / (n * n));
        }
    }
    if (blur > 0) cv::GaussianBlur(img, img, cv::Size(0, 0), blur);
    return noisyBytes(img, noise, seed);
}

/// A clean crossing of a given image size and position; the other fields may be set after.
inline TargetSpec crossingAt(int width, int height, double cx, double cy) {
    TargetSpec s;
    s.width = width;
    s.height = height;
    s.cx = cx;
    s.cy = cy;
    return s;
}

/// The crossings of a chequerboard that lie at least margin pixels inside the image.
inline std::vector<cv::Point2d> crossings(const TargetSpec& s, double margin) {
    std::vector<cv::Point2d> points;
    if (s.squareSide <= 0) {
        points.emplace_back(s.cx, s.cy);
        return points;
    }
    const double a = s.angleDeg * detail::kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const int reach = static_cast<int>((s.width + s.height) / s.squareSide) + 1;
    for (int j = -reach; j <= reach; ++j) {
        for (int i = -reach; i <= reach; ++i) {
            const double u = i * s.squareSide, v = j * s.squareSide;
            const double x = s.cx + u * ca - v * sa, y = s.cy + u * sa + v * ca;
            if (x >= margin && y >= margin && x <= s.width - 1 - margin &&
                y <= s.height - 1 - margin)
                points.emplace_back(x, y);
        }
    }
    return points;
}

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_SYNTHETIC_TARGET_HPP
