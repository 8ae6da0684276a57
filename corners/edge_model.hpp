// The edge model of the point-symmetry refinement: the crossing as two straight blurred edges
// recorded by square pixels, fitted to the pixels themselves by damped Gauss-Newton.
#ifndef TQCV_CORNERS_EDGE_MODEL_HPP
#define TQCV_CORNERS_EDGE_MODEL_HPP

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "corners/scratch.hpp"

namespace tqcv {
namespace detail {

// The Gaussian's integral E(t) = erf(t / sqrt 2) and density P(t) = sqrt(2 / pi) exp(-t^2 / 2)
// (so E' = P), tabulated on a grid symmetric about 0 and interpolated linearly: the interpolants
// are odd and even like the functions, so the model stays point-symmetric and the table adds no
// pull to the crossing.
class StepTable {
public:
    static const StepTable& instance() {
        static const StepTable table;
        return table;
    }

    // Beyond this |t| the Gaussian is gone: E = +-1, P = 0 to double precision's grey levels.
    static constexpr double kReach = 7;  // erf(7 / sqrt 2) = 1 - 2.6e-12

    void at(double t, double* e, double* p) const {
        const double x = std::clamp((t + kReach) * kPerUnit, 0.0, kLast - 1e-9);
        const int i = static_cast<int>(x);
        const double w = x - i;
        const Entry& n = m_entries[static_cast<size_t>(i)];
        *e = n.e + w * n.de;
        *p = n.p + w * n.dp;
    }

private:
    // 64 points per unit keep the interpolation error below 2e-5 of the contrast, and the
    // whole table (14 kB) in the first-level cache.
    static constexpr int kPerUnit = 64;
    static constexpr int kLast = 2 * static_cast<int>(kReach) * kPerUnit;

    // The values at a grid point and their increments to the next one.
    struct Entry {
        float e, p, de, dp;
    };

    StepTable() : m_entries(kLast) {
        const auto t = [](int i) { return static_cast<double>(i - kLast / 2) / kPerUnit; };
        const auto e = [&](int i) { return std::erf(t(i) / std::sqrt(2.0)); };
        const auto p = [&](int i) { return std::sqrt(2.0 / kPi) * std::exp(-0.5 * t(i) * t(i)); };
        for (int i = 0; i < kLast; ++i)
            m_entries[static_cast<size_t>(i)] = {static_cast<float>(e(i)), static_cast<float>(p(i)),
                                                 static_cast<float>(e(i + 1) - e(i)),
                                                 static_cast<float>(p(i + 1) - p(i))};
    }

    std::vector<Entry> m_entries;
};

// The edge's profile across it at signed distance u: a unit step (-1 to 1) blurred by a
// Gaussian of standard deviation s and integrated over the pixel. Across an edge of direction
// (cos t, sin t) a square pixel spans the sum of two uniform spreads of widths wa = |cos t| and
// wb = |sin t| (a trapezoid), so with E(t) = erf(t / sqrt 2), P its derivative and their
// integrals g(t) = t E + P and K(t) = ((t^2 + 1) E + t P) / 2,
//     F(u) = s^2 / (wa wb) * [K(t++) - K(t+-) - K(t-+) + K(t--)],  t+- = (u +- wa/2 +- wb/2) / s,
// and dF/du, dF/ds are the same differences of g and E. Within a few degrees of the pixel grid
// the narrow spread is folded into the wide one (one uniform of the same variance, width
// sqrt(wa^2 + wb^2) = 1), where the double difference would lose its precision. Sharp edges are
// then the ramps the pixels record; a Gaussian alone would leave a misfit that, at angles where
// every pixel along the edge sees it alike, no longer averages out.
struct Profile {
    double f = 0;   // F(u)
    double du = 0;  // dF / du
    double ds = 0;  // dF / ds

