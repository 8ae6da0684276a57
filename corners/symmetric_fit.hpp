// The symmetric difference of the point-symmetry refinement: the image resampled round an
// estimate through a Gaussian kernel, compared with its 180-degree rotation, and the sums of
// Gauss-Newton, quality, symmetry and covariance at one point.
#ifndef TQCV_CORNERS_SYMMETRIC_FIT_HPP
#define TQCV_CORNERS_SYMMETRIC_FIT_HPP

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/corners.hpp>

#include "corners/scratch.hpp"

namespace tqcv {
namespace detail {

// Samples of the resampling kernel on one side of a pixel: radius K = ceil(4 sigma), at which the
// Gaussian is below 4e-4 of its peak, so the jump when the window moves by a pixel stays far
// below the grey-level resolution.
inline int kernelRadius(double sigma) { return static_cast<int>(std::ceil(4.0 * sigma)); }

// The image around a point, as float, with enough margin for the patch, the kernel and the
// allowed shift.
struct Region {
    cv::Mat pixels;  // CV_32F
    cv::Point origin;
};

// The resampled patch at one estimate: values and their derivatives with respect to the
// estimate, on the (2R+1)^2 grid of whole-pixel offsets d, row-major, index (R + dy, R + dx).
struct Patch {
    cv::Mat h, hx, hy;  // CV_32F, continuous
};

class SymmetricFit {
public:
    // `slots`: Scratch::kWhole or kFirst, where this fit's matrices live.
    SymmetricFit(const cv::Mat& image, cv::Point2d start, const SymmetricOptions& o, int slots)
        : m_sigma(o.smoothing), m_k(kernelRadius(o.smoothing)), m_scratch(slots) {
        m_maxShift = o.maxShift > 0 ? o.maxShift : std::max(1.5, 0.5 * o.radius);
        // The patch shrinks near the border so that it fits round the start with a pixel to
        // spare; an estimate that moves farther towards the border ends the refinement.
        const double margin = 2.0 + m_k;
        const double room = std::min({start.x - margin, image.cols - 1 - start.x - margin,
                                      start.y - margin, image.rows - 1 - start.y - margin});
        m_radius = std::min(o.radius, static_cast<int>(std::floor(room)));
        m_start = start;
        if (m_radius < 2) return;
        // The cut never needs to reach past the image, whatever shift the caller allows: a
        // larger one would also overflow the int.
        const double shiftReach = std::min(m_maxShift, double(image.cols) + image.rows);
        const int reach = m_radius + m_k + static_cast<int>(std::ceil(shiftReach)) + 2;
        const cv::Rect wanted(static_cast<int>(std::floor(start.x)) - reach,
                              static_cast<int>(std::floor(start.y)) - reach, 2 * reach + 1,
                              2 * reach + 1);
        const cv::Rect box = wanted & cv::Rect(0, 0, image.cols, image.rows);
        Scratch& scratch = Scratch::local();
        // A float image is read where it is.
        if (image.depth() == CV_32F) {
            m_region.pixels = image(box);
        } else {
            m_region.pixels = scratch.take(m_scratch + Scratch::kRegion, box.height, box.width);
            image(box).convertTo(m_region.pixels, CV_32F);
        }
        m_region.origin = box.tl();
        const int n = 2 * m_radius + 1;
        m_patch.h = scratch.take(m_scratch + Scratch::kValues, n, n);
        m_patch.hx = scratch.take(m_scratch + Scratch::kDx, n, n);
        m_patch.hy = scratch.take(m_scratch + Scratch::kDy, n, n);
        m_turned = scratch.take(m_scratch + Scratch::kTurned, n, n);
        m_usable = true;
    }

