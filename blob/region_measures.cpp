// Region measures of a blob's pixels as scikit-image's regionprops defines them, computed from
// the runs of the pixels: moments in box coordinates, the convex image through an exact hull in
// doubled integer coordinates, the filled image by joining background gaps, and the two
// perimeters over a few rows of the box at a time.
#include "blob/region_measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <opencv2/core.hpp>

namespace tqcv {
namespace detail {

namespace {

// ---- Moments ---------------------------------------------------------------------------------

// Sums of c^0 .. c^3 over the integers of a run from a to b, taken about the run's middle m so
// that no large terms cancel: with e the offsets from m, Σe = Σe³ = 0 and Σe² = n (n² - 1) / 12.
void powerSums(double a, double b, double (&sums)[4]) {
    const double n = b - a + 1, m = (a + b) / 2, s2 = n * (n * n - 1) / 12;
    sums[0] = n;
    sums[1] = n * m;
    sums[2] = n * m * m + s2;
    sums[3] = n * m * m * m + 3 * m * s2;
}

// ---- Exact products ----------------------------------------------------------------------------

// An unsigned 128-bit number as two 64-bit halves, enough for products of the sums (each below
// 2^64) without a compiler's 128-bit type.
struct Wide {
    uint64_t high, low;
    bool operator==(const Wide& o) const { return high == o.high && low == o.low; }
    bool operator<(const Wide& o) const { return high != o.high ? high < o.high : low < o.low; }
};

Wide product(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t low = a0 * b0, mid1 = a1 * b0, mid2 = a0 * b1, high = a1 * b1;
    const uint64_t middle = (low >> 32) + (mid1 & 0xffffffffu) + (mid2 & 0xffffffffu);
    return {high + (mid1 >> 32) + (mid2 >> 32) + (middle >> 32),
            (middle << 32) | (low & 0xffffffffu)};
}

Wide sum(const Wide& a, const Wide& b) {
    const uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// Sum of the integers 0 .. n and of their squares.
uint64_t sumTo(uint64_t n) { return n * (n + 1) / 2; }
// n (n + 1) (2n + 1) / 6, divided as it goes: 3 divides n (n + 1) / 2 or 2n + 1.
uint64_t squaresTo(uint64_t n) {
    const uint64_t half = n * (n + 1) / 2;
    return half % 3 == 0 ? half / 3 * (2 * n + 1) : half * ((2 * n + 1) / 3);
}

// ---- Convex image ----------------------------------------------------------------------------

// Points in doubled coordinates (2x, 2y), so that pixel centres and the midpoints of pixel
// edges are integers and every test below is exact.
struct Point2 {
    int64_t x, y;
};

int64_t cross(const Point2& o, const Point2& a, const Point2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Counterclockwise convex hull (in a y-down frame: the sign only fixes the winding), without
// collinear points; the points are sorted in place.
std::vector<Point2> convexHull(std::vector<Point2>& points) {
    std::sort(points.begin(), points.end(),
              [](const Point2& a, const Point2& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    points.erase(
        std::unique(points.begin(), points.end(),
                    [](const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }),
        points.end());
    if (points.size() < 3) return points;
    std::vector<Point2> hull(2 * points.size());
    size_t k = 0;
    for (const Point2& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        const Point2& p = points[i];
        while (k >= lower && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    hull.resize(k - 1);
    return hull;
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// The pixel centres (2 v, 2 line) that lie inside or on the hull, on one line of pixels: the
// row `line` (or, transposed, the column), as the range [lo, hi] of v; lo > hi when none.
void centresOnLine(const std::vector<Point2>& hull, int64_t line, bool transposed, int64_t& lo,
                   int64_t& hi) {
    const int64_t at = 2 * line;
    lo = std::numeric_limits<int64_t>::max();
    hi = std::numeric_limits<int64_t>::min();
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2& p = hull[i];
        const Point2& q = hull[(i + 1) % n];
        // u along the line, w across it.
        const int64_t pu = transposed ? p.y : p.x, pw = transposed ? p.x : p.y;
        const int64_t qu = transposed ? q.y : q.x, qw = transposed ? q.x : q.y;
        if (at < std::min(pw, qw) || at > std::max(pw, qw)) continue;
        if (pw == qw) {  // an edge along the line: both ends bound it
            lo = std::min(lo, ceilDiv(std::min(pu, qu), 2));
            hi = std::max(hi, floorDiv(std::max(pu, qu), 2));
            continue;
        }
        // u = pu + (at - pw) (qu - pu) / (qw - pw), as a fraction with a positive denominator.
        int64_t num = pu * (qw - pw) + (at - pw) * (qu - pu), den = qw - pw;
        if (den < 0) num = -num, den = -den;
        lo = std::min(lo, ceilDiv(num, 2 * den));
        hi = std::max(hi, floorDiv(num, 2 * den));
    }
}

// The hull of the pixels' edge midpoints: the run ends' four midpoints bound those of every
// pixel of the run.
std::vector<Point2> pixelHull(const std::vector<PixelRun>& pixels) {
    std::vector<Point2> points;
    points.reserve(pixels.size() * 6);
    for (const PixelRun& r : pixels) {
        const int64_t y = 2 * int64_t(r.y), a = 2 * int64_t(r.x0), b = 2 * int64_t(r.x1);
        points.push_back({a - 1, y});
        points.push_back({a, y - 1});
        points.push_back({a, y + 1});
        points.push_back({b + 1, y});
        points.push_back({b, y - 1});
        points.push_back({b, y + 1});
    }
    return convexHull(points);
}

// Area and largest Feret diameter of the convex image. The convex image's rows and columns are
// ranges (lines through a convex polygon), so its edge midpoints between a pixel in it and a
// 4-neighbour outside are the ends of its rows and columns.
void convexMeasures(const std::vector<PixelRun>& pixels, const RegionMoments& m,
                    RegionShapeMeasures& out) {
    const std::vector<Point2> hull = pixelHull(pixels);
    std::vector<Point2> ends;
    double area = 0;
    for (int64_t y = m.minY; y <= m.maxY; ++y) {
        int64_t lo, hi;
        centresOnLine(hull, y, false, lo, hi);
        if (lo > hi) continue;
        area += double(hi - lo + 1);
        ends.push_back({2 * lo - 1, 2 * y});
        ends.push_back({2 * hi + 1, 2 * y});
    }
    for (int64_t x = m.minX; x <= m.maxX; ++x) {
        int64_t lo, hi;
        centresOnLine(hull, x, true, lo, hi);
        if (lo > hi) continue;
        ends.push_back({2 * x, 2 * lo - 1});
        ends.push_back({2 * x, 2 * hi + 1});
    }
    out.convexArea = area;
    // The farthest pair of midpoints are vertices of their hull.
    const std::vector<Point2> outline = convexHull(ends);
    int64_t best = 0;
    for (size_t i = 0; i < outline.size(); ++i)
        for (size_t j = i + 1; j < outline.size(); ++j) {
            const int64_t dx = outline[i].x - outline[j].x, dy = outline[i].y - outline[j].y;
            best = std::max(best, dx * dx + dy * dy);
        }
    out.feretMax = std::sqrt(double(best)) / 2;
}

// ---- Filled image ----------------------------------------------------------------------------

// The background gaps of each row between the box's padded sides, joined 8-connectedly across
// rows; the gaps of no path to the padding are the holes that filling closes.
double filledArea(const std::vector<PixelRun>& pixels, const RegionMoments& m) {
    struct Gap {
        int x0, x1;
        size_t parent;
    };
    std::vector<Gap> gaps;
    auto root = [&](size_t i) {
        while (gaps[i].parent != i) i = gaps[i].parent = gaps[gaps[i].parent].parent;
        return i;
    };
    auto join = [&](size_t a, size_t b) {
        a = root(a);
        b = root(b);
        if (a != b) gaps[std::max(a, b)].parent = std::min(a, b);
    };
    // Gap 0 is the outside: the padding rows and columns.
    gaps.push_back({m.minX - 1, m.maxX + 1, 0});
    size_t previousFirst = 0, previousEnd = 1;
    size_t run = 0;
    for (int y = m.minY; y <= m.maxY + 1; ++y) {
        const size_t first = gaps.size();
        int next = m.minX - 1;  // first column not yet covered
        for (; run < pixels.size() && pixels[run].y == y; ++run) {
            if (pixels[run].x0 > next) gaps.push_back({next, pixels[run].x0 - 1, gaps.size()});
            next = pixels[run].x1 + 1;
        }
        gaps.push_back({next, m.maxX + 1, gaps.size()});
        const size_t end = gaps.size();
        // Row ends touch the padding columns; the row below the box is padding.
        join(first, 0);
        join(end - 1, 0);
        if (y > m.maxY) join(first, 0);
        // 8-connected with the row above: the ranges overlap once widened by one.
        for (size_t a = previousFirst, b = first; a < previousEnd && b < end;) {
            if (gaps[a].x0 <= gaps[b].x1 + 1 && gaps[b].x0 <= gaps[a].x1 + 1) join(a, b);
            if (gaps[a].x1 < gaps[b].x1)
                ++a;
            else
                ++b;
        }
        previousFirst = first;
        previousEnd = end;
    }
    double holes = 0;
    for (size_t i = 1; i < gaps.size(); ++i)
        if (root(i) != root(0)) holes += double(gaps[i].x1) - double(gaps[i].x0) + 1;
    return m.area + holes;
}

// ---- Perimeters ------------------------------------------------------------------------------

// The weights of the 4-neighbourhood perimeter by code 1 + 2 (border 4-neighbours) +
// 10 (border diagonal neighbours) of a border pixel: straight, diagonal and corner pieces.
double perimeterWeight(int code) {
    static const double kDiagonal = std::sqrt(2.0), kCorner = (1 + std::sqrt(2.0)) / 2;
    switch (code) {
        case 5:
        case 7:
        case 15:
        case 17:
        case 25:
        case 27:
            return 1.0;
        case 21:
        case 33:
            return kDiagonal;
        case 13:
        case 23:
            return kCorner;
        default:
            return 0.0;
    }
}

// Both perimeters, a few rows of the box at a time: blob rows y - 2 .. y + 2 and border rows
// y - 1 .. y + 1 in rings, each row with one padding column on either side. The values are
// counts of codes times their weights, summed in code order as scikit-image sums them.
void perimeters(const std::vector<PixelRun>& pixels, const RegionMoments& m,
                RegionShapeMeasures& out) {
    const size_t width = size_t(m.maxX - m.minX) + 3;  // column x at x - minX + 1
    const int base = m.minY - 2;                       // ring slots count rows from here
    std::vector<unsigned char> blob[5], border[3];
    for (auto& row : blob) row.assign(width, 0);
    for (auto& row : border) row.assign(width, 0);
    auto pix = [&](int y) -> std::vector<unsigned char>& { return blob[(y - base) % 5]; };
    auto bor = [&](int y) -> std::vector<unsigned char>& { return border[(y - base) % 3]; };
    size_t run = 0;
    auto load = [&](int y) {
        std::vector<unsigned char>& row = pix(y);
        std::fill(row.begin(), row.end(), 0);
        for (; run < pixels.size() && pixels[run].y == y; ++run)
            std::fill(row.begin() + (pixels[run].x0 - m.minX + 1),
                      row.begin() + (pixels[run].x1 - m.minX + 2), 1);
    };
    // A border pixel lacks one of its 4-neighbours.
    auto findBorder = [&](int y) {
        const std::vector<unsigned char>&up = pix(y - 1), &mid = pix(y), &down = pix(y + 1);
        std::vector<unsigned char>& row = bor(y);
        for (size_t x = 1; x + 1 < width; ++x)
            row[x] = mid[x] && !(up[x] && down[x] && mid[x - 1] && mid[x + 1]);
    };
    int64_t codes[50] = {}, windows[16] = {};
    auto countWindows = [&](int y) {  // the 2x2 windows over rows y - 1 and y
        const std::vector<unsigned char>&top = pix(y - 1), &bottom = pix(y);
        for (size_t x = 1; x < width; ++x)
            ++windows[8 * top[x - 1] + 2 * top[x] + 4 * bottom[x - 1] + bottom[x]];
    };
    for (int y = m.minY - 2; y <= m.minY + 1; ++y) load(y);
    findBorder(m.minY);
    for (int y = m.minY; y <= m.maxY; ++y) {
        load(y + 2);
        findBorder(y + 1);
        const std::vector<unsigned char>&up = bor(y - 1), &mid = bor(y), &down = bor(y + 1);
        for (size_t x = 1; x + 1 < width; ++x) {
            if (!mid[x]) continue;
            const int straight = mid[x - 1] + mid[x + 1] + up[x] + down[x];
            const int diagonal = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
            ++codes[1 + 2 * straight + 10 * diagonal];
        }
        countWindows(y);
    }
    countWindows(m.maxY + 1);
    const double r2 = std::sqrt(2.0), pi = 3.141592653589793;
    const double crofton[16] = {0,
                                pi / 4 * (1 + 1 / r2),
                                pi / (4 * r2),
                                pi / (2 * r2),
                                0,
                                pi / 4 * (1 + 1 / r2),
                                0,
                                pi / (4 * r2),
                                pi / 4,
                                pi / 2,
                                pi / (4 * r2),
                                pi / (4 * r2),
                                pi / 4,
                                pi / 2,
                                0,
                                0};
    out.perimeter = 0;
    for (int c = 0; c < 50; ++c) out.perimeter += double(codes[c]) * perimeterWeight(c);
    out.crofton = 0;
    for (int c = 0; c < 16; ++c) out.crofton += double(windows[c]) * crofton[c];
}

}  // namespace

RegionMoments regionMoments(const std::vector<PixelRun>& pixels) {
    RegionMoments m;
    if (pixels.empty()) return m;
    m.minY = pixels.front().y;
    m.maxY = pixels.back().y;
    m.minX = std::numeric_limits<int>::max();
    m.maxX = std::numeric_limits<int>::min();
    for (const PixelRun& r : pixels) {
        m.minX = std::min(m.minX, r.x0);
        m.maxX = std::max(m.maxX, r.x1);
    }
    // Raw moments: each run adds r^i times its column power sums.
    for (const PixelRun& r : pixels) {
        double sums[4];
        powerSums(double(r.x0) - m.minX, double(r.x1) - m.minX, sums);
        const double row = double(r.y) - m.minY;
        double rowPower = 1;
        for (int i = 0; i < 4; ++i, rowPower *= row)
            for (int j = 0; j < 4; ++j) m.raw[i][j] += rowPower * sums[j];
    }
    // Below 2^16 a side a box holds fewer than 2^32 pixels, so Σx² < 2^64 and every product
    // of two sums fits 128 bits.
    m.exactSums = int64_t(m.maxX) - m.minX < (1 << 16) && int64_t(m.maxY) - m.minY < (1 << 16);
    for (const PixelRun& r : pixels) {
        if (!m.exactSums) break;
        const uint64_t a = uint64_t(r.x0 - m.minX), b = uint64_t(r.x1 - m.minX),
                       y = uint64_t(r.y - m.minY), n = b - a + 1;
        const uint64_t sx = sumTo(b) - (a ? sumTo(a - 1) : 0);
        m.count += n;
        m.sumX += sx;
        m.sumY += n * y;
        m.sumXX += squaresTo(b) - (a ? squaresTo(a - 1) : 0);
        m.sumYY += n * y * y;
        m.sumXY += sx * y;
    }
    m.area = m.raw[0][0];
    m.centroidRow = m.raw[1][0] / m.area;
    m.centroidCol = m.raw[0][1] / m.area;
    // Central moments directly, about the centroid, each run's column sums about its middle.
    for (const PixelRun& r : pixels) {
        double sums[4];
        powerSums(double(r.x0) - m.minX - m.centroidCol, double(r.x1) - m.minX - m.centroidCol,
                  sums);
        const double row = double(r.y) - m.minY - m.centroidRow;
        double rowPower = 1;
        for (int i = 0; i < 4; ++i, rowPower *= row)
            for (int j = 0; j < 4; ++j) m.central[i][j] += rowPower * sums[j];
    }
    return m;
}

RegionShapeMeasures regionShape(const std::vector<PixelRun>& pixels, const RegionMoments& moments) {
    RegionShapeMeasures out;
    if (pixels.empty()) return out;
    convexMeasures(pixels, moments, out);
    out.filledArea = filledArea(pixels, moments);
    perimeters(pixels, moments, out);
    return out;
}

double normalisedMoment(const double (&central)[4][4], int i, int j) {
    CV_DbgAssert(i >= 0 && i < 4 && j >= 0 && j < 4);
    if (i + j < 2) return std::numeric_limits<double>::quiet_NaN();
    return central[i][j] / std::pow(central[0][0], (i + j) / 2.0 + 1);
}

double huInvariant(const double (&central)[4][4], int k) {
    auto nu = [&](int i, int j) { return normalisedMoment(central, i, j); };
    double t0 = nu(3, 0) + nu(1, 2), t1 = nu(2, 1) + nu(0, 3);
    const double q0 = t0 * t0, q1 = t1 * t1;
    const double n4 = 4 * nu(1, 1), s = nu(2, 0) + nu(0, 2), d = nu(2, 0) - nu(0, 2);
    switch (k) {
        case 1:
            return s;
        case 2:
            return d * d + n4 * nu(1, 1);
        case 4:
            return q0 + q1;
        case 6:
            return d * (q0 - q1) + n4 * t0 * t1;
        default:
            break;
    }
    t0 *= q0 - 3 * q1;
    t1 *= 3 * q0 - q1;
    const double p0 = nu(3, 0) - 3 * nu(1, 2), p1 = 3 * nu(2, 1) - nu(0, 3);
    switch (k) {
        case 3:
            return p0 * p0 + p1 * p1;
        case 5:
            return p0 * t0 + p1 * t1;
        default:
            return p1 * t0 - p0 * t1;
    }
}

// n mu20 = n Σx² - (Σx)², so mu20 == mu02 when n Σx² + (Σy)² == n Σy² + (Σx)².
bool equalSpreads(const RegionMoments& m) {
    return sum(product(m.count, m.sumXX), product(m.sumY, m.sumY)) ==
           sum(product(m.count, m.sumYY), product(m.sumX, m.sumX));
}

// n mu11 = n Σxy - Σx Σy.
int mixedMomentSign(const RegionMoments& m) {
    const Wide a = product(m.count, m.sumXY), b = product(m.sumX, m.sumY);
    return a == b ? 0 : (b < a ? 1 : -1);
}

Inertia inertiaOf(const RegionMoments& moments) {
    Inertia t;
    if (moments.area <= 0) return t;
    t.t00 = moments.central[0][2] / moments.area;
    t.t11 = moments.central[2][0] / moments.area;
    t.t01 = -moments.central[1][1] / moments.area;
    const double mean = (t.t00 + t.t11) / 2, radius = std::hypot((t.t00 - t.t11) / 2, t.t01);
    t.large = std::max(mean + radius, 0.0);
    // The smaller one from the determinant, which keeps its digits when it is near 0.
    t.small = t.large > 0 ? std::max((t.t00 * t.t11 - t.t01 * t.t01) / t.large, 0.0) : 0.0;
    return t;
}

}  // namespace detail
}  // namespace tqcv