    // `wa`, `wb`: the spreads, wb = 0 for the single uniform of width wa, and wa = 0 too for a
    // Gaussian alone of standard deviation sqrt(s^2 + 1/12) (the same variance), close enough
    // once the blur is wide against the pixel: `inv` is then 1 / that deviation.
    CV_ALWAYS_INLINE Profile(const StepTable& table, double u, double s, double inv, double wa,
                             double wb) {
        if (wa == 0) {
            double p;
            table.at(u * inv, &f, &p);
            du = p * inv;
            ds = -u * inv * inv * du * s;  // d/ds of F(u / sqrt(s^2 + 1/12))
            return;
        }
        const double ha = 0.5 * wa * inv, hb = 0.5 * wb * inv, t = u * inv;
        if (t - ha - hb >= StepTable::kReach) {
            f = 1;
            return;
        }
        if (t + ha + hb <= -StepTable::kReach) {
            f = -1;
            return;
        }
        if (wb == 0) {
            double ep, pp, em, pm;
            const double tp = t + ha, tm = t - ha;
            table.at(tp, &ep, &pp);
            table.at(tm, &em, &pm);
            const double scale = 1 / wa;
            f = s * scale * (tp * ep + pp - tm * em - pm);
            du = scale * (ep - em);
            ds = scale * (pp - pm);
            return;
        }
        const double ts[4] = {t + ha + hb, t + ha - hb, t - ha + hb, t - ha - hb};
        const double sign[4] = {1, -1, -1, 1};
        double k = 0, g = 0, e = 0;
        for (int i = 0; i < 4; ++i) {
            double ei, pi;
            table.at(ts[i], &ei, &pi);
            const double ti = ts[i];
            k += sign[i] * ((ti * ti + 1) * ei + ti * pi);
            g += sign[i] * (ti * ei + pi);
            e += sign[i] * ei;
        }
        const double scale = s / (wa * wb);
        f = 0.5 * s * scale * k;
        du = scale * g;
        ds = scale * e;
    }
};

// Blurs (px) above which the profile is the Gaussian alone, and the uniform of width one with
// the Gaussian: the pixel's shape matters less as the blur grows, and each simpler profile
// costs fewer table look-ups.
constexpr double kGaussianBlur = 0.8;
constexpr double kUniformBlur = 0.35;
// Half side (px) of the square round the crossing, in the edges' own directions, that a fit
// with sharp edges leaves out.
constexpr double kSharpCorner = 1.5;

// The spreads of a pixel across an edge of direction (cos t, sin t) at blur s, for Profile.
inline void spreads(double c, double sn, double s, double* wa, double* wb) {
    *wa = std::max(std::fabs(c), std::fabs(sn));
    *wb = std::min(std::fabs(c), std::fabs(sn));
    if (s >= kGaussianBlur) {
        *wa = *wb = 0;
    } else if (*wb < 0.1 || s >= kUniformBlur) {
        *wa = 1;
        *wb = 0;
    }
}

// Which of the three profiles blur s takes: 0 the Gaussian, 1 the uniform, 2 the trapezoid.
inline int profileKind(double s) { return s >= kGaussianBlur ? 0 : s >= kUniformBlur ? 1 : 2; }

// The 1 / s that Profile takes for blur s and spread wa.
inline double profileScale(double s, double wa) {
    return wa == 0 ? 1 / std::sqrt(s * s + 1.0 / 12) : 1 / s;
}

// The crossing as a model of the pixels: two straight edges through the centre c at angles t1
// and t2 (directions (cos t, sin t)), each a step blurred by a Gaussian of standard deviation s
// and recorded by square pixels,
//     m(p) = (a + b F1(u) F2(v)) (1 + gx (x - mx) + gy (y - my)),
// with u and v the signed distances of p from the two edges, F1, F2 their profiles and (gx, gy)
// a gain across the patch from its middle (mx, my), fitted only where the misfit of constant
// levels shows one beyond the noise (vignetting, uneven light: a gain is point-antisymmetric, so
// it moves the centre where it is not fitted, by 0.07 px at a fall of half a per cent a pixel,
// and where there is none its two parameters would only add noise). Fitted
// to the pixels themselves by damped Gauss-Newton: the least-squares fit of a model with
// independent pixel noise, which uses each pixel's information as it is, where the symmetric
// difference compares two noisy, resampled halves of the patch.
//
// Only pixels within a band round the edges enter: elsewhere the model is flat and says nothing
// about the edges, and the band holds a small fraction of a large patch. A misfit of the model
// that is point-symmetric about the crossing (blur that is not Gaussian, the corner's shape
// where edges meet at other than right angles) is orthogonal to the derivatives by the centre,
// which are point-antisymmetric, so it does not move the result.
class EdgeModel {
public:
    enum { kCx, kCy, kT1, kT2, kS, kA, kB, kGx, kGy, kCount };
    using Vec = cv::Vec<double, kCount>;
    using Mat = cv::Matx<double, kCount, kCount>;

