// Component labelling: blobs, numbering, chain codes of outer and hole boundaries, rejections.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

#include "tests/support/literal_image.hpp"

// The sanitizer build must let the huge-allocation case return null instead of aborting.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// The hole list has no public accessor; this reaches it for inspection in the tests only.
std::vector<CBlobContour>& holesOf(CBlob& blob);
// Access checks do not apply to the names used in an explicit instantiation, so a pointer to a
// non-public member may be given as the template argument there. The member pointer is part of the
// type, and the friend function defined inside uses it to reach the list.
template <std::vector<CBlobContour> CBlob::*Member>
struct HoleAccess {
    // The friend is defined when the class template is instantiated. Ordinary name lookup finds it
    // only through the declaration at namespace scope above, because HoleAccess is not an
    // associated class of the CBlob argument.
    friend std::vector<CBlobContour>& holesOf(CBlob& blob) { return blob.*Member; }
};
// This instantiation is what brings the body of holesOf into being; without it the calls below
// would compile but not link. It may appear only once in the whole program.
template struct HoleAccess<&CBlob::m_internalContours>;

using tqcv::test::Image;
using tqcv::test::imageFrom;

namespace {

// Owns the blobs that the labelling puts into the list as plain pointers. The destructor frees
// them even when a failed ASSERT leaves a test early. A copy would delete the same blobs twice, so
// the list is passed by reference.
class BlobList {
public:
    ~BlobList() {
        for (CBlob* blob : blobs) delete blob;
    }
    Blob_vector blobs;
};

// Copies a contour into a derived class whose using declaration makes GetStartPoint callable from
// the tests. The inspected contour itself stays as it is.
struct ContourProbe : CBlobContour {
    explicit ContourProbe(const CBlobContour& contour) : CBlobContour(contour) {}
    using CBlobContour::GetStartPoint;
};

// Reads the chain as one byte per step. A null chain gives an empty vector, the same result as a
// chain without steps, so a boundary of one pixel compares equal to {} either way.
std::vector<int> codesOf(CBlobContour& contour) {
    std::vector<int> codes;
    CvSeq* chain = contour.GetChainCode();
    for (int i = 0; chain && i < chain->total; ++i)
        codes.push_back(*reinterpret_cast<unsigned char*>(cvGetSeqElem(chain, i)));
    return codes;
}

// Codes count counterclockwise as displayed in steps of 45 degrees: 0 is right, 2 up, 4 left, 6
// down. A closed walk repeats its first code at the end. Two pixels in a row from (1, 1) give 0 to
// (2, 1), 4 back to (1, 1), then 0 again; a lone pixel has no codes.
struct Boundary {
    CvPoint start;
    std::vector<int> codes;
};

// Holes are compared by index, so their order here must be the order in which the labelling stores
// them.
struct ExpectedBlob {
    Boundary outer;
    std::vector<Boundary> holes;
};

void expectBoundary(CBlobContour& contour, const Boundary& expected, const std::string& what) {
    CvPoint start = ContourProbe(contour).GetStartPoint();
    EXPECT_EQ(start.x, expected.start.x) << what;
    EXPECT_EQ(start.y, expected.start.y) << what;
    EXPECT_EQ(codesOf(contour), expected.codes) << what;
}

// The blobs are listed in the order of their numbers: entry i must come out with ID i + 1.
struct LabellingCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::string> mask;  // empty: no mask
    unsigned char background;
    std::vector<ExpectedBlob> blobs;
    tqcv::LabelOptions options = {};  // the labelling's default unless given
};

// The values are positional, connectivity first and hole filling second; members not given keep
// their defaults. A new member placed before or between these two would silently change what the
// constants mean.
constexpr tqcv::LabelOptions kFour{4, false};
constexpr tqcv::LabelOptions kFilled{8, true};
constexpr tqcv::LabelOptions kFourFilled{4, true};

