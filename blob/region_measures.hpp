// Region measures of a blob's pixels as scikit-image's regionprops defines them: the moment
// matrices in box coordinates, the inertia tensor, the convex image, the filled image, the
// 4-neighbourhood and Crofton perimeters and the largest Feret diameter, each computed from the
// runs of the blob's pixels.
#ifndef TQCV_BLOB_REGION_MEASURES_HPP
#define TQCV_BLOB_REGION_MEASURES_HPP

#include <cstdint>
#include <vector>

#include <tqcvtools/blob.hpp>

namespace tqcv {
namespace detail {

// Moments of the pixels (unit masses at their centres) in the box's coordinates: row r and
// column c counted from the box's top-left pixel. Index [i][j] is the power i of the row and j
// of the column, the order scikit-image indexes them in.
struct RegionMoments {
    double area = 0;                               // pixel count
    int minX = 0, minY = 0, maxX = -1, maxY = -1;  // inclusive box; empty when maxX < minX
    double raw[4][4] = {};
    double central[4][4] = {};
    double centroidRow = 0, centroidCol = 0;  // in the box
    // Exact integer sums in the box's coordinates, for the tests that rounding must not decide;
    // kept (exactSums) when they cannot overflow: a box below 2^16 pixels a side.
    bool exactSums = false;
    uint64_t count = 0, sumX = 0, sumY = 0, sumXX = 0, sumYY = 0, sumXY = 0;
};

// Exact comparisons of the second moments from the integer sums (exactSums): whether the
// spreads along x and y are equal (mu20 == mu02), and the sign of mu11.
bool equalSpreads(const RegionMoments& m);
int mixedMomentSign(const RegionMoments& m);

// Measures that need the pixels' layout, not their sums alone.
struct RegionShapeMeasures {
    double convexArea = 0;  // pixel centres inside or on the hull of the pixels' edge midpoints
    double filledArea = 0;  // pixels plus the background that no 8-connected path leads out of
    double perimeter = 0;   // 4-neighbourhood border pixels weighted by their border neighbours
    double crofton = 0;     // Crofton's formula over 2x2 windows, four directions
    double feretMax = 0;    // largest distance between the convex image's edge midpoints
};

// `pixels`: the blob's runs, row by row from the top, each row's from the left.
RegionMoments regionMoments(const std::vector<PixelRun>& pixels);
RegionShapeMeasures regionShape(const std::vector<PixelRun>& pixels, const RegionMoments& moments);

// The normalised central moment [i][j]: central / area^((i + j) / 2 + 1); NaN for i + j < 2.
double normalisedMoment(const double (&central)[4][4], int i, int j);
// Hu's invariant k (1 to 7) of normalised moments indexed [row power][column power].
double huInvariant(const double (&central)[4][4], int k);

// The inertia tensor [[T00, T01], [T01, T11]] (T00 along the columns, x) and its eigenvalues,
// largest first and neither below 0.
struct Inertia {
    double t00 = 0, t01 = 0, t11 = 0;
    double large = 0, small = 0;
};
Inertia inertiaOf(const RegionMoments& moments);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_REGION_MEASURES_HPP
