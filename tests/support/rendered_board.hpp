// Ground truth for calibration: chequerboards rendered through a known camera (intrinsics, radial
// and tangential distortion, any pose), with exact area sampling, optical blur and noise, and
// photograph-like images without a board. Shared by the tests and the benchmarks.
#ifndef TQCV_TESTS_SUPPORT_RENDERED_BOARD_HPP
#define TQCV_TESTS_SUPPORT_RENDERED_BOARD_HPP

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/render_noise.hpp"

namespace tqcv::test {

/// A pinhole camera with OpenCV's five-coefficient distortion model, or with `fisheye` set,
/// cv::fisheye's model with k1 to k4 (p1, p2 unused). Pixel centres on integers.
struct Camera {
    cv::Size size{800, 600};
    double fx = 760, fy = 755, cx = 402.3, cy = 297.6;
    double k1 = -0.22, k2 = 0.08, p1 = 0.0012, p2 = -0.0008, k3 = 0.0;
    bool fisheye = false;
    double k4 = 0.0;

    cv::Matx33d matrix() const { return cv::Matx33d(fx, 0, cx, 0, fy, cy, 0, 0, 1); }
    std::vector<double> distortion() const {
        return fisheye ? std::vector<double>{k1, k2, k3, k4}
                       : std::vector<double>{k1, k2, p1, p2, k3};
    }

    /// The fisheye model's image radius of a ray at angle theta, and its derivative.
    double fisheyeRadius(double theta, double* derivative = nullptr) const {
        const double t2 = theta * theta;
        if (derivative)
            *derivative = 1 + t2 * (3 * k1 + t2 * (5 * k2 + t2 * (7 * k3 + t2 * 9 * k4)));
        return theta * (1 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4))));
    }

    /// Normalised undistorted coordinates to distorted ones, with the Jacobian.
    cv::Point2d distort(cv::Point2d p, cv::Matx22d* jacobian = nullptr) const {
        if (fisheye) return distortFisheye(p, jacobian);
        const double x = p.x, y = p.y, r2 = x * x + y * y;
        const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const double dr = k1 + r2 * (2 * k2 + 3 * k3 * r2);
        if (jacobian) {
            *jacobian = cv::Matx22d(radial + 2 * x * x * dr + 2 * p1 * y + 6 * p2 * x,
                                    2 * x * y * dr + 2 * p1 * x + 2 * p2 * y,
                                    2 * x * y * dr + 2 * p1 * x + 2 * p2 * y,
                                    radial + 2 * y * y * dr + 6 * p1 * y + 2 * p2 * x);
        }
        return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
                y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
    }

    /// d = s(r) p with s = theta_d(atan r) / r: J = s I + s'(r) p p' / r.
    cv::Point2d distortFisheye(cv::Point2d p, cv::Matx22d* jacobian) const {
        const double r = std::hypot(p.x, p.y);
        if (r < 1e-12) {
            if (jacobian) *jacobian = cv::Matx22d::eye();
            return p;
        }
        const double theta = std::atan(r);
        double slope = 0;
        const double s = fisheyeRadius(theta, &slope) / r;
        if (jacobian) {
            const double ds = (slope / (1 + r * r) - s) / r;
            *jacobian = cv::Matx22d(s + ds * p.x * p.x / r, ds * p.x * p.y / r, ds * p.x * p.y / r,
                                    s + ds * p.y * p.y / r);
        }
        return p * s;
    }

    /// Normalised undistorted coordinates of a distorted point, by Newton's method from `guess`
    /// (for the fisheye model, on the ray's angle, where it converges from anywhere).
    cv::Point2d undistort(cv::Point2d d, cv::Point2d guess) const {
        if (fisheye) {
            const double rd = std::hypot(d.x, d.y);
            if (rd < 1e-12) return d;
            double theta = std::min(rd, 1.5);
            for (int i = 0; i < 50; ++i) {
                double slope = 0;
                const double step = (fisheyeRadius(theta, &slope) - rd) / slope;
                theta = std::clamp(theta - step, 0.0, 1.5707);
                if (std::fabs(step) < 1e-15) break;
            }
            return d * (std::tan(theta) / rd);
        }
        cv::Point2d p = guess;
        for (int i = 0; i < 30; ++i) {
            cv::Matx22d j;
            const cv::Point2d e = distort(p, &j) - d;
            const double det = j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0);
            const cv::Point2d step((j(1, 1) * e.x - j(0, 1) * e.y) / det,
                                   (j(0, 0) * e.y - j(1, 0) * e.x) / det);
            p -= step;
            if (std::fabs(step.x) + std::fabs(step.y) < 1e-15) break;
        }
        return p;
    }
};

