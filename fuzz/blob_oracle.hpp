// An independent model of what labelling must give, for the fuzz targets: the 8-connected
// (or 4-connected) regions of the foreground by flood fill, the 4-connected (or 8-connected)
// background regions around and inside them, and each region's boundaries as pixel sets, plus
// direct computations of the blob measures (polygon area, length and moments, convex hull, border
// length, box, grey levels) from the pixels and the decoded chain codes. Nothing here uses the
// library's own code.
#ifndef TQCV_FUZZ_BLOB_ORACLE_HPP
#define TQCV_FUZZ_BLOB_ORACLE_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace tqcv {
namespace fuzz {

/// The 8 chain-code steps, y growing downwards: 0 right, 1 upper right, 2 up, ... 7 lower right.
inline constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator<(const Point& o) const { return y != o.y ? y < o.y : x < o.x; }
};

using PointSet = std::set<Point>;

/// A background region enclosed by a blob, with the blob's pixels that touch it (4-adjacent,
/// or for 4-connected blobs 8-adjacent).
struct Hole {
    Point first;      // raster-first pixel of the background region
    PointSet border;  // the owner's pixels with a neighbour in it
};

/// One connected foreground region.
struct Region {
    Point first;  // raster-first pixel
    int minX, minY, maxX, maxY;
    std::vector<Point> pixels;
    PointSet outerBorder;     // its pixels with a neighbour in the background around it
    std::vector<Hole> holes;  // background regions it encloses, in raster order of their first
};

/// Regions and holes of a foreground mask (width x height, row-major, non-zero = foreground).
/// With connectivity 8, foreground regions are 8-connected and background regions 4-connected;
/// with 4, the other way round. Everything outside the image belongs to the background around
/// the whole image.
class RegionModel {
public:
    RegionModel(int width, int height, std::vector<char> foreground, int connectivity = 8)
        : m_w(width),
          m_h(height),
          m_fg(std::move(foreground)),
          m_foregroundStep(connectivity == 8 ? 1 : 2),
          m_backgroundStep(connectivity == 8 ? 2 : 1) {
        labelForeground();
        labelBackground();
        describeBoundaries();
    }

