// Blob: measures over outer and hole boundaries, caches, copies, grey levels, border length.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

#include "tests/support/literal_image.hpp"

using tqcv::test::Image;
using tqcv::test::imageFrom;

namespace {

// The single blob of a labelled image; the test owns it.
std::unique_ptr<CBlob> onlyBlob(const std::vector<std::string>& rows) {
    Image image = imageFrom(rows);
    Blob_vector blobs;
    if (!ComponentLabeling(image.get(), nullptr, 0, blobs) || blobs.size() != 1) {
        for (CBlob* blob : blobs) delete blob;
        ADD_FAILURE() << "expected exactly one blob";
        return std::make_unique<CBlob>();
    }
    return std::unique_ptr<CBlob>(blobs[0]);
}

const std::vector<std::string> kRing = {".......", ".#####.", ".#...#.", ".#####.", "......."};

std::vector<int> codesOf(CBlob& blob) {
    std::vector<int> codes;
    CvSeq* chain = blob.GetExternalContour()->GetChainCode();
    for (int i = 0; chain && i < chain->total; ++i)
        codes.push_back(*reinterpret_cast<unsigned char*>(cvGetSeqElem(chain, i)));
    return codes;
}

void expectAllZero(CBlob& blob) {
    EXPECT_EQ(blob.Area(), 0.0);
    EXPECT_EQ(blob.Perimeter(), 0.0);
    EXPECT_EQ(blob.Moment(1, 1), 0.0);
    CvRect box = blob.GetBoundingBox();
    EXPECT_EQ(box.x | box.y | box.width | box.height, 0);
    CvBox2D ellipse = blob.GetEllipse();
    EXPECT_EQ(ellipse.center.x, 0.0f);
    EXPECT_EQ(ellipse.center.y, 0.0f);
    EXPECT_EQ(ellipse.size.width, 0.0f);
    EXPECT_EQ(ellipse.size.height, 0.0f);
    EXPECT_EQ(ellipse.angle, 0.0f);
    EXPECT_EQ(blob.GetConvexHull(), nullptr);
    EXPECT_EQ(blob.ExternPerimeter(nullptr, true, true), 0.0);
    EXPECT_EQ(blob.Exterior(nullptr, true, true), 0);
    Image grey = imageFrom({"##", "##"});
    EXPECT_EQ(blob.Mean(grey.get()), 0.0);
    EXPECT_EQ(blob.StdDev(grey.get()), 0.0);
}

TEST(Blob, DefaultAndUnfilledBlobsMeasureZero) {
    CBlob none;
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.GetID(), 0xFFFFFFFFu);
    EXPECT_EQ(none.GetStorage(), nullptr);
    expectAllZero(none);

    // A blob without codes is its start pixel alone, as labelling makes a one-pixel blob. It
    // used to count as a blob without points (box of zeros, mean 0, no hull); now its box,
    // extremes, hull and grey level are those of the pixel, while everything it would enclose
    // stays 0.
    CBlob unfilled(4, cvPoint(1, 1), cvSize(3, 3));
    EXPECT_FALSE(unfilled.IsEmpty());
    EXPECT_EQ(unfilled.GetID(), 4u);
    EXPECT_NE(unfilled.GetStorage(), nullptr);
    EXPECT_EQ(unfilled.Area(), 0.0);
    EXPECT_EQ(unfilled.Perimeter(), 0.0);
    EXPECT_EQ(unfilled.Moment(0, 0), 0.0);
    const CvRect box = unfilled.GetBoundingBox();
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(box.y, 1);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
    EXPECT_EQ(unfilled.GetEllipse().size.width, 0.0f);
    EXPECT_EQ(unfilled.ExternPerimeter(nullptr, true, true), 0.0);
    Image grey = imageFrom({"...", ".#.", "..."});
    EXPECT_EQ(unfilled.Mean(grey.get()), 255.0);
    EXPECT_EQ(unfilled.StdDev(grey.get()), 0.0);
    CvSeq* hull = unfilled.GetConvexHull();
    ASSERT_NE(hull, nullptr);
    ASSERT_EQ(hull->total, 1);
    EXPECT_EQ(CV_GET_SEQ_ELEM(CvPoint, hull, 0)->x, 1);
    Image canvas = imageFrom({"...", "...", "..."});
    unfilled.FillBlob(canvas.get(), cvScalarAll(9));
    EXPECT_EQ(cv::countNonZero(cv::cvarrToMat(canvas.get())), 1);
    EXPECT_EQ(CV_IMAGE_ELEM(canvas.get(), unsigned char, 1, 1), 9);

