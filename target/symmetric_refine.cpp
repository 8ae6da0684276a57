// The point-symmetry refinement of a chequerboard crossing: Gauss-Newton on the difference between
// a patch resampled at the estimate and its 180-degree rotation, with quality and covariance.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/corners.hpp>

namespace tqcv {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A step longer than this is shortened: the symmetric difference is only close to quadratic
// within about an edge's width of the optimum.
constexpr double kMaxStep = 1.0;
// Halvings of a step that made the difference larger; the last half is taken as it is.
constexpr int kMaxHalvings = 6;  // per step

bool usableOptions(const SymmetricOptions& o) {
    return o.radius >= 2 && std::isfinite(o.smoothing) && o.smoothing >= 0.7 && o.smoothing <= 10 &&
           o.maxIterations >= 0 && std::isfinite(o.tolerance) && o.tolerance > 0 &&
           std::isfinite(o.maxShift) && o.maxShift >= 0;
}

// Samples of the resampling kernel on one side of a pixel: radius K = ceil(4 sigma), at which the
// Gaussian is below 4e-4 of its peak, so the jump when the window moves by a pixel stays far
// below the grey-level resolution.
int kernelRadius(double sigma) { return static_cast<int>(std::ceil(4.0 * sigma)); }

// The image around a point, as float, with enough margin for the patch, the kernel and the
// allowed shift.
struct Region {
    cv::Mat pixels;  // CV_32F
    cv::Point origin;
};

// One sample of the square: its index in the patch, the index of its 180-degree rotation about
// the centre and of its 90-degree rotation, and whether it belongs to the half square.
struct Sample {
    int at, opposite, turned;
    bool half;
};

// The resampled patch at one estimate: values and their derivatives with respect to the
// estimate, on the (2R+1)^2 grid of whole-pixel offsets d, row-major, index (R + dy, R + dx).
struct Patch {
    cv::Mat h, hx, hy;  // CV_32F, continuous
};

class SymmetricFit {
public:
    SymmetricFit(const cv::Mat& image, cv::Point2d start, const SymmetricOptions& o)
        : m_sigma(o.smoothing), m_k(kernelRadius(o.smoothing)) {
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
        image(box).convertTo(m_region.pixels, CV_32F);
        m_region.origin = box.tl();
        // The compared samples: the whole square, which both rotations map onto itself. The
        // pair (d, -d) gives the same residual twice with opposite signs; the half square
        // counts each pair once, so the residuals stay independent.
        const int r = m_radius, n = 2 * r + 1;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                m_square.push_back({(r + dy) * n + (r + dx), (r - dy) * n + (r - dx),
                                    (r + dx) * n + (r - dy), dy > 0 || (dy == 0 && dx > 0)});
        m_usable = true;
    }

    bool usable() const { return m_usable; }
    int radius() const { return m_radius; }
    double maxShift() const { return m_maxShift; }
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

    Sums evaluate(cv::Point2d c) {
        Sums s;
        if (!resample(c)) return s;
        s.inside = true;
        const float* h = m_patch.h.ptr<float>();
        const float* hx = m_patch.hx.ptr<float>();
        const float* hy = m_patch.hy.ptr<float>();
        double sum = 0;
        for (const Sample& p : m_square) sum += h[p.at];
        const double mean = sum / static_cast<double>(m_square.size());
        for (const Sample& p : m_square) {
            const double v = h[p.at] - mean, v180 = h[p.opposite] - mean;
            s.variance += v * v;
            s.c180 += v * v180;
            s.c90 += v * (h[p.turned] - mean);
            if (!p.half) continue;
            const double res = v - v180;
            const double jx = static_cast<double>(hx[p.at]) - hx[p.opposite];
            const double jy = static_cast<double>(hy[p.at]) - hy[p.opposite];
            s.a11 += jx * jx;
            s.a12 += jx * jy;
            s.a22 += jy * jy;
            s.g1 += jx * res;
            s.g2 += jy * res;
            s.energy += res * res;
            ++s.halfCount;
        }
        return s;
    }

    // Fills quality, symmetry, residual and covariance from the sums at a point.
    void describe(const Sums& s, CornerFit* fit) const {
        if (s.variance > 0) {
            fit->symmetry = s.c180 / s.variance;
            fit->quality = 0.5 * (s.c180 - s.c90) / s.variance;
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
            fit->covariance = cv::Matx22d::zeros();
        }
    }

private:
    // Resamples the patch and its derivatives at c + d for every whole-pixel offset d. Every
    // sample shares c's fractional part t, so the resampling is one separable filtering of the
    // pixels around floor(c) with the kernel G(t - j) and its derivative.
    bool resample(cv::Point2d c) {
        const int r = m_radius, k = m_k, n = 2 * r + 1;
        const double bx = std::floor(c.x), by = std::floor(c.y);
        const int x0 = static_cast<int>(bx) - r - m_region.origin.x;
        const int y0 = static_cast<int>(by) - r - m_region.origin.y;
        const cv::Mat& p = m_region.pixels;
        if (x0 - k < 0 || y0 - k < 0 || x0 + n + k > p.cols || y0 + n + k > p.rows) return false;
        kernels(c.x - bx, m_gx, m_dgx);
        kernels(c.y - by, m_gy, m_dgy);
        // The patch is a view into the region: the filter reads the real pixels round it.
        const cv::Mat patch = p(cv::Rect(x0, y0, n, n));
        cv::sepFilter2D(patch, m_patch.h, CV_32F, m_gx, m_gy);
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
    Region m_region;
    Patch m_patch;
    std::vector<Sample> m_square;
    cv::Mat m_gx, m_dgx, m_gy, m_dgy;  // 1 x (2K + 1), CV_32F
};

bool validInput(const cv::Mat& image, cv::Point2d p, const SymmetricOptions& o) {
    if (image.empty() || image.channels() != 1 || image.dims != 2) return false;
    const int depth = image.depth();
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F) return false;
    if (!usableOptions(o)) return false;
    return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 &&
           p.x <= image.cols - 1 && p.y <= image.rows - 1;
}

}  // namespace

