// Feature operators: names, parameters, blobs without points and hand-worked shapes.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

#include "tests/support/literal_image.hpp"

using tqcv::test::Image;
using tqcv::test::imageFrom;

namespace {

// The only blob of a tiny picture.
CBlob blobFrom(const std::vector<std::string>& rows) {
    // The picture only has to live until the blob has been taken out of the set: the blob is
    // returned by value, so each call gives an object on which nothing has been measured yet.
    Image image = imageFrom(rows);
    const CBlobResult set(image.get(), nullptr, 0);
    // An EXPECT, not an ASSERT: the fatal form needs a function returning void. A wrong count is
    // therefore reported and GetBlob(0) still runs, so a picture given here must hold exactly one
    // blob.
    EXPECT_EQ(set.GetNumBlobs(), 1);
    return set.GetBlob(0);
}

// Boundary polygons through the pixel centres: a 4 x 4 square, an 8 x 4 rectangle, a 6 x 6
// square with a 3 x 3 hole (hole boundary an octagon of area 14, length 8 + 4 sqrt 2), a
// horizontal line of length 2 (zero area, boundary walked there and back).
const std::vector<std::string> kSquare = {".......", ".#####.", ".#####.", ".#####.",
                                          ".#####.", ".#####.", "......."};
// A block of n pixels measures n - 1, because the polygon runs through pixel centres: 9 x 5 pixels
// in columns 1 to 9 and rows 1 to 5 give 8 x 4.
const std::vector<std::string> kRectangle = {"...........", ".#########.", ".#########.",
                                             ".#########.", ".#########.", ".#########.",
                                             "..........."};
// The hole boundary runs through the ring's own pixels around the hole, spanning columns and rows
// 2 to 6. That is 4 x 4 = 16 less four cut corners of 0.5 each, so 14, with four straight sides of
// 2 and four diagonals of sqrt 2.
const std::vector<std::string> kRing = {".........", ".#######.", ".#######.",
                                        ".##...##.", ".##...##.", ".##...##.",
                                        ".#######.", ".#######.", "........."};
const std::vector<std::string> kLine = {".....", ".###.", "....."};
const std::vector<std::string> kPixel = {"...", ".#.", "..."};

const double kPi = 3.14159265358979323846;
const double kInf = std::numeric_limits<double>::infinity();
const double kSqrt2 = std::sqrt(2.0);

// One default-constructed object of every operator class.
struct Operators {
    CBlobGetID id;
    CBlobGetArea area;
    CBlobGetPerimeter perimeter;
    CBlobGetMoment moment;
    CBlobGetCompactness compactness;
    CBlobGetLength length;
    CBlobGetBreadth breadth;
    CBlobGetElongation elongation;
    CBlobGetRoughness roughness;
    CBlobGetAreaElipseRatio areaElipseRatio;
    CBlobGetAxisRatio axisRatio;
    CBlobGetMajorAxisLength majorAxis;
    CBlobGetMinorAxisLength minorAxis;
    CBlobGetOrientation orientation;
    CBlobGetOrientationCos orientationCos;
    CBlobGetMinX minX;
    CBlobGetMinY minY;
    CBlobGetMaxX maxX;
    CBlobGetMaxY maxY;
    CBlobGetDiffX diffX;
    CBlobGetDiffY diffY;
    CBlobGetXCenter xCenter;
    CBlobGetYCenter yCenter;
    // Measures from (0, 0) by default, which is why the square centred on (3, 3) is expected at
    // sqrt 18 below.
    CBlobGetDistanceFromPoint distance;
    CBlobGetMinXatMinY minXatMinY;
    CBlobGetMinYatMaxX minYatMaxX;
    CBlobGetMaxXatMaxY maxXatMaxY;
    CBlobGetMaxYatMinX maxYatMinX;
    CBlobGetHullArea hullArea;
    CBlobGetHullPerimeter hullPerimeter;
    CBlobGetExternPerimeter externPerimeter;
    CBlobGetExternPerimeterRatio externRatio;
    CBlobGetExternHullPerimeterRatio externHullRatio;
    CBlobGetExterior exterior;
    CBlobGetMean mean;
    CBlobGetStdDev stdDev;
    CBlobGetXYInside xyInside;
};

}  // namespace