    // A copy of a blob without a chain gets an empty chain, but its start names no pixel: it
    // still measures as a blob without points.
    CBlob assigned(4, cvPoint(1, 1), cvSize(3, 3));
    assigned = CBlob();
    EXPECT_NE(assigned.GetStorage(), nullptr);
    EXPECT_FALSE(assigned.IsEmpty());
    EXPECT_EQ(assigned.GetID(), 0xFFFFFFFFu);
    expectAllZero(assigned);
    EXPECT_EQ(assigned.GetExternalContour()->GetContourPoints(), nullptr);
    CBlob copyOfCopy(assigned);
    expectAllZero(copyOfCopy);

    CBlob fromNull(static_cast<const CBlob*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_EQ(fromNull.GetStorage(), nullptr);
}

TEST(Blob, HoleIsSubtractedFromAreaAndAddedToPerimeter) {
    std::unique_ptr<CBlob> ring = onlyBlob(kRing);
    // Outer polygon 4 by 2; the hole's boundary runs through the ring pixels around the hole
    // and encloses a 2 by 2 square plus two half-unit triangles.
    EXPECT_DOUBLE_EQ(ring->Area(), 8.0 - 6.0);
    EXPECT_NEAR(ring->Perimeter(), 12.0 + 4.0 + 4.0 * std::sqrt(2.0), 1e-5);  // float sums
    EXPECT_DOUBLE_EQ(ring->Moment(0, 0), 2.0);

    CvRect box = ring->GetBoundingBox();
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(box.y, 1);
    EXPECT_EQ(box.width, 4);
    EXPECT_EQ(box.height, 2);
    EXPECT_EQ(ring->MaxX() - ring->MinX(), 4.0);
    EXPECT_EQ(ring->MaxY(), 3.0);

    CvSeq* hull = ring->GetConvexHull();
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->total, 4);
    EXPECT_EQ(hull->storage, ring->GetStorage());

    Image canvas = imageFrom({".......", ".......", ".......", ".......", "......."});
    ring->FillBlob(canvas.get(), cvScalarAll(7), 3, 3);  // holes included, offsets ignored
    EXPECT_EQ(cv::countNonZero(cv::cvarrToMat(canvas.get())), 15);
    EXPECT_EQ(CV_IMAGE_ELEM(canvas.get(), unsigned char, 2, 3), 7);
}