    // `pixels`: float image region with `origin` its top-left in image coordinates.
    EdgeModel(const cv::Mat& pixels, cv::Point origin) : m_pixels(pixels), m_origin(origin) {}

    // Fits the model to the square of radius `radius` round c0. `fixCentre`: the centre stays
    // at c0 (a measurement). False when the patch does not hold two edges the model can fit.
    bool fit(cv::Point2d c0, int radius, bool fixCentre, double tolerance, int maxIterations) {
        m_mid = cv::Point(cvRound(c0.x), cvRound(c0.y));
        m_fixCentre = fixCentre;
        m_freeGain = false;
        if (!inside(radius)) return false;
        Vec p = Vec::all(0);
        p[kCx] = c0.x;
        p[kCy] = c0.y;
        const int first = std::min(radius, kFirstSquare);
        if (!initialise(first, &p)) return false;
        m_iterations = 0;
        // Coarse to fine: the edges' angles are fitted where a small error in them still keeps
        // the model's edges on the image's, then the square grows to the whole patch.
        for (int r = first;;) {
            const bool last = r == radius;
            // Between the first square and the whole patch, every other pixel: the result there
            // only starts the last square.
            m_sparse = !last && r > first;
            // The blur is held wide on the first square and set free by stages: a wide profile
            // makes the misfit smooth in the angles and the centre, so the steps find the edges
            // from a rough start, and the last square fits the edges as sharp as they are.
            m_minBlur = last ? kMinBlur : r == first ? kFirstBlur : kMiddleBlur;
            p[kS] = std::max(p[kS], m_minBlur);
            if (!iterate(p, r, last ? tolerance : 2e-2, last ? maxIterations : 4,
                         last && r > first))
                return false;
            if (last) break;
            r = 3 * r * 2 > radius ? radius : 3 * r;
        }
        // A gain across the patch that the misfit shows beyond its noise is fitted too; where
        // there is none, its two parameters would only add their noise to the centre's.
        m_params = p;
        if (gainSignificant()) {
            m_freeGain = true;
            if (!iterate(p, radius, tolerance, maxIterations, false)) return false;
        }
        m_params = p;
        return plausible(c0, radius);
    }

    cv::Point2d centre() const { return {m_params[kCx], m_params[kCy]}; }
    int iterations() const { return m_iterations; }
    // Whether the fit found, and fitted, a gain across the patch.
    bool gainFitted() const { return m_freeGain; }
    // |sin| of the angle between the fitted edges: 1 for a right-angled crossing.
    double edgeSine() const { return std::fabs(std::sin(m_params[kT1] - m_params[kT2])); }

    // The covariance of the centre: the residual variance times the centre's block of the
    // inverse normal matrix (all parameters free), as for any least-squares fit with
    // independent noise.
    cv::Matx22d covariance() const {
        Mat inverse;
        if (m_count <= free() || !cv::invert(freeNormal(m_normal), inverse, cv::DECOMP_CHOLESKY))
            return unknownCovariance();
        const double sigma2 = m_energy / (m_count - free());
        const double off = 0.5 * (inverse(0, 1) + inverse(1, 0)) * sigma2;
        return cv::Matx22d(inverse(0, 0) * sigma2, off, off, inverse(1, 1) * sigma2);
    }

private:
    // The score statistic (chi-square, two degrees of freedom) above which the gain is fitted:
    // four standard deviations, so that noise alone frees it for one patch in 3000.
    static constexpr double kGainSignificance = 16;
    static constexpr int kFirstSquare = 12;  // radius where the coarse-to-fine schedule starts
    static constexpr int kBins = 90;         // 2-degree sectors for the first guess of the angles
    // The least optical blur the model takes (px): below it the profile has corners that the
    // steps cannot tell from a sharper one.
    static constexpr double kMinBlur = 0.1;
    static constexpr double kFirstBlur = 0.8, kMiddleBlur = 0.3;  // the least on earlier squares

    bool inside(int radius) const {
        const int x = m_mid.x - m_origin.x, y = m_mid.y - m_origin.y;
        return radius >= 2 && x - radius >= 0 && y - radius >= 0 && x + radius < m_pixels.cols &&
               y + radius < m_pixels.rows;
    }

