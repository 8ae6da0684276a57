// The feature operators of the region measures: the pixel ones read the blob's cached region
// measures, the grey ones one grey region measurement of their image.
#include <cmath>
#include <limits>

#include <tqcvtools/blob.hpp>

#include "blob/blob_measures.hpp"
#include "blob/operator_basics.hpp"
#include "blob/region_grey.hpp"
#include "blob/region_measures.hpp"

using tqcv::detail::GreyRegion;
using tqcv::detail::Inertia;
using tqcv::detail::MeasureCache;
using tqcv::detail::normalisedMoment;
using tqcv::detail::RegionMoments;
using tqcv::detail::RegionShapeMeasures;

namespace {

// Defines the call operators that turn one blob into one number, for region features of its pixels
// or of the grey levels under it. Two macros supply the shared body: fetch the measurement, return
// 0 when it is empty, otherwise evaluate the expression given for that feature. Most expressions
// only pick a field or a matrix entry; the helpers here derive orientation, aspect ratio, weighted
// Hu invariants and box size. A measurement is fetched before its expression runs, so the helpers
// can divide by the area without testing it. The shape measures are requested from within the
// expression instead, so a moment feature does not pay for them.
constexpr double kPi = 3.141592653589793;

// A blob without pixels (or without grey levels) measures 0 throughout; the expressions below
// are for the others.

// scikit-image's orientation: the angle from the rows' axis to the major axis. Its case of
// equal diagonal entries is decided on the exact integer sums, not on rounded moments: there
// the answer is ±π/4 by the sign of the tensor's off-diagonal entry (-mu11). (Boxes of 2^16
// pixels a side or more decide on the moments, as scikit-image does.)
double orientationOf(const RegionMoments& m, const Inertia& t) {
    // Rounded moments can leave a tiny difference where the spreads are really equal. For a filled
    // square the off-diagonal entry is 0 as well, so atan2 would then turn two rounding residues
    // into an arbitrary angle. Comparing integers keeps such regions out of the general formula.
    const bool equal = m.exactSums ? tqcv::detail::equalSpreads(m) : t.t00 - t.t11 == 0;
    if (equal) {
        // Only "positive or not" matters to the return below, so the fallback yields just 1 or 0.
        // It tests t01 < 0 because the tensor holds the mixed moment negated. A mixed moment of
        // exactly 0 shares the branch of the negative ones.
        const int sign = m.exactSums ? tqcv::detail::mixedMomentSign(m) : (t.t01 < 0 ? 1 : 0);
        return sign > 0 ? -kPi / 4 : kPi / 4;
    }
    // The tensor fixes twice the angle, hence the half, and the result lies within ±π/2. With t00
    // = 1, t11 = 3 and t01 = -1 this is atan2(2, 2) / 2 = π/8. A vertical line has t00 = t01 = 0
    // and gives 0, the direction of the rows' axis. atan2 also copes with a second argument that
    // rounds to 0 although the exact sums differ.
    return 0.5 * std::atan2(-2 * t.t01, t.t11 - t.t00);
}

// Major over minor axis of the ellipse of the pixels taken as unit squares: each pixel adds
// 1/12 to both variances, so the ratio stays finite for lines.
double aspectRatioOf(const RegionMoments& m) {
    // The matrix index is [row power][column power], so a is the variance along x and c the one
    // along y. Swapping them would leave the ratio unchanged, since it depends only on the two
    // eigenvalues. The added 1/12 is the variance of a unit-wide uniform strip. Area must not be 0
    // here; the macro's test sees to that.
    const double a = m.central[0][2] / m.area + 1.0 / 12, c = m.central[2][0] / m.area + 1.0 / 12;
    // No 1/12 here: a unit square is symmetric, so it adds nothing to the covariance. The sign
    // does not matter either, as b is only used squared.
    const double b = m.central[1][1] / m.area;
    // These give the eigenvalues of the symmetric matrix [[a, b], [b, c]], which are mean + radius
    // and mean - radius.
    const double mean = (a + c) / 2, radius = std::hypot((a - c) / 2, b);
    // The smaller eigenvalue comes from the determinant, which is the product of the two, because
    // mean - radius would lose digits for long thin regions. The division is sound since large is
    // at least 1/12. Three pixels in a row give a = 2/3 + 1/12 = 0.75, c = 1/12 and b = 0, so
    // large = 0.75 and small = 0.0625 / 0.75 = 1/12.
    const double large = mean + radius, small = (a * c - b * b) / large;
    // Eigenvalues are variances, and axis lengths go with their square roots. The three-pixel row
    // gives sqrt(9) = 3, its length over its width, and a single pixel gives 1. Apart from
    // rounding the ratio is never below 1, so its reciprocal, used for the roundness, stays within
    // 0 to 1.
    return std::sqrt(large / small);
}

// Hu's invariant k with x the column, as hu1 to hu7 give them: the moments taken transposed.
double weightedHu(const GreyRegion& g, int k) {
    // A separate matrix is filled because g is a const reference that other features may share.
    // The order of the indices matters: swapping the axes mirrors the region, which leaves the
    // first six invariants alone but flips the sign of the seventh.
    double transposed[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) transposed[i][j] = g.central[j][i];
    return tqcv::detail::huInvariant(transposed, k);
}

// Box bounds are inclusive, hence the + 1: columns 2 to 5 make 4. The default empty box, from 0 to
// -1, gives 0 a side.
double boxPixels(const RegionMoments& m) {
    // Each side is converted before multiplying, so the product is formed in double. A box of
    // 50000 by 50000 holds 2.5e9 pixels, beyond a 32-bit int.
    return double(m.maxX - m.minX + 1) * double(m.maxY - m.minY + 1);
}

}  // namespace