    const std::vector<Region>& regions() const { return m_regions; }
    int connectivity() const { return m_foregroundStep == 1 ? 8 : 4; }
    /// The foreground with every hole filled.
    std::vector<char> filled() const {
        std::vector<char> out(m_fg);
        for (size_t i = 0; i < out.size(); ++i)
            if (!out[i] && m_background[i] != kOutside) out[i] = 1;
        return out;
    }
    bool foreground(int x, int y) const { return inside(x, y) && m_fg[index(x, y)]; }
    int regionAt(int x, int y) const { return inside(x, y) ? m_region[index(x, y)] : -1; }

private:
    static constexpr int kOutside = 0;  // background region of everything outside the image

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_w && y < m_h; }
    size_t index(int x, int y) const { return static_cast<size_t>(y) * m_w + x; }
    // Background region of a position; positions outside the image are the outside region.
    int backgroundAt(int x, int y) const {
        return inside(x, y) ? m_background[index(x, y)] : kOutside;
    }

    void labelForeground() {
        m_region.assign(m_fg.size(), -1);
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) {
                if (!m_fg[index(x, y)] || m_region[index(x, y)] >= 0) continue;
                const int id = static_cast<int>(m_regions.size());
                Region r{{x, y}, x, y, x, y, {}, {}, {}};
                std::vector<Point> stack{{x, y}};
                m_region[index(x, y)] = id;
                while (!stack.empty()) {
                    const Point p = stack.back();
                    stack.pop_back();
                    r.pixels.push_back(p);
                    r.minX = std::min(r.minX, p.x);
                    r.maxX = std::max(r.maxX, p.x);
                    r.minY = std::min(r.minY, p.y);
                    r.maxY = std::max(r.maxY, p.y);
                    for (int d = 0; d < 8; d += m_foregroundStep) {
                        const int nx = p.x + kStepX[d], ny = p.y + kStepY[d];
                        if (foreground(nx, ny) && m_region[index(nx, ny)] < 0) {
                            m_region[index(nx, ny)] = id;
                            stack.push_back({nx, ny});
                        }
                    }
                }
                m_regions.push_back(std::move(r));
            }
    }

    // Background regions; the ones touching the image border join the outside.
    void labelBackground() {
        m_background.assign(m_fg.size(), -1);
        m_backgroundFirst.push_back({-1, -1});  // the outside has no first pixel of its own
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) {
                if (m_fg[index(x, y)] || m_background[index(x, y)] >= 0) continue;
                std::vector<Point> pixels;
                bool touchesBorder = false;
                std::vector<Point> stack{{x, y}};
                m_background[index(x, y)] = -2;
                while (!stack.empty()) {
                    const Point p = stack.back();
                    stack.pop_back();
                    pixels.push_back(p);
                    for (int d = 0; d < 8; d += m_backgroundStep) {
                        const int nx = p.x + kStepX[d], ny = p.y + kStepY[d];
                        if (!inside(nx, ny)) {
                            touchesBorder = true;
                        } else if (!m_fg[index(nx, ny)] && m_background[index(nx, ny)] == -1) {
                            m_background[index(nx, ny)] = -2;
                            stack.push_back({nx, ny});
                        }
                    }
                }
                const int id =
                    touchesBorder ? kOutside : static_cast<int>(m_backgroundFirst.size());
                if (!touchesBorder) m_backgroundFirst.push_back({x, y});
                for (const Point& p : pixels) m_background[index(p.x, p.y)] = id;
            }
    }

    void describeBoundaries() {
        // A region lies in the background region just above its first pixel (nothing of it is
        // above that row); a hole belongs to the region just above its first pixel (nothing of
        // the hole is above that row, and what encloses it must close it from above).
        std::vector<int> around(m_regions.size());
        for (size_t i = 0; i < m_regions.size(); ++i)
            around[i] = backgroundAt(m_regions[i].first.x, m_regions[i].first.y - 1);
        std::vector<int> holeOwner(m_backgroundFirst.size(), -1);
        std::vector<int> holeSlot(m_backgroundFirst.size(), -1);
        for (size_t h = 1; h < m_backgroundFirst.size(); ++h) {
            const Point f = m_backgroundFirst[h];
            const int owner = regionAt(f.x, f.y - 1);
            holeOwner[h] = owner;
            if (owner < 0) continue;
            holeSlot[h] = static_cast<int>(m_regions[owner].holes.size());
            m_regions[owner].holes.push_back({f, {}});
        }
        for (size_t i = 0; i < m_regions.size(); ++i) {
            Region& r = m_regions[i];
            for (const Point& p : r.pixels)
                for (int d = 0; d < 8; d += m_backgroundStep) {
                    const int b = backgroundAt(p.x + kStepX[d], p.y + kStepY[d]);
                    if (foreground(p.x + kStepX[d], p.y + kStepY[d])) continue;
                    if (b == around[i]) r.outerBorder.insert(p);
                    if (b != kOutside && holeOwner[b] == static_cast<int>(i))
                        r.holes[holeSlot[b]].border.insert(p);
                }
            if (r.pixels.size() == 1) r.outerBorder.insert(r.first);
        }
    }

    int m_w, m_h;
    std::vector<char> m_fg;
    int m_foregroundStep;  // between the directions a region's pixels join along
    int m_backgroundStep;
    std::vector<int> m_region;
    std::vector<Region> m_regions;
    std::vector<int> m_background;
    std::vector<Point> m_backgroundFirst;
};

/// The points of a chain: the start, then the position after each code but the last, so that a
/// closed chain (which ends where it began) gives each corner of its polygon once.
inline std::vector<Point> decodeChain(Point start, const std::vector<int>& codes) {
    std::vector<Point> points;
    Point p = start;
    for (size_t i = 0; i < codes.size(); ++i) {
        points.push_back(p);
        p.x += kStepX[codes[i]];
        p.y += kStepY[codes[i]];
    }
    return points;
}

/// The pixels inside a region's outer boundary, holes included: those of its box (with a margin)
/// that the outside cannot reach through 4-connected pixels of other regions or background (or
/// 8-connected ones, around a 4-connected region).
inline double filledCount(const Region& r, int connectivity = 8) {
    const int step = connectivity == 8 ? 2 : 1;
    const int w = r.maxX - r.minX + 3, h = r.maxY - r.minY + 3;
    std::vector<char> mine(static_cast<size_t>(w) * h, 0), outside(mine.size(), 0);
    for (const Point& p : r.pixels)
        mine[static_cast<size_t>(p.y - r.minY + 1) * w + (p.x - r.minX + 1)] = 1;
    std::vector<Point> stack{{0, 0}};
    outside[0] = 1;
    while (!stack.empty()) {
        const Point p = stack.back();
        stack.pop_back();
        for (int d = 0; d < 8; d += step) {
            const Point q{p.x + kStepX[d], p.y + kStepY[d]};
            if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
            const size_t i = static_cast<size_t>(q.y) * w + q.x;
            if (mine[i] || outside[i]) continue;
            outside[i] = 1;
            stack.push_back(q);
        }
    }
    double inside = 0;
    for (char o : outside) inside += !o;
    return inside;
}