/// Where the board is: board coordinates (x, y, 0) go to the camera as R x + t.
struct Pose {
    cv::Vec3d rvec, tvec;
};

/// A printed board: `pattern` inner corners, square fields, a white paper margin and a
/// background beyond it, grey levels 0..255. With `circles` set, a grid of dark circles of
/// `diameter` on the paper instead: `pattern` circles, `square` apart (an asymmetric grid's row j
/// has its circle i at ((2 i + j mod 2) square, j square), as OpenCV lays them).
struct Board {
    enum class Circles { None, Symmetric, Asymmetric };
    cv::Size pattern{9, 6};
    double square = 25;  ///< mm
    int margin = 1;      ///< squares of paper round the fields
    double dark = 35, light = 215, background = 95;
    Circles circles = Circles::None;
    double diameter = 0;  ///< of the circles, mm
    /// A ChArUco board: the marker in each white field square, as a grid of its cells (one
    /// pixel a cell, 0 black, 255 white, border cells included; empty for none), row after row
    /// of the fields, and the markers' side. Field (a, b) is square (a + 1, b + 1) of the board.
    std::vector<cv::Mat> markers;
    double markerLength = 0;

    /// The marker of field (a, b), or null.
    const cv::Mat* markerOf(long a, long b) const {
        if (markers.empty() || a < -1 || b < -1 || a > pattern.width - 1 ||
            b > pattern.height - 1 || (a + b) % 2 == 0)
            return nullptr;
        const long squaresX = pattern.width + 1;
        const long index = ((b + 1) * squaresX + (a + 1)) / 2;  // white squares before it
        return &markers[static_cast<std::size_t>(index)];
    }

    /// The board point of corner or circle (i, j).
    cv::Point2d point(int i, int j) const {
        const double x = circles == Circles::Asymmetric ? (2 * i + j % 2) * square : i * square;
        return {x, j * square};
    }
    /// The largest x and y of the points (the smallest are 0).
    cv::Point2d span() const {
        const cv::Point2d a = point(pattern.width - 1, pattern.height - 1);
        const cv::Point2d b = point(pattern.width - 1, pattern.height > 1 ? pattern.height - 2 : 0);
        return {std::max(a.x, b.x), a.y};
    }

    /// The grey of a circle board over a patch of side `h` round board point q: the paper's
    /// edges and the circles' rims as linear ramps across the patch, which is the patch's cover
    /// to well within a thousandth of its area for patches far smaller than the circles.
    double circleGrey(cv::Point2d q, double h) const {
        const cv::Point2d far = span();
        const double edge = (margin + 0.5) * square;
        const double inside = std::min(std::min(q.x + edge, far.x + edge - q.x),
                                       std::min(q.y + edge, far.y + edge - q.y));
        const double paper = std::clamp(0.5 + inside / h, 0.0, 1.0);
        double nearest = HUGE_VAL;
        const int j0 = static_cast<int>(std::lround(q.y / square));
        for (int j = std::max(0, j0 - 1); j <= std::min(pattern.height - 1, j0 + 1); ++j) {
            const double step = circles == Circles::Asymmetric ? 2 * square : square;
            const double offset = circles == Circles::Asymmetric ? (j % 2) * square : 0;
            const int i = std::clamp(static_cast<int>(std::lround((q.x - offset) / step)), 0,
                                     pattern.width - 1);
            nearest = std::min(nearest, cv::norm(q - point(i, j)));
        }
        const double cover = std::clamp(0.5 - (nearest - 0.5 * diameter) / h, 0.0, 1.0);
        const double surface = background + (light - background) * paper;
        return surface + (dark - surface) * cover * paper;
    }