// Every pixel of the blob counts, the rightmost column and bottom row and the pixels around
// a hole included; the hole's pixels do not.
TEST(Blob, MeanAndStdDevCoverEveryBlobPixelButNoHolePixel) {
    std::unique_ptr<CBlob> ring = onlyBlob(kRing);
    Image grey = imageFrom({".......", ".#####.", ".#...#.", ".#####.", "......."});
    const int values[5][7] = {{9, 9, 9, 9, 9, 9, 9},
                              {9, 10, 10, 10, 10, 40, 9},
                              {9, 10, 250, 250, 250, 40, 9},
                              {9, 20, 20, 20, 20, 40, 9},
                              {9, 9, 9, 9, 9, 9, 9}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            CV_IMAGE_ELEM(grey.get(), unsigned char, y, x) =
                static_cast<unsigned char>(values[y][x]);
    // Ring pixels: 4 of 10, 4 of 20, 3 of 40 and (1, 2) of 10.
    const double mean = (5 * 10 + 4 * 20 + 3 * 40) / 12.0;
    const double square = (5 * 100 + 4 * 400 + 3 * 1600) / 12.0;
    EXPECT_DOUBLE_EQ(ring->Mean(grey.get()), mean);
    EXPECT_NEAR(ring->StdDev(grey.get()), std::sqrt(square - mean * mean), 1e-9);

    std::unique_ptr<CBlob> column = onlyBlob({"....", "..#.", "..#.", "..#.", "...."});
    Image columnGrey = imageFrom({"....", "..#.", "..#.", "..#.", "...."});
    for (int y = 1; y <= 3; ++y) CV_IMAGE_ELEM(columnGrey.get(), unsigned char, y, 2) = 10 * y;
    EXPECT_DOUBLE_EQ(column->Mean(columnGrey.get()), 20.0);

    IplImage otherHeader = *grey;
    otherHeader.nSize = 100;
    EXPECT_EQ(ring->Mean(&otherHeader), 0.0);
    EXPECT_EQ(ring->StdDev(nullptr), 0.0);
}

TEST(Blob, MeanRestoresTheImagesRegionOfInterest) {
    std::unique_ptr<CBlob> ring = onlyBlob(kRing);
    Image grey = imageFrom(kRing);
    ring->Mean(grey.get());
    EXPECT_EQ(grey->roi, nullptr);

    cvSetImageROI(grey.get(), cvRect(1, 2, 3, 2));
    grey->roi->coi = 1;
    EXPECT_DOUBLE_EQ(ring->Mean(grey.get()), 255.0);
    ASSERT_NE(grey->roi, nullptr);
    EXPECT_EQ(grey->roi->xOffset, 1);
    EXPECT_EQ(grey->roi->yOffset, 2);
    EXPECT_EQ(grey->roi->width, 3);
    EXPECT_EQ(grey->roi->height, 2);
    EXPECT_EQ(grey->roi->coi, 1);

    // An image too small for the blob: OpenCV's error passes, the region is still restored.
    Image small = imageFrom({"###", "###"});
    cvSetImageROI(small.get(), cvRect(0, 0, 2, 1));
    EXPECT_ANY_THROW(ring->Mean(small.get()));
    ASSERT_NE(small->roi, nullptr);
    EXPECT_EQ(small->roi->width, 2);
}

TEST(Blob, EllipseAxesAndAngle) {
    std::unique_ptr<CBlob> bar = onlyBlob({"........", ".######.", ".######.", "........"});
    CvBox2D axisAligned = bar->GetEllipse();
    EXPECT_FLOAT_EQ(axisAligned.center.x, 3.5f);
    EXPECT_FLOAT_EQ(axisAligned.center.y, 1.5f);
    EXPECT_GT(axisAligned.size.width, axisAligned.size.height);
    EXPECT_EQ(axisAligned.angle, 0.0f);

    std::unique_ptr<CBlob> tilted =
        onlyBlob({"..........", ".#####....", ".########.", "....#####.", ".........."});
    CvBox2D ellipse = tilted->GetEllipse();
    EXPECT_GT(ellipse.size.width, ellipse.size.height);
    EXPECT_GT(ellipse.angle, 150.0f);
    EXPECT_LT(ellipse.angle, 180.0f);

    // A line has no area: all zero, and the zero stays cached.
    std::unique_ptr<CBlob> line = onlyBlob({".....", ".###.", "....."});
    CvBox2D flat = line->GetEllipse();
    EXPECT_EQ(flat.size.width, 0.0f);
    EXPECT_EQ(flat.angle, 0.0f);
}

// Outside pixels of the mask count as non-zero; a blob on the left border measures like its
// mirror image on the right border.
TEST(Blob, ExternPerimeterAlongBordersAndZeroMaskPixels) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<std::string> mask;  // empty: none
        bool xBorder, yBorder;
        double expected;
    };
    const Case cases[] = {
        {"left border",
         {"........", "###.....", "###.....", "###.....", "###.....", "........"},
         {},
         true,
         false,
         1.5},
        {"right border",
         {"........", ".....###", ".....###", ".....###", ".....###", "........"},
         {},
         true,
         false,
         1.5},
        {"top border only with y flag", {"#####", "#####", "....."}, {}, false, true, 2.0},
        {"top border ignored without flags", {"#####", "#####", "....."}, {}, false, false, 0.0},
        {"corner blob, mask all ones",
         {"##..", "##..", "...."},
         {"1111", "1111", "1111"},
         false,
         false,
         0.0},
        {"mask zero right of the blob",
         {"##..", "##..", "...."},
         {"1111", "1101", "1111"},
         false,
         false,
         0.5},
        {"mask smaller than the image",
         {"....", "....", "..##", "..##"},
         {"11", "11"},
         false,
         false,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CBlob> blob = onlyBlob(c.rows);
        Image mask = c.mask.empty() ? nullptr : imageFrom(c.mask, '1', 1);
        EXPECT_DOUBLE_EQ(blob->ExternPerimeter(mask.get(), c.xBorder, c.yBorder), c.expected);
        EXPECT_EQ(blob->Exterior(mask.get(), c.xBorder, c.yBorder), c.expected > 0 ? 1 : 0);
        // The first call decides for the blob's life, whatever is asked later.
        EXPECT_DOUBLE_EQ(blob->ExternPerimeter(nullptr, !c.xBorder, !c.yBorder), c.expected);
    }
}