    float pixel(int x, int y) const { return m_pixels.at<float>(y - m_origin.y, x - m_origin.x); }

    // First guesses: the two edge angles as the split of the half turn into two sectors whose
    // mean grey levels differ most (pixels folded through the centre, which the crossing maps
    // onto itself), a moderate blur, and the levels by linear least squares.
    bool initialise(int radius, Vec* p) {
        const double cx = (*p)[kCx], cy = (*p)[kCy];
        double count[kBins] = {}, sum[kBins] = {};
        for (int y = m_mid.y - radius; y <= m_mid.y + radius; ++y) {
            for (int x = m_mid.x - radius; x <= m_mid.x + radius; ++x) {
                const double dx = x - cx, dy = y - cy, r2 = dx * dx + dy * dy;
                if (r2 < 2.25 || r2 > double(radius) * radius) continue;
                double phi = std::atan2(dy, dx);
                if (phi < 0) phi += kPi;
                const int bin = std::min(kBins - 1, static_cast<int>(phi * kBins / kPi));
                count[bin] += 1;
                sum[bin] += pixel(x, y);
            }
        }
        double prefixN[kBins + 1] = {}, prefixS[kBins + 1] = {};
        for (int i = 0; i < kBins; ++i) {
            prefixN[i + 1] = prefixN[i] + count[i];
            prefixS[i + 1] = prefixS[i] + sum[i];
        }
        const double n = prefixN[kBins], total = prefixS[kBins];
        double best = 0;
        int bi = -1, bj = -1;
        for (int i = 0; i < kBins; ++i) {
            for (int j = i + 1; j < kBins; ++j) {
                const double n1 = prefixN[j] - prefixN[i], n2 = n - n1;
                if (n1 < 1 || n2 < 1) continue;
                const double s1 = prefixS[j] - prefixS[i], m1 = s1 / n1, m2 = (total - s1) / n2;
                const double score = n1 * n2 * (m1 - m2) * (m1 - m2);
                if (score > best) {
                    best = score;
                    bi = i;
                    bj = j;
                }
            }
        }
        if (bi < 0) return false;
        (*p)[kT1] = bi * kPi / kBins;
        (*p)[kT2] = bj * kPi / kBins;
        // The blur: of a moderate, a wider and a wide edge, the one whose model, with the
        // levels fitted by linear least squares, matches the first square best.
        double bestEnergy = INFINITY;
        const StepTable& table = StepTable::instance();
        for (double blur : {kFirstBlur, 1.6, 3.2}) {
            Vec trial = *p;
            trial[kS] = blur;
            const Geometry g(trial);
            double s1 = 0, sq = 0, sqq = 0, si = 0, siq = 0, sii = 0;
            for (int y = m_mid.y - radius; y <= m_mid.y + radius; ++y) {
                const float* row = m_pixels.ptr<float>(y - m_origin.y) - m_origin.x;
                for (int x = m_mid.x - radius; x <= m_mid.x + radius; ++x) {
                    const double dx = x - cx, dy = y - cy;
                    const Profile e1(table, -g.s1 * dx + g.c1 * dy, g.s, g.inv, g.wa1, g.wb1);
                    const Profile e2(table, -g.s2 * dx + g.c2 * dy, g.s, g.inv, g.wa2, g.wb2);
                    const double q = e1.f * e2.f, v = row[x];
                    s1 += 1;
                    sq += q;
                    sqq += q * q;
                    si += v;
                    siq += v * q;
                    sii += v * v;
                }
            }
            const double det = s1 * sqq - sq * sq;
            if (!(det > 1e-9 * s1 * s1)) continue;
            const double a = (sqq * si - sq * siq) / det, b = (s1 * siq - sq * si) / det;
            const double energy = sii - a * si - b * siq;
            if (energy < bestEnergy && b != 0) {
                bestEnergy = energy;
                trial[kA] = a;
                trial[kB] = b;
                *p = trial;
            }
        }
        return bestEnergy < INFINITY;
    }

    struct Geometry {
        double cx, cy, c1, s1, c2, s2, s;
        double wa1, wb1, wa2, wb2;  // the pixel's spreads across either edge
        explicit Geometry(const Vec& p)
            : cx(p[kCx]),
              cy(p[kCy]),
              c1(std::cos(p[kT1])),
              s1(std::sin(p[kT1])),
              c2(std::cos(p[kT2])),
              s2(std::sin(p[kT2])),
              s(p[kS]) {
            spreads(c1, s1, s, &wa1, &wb1);
            spreads(c2, s2, s, &wa2, &wb2);
            inv = profileScale(s, wa1);
        }
        double inv;  // Profile's scale (the same for both edges: both have wa 0 or neither)
    };

