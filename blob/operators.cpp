// Feature operators: each measures one blob through the blob's own operations.
#include <cmath>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"
#include "blob/blob_measures.hpp"
#include "blob/operator_basics.hpp"

namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kPi = 3.141592653589793;
// Pi / 180, for the ellipse angle, which is in degrees.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kSmallestStart = 2147483647.0;  // start value when the smallest is kept
constexpr double kLargestStart = -2147483648.0;  // start value when the largest is kept

using tqcv::detail::BlobAccess;

// The outer boundary's points (a blob of one pixel: that point, held in `single`), or null when
// there are none.
CvSeq* outerPoints(CBlob& blob, BlobAccess::PointHeader& single) {
    // The result may refer to `single`, so the caller must keep that header alive while it reads
    // the points. An empty sequence is turned into null, which leaves callers one case to test.
    CvSeq* points = BlobAccess::outerPoints(blob, single);
    return points && points->total > 0 ? points : nullptr;
}

// Row fixes y and compares x; Column fixes x and compares y.
enum class Line { Row, Column };
enum class Keep { Smallest, Largest };

// The extreme x of the outer boundary points on a row (or extreme y of those on a column).
double extremeOnLine(CBlob& blob, Line line, double linePosition, Keep keep) {
    // This start value is also the result when there are no points or none lies on the line, so
    // callers can get 2147483647 or -2147483648 back.
    const double start = keep == Keep::Smallest ? kSmallestStart : kLargestStart;
    BlobAccess::PointHeader single;
    CvSeq* points = outerPoints(blob, single);
    if (!points) return start;
    double result = start;
    CvSeqReader reader;
    cvStartReadSeq(points, &reader, 0);
    // The sequence reader goes round to the beginning after the last element, so the count has to
    // end the loop.
    for (int i = 0; i < points->total; ++i) {
        CvPoint point;
        CV_READ_SEQ_ELEM(point, reader);
        const double along = line == Line::Row ? point.y : point.x;
        const double across = line == Line::Row ? point.x : point.y;
        // Exact comparison works because point coordinates are whole numbers and the callers pass
        // an edge of the blob's box. For row 4 and the points (7, 4), (3, 4), (5, 6), the smallest
        // is 3: the third point is skipped.
        if (along != linePosition) continue;
        if (keep == Keep::Smallest ? across < result : across > result) result = across;
    }
    return result;
}

// Sides of the rectangle with the blob's perimeter and area; length 0 when it has none.
struct RectangleModel {
    double length;   // L
    double breadth;  // B, meaningful only when L > 0
};

RectangleModel rectangleModel(CBlob& blob) {
    const double area = blob.Area();
    const double perimeter = blob.Perimeter();
    // From P = 2(L + B) and A = LB follows L = (P + sqrt(P * P - 16A)) / 4. For P = 20 and A = 24,
    // t is 16, so L = 24 / 4 = 6 and B = 24 / 6 = 4.
    const double t = perimeter * perimeter - 16.0 * area;
    double l = perimeter;
    // Round shapes can have more area than any rectangle of their perimeter, which makes t
    // negative. The root is then left out and L is P / 4: for P = 12 and A = 16, L is 3 and B is
    // 5.33, so L is not necessarily the larger side.
    if (t > 0) l += std::sqrt(t);
    l *= 0.25;
    // A perimeter of 0 ends here, before the division by l.
    if (l <= 0) return {0.0, 0.0};
    return {l, area / l};
}

// Length, breadth and elongation choose through these two helpers, because rectangleModel can give
// a breadth above its length.
double largerSide(const RectangleModel& r) { return r.length > r.breadth ? r.length : r.breadth; }
double smallerSide(const RectangleModel& r) { return r.breadth > r.length ? r.length : r.breadth; }

// Area and closed length of the convex hull (0 without hull), each the absolute value of
// OpenCV's measure of the hull GetConvexHull makes, which is cleared afterwards. The first hull
// measure of a blob with a block keeps both: the hull comes from the points, which stand still
// from the first measure on, so a later hull would be the same.
struct HullMeasures {
    double area;
    double perimeter;
};