// m: the region moments, t: their inertia tensor, shape: the region's shape measures (computed
// only by the operators that name it).
#define TQCV_REGION_MEASURE(Name, expression)                                \
    TQCV_BLOB_OPERATOR_BASICS(Name)                                          \
    double Name::operator()(CBlob& blob) {                                   \
        MeasureCache local;                                                  \
        const RegionMoments& m = tqcv::detail::regionMomentsOf(blob, local); \
        const Inertia t = tqcv::detail::inertiaOf(m);                        \
        auto shapeOf = [&]() -> const RegionShapeMeasures& {                 \
            return tqcv::detail::regionShapeOf(blob, local);                 \
        };                                                                   \
        (void)t;                                                             \
        (void)shapeOf;                                                       \
        return m.area == 0 ? 0.0 : (expression);                             \
    }

// Unlike the pixel macro, this one also defines a constructor, which keeps the image to be
// measured at each call. The expression is pasted in as text and relies on the name g, so renaming
// that variable breaks the list below. local is declared before g because the returned reference
// may point into it and must stay valid until the expression is done. The conditional skips the
// expression when the count is 0.
#define TQCV_REGION_GREY_MEASURE(Name, expression)                              \
    TQCV_BLOB_OPERATOR_BASICS(Name)                                             \
    Name::Name(IplImage* image) : m_image(image) {}                             \
    double Name::operator()(CBlob& blob) {                                      \
        MeasureCache local;                                                     \
        const GreyRegion& g = tqcv::detail::greyRegionOf(blob, m_image, local); \
        return g.count == 0 ? 0.0 : (expression);                               \
    }