TEST(BlobOperators, EveryNameIsTheClassName) {
    // The table below holds pointers into this object, so it has to outlive the loop that reads
    // them.
    Operators op;
    const struct {
        // Filled through each operator's own conversion to a base pointer, so the entries refer to
        // the members of the struct and not to copies.
        COperadorBlob* op;
        const char* name;
    } cases[] = {
        {op.id, "CBlobGetID"},
        {op.area, "CBlobGetArea"},
        {op.perimeter, "CBlobGetPerimeter"},
        {op.moment, "CBlobGetMoment"},
        {op.compactness, "CBlobGetCompactness"},
        {op.length, "CBlobGetLength"},
        {op.breadth, "CBlobGetBreadth"},
        {op.elongation, "CBlobGetElongation"},
        {op.roughness, "CBlobGetRoughness"},
        {op.areaElipseRatio, "CBlobGetAreaElipseRatio"},
        {op.axisRatio, "CBlobGetAxisRatio"},
        {op.majorAxis, "CBlobGetMajorAxisLength"},
        {op.minorAxis, "CBlobGetMinorAxisLength"},
        {op.orientation, "CBlobGetOrientation"},
        {op.orientationCos, "CBlobGetOrientationCos"},
        {op.minX, "CBlobGetMinX"},
        {op.minY, "CBlobGetMinY"},
        {op.maxX, "CBlobGetMaxX"},
        {op.maxY, "CBlobGetMaxY"},
        {op.diffX, "CBlobGetDiffX"},
        {op.diffY, "CBlobGetDiffY"},
        {op.xCenter, "CBlobGetXCenter"},
        {op.yCenter, "CBlobGetYCenter"},
        {op.distance, "CBlobGetDistanceFromPoint"},
        {op.minXatMinY, "CBlobGetMinXatMinY"},
        {op.minYatMaxX, "CBlobGetMinYatMaxX"},
        {op.maxXatMaxY, "CBlobGetMaxXatMaxY"},
        {op.maxYatMinX, "CBlobGetMaxYatMinX"},
        {op.hullArea, "CBlobGetHullArea"},
        {op.hullPerimeter, "CBlobGetHullPerimeter"},
        {op.externPerimeter, "CBlobGetExternPerimeter"},
        {op.externRatio, "CBlobGetExternPerimeterRatio"},
        {op.externHullRatio, "CBlobGetExternHullPerimeterRatio"},
        {op.exterior, "CBlobGetExterior"},
        {op.mean, "CBlobGetMean"},
        {op.stdDev, "CBlobGetStdDev"},
        {op.xyInside, "CBlobGetXYInside"},
    };
    // Ties the table to the 37 members of Operators: a new operator needs a member, a row and a
    // higher count here. Only the number is checked, so a row entered twice in place of another
    // would still pass.
    EXPECT_EQ(std::size(cases), 37u);
    // Compares the characters, not the addresses, of the two strings.
    for (const auto& c : cases) EXPECT_STREQ(c.op->GetNom(), c.name);
}

TEST(BlobOperators, ConversionGivesTheObjectItselfAndCopiesKeepParameters) {
    CBlobGetMoment moment(1, 0);
    COperadorBlob* asPointer = moment;
    EXPECT_EQ(asPointer, &moment);

    CBlob square = blobFrom(kSquare);
    CBlobGetMoment copied(moment);
    // Starts with the default orders, which give the plain area of 16 as the last check on moments
    // shows. A result of 48 therefore proves that the assignment carried the order 1 in x across.
    CBlobGetMoment assigned;
    assigned = moment;
    EXPECT_DOUBLE_EQ(copied(square), 48.0);  // area 16 times centre x 3
    EXPECT_DOUBLE_EQ(assigned(square), 48.0);
    EXPECT_DOUBLE_EQ(CBlobGetMoment()(square), 16.0);

    CBlobGetXYInside inside(cvPoint2D32f(3, 3));
    // Its default point (0, 0) is outside the square, so the 1 expected below can only come from
    // the assigned point (3, 3).
    CBlobGetXYInside insideAssigned;
    insideAssigned = inside;
    EXPECT_EQ(insideAssigned(square), 1.0);
    EXPECT_EQ(CBlobGetXYInside()(square), 0.0);  // (0, 0) lies outside
}