HullMeasures measureHull(CBlob& blob) {
    // The hull of one point has no area and no length; it needs no storage to say so.
    CvPoint point;
    if (BlobAccess::singlePoint(*blob.GetExternalContour(), point)) return {0.0, 0.0};
    // Without a cache the hull is made again on each call.
    tqcv::detail::MeasureCache* cache = BlobAccess::measureCache(blob);
    if (cache && cache->hullKnown) return {cache->hullArea, cache->hullPerimeter};
    HullMeasures m{0.0, 0.0};
    // When no hull is made both measures stay 0, and those zeros are kept in the cache like any
    // other result.
    if (CvSeq* hull = blob.GetConvexHull()) {
        m.area = std::fabs(cvContourArea(hull, CV_WHOLE_SEQ, 0));
        // The last argument closes the curve, so the side from the last hull point back to the
        // first is counted.
        m.perimeter = std::fabs(cvArcLength(hull, CV_WHOLE_SEQ, 1));
        // Both measures must be taken before this, as it empties the sequence.
        cvClearSeq(hull);
    }
    if (cache) {
        cache->hullArea = m.area;
        cache->hullPerimeter = m.perimeter;
        cache->hullKnown = true;
    }
    return m;
}

double hullPerimeter(CBlob& blob) { return measureHull(blob).perimeter; }

}  // namespace

COperadorBlob::COperadorBlob() = default;
COperadorBlob::COperadorBlob(const COperadorBlob&) = default;
// The base part has nothing to copy. The derived classes' defaulted assignments call this and then
// copy their own parameters.
COperadorBlob& COperadorBlob::operator=(const COperadorBlob&) { return *this; }
COperadorBlob::~COperadorBlob() = default;
// Lets an operator object be given where a pointer is expected. The pointer is to the object
// itself, so one taken from a temporary is good only until the end of the full expression.
COperadorBlob::operator COperadorBlob*() { return this; }

// The name is the spelling used in these lines, so GetNom() of the first gives "CBlobGetID".
// Renaming a class changes that text too.
TQCV_BLOB_OPERATOR_BASICS(CBlobGetID)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetArea)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetPerimeter)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMoment)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetCompactness)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetLength)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetBreadth)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetElongation)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetRoughness)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetAreaElipseRatio)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetAxisRatio)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMajorAxisLength)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMinorAxisLength)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetOrientation)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetOrientationCos)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMinX)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMinY)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMaxX)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMaxY)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetDiffX)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetDiffY)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetXCenter)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetYCenter)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetDistanceFromPoint)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMinXatMinY)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMinYatMaxX)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMaxXatMaxY)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMaxYatMinX)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetHullArea)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetHullPerimeter)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetExternPerimeter)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetExternPerimeterRatio)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetExternHullPerimeterRatio)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetExterior)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetMean)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetStdDev)
TQCV_BLOB_OPERATOR_BASICS(CBlobGetXYInside)

// ---- Parameter constructors ----------------------------------------------------------------

CBlobGetMoment::CBlobGetMoment(int p, int q) : m_p(p), m_q(q) {}

// The position is in the same coordinates as the blob's bounding box, from which the distance is
// taken.
CBlobGetDistanceFromPoint::CBlobGetDistanceFromPoint(double x, double y) : m_x(x), m_y(y) {}

CBlobGetXYInside::CBlobGetXYInside(CvPoint2D32f point) : m_point(point) {}

// The image is only remembered here and read when a blob is measured, so it must still exist then.
CBlobGetMean::CBlobGetMean(IplImage* image) : m_image(image) {}

CBlobGetStdDev::CBlobGetStdDev(IplImage* image) : m_image(image) {}

// The four border operators share their parameters.
#define TQCV_BLOB_BORDER_CONSTRUCTOR(Name)                 \
    Name::Name(IplImage* mask, bool xBorder, bool yBorder) \
        : m_mask(mask), m_xBorder(xBorder), m_yBorder(yBorder) {}

// The mask and the two border flags are stored as given and handed on unchanged at each
// measurement.
TQCV_BLOB_BORDER_CONSTRUCTOR(CBlobGetExternPerimeter)
TQCV_BLOB_BORDER_CONSTRUCTOR(CBlobGetExternPerimeterRatio)
TQCV_BLOB_BORDER_CONSTRUCTOR(CBlobGetExternHullPerimeterRatio)
TQCV_BLOB_BORDER_CONSTRUCTOR(CBlobGetExterior)

#undef TQCV_BLOB_BORDER_CONSTRUCTOR

// ---- Size and shape ------------------------------------------------------------------------

double CBlobGetID::operator()(CBlob& blob) { return static_cast<double>(blob.GetID()); }