    bool usable() const { return m_usable; }
    // Whether the region holds the patch and the kernel round c.
    bool holds(cv::Point2d c) const {
        if (!(std::isfinite(c.x) && std::isfinite(c.y))) return false;
        const int r = m_radius, k = m_k, n = 2 * r + 1;
        const double bx = std::floor(c.x) - r - m_region.origin.x;
        const double by = std::floor(c.y) - r - m_region.origin.y;
        const cv::Mat& p = m_region.pixels;
        return bx - k >= 0 && by - k >= 0 && bx + n + k <= p.cols && by + n + k <= p.rows;
    }
    int radius() const { return m_radius; }
    double maxShift() const { return m_maxShift; }
    // The float pixels this fit cut from the image, and their top-left in image coordinates.
    const cv::Mat& pixels() const { return m_region.pixels; }
    cv::Point origin() const { return m_region.origin; }
    cv::Point2d start() const { return m_start; }

    // Sums of one evaluation at point c.
    struct Sums {
        double a11 = 0, a12 = 0, a22 = 0;  // J^T J over the half patch
        double g1 = 0, g2 = 0;             // J^T r over the half patch
        double energy = 0;                 // r^T r over the half patch
        int halfCount = 0;
        double variance = 0, c180 = 0, c90 = 0;  // over the whole square, about its mean
        bool inside = false;
    };