// A default-constructed blob has no points: the extreme-point operators give their start
// values and the others 0. A blob of one pixel at (1, 1) has that one point (it used to be
// measured as a blob without points, at (0, 0) with the start values): its extremes and centre
// are the pixel, while it encloses nothing, so every area, length and hull measure stays 0.
TEST(BlobOperators, BlobWithoutPointsGivesStartValuesAndZeros) {
    Operators op;
    CBlobGetExternHullPerimeterRatio externHullRatio(nullptr, true, true);
    // The empty blob is measured from (0, 0), giving sqrt(9 + 16) = 5; the pixel from (1, 1),
    // giving sqrt(4 + 9) = sqrt 13.
    CBlobGetDistanceFromPoint distance(3, 4);
    CBlobGetXYInside atThePixel(cvPoint2D32f(1, 1));
    const struct {
        COperadorBlob* op;
        // Expected results for the blob without points and for the single pixel. The first four
        // rows expect the limits of a 32-bit int for the empty blob: the largest for the minimum
        // searches, the smallest for the maximum ones.
        double empty, pixel;
    } cases[] = {
        {op.minXatMinY, 2147483647.0, 1.0},
        {op.minYatMaxX, 2147483647.0, 1.0},
        {op.maxXatMaxY, -2147483648.0, 1.0},
        {op.maxYatMinX, -2147483648.0, 1.0},
        {op.minX, 0.0, 1.0},
        {op.maxY, 0.0, 1.0},
        {op.xCenter, 0.0, 1.0},
        {op.diffX, 0.0, 0.0},
        {op.xyInside, 0.0, 0.0},  // (0, 0) is neither inside nor on the boundary
        {atThePixel, 0.0, 1.0},   // the pixel is its own boundary
        {op.hullArea, 0.0, 0.0},
        {op.hullPerimeter, 0.0, 0.0},
        {op.roughness, 0.0, 0.0},
        {op.length, 0.0, 0.0},
        {op.breadth, 0.0, 0.0},
        {op.elongation, 0.0, 0.0},
        {op.compactness, 0.0, 0.0},
        {op.areaElipseRatio, 0.0, 0.0},
        {op.axisRatio, 0.0, 0.0},
        {op.orientationCos, 1.0, 1.0},  // the angle of an empty ellipse is 0
        {externHullRatio, 0.0, 0.0},
        {distance, 5.0, std::sqrt(13.0)},  // from the box centre, (0, 0) or the pixel (1, 1)
    };
    CBlob empty;
    CBlob pixel = blobFrom(kPixel);
    for (const auto& c : cases) {
        // Exact equality, with no tolerance: a ratio of two zero measures has to come out as 0,
        // and a NaN would fail here because it equals nothing.
        EXPECT_EQ((*c.op)(empty), c.empty) << c.op->GetNom();
        EXPECT_EQ((*c.op)(pixel), c.pixel) << c.op->GetNom();
    }
    // The largest unsigned 32-bit value marks a blob that never got a number from labelling.
    EXPECT_EQ(CBlobGetID()(empty), 4294967295.0);
    // Identifiers from labelling start at 1, although the same blob sits at position 0 of its set.
    EXPECT_EQ(CBlobGetID()(pixel), 1.0);
}

