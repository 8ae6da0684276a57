// Shape measures of a blob's outer boundary points through their convex hull: area, the
// caliper diameters (Feret) and the smallest-area rectangle by rotating calipers, and the
// smallest enclosing circle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "blob/blob_measures.hpp"

namespace tqcv {
namespace detail {

namespace {

constexpr long double kDegreesPerRadian = 57.295779513082320876798154814105170L;

struct Vec {
    int64_t x, y;
};

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
int64_t cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
int64_t dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
int64_t squaredLength(Vec a) { return dot(a, a); }

// The direction of a vector in image coordinates as an angle in [0, 180): counterclockwise from
// the x axis as the image is displayed, with y upwards.
double directionAngle(long double dx, long double dy) {
    long double degrees = std::atan2(-dy, dx) * kDegreesPerRadian;
    if (degrees < 0) degrees += 180;
    if (degrees >= 180) degrees -= 180;
    return static_cast<double>(degrees);
}

double perpendicularAngle(Vec edge) {
    double degrees =
        directionAngle(static_cast<long double>(edge.x), static_cast<long double>(edge.y)) + 90.0;
    return degrees >= 180.0 ? degrees - 180.0 : degrees;
}

// The convex hull's vertices, no three in a line, in order around it, starting from its
// top-left vertex (smallest y, then smallest x). A hull vertex is the leftmost or rightmost
// point of its row, so only those are looked at: the rows' extremes come in (y, x) order for
// the monotone chain without a sort.
void convexHull(const CvPoint* points, size_t count, std::vector<Vec>& rows,
                std::vector<Vec>& hull) {
    hull.clear();
    if (count == 0) return;
    int minY = points[0].y, maxY = points[0].y;
    for (size_t i = 1; i < count; ++i) {
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    // rows[r] = (smallest x, largest x) of row minY + r; the points are unit steps apart, so
    // there are no more rows than points.
    const size_t rowCount = static_cast<size_t>(int64_t(maxY) - minY + 1);
    rows.assign(rowCount, Vec{INT64_MAX, INT64_MIN});
    for (size_t i = 0; i < count; ++i) {
        Vec& r = rows[static_cast<size_t>(int64_t(points[i].y) - minY)];
        r.x = std::min<int64_t>(r.x, points[i].x);
        r.y = std::max<int64_t>(r.y, points[i].x);
    }
    std::vector<Vec> sorted;  // (x, y) points in (y, x) order
    sorted.reserve(2 * rowCount);
    for (size_t r = 0; r < rowCount; ++r) {
        if (rows[r].x > rows[r].y) continue;  // a row the points skip (not for a boundary)
        const int64_t y = int64_t(minY) + static_cast<int64_t>(r);
        sorted.push_back({rows[r].x, y});
        if (rows[r].y != rows[r].x) sorted.push_back({rows[r].y, y});
    }
    if (sorted.size() == 1) {
        hull = sorted;
        return;
    }
    // Andrew's monotone chain in (y, x) order: one chain down the right side... then back up.
    auto turn = [](Vec o, Vec a, Vec b) { return cross(a - o, b - o); };
    hull.resize(2 * sorted.size());
    size_t k = 0;
    for (const Vec& p : sorted) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], p) >= 0) --k;
        hull[k++] = p;
    }
    for (size_t i = sorted.size() - 1, lower = k + 1; i-- > 0;) {
        const Vec& p = sorted[i];
        while (k >= lower && turn(hull[k - 2], hull[k - 1], p) >= 0) --k;
        hull[k++] = p;
    }
    hull.resize(k - 1);  // the last point repeats the first
}

