// The point-symmetry refinement of a chequerboard crossing: Gauss-Newton on the difference between
// a patch resampled at the estimate and its 180-degree rotation, with quality and covariance.
#include <tqcvtools/corners.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tqcv {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A step longer than this is shortened: the symmetric difference is only close to quadratic
// within about an edge's width of the optimum.
constexpr double kMaxStep = 1.0;
// Halvings of a step that made the difference larger; the last half is taken as it is.
constexpr int kMaxHalvings = 6;  // per step

bool usableOptions(const SymmetricOptions& o) {
    return o.radius >= 2 && std::isfinite(o.smoothing) && o.smoothing >= 0.7 &&
           o.smoothing <= 10 && o.maxIterations >= 0 && std::isfinite(o.tolerance) &&
           o.tolerance > 0 && std::isfinite(o.maxShift) && o.maxShift >= 0;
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

// The resampled patch at one estimate: values and their derivatives with respect to the
// estimate, on the (2R+1)^2 grid of whole-pixel offsets d, row-major, index (R + dy, R + dx).
struct Patch {
    int radius = 0;
    std::vector<float> h, hx, hy;
};

class SymmetricFit {
public:
    SymmetricFit(const cv::Mat& image, cv::Point2d start, const SymmetricOptions& o)
        : m_sigma(o.smoothing), m_k(kernelRadius(o.smoothing)) {
        m_maxShift = o.maxShift > 0 ? o.maxShift : std::max(1.5, 0.5 * o.radius);
        // The patch shrinks near the border so that every estimate within maxShift of the start
        // finds all its samples inside the image.
        const double margin = m_maxShift + 1.0 + m_k;
        const double room = std::min({start.x - margin, image.cols - 1 - start.x - margin,
                                      start.y - margin, image.rows - 1 - start.y - margin});
        m_radius = std::min(o.radius, static_cast<int>(std::floor(room)));
        m_start = start;
        if (m_radius < 2) return;
        const int reach = m_radius + m_k + static_cast<int>(std::ceil(m_maxShift)) + 2;
        const cv::Rect wanted(static_cast<int>(std::floor(start.x)) - reach,
                              static_cast<int>(std::floor(start.y)) - reach, 2 * reach + 1,
                              2 * reach + 1);
        const cv::Rect box = wanted & cv::Rect(0, 0, image.cols, image.rows);
        image(box).convertTo(m_region.pixels, CV_32F);
        m_region.origin = box.tl();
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
        double variance = 0, c180 = 0, c90 = 0;  // over the whole disc, about its mean
        bool inside = false;
    };

    Sums evaluate(cv::Point2d c) {
        Sums s;
        if (!resample(c)) return s;
        s.inside = true;
        const int r = m_radius, n = 2 * r + 1;
        const double limit = (r + 0.5) * (r + 0.5);
        auto at = [n, r](const std::vector<float>& v, int dx, int dy) {
            return static_cast<double>(v[(r + dy) * n + (r + dx)]);
        };
        double sum = 0;
        int count = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (dx * dx + dy * dy <= limit) {
                    sum += at(m_patch.h, dx, dy);
                    ++count;
                }
        const double mean = sum / count;
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (dx * dx + dy * dy > limit) continue;
                const double v = at(m_patch.h, dx, dy) - mean;
                const double v180 = at(m_patch.h, -dx, -dy) - mean;
                const double v90 = at(m_patch.h, -dy, dx) - mean;
                s.variance += v * v;
                s.c180 += v * v180;
                s.c90 += v * v90;
                // The pair (d, -d) gives the same term twice with opposite signs; the half
                // patch counts each pair once, so the residuals stay independent.
                if (dy < 0 || (dy == 0 && dx <= 0)) continue;
                const double res = v - v180;
                const double jx = at(m_patch.hx, dx, dy) - at(m_patch.hx, -dx, -dy);
                const double jy = at(m_patch.hy, dx, dy) - at(m_patch.hy, -dx, -dy);
                s.a11 += jx * jx;
                s.a12 += jx * jy;
                s.a22 += jy * jy;
                s.g1 += jx * res;
                s.g2 += jy * res;
                s.energy += res * res;
                ++s.halfCount;
            }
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
            fit->covariance = cv::Matx22d(s.a22 * scale, -s.a12 * scale, -s.a12 * scale,
                                          s.a11 * scale);
        } else {
            fit->covariance = cv::Matx22d::zeros();
        }
    }