TEST(BlobOperators, HandWorkedShapes) {
    Operators op;
    // Integral of y squared over the square: width 4 times (5^3 - 1^3) / 3, about 165.33.
    CBlobGetMoment moment02(0, 2);
    // From the square's centre (3, 3) the steps are 3 and 4, so the distance is 5.
    CBlobGetDistanceFromPoint point67(6, 7);
    // Column 1 is the left side of both the square and the ring; the expected 1 means that a point
    // on the boundary counts as inside.
    CBlobGetXYInside onBoundary(cvPoint2D32f(1, 3));
    // The centre of the ring's hole. It is expected to count as inside, so only the outer boundary
    // decides.
    CBlobGetXYInside inHole(cvPoint2D32f(4, 4));
    // Half a pixel left of the boundary, between the background column 0 and the first blob column
    // 1.
    CBlobGetXYInside outside(cvPoint2D32f(0.5f, 3));

    struct Expect {
        COperadorBlob* op;
        double value;
    };
    // Outer boundary 4 x 6 = 24 plus the hole boundary, about 37.66 together: the perimeter adds
    // the hole while the area subtracts it.
    const double ringP = 24 + 8 + 4 * kSqrt2;
    // Length and breadth are the sides of the rectangle with the same perimeter P and area A, so
    // the length is the larger root, (P + sqrt(P^2 - 16 A)) / 4. The ring gives about 17.58 and a
    // breadth of 22 / 17.58, about 1.25. For the 8 x 4 rectangle it is (24 + sqrt(576 - 512)) / 4
    // = 8.
    const double ringL = (ringP + std::sqrt(ringP * ringP - 16 * 22)) / 4;
    const struct {
        const char* shape;
        const std::vector<std::string>& rows;
        // Compactness is P^2 / (4 pi A), for the rectangle 576 / 32 = 18 over 4 pi. Each ellipse
        // axis is the side over sqrt 3, so the square's ellipse has area pi / 4 * 16 / 3, and
        // divided by 16 that is pi / 12; the rectangle gives the same ratio. The line's elongation
        // is 2 / 0, hence infinity.
        std::vector<Expect> expects;
    } cases[] = {
        {"square",
         kSquare,
         {{op.area, 16},
          {op.perimeter, 16},
          {op.compactness, 16.0 / (4 * kPi)},
          {op.length, 4},
          {op.breadth, 4},
          {op.elongation, 1},
          {op.roughness, 1},
          {op.areaElipseRatio, kPi / 12},
          {op.axisRatio, 1},
          {op.majorAxis, std::sqrt(16.0 / 3)},
          {op.minorAxis, std::sqrt(16.0 / 3)},
          {op.orientation, 0},
          {op.orientationCos, 1},
          {op.minX, 1},
          {op.minY, 1},
          {op.maxX, 5},
          {op.maxY, 5},
          {op.diffX, 4},
          {op.diffY, 4},
          {op.xCenter, 3},
          {op.yCenter, 3},
          {op.minXatMinY, 1},
          {op.minYatMaxX, 1},
          {op.maxXatMaxY, 5},
          {op.maxYatMinX, 5},
          {op.hullArea, 16},
          {op.hullPerimeter, 16},
          {moment02, 4 * (125.0 - 1) / 3},
          {op.distance, std::sqrt(18.0)},
          {point67, 5},
          {onBoundary, 1},
          {outside, 0}}},
        {"rectangle",
         kRectangle,
         {{op.area, 32},
          {op.perimeter, 24},
          {op.compactness, 18.0 / (4 * kPi)},
          {op.length, 8},
          {op.breadth, 4},
          {op.elongation, 2},
          {op.roughness, 1},
          {op.areaElipseRatio, kPi / 12},
          {op.axisRatio, 0.5},
          {op.majorAxis, std::sqrt(64.0 / 3)},
          {op.minorAxis, std::sqrt(16.0 / 3)},
          {op.orientation, 0},
          {op.maxX, 9},
          {op.maxY, 5},
          {op.diffX, 8},
          {op.diffY, 4},
          {op.xCenter, 5},
          {op.yCenter, 3},
          {op.minYatMaxX, 1},
          {op.maxXatMaxY, 9},
          {op.maxYatMinX, 5},
          {op.hullArea, 32},
          {op.hullPerimeter, 24}}},
        {"ring",
         kRing,
         {{op.area, 36 - 14},
          {op.perimeter, ringP},
          {op.compactness, ringP * ringP / (22 * 4 * kPi)},
          {op.length, ringL},
          {op.breadth, 22 / ringL},
          {op.roughness, ringP / 24},
          {op.hullArea, 36},
          {op.hullPerimeter, 24},
          {op.xCenter, 4},
          {op.maxYatMinX, 7},
          {inHole, 1},
          {onBoundary, 1},
          {outside, 0}}},
        {"line",
         kLine,
         {{op.area, 0},
          {op.perimeter, 4},
          {op.compactness, 0},
          {op.length, 2},
          {op.breadth, 0},
          {op.elongation, kInf},
          {op.areaElipseRatio, 0},
          {op.minXatMinY, 1},
          {op.maxXatMaxY, 3},
          {op.minYatMaxX, 1},
          {op.maxYatMinX, 1}}},
    };
    for (const auto& c : cases) {
        // One blob serves all the operators of a shape, in table order, so a measure that
        // disturbed the blob would show up in a later row.
        CBlob blob = blobFrom(c.rows);
        for (const Expect& e : c.expects) {
            const double got = (*e.op)(blob);
            // The difference of two infinities is NaN, which no tolerance accepts, so an infinite
            // value needs exact equality.
            if (std::isinf(e.value))
                EXPECT_EQ(got, e.value) << c.shape << " " << e.op->GetNom();
            else
                EXPECT_NEAR(got, e.value, 1e-5) << c.shape << " " << e.op->GetNom();
        }
    }
}

// The hull operators clear the hull they measured, so asking again gives the same value.
TEST(BlobOperators, HullMeasuresRepeat) {
    CBlob ring = blobFrom(kRing);
    CBlobGetHullArea hullArea;
    CBlobGetHullPerimeter hullPerimeter;
    // Area and perimeter alternate on the same blob, so a hull left behind by either one would
    // also reach the other. The hull is the 6 x 6 outline, and the hole does not reduce its 36.
    for (int round = 0; round < 3; ++round) {
        EXPECT_DOUBLE_EQ(hullArea(ring), 36.0);
        EXPECT_DOUBLE_EQ(hullPerimeter(ring), 24.0);
    }
}