    /// The grey of the board cell [a s, (a+1) s] x [b s, (b+1) s].
    double cell(long a, long b) const {
        const bool field = a >= -1 && b >= -1 && a <= pattern.width - 1 && b <= pattern.height - 1;
        if (field) return ((a + b) % 2 == 0) ? dark : light;
        const bool paper = a >= -1 - margin && b >= -1 - margin &&
                           a <= pattern.width - 1 + margin && b <= pattern.height - 1 + margin;
        return paper ? light : background;
    }
};

/// How the picture is taken.
struct Imaging {
    int supersample = 4;    ///< samples per pixel side; each sample's area is integrated exactly
    double blur = 0.8;      ///< Gaussian optical blur before sampling, px
    double noise = 0;       ///< Gaussian sensor noise, grey levels
    double vignetting = 0;  ///< light lost at the image corners (0.2: 20 %), falling off as r^2
    unsigned long long seed = 1;
};

/// The image position of a board point: the forward camera model, the same as
/// cv::projectPoints'.
inline cv::Point2d project(const Camera& cam, const Pose& pose, cv::Point3d board) {
    cv::Matx33d r;
    cv::Rodrigues(pose.rvec, r);
    const cv::Vec3d p = r * cv::Vec3d(board.x, board.y, board.z) + pose.tvec;
    const cv::Point2d d = cam.distort({p[0] / p[2], p[1] / p[2]});
    return {cam.fx * d.x + cam.cx, cam.fy * d.y + cam.cy};
}

/// The true inner corners in cv::findChessboardCorners' row-major order.
inline std::vector<cv::Point2d> trueCorners(const Camera& cam, const Pose& pose, const Board& b) {
    std::vector<cv::Point2d> out;
    for (int j = 0; j < b.pattern.height; ++j)
        for (int i = 0; i < b.pattern.width; ++i) {
            const cv::Point2d p = b.point(i, j);
            out.push_back(project(cam, pose, {p.x, p.y, 0}));
        }
    return out;
}

namespace detail {

using Polygon = std::vector<cv::Point2d>;

// Keeps the part of a convex polygon where n . p <= c.
inline Polygon clip(const Polygon& poly, cv::Point2d n, double c) {
    Polygon out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const cv::Point2d p = poly[i], q = poly[(i + 1) % poly.size()];
        const double fp = c - n.dot(p), fq = c - n.dot(q);
        if (fp >= 0) out.push_back(p);
        if ((fp >= 0) != (fq >= 0)) out.push_back(p + (q - p) * (fp / (fp - fq)));
    }
    return out;
}

inline double area(const Polygon& poly) {
    double s = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const cv::Point2d p = poly[i], q = poly[(i + 1) % poly.size()];
        s += p.x * q.y - q.x * p.y;
    }
    return 0.5 * std::fabs(s);
}

// The grey integrated over polygon p (of area `part`) inside field (a, b): the field's grey, or
// for a field holding a marker, each of the marker's cells over its part of p.
inline double fieldIntegral(const Board& board, const Polygon& p, double part, long a, long b) {
    const cv::Mat* marker = board.markerOf(a, b);
    if (!marker) return part * board.cell(a, b);
    const double s = board.square, m = board.markerLength;
    const double x0 = a * s + 0.5 * (s - m), y0 = b * s + 0.5 * (s - m);
    Polygon q = clip(p, {1, 0}, x0 + m);
    q = clip(q, {-1, 0}, -x0);
    q = clip(q, {0, 1}, y0 + m);
    q = clip(q, {0, -1}, -y0);
    if (q.size() < 3) return part * board.light;
    const double inside = area(q);
    double sum = (part - inside) * board.light;
    const int n = marker->rows;
    const double c = m / n;
    double qx0 = 1e300, qx1 = -1e300, qy0 = 1e300, qy1 = -1e300;
    for (const cv::Point2d& v : q) {
        qx0 = std::min(qx0, v.x), qx1 = std::max(qx1, v.x);
        qy0 = std::min(qy0, v.y), qy1 = std::max(qy1, v.y);
    }
    const int u0 = std::clamp(static_cast<int>(std::floor((qx0 - x0) / c)), 0, n - 1);
    const int u1 = std::clamp(static_cast<int>(std::floor((qx1 - x0) / c)), 0, n - 1);
    const int v0 = std::clamp(static_cast<int>(std::floor((qy0 - y0) / c)), 0, n - 1);
    const int v1 = std::clamp(static_cast<int>(std::floor((qy1 - y0) / c)), 0, n - 1);
    double cells = 0;
    for (int v = v0; v <= v1; ++v)
        for (int u = u0; u <= u1; ++u) {
            Polygon r = clip(q, {1, 0}, x0 + (u + 1) * c);
            r = clip(r, {-1, 0}, -(x0 + u * c));
            r = clip(r, {0, 1}, y0 + (v + 1) * c);
            r = clip(r, {0, -1}, -(y0 + v * c));
            if (r.size() < 3) continue;
            const double ar = area(r);
            sum += ar * (marker->at<uchar>(v, u) > 127 ? board.light : board.dark);
            cells += ar;
        }
    return sum + std::max(0.0, inside - cells) * board.light;
}