double CBlobGetArea::operator()(CBlob& blob) { return blob.Area(); }

double CBlobGetPerimeter::operator()(CBlob& blob) { return blob.Perimeter(); }

double CBlobGetMoment::operator()(CBlob& blob) { return blob.Moment(m_p, m_q); }

double CBlobGetCompactness::operator()(CBlob& blob) {
    const double area = blob.Area();
    // Tested before the division; a blob without area gets 0. A true circle would give 1, and less
    // compact shapes give more: a square with perimeter 40 and area 100 gives 1600 / 1256.6, about
    // 1.27.
    if (area == 0) return 0.0;
    const double perimeter = blob.Perimeter();
    return perimeter * perimeter / (area * kFourPi);
}

double CBlobGetLength::operator()(CBlob& blob) {
    const RectangleModel r = rectangleModel(blob);
    // For the model 6 by 4 this is 6; for the round case with L = 3 and B = 5.33 it is 5.33.
    return r.length <= 0 ? 0.0 : largerSide(r);
}

double CBlobGetBreadth::operator()(CBlob& blob) {
    const RectangleModel r = rectangleModel(blob);
    return r.length <= 0 ? 0.0 : smallerSide(r);
}

double CBlobGetElongation::operator()(CBlob& blob) {
    const RectangleModel r = rectangleModel(blob);
    // The larger side is on top, so the 6 by 4 model gives 1.5, and a model whose breadth exceeds
    // its length does not fall below 1.
    return r.length <= 0 ? 0.0 : largerSide(r) / smallerSide(r);
}

double CBlobGetRoughness::operator()(CBlob& blob) {
    const double hull = hullPerimeter(blob);
    // The boundary's length against that of its hull: 30 against 24 gives 1.25. Dents in the
    // outline lengthen the boundary but not the hull, which raises the ratio.
    return hull == 0 ? 0.0 : blob.Perimeter() / hull;
}

// ---- Ellipse -------------------------------------------------------------------------------

double CBlobGetAreaElipseRatio::operator()(CBlob& blob) {
    const double area = blob.Area();
    if (area == 0) return 0.0;
    const CvBox2D ellipse = blob.GetEllipse();
    // The box holds full axis lengths while the ellipse's area is pi times the two half axes. Axes
    // of 10 and 6 give pi * 5 * 3 = 47.1, which for a blob of area 45 is a ratio of 1.05.
    const double halfWidth = static_cast<double>(ellipse.size.width) * 0.5;
    const double halfHeight = static_cast<double>(ellipse.size.height) * 0.5;
    return kPi * halfWidth * halfHeight / area;
}

double CBlobGetAxisRatio::operator()(CBlob& blob) {
    const double major = CBlobGetMajorAxisLength()(blob);
    // A major axis of 0 gives 0 and avoids the division; otherwise axes of 10 and 6 give 0.6.
    if (major == 0) return 0.0;
    return CBlobGetMinorAxisLength()(blob) / major;
}

// The box's width is taken as the major axis without comparing it with the height, so these
// operators and the axis ratio depend on GetEllipse keeping that order.
double CBlobGetMajorAxisLength::operator()(CBlob& blob) { return blob.GetEllipse().size.width; }

double CBlobGetMinorAxisLength::operator()(CBlob& blob) { return blob.GetEllipse().size.height; }

double CBlobGetOrientation::operator()(CBlob& blob) { return blob.GetEllipse().angle; }

double CBlobGetOrientationCos::operator()(CBlob& blob) {
    // The absolute value makes angles mirrored about the vertical equal: 60 and 120 degrees both
    // give 0.5.
    return std::fabs(std::cos(static_cast<double>(blob.GetEllipse().angle) * kRadiansPerDegree));
}

// ---- Bounding box --------------------------------------------------------------------------

double CBlobGetMinX::operator()(CBlob& blob) { return blob.MinX(); }

double CBlobGetMinY::operator()(CBlob& blob) { return blob.MinY(); }

double CBlobGetMaxX::operator()(CBlob& blob) { return blob.MaxX(); }

double CBlobGetMaxY::operator()(CBlob& blob) { return blob.MaxY(); }

// Taken from the box's own width, not from MaxX() - MinX(), so the two need not be assumed equal.
double CBlobGetDiffX::operator()(CBlob& blob) { return blob.GetBoundingBox().width; }