    // `derivatives`: also the Gauss-Newton sums, which need the resampled gradients.
    Sums evaluate(cv::Point2d c, bool derivatives = true) {
        Sums s;
        if (!resample(c, derivatives)) return s;
        s.inside = true;
        correlate(&s);
        if (derivatives) gaussNewton(&s);
        return s;
    }
    // Fills quality, symmetry, residual and covariance from the sums at a point.
    void describe(const Sums& s, CornerFit* fit) const {
        if (s.variance > 0) {
            // Both are correlations, within [-1, 1] but for rounding in the sums.
            fit->symmetry = std::clamp(s.c180 / s.variance, -1.0, 1.0);
            fit->quality = std::clamp(0.5 * (s.c180 - s.c90) / s.variance, -1.0, 1.0);
        } else {
            fit->symmetry = fit->quality = 0;
        }
        fit->residual = s.halfCount ? std::sqrt(s.energy / s.halfCount) : 0;
        const double det = s.a11 * s.a22 - s.a12 * s.a12;
        if (det > 0 && s.halfCount > 2) {
            // Residual variance per sample, widened by the noise-equivalent area of the
            // resampling kernel: neighbouring resampled values share their pixels, so the
            // residuals are correlated over about 4 pi sigma^2 samples.
            const double sigma2 = s.energy / (s.halfCount - 2);
            const double scale = sigma2 * 4.0 * kPi * m_sigma * m_sigma / det;
            fit->covariance =
                cv::Matx22d(s.a22 * scale, -s.a12 * scale, -s.a12 * scale, s.a11 * scale);
        } else {
            fit->covariance = unknownCovariance();  // no curvature: no bound on the error
        }
    }

private:
    // Variance, both correlations (about the patch's mean: taking the mean out of plain products
    // instead loses every digit on a flat patch with a high grey level) and the symmetric
    // difference, in one pass over the orbits of the quarter turn about the middle. Every sample
    // but the middle one lies in exactly one orbit {p, R p, R^2 p, R^3 p} with p = (dx, dy),
    // dx >= 1, dy >= 0; with a, b, c, d its values in that order, less the mean, the orbit adds
    // a^2 + b^2 + c^2 + d^2 to the variance, a c + b d twice to the 180-degree correlation,
    // a b + b c + c d + d a = (a + c)(b + d) to the 90-degree one, and (a - c)^2 + (b - d)^2 to
    // the difference over the half square, which holds one sample of each pair (d, -d), so that
    // the residuals stay independent.
    void correlate(Sums* s) {
        const int r = m_radius, n = 2 * r + 1;
        const cv::Mat& hm = m_patch.h;
        const double mean = meanOf(hm);
        // Row y of the transpose read backwards from column n-1-x holds R p, row n-1-y read
        // forwards R^3 p, for p at (x, y): only those two quarters of it are read, the top
        // right quarter of the patch turned into the first and its bottom left into the second.
        cv::Mat lower = m_turned(cv::Rect(0, r, r, r + 1));
        cv::Mat upper = m_turned(cv::Rect(r + 1, 0, r, r + 1));
        cv::transpose(hm(cv::Rect(r, 0, r + 1, r)), lower);
        cv::transpose(hm(cv::Rect(0, r + 1, r + 1, r)), upper);
        double variance = 0, c180 = 0, c90 = 0, energy = 0;
        // One orbit's terms; the differences of the plain values, which are exact in double.
        const auto orbit = [&](double fa, double fb, double fc, double fd) {
            const double a = fa - mean, b = fb - mean, c = fc - mean, d = fd - mean;
            variance += a * a + b * b + c * c + d * d;
            c180 += a * c + b * d;
            c90 += (a + c) * (b + d);
            energy += (fa - fc) * (fa - fc) + (fb - fd) * (fb - fd);
        };
        for (int y = r; y < n; ++y) {
            const float* h0 = hm.ptr<float>(y);
            const float* h1 = m_turned.ptr<float>(y) + (n - 1);    // read backwards
            const float* h2 = hm.ptr<float>(n - 1 - y) + (n - 1);  // read backwards
            const float* h3 = m_turned.ptr<float>(n - 1 - y);
            int x = r + 1;
#if CV_SIMD128_64F
            // Four orbits a step, as two pairs of doubles.
            const cv::v_float64x2 m = cv::v_setall_f64(mean);
            cv::v_float64x2 sv = cv::v_setzero_f64(), s180 = sv, s90 = sv, se = sv;
            const auto add = [&](const cv::v_float64x2& fa, const cv::v_float64x2& fb,
                                 const cv::v_float64x2& fc, const cv::v_float64x2& fd) {
                const cv::v_float64x2 a = fa - m, b = fb - m, c = fc - m, d = fd - m;
                sv = cv::v_muladd(a, a,
                                  cv::v_muladd(b, b, cv::v_muladd(c, c, cv::v_muladd(d, d, sv))));
                s180 = cv::v_muladd(a, c, cv::v_muladd(b, d, s180));
                s90 = cv::v_muladd(a + c, b + d, s90);
                const cv::v_float64x2 ac = fa - fc, bd = fb - fd;
                se = cv::v_muladd(ac, ac, cv::v_muladd(bd, bd, se));
            };
            for (; x + 4 <= n; x += 4) {
                const cv::v_float32x4 a = cv::v_load(h0 + x), d = cv::v_load(h3 + x);
                const cv::v_float32x4 b = cv::v_reverse(cv::v_load(h1 - x - 3));
                const cv::v_float32x4 c = cv::v_reverse(cv::v_load(h2 - x - 3));
                add(cv::v_cvt_f64(a), cv::v_cvt_f64(b), cv::v_cvt_f64(c), cv::v_cvt_f64(d));
                add(cv::v_cvt_f64_high(a), cv::v_cvt_f64_high(b), cv::v_cvt_f64_high(c),
                    cv::v_cvt_f64_high(d));
            }
            variance += cv::v_reduce_sum(sv);
            c180 += cv::v_reduce_sum(s180);
            c90 += cv::v_reduce_sum(s90);
            energy += cv::v_reduce_sum(se);
#endif
            for (; x < n; ++x) orbit(h0[x], h1[-x], h2[-x], h3[x]);
        }
        const double middle = hm.at<float>(r, r) - mean;
        s->variance = variance + middle * middle;
        s->c180 = 2 * c180 + middle * middle;
        s->c90 = c90 + middle * middle;
        s->energy = energy;
        s->halfCount = (n * n - 1) / 2;
    }

    // The mean of a float matrix, summed in double four values a step.
    static double meanOf(const cv::Mat& m) {
        double total = 0;
        for (int y = 0; y < m.rows; ++y) {
            const float* row = m.ptr<float>(y);
            int x = 0;
#if CV_SIMD128_64F
            cv::v_float64x2 sum = cv::v_setzero_f64();
            for (; x + 4 <= m.cols; x += 4) {
                const cv::v_float32x4 v = cv::v_load(row + x);
                sum += cv::v_cvt_f64(v) + cv::v_cvt_f64_high(v);
            }
            total += cv::v_reduce_sum(sum);
#endif
            for (; x < m.cols; ++x) total += row[x];
        }
        return total / (static_cast<double>(m.rows) * m.cols);
    }