// The grey of a sample whose square maps onto the board as `quad`: integrated exactly over the
// board's fields (and a ChArUco field's marker cells), or a circle board's cover.
inline double quadGrey(const Board& board, const Polygon& quad) {
    const double side = board.square;
    bool valid = true;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const cv::Point2d& p : quad) {
        if (!std::isfinite(p.x)) valid = false;
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    if (!valid) return board.background;
    if (board.circles != Board::Circles::None) {
        const cv::Point2d centre = 0.25 * (quad[0] + quad[1] + quad[2] + quad[3]);
        return board.circleGrey(centre, std::sqrt(std::max(1e-12, area(quad))));
    }
    // Cells beyond one ring round the paper are all background: the loop stays within
    // that ring, and what the quad has outside it counts as background.
    const double lo = -2.0 - board.margin;
    const double hiA = board.pattern.width + board.margin + 1.0;
    const double hiB = board.pattern.height + board.margin + 1.0;
    const long a0 = static_cast<long>(std::clamp(std::floor(x0 / side), lo, hiA));
    const long a1 = static_cast<long>(std::clamp(std::floor(x1 / side), lo, hiA));
    const long b0 = static_cast<long>(std::clamp(std::floor(y0 / side), lo, hiB));
    const long b1 = static_cast<long>(std::clamp(std::floor(y1 / side), lo, hiB));
    if (a0 == a1 && b0 == b1 && !board.markerOf(a0, b0)) return board.cell(a0, b0);
    const double total = area(quad);
    double sum = 0, covered = 0;
    for (long b = b0; b <= b1; ++b) {
        for (long a = a0; a <= a1; ++a) {
            Polygon p = clip(quad, {1, 0}, (a + 1) * side);
            p = clip(p, {-1, 0}, -a * side);
            p = clip(p, {0, 1}, (b + 1) * side);
            p = clip(p, {0, -1}, -b * side);
            if (p.size() < 3) continue;
            const double part = area(p);
            sum += fieldIntegral(board, p, part, a, b);
            covered += part;
        }
    }
    sum += std::max(0.0, total - covered) * board.background;
    return total > 0 ? sum / total : board.background;
}

}  // namespace detail