private:
    // Resamples the patch and its derivatives at c + d for every whole-pixel offset d. Every
    // sample shares c's fractional part t, so the resampling is one separable filtering of the
    // pixels around floor(c) with the kernel G(t - j) and its derivative.
    bool resample(cv::Point2d c) {
        const int r = m_radius, k = m_k, n = 2 * r + 1, taps = 2 * k + 1;
        const double bx = std::floor(c.x), by = std::floor(c.y);
        const int x0 = static_cast<int>(bx) - r - k - m_region.origin.x;
        const int y0 = static_cast<int>(by) - r - k - m_region.origin.y;
        const cv::Mat& p = m_region.pixels;
        if (x0 < 0 || y0 < 0 || x0 + n + 2 * k > p.cols || y0 + n + 2 * k > p.rows) return false;
        kernels(c.x - bx, m_gx, m_dgx);
        kernels(c.y - by, m_gy, m_dgy);

        const int rows = n + 2 * k;
        m_t0.assign(static_cast<size_t>(rows) * n, 0.0f);
        m_t1.assign(static_cast<size_t>(rows) * n, 0.0f);
        for (int y = 0; y < rows; ++y) {
            const float* src = p.ptr<float>(y0 + y) + x0;
            float* o0 = &m_t0[static_cast<size_t>(y) * n];
            float* o1 = &m_t1[static_cast<size_t>(y) * n];
            for (int j = 0; j < taps; ++j) {
                const float w0 = m_gx[j], w1 = m_dgx[j];
                const float* s = src + j;
                for (int x = 0; x < n; ++x) {
                    o0[x] += w0 * s[x];
                    o1[x] += w1 * s[x];
                }
            }
        }
        m_patch.radius = r;
        m_patch.h.assign(static_cast<size_t>(n) * n, 0.0f);
        m_patch.hx.assign(static_cast<size_t>(n) * n, 0.0f);
        m_patch.hy.assign(static_cast<size_t>(n) * n, 0.0f);
        for (int y = 0; y < n; ++y) {
            float* h = &m_patch.h[static_cast<size_t>(y) * n];
            float* hx = &m_patch.hx[static_cast<size_t>(y) * n];
            float* hy = &m_patch.hy[static_cast<size_t>(y) * n];
            for (int j = 0; j < taps; ++j) {
                const float w0 = m_gy[j], w1 = m_dgy[j];
                const float* a = &m_t0[static_cast<size_t>(y + j) * n];
                const float* b = &m_t1[static_cast<size_t>(y + j) * n];
                for (int x = 0; x < n; ++x) {
                    h[x] += w0 * a[x];
                    hx[x] += w0 * b[x];
                    hy[x] += w1 * a[x];
                }
            }
        }
        return true;
    }

    // G(t - j) for j = -K..K and its derivative with respect to t. The Gaussian is divided by
    // its integral rather than by the sum of its taps: that sum varies with t by less than 2e-4
    // for sigma >= 0.7, and dividing by it would make the derivative disagree with the values.
    void kernels(double t, std::vector<float>& g, std::vector<float>& dg) const {
        const int k = m_k;
        g.resize(2 * k + 1);
        dg.resize(2 * k + 1);
        const double norm = 1.0 / (std::sqrt(2.0 * kPi) * m_sigma);
        const double inv = 1.0 / (m_sigma * m_sigma);
        for (int j = -k; j <= k; ++j) {
            const double u = t - j;
            const double w = norm * std::exp(-0.5 * u * u * inv);
            g[j + k] = static_cast<float>(w);
            dg[j + k] = static_cast<float>(-u * inv * w);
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
    std::vector<float> m_gx, m_dgx, m_gy, m_dgy, m_t0, m_t1;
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
        // Steps below the tolerance are taken as they are: the difference they make is
        // within rounding.
        const bool last = length < options.tolerance;
        SymmetricFit::Sums t;
        cv::Point2d next;
        for (int halving = 0;; ++halving) {
            next = c + step;
            if (std::hypot(next.x - start.x, next.y - start.y) > f.maxShift()) {
                fit->point = c;
                f.describe(s, fit);
                return false;
            }
            t = f.evaluate(next);
            if (!t.inside) break;
            // A step that makes the difference larger overshot: try half of it.
            if (last || t.energy <= s.energy * (1 + 1e-9) || halving == kMaxHalvings) break;
            step *= 0.5;
        }
        if (!t.inside) break;
        c = next;
        s = t;
        if (last || std::hypot(step.x, step.y) < options.tolerance) {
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