// Rotating calipers over the hull's edges: for each edge, the vertex farthest from its line
// (the width across it) and the vertices farthest along it either way (the rectangle on it).
// The diameter is found among the antipodal pairs met on the way.
void calipers(const std::vector<Vec>& hull, ShapeMeasures& m) {
    const size_t n = hull.size();
    auto at = [&](size_t i) { return hull[i % n]; };
    auto height = [&](size_t i, size_t k) {  // |cross| of edge i with vertex k
        const Vec e = at(i + 1) - at(i);
        const int64_t c = cross(e, at(k) - at(i));
        return c < 0 ? -c : c;
    };
    auto along = [&](size_t i, size_t k) { return dot(at(i + 1) - at(i), at(k) - at(i)); };

    int64_t bestSquared = -1;
    double bestAngle = 0;
    auto diameter = [&](Vec a, Vec b) {
        const int64_t d = squaredLength(b - a);
        if (d < bestSquared) return;
        const double angle = directionAngle(static_cast<long double>(b.x - a.x),
                                            static_cast<long double>(b.y - a.y));
        if (d > bestSquared || angle < bestAngle) {
            bestSquared = d;
            bestAngle = angle;
        }
    };

    // Starting pointers for edge 0 by a full scan, then each only ever moves forwards.
    size_t far = 0, ahead = 0, behind = 0;
    for (size_t k = 1; k < n; ++k) {
        if (height(0, k) > height(0, far)) far = k;
        if (along(0, k) > along(0, ahead)) ahead = k;
        if (along(0, k) < along(0, behind)) behind = k;
    }
    long double bestWidth = -1, bestArea = -1;
    for (size_t i = 0; i < n; ++i) {
        while (height(i, far + 1) > height(i, far)) ++far;
        while (along(i, ahead + 1) > along(i, ahead)) ++ahead;
        while (along(i, behind + 1) < along(i, behind)) ++behind;
        // Both ends of the edge are antipodal to the far vertex, and to the next one when it
        // lies as far (an edge parallel to this one).
        for (size_t k : {far, far + 1}) {
            if (k != far && height(i, k) != height(i, far)) continue;
            diameter(at(i), at(k));
            diameter(at(i + 1), at(k));
        }
        const Vec e = at(i + 1) - at(i);
        const long double length = std::sqrt(static_cast<long double>(squaredLength(e)));
        const long double width = static_cast<long double>(height(i, far)) / length;
        const long double side =
            static_cast<long double>(along(i, ahead) - along(i, behind)) / length;
        if (bestWidth < 0 || width < bestWidth) {
            bestWidth = width;
            m.feretMin = static_cast<double>(width);
            m.feretMinAngle = perpendicularAngle(e);
        }
        const long double area = width * side;
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            const bool alongLonger = side >= width;
            m.rectWidth = static_cast<double>(alongLonger ? side : width);
            m.rectHeight = static_cast<double>(alongLonger ? width : side);
            m.rectAngle = alongLonger ? directionAngle(static_cast<long double>(e.x),
                                                       static_cast<long double>(e.y))
                                      : perpendicularAngle(e);
        }
    }
    m.feretMax = static_cast<double>(std::sqrt(static_cast<long double>(bestSquared)));
    m.feretMaxAngle = bestAngle;
}

struct Circle {
    long double x, y, r2;
    bool holds(const Vec& p) const {
        const long double dx = p.x - x, dy = p.y - y;
        // A relative margin for the rounding of the centre: points on the circle stay in it.
        return dx * dx + dy * dy <= r2 * (1 + 1e-12L) + 1e-18L;
    }
};

Circle circleOn(const Vec& a, const Vec& b) {
    const long double x = (a.x + b.x) / 2.0L, y = (a.y + b.y) / 2.0L;
    const long double dx = a.x - x, dy = a.y - y;
    return {x, y, dx * dx + dy * dy};
}

Circle circleThrough(const Vec& a, const Vec& b, const Vec& c) {
    const long double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const long double d = 2 * (bx * cy - by * cx);
    if (d == 0) {  // in a line: the circle on the two farthest apart
        const Circle ab = circleOn(a, b), ac = circleOn(a, c), bc = circleOn(b, c);
        return ab.r2 >= ac.r2 && ab.r2 >= bc.r2 ? ab : ac.r2 >= bc.r2 ? ac : bc;
    }
    const long double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const long double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    return {a.x + ux, a.y + uy, ux * ux + uy * uy};
}

// The smallest circle around the points, by the incremental method in an order fixed by a
// small generator, so that the result does not depend on the hull's order and the expected
// time is linear.
double enclosingRadius(std::vector<Vec> points) {
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(points.size());
    for (size_t i = points.size(); i > 1; --i) {
        state = state * 1664525u + 1013904223u;
        std::swap(points[i - 1], points[state % i]);
    }
    Circle c{static_cast<long double>(points[0].x), static_cast<long double>(points[0].y), 0};
    for (size_t i = 1; i < points.size(); ++i) {
        if (c.holds(points[i])) continue;
        c = {static_cast<long double>(points[i].x), static_cast<long double>(points[i].y), 0};
        for (size_t j = 0; j < i; ++j) {
            if (c.holds(points[j])) continue;
            c = circleOn(points[i], points[j]);
            for (size_t k = 0; k < j; ++k)
                if (!c.holds(points[k])) c = circleThrough(points[i], points[j], points[k]);
        }
    }
    return static_cast<double>(std::sqrt(c.r2));
}

}  // namespace

ShapeMeasures measurePoints(const CvPoint* points, size_t count) {
    ShapeMeasures m{};
    thread_local std::vector<Vec> rows, hull;
    convexHull(points, count, rows, hull);
    if (hull.size() <= 1) return m;
    if (hull.size() == 2) {
        const Vec d = hull[1] - hull[0];
        m.feretMax = m.rectWidth = std::sqrt(static_cast<double>(squaredLength(d)));
        m.feretMaxAngle = m.rectAngle =
            directionAngle(static_cast<long double>(d.x), static_cast<long double>(d.y));
        m.feretMinAngle = perpendicularAngle(d);
        m.circleRadius = m.feretMax / 2;
        return m;
    }
    int64_t twiceArea = 0;
    for (size_t i = 0; i < hull.size(); ++i)
        twiceArea += cross(hull[i] - hull[0], hull[(i + 1) % hull.size()] - hull[0]);
    m.hullArea = static_cast<double>(twiceArea < 0 ? -twiceArea : twiceArea) / 2;
    calipers(hull, m);
    m.circleRadius = enclosingRadius(hull);
    return m;
}

}  // namespace detail
}  // namespace tqcv