bool measureSymmetric(const cv::Mat& image, cv::Point2d point, const SymmetricOptions& options,
                      CornerFit* fit) {
    CV_Assert(fit != nullptr);
    *fit = CornerFit();
    fit->point = point;
    if (!validInput(image, point, options)) return false;
    SymmetricOptions o = options;
    o.maxShift = 1e-3;  // the point does not move: no room is kept for steps
    SymmetricFit f(image, point, o);
    if (!f.usable()) return false;
    const SymmetricFit::Sums s = f.evaluate(point);
    if (!s.inside) return false;
    f.describe(s, fit);
    fit->ok = true;
    return true;
}

bool refineSymmetric(const cv::Mat& image, cv::Point2d start, const SymmetricOptions& options,
                     CornerFit* fit) {
    CV_Assert(fit != nullptr);
    *fit = CornerFit();
    fit->point = start;
    if (!validInput(image, start, options)) return false;
    SymmetricFit f(image, start, options);
    if (!f.usable()) return false;

    cv::Point2d c = start;
    SymmetricFit::Sums s = f.evaluate(c);
    if (!s.inside) return false;
    while (fit->iterations < options.maxIterations) {
        const double det = s.a11 * s.a22 - s.a12 * s.a12;
        const double trace = s.a11 + s.a22;
        // A flat patch or a single straight edge leaves a direction without information.
        if (!(trace > 0) || !(det > 1e-12 * trace * trace)) break;
        cv::Point2d step(-(s.a22 * s.g1 - s.a12 * s.g2) / det,
                         -(s.a11 * s.g2 - s.a12 * s.g1) / det);
        double length = std::hypot(step.x, step.y);
        if (!std::isfinite(length)) break;
        if (length > kMaxStep) {
            step *= kMaxStep / length;
            length = kMaxStep;
        }
        ++fit->iterations;
        if (length < options.tolerance) {
            // A step below the tolerance is taken as it is; the numbers measured before it
            // stand for the result, which is closer than the tolerance.
            if (std::hypot(c.x + step.x - start.x, c.y + step.y - start.y) > f.maxShift()) break;
            c += step;
            fit->converged = true;
            break;
        }
        SymmetricFit::Sums t;
        cv::Point2d next;
        // Slope of the difference along the step at c (the difference is the sum of squared
        // residuals, its gradient 2 J^T r).
        const double slope = 2 * (s.g1 * step.x + s.g2 * step.y);
        for (int halving = 0;; ++halving) {
            next = c + step;
            if (std::hypot(next.x - start.x, next.y - start.y) > f.maxShift()) {
                fit->point = c;
                f.describe(s, fit);
                return false;
            }
            t = f.evaluate(next);
            if (!t.inside) break;
            if (halving == 0 && slope < 0) {
                // Noise in the image adds to the curvature Gauss-Newton sees, so its steps fall
                // short by a constant factor where the image is noisy and the iteration would
                // crawl. The parabola through the difference at c, its slope there and the
                // difference after the step gives a better length along the same direction.
                const double bend = t.energy - s.energy - slope;
                const double alpha = bend > 0 ? std::clamp(-slope / (2 * bend), 0.1, 4.0) : 1.0;
                const cv::Point2d longer = c + step * alpha;
                if (std::fabs(alpha - 1) > 0.15 &&
                    std::hypot(longer.x - start.x, longer.y - start.y) <= f.maxShift()) {
                    const SymmetricFit::Sums u = f.evaluate(longer);
                    if (u.inside && u.energy < t.energy) {
                        t = u;
                        step *= alpha;
                        next = longer;
                    }
                }
            }
            // A step that makes the difference larger overshot: try half of it.
            if (t.energy <= s.energy * (1 + 1e-9) || halving == kMaxHalvings) break;
            step *= 0.5;
        }
        if (!t.inside) break;
        c = next;
        s = t;
        if (std::hypot(step.x, step.y) < options.tolerance) {
            fit->converged = true;
            break;
        }
    }
    fit->point = c;
    f.describe(s, fit);
    const double det = s.a11 * s.a22 - s.a12 * s.a12;
    fit->ok = fit->converged && det > 0 && std::isfinite(c.x) && std::isfinite(c.y);
    return fit->ok;
}

}  // namespace tqcv