/// Renders the board: every sample's square is mapped onto the board plane through the exact
/// inverse of the camera model (at its four corners) and the grey of the board is integrated
/// over that quadrilateral; the samples are blurred by the optics, summed over each pixel,
/// darkened towards the corners, given noise and rounded to 8 bits.
inline cv::Mat renderBoard(const Camera& cam, const Pose& pose, const Board& board,
                           const Imaging& im) {
    const int s = std::max(1, im.supersample);
    const int w = cam.size.width * s, h = cam.size.height * s;
    cv::Matx33d r;
    cv::Rodrigues(pose.rvec, r);
    const cv::Matx33d rt = r.t();
    const cv::Vec3d normal(r(0, 2), r(1, 2), r(2, 2));
    const double reach = normal.dot(pose.tvec);
    const cv::Point2d none(std::nan(""), std::nan(""));

    // Board coordinates of the sample corners of one row of vertices.
    auto mapRow = [&](int j, std::vector<cv::Point2d>& row) {
        row.assign(static_cast<size_t>(w) + 1, none);
        const double v = -0.5 + double(j) / s;
        cv::Point2d guess((0 - cam.cx) / cam.fx, (v - cam.cy) / cam.fy);
        for (int i = 0; i <= w; ++i) {
            const double u = -0.5 + double(i) / s;
            const cv::Point2d d((u - cam.cx) / cam.fx, (v - cam.cy) / cam.fy);
            const cv::Point2d m = cam.undistort(d, guess);
            guess = m;
            const cv::Vec3d ray(m.x, m.y, 1.0);
            const double along = normal.dot(ray);
            if (std::fabs(along) < 1e-12) continue;
            const double lambda = reach / along;
            if (!(lambda > 0)) continue;
            const cv::Vec3d q = rt * (ray * lambda - pose.tvec);
            row[i] = cv::Point2d(q[0], q[1]);
        }
    };

    cv::Mat fine(h, w, CV_32F);
    std::vector<cv::Point2d> top, bottom;
    mapRow(0, top);
    for (int j = 0; j < h; ++j) {
        mapRow(j + 1, bottom);
        float* out = fine.ptr<float>(j);
        for (int i = 0; i < w; ++i) {
            out[i] = static_cast<float>(
                detail::quadGrey(board, {top[i], top[i + 1], bottom[i + 1], bottom[i]}));
        }
        top.swap(bottom);
    }
    if (im.blur > 0) cv::GaussianBlur(fine, fine, cv::Size(0, 0), im.blur * s);
    cv::Mat img;
    cv::resize(fine, img, cam.size, 0, 0, cv::INTER_AREA);  // the mean of each s x s block
    if (im.vignetting > 0) {
        const double rmax2 = 0.25 * (double(cam.size.width) * cam.size.width +
                                     double(cam.size.height) * cam.size.height);
        for (int y = 0; y < img.rows; ++y) {
            float* row = img.ptr<float>(y);
            for (int x = 0; x < img.cols; ++x) {
                const double dx = x - cam.cx, dy = y - cam.cy;
                row[x] =
                    static_cast<float>(row[x] * (1 - im.vignetting * (dx * dx + dy * dy) / rmax2));
            }
        }
    }
    return noisyBytes(img, im.noise, im.seed);
}

/// Poses of varied slant and turn that show the whole board with its paper margin at least
/// `border` pixels inside the image, reproducible from the seed.
inline std::vector<Pose> variedPoses(const Camera& cam, const Board& board, int count,
                                     unsigned long long seed, double maxTiltDeg = 45,
                                     int border = 8) {
    std::vector<Pose> poses;
    cv::RNG rng(seed);
    const double deg = CV_PI / 180;
    const double bw = board.span().x;
    const double bh = board.span().y;
    const double m = (board.margin + 1) * board.square;
    const std::array<cv::Point3d, 4> outline = {cv::Point3d(-m, -m, 0), cv::Point3d(bw + m, -m, 0),
                                                cv::Point3d(bw + m, bh + m, 0),
                                                cv::Point3d(-m, bh + m, 0)};
    for (int attempt = 0; attempt < 100000 && static_cast<int>(poses.size()) < count; ++attempt) {
        const double ax = rng.uniform(-maxTiltDeg, maxTiltDeg) * deg;
        const double ay = rng.uniform(-maxTiltDeg, maxTiltDeg) * deg;
        const double az = rng.uniform(-30.0, 30.0) * deg;
        const cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax),
                             std::cos(ax));
        const cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0,
                             std::cos(ay));
        const cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0,
                             1);
        const cv::Matx33d r = rz * ry * rx;
        // The board's middle at a random place of the image, at a distance where it spans
        // about 45 to 80 % of the image width.
        const double span = rng.uniform(0.45, 0.8) * cam.size.width;
        const double z = cam.fx * (bw + 2 * m) / span;
        const double u = rng.uniform(0.3, 0.7) * cam.size.width;
        const double v = rng.uniform(0.3, 0.7) * cam.size.height;
        const cv::Vec3d middle((u - cam.cx) / cam.fx * z, (v - cam.cy) / cam.fy * z, z);
        Pose pose;
        cv::Rodrigues(r, pose.rvec);
        pose.tvec = middle - r * cv::Vec3d(bw / 2, bh / 2, 0);
        bool inside = true;
        for (const cv::Point3d& corner : outline) {
            const cv::Vec3d c = r * cv::Vec3d(corner.x, corner.y, 0) + pose.tvec;
            const cv::Point2d p = project(cam, pose, corner);
            if (c[2] <= 0 || p.x < border || p.y < border || p.x > cam.size.width - 1 - border ||
                p.y > cam.size.height - 1 - border)
                inside = false;
        }
        if (inside) poses.push_back(pose);
    }
    return poses;
}