// Digits in the moment names are the row power, then the column power, so 01 is the first moment
// along x. The axis lengths use 4 * sqrt(eigenvalue) because a solid ellipse has a quarter of its
// squared semi-axis as variance: an eigenvalue of 4 gives a length of 8. They lack the 1/12 of
// aspectRatioOf, so a three-pixel row has a minor length of 0 but an aspect ratio of 3. Tensor
// entries 01 and 10 read the same field, as the tensor is symmetric. Normalised moments 00, 01 and
// 10 are NaN for a blob with pixels, yet 0 for an empty one.
TQCV_REGION_MEASURE(CBlobGetAreaBbox, boxPixels(m))
TQCV_REGION_MEASURE(CBlobGetAreaConvex, shapeOf().convexArea)
TQCV_REGION_MEASURE(CBlobGetAreaFilled, shapeOf().filledArea)
TQCV_REGION_MEASURE(CBlobGetAxisMajorLength, 4 * std::sqrt(t.large))
TQCV_REGION_MEASURE(CBlobGetAxisMinorLength, 4 * std::sqrt(t.small))
TQCV_REGION_MEASURE(CBlobGetCentroidLocalX, m.centroidCol)
TQCV_REGION_MEASURE(CBlobGetCentroidLocalY, m.centroidRow)
TQCV_REGION_MEASURE(CBlobGetInertiaTensor00, t.t00)
TQCV_REGION_MEASURE(CBlobGetInertiaTensor01, t.t01)
TQCV_REGION_MEASURE(CBlobGetInertiaTensor10, t.t01)
TQCV_REGION_MEASURE(CBlobGetInertiaTensor11, t.t11)
TQCV_REGION_MEASURE(CBlobGetInertiaTensorEigvals0, t.large)
TQCV_REGION_MEASURE(CBlobGetInertiaTensorEigvals1, t.small)
TQCV_REGION_MEASURE(CBlobGetPixelOrientation, orientationOf(m, t))
TQCV_REGION_MEASURE(CBlobGetPixelPerimeter, shapeOf().perimeter)
TQCV_REGION_MEASURE(CBlobGetPerimeterCrofton, shapeOf().crofton)
TQCV_REGION_MEASURE(CBlobGetFeretDiameterMax, shapeOf().feretMax)
TQCV_REGION_MEASURE(CBlobGetAspectRatio, aspectRatioOf(m))
TQCV_REGION_MEASURE(CBlobGetRoundness, 1 / aspectRatioOf(m))
TQCV_REGION_MEASURE(CBlobGetMoments00, m.raw[0][0])
TQCV_REGION_MEASURE(CBlobGetMoments01, m.raw[0][1])
TQCV_REGION_MEASURE(CBlobGetMoments02, m.raw[0][2])
TQCV_REGION_MEASURE(CBlobGetMoments03, m.raw[0][3])
TQCV_REGION_MEASURE(CBlobGetMoments10, m.raw[1][0])
TQCV_REGION_MEASURE(CBlobGetMoments11, m.raw[1][1])
TQCV_REGION_MEASURE(CBlobGetMoments12, m.raw[1][2])
TQCV_REGION_MEASURE(CBlobGetMoments13, m.raw[1][3])
TQCV_REGION_MEASURE(CBlobGetMoments20, m.raw[2][0])
TQCV_REGION_MEASURE(CBlobGetMoments21, m.raw[2][1])
TQCV_REGION_MEASURE(CBlobGetMoments22, m.raw[2][2])
TQCV_REGION_MEASURE(CBlobGetMoments23, m.raw[2][3])
TQCV_REGION_MEASURE(CBlobGetMoments30, m.raw[3][0])
TQCV_REGION_MEASURE(CBlobGetMoments31, m.raw[3][1])
TQCV_REGION_MEASURE(CBlobGetMoments32, m.raw[3][2])
TQCV_REGION_MEASURE(CBlobGetMoments33, m.raw[3][3])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral00, m.central[0][0])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral01, m.central[0][1])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral02, m.central[0][2])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral03, m.central[0][3])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral10, m.central[1][0])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral11, m.central[1][1])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral12, m.central[1][2])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral13, m.central[1][3])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral20, m.central[2][0])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral21, m.central[2][1])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral22, m.central[2][2])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral23, m.central[2][3])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral30, m.central[3][0])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral31, m.central[3][1])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral32, m.central[3][2])
TQCV_REGION_MEASURE(CBlobGetMomentsCentral33, m.central[3][3])
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized00, normalisedMoment(m.central, 0, 0))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized01, normalisedMoment(m.central, 0, 1))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized02, normalisedMoment(m.central, 0, 2))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized03, normalisedMoment(m.central, 0, 3))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized10, normalisedMoment(m.central, 1, 0))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized11, normalisedMoment(m.central, 1, 1))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized12, normalisedMoment(m.central, 1, 2))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized13, normalisedMoment(m.central, 1, 3))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized20, normalisedMoment(m.central, 2, 0))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized21, normalisedMoment(m.central, 2, 1))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized22, normalisedMoment(m.central, 2, 2))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized23, normalisedMoment(m.central, 2, 3))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized30, normalisedMoment(m.central, 3, 0))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized31, normalisedMoment(m.central, 3, 1))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized32, normalisedMoment(m.central, 3, 2))
TQCV_REGION_MEASURE(CBlobGetMomentsNormalized33, normalisedMoment(m.central, 3, 3))