// Outer boundaries run counterclockwise as displayed and start at the blob's first pixel in raster
// order. Holes run clockwise and start at the blob pixel right above the hole's first pixel: the
// ring's hole begins at (2, 2), so its walk begins at (2, 1). Coming back to the start does not
// end a walk. In "start pixel passed twice", 5 and 1 return to (1, 0), 7 and 3 still follow, and
// only the repeated 5 closes it.
const LabellingCase kCases[] = {
    {"all background", {"...", "...", "..."}, {}, 0, {}},
    {"single pixel", {"...", ".#.", "..."}, {}, 0, {{{{1, 1}, {}}, {}}}},
    {"two pixels in a row", {"....", ".##.", "...."}, {}, 0, {{{{1, 1}, {0, 4, 0}}, {}}}},
    {"full image along the border",
     {"###", "###", "###"},
     {},
     0,
     {{{{0, 0}, {6, 6, 0, 0, 2, 2, 4, 4, 6}}, {}}}},
    {"ring around a three-pixel hole",
     {".......", ".#####.", ".#...#.", ".#####.", "......."},
     {},
     0,
     {{{{1, 1}, {6, 6, 0, 0, 0, 0, 2, 2, 4, 4, 4, 4, 6}},
       {{{2, 1}, {0, 0, 7, 5, 4, 4, 3, 1, 0}}}}}},
    {"diagonal touching at corners",
     {"#...", ".#..", "..#."},
     {},
     0,
     {{{{0, 0}, {7, 7, 3, 3, 7}}, {}}}},
    {"start pixel passed twice", {".#.", "#.#"}, {}, 0, {{{{1, 0}, {5, 1, 7, 3, 5}}, {}}}},
    {"hole cut by the mask",
     {"#####", "#####", "#####", "#####", "#####"},
     {"11111", "11111", "11011", "11111", "11111"},
     0,
     {{{{0, 0}, {6, 6, 6, 6, 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6}},
       {{{2, 1}, {7, 5, 3, 1, 7}}}}}},
    {"hole of background value",
     {"#####", "#####", "##.##", "#####", "#####"},
     {},
     0,
     {{{{0, 0}, {6, 6, 6, 6, 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6}},
       {{{2, 1}, {7, 5, 3, 1, 7}}}}}},
    {"mask zero everywhere", {"###", "###"}, {"000", "000"}, 0, {}},
    {"numbered in raster order of first pixels",
     {"...#", "#..."},
     {},
     0,
     {{{{3, 0}, {}}, {}}, {{{0, 1}, {}}, {}}}},
    // The first pixel of a blob sits right above its only hole; the hole's lower boundary is
    // not on the outer boundary, so tracing the hole from that pixel is the only way to find it.
    {"hole right below the first pixel",
     {"...#...", "..#.#..", "..#.#..", ".#####.", ".#####.", "......."},
     {},
     0,
     {{{{3, 0}, {5, 6, 5, 6, 0, 0, 0, 0, 2, 3, 2, 3, 5}}, {{{3, 0}, {7, 6, 5, 3, 2, 1, 7}}}}}},

    // 4-connected blobs step in the even directions; their holes are 8-connected background.
    {"4-connected: pixels touching at corners are blobs of their own",
     {"#...", ".#..", "..#."},
     {},
     0,
     {{{{0, 0}, {}}, {}}, {{{1, 1}, {}}, {}}, {{{2, 2}, {}}, {}}},
     kFour},
    {"4-connected: full image along the border",
     {"###", "###", "###"},
     {},
     0,
     {{{{0, 0}, {6, 6, 0, 0, 2, 2, 4, 4, 6}}, {}}},
     kFour},
    {"4-connected: the hole's boundary passes its corners",
     {".......", ".#####.", ".#...#.", ".#####.", "......."},
     {},
     0,
     {{{{1, 1}, {6, 6, 0, 0, 0, 0, 2, 2, 4, 4, 4, 4, 6}},
       {{{2, 1}, {0, 0, 0, 6, 6, 4, 4, 4, 4, 2, 2, 0, 0}}}}},
     kFour},
    {"4-connected: a ring open at a corner encloses nothing",
     {"####.", "#..#.", "#..#.", "###..", "....."},
     {},
     0,
     // One pixel wide, the C is walked on both sides, out and back.
     {{{{0, 0}, {6, 6, 6, 0, 0, 4, 4, 2, 2, 2, 0, 0, 0, 6, 6, 2, 2, 4, 4, 4, 6}}, {}}},
     kFour},
    {"8-connected: the same ring is closed at its corner",
     {"####.", "#..#.", "#..#.", "###..", "....."},
     {},
     0,
     {{{{0, 0}, {6, 6, 6, 0, 0, 1, 2, 2, 4, 4, 4, 6}}, {{{1, 0}, {0, 7, 6, 5, 4, 3, 2, 1, 0}}}}}},

    // Holes filled: a blob keeps no hole, and a blob inside one is part of it.
    {"holes filled: a ring and the blob in it are one blob",
     {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."},
     {},
     0,
     {{{{1, 1}, {6, 6, 6, 6, 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6}}, {}}},
     kFilled},
    {"holes filled, 4-connected: a ring and the blob in it are one blob",
     {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."},
     {},
     0,
     {{{{1, 1}, {6, 6, 6, 6, 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6}}, {}}},
     kFourFilled},
    {"holes filled: a hole of masked pixels is filled too",
     {"#####", "#####", "#####", "#####", "#####"},
     {"11111", "11111", "11011", "11111", "11111"},
     0,
     {{{{0, 0}, {6, 6, 6, 6, 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6}}, {}}},
     kFilled},
};

TEST(ComponentLabeling, GivesTheBlobsAndChainCodesOfEachImage) {
    for (const LabellingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Image image = imageFrom(c.rows);
        // Mask pixels get the value 1 rather than 255, so these cases also show that a small
        // non-zero byte lets a pixel take part. An empty mask becomes a null pointer, which means
        // no mask.
        Image mask = c.mask.empty() ? nullptr : imageFrom(c.mask, '1', 1);
        BlobList list;
        ASSERT_TRUE(
            tqcv::labelComponents(image.get(), mask.get(), c.background, c.options, list.blobs));
        // The sizes are asserted, not just expected, because the loop below indexes both lists
        // with the same i; the same holds for the holes further down.
        ASSERT_EQ(list.blobs.size(), c.blobs.size());
        for (size_t i = 0; i < c.blobs.size(); ++i) {
            CBlob& blob = *list.blobs[i];
            EXPECT_EQ(blob.GetID(), i + 1);
            expectBoundary(*blob.GetExternalContour(), c.blobs[i].outer, "outer");
            std::vector<CBlobContour>& holes = holesOf(blob);
            ASSERT_EQ(holes.size(), c.blobs[i].holes.size());
            for (size_t k = 0; k < holes.size(); ++k)
                expectBoundary(holes[k], c.blobs[i].holes[k], "hole");
        }
    }
}

TEST(ComponentLabeling, WithBackground255EveryOtherValueIsForeground) {
    Image image = imageFrom({"....", ".##.", "...."}, '#', 0, 255);
    // A value just one below the background must already count as foreground, though it differs
    // from the 0 of the other two pixels.
    CV_IMAGE_ELEM(image.get(), unsigned char, 0, 3) = 254;
    BlobList list;
    ASSERT_TRUE(ComponentLabeling(image.get(), nullptr, 255, list.blobs));
    ASSERT_EQ(list.blobs.size(), 1u);  // (3, 0) touches (2, 1) at a corner and comes first
    // From (3, 0) the walk goes 5 to (2, 1), 4 to (1, 1), 0 back to (2, 1) and 1 back to (3, 0);
    // the last 5 repeats the first step.
    EXPECT_EQ(codesOf(*list.blobs[0]->GetExternalContour()), (std::vector<int>{5, 4, 0, 1, 5}));
}

// Random images against an independent count: one blob per 8-connected region, and one hole
// per 4-connected background region off the border, each attached to the region around it.
TEST(ComponentLabeling, FindsEveryRegionOnceAndEveryHoleOfItOnRandomImages) {
    // The fixed seed gives the same images on each run, so a round number in a failure message is
    // enough to find the image again.
    cv::RNG rng(12345);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // The upper bounds are exclusive: widths are 1 to 40 and heights 1 to 23. Images one pixel
        // wide or high are included, where each pixel lies on the border and no hole can exist.
        const int w = rng.uniform(1, 41), h = rng.uniform(1, 24);
        cv::Mat pixels(h, w, CV_8UC1), mask(h, w, CV_8UC1);
        rng.fill(pixels, cv::RNG::UNIFORM, 0, 2);
        // Every other round a random mask takes part: foreground needs a non-zero mask byte.
        const bool masked = round % 2 == 1;
        // Values 0 to 3 leave about a quarter of the pixels masked out. The mask is filled in
        // unmasked rounds too, so each round draws from the generator in the same way.
        rng.fill(mask, cv::RNG::UNIFORM, 0, 4);
        const cv::Mat foreground = masked ? (pixels != 0) & (mask != 0) : pixels != 0;
        cv::Mat regions, holes, background = foreground == 0;
        // OpenCV counts label 0, the pixels that are zero in its input, as a component; the
        // subtraction leaves the real regions only.
        const int regionCount = cv::connectedComponents(foreground, regions, 8, CV_32S) - 1;
        // Background must be 4-connected where foreground is 8-connected. Otherwise a background
        // path could slip diagonally through a boundary whose pixels touch only at corners, and
        // holes would be lost from the count.
        const int backgroundCount = cv::connectedComponents(background, holes, 4, CV_32S) - 1;
        // One slot more than there are regions lets labels index directly. Slot 0 collects
        // foreground pixels on the border and is never counted, since the loop below starts at 1.
        std::vector<bool> touchesBorder(backgroundCount + 1, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                    touchesBorder[holes.at<int>(y, x)] = true;
        int holeCount = 0;
        for (int i = 1; i <= backgroundCount; ++i) holeCount += touchesBorder[i] ? 0 : 1;

        // These headers share the pixels of the matrices and own nothing, so the matrices must
        // live as long as the headers are used.
        IplImage image = cvIplImage(pixels), maskImage = cvIplImage(mask);
        BlobList list;
        ASSERT_TRUE(ComponentLabeling(&image, masked ? &maskImage : nullptr, 0, list.blobs));
        ASSERT_EQ(static_cast<int>(list.blobs.size()), regionCount);
        int tracedHoles = 0;
        for (CBlob* blob : list.blobs) {
            const CvPoint s = ContourProbe(*blob->GetExternalContour()).GetStartPoint();
            const int region = regions.at<int>(s.y, s.x);
            for (CBlobContour& hole : holesOf(*blob)) {
                const CvPoint p = ContourProbe(hole).GetStartPoint();
                // A hole's boundary runs over pixels of the blob around it, so its start must
                // carry the same OpenCV label as the start of the blob's outer boundary. A hole
                // attached to the wrong blob fails here even when the totals agree.
                EXPECT_EQ(regions.at<int>(p.y, p.x), region);
                ++tracedHoles;
            }
        }
        EXPECT_EQ(tracedHoles, holeCount);
    }
}

TEST(ComponentLabeling, RejectsInvalidInputAndLeavesTheListAlone) {
    Image good = imageFrom({"##", "##"});
    Image wide = imageFrom({"###", "###"});
    Image deep(cvCreateImage(cvSize(2, 2), IPL_DEPTH_16U, 1));
    Image colour(cvCreateImage(cvSize(2, 2), IPL_DEPTH_8U, 3));
    // Both altered headers are plain copies that point to the pixels of good, which remains their
    // owner. Each differs from a valid header in one field, so a rejection can be traced to that
    // field.
    IplImage otherHeader = *good;
    otherHeader.nSize = 112;
    IplImage noPixels = *good;
    noPixels.imageData = nullptr;

    struct Rejected {
        const char* name;
        IplImage* image;
        IplImage* mask;
    };
    const Rejected rejected[] = {
        {"null image", nullptr, nullptr},
        {"other header size", &otherHeader, nullptr},
        {"no pixel data", &noPixels, nullptr},
        {"16-bit image", deep.get(), nullptr},
        {"three channels", colour.get(), nullptr},
        {"mask of other width", good.get(), wide.get()},
        {"mask with other header size", good.get(), &otherHeader},
        {"mask without pixel data", good.get(), &noPixels},
        {"16-bit mask", good.get(), deep.get()},
        {"three-channel mask", good.get(), colour.get()},
    };
    for (const Rejected& r : rejected) {
        SCOPED_TRACE(r.name);
        BlobList list;
        // With one blob already in the list, a size of 1 afterwards shows that a refused call
        // neither cleared the list nor added to it.
        list.blobs.push_back(new CBlob());
        EXPECT_FALSE(ComponentLabeling(r.image, r.mask, 0, list.blobs));
        EXPECT_EQ(list.blobs.size(), 1u);
    }
}

// Pixel counts beyond 32 bits are formed in size_t; buffers that cannot be had mean false.
TEST(ComponentLabeling, FailsCleanlyWhenItsBuffersCannotBeAllocated) {
    // The header points at this single byte, so the call has to fail before it reads further
    // pixels.
    unsigned char pixel = 0;
    IplImage huge{};
    huge.nSize = sizeof(IplImage);
    huge.nChannels = 1;
    huge.depth = IPL_DEPTH_8U;
    // Each side fits an int, but the product does not fit 32 bits: 2^46 cut to 32 bits is 0, which
    // would ask for empty buffers that can be had.
    huge.width = 1 << 23;
    huge.height = 1 << 23;  // 2^46 pixels: the label map alone exceeds any address space
    huge.widthStep = huge.width;
    huge.imageData = reinterpret_cast<char*>(&pixel);
    BlobList list;
    EXPECT_FALSE(ComponentLabeling(&huge, nullptr, 0, list.blobs));
    EXPECT_TRUE(list.blobs.empty());
}

TEST(Tracer, TriesDirectionsFromTheStartAndMarksBackgroundNeighbours) {
    Image image = imageFrom({"...", ".##", "..."});
    bool visited[9] = {};
    // 99 is no direction, so the checks below prove that the call writes its result.
    short direction = 99;
    // The search begins at direction 1 and goes upwards, wrapping round to 0 after 7.
    CvPoint next = tracer(image.get(), nullptr, cvPoint(1, 1), visited, 1, 0, direction);
    EXPECT_EQ(direction, 0);  // directions 1..7 are background, 0 (right) comes last
    EXPECT_EQ(next.x, 2);
    EXPECT_EQ(next.y, 1);
    // Marks are indexed as y * 3 + x. Entry 4 is the pixel itself and entry 5 the foreground pixel
    // found at (2, 1); the other seven are background neighbours and all get marked.
    const bool expectedMarks[9] = {true, true, true, true, false, false, true, true, true};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(visited[i], expectedMarks[i]) << i;

    bool cornerMarks[9] = {};
    Image alone = imageFrom({"#..", "...", "..."});
    // At the corner only three neighbours lie inside the image: entries 1, 3 and 4. With none of
    // them foreground, the direction is -1 and the point comes back unchanged.
    next = tracer(alone.get(), nullptr, cvPoint(0, 0), cornerMarks, 3, 0, direction);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(next.x, 0);
    EXPECT_EQ(next.y, 0);
    EXPECT_TRUE(cornerMarks[1] && cornerMarks[3] && cornerMarks[4]);
}

TEST(ContourTracing, LabelsTheBoundaryAndAppendsItsCodes) {
    Image image = imageFrom({"##.", "##.", "..."});
    std::vector<unsigned int> labels(9, 0);
    bool visited[9] = {};
    // The contour is given this storage for its sequences, so the storage is released only after
    // the codes have been read.
    CvMemStorage* storage = cvCreateMemStorage(0);
    CBlobContour contour(cvPoint(0, 0), storage);
    contourTracing(image.get(), nullptr, cvPoint(0, 0), labels.data(), visited, 7, false, 0,
                   &contour);
    // The walk goes down, right, up and left round the 2 x 2 square, then repeats the first code.
    // Each pixel it passes gets label 7, and the background pixels keep 0.
    EXPECT_EQ(codesOf(contour), (std::vector<int>{6, 0, 2, 4, 6}));
    EXPECT_EQ(labels, (std::vector<unsigned int>{7, 7, 0, 7, 7, 0, 0, 0, 0}));
    cvReleaseMemStorage(&storage);
}

}  // namespace

// Pixels join 4- or 8-connected: any other connectivity is refused as invalid input is, by
// both entries, and the list is left alone.
TEST(LabelComponents, RefusesConnectivitiesOtherThanFourAndEight) {
    Image image = imageFrom({"#.", ".#"});
    for (int connectivity : {0, 1, 2, 6, 9, -8}) {
        SCOPED_TRACE(connectivity);
        tqcv::LabelOptions options;
        options.connectivity = connectivity;
        BlobList list;
        list.blobs.push_back(new CBlob());
        EXPECT_FALSE(tqcv::labelComponents(image.get(), nullptr, 0, options, list.blobs));
        EXPECT_EQ(list.blobs.size(), 1u);
        try {
            // A constructor cannot return false, so the refusal arrives as a thrown int. Reaching
            // the next statement means that nothing was thrown; an exception of another type would
            // not match the handler and would fail the test as well.
            CBlobResult refused(image.get(), nullptr, 0, options);
            ADD_FAILURE() << "a set was made";
        } catch (int code) {
            EXPECT_EQ(code, LabellingFailed);
        }
    }
}

// Touching particles cut apart: rendered shapes with the number of particles a person sees.
// The cut only removes pixels, every particle lies in one blob of the image, and no two
// particles touch even at a corner (4- and 8-connected labelling count them alike).
TEST(LabelComponents, SplitCutsTouchingParticlesAndKeepsSingleOnesWhole) {
    // Copying a cv::Mat shares its pixels, so each case needs a canvas of its own; drawing on m
    // after it was stored would change the stored case. The explicit cv::Mat makes the lambda
    // return a matrix instead of the unevaluated zeros expression.
    auto canvas = [] { return cv::Mat(cv::Mat::zeros(120, 200, CV_8U)); };
    struct Case {
        const char* name;
        cv::Mat pixels;
        int particles;
    };
    std::vector<Case> cases;
    cv::Mat m = canvas();
    cv::circle(m, {60, 60}, 25, 255, cv::FILLED);
    cases.push_back({"one disc", m, 1});
    m = canvas();
    cv::circle(m, {60, 60}, 25, 255, cv::FILLED);
    // The centres are 45 apart and the radii add up to 50, so the discs share a strip about 5
    // pixels wide. In the next case the distance is 35 and the overlap about 15.
    cv::circle(m, {105, 60}, 25, 255, cv::FILLED);
    cases.push_back({"two discs that overlap a little", m, 2});
    m = canvas();
    cv::circle(m, {60, 60}, 25, 255, cv::FILLED);
    cv::circle(m, {95, 60}, 25, 255, cv::FILLED);
    cases.push_back({"two discs that overlap much", m, 2});
    m = canvas();
    for (int i = 0; i < 4; ++i) cv::circle(m, {40 + 40 * i, 60}, 22, 255, cv::FILLED);
    cases.push_back({"a chain of four", m, 4});
    m = canvas();
    cv::circle(m, {50, 50}, 20, 255, cv::FILLED);
    cv::circle(m, {88, 50}, 20, 255, cv::FILLED);
    cv::circle(m, {69, 83}, 20, 255, cv::FILLED);
    cases.push_back({"three in a triangle", m, 3});
    m = canvas();
    // Bent and elongated shapes guard against the opposite error: one particle must not be cut
    // merely because it is curved, long or has arms.
    cv::ellipse(m, {100, 60}, {70, 35}, 0, 200, 340, 255, 25);
    cases.push_back({"a thick banana", m, 1});
    m = canvas();
    cv::ellipse(m, {100, 60}, {60, 30}, 0, 180, 360, 255, 12);
    cases.push_back({"a thin arc", m, 1});
    m = canvas();
    cv::rectangle(m, {20, 30}, {100, 90}, 255, cv::FILLED);
    cv::rectangle(m, {60, 10}, {80, 110}, 255, cv::FILLED);
    cases.push_back({"a cross", m, 1});
    m = canvas();
    cv::rectangle(m, {20, 30}, {180, 90}, 255, cv::FILLED);
    cases.push_back({"a long bar", m, 1});
    cases.push_back({"nothing", canvas(), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IplImage header = cvIplImage(c.pixels);
        tqcv::LabelOptions split;
        split.split = true;
        CBlobResult particles(&header, nullptr, 0, split);
        EXPECT_EQ(particles.GetNumBlobs(), c.particles);
        split.connectivity = 4;
        EXPECT_EQ(CBlobResult(&header, nullptr, 0, split).GetNumBlobs(), c.particles);
        // Cuts only remove pixels, and a particle never spans two of the image's blobs.
        CBlobResult whole(&header, nullptr, 0);
        cv::Mat wholeLabels(c.pixels.size(), CV_32S), splitLabels(c.pixels.size(), CV_32S);
        ASSERT_TRUE(tqcv::labelImage(&header, nullptr, 0, wholeLabels.ptr<int32_t>(),
                                     wholeLabels.step, nullptr));
        // The connectivity was set to 4 for the count above. It goes back to 8 here so that both
        // label maps join pixels by the same rule.
        split.connectivity = 8;
        ASSERT_TRUE(tqcv::labelImage(&header, nullptr, 0, splitLabels.ptr<int32_t>(),
                                     splitLabels.step, nullptr, split));
        // Maps each particle's label to the blob label it was first seen on.
        std::map<int, int> blobOf;
        for (int y = 0; y < c.pixels.rows; ++y)
            for (int x = 0; x < c.pixels.cols; ++x) {
                const int s = splitLabels.at<int32_t>(y, x), w = wholeLabels.at<int32_t>(y, x);
                // Zero is either background or a pixel removed by a cut; neither belongs to a
                // particle.
                if (s == 0) continue;
                ASSERT_NE(w, 0) << "a pixel added at (" << x << ", " << y << ")";
                // emplace inserts only when the key is new and otherwise returns the stored entry.
                // If particle 3 is first met on blob 1, a later pixel of it on blob 2 still yields
                // 1, and the check fails. Several particles may map to one blob, as touching discs
                // do.
                EXPECT_EQ(blobOf.emplace(s, w).first->second, w);
            }
        // A cut is a line: far fewer pixels go than the particles hold.
        EXPECT_GE(cv::countNonZero(splitLabels), 0.95 * cv::countNonZero(c.pixels));
    }
    // Holes are filled before the split: a particle's holes make no maxima of its own.
    cv::Mat holed = canvas();
    // The three small circles lie wholly inside the disc. The farthest, at (80, 45), is 25 from
    // the centre, and with its radius of 5 it stays well within 40, so each one is an enclosed
    // hole.
    cv::circle(holed, {100, 60}, 40, 255, cv::FILLED);
    for (const cv::Point& hole : {cv::Point(80, 45), cv::Point(118, 50), cv::Point(95, 82)})
        cv::circle(holed, hole, 5, 0, cv::FILLED);
    IplImage header = cvIplImage(holed);
    tqcv::LabelOptions both;
    both.split = both.fillHoles = true;
    CBlobResult filledThenSplit(&header, nullptr, 0, both);
    // Asserted because the next line takes blob 0.
    ASSERT_EQ(filledThenSplit.GetNumBlobs(), 1);
    EXPECT_EQ(filledThenSplit.GetBlob(0)->GetNumInternalContours(), 0);
    // The same picture without filling is the counter-check: it must fall apart, which shows that
    // the single particle above is owed to the filling and not to a shape that the split would
    // leave whole anyway.
    both.fillHoles = false;
    EXPECT_GT(CBlobResult(&header, nullptr, 0, both).GetNumBlobs(), 1)
        << "holes left in make maxima round them";
}
