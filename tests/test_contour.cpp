// Chain-code contour: points from codes, cached measures, member-wise and deep copies.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

namespace {

// Exposes the measuring operations that blobs use.
struct Contour : CBlobContour {
    Contour() = default;
    Contour(CvPoint start, CvMemStorage* storage) : CBlobContour(start, storage) {}
    // A null pointer is accepted here and leaves the contour without a chain code.
    explicit Contour(CBlobContour* source) : CBlobContour(source) {}
    // Member-wise, like the copies in a blob's hole list.
    explicit Contour(const CBlobContour& source) : CBlobContour(source) {}
    // This overload serves a plain CBlobContour on the right. Between two Contours the implicit
    // copy assignment is chosen instead, and it runs the same base operator.
    Contour& operator=(const CBlobContour& source) {
        CBlobContour::operator=(source);
        return *this;
    }
    using CBlobContour::GetArea;
    using CBlobContour::GetMoment;
    using CBlobContour::GetPerimeter;
    using CBlobContour::GetStartPoint;
    using CBlobContour::ResetChainCode;

    void add(std::initializer_list<int> codes) {
        for (int code : codes) AddChainCode(static_cast<unsigned char>(code));
    }
};

// Each test gets its own storage. Contours local to a test body are destroyed before the fixture
// releases it.
class ContourTest : public ::testing::Test {
protected:
    ~ContourTest() override { cvReleaseMemStorage(&storage); }
    CvMemStorage* storage = cvCreateMemStorage(0);
};

// Asking for the points also makes the contour build and keep them, so a call here affects what
// later codes can change. A null sequence gives an empty vector.
std::vector<CvPoint> pointsOf(CBlobContour& contour) {
    std::vector<CvPoint> points;
    CvSeq* seq = contour.GetContourPoints();
    for (int i = 0; seq && i < seq->total; ++i)
        points.push_back(*reinterpret_cast<CvPoint*>(cvGetSeqElem(seq, i)));
    return points;
}

// Returns -1 when there is no sequence at all, which keeps that case apart from a sequence holding
// 0 codes.
int codeCount(CBlobContour& contour) {
    return contour.GetChainCode() ? contour.GetChainCode()->total : -1;
}

TEST_F(ContourTest, EmptyContoursHaveNoPointsAndZeroMeasures) {
    Contour none;
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.GetChainCode(), nullptr);
    EXPECT_EQ(none.GetContourPoints(), nullptr);
    EXPECT_EQ(none.GetStartPoint().x, 0);
    EXPECT_EQ(none.GetStartPoint().y, 0);
    EXPECT_EQ(none.GetArea(), 0.0);
    EXPECT_EQ(none.GetPerimeter(), 0.0);
    EXPECT_EQ(none.GetMoment(0, 0), 0.0);
    // Orders 4 and -1 are refused with -1 on either axis, even on an empty contour, whose accepted
    // order (0, 0) gives 0.
    for (auto order : {std::pair<int, int>{4, 0}, {-1, 0}, {0, 4}, {0, -1}})
        EXPECT_EQ(none.GetMoment(order.first, order.second), -1.0);

    Contour noCodes(cvPoint(2, 3), storage);
    EXPECT_NE(noCodes.GetChainCode(), nullptr);
    EXPECT_TRUE(noCodes.IsEmpty());
    EXPECT_EQ(noCodes.GetArea(), 0.0);
    // Nothing was cached while empty: codes added later are measured.
    noCodes.add({6, 0, 2, 4, 6});
    EXPECT_FALSE(noCodes.IsEmpty());
    EXPECT_DOUBLE_EQ(noCodes.GetArea(), 1.0);
}

TEST_F(ContourTest, SquareFromCodesGivesItsPixelsAreaPerimeterAndMoments) {
    Contour square(cvPoint(3, 5), storage);
    // Code 6 steps y + 1, 0 steps x + 1, 2 steps y - 1 and 4 steps x - 1. Five codes give five
    // points, the start and the ends of the first four steps; the last code adds no point.
    square.add({6, 0, 2, 4, 6});
    std::vector<CvPoint> points = pointsOf(square);
    ASSERT_EQ(points.size(), 5u);
    const CvPoint expected[] = {{3, 5}, {3, 6}, {4, 6}, {4, 5}, {3, 5}};
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].x, expected[i].x) << i;
        EXPECT_EQ(points[i].y, expected[i].y) << i;
    }
    EXPECT_DOUBLE_EQ(square.GetArea(), 1.0);
    EXPECT_DOUBLE_EQ(square.GetPerimeter(), 4.0);
    EXPECT_DOUBLE_EQ(square.GetMoment(0, 0), 1.0);
    // The first moments are the area times the centroid: 1 x 3.5 here and 1 x 5.5 for y.
    EXPECT_DOUBLE_EQ(square.GetMoment(1, 0), 3.5);
    EXPECT_DOUBLE_EQ(square.GetMoment(0, 1), 5.5);
}