    // The pixels of the square of radius r round the middle that lie within `width` of either
    // edge of `band`, row by row as at most two runs of columns: visit(y, x0, x1).
    template <typename Visit>
    void forBand(const Geometry& band, int r, double width, Visit&& visit) const {
        const int left = m_mid.x - r, right = m_mid.x + r;
        for (int y = m_mid.y - r; y <= m_mid.y + r; ++y) {
            const double dy = y - band.cy;
            int lo[2], hi[2];
            const double normal[2][2] = {{band.s1, band.c1}, {band.s2, band.c2}};
            for (int e = 0; e < 2; ++e) {
                // u = -sin t (x - cx) + cos t dy, linear in x.
                const double slope = -normal[e][0], u0 = normal[e][0] * band.cx + normal[e][1] * dy;
                double a, b;
                if (std::fabs(slope) < 1e-12) {
                    if (std::fabs(u0) < width) {
                        a = left;
                        b = right;
                    } else {
                        a = 1;
                        b = 0;
                    }
                } else {
                    a = (-width - u0) / slope;
                    b = (width - u0) / slope;
                    if (a > b) std::swap(a, b);
                }
                // Held to the square before the conversion: an edge nearly along the rows
                // puts a and b far outside it, beyond what an int holds.
                if (!(std::isfinite(a) && std::isfinite(b))) a = 1, b = 0;
                lo[e] = static_cast<int>(std::clamp<double>(std::ceil(a), left, right + 1));
                hi[e] = static_cast<int>(std::clamp<double>(std::floor(b), left - 1, right));
            }
            if (lo[0] > lo[1]) {
                std::swap(lo[0], lo[1]);
                std::swap(hi[0], hi[1]);
            }
            if (lo[0] > hi[0]) {
                lo[0] = lo[1];
                hi[0] = hi[1];
                lo[1] = 1;
                hi[1] = 0;
            } else if (lo[1] <= hi[1] && lo[1] <= hi[0] + 1) {
                hi[0] = std::max(hi[0], hi[1]);
                lo[1] = 1;
                hi[1] = 0;
            }
            for (int k = 0; k < 2; ++k)
                if (lo[k] <= hi[k]) visit(y, lo[k], hi[k]);
        }
    }

    struct Sums {
        Mat a;
        Vec g;
        double energy = 0;
        int count = 0;
    };