// A block touching one border measures like its mirror image on the opposite border, also
// when its border run is short: the closing copy of the start point must not join the run.
TEST(Blob, ExternPerimeterOfMirroredBorderBlocksAgree) {
    const int w = 9, h = 8;
    for (int extent = 1; extent <= 6; ++extent) {
        for (int depth = 1; depth <= 3; ++depth) {
            SCOPED_TRACE("extent " + std::to_string(extent) + ", depth " + std::to_string(depth));
            std::vector<std::string> left(h, std::string(w, '.')), right = left;
            std::vector<std::string> top(h, std::string(w, '.')), bottom = top;
            for (int i = 1; i <= extent; ++i)
                for (int d = 0; d < depth; ++d) {
                    left[i][d] = right[i][w - 1 - d] = '#';
                    top[d][i] = bottom[h - 1 - d][i] = '#';
                }
            // Half the boundary's length along the border: a one-pixel-thick block's boundary
            // runs along the border twice, down and back.
            const double expected = depth == 1 ? extent - 1 : (extent - 1) * 0.5;
            EXPECT_DOUBLE_EQ(onlyBlob(left)->ExternPerimeter(nullptr, true, false), expected);
            EXPECT_DOUBLE_EQ(onlyBlob(right)->ExternPerimeter(nullptr, true, false), expected);
            EXPECT_DOUBLE_EQ(onlyBlob(top)->ExternPerimeter(nullptr, false, true), expected);
            EXPECT_DOUBLE_EQ(onlyBlob(bottom)->ExternPerimeter(nullptr, false, true), expected);
        }
    }
}

TEST(Blob, JoinAppendsTheOtherOuterCodesAndChangesNothingElse) {
    std::unique_ptr<CBlob> a = onlyBlob({"....", ".##.", "...."});
    std::unique_ptr<CBlob> b = onlyBlob({"...", ".#.", "#.."});
    const double area = a->Area();
    CvRect box = a->GetBoundingBox();
    a->JoinBlob(b.get());
    EXPECT_EQ(codesOf(*a), (std::vector<int>{0, 4, 0, 5, 1, 5}));
    EXPECT_EQ(codesOf(*b), (std::vector<int>{5, 1, 5}));
    EXPECT_EQ(a->Area(), area);
    EXPECT_EQ(a->GetBoundingBox().width, box.width);
    EXPECT_EQ(a->GetExternalContour()->GetContourPoints()->total, 3);

    b->JoinBlob(b.get());
    EXPECT_EQ(codesOf(*b), (std::vector<int>{5, 1, 5, 5, 1, 5}));
    CBlob none;
    EXPECT_ANY_THROW(a->JoinBlob(&none));
}

TEST(Blob, CopiesAreDeepAndOutliveTheirSource) {
    std::unique_ptr<CBlob> ring = onlyBlob(kRing);
    const CvRect box = ring->GetBoundingBox();
    CBlob copy(*ring);
    CBlob assigned;
    assigned = *ring;
    CBlob fromPointer(ring.get());
    const double area = ring->Area(), perimeter = ring->Perimeter();
    ring.reset();

    for (CBlob* blob : {&copy, &assigned, &fromPointer}) {
        EXPECT_NE(blob->GetStorage(), nullptr);
        EXPECT_EQ(blob->GetID(), 1u);
        EXPECT_EQ(blob->GetBoundingBox().width, box.width);
        EXPECT_DOUBLE_EQ(blob->Area(), area);
        EXPECT_DOUBLE_EQ(blob->Perimeter(), perimeter);
        EXPECT_EQ(codesOf(*blob), (std::vector<int>{6, 6, 0, 0, 0, 0, 2, 2, 4, 4, 4, 4, 6}));
    }
    EXPECT_NE(copy.GetStorage(), assigned.GetStorage());
    CBlob& alias = copy;
    copy = alias;
    EXPECT_DOUBLE_EQ(copy.Area(), area);
}

