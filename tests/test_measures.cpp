// Blob measures of pixels, holes, shape, moments and grey levels, each against an independent
// computation: OpenCV's connected components, moments, minimum-area rectangle and enclosing
// circle, flood fills, masks and brute force, on literal shapes and on random images.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

namespace tqcv::test {
namespace {

const double kPi = 3.14159265358979323846;
const double kSqrt2 = std::sqrt(2.0);

struct ContourProbe : CBlobContour {
    explicit ContourProbe(const CBlobContour& contour) : CBlobContour(contour) {}
    using CBlobContour::GetStartPoint;
};

CvPoint startOf(CBlob& blob) { return ContourProbe(*blob.GetExternalContour()).GetStartPoint(); }

cv::Mat literal(const std::vector<std::string>& rows) {
    cv::Mat out(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            out.at<uchar>(y, x) =
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#' ? 255 : 0;
    return out;
}

cv::Mat randomBinary(cv::RNG& rng, int w, int h, double density) {
    cv::Mat noise(h, w, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat out = noise < density;
    return out;
}

cv::Mat smoothBinary(cv::RNG& rng, int w, int h, double sigma) {
    cv::Mat noise(h, w, CV_32F), blurred;
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), sigma);
    cv::Mat out = blurred > 0.5;
    return out;
}

// Binary test images: random noise of several densities and thresholded smoothed noise, whose
// blobs have holes with islands in them.
std::vector<cv::Mat> randomImages() {
    cv::RNG rng(1234);
    std::vector<cv::Mat> all;
    for (double density : {0.1, 0.45, 0.6, 0.9})
        all.push_back(randomBinary(rng, rng.uniform(20, 70), rng.uniform(20, 70), density));
    for (double sigma : {1.0, 2.0, 4.0}) all.push_back(smoothBinary(rng, 120, 90, sigma));
    return all;
}

// The labelled blobs of a binary image next to OpenCV's 8-connected components of it.
class Labelled {
public:
    explicit Labelled(const cv::Mat& binary) : m_binary(binary) {
        m_header = cvIplImage(m_binary);
        m_set = std::make_unique<CBlobResult>(&m_header, nullptr, 0);
        m_count =
            cv::connectedComponentsWithStats(binary, m_labels, m_stats, m_centroids, 8, CV_32S);
    }
    int size() const { return m_set->GetNumBlobs(); }
    CBlob& blob(int i) { return *m_set->GetBlob(i); }
    int components() const { return m_count - 1; }
    // OpenCV's component of blob i, found at its first pixel.
    int component(int i) {
        const CvPoint s = startOf(blob(i));
        return m_labels.at<int>(s.y, s.x);
    }
    cv::Mat mask(int component) const {
        cv::Mat out = m_labels == component;
        return out;
    }
    const cv::Mat& stats() const { return m_stats; }
    const cv::Mat& centroids() const { return m_centroids; }
    IplImage* header() { return &m_header; }

private:
    cv::Mat m_binary, m_labels, m_stats, m_centroids;
    IplImage m_header;
    std::unique_ptr<CBlobResult> m_set;
    int m_count;
};

// ---- Pixels, holes and runs ----------------------------------------------------------------

TEST(PixelMeasures, CountCentroidBoxAndRunsEqualConnectedComponents) {
    for (const cv::Mat& image : randomImages()) {
        Labelled l(image);
        ASSERT_EQ(l.size(), l.components());
        for (int i = 0; i < l.size(); ++i) {
            CBlob& blob = l.blob(i);
            const int k = l.component(i);
            SCOPED_TRACE(testing::Message() << image.cols << "x" << image.rows << " blob " << i);
            EXPECT_EQ(CBlobGetPixelCount()(blob), l.stats().at<int>(k, cv::CC_STAT_AREA));
            EXPECT_NEAR(CBlobGetCentroidX()(blob), l.centroids().at<double>(k, 0), 1e-12);
            EXPECT_NEAR(CBlobGetCentroidY()(blob), l.centroids().at<double>(k, 1), 1e-12);
            EXPECT_EQ(CBlobGetMinX()(blob), l.stats().at<int>(k, cv::CC_STAT_LEFT));
            EXPECT_EQ(CBlobGetMaxY()(blob), l.stats().at<int>(k, cv::CC_STAT_TOP) +
                                                l.stats().at<int>(k, cv::CC_STAT_HEIGHT) - 1);
            // The runs paint exactly the component.
            cv::Mat painted = cv::Mat::zeros(image.size(), CV_8U);
            int previousY = -1, previousX1 = -1;
            for (const PixelRun& r : blobPixelRuns(blob)) {
                EXPECT_TRUE(r.y > previousY || (r.y == previousY && r.x0 > previousX1 + 1));
                previousY = r.y;
                previousX1 = r.x1;
                painted.row(r.y).colRange(r.x0, r.x1 + 1).setTo(255);
            }
            EXPECT_EQ(cv::countNonZero(painted != l.mask(k)), 0);
        }
    }
}

// Holes by flood fill: the component's box with a margin, everything that the outside reaches
// through 4-connected non-component pixels is outside; each other 4-connected region is a hole.
struct HoleTruth {
    int holes;
    int filled;
};

HoleTruth holesOf(const cv::Mat& component) {
    std::vector<cv::Point> pixels;
    cv::findNonZero(component, pixels);
    const cv::Rect box = cv::boundingRect(pixels);
    cv::Mat padded = cv::Mat::zeros(box.height + 2, box.width + 2, CV_8U);
    component(box).copyTo(padded(cv::Rect(1, 1, box.width, box.height)));
    cv::Mat free = padded == 0;
    cv::floodFill(free, cv::Point(0, 0), 0, nullptr, 0, 0, 4);
    cv::Mat holeLabels;
    const int regions = cv::connectedComponents(free, holeLabels, 4, CV_32S);
    return {regions - 1, cv::countNonZero(padded) + cv::countNonZero(free)};
}

TEST(PixelMeasures, FilledCountHolesAndEulerNumberEqualAFloodFill) {
    for (const cv::Mat& image : randomImages()) {
        Labelled l(image);
        int withHoles = 0;
        for (int i = 0; i < l.size(); ++i) {
            CBlob& blob = l.blob(i);
            const HoleTruth truth = holesOf(l.mask(l.component(i)));
            SCOPED_TRACE(testing::Message() << image.cols << "x" << image.rows << " blob " << i);
            EXPECT_EQ(CBlobGetHoleCount()(blob), truth.holes);
            EXPECT_EQ(CBlobGetEulerNumber()(blob), 1 - truth.holes);
            EXPECT_EQ(CBlobGetFilledPixelCount()(blob), truth.filled);
            EXPECT_EQ(CBlobGetHoleArea()(blob), truth.filled - CBlobGetPixelCount()(blob));
            withHoles += truth.holes > 0;
        }
        if (image.cols == 120) {
            EXPECT_GT(withHoles, 0) << "the smoothed noise has holes";
        }
    }
}

// ---- Moments -------------------------------------------------------------------------------

TEST(PixelMeasures, MomentsEqualOpenCVsOfTheMask) {
    using Op = std::function<double(CBlob&)>;
    const struct {
        const char* name;
        Op ours;
        std::function<double(const cv::Moments&)> theirs;
        int order;  // 0: Hu invariants and normalised moments, compared absolutely
    } cases[] = {
        {"mu20", CBlobGetCentralMoment20(), [](const cv::Moments& m) { return m.mu20; }, 2},
        {"mu11", CBlobGetCentralMoment11(), [](const cv::Moments& m) { return m.mu11; }, 2},
        {"mu02", CBlobGetCentralMoment02(), [](const cv::Moments& m) { return m.mu02; }, 2},
        {"mu30", CBlobGetCentralMoment30(), [](const cv::Moments& m) { return m.mu30; }, 3},
        {"mu21", CBlobGetCentralMoment21(), [](const cv::Moments& m) { return m.mu21; }, 3},
        {"mu12", CBlobGetCentralMoment12(), [](const cv::Moments& m) { return m.mu12; }, 3},
        {"mu03", CBlobGetCentralMoment03(), [](const cv::Moments& m) { return m.mu03; }, 3},
        {"nu20", CBlobGetNormalizedMoment20(), [](const cv::Moments& m) { return m.nu20; }, 0},
        {"nu11", CBlobGetNormalizedMoment11(), [](const cv::Moments& m) { return m.nu11; }, 0},
        {"nu02", CBlobGetNormalizedMoment02(), [](const cv::Moments& m) { return m.nu02; }, 0},
        {"nu30", CBlobGetNormalizedMoment30(), [](const cv::Moments& m) { return m.nu30; }, 0},
        {"nu21", CBlobGetNormalizedMoment21(), [](const cv::Moments& m) { return m.nu21; }, 0},
        {"nu12", CBlobGetNormalizedMoment12(), [](const cv::Moments& m) { return m.nu12; }, 0},
        {"nu03", CBlobGetNormalizedMoment03(), [](const cv::Moments& m) { return m.nu03; }, 0},
    };
    CBlobGetHuMoment1 hu1;
    CBlobGetHuMoment2 hu2;
    CBlobGetHuMoment3 hu3;
    CBlobGetHuMoment4 hu4;
    CBlobGetHuMoment5 hu5;
    CBlobGetHuMoment6 hu6;
    CBlobGetHuMoment7 hu7;
    COperadorBlob* huOps[7] = {&hu1, &hu2, &hu3, &hu4, &hu5, &hu6, &hu7};
    int compared = 0;
    for (const cv::Mat& image : randomImages()) {
        Labelled l(image);
        for (int i = 0; i < l.size(); ++i) {
            CBlob& blob = l.blob(i);
            const cv::Mat mask = l.mask(l.component(i));
            const cv::Moments m = cv::moments(mask, true);
            const double n = m.m00;
            for (const auto& c : cases) {
                // OpenCV forms central moments from raw ones; its rounding grows with the
                // coordinates' powers, which the tolerance follows.
                const double scale =
                    c.order ? std::pow(n, c.order / 2.0 + 1) + std::pow(image.cols, c.order) * n
                            : 1;
                EXPECT_NEAR(c.ours(blob), c.theirs(m), 1e-9 * scale) << c.name << " of blob " << i;
            }
            double expected[7];
            cv::HuMoments(m, expected);
            for (int k = 0; k < 7; ++k)
                EXPECT_NEAR((*huOps[k])(blob), expected[k],
                            1e-9 * std::max(1.0, std::fabs(expected[k])))
                    << "hu" << k + 1 << " of blob " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

// ---- Shape ---------------------------------------------------------------------------------

// The outer boundary's pixel centres as OpenCV's border following gives them.
std::vector<cv::Point> outerBoundary(const cv::Mat& component) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(component.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::Point> all;
    for (const auto& c : contours) all.insert(all.end(), c.begin(), c.end());
    return all;
}

// Extent of the points along a direction given as an angle counterclockwise as displayed.
double extentAlong(const std::vector<cv::Point>& points, double degrees) {
    const double a = degrees * kPi / 180, ux = std::cos(a), uy = -std::sin(a);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const cv::Point& p : points) {
        const double t = p.x * ux + p.y * uy;
        low = std::min(low, t);
        high = std::max(high, t);
    }
    return high - low;
}

TEST(ShapeMeasures, CalipersRectangleAndCircleAgainstOpenCVAndBruteForce) {
    int compared = 0;
    for (const cv::Mat& image : randomImages()) {
        Labelled l(image);
        for (int i = 0; i < l.size(); ++i) {
            CBlob& blob = l.blob(i);
            const std::vector<cv::Point> points = outerBoundary(l.mask(l.component(i)));
            SCOPED_TRACE(testing::Message()
                         << "blob " << i << " of " << points.size() << " points");
            std::vector<cv::Point> hull;
            cv::convexHull(points, hull);
            // The diameter: the largest distance of any two hull points.
            double diameter = 0;
            for (const cv::Point& a : hull)
                for (const cv::Point& b : hull) diameter = std::max(diameter, cv::norm(a - b));
            const double feretMax = CBlobGetFeretMax()(blob);
            EXPECT_NEAR(feretMax, diameter, 1e-12 * std::max(1.0, diameter));
            EXPECT_NEAR(extentAlong(points, CBlobGetFeretMaxAngle()(blob)), feretMax, 1e-9);
            // The width: no direction gives less (sampled finely), and the reported one gives it.
            const double feretMin = CBlobGetFeretMin()(blob);
            EXPECT_NEAR(extentAlong(points, CBlobGetFeretMinAngle()(blob)), feretMin, 1e-9);
            for (int step = 0; step < 3600; ++step)
                ASSERT_GE(extentAlong(points, step / 10.0) + 1e-9, feretMin) << step / 10.0;
            // The rectangle: OpenCV's area (single precision), sides in our order.
            const cv::RotatedRect rect = cv::minAreaRect(points);
            const double width = CBlobGetMinRectWidth()(blob),
                         height = CBlobGetMinRectHeight()(blob);
            EXPECT_GE(width, height);
            EXPECT_NEAR(width * height, rect.size.area(), 1e-4 * std::max(1.0, width * height));
            if (height > 0) {
                EXPECT_NEAR(extentAlong(points, CBlobGetMinRectAngle()(blob)), width, 1e-9);
                EXPECT_NEAR(extentAlong(points, CBlobGetMinRectAngle()(blob) + 90), height, 1e-9);
            }
            // The circle: OpenCV's in single precision, which widens a circle on two or three
            // points by a relative 1e-4.
            cv::Point2f centre;
            float radius = 0;
            cv::minEnclosingCircle(points, centre, radius);
            const double ours = CBlobGetMinCircleRadius()(blob);
            EXPECT_NEAR(ours, radius, 2e-4 * std::max(1.0, ours));
            EXPECT_LE(ours, feretMax / std::sqrt(3.0) + 1e-9);
            EXPECT_GE(ours + 1e-9, feretMax / 2);
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

// ---- Literal shapes ------------------------------------------------------------------------

struct Expect {
    const char* name;
    std::function<double(CBlob&)> op;
    double value;
};

// The blob of a literal picture with one shape, every measure worked out by hand.
void expectValues(const std::vector<std::string>& rows, const std::vector<Expect>& expects) {
    const cv::Mat image = literal(rows);
    IplImage header = cvIplImage(image);
    const CBlobResult set(&header, nullptr, 0);
    ASSERT_EQ(set.GetNumBlobs(), 1);
    CBlob blob = set.GetBlob(0);
    for (const Expect& e : expects) EXPECT_NEAR(e.op(blob), e.value, 1e-12) << e.name;
    // A copy made after measuring keeps the values; one made before measures the same.
    CBlob measured(blob), fresh = set.GetBlob(0);
    for (const Expect& e : expects) {
        EXPECT_EQ(e.op(measured), e.op(blob)) << e.name << " of a copy";
        EXPECT_EQ(e.op(fresh), e.op(blob)) << e.name << " of a fresh copy";
    }
}

TEST(BlobMeasures, HandWorkedShapes) {
    const std::vector<std::string> square(12, "............");
    std::vector<std::string> block = square;
    for (int y = 1; y <= 10; ++y) block[static_cast<size_t>(y)] = ".##########.";
    // A 10 x 10 square from (1, 1) to (10, 10): 100 pixels, polygon area 81, perimeter 36.
    expectValues(block,
                 {
                     {"pixel_count", CBlobGetPixelCount(), 100},
                     {"filled", CBlobGetFilledPixelCount(), 100},
                     {"holes", CBlobGetHoleCount(), 0},
                     {"euler", CBlobGetEulerNumber(), 1},
                     {"centroid_x", CBlobGetCentroidX(), 5.5},
                     {"centroid_y", CBlobGetCentroidY(), 5.5},
                     {"circularity", CBlobGetCircularity(), 4 * kPi * 81 / (36.0 * 36)},
                     {"solidity", CBlobGetSolidity(), 1},
                     {"extent", CBlobGetExtent(), 1},
                     {"equivalent_diameter", CBlobGetEquivalentDiameter(), std::sqrt(400 / kPi)},
                     {"eccentricity", CBlobGetEccentricity(), 0},
                     {"area_convex", CBlobGetAreaConvex(), 100},
                     {"area_filled", CBlobGetAreaFilled(), 100},
                     {"area_bbox", CBlobGetAreaBbox(), 100},
                     // Every border pixel has two border 4-neighbours: weight 1 each.
                     {"pixel_perimeter", CBlobGetPixelPerimeter(), 36},
                     // From the middle of a corner pixel's left edge to the far corner pixel's
                     // right edge: (0.5, 1) to (10.5, 10).
                     {"feret_diameter_max", CBlobGetFeretDiameterMax(), std::sqrt(181.0)},
                     {"axis_major_length", CBlobGetAxisMajorLength(), 4 * std::sqrt(99 / 12.0)},
                     {"aspect_ratio", CBlobGetAspectRatio(), 1},
                     {"centroid_local_x", CBlobGetCentroidLocalX(), 4.5},
                     {"feret_max", CBlobGetFeretMax(), 9 * kSqrt2},
                     {"feret_max_angle", CBlobGetFeretMaxAngle(), 45},  // of 45 and 135
                     {"feret_min", CBlobGetFeretMin(), 9},
                     {"min_rect_width", CBlobGetMinRectWidth(), 9},
                     {"min_rect_height", CBlobGetMinRectHeight(), 9},
                     {"min_circle_radius", CBlobGetMinCircleRadius(), 4.5 * kSqrt2},
                     {"mu20", CBlobGetCentralMoment20(), 10 * (10 * 99 / 12.0)},
                     {"mu11", CBlobGetCentralMoment11(), 0},
                     {"mu30", CBlobGetCentralMoment30(), 0},
                     {"nu20", CBlobGetNormalizedMoment20(), 825 / 1e4},
                     {"hu1", CBlobGetHuMoment1(), 2 * 825 / 1e4},
                     {"hu2", CBlobGetHuMoment2(), 0},
                 });

    // A ring: a 7 x 7 square with a 3 x 3 hole in its middle.
    expectValues({".........", ".#######.", ".#######.", ".##...##.", ".##...##.", ".##...##.",
                  ".#######.", ".#######.", "........."},
                 {
                     {"pixel_count", CBlobGetPixelCount(), 40},
                     {"filled", CBlobGetFilledPixelCount(), 49},
                     {"holes", CBlobGetHoleCount(), 1},
                     {"euler", CBlobGetEulerNumber(), 0},
                     {"hole_area", CBlobGetHoleArea(), 9},
                     {"area_filled", CBlobGetAreaFilled(), 49},
                     {"area_convex", CBlobGetAreaConvex(), 49},
                     {"solidity", CBlobGetSolidity(), 40 / 49.0},
                     {"extent", CBlobGetExtent(), 40 / 49.0},
                     {"centroid_x", CBlobGetCentroidX(), 4},
                     {"feret_max", CBlobGetFeretMax(), 6 * kSqrt2},
                     {"feret_min", CBlobGetFeretMin(), 6},
                 });

    // A diamond of four pixels: its middle is a hole of the 4-connected background (filled
    // pixel count 5), but it reaches the outside diagonally, so filling the 8-connected
    // background leaves it open (area_filled 4).
    expectValues({".....", "..#..", ".#.#.", "..#..", "....."},
                 {
                     {"holes", CBlobGetHoleCount(), 1},
                     {"euler", CBlobGetEulerNumber(), 0},
                     {"filled", CBlobGetFilledPixelCount(), 5},
                     {"area_filled", CBlobGetAreaFilled(), 4},
                     {"area_convex", CBlobGetAreaConvex(), 5},
                 });

    // Lines: no polygon area, no width; their length and direction (counterclockwise as
    // displayed). Measured on the pixels, a line fills its box and its hull, and its ellipse
    // is a line (eccentricity 1), or 5 times as long as wide with pixels as unit squares.
    expectValues({".......", ".#####.", "......."},
                 {
                     {"pixel_count", CBlobGetPixelCount(), 5},
                     {"circularity", CBlobGetCircularity(), 0},
                     {"extent", CBlobGetExtent(), 1},
                     {"solidity", CBlobGetSolidity(), 1},
                     {"eccentricity", CBlobGetEccentricity(), 1},
                     {"axis_minor_length", CBlobGetAxisMinorLength(), 0},
                     {"aspect_ratio", CBlobGetAspectRatio(), 5},
                     {"roundness", CBlobGetRoundness(), 0.2},
                     {"feret_diameter_max", CBlobGetFeretDiameterMax(), 5},
                     {"feret_max", CBlobGetFeretMax(), 4},
                     {"feret_max_angle", CBlobGetFeretMaxAngle(), 0},
                     {"feret_min", CBlobGetFeretMin(), 0},
                     {"feret_min_angle", CBlobGetFeretMinAngle(), 90},
                     {"min_rect_width", CBlobGetMinRectWidth(), 4},
                     {"min_rect_height", CBlobGetMinRectHeight(), 0},
                     {"min_rect_angle", CBlobGetMinRectAngle(), 0},
                     {"min_circle_radius", CBlobGetMinCircleRadius(), 2},
                     {"mu20", CBlobGetCentralMoment20(), 10},
                     {"mu02", CBlobGetCentralMoment02(), 0},
                 });
    expectValues({"....", "...#", "..#.", ".#..", "...."},
                 {
                     {"feret_max", CBlobGetFeretMax(), 2 * kSqrt2},
                     {"feret_max_angle", CBlobGetFeretMaxAngle(), 45},  // rising as displayed
                     {"min_rect_angle", CBlobGetMinRectAngle(), 45},
                     {"feret_min_angle", CBlobGetFeretMinAngle(), 135},
                 });
    expectValues({"...", ".#.", ".#.", ".#.", "..."},
                 {
                     {"feret_max_angle", CBlobGetFeretMaxAngle(), 90},
                     {"feret_min_angle", CBlobGetFeretMinAngle(), 0},
                     {"centroid_y", CBlobGetCentroidY(), 2},
                     {"mu03", CBlobGetCentralMoment03(), 0},
                 });

    // A 20 x 5 rectangle: its boundary polygon is 19 x 4, while its pixels spread with
    // variances (20² - 1) / 12 and (5² - 1) / 12.
    {
        std::vector<std::string> rows(7, std::string(22, '.'));
        for (int y = 1; y <= 5; ++y)
            rows[static_cast<size_t>(y)] = "." + std::string(20, '#') + ".";
        const cv::Mat image = literal(rows);
        IplImage header = cvIplImage(image);
        const CBlobResult set(&header, nullptr, 0);
        ASSERT_EQ(set.GetNumBlobs(), 1);
        CBlob blob = set.GetBlob(0);
        EXPECT_NEAR(CBlobGetEccentricity()(blob), std::sqrt(1 - 2 / 33.25), 1e-12);
        EXPECT_NEAR(CBlobGetExtent()(blob), 1.0, 1e-12);
        EXPECT_NEAR(CBlobGetMinRectWidth()(blob) / CBlobGetMinRectHeight()(blob), 19.0 / 4, 1e-9);
    }

    // One pixel: a point without extent.
    expectValues({"...", "..#", "..."},
                 {
                     {"pixel_count", CBlobGetPixelCount(), 1},
                     {"filled", CBlobGetFilledPixelCount(), 1},
                     {"euler", CBlobGetEulerNumber(), 1},
                     {"centroid_x", CBlobGetCentroidX(), 2},
                     {"centroid_y", CBlobGetCentroidY(), 1},
                     {"equivalent_diameter", CBlobGetEquivalentDiameter(), std::sqrt(4 / kPi)},
                     {"feret_max", CBlobGetFeretMax(), 0},
                     {"min_circle_radius", CBlobGetMinCircleRadius(), 0},
                     {"hu1", CBlobGetHuMoment1(), 0},
                 });
}

// Circularity is 4 pi A / P^2 of the boundary polygon, at most 1: a digital disc's polygon
// through the pixel centres comes closer to 1 as the disc grows, a square stays at pi / 4.
TEST(BlobMeasures, CircularityOfDiscsGrowsTowardsOne) {
    double previous = 0;
    for (int radius : {3, 8, 20, 60}) {
        cv::Mat image = cv::Mat::zeros(2 * radius + 5, 2 * radius + 5, CV_8U);
        cv::circle(image, cv::Point(radius + 2, radius + 2), radius, 255, cv::FILLED);
        IplImage header = cvIplImage(image);
        CBlobResult set(&header, nullptr, 0);
        ASSERT_EQ(set.GetNumBlobs(), 1);
        CBlob& disc = *set.GetBlob(0);
        const double circularity = CBlobGetCircularity()(disc);
        EXPECT_EQ(circularity, 4 * kPi * disc.Area() / (disc.Perimeter() * disc.Perimeter()));
        EXPECT_LE(circularity, 1.0);
        EXPECT_GT(circularity, previous) << radius;
        previous = circularity;
    }
    EXPECT_GT(previous, 0.85);
}

TEST(BlobMeasures, BlobWithoutPixelsMeasuresZero) {
    CBlob empty;
    for (auto* op : std::initializer_list<COperadorBlob*>{
             new CBlobGetPixelCount, new CBlobGetFilledPixelCount, new CBlobGetEulerNumber,
             new CBlobGetCentroidX, new CBlobGetFeretMax, new CBlobGetMinRectWidth,
             new CBlobGetHuMoment1, new CBlobGetGreyCount(nullptr), new CBlobGetSolidity}) {
        EXPECT_EQ((*op)(empty), 0.0) << op->GetNom();
        delete op;
    }
    EXPECT_TRUE(blobPixelRuns(empty).empty());
    // A copy of an empty blob has an empty chain, but still no pixel.
    CBlob copy(empty);
    EXPECT_EQ(CBlobGetPixelCount()(copy), 0.0);
}

// Codes that are no closed boundary (joined, or added by hand) are measured on the mask that
// Mean draws: the outer points filled.
TEST(BlobMeasures, CodesThatDoNotCloseAreMeasuredAsDrawn) {
    const cv::Mat image = literal({"........", ".##..##.", ".##..##.", "........"});
    IplImage header = cvIplImage(image);
    const CBlobResult set(&header, nullptr, 0);
    ASSERT_EQ(set.GetNumBlobs(), 2);
    CBlob joined = set.GetBlob(0), other = set.GetBlob(1);
    joined.JoinBlob(&other);
    CBlob added = set.GetBlob(0);
    added.GetExternalContour()->AddChainCode(0);
    for (CBlob* blob : {&joined, &added}) {
        std::vector<cv::Point> points;
        CvSeq* seq = blob->GetExternalContour()->GetContourPoints();
        for (int i = 0; i < seq->total; ++i) {
            const CvPoint p = *CV_GET_SEQ_ELEM(CvPoint, seq, i);
            points.emplace_back(p.x, p.y);
        }
        cv::Mat drawn = cv::Mat::zeros(image.size(), CV_8U);
        cv::drawContours(drawn, std::vector<std::vector<cv::Point>>{points}, 0, 255, cv::FILLED);
        EXPECT_EQ(CBlobGetPixelCount()(*blob), cv::countNonZero(drawn));
        cv::Mat painted = cv::Mat::zeros(image.size(), CV_8U);
        for (const PixelRun& r : blobPixelRuns(*blob))
            painted.row(r.y).colRange(r.x0, r.x1 + 1).setTo(255);
        EXPECT_EQ(cv::countNonZero(painted != drawn), 0);
    }
}

// ---- Grey levels ---------------------------------------------------------------------------

// What the grey measures must give over a mask of the blob's pixels.
struct GreyTruth {
    double count = 0, min = 0, max = 0, median = 0, sum = 0, wx = 0, wy = 0;
};

template <class T>
GreyTruth greyTruth(const cv::Mat& grey, const cv::Mat& mask) {
    std::vector<double> values;
    GreyTruth t;
    double sx = 0, sy = 0;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            if (!mask.at<uchar>(y, x)) continue;
            const double v = static_cast<double>(grey.at<T>(y, x));
            if (std::isnan(v)) continue;
            values.push_back(v);
            t.sum += v;
            sx += v * x;
            sy += v * y;
        }
    if (values.empty()) return t;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    t.count = static_cast<double>(n);
    t.min = values.front();
    t.max = values.back();
    t.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    t.wx = sx / t.sum;
    t.wy = sy / t.sum;
    return t;
}

template <class T>
void expectGreyMeasures(const cv::Mat& binary, const cv::Mat& grey) {
    Labelled l(binary);
    IplImage greyHeader = cvIplImage(grey);
    IplImage* g = &greyHeader;
    for (int i = 0; i < l.size(); ++i) {
        CBlob& blob = l.blob(i);
        const GreyTruth t = greyTruth<T>(grey, l.mask(l.component(i)));
        SCOPED_TRACE(testing::Message() << "blob " << i << " of " << t.count << " pixels");
        EXPECT_EQ(CBlobGetGreyCount(g)(blob), t.count);
        EXPECT_EQ(CBlobGetGreyMin(g)(blob), t.min);
        EXPECT_EQ(CBlobGetGreyMax(g)(blob), t.max);
        EXPECT_EQ(CBlobGetGreyMedian(g)(blob), t.median);
        EXPECT_NEAR(CBlobGetGreySum(g)(blob), t.sum, 1e-9 * std::fabs(t.sum));
        if (t.sum != 0) {
            EXPECT_NEAR(CBlobGetWeightedCentroidX(g)(blob), t.wx, 1e-9 * std::max(1.0, t.wx));
            EXPECT_NEAR(CBlobGetWeightedCentroidY(g)(blob), t.wy, 1e-9 * std::max(1.0, t.wy));
        }
    }
}

TEST(GreyMeasures, EqualAMaskComputedSeparatelyForEachPixelType) {
    cv::RNG rng(99);
    for (const cv::Mat& binary : randomImages()) {
        SCOPED_TRACE(testing::Message() << binary.cols << "x" << binary.rows);
        cv::Mat bytes(binary.size(), CV_8U), words(binary.size(), CV_16U);
        cv::Mat floats(binary.size(), CV_32F);
        rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
        rng.fill(words, cv::RNG::UNIFORM, 0, 65536);
        rng.fill(floats, cv::RNG::NORMAL, 0.0, 100.0);
        for (int i = 0; i < 40; ++i)  // not-a-number pixels are left out
            floats.at<float>(rng.uniform(0, floats.rows), rng.uniform(0, floats.cols)) =
                std::numeric_limits<float>::quiet_NaN();
        expectGreyMeasures<uchar>(binary, bytes);
        expectGreyMeasures<uint16_t>(binary, words);
        expectGreyMeasures<float>(binary, floats);
    }
}

TEST(GreyMeasures, ImageChangesRegionsOfInterestAndPixelsOutsideTheImage) {
    const cv::Mat binary = literal({"......", ".####.", ".####.", "......"});
    Labelled l(binary);
    CBlob& blob = l.blob(0);
    cv::Mat a(binary.size(), CV_8U, cv::Scalar(10)), b(binary.size(), CV_8U, cv::Scalar(30));
    a.at<uchar>(1, 1) = 250;
    IplImage ha = cvIplImage(a), hb = cvIplImage(b);
    // Each image's own values, whichever was measured before.
    EXPECT_EQ(CBlobGetGreyMax(&ha)(blob), 250);
    EXPECT_EQ(CBlobGetGreyMax(&hb)(blob), 30);
    EXPECT_EQ(CBlobGetGreyMax(&ha)(blob), 250);
    EXPECT_EQ(CBlobGetGreyMedian(&ha)(blob), 10);
    EXPECT_EQ(CBlobGetGreySum(&ha)(blob), 7 * 10 + 250);
    // Pixels changed in place, at the same address with the same layout, are measured anew
    // (a new frame in the same buffer); so is a blob copied after the first measure.
    a.setTo(200);
    EXPECT_EQ(CBlobGetGreyMax(&ha)(blob), 200);
    EXPECT_EQ(CBlobGetWeightedCentroidX(&ha)(blob), 2.5);
    CBlob copied = blob;
    a.setTo(7);
    EXPECT_EQ(CBlobGetGreyMin(&ha)(copied), 7);
    EXPECT_EQ(CBlobGetGreySum(&ha)(blob), 8 * 7);
    a.setTo(10);
    a.at<uchar>(1, 1) = 250;
    // The region of interest is not consulted: pixels are read at their own coordinates.
    cvSetImageROI(&hb, cvRect(3, 2, 2, 1));
    CBlob other = l.blob(0);
    EXPECT_EQ(CBlobGetGreySum(&hb)(other), 8 * 30);
    EXPECT_EQ(hb.roi->xOffset, 3);
    cvResetImageROI(&hb);
    // A smaller image holds only some of the pixels; the count says how many.
    cv::Mat small = b(cv::Rect(0, 0, 3, 3)).clone();
    IplImage hs = cvIplImage(small);
    EXPECT_EQ(CBlobGetGreyCount(&hs)(blob), 4);
    EXPECT_EQ(CBlobGetGreySum(&hs)(blob), 4 * 30);
    // An image of no use: nothing measured.
    cv::Mat colour(binary.size(), CV_8UC3, cv::Scalar::all(5));
    IplImage hc = cvIplImage(colour);
    for (IplImage* image : {&hc, static_cast<IplImage*>(nullptr)}) {
        EXPECT_EQ(CBlobGetGreyCount(image)(blob), 0);
        EXPECT_EQ(CBlobGetGreyMax(image)(blob), 0);
    }
    // All black: the weighted centroid is the centroid.
    cv::Mat black = cv::Mat::zeros(binary.size(), CV_8U);
    IplImage hz = cvIplImage(black);
    EXPECT_EQ(CBlobGetWeightedCentroidX(&hz)(blob), CBlobGetCentroidX()(blob));
    EXPECT_EQ(CBlobGetWeightedCentroidX(&hz)(blob), 2.5);
}

// Mean and StdDev read labelled blobs' pixels from their runs; they stay bit for bit what
// OpenCV's masked mean and deviation give over the mask drawn from the contours' points (the
// outer one filled, the holes filled with 0 and their boundaries drawn back).
TEST(GreyMeasures, MeanAndStdDevStayBitForBitThoseOfTheDrawnMask) {
    cv::RNG rng(5);
    int compared = 0;
    for (const cv::Mat& binary : randomImages()) {
        cv::Mat grey(binary.size(), CV_8U);
        rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
        IplImage greyHeader = cvIplImage(grey);
        Labelled l(binary);
        for (int i = 0; i < l.size(); ++i) {
            CBlob& blob = l.blob(i);
            const double mean = blob.Mean(&greyHeader), deviation = blob.StdDev(&greyHeader);
            const CvRect box = blob.GetBoundingBox();
            IplImage* mask = cvCreateImage(cvSize(box.width + 1, box.height + 1), IPL_DEPTH_8U, 1);
            cvSetZero(mask);
            const CvPoint offset = cvPoint(-box.x, -box.y);
            const CvScalar on = cvScalarAll(255), off = cvScalarAll(0);
            cvDrawContours(mask, blob.GetExternalContour()->GetContourPoints(), on, on, 0,
                           CV_FILLED, 8, offset);
            for (int h = 0; h < blob.GetNumInternalContours(); ++h)
                cvDrawContours(mask, blob.GetInternalContour(h)->GetContourPoints(), off, off, 0,
                               CV_FILLED, 8, offset);
            for (int h = 0; h < blob.GetNumInternalContours(); ++h)
                cvDrawContours(mask, blob.GetInternalContour(h)->GetContourPoints(), on, on, 0, 1,
                               8, offset);
            cvSetImageROI(&greyHeader, cvRect(box.x, box.y, box.width + 1, box.height + 1));
            CvScalar m, d;
            cvAvgSdv(&greyHeader, &m, &d, mask);
            cvResetImageROI(&greyHeader);
            cvReleaseImage(&mask);
            EXPECT_EQ(mean, m.val[0]) << "blob " << i;
            EXPECT_EQ(deviation, d.val[0]) << "blob " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

// ---- Border contact ------------------------------------------------------------------------

// scikit-image's orientation: from the rows' axis to the major axis. Along a diagonal the two
// spreads are equal, a case decided on exact sums (±π/4 by the sign of mu11); a box 2^16 pixels
// wide or more decides on the moments.
TEST(RegionMeasures, OrientationOfLinesAndDiagonals) {
    const struct {
        const char* name;
        cv::Size size;
        std::vector<cv::Point> line;  // from, to
        double orientation;
    } cases[] = {
        {"horizontal", {12, 5}, {{2, 2}, {9, 2}}, kPi / 2},
        {"vertical", {5, 12}, {{2, 2}, {2, 9}}, 0},
        {"falling as displayed", {12, 12}, {{2, 2}, {9, 9}}, -kPi / 4},
        {"rising as displayed", {12, 12}, {{2, 9}, {9, 2}}, kPi / 4},
        {"horizontal, 70000 wide", {70004, 3}, {{1, 1}, {70001, 1}}, kPi / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image = cv::Mat::zeros(c.size, CV_8U);
        cv::line(image, c.line[0], c.line[1], 255, 1, cv::LINE_8);
        IplImage header = cvIplImage(image);
        CBlobResult set(&header, nullptr, 0);
        ASSERT_EQ(set.GetNumBlobs(), 1);
        CBlob blob = set.GetBlob(0);
        EXPECT_NEAR(CBlobGetPixelOrientation()(blob), c.orientation, 1e-15);
        EXPECT_EQ(CBlobGetEccentricity()(blob), 1);
    }
}

TEST(BorderMeasures, TouchesBorderCountsASinglePoint) {
    const struct {
        const char* name;
        std::vector<std::string> rows;
        bool xBorder, yBorder, withMask;
        double touches, exterior;
    } cases[] = {
        // A diagonal whose end pixel lies on the left border: one boundary point there, so no
        // stretch of border length (exterior 0), but it touches.
        {"tip on the left",
         {".....", "#....", ".#...", "..#..", "....."},
         true,
         false,
         false,
         1,
         0},
        {"tip, x flag off",
         {".....", "#....", ".#...", "..#..", "....."},
         false,
         true,
         false,
         0,
         0},
        {"one pixel in a corner", {"#....", ".....", "....."}, true, true, false, 1, 0},
        {"a bar along the top", {"###..", ".....", "....."}, false, true, false, 1, 1},
        // The last row and the last column are borders too, each alone.
        {"a bar along the bottom", {".....", ".....", ".###."}, false, true, false, 1, 1},
        {"a bar down the right", {".....", "....#", "....#", "....."}, true, false, false, 1, 1},
        {"tip on the right",
         {".....", "....#", "...#.", "..#..", "....."},
         true,
         false,
         false,
         1,
         0},
        {"tip on the bottom", {".....", ".#...", "..#..", "...#."}, false, true, false, 1, 0},
        {"bottom bar, y flag off", {".....", ".....", ".###."}, true, false, false, 0, 0},
        {"inside", {".....", ".##..", ".##..", "....."}, true, true, false, 0, 0},
        // The mask is zero in the last column: the blob next to it touches the mask's border.
        {"next to the mask", {".....", "..##.", "..##.", "....."}, false, false, true, 1, 1},
        {"away from the mask", {".....", ".#...", ".....", "....."}, false, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat image = literal(c.rows);
        cv::Mat mask(image.size(), CV_8U, cv::Scalar(1));
        mask.col(mask.cols - 1).setTo(0);
        IplImage header = cvIplImage(image), maskHeader = cvIplImage(mask);
        IplImage* m = c.withMask ? &maskHeader : nullptr;
        CBlobResult set(&header, nullptr, 0);
        ASSERT_EQ(set.GetNumBlobs(), 1);
        CBlob blob = set.GetBlob(0);
        EXPECT_EQ(CBlobGetTouchesBorder(m, c.xBorder, c.yBorder)(blob), c.touches);
        EXPECT_EQ(CBlobGetExterior(m, c.xBorder, c.yBorder)(blob), c.exterior);
        // Made without arguments, and from the feature table's defaults, it tests every image
        // border: it touches whenever either flag's test finds the image's edge.
        const bool onImageEdge = !c.withMask && c.touches == 1;
        CBlob copy(blob);
        EXPECT_EQ(CBlobGetTouchesBorder()(copy),
                  onImageEdge || CBlobGetTouchesBorder(nullptr, true, true)(copy));
        const FeatureInfo* feature = findFeature("touches_border");
        ASSERT_NE(feature, nullptr);
        EXPECT_EQ(feature->make(defaultArguments(*feature))->operator()(copy),
                  CBlobGetTouchesBorder(nullptr, true, true)(copy));
    }
}

}  // namespace
}  // namespace tqcv::test