    // J^T r and r^T r of the model p over the band of `band` in the square of radius r, and
    // with `normal` J^T J too.
    Sums accumulate(const Vec& p, const Geometry& band, int r, double width, bool normal) const {
        const Geometry g(p);
        const double b = p[kB], a = p[kA], inv = g.inv, gx = p[kGx], gy = p[kGy];
        const double corner = p[kS] < kGaussianBlur ? kSharpCorner : 0;
        const StepTable& table = StepTable::instance();
        // The sums: J^T J's upper triangle row by row, J^T r, then r^T r.
        double ata[kCount * (kCount + 1) / 2] = {};
        double atr[kCount + 1] = {};
        PixelChunk all, some;  // every pixel; those of the normal matrix
        int count = 0;
        forBand(band, r, width, [&](int y, int x0, int x1) {
            const float* row = m_pixels.ptr<float>(y - m_origin.y) - m_origin.x;
            const double dy = y - g.cy;
            // u and v move by a constant from pixel to pixel along the row.
            double u = -g.s1 * (x0 - g.cx) + g.c1 * dy, v = -g.s2 * (x0 - g.cx) + g.c2 * dy;
            for (int x = x0; x <= x1; ++x, u -= g.s1, v -= g.s2) {
                if (m_sparse && ((x + y) & 1)) continue;
                // Where sharp edges meet, the product of the two profiles is not what the pixels
                // record; those few pixels are left out.
                if (std::fabs(u) < corner && std::fabs(v) < corner) continue;
                const double dx = x - g.cx;
                const Profile e1(table, u, g.s, inv, g.wa1, g.wb1);
                const Profile e2(table, v, g.s, inv, g.wa2, g.wb2);
                const double q = e1.f * e2.f;
                // The gain across the patch, from its middle: light that falls off towards a
                // side (vignetting, uneven lighting) scales both levels alike.
                const double mx = x - m_mid.x, my = y - m_mid.y;
                const double gain = 1 + gx * mx + gy * my, level = a + b * q;
                const double k1 = gain * b * e1.du * e2.f, k2 = gain * b * e1.f * e2.du;
                const int i = all.size;
                all.rows[kCx][i] = k1 * g.s1 + k2 * g.s2;
                all.rows[kCy][i] = -(k1 * g.c1 + k2 * g.c2);
                all.rows[kT1][i] = -k1 * (g.c1 * dx + g.s1 * dy);
                all.rows[kT2][i] = -k2 * (g.c2 * dx + g.s2 * dy);
                all.rows[kS][i] = gain * b * (e1.ds * e2.f + e1.f * e2.ds);
                all.rows[kA][i] = gain;
                all.rows[kB][i] = gain * q;
                all.rows[kGx][i] = level * mx;
                all.rows[kGy][i] = level * my;
                all.rows[kCount][i] = row[x] - level * gain;
                ++count;
                // The normal matrix from every other pixel, in a chequered pattern that no edge
                // direction aliases with: it only shapes the steps and the covariance, while the
                // gradient, which fixes the minimum, takes every pixel.
                if (normal && (m_sparse || !((x + y) & 1))) {
                    for (int m = 0; m < kCount; ++m) some.rows[m][some.size] = all.rows[m][i];
                    if (++some.size == PixelChunk::kSize) addNormal(&some, ata);
                }
                if (++all.size == PixelChunk::kSize) addGradient(&all, atr);
            }
        });
        addGradient(&all, atr);
        Sums out;
        if (normal) {
            addNormal(&some, ata);
            int at = 0;
            for (int m = 0; m < kCount; ++m)
                for (int n = m; n < kCount; ++n)
                    out.a(m, n) = out.a(n, m) = (m_sparse ? 1 : 2) * ata[at++];
        }
        for (int m = 0; m < kCount; ++m) out.g[m] = atr[m];
        out.energy = atr[kCount];
        out.count = count;
        return out;
    }

    // The model's derivatives at up to kSize pixels, one array per parameter, and their residuals
    // after them: the sums over the pixels are then dot products along contiguous arrays, two
    // pixels a vector step, where a pixel at a time would update 36 sums that do not fit in
    // registers and wait on memory for each.
    struct PixelChunk {
        static constexpr int kSize = 128;
        double rows[kCount + 1][kSize];
        int size = 0;
    };

    // J^T r and r^T r of the chunk's pixels added to atr[0..kCount]; the chunk emptied.
    static void addGradient(PixelChunk* c, double* atr) {
        addProducts<kCount + 1>(c->rows[kCount], c->rows, c->size, atr);
        c->size = 0;
    }

    // J^T J of the chunk's pixels added to the upper triangle `ata`; the chunk emptied.
    static void addNormal(PixelChunk* c, double* ata) {
        static_assert(kCount == 9, "one call per row of the triangle");
        const int n = c->size;
        addProducts<9>(c->rows[0], c->rows + 0, n, ata + 0);
        addProducts<8>(c->rows[1], c->rows + 1, n, ata + 9);
        addProducts<7>(c->rows[2], c->rows + 2, n, ata + 17);
        addProducts<6>(c->rows[3], c->rows + 3, n, ata + 24);
        addProducts<5>(c->rows[4], c->rows + 4, n, ata + 30);
        addProducts<4>(c->rows[5], c->rows + 5, n, ata + 35);
        addProducts<3>(c->rows[6], c->rows + 6, n, ata + 39);
        addProducts<2>(c->rows[7], c->rows + 7, n, ata + 42);
        addProducts<1>(c->rows[8], c->rows + 8, n, ata + 44);
        c->size = 0;
    }

    // out[k] += sum over i < n of a[i] rows[k][i], for k < kRows: dot products that share a.
    template <int kRows>
    static void addProducts(const double* a, const double (*rows)[PixelChunk::kSize], int n,
                            double* out) {
        addProducts(a, rows, n, out, std::make_index_sequence<kRows>());
    }