/// Twice the signed area of the closed polygon (shoelace).
inline double twiceSignedArea(const std::vector<Point>& poly) {
    double sum = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point& a = poly[i];
        const Point& b = poly[(i + 1) % poly.size()];
        sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return sum;
}

inline double closedLength(const std::vector<Point>& poly) {
    double sum = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point& a = poly[i];
        const Point& b = poly[(i + 1) % poly.size()];
        sum += std::hypot(b.x - a.x, b.y - a.y);
    }
    return sum;
}

/// Spatial moments m00, m10, m01, m20, m11, m02 of the area a closed polygon encloses, taken
/// positive whatever the polygon's orientation (0 for a polygon without area).
struct Moments {
    double m[3][3] = {};  // m[p][q], p + q <= 2
};

inline Moments polygonMoments(const std::vector<Point>& poly) {
    double a00 = 0, a10 = 0, a01 = 0, a20 = 0, a11 = 0, a02 = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const double x0 = poly[i].x, y0 = poly[i].y;
        const double x1 = poly[(i + 1) % poly.size()].x, y1 = poly[(i + 1) % poly.size()].y;
        const double c = x0 * y1 - x1 * y0;
        a00 += c;
        a10 += (x0 + x1) * c;
        a01 += (y0 + y1) * c;
        a20 += (x0 * x0 + x0 * x1 + x1 * x1) * c;
        a02 += (y0 * y0 + y0 * y1 + y1 * y1) * c;
        a11 += (x0 * (2 * y0 + y1) + x1 * (y0 + 2 * y1)) * c;
    }
    Moments out;
    if (a00 == 0) return out;
    const double s = a00 > 0 ? 1.0 : -1.0;
    out.m[0][0] = s * a00 / 2;
    out.m[1][0] = s * a10 / 6;
    out.m[0][1] = s * a01 / 6;
    out.m[2][0] = s * a20 / 12;
    out.m[0][2] = s * a02 / 12;
    out.m[1][1] = s * a11 / 24;
    return out;
}

/// The convex hull (Andrew's monotone chain), counter-clockwise, collinear points dropped.
inline std::vector<Point> convexHull(std::vector<Point> points) {
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return points;
    auto cross = [](const Point& o, const Point& a, const Point& b) {
        return static_cast<long long>(a.x - o.x) * (b.y - o.y) -
               static_cast<long long>(a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

/// Distance from (px, py) to the segment a-b.
inline double segmentDistance(double px, double py, const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

/// Whether (px, py) lies inside the closed polygon, by the crossing number; `clearance` gets the
/// distance to the nearest edge, so that callers can leave out points too close to decide.
inline bool insidePolygon(double px, double py, const std::vector<Point>& poly, double& clearance) {
    bool in = false;
    clearance = INFINITY;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point& a = poly[i];
        const Point& b = poly[j];
        clearance = std::min(clearance, segmentDistance(px, py, a, b));
        if ((a.y > py) != (b.y > py) &&
            px < (b.x - a.x) * (py - a.y) / static_cast<double>(b.y - a.y) + a.x)
            in = !in;
    }
    return in;
}

/// The length of the outer boundary that runs along selected points, as the border measure
/// defines it: walking the closed boundary once (from just after a point that is not selected,
/// when there is one), consecutive selected points count with their distance when they are at
/// most 2 apart in city-block distance; a larger jump starts a new run. Half the sum.
template <typename Selected>
double borderLength(const std::vector<Point>& points, const Selected& selected) {
    const int total = static_cast<int>(points.size());
    int count = total, begin = 0;
    if (total > 1 && points[0] == points[total - 1]) {
        for (int i = 0; i < total - 1; ++i)
            if (!selected(points[i])) {
                count = total - 1;
                begin = (i + 1) % count;
                break;
            }
    }
    double sum = 0;
    bool havePrevious = false;
    Point previous;
    for (int i = 0; i < count; ++i) {
        const Point& p = points[(begin + i) % count];
        if (!selected(p)) continue;
        if (havePrevious && std::abs(p.x - previous.x) + std::abs(p.y - previous.y) <= 2)
            sum += std::hypot(p.x - previous.x, p.y - previous.y);
        previous = p;
        havePrevious = true;
    }
    return sum * 0.5;
}

}  // namespace fuzz
}  // namespace tqcv

#endif  // TQCV_FUZZ_BLOB_ORACLE_HPP