// Each case measures a fresh blob, because a blob keeps its first external perimeter.
TEST(BlobOperators, BorderOperatorsUseTheirMaskAndFlags) {
    // 3 x 3 blocks: touching the right border, the bottom border, and neither (with a mask
    // that is 0 in the column right of the block). The measured side runs along three
    // boundary points, a length of 2, halved.
    const std::vector<std::string> right = {"......", "...###", "...###", "...###", "......"};
    // Five columns by six rows, with the block clear of both sides, so the x flag must find
    // nothing here.
    const std::vector<std::string> bottom = {".....", ".....", ".....", ".###.", ".###.", ".###."};
    const std::vector<std::string> inner = {"......", ".###..", ".###..", ".###..", "......"};
    // Has the size of the right and inner pictures; the bottom picture has another size and is
    // never measured with it.
    Image mask(cvCreateImage(cvSize(6, 5), IPL_DEPTH_8U, 1));
    cvSet(mask.get(), cvScalarAll(1));
    // The region confines the zeroing to column 4, the one next to the inner block's last column
    // 3. It is reset afterwards so that the operators get the whole mask.
    cvSetImageROI(mask.get(), cvRect(4, 0, 1, 5));
    cvSetZero(mask.get());
    cvResetImageROI(mask.get());

    CBlobGetExternPerimeter xBorder(nullptr, true, false);
    CBlobGetExternPerimeter yBorder(nullptr, false, true);
    CBlobGetExternPerimeter masked(mask.get(), false, false);
    // The block's polygon is 2 x 2 with a perimeter of 8, and so is its hull; the external part of
    // 1 gives 1 / 8 = 0.125 for both ratios.
    CBlobGetExternPerimeterRatio ratio(nullptr, true, false);
    CBlobGetExternHullPerimeterRatio hullRatio(nullptr, true, false);
    CBlobGetExterior exteriorX(nullptr, true, false);
    CBlobGetExterior exteriorMasked(mask.get(), false, false);
    CBlobGetExterior exteriorNone;
    const struct {
        const char* name;
        const std::vector<std::string>& rows;
        COperadorBlob* op;
        double value;
    } cases[] = {
        {"right, x flag", right, xBorder, 1.0},
        {"right, y flag", right, yBorder, 0.0},
        {"bottom, y flag", bottom, yBorder, 1.0},
        {"bottom, x flag", bottom, xBorder, 0.0},
        {"inner, mask", inner, masked, 1.0},
        {"right, ratio to perimeter 8", right, ratio, 0.125},
        {"right, ratio to hull perimeter 8", right, hullRatio, 0.125},
        {"right, exterior x", right, exteriorX, 1.0},
        {"inner, exterior mask", inner, exteriorMasked, 1.0},
        {"right, exterior without flags", right, exteriorNone, 0.0},
    };
    for (const auto& c : cases) {
        CBlob blob = blobFrom(c.rows);
        EXPECT_DOUBLE_EQ((*c.op)(blob), c.value) << c.name;
    }

    // The first measurement decides for later operators with other parameters.
    CBlob blob = blobFrom(right);
    // This call has to come first: without mask or flags it stores 0. The next two would each give
    // 1 on a fresh blob, as the table shows, and the last one shows that both operator classes
    // share the stored value.
    EXPECT_EQ(exteriorNone(blob), 0.0);
    EXPECT_EQ(exteriorX(blob), 0.0);
    EXPECT_EQ(xBorder(blob), 0.0);
}

TEST(BlobOperators, GreyLevelsOfTheirImage) {
    // A 5 x 3 block over columns 1 to 5 with grey levels 10, 20, 30, 40, 50.
    const std::vector<std::string> rows = {".......", ".#####.", ".#####.", ".#####.", "......."};
    // The blob comes from the picture and the grey levels from this separate image of the same
    // size, so column x of one matches column x of the other.
    Image grey(cvCreateImage(cvSize(7, 5), IPL_DEPTH_8U, 1));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) CV_IMAGE_ELEM(grey.get(), unsigned char, y, x) = 10 * x;
    CBlob blob = blobFrom(rows);
    EXPECT_DOUBLE_EQ(CBlobGetMean(grey.get())(blob), 30.0);
    // The deviations -20, -10, 0, 10 and 20 have a mean square of 1000 / 5 = 200. This check also
    // guards the block's limits: including columns 0 and 6 would leave the mean at 30 but raise
    // the deviation to 20.
    EXPECT_NEAR(CBlobGetStdDev(grey.get())(blob), std::sqrt(200.0), 1e-9);
    // Without an image there are no grey levels to read, and both operators give 0.
    EXPECT_EQ(CBlobGetMean()(blob), 0.0);
    EXPECT_EQ(CBlobGetStdDev()(blob), 0.0);
}