    // The same with the sums spelt out one by one, so that they stay in registers.
    template <size_t... K>
    static void addProducts(const double* a, const double (*rows)[PixelChunk::kSize], int n,
                            double* out, std::index_sequence<K...>) {
        int i = 0;
#if CV_SIMD128_64F
        cv::v_float64x2 sums[] = {(static_cast<void>(K), cv::v_setzero_f64())...};
        for (; i + 2 <= n; i += 2) {
            const cv::v_float64x2 va = cv::v_load(a + i);
            ((sums[K] = cv::v_muladd(va, cv::v_load(rows[K] + i), sums[K])), ...);
        }
        ((out[K] += cv::v_reduce_sum(sums[K])), ...);
#endif
        for (; i < n; ++i) ((out[K] += a[i] * rows[K][i]), ...);
    }

    // The damped Gauss-Newton step from the sums; the centre held (a measurement) and, with
    // `holdBlur`, the blur.
    bool solveStep(const Sums& s, double lambda, bool holdBlur, Vec* step) const {
        Mat a = s.a;
        Vec g = s.g;
        const auto hold = [&](int k) {
            for (int m = 0; m < kCount; ++m) a(k, m) = a(m, k) = 0;
            a(k, k) = 1;
            g[k] = 0;
        };
        if (m_fixCentre) {
            hold(kCx);
            hold(kCy);
        }
        if (holdBlur) hold(kS);
        if (!m_freeGain) {
            hold(kGx);
            hold(kGy);
        }
        for (int k = 0; k < kCount; ++k) a(k, k) *= 1 + lambda;
        return cv::solve(a, g, *step, cv::DECOMP_CHOLESKY);
    }

    // Damped Gauss-Newton steps on the square of radius r, with the band fixed at the start so
    // that every step is judged on the same pixels. `chord`: the normal matrix of the start
    // serves every step (it changes little once the model lies on the edges, and it costs most
    // of a pass); it is computed anew only after a step that did not lower the misfit.
    bool iterate(Vec& p, int r, double tolerance, int maxIterations, bool chord) {
        const Geometry band(p);
        // Beyond the pixel's reach and 2 s from an edge a pixel holds less than 1/200 of what
        // the pixels on it hold about the edge's place.
        const double width = 2 * p[kS] + 1.5;
        Sums s = accumulate(p, band, r, width, true);
        if (s.count <= kCount) return false;
        bool fresh = true;
        double blurOfNormal = p[kS];  // the blur where s.a was computed
        double lambda = 1e-4;
        // The centre's variance per unit residual variance, from the normal matrix.
        const auto centreSpread = [this](const Sums& sums) {
            Mat inverse;
            return sums.count > free() &&
                           cv::invert(freeNormal(sums.a), inverse, cv::DECOMP_CHOLESKY)
                       ? std::max(0.0, inverse(0, 0) + inverse(1, 1)) / (sums.count - free())
                       : 0.0;
        };
        double spread = centreSpread(s);
        bool settled = false;
        for (int it = 0; it < maxIterations;) {
            Vec step;
            if (!solveStep(s, lambda, false, &step)) return false;
            // The blur at its least and a step that would take it lower: the step of the other
            // parameters with the blur held where it is.
            if (p[kS] + step[kS] < m_minBlur && !solveStep(s, lambda, true, &step)) return false;
            ++it;
            ++m_iterations;
            // The misfit's decrease this step promises; below the rounding of the sums, no
            // evaluation can judge the step, and the fit has converged.
            const double promised = step.dot(s.g);
            // Once the misfit has settled (its last fall was below a percent, so it is noise and
            // no longer a model that has yet to reach the edges), a step far below the centre's
            // own uncertainty changes nothing that matters: the
            // iteration takes it and stops when it is below a fifth of the standard deviation
            // (or the tolerance); what the next steps would add, a tenth of it or less, adds
            // no more than a fiftieth of the variance.
            const double stop = 0.2 * std::sqrt(spread * s.energy);
            if (!m_fixCentre && settled &&
                std::hypot(step[kCx], step[kCy]) < std::max(tolerance, stop)) {
                p += step;
                break;
            }
            if (!(promised > 1e-9 * s.energy)) break;
            Vec next = p + step;
            next[kS] = std::clamp(next[kS], m_minBlur, 0.5 * r);
            // The normal matrix of the start serves while the blur, which shapes it most, stays
            // about where it was.
            const bool stale = std::fabs(next[kS] - blurOfNormal) > 0.2 * blurOfNormal ||
                               profileKind(next[kS]) != profileKind(blurOfNormal);
            const bool normal = !chord || stale;
            Sums t = accumulate(next, band, r, width, normal);
            if (std::isfinite(t.energy) && t.energy <= s.energy) {
                settled = s.energy - t.energy < 0.01 * s.energy;
                p = next;
                if (normal) {
                    blurOfNormal = next[kS];
                    spread = centreSpread(t);
                } else {
                    t.a = s.a;
                }
                s = t;
                fresh = normal;
                lambda = std::max(lambda * 0.1, 1e-7);
                continue;
            }
            // A step that raised the misfit: first a normal matrix of the current point, then
            // more damping.
            if (fresh) {
                lambda *= 10;
                if (lambda > 1e6) break;
            } else {
                s = accumulate(p, band, r, width, true);
                blurOfNormal = p[kS];
                spread = centreSpread(s);
                fresh = true;
            }
        }
        m_normal = s.a;
        m_gradient = s.g;
        m_energy = s.energy;
        m_count = s.count;
        return std::isfinite(p[kCx]) && std::isfinite(p[kCy]);
    }