TEST_F(ContourTest, MeasuresAndPointsStayAfterFurtherCodes) {
    Contour square(cvPoint(0, 0), storage);
    square.add({6, 0, 2, 4, 6});
    // These calls must come before the extra codes, because the first request is what fixes each
    // value. Afterwards the chain has 5 + 4 = 9 codes while the points stay at 5.
    const double area = square.GetArea();
    const double perimeter = square.GetPerimeter();
    const double m10 = square.GetMoment(1, 0);
    CvSeq* points = square.GetContourPoints();
    square.add({0, 0, 6, 6});
    EXPECT_EQ(codeCount(square), 9);
    EXPECT_EQ(square.GetArea(), area);
    EXPECT_EQ(square.GetPerimeter(), perimeter);
    EXPECT_EQ(square.GetMoment(1, 0), m10);
    EXPECT_EQ(square.GetContourPoints(), points);
    EXPECT_EQ(points->total, 5);

    // A reset forgets the sequences but keeps the measures.
    square.ResetChainCode();
    EXPECT_TRUE(square.IsEmpty());
    EXPECT_EQ(square.GetChainCode(), nullptr);
    EXPECT_EQ(square.GetArea(), area);
}

TEST_F(ContourTest, AssignmentCopiesCodesAndCachedMeasures) {
    Contour source(cvPoint(1, 1), storage);
    source.add({6, 0, 2, 4, 6});
    EXPECT_DOUBLE_EQ(source.GetArea(), 1.0);  // makes the points; perimeter stays uncomputed
    source.add({6});                          // changes neither points nor area

    CvMemStorage* other = cvCreateMemStorage(0);
    Contour target(cvPoint(9, 9), other);
    // Three codes of its own, so a count of 6 after the assignment can only come from the source.
    target.add({0, 4, 0});
    target = source;
    EXPECT_EQ(target.GetStartPoint().x, 1);
    // Assignment gives the target a sequence of its own, unlike the member-wise constructor, which
    // shares the pointer.
    EXPECT_NE(target.GetChainCode(), source.GetChainCode());
    EXPECT_EQ(codeCount(target), 6);
    EXPECT_EQ(target.GetArea(), 1.0);
    EXPECT_DOUBLE_EQ(target.GetPerimeter(), 4.0);  // from the copied points
    EXPECT_NE(target.GetContourPoints(), source.GetContourPoints());

    // Self-assignment and assignment from a member-wise copy keep the codes.
    Contour& alias = target;
    target = alias;
    EXPECT_EQ(codeCount(target), 6);
    Contour shared(target);
    // Both sides hold the same sequences here, so clearing the destination before copying would
    // empty the source as well.
    shared = target;
    EXPECT_EQ(codeCount(shared), 6);

    Contour fromNull(nullptr);
    EXPECT_EQ(fromNull.GetChainCode(), nullptr);
    Contour fromPointer(&source);
    EXPECT_EQ(codeCount(fromPointer), 6);
    cvReleaseMemStorage(&other);
}

// The target's old points belong to its old codes; they must not survive an assignment from
// a contour that has codes but no points yet.
TEST_F(ContourTest, AssignmentFromSourceWithoutPointsMakesThemFromTheCopiedCodes) {
    Contour line(cvPoint(0, 0), storage);
    line.add({0, 0, 4, 4, 0});
    ASSERT_EQ(pointsOf(line).size(), 5u);
    EXPECT_DOUBLE_EQ(line.GetPerimeter(), 4.0);

    Contour square(cvPoint(5, 5), storage);
    square.add({6, 0, 2, 4, 6});
    Contour target(line);
    target = square;
    std::vector<CvPoint> points = pointsOf(target);
    ASSERT_EQ(points.size(), 5u);
    // Both contours have five points, so the count proves nothing. Stale points would give (2, 0)
    // here; the copied codes lead from (5, 5) by 6 to (5, 6) and by 0 to (6, 6).
    EXPECT_EQ(points[2].x, 6);
    EXPECT_EQ(points[2].y, 6);
    EXPECT_DOUBLE_EQ(target.GetArea(), 1.0);
}

TEST_F(ContourTest, MemberwiseCopySharesSequencesAndOutlivesTheOriginal) {
    std::vector<CBlobContour> holes;
    {
        Contour original(cvPoint(0, 0), storage);
        original.add({6, 0, 2, 4, 6});
        // Makes the points before the copy, so that the copy shares both sequences.
        original.GetContourPoints();
        holes.push_back(original);
        EXPECT_EQ(holes[0].GetChainCode(), original.GetChainCode());
    }
    // The original is gone, but its sequences live in the fixture's storage and stay readable
    // until that is released.
    EXPECT_EQ(codeCount(holes[0]), 5);
    Contour copy(holes[0]);
    EXPECT_DOUBLE_EQ(copy.GetArea(), 1.0);
}

}  // namespace