    // J^T J and J^T r of the symmetric difference over the half square (the rows below the
    // middle and the right half of the middle row), one sample of each pair (d, -d).
    void gaussNewton(Sums* s) const {
        const int r = m_radius, n = 2 * r + 1;
        for (int y = r; y < n; ++y) {
            const float* h = m_patch.h.ptr<float>(y);
            const float* hx = m_patch.hx.ptr<float>(y);
            const float* hy = m_patch.hy.ptr<float>(y);
            // The rotated samples, read backwards.
            const float* h180 = m_patch.h.ptr<float>(n - 1 - y) + (n - 1);
            const float* hx180 = m_patch.hx.ptr<float>(n - 1 - y) + (n - 1);
            const float* hy180 = m_patch.hy.ptr<float>(n - 1 - y) + (n - 1);
            for (int x = y == r ? r + 1 : 0; x < n; ++x) {
                const double res = static_cast<double>(h[x]) - h180[-x];
                const double jx = static_cast<double>(hx[x]) - hx180[-x];
                const double jy = static_cast<double>(hy[x]) - hy180[-x];
                s->a11 += jx * jx;
                s->a12 += jx * jy;
                s->a22 += jy * jy;
                s->g1 += jx * res;
                s->g2 += jy * res;
            }
        }
    }

    // Resamples the patch and its derivatives at c + d for every whole-pixel offset d. Every
    // sample shares c's fractional part t, so the resampling is one separable filtering of the
    // pixels around floor(c) with the kernel G(t - j) and its derivative.
    bool resample(cv::Point2d c, bool derivatives) {
        if (!holds(c)) return false;
        const int r = m_radius, n = 2 * r + 1;
        const double bx = std::floor(c.x), by = std::floor(c.y);
        const int x0 = static_cast<int>(bx) - r - m_region.origin.x;
        const int y0 = static_cast<int>(by) - r - m_region.origin.y;
        const cv::Mat& p = m_region.pixels;
        kernels(c.x - bx, m_gx, m_dgx);
        kernels(c.y - by, m_gy, m_dgy);
        // The patch is a view into the region: the filter reads the real pixels round it.
        const cv::Mat patch = p(cv::Rect(x0, y0, n, n));
        cv::sepFilter2D(patch, m_patch.h, CV_32F, m_gx, m_gy);
        if (!derivatives) return true;
        cv::sepFilter2D(patch, m_patch.hx, CV_32F, m_dgx, m_gy);
        cv::sepFilter2D(patch, m_patch.hy, CV_32F, m_gx, m_dgy);
        CV_DbgAssert(m_patch.h.isContinuous() && m_patch.h.rows == n);
        return true;
    }

    // G(t - j) for j = -K..K and its derivative with respect to t. The Gaussian is divided by
    // its integral rather than by the sum of its taps: that sum varies with t by less than 2e-4
    // for sigma >= 0.7, and dividing by it would make the derivative disagree with the values.
    void kernels(double t, cv::Mat& g, cv::Mat& dg) const {
        const int k = m_k;
        g.create(1, 2 * k + 1, CV_32F);
        dg.create(1, 2 * k + 1, CV_32F);
        const double norm = 1.0 / (std::sqrt(2.0 * kPi) * m_sigma);
        const double inv = 1.0 / (m_sigma * m_sigma);
        for (int j = -k; j <= k; ++j) {
            const double u = t - j;
            const double w = norm * std::exp(-0.5 * u * u * inv);
            g.at<float>(j + k) = static_cast<float>(w);
            dg.at<float>(j + k) = static_cast<float>(-u * inv * w);
        }
    }

    double m_sigma;
    int m_k;
    int m_radius = 0;
    double m_maxShift = 0;
    cv::Point2d m_start;
    bool m_usable = false;
    int m_scratch;
    Region m_region;
    Patch m_patch;
    cv::Mat m_turned;                  // the transpose of the resampled patch
    cv::Mat m_gx, m_dgx, m_gy, m_dgy;  // 1 x (2K + 1), CV_32F
};

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CORNERS_SYMMETRIC_FIT_HPP