double CBlobGetDiffY::operator()(CBlob& blob) { return blob.GetBoundingBox().height; }

double CBlobGetXCenter::operator()(CBlob& blob) {
    // The middle of the bounding box, not the centre of mass; edges at 10 and 15 give 12.5.
    return blob.MinX() + (blob.MaxX() - blob.MinX()) * 0.5;
}

double CBlobGetYCenter::operator()(CBlob& blob) {
    return blob.MinY() + (blob.MaxY() - blob.MinY()) * 0.5;
}

double CBlobGetDistanceFromPoint::operator()(CBlob& blob) {
    // Measured from the bounding box's centre, through the two centre operators. A centre of (3,
    // 4) is at distance 5 from the point (0, 0).
    const double dx = m_x - CBlobGetXCenter()(blob);
    const double dy = m_y - CBlobGetYCenter()(blob);
    return std::sqrt(dy * dy + dx * dx);
}

// ---- Extreme points of the outer boundary --------------------------------------------------

double CBlobGetMinXatMinY::operator()(CBlob& blob) {
    // Two steps: the box gives the row, then the boundary points on that row are searched. The
    // other three operators here do the same with another edge and another extreme.
    return extremeOnLine(blob, Line::Row, blob.MinY(), Keep::Smallest);
}

double CBlobGetMinYatMaxX::operator()(CBlob& blob) {
    return extremeOnLine(blob, Line::Column, blob.MaxX(), Keep::Smallest);
}

double CBlobGetMaxXatMaxY::operator()(CBlob& blob) {
    return extremeOnLine(blob, Line::Row, blob.MaxY(), Keep::Largest);
}

double CBlobGetMaxYatMinX::operator()(CBlob& blob) {
    // The largest y is the lowest point on the image, as rows are numbered downwards.
    return extremeOnLine(blob, Line::Column, blob.MinX(), Keep::Largest);
}

// ---- Convex hull ---------------------------------------------------------------------------

double CBlobGetHullArea::operator()(CBlob& blob) { return measureHull(blob).area; }

// Shares measureHull with the hull area and the roughness, so for a blob with a cache the hull is
// made once for all of them.
double CBlobGetHullPerimeter::operator()(CBlob& blob) { return hullPerimeter(blob); }

// ---- Border and mask measures --------------------------------------------------------------

double CBlobGetExternPerimeter::operator()(CBlob& blob) {
    // MeasureTable gives features marked as needing a mask a copy of the blob, so that the
    // caller's own blob is not the one measured here.
    return blob.ExternPerimeter(m_mask, m_xBorder, m_yBorder);
}

double CBlobGetExternPerimeterRatio::operator()(CBlob& blob) {
    const double external = blob.ExternPerimeter(m_mask, m_xBorder, m_yBorder);
    const double perimeter = blob.Perimeter();
    // With a perimeter of 0 the external length itself is returned instead of a ratio. Otherwise
    // 12 of a perimeter of 48 gives 0.25.
    return perimeter == 0 ? external : external / perimeter;
}

double CBlobGetExternHullPerimeterRatio::operator()(CBlob& blob) {
    const double external = blob.ExternPerimeter(m_mask, m_xBorder, m_yBorder);
    const double hull = hullPerimeter(blob);
    // The same rule as for the plain perimeter, with the hull's length as divisor: a hull of
    // length 0 gives the external length unchanged.
    return hull == 0 ? external : external / hull;
}

double CBlobGetExterior::operator()(CBlob& blob) {
    // Operators return a double, so the yes or no answer becomes 1 or 0.
    return blob.Exterior(m_mask, m_xBorder, m_yBorder) ? 1.0 : 0.0;
}

// ---- Grey levels and point inclusion -------------------------------------------------------

double CBlobGetMean::operator()(CBlob& blob) { return blob.Mean(m_image); }

double CBlobGetStdDev::operator()(CBlob& blob) { return blob.StdDev(m_image); }

double CBlobGetXYInside::operator()(CBlob& blob) {
    BlobAccess::PointHeader single;
    CvSeq* points = outerPoints(blob, single);
    if (!points) return 0.0;
    // Without distance measuring the test gives a positive value inside, 0 on the boundary and a
    // negative one outside, so boundary points count as inside. Only the outer boundary is tested:
    // a point in a hole of the blob counts as inside too.
    return cvPointPolygonTest(points, m_point, 0) >= 0 ? 1.0 : 0.0;
}