/// A photograph-like picture without a chequerboard: overlapping discs, boxes, bars and
/// polygons of random greys on a shaded background, blurred, with fine texture and noise.
inline cv::Mat renderClutter(cv::Size size, unsigned long long seed, double noise = 3) {
    cv::RNG rng(seed);
    const int s = 4;
    cv::Mat fine(size.height * s, size.width * s, CV_32F);
    // A smooth shading across the picture.
    const double gx = rng.uniform(-0.3, 0.3), gy = rng.uniform(-0.3, 0.3);
    const double base = rng.uniform(80.0, 170.0);
    for (int y = 0; y < fine.rows; ++y)
        for (int x = 0; x < fine.cols; ++x)
            fine.at<float>(y, x) =
                static_cast<float>(base * (1 + gx * (double(x) / fine.cols - 0.5) +
                                           gy * (double(y) / fine.rows - 0.5)));
    const int shapes = 12 + (size.area() / 4000);
    for (int k = 0; k < shapes; ++k) {
        const cv::Scalar grey(rng.uniform(10.0, 245.0));
        const cv::Point c(rng.uniform(0, fine.cols), rng.uniform(0, fine.rows));
        const int extent = rng.uniform(4, std::max(5, std::min(fine.cols, fine.rows) / 4));
        switch (rng.uniform(0, 4)) {
            case 0:
                cv::circle(fine, c, extent, grey, cv::FILLED, cv::LINE_AA);
                break;
            case 1:
                cv::ellipse(fine,
                            cv::RotatedRect(c, cv::Size2f(extent * 2.0f, extent * 0.8f),
                                            rng.uniform(0.0f, 180.0f)),
                            grey, cv::FILLED, cv::LINE_AA);
                break;
            case 2:
                cv::line(
                    fine, c,
                    c + cv::Point(rng.uniform(-extent, extent), rng.uniform(-extent, extent)) * 3,
                    grey, std::max(2, extent / 4), cv::LINE_AA);
                break;
            default: {
                std::vector<cv::Point> poly;
                const int n = rng.uniform(3, 7);
                for (int i = 0; i < n; ++i)
                    poly.push_back(
                        c + cv::Point(rng.uniform(-extent, extent), rng.uniform(-extent, extent)));
                cv::fillConvexPoly(fine, poly, grey, cv::LINE_AA);
            }
        }
    }
    cv::GaussianBlur(fine, fine, cv::Size(0, 0), 0.8 * s);
    cv::Mat img;
    cv::resize(fine, img, size, 0, 0, cv::INTER_AREA);
    // Fine texture (paper, fabric): smoothed noise.
    cv::Mat texture(size, CV_32F);
    rng.fill(texture, cv::RNG::NORMAL, 0.0, 12.0);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 1.2);
    img += texture;
    if (noise > 0) {
        cv::Mat n(size, CV_32F);
        rng.fill(n, cv::RNG::NORMAL, 0.0, noise);
        img += n;
    }
    cv::Mat out8;
    img.convertTo(out8, CV_8U);
    return out8;
}

}  // namespace tqcv::test

#endif  // TQCV_TESTS_SUPPORT_RENDERED_BOARD_HPP