// Long boundaries span many blocks of the blob's storage; every measure and copy still works.
TEST(Blob, LargeBlobWithHoleMeasuresLikeItsShape) {
    cv::Mat pixels = cv::Mat::zeros(260, 260, CV_8UC1);
    cv::circle(pixels, cv::Point(130, 130), 100, 255, cv::FILLED);
    cv::circle(pixels, cv::Point(130, 130), 30, 0, cv::FILLED);
    IplImage image = cvIplImage(pixels);
    Blob_vector blobs;
    ASSERT_TRUE(ComponentLabeling(&image, nullptr, 0, blobs));
    ASSERT_EQ(blobs.size(), 1u);
    std::unique_ptr<CBlob> blob(blobs[0]);

    const double pi = 3.14159265358979;
    EXPECT_NEAR(blob->Area(), pi * (100.0 * 100.0 - 30.0 * 30.0), 0.02 * pi * 100 * 100);
    EXPECT_NEAR(blob->Perimeter(), 2 * pi * 130.0, 0.1 * 2 * pi * 130.0);
    CvBox2D ellipse = blob->GetEllipse();
    EXPECT_NEAR(ellipse.center.x, 130.0, 0.5);
    EXPECT_NEAR(ellipse.size.width, ellipse.size.height, 1.0);
    ASSERT_NE(blob->GetConvexHull(), nullptr);
    EXPECT_GT(blob->GetConvexHull()->total, 8);
    cv::Mat grey(260, 260, CV_8UC1, cv::Scalar(77));
    IplImage greyImage = cvIplImage(grey);
    EXPECT_DOUBLE_EQ(blob->Mean(&greyImage), 77.0);
    EXPECT_DOUBLE_EQ(blob->ExternPerimeter(nullptr, true, true), 0.0);
    CBlob copy(*blob);
    EXPECT_DOUBLE_EQ(copy.Area(), blob->Area());
}

// An OpenCV error while copying (here a damaged hole sequence) leaks nothing and leaves the
// target of an assignment as it was.
TEST(Blob, FailedCopyLeavesTargetIntact) {
    std::unique_ptr<CBlob> source = onlyBlob(kRing);
    CBlobContour damaged(cvPoint(0, 0), source->GetStorage());
    damaged.AddChainCode(0);
    source->AddInternalContour(damaged);
    const int flags = damaged.GetChainCode()->flags;
    damaged.GetChainCode()->flags = 0;

    std::unique_ptr<CBlob> target = onlyBlob({"...", ".#.", "#.."});
    CvMemStorage* storage = target->GetStorage();
    EXPECT_ANY_THROW(*target = *source);
    EXPECT_ANY_THROW(CBlob copy(*source));
    EXPECT_EQ(target->GetStorage(), storage);
    EXPECT_EQ(codesOf(*target), (std::vector<int>{5, 1, 5}));
    damaged.GetChainCode()->flags = flags;
}

// The hole accessor hands out the blob's own hole contours in tracing order, null outside them;
// a copy has its own.
TEST(Blob, InternalContoursAreReachableByIndex) {
    std::unique_ptr<CBlob> ring = onlyBlob(kRing);
    ASSERT_EQ(ring->GetNumInternalContours(), 1);
    CBlobContour* hole = ring->GetInternalContour(0);
    ASSERT_NE(hole, nullptr);
    ASSERT_NE(hole->GetChainCode(), nullptr);
    EXPECT_GT(hole->GetChainCode()->total, 0);
    EXPECT_EQ(ring->GetInternalContour(1), nullptr);
    EXPECT_EQ(ring->GetInternalContour(-1), nullptr);

    CBlob copy(*ring);
    ASSERT_EQ(copy.GetNumInternalContours(), 1);
    EXPECT_NE(copy.GetInternalContour(0)->GetChainCode(), hole->GetChainCode());
    EXPECT_EQ(copy.GetInternalContour(0)->GetChainCode()->total, hole->GetChainCode()->total);
    EXPECT_EQ(CBlob().GetNumInternalContours(), 0);
}

}  // namespace