TQCV_REGION_GREY_MEASURE(CBlobGetIntensityMean, g.mean)
TQCV_REGION_GREY_MEASURE(CBlobGetGreyMode, g.mode)
TQCV_REGION_GREY_MEASURE(CBlobGetGreySkewness, g.skewness)
TQCV_REGION_GREY_MEASURE(CBlobGetGreyKurtosis, g.kurtosis)
TQCV_REGION_GREY_MEASURE(CBlobGetCentroidWeightedLocalX, g.centroidCol)
TQCV_REGION_GREY_MEASURE(CBlobGetCentroidWeightedLocalY, g.centroidRow)
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment1, weightedHu(g, 1))
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment2, weightedHu(g, 2))
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment3, weightedHu(g, 3))
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment4, weightedHu(g, 4))
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment5, weightedHu(g, 5))
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment6, weightedHu(g, 6))
TQCV_REGION_GREY_MEASURE(CBlobGetWeightedHuMoment7, weightedHu(g, 7))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted00, g.raw[0][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted01, g.raw[0][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted02, g.raw[0][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted03, g.raw[0][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted10, g.raw[1][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted11, g.raw[1][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted12, g.raw[1][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted13, g.raw[1][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted20, g.raw[2][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted21, g.raw[2][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted22, g.raw[2][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted23, g.raw[2][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted30, g.raw[3][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted31, g.raw[3][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted32, g.raw[3][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeighted33, g.raw[3][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral00, g.central[0][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral01, g.central[0][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral02, g.central[0][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral03, g.central[0][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral10, g.central[1][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral11, g.central[1][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral12, g.central[1][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral13, g.central[1][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral20, g.central[2][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral21, g.central[2][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral22, g.central[2][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral23, g.central[2][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral30, g.central[3][0])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral31, g.central[3][1])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral32, g.central[3][2])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedCentral33, g.central[3][3])
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized00, normalisedMoment(g.central, 0, 0))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized01, normalisedMoment(g.central, 0, 1))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized02, normalisedMoment(g.central, 0, 2))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized03, normalisedMoment(g.central, 0, 3))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized10, normalisedMoment(g.central, 1, 0))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized11, normalisedMoment(g.central, 1, 1))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized12, normalisedMoment(g.central, 1, 2))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized13, normalisedMoment(g.central, 1, 3))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized20, normalisedMoment(g.central, 2, 0))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized21, normalisedMoment(g.central, 2, 1))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized22, normalisedMoment(g.central, 2, 2))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized23, normalisedMoment(g.central, 2, 3))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized30, normalisedMoment(g.central, 3, 0))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized31, normalisedMoment(g.central, 3, 1))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized32, normalisedMoment(g.central, 3, 2))
TQCV_REGION_GREY_MEASURE(CBlobGetMomentsWeightedNormalized33, normalisedMoment(g.central, 3, 3))

#undef TQCV_REGION_GREY_MEASURE
#undef TQCV_REGION_MEASURE