    // The parameters fitted: all but the gain's unless it is free.
    int free() const { return m_freeGain ? kCount : kCount - 2; }

    // The normal matrix of the free parameters, the gain's rows and columns made the identity
    // when it is held (so that the inverse's other entries are those of the free block).
    Mat freeNormal(const Mat& a) const {
        if (m_freeGain) return a;
        Mat out = a;
        for (int k : {int(kGx), int(kGy)}) {
            for (int m = 0; m < kCount; ++m) out(k, m) = out(m, k) = 0;
            out(k, k) = 1;
        }
        return out;
    }

    // Whether the misfit of the model with constant levels holds a gain across the patch beyond
    // its noise: the score test of the two gain parameters at the fit (their gradient against
    // its covariance, the other parameters' share taken out), a chi-square with two degrees of
    // freedom.
    bool gainSignificant() const {
        if (m_freeGain || m_count <= kCount) return false;
        constexpr int n = kCount - 2;
        cv::Matx<double, n, n> held;
        cv::Matx<double, n, 2> cross;
        cv::Matx22d gain;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) held(i, j) = m_normal(i, j);
            for (int j = 0; j < 2; ++j) cross(i, j) = m_normal(i, kGx + j);
        }
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) gain(i, j) = m_normal(kGx + i, kGx + j);
        cv::Matx<double, n, n> inverse;
        cv::Matx22d schurInverse;
        if (!cv::invert(held, inverse, cv::DECOMP_CHOLESKY) ||
            !cv::invert(gain - cross.t() * inverse * cross, schurInverse, cv::DECOMP_CHOLESKY))
            return false;
        const cv::Vec2d score(m_gradient[kGx], m_gradient[kGy]);
        const double variance = m_energy / (m_count - free());
        return (score.t() * schurInverse * score)(0) > kGainSignificance * variance;
    }

    // A fit that leaves the crossing: edges that became parallel, a blur wider than the patch
    // allows, no contrast, or a centre that left the square.
    bool plausible(cv::Point2d c0, int radius) const {
        const Vec& p = m_params;
        if (!(std::fabs(std::sin(p[kT1] - p[kT2])) > 0.2)) return false;
        if (!(p[kS] >= kMinBlur && p[kS] < 0.25 * radius + 1)) return false;
        if (!(std::fabs(p[kB]) > 0) || !std::isfinite(m_energy)) return false;
        return std::hypot(p[kCx] - c0.x, p[kCy] - c0.y) < 0.5 * radius;
    }

    cv::Mat m_pixels;  // CV_32F
    cv::Point m_origin;
    cv::Point m_mid;
    bool m_fixCentre = false;
    bool m_freeGain = false;      // the gain across the patch is fitted
    bool m_sparse = false;        // every other pixel only, in a chequered pattern
    double m_minBlur = kMinBlur;  // the least blur on the square being fitted
    Vec m_params = Vec::all(0);
    Mat m_normal = Mat::zeros();
    Vec m_gradient = Vec::all(0);
    double m_energy = 0;
    int m_count = 0;
    int m_iterations = 0;
};

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_CORNERS_EDGE_MODEL_HPP
