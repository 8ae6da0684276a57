// Hostile and degenerate input: every entry point gives a clear result (false, null, an
// empty result, an error code or OpenCV's own exception) and never crashes, hangs or reads
// outside a buffer. Run under the sanitizer build this also proves the buffer bounds.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

#include "fuzz/blob_operators.hpp"
#include "fuzz/fuzz_images.hpp"
#include "target/log_fragments.hpp"
#include "tests/support/synthetic_target.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string dataPath(const std::string& name) {
    return std::string(TQCV_TEST_DATA_DIR) + "/" + name;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An image header over a heap buffer of exactly row step times height bytes.
using PaddedImage = tqcv::fuzz::ByteImage;

// Blobs of one labelling, deleted with the list.
struct Blobs {
    Blob_vector list;
    Blobs() = default;
    Blobs(const Blobs&) = delete;
    Blobs& operator=(const Blobs&) = delete;
    ~Blobs() {
        for (CBlob* blob : list) delete blob;
    }
    size_t size() const { return list.size(); }
    CBlob& operator[](size_t i) const { return *list[i]; }
};

// '#' foreground 200, anything else background 0, in a padded image.
PaddedImage paddedFrom(const std::vector<std::string>& rows, int extraStep) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
    PaddedImage image(w, h, IPL_DEPTH_8U, 1, extraStep);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image.at(x, y) = rows[y][x] == '#' ? 200 : 0;
        for (int x = w; x < w + extraStep; ++x) image.at(x, y) = 99;  // padding is never read
    }
    return image;
}

double maxDifference(const IplImage* a, const IplImage* b) {
    return cv::norm(cv::cvarrToMat(a), cv::cvarrToMat(b), cv::NORM_INF);
}

}  // namespace

// ---- Image support --------------------------------------------------------------------------

TEST(HostileImages, OnePixelAndOneLineImagesRoundTrip) {
    const CvSize sizes[] = {{1, 1}, {1, 9}, {9, 1}};
    for (const CvSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        CIplImage h(size, IPL_DEPTH_8U, 1);
        ASSERT_TRUE(h.HasImage());
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                CV_IMAGE_ELEM(h(), unsigned char, y, x) =
                    static_cast<unsigned char>(17 * x + 5 * y + 1);
        CIplImage copy(h);
        EXPECT_EQ(maxDifference(copy(), h()), 0.0);
        const std::string path = dataPath("line.png");
        ASSERT_EQ(h.Save(path.c_str()), 1);
        CIplImage back(path.c_str(), 0);
        ASSERT_TRUE(back.HasImage());
        EXPECT_EQ(maxDifference(back(), h()), 0.0);
    }
}

TEST(HostileImages, RowStepLargerThanWidthAndRegionOfInterest) {
    PaddedImage padded(5, 4, IPL_DEPTH_8U, 1, 7);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) padded.at(x, y) = static_cast<unsigned char>(40 * y + x);
    // Cloning and saving read only the pixels, never the padding after the last row.
    CIplImage clone(padded.header());
    ASSERT_TRUE(clone.HasImage());
    EXPECT_EQ(maxDifference(clone(), padded.header()), 0.0);
    const std::string path = dataPath("padded.png");
    ASSERT_EQ(CVSAVEIMAGE(path.c_str(), padded.header(), 99), 1);
    CIplImage back(path.c_str(), 0);
    ASSERT_TRUE(back.HasImage());
    EXPECT_EQ(maxDifference(back(), padded.header()), 0.0);

    // A region of interest is what OpenCV saves; the holder's copy keeps it.
    cvSetImageROI(padded.header(), cvRect(1, 2, 3, 2));
    ASSERT_EQ(CVSAVEIMAGE(path.c_str(), padded.header(), 99), 1);
    ASSERT_TRUE(back.Load(path.c_str(), 0));
    EXPECT_EQ(back()->width, 3);
    EXPECT_EQ(back()->height, 2);
    EXPECT_EQ(CV_IMAGE_ELEM(back(), unsigned char, 0, 0), 81);
    CIplImage roiClone(padded.header());
    ASSERT_NE(roiClone()->roi, nullptr);
    EXPECT_EQ(roiClone()->roi->width, 3);
    cvResetImageROI(padded.header());
}

TEST(HostileImages, OtherDepthsSaveOrFailClearly) {
    // 16-bit survives a PNG file unchanged when loaded unchanged.
    CIplImage deep(7, 3, IPL_DEPTH_16U, 1);
    cvSet(deep(), cvScalarAll(40000));
    const std::string png = dataPath("deep.png");
    ASSERT_EQ(deep.Save(png.c_str()), 1);
    CIplImage back(png.c_str(), -1);
    ASSERT_TRUE(back.HasImage());
    EXPECT_EQ(back()->depth, IPL_DEPTH_16U);
    EXPECT_EQ(maxDifference(back(), deep()), 0.0);
    // A float image has no JPEG form of its own: OpenCV converts it to 8 bits.
    CIplImage floats(4, 4, IPL_DEPTH_32F, 1);
    cvSet(floats(), cvScalarAll(3.75));
    const std::string jpg = dataPath("floats.jpg");
    EXPECT_EQ(CVSAVEIMAGE(jpg.c_str(), floats(), 90), 1);
    CIplImage jback(jpg.c_str(), 0);
    ASSERT_TRUE(jback.HasImage());
    EXPECT_EQ(jback()->depth, IPL_DEPTH_8U);
}

TEST(HostileImages, NullImagesAndMissingFolders) {
    CIplImage h(3, 3, IPL_DEPTH_8U, 1);
    EXPECT_FALSE(h.Clone(nullptr));
    EXPECT_FALSE(h.HasImage());
    h.Set(nullptr);
    EXPECT_FALSE(h.HasImage());
    EXPECT_EQ(h.Save(dataPath("never.png").c_str()), -1);
    EXPECT_FALSE(fileExists(dataPath("never.png")));
    // A null image is not an array OpenCV can write: its own error passes through.
    EXPECT_THROW(CVSAVEIMAGE(dataPath("null.png").c_str(), nullptr, 99), cv::Exception);

    CIplImage grey(6, 6, IPL_DEPTH_8U, 1);
    cvSet(grey(), cvScalarAll(9));
    const char* names[] = {"no/such/folder/x.png", "no/such/folder/x.jpg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = dataPath(name);
        EXPECT_EQ(grey.Save(path.c_str()), 0);
        EXPECT_EQ(CVSAVEIMAGE(path.c_str(), grey(), 50), 0);
        const std::wstring wide(path.begin(), path.end());
        EXPECT_EQ(CVSAVEIMAGE(wide.c_str(), grey(), 50), 0);
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(CVLOADIMAGE(path.c_str(), 0), nullptr);
    }
}

// ---- Labelling and blob measures -------------------------------------------------------------

TEST(HostileLabelling, OnePixelAndOneLineImages) {
    struct Case {
        std::vector<std::string> rows;
        size_t blobs;
        CvRect firstBox;
    };
    const Case cases[] = {
        {{"#"}, 1, {0, 0, 0, 0}},  // a lone pixel has no chain codes and the empty box
        {{"."}, 0, {}},
        {{"##.###.#"}, 3, {0, 0, 1, 0}},
        {{"#", "#", ".", "#", "#", "#"}, 2, {0, 0, 0, 1}},
        {{"........"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows.size() << " rows, first " << c.rows[0]);
        PaddedImage image = paddedFrom(c.rows, 3);
        Blobs blobs;
        ASSERT_TRUE(ComponentLabeling(image.header(), nullptr, 0, blobs.list));
        ASSERT_EQ(blobs.size(), c.blobs);
        if (c.blobs == 0) continue;
        const CvRect box = blobs[0].GetBoundingBox();
        EXPECT_EQ(box.x, c.firstBox.x);
        EXPECT_EQ(box.y, c.firstBox.y);
        EXPECT_EQ(box.width, c.firstBox.width);
        EXPECT_EQ(box.height, c.firstBox.height);
        for (size_t i = 0; i < blobs.size(); ++i) {
            EXPECT_EQ(blobs[i].GetID(), i + 1);
            EXPECT_EQ(blobs[i].Area(), 0.0);  // a line encloses nothing
            EXPECT_GE(blobs[i].ExternPerimeter(image.header(), true, true), 0.0);
            const double mean = blobs[i].Mean(image.header());
            EXPECT_TRUE(mean == 0.0 || mean == 200.0) << mean;
        }
    }
}

TEST(HostileLabelling, RowStepAndRegionOfInterestAreNotConsulted) {
    const std::vector<std::string> rows = {"#..##", "#...#", "..#..", "##..#"};
    PaddedImage plain = paddedFrom(rows, 0);
    PaddedImage padded = paddedFrom(rows, 11);
    cvSetImageROI(padded.header(), cvRect(2, 1, 2, 2));
    PaddedImage mask(5, 4, IPL_DEPTH_8U, 1, 5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) mask.at(x, y) = x == 4 && y == 3 ? 0 : 1;

    Blobs expected, got, masked;
    ASSERT_TRUE(ComponentLabeling(plain.header(), nullptr, 0, expected.list));
    ASSERT_TRUE(ComponentLabeling(padded.header(), nullptr, 0, got.list));
    ASSERT_TRUE(ComponentLabeling(padded.header(), mask.header(), 0, masked.list));
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].GetBoundingBox().x, expected[i].GetBoundingBox().x);
        EXPECT_EQ(got[i].GetBoundingBox().y, expected[i].GetBoundingBox().y);
        EXPECT_EQ(got[i].Perimeter(), expected[i].Perimeter());
    }
    EXPECT_EQ(masked.size(), 3u);                 // the lone pixel (4, 3) is masked out
    EXPECT_EQ(padded.header()->roi->xOffset, 2);  // the host's region of interest stays
}

// Rows are reached through the row step: a step below the width (rows overlapping) or a negative
// one (rows before the buffer) is refused like any broken header, on the image and on the mask.
TEST(HostileLabelling, RowStepsBelowTheWidthAreRefused) {
    const std::vector<std::string> rows = {"#..##", "#...#", "..#..", "##..#"};
    struct Case {
        const char* what;
        bool onMask;
        int step;
    };
    const Case cases[] = {
        {"image step width - 1", false, 4}, {"image step 0", false, 0},
        {"image step -width", false, -5},   {"mask step width - 1", true, 4},
        {"mask step -width", true, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaddedImage image = paddedFrom(rows, 0);
        PaddedImage mask = paddedFrom({"#####", "#####", "#####", "#####"}, 0);
        (c.onMask ? mask : image).header()->widthStep = c.step;
        Blobs blobs;
        EXPECT_FALSE(ComponentLabeling(image.header(), mask.header(), 0, blobs.list));
        EXPECT_EQ(blobs.size(), 0u);
        if (!c.onMask) {
            EXPECT_FALSE(ComponentLabeling(image.header(), nullptr, 0, blobs.list));
        }
        try {
            CBlobResult set(image.header(), mask.header(), 0);
            ADD_FAILURE() << "a set from a refused image";
        } catch (int code) {
            EXPECT_EQ(code, LabellingFailed);
        }
    }
    // The smallest step that holds a row is taken.
    PaddedImage exact = paddedFrom(rows, 0);
    Blobs blobs;
    EXPECT_TRUE(ComponentLabeling(exact.header(), nullptr, 0, blobs.list));
    EXPECT_EQ(blobs.size(), 4u);
}

// The border measures read a mask byte-wise through its row step. A mask without pixel data,
// with a header of another size or with a row step below its width counts as no mask, as the
// grey-level measures treat an unusable image.
TEST(HostileBlobs, UnusableBorderMasksCountAsNoMask) {
    PaddedImage image = paddedFrom({"####..", "####..", "......", "......", "......"}, 0);
    Blobs blobs;
    ASSERT_TRUE(ComponentLabeling(image.header(), nullptr, 0, blobs.list));
    ASSERT_EQ(blobs.size(), 1u);
    PaddedImage zeros(6, 5, IPL_DEPTH_8U, 1, 0);  // all zero: every boundary point touches it
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) zeros.at(x, y) = 0;
    ASSERT_GT(CBlob(blobs[0]).ExternPerimeter(zeros.header(), false, false), 0.0);

    IplImage noData = *zeros.header();
    noData.imageData = nullptr;
    IplImage otherHeader = *zeros.header();
    otherHeader.nSize = 100;
    IplImage shortStep = *zeros.header();
    shortStep.widthStep = 3;
    IplImage negativeStep = *zeros.header();
    negativeStep.widthStep = -6;
    negativeStep.imageData = zeros.header()->imageData + 4 * 6;  // a bottom-up layout
    for (IplImage* mask : {&noData, &otherHeader, &shortStep, &negativeStep}) {
        for (bool border : {false, true}) {
            SCOPED_TRACE(testing::Message() << mask->widthStep << " " << border);
            const double none = CBlob(blobs[0]).ExternPerimeter(nullptr, border, border);
            EXPECT_EQ(CBlob(blobs[0]).ExternPerimeter(mask, border, border), none);
            EXPECT_EQ(CBlob(blobs[0]).Exterior(mask, border, border), none > 0 ? 1 : 0);
            CBlob blob(blobs[0]);
            EXPECT_EQ(CBlobGetExternPerimeter(mask, border, border)(blob), none);
        }
    }
}

TEST(HostileBlobs, MeasuresWithUnsuitableImagesAndMasks) {
    PaddedImage image = paddedFrom({"......", ".####.", ".####.", ".####.", "......"}, 2);
    Blobs blobs;
    ASSERT_TRUE(ComponentLabeling(image.header(), nullptr, 0, blobs.list));
    ASSERT_EQ(blobs.size(), 1u);

    // Grey levels: null, no pixel data, other header size give 0; other depths are measured.
    IplImage* noData = cvCreateImageHeader(cvSize(6, 5), IPL_DEPTH_8U, 1);
    IplImage otherHeader = *image.header();
    otherHeader.nSize = 100;
    for (IplImage* unsuitable : {static_cast<IplImage*>(nullptr), noData, &otherHeader}) {
        CBlob blob(blobs[0]);
        EXPECT_EQ(blob.Mean(unsuitable), 0.0);
        EXPECT_EQ(blob.StdDev(unsuitable), 0.0);
    }
    cvReleaseImageHeader(&noData);
    CIplImage deep(6, 5, IPL_DEPTH_16U, 1);
    cvSet(deep(), cvScalarAll(1000));
    EXPECT_EQ(CBlob(blobs[0]).Mean(deep()), 1000.0);
    // An image that does not contain the box: OpenCV's own error passes through.
    CIplImage small(2, 2, IPL_DEPTH_8U, 1);
    cvSetZero(small());
    EXPECT_THROW(CBlob(blobs[0]).Mean(small()), cv::Exception);

    // Border masks smaller than the image, or of another depth, are read inside their pixels.
    PaddedImage tinyMask(2, 2, IPL_DEPTH_8U, 1, 0);
    for (int i = 0; i < 4; ++i) tinyMask.at(i % 2, i / 2) = 0;
    EXPECT_GT(CBlob(blobs[0]).ExternPerimeter(tinyMask.header(), false, false), 0.0);
    PaddedImage deepMask(6, 5, IPL_DEPTH_16U, 1, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 12; ++x) deepMask.at(x, y) = 1;
    EXPECT_EQ(CBlob(blobs[0]).ExternPerimeter(deepMask.header(), false, false), 0.0);
    EXPECT_EQ(CBlob(blobs[0]).Exterior(nullptr, false, false), 0);

    // Joining with a blob that has no chain codes at all is OpenCV's null-pointer error.
    CBlob empty;
    CBlob copy(blobs[0]);
    EXPECT_THROW(copy.JoinBlob(&empty), cv::Exception);
    EXPECT_THROW(copy.JoinBlob(nullptr), cv::Exception);
    EXPECT_THROW(empty.JoinBlob(&copy), cv::Exception);
}

// ---- Blob sets, feature operators and the report --------------------------------------------

// Values that are NaN by their definition: normalised moments of orders below 2, and the
// skewness and kurtosis of levels that are all the same (every blob here is of one level).
// Without a grey image, grey measures are 0.
bool nanByDefinition(const std::string& name, bool withGrey) {
    static const std::regex kPixels("CBlobGetMomentsNormalized(00|01|10)");
    static const std::regex kGrey(
        "CBlobGetMomentsWeightedNormalized(00|01|10)|CBlobGetGrey(Skewness|Kurtosis)");
    return std::regex_match(name, kPixels) || (withGrey && std::regex_match(name, kGrey));
}

TEST(HostileSets, EveryOperatorOnPixelAndLineBlobsGivesANumber) {
    const std::vector<std::vector<std::string>> images = {
        {"#"}, {"#.##.###"}, {"#", "#", ".", "#"}, {"#.", ".#", "#."}};
    for (const auto& rows : images) {
        SCOPED_TRACE(rows[0]);
        PaddedImage image = paddedFrom(rows, 1);
        CBlobResult set(image.header(), nullptr, 0);
        ASSERT_GT(set.GetNumBlobs(), 0);
        for (IplImage* extra : {static_cast<IplImage*>(nullptr), image.header()}) {
            tqcv::fuzz::OperatorParameters parameters;
            parameters.grey = parameters.mask = extra;
            parameters.xBorder = parameters.yBorder = true;
            parameters.p = parameters.q = 1;
            for (auto& op : tqcv::fuzz::everyOperator(parameters)) {
                CBlobResult copy(set);  // fresh caches for every operator
                for (double v : copy.GetSTLResult(op.get())) {
                    if (nanByDefinition(op->GetNom(), extra != nullptr)) {
                        EXPECT_TRUE(std::isnan(v)) << op->GetNom();
                        continue;
                    }
                    EXPECT_FALSE(std::isnan(v)) << op->GetNom();
                    // Only the elongation of a blob without area divides by a zero breadth.
                    if (std::string(op->GetNom()) != "CBlobGetElongation") {
                        EXPECT_TRUE(std::isfinite(v)) << op->GetNom() << " " << v;
                    }
                }
            }
        }
    }
}

TEST(HostileSets, NullPointersWhereTheyAreAllowed) {
    PaddedImage image = paddedFrom({"##..", "....", "..##"}, 2);
    EXPECT_THROW(
        {
            try {
                CBlobResult rejected(nullptr, nullptr, 0);
            } catch (int code) {
                EXPECT_EQ(code, LabellingFailed);
                throw;
            }
        },
        int);
    CBlobResult set(image.header(), nullptr, 0);
    ASSERT_EQ(set.GetNumBlobs(), 2);
    set.AddBlob(nullptr);
    EXPECT_EQ(set.GetNumBlobs(), 2);
    EXPECT_TRUE(CBlobResult().GetSTLResult(nullptr).empty());

    CBlobResult other;
    set.Filter(other, FilterInclude, nullptr, ConditionGreater, -1.0);
    EXPECT_EQ(other.GetNumBlobs(), 0);
    CBlobResult inPlace(set);
    inPlace.Filter(inPlace, FilterExclude, nullptr, ConditionGreater, -1.0);
    EXPECT_EQ(inPlace.GetNumBlobs(), 0);

    CBlob ranked(set.GetBlob(0));
    set.GetNthBlob(CBlobGetArea(), 2, ranked);  // no such rank: an empty blob, no error
    EXPECT_EQ(ranked.GetID(), 0xFFFFFFFFu);
    EXPECT_EQ(CBlobGetMean(nullptr)(*set.GetBlob(0)), 0.0);
    EXPECT_EQ(CBlobGetExterior(nullptr, false, false)(*set.GetBlob(1)), 0.0);
}

TEST(HostileSets, ReportIntoAMissingFolderWritesNothing) {
    PaddedImage image = paddedFrom({"#.#"}, 0);
    const CBlobResult set(image.header(), nullptr, 0);
    std::string path = dataPath("no/such/folder/report.txt");
    set.PrintBlobs(&path[0]);
    EXPECT_FALSE(fileExists(path));
    std::string good = dataPath("report.txt");
    set.PrintBlobs(&good[0]);
    EXPECT_TRUE(fileExists(good));
}

// A write that fails midway (here at the process's file size limit, as on a full disk) leaves
// the previous report and the previous picture as they were, and no temporary file behind.
TEST(HostileSets, WritesThatFailMidwayKeepThePreviousFiles) {
    tqcv::test::TempDir dir;
    std::vector<std::string> rows(2, std::string(80, '.'));
    for (int x = 0; x < 80; x += 2) rows[0][x] = '#';
    PaddedImage dots = paddedFrom(rows, 0);
    const CBlobResult set(dots.header(), nullptr, 0);
    ASSERT_EQ(set.GetNumBlobs(), 40);  // a report of 40 lines, far beyond the limit below

    std::string report = dir / "report.txt";
    std::ofstream(report) << "previous report\n";
    const std::string picture = dir / "picture.png";
    CIplImage small(4, 4, IPL_DEPTH_8U, 1);
    cvSet(small(), cvScalarAll(60));
    ASSERT_EQ(small.Save(picture.c_str()), 1);
    const std::string before = readFile(picture);
    CIplImage noise(200, 200, IPL_DEPTH_8U, 1);
    cv::Mat noiseView = cv::cvarrToMat(noise());
    cv::randu(noiseView, 0, 256);  // a PNG of some 40 kB

    const int status = tqcv::test::runInChild(30, [&] {
        std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
        const rlimit limit{256, 256};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        set.PrintBlobs(&report[0]);
        return CVSAVEIMAGE(picture.c_str(), noise(), 99) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(report), "previous report\n");
    EXPECT_EQ(readFile(picture), before);
    EXPECT_EQ(tqcv::test::folderEntries(dir.path()),
              (std::vector<std::string>{"picture.png", "report.txt"}));
}

// ---- Target locator ------------------------------------------------------------------------

namespace {

// A four-field crossing rendered into a padded 8-bit patch (row step larger than the width).
PaddedImage crossingPatch(int width, int height, int extraStep) {
    tqcv::test::TargetSpec target;
    target.width = width;
    target.height = height;
    target.cx = width / 2 + 0.3;
    target.cy = height / 2 - 0.4;
    target.blurSigma = 0.8;
    const cv::Mat pixels = tqcv::test::renderTarget(target);
    PaddedImage patch(width, height, IPL_DEPTH_8U, 1, extraStep);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) patch.at(x, y) = pixels.at<unsigned char>(y, x);
    return patch;
}

struct RunResult {
    bool ok = false;
    double x = -1.0, y = -1.0, quality = 0.5;
    std::string log;
};

RunResult locate(IplImage* patch, int levels, const char* dumpName = nullptr) {
    CalcPOI locator;
    RunResult r;
    r.ok = locator.run(patch, r.x, r.y, r.quality, levels, dumpName, &r.log);
    return r;
}

}  // namespace

TEST(HostileLocator, TinyAndOneLinePatchesFailWithALogFragment) {
    const CvSize sizes[] = {{1, 1}, {1, 300}, {300, 1}, {121, 1}, {121, 2}, {2, 121}};
    for (const CvSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        PaddedImage patch = crossingPatch(size.width, size.height, 3);
        for (int levels : {0, 1, 2, 5}) {
            const RunResult r = locate(patch.header(), levels);
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.quality));
            EXPECT_NE(r.log.find(tqcv::detail::kLogFailureStart), std::string::npos) << r.log;
            // A failed stage leaves the caller's quality as it was in the first pass.
            if (r.log.find(tqcv::detail::kLogCorrelationStart) == std::string::npos) {
                EXPECT_EQ(r.quality, 0.5);
            }
        }
    }
}

TEST(HostileLocator, RowStepLargerThanWidthGivesTheSameResult) {
    for (int side : {121, 363}) {
        SCOPED_TRACE(side);
        PaddedImage tight = crossingPatch(side, side, 0);
        PaddedImage padded = crossingPatch(side, side, 13);
        const RunResult a = locate(tight.header(), 2), b = locate(padded.header(), 2);
        ASSERT_TRUE(a.ok) << a.log;
        EXPECT_TRUE(b.ok) << b.log;
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.quality, b.quality);
    }
}

TEST(HostileLocator, OtherDepthsAndChannelCounts) {
    // The locator does not test its input; OpenCV reports unsuitable images itself.
    const int kinds[][2] = {{IPL_DEPTH_16U, 1}, {IPL_DEPTH_32F, 1}, {IPL_DEPTH_8U, 3}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(testing::Message() << kind[0] << "/" << kind[1]);
        for (int side : {121, 200}) {
            CIplImage patch(side, side, kind[0], kind[1]);
            cvSet(patch(), cvScalarAll(100));
            CalcPOI locator;
            double x = 0, y = 0, q = 0;
            EXPECT_THROW(locator.run(patch(), x, y, q, 2, nullptr, nullptr), cv::Exception);
        }
    }
    // The corner refinement refuses images it has no 8-bit grey conversion for, with the
    // corners as they were.
    const int cornerKinds[][2] = {{IPL_DEPTH_8U, 2}, {IPL_DEPTH_16U, 1}, {IPL_DEPTH_32F, 3}};
    for (const auto& kind : cornerKinds) {
        SCOPED_TRACE(testing::Message() << "corners " << kind[0] << "/" << kind[1]);
        CIplImage image(200, 160, kind[0], kind[1]);
        cvSet(image(), cvScalarAll(100));
        CvPoint2D32f corner = {100.0f, 80.0f};
        CalcPOI locator;
        const CvTermCriteria criteria = cvTermCriteria(CV_TERMCRIT_ITER, 10, 0.0);
        EXPECT_FALSE(locator.tqcvFindCornerSubPix(image(), &corner, 1, cvSize(11, 11),
                                                  cvSize(-1, -1), criteria));
        EXPECT_EQ(corner.x, 100.0f);
        EXPECT_EQ(corner.y, 80.0f);
    }
}

TEST(HostileLocator, NullLogAndDumpNamesInMissingFolders) {
    PaddedImage patch = crossingPatch(363, 363, 1);
    CalcPOI locator;
    double x = 0, y = 0, q = 0;
    ASSERT_TRUE(locator.run(patch.header(), x, y, q, 2, nullptr, nullptr));
    const RunResult clean = locate(patch.header(), 2);
    EXPECT_EQ(x, clean.x);

    // A dump that cannot be written fails the run and says so; no file appears.
    const std::string missing = dataPath("no/such/folder/patch");
    const RunResult r = locate(patch.header(), 2, missing.c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find(tqcv::detail::kLogDumpCannotWrite), std::string::npos) << r.log;
    EXPECT_FALSE(fileExists(missing + "_2.jpg"));
    // A very long dump name is composed whole, not cut or overrun.
    const std::string longName = dataPath(std::string(200, 'n'));
    const RunResult longRun = locate(patch.header(), 1, longName.c_str());
    EXPECT_TRUE(longRun.ok) << longRun.log;
    EXPECT_TRUE(fileExists(longName + "_1.jpg"));
    std::remove((longName + "_1.jpg").c_str());
}

// A region of interest on the patch is the locator's input, for every width: the crossing is
// found in the region's coordinates.
TEST(HostileLocator, RegionOfInterestIsTheInput) {
    for (int side : {121, 363}) {
        SCOPED_TRACE(side);
        PaddedImage patch = crossingPatch(side, side, 0);
        const RunResult whole = locate(patch.header(), 1);
        ASSERT_TRUE(whole.ok) << whole.log;
        const CvRect regions[] = {{0, 0, side - side / 6, side},
                                  {side / 8, side / 10, side - side / 4, side - side / 5}};
        for (const CvRect& region : regions) {
            SCOPED_TRACE(testing::Message() << region.x << "," << region.y);
            cvSetImageROI(patch.header(), region);
            RunResult roi;
            EXPECT_NO_THROW(roi = locate(patch.header(), 1));
            cvResetImageROI(patch.header());
            EXPECT_TRUE(roi.ok) << roi.log;
            EXPECT_NEAR(roi.x, whole.x - region.x, 2.0);
            EXPECT_NEAR(roi.y, whole.y - region.y, 2.0);
        }
    }
}

// ---- Corner refinement ----------------------------------------------------------------------

namespace {

struct CornerCase {
    const char* what;
    bool nullImage;
    bool nullCorners;
    int count;
    CvSize win;
};

bool sameCorners(const std::vector<CvPoint2D32f>& a, const std::vector<CvPoint2D32f>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(CvPoint2D32f)) == 0;
}

const CvTermCriteria kCriteria = cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, 30, 0.01);

}  // namespace

TEST(HostileCorners, RejectedCallsChangeNothing) {
    PaddedImage patch = crossingPatch(200, 160, 1);
    const CornerCase cases[] = {
        {"null image", true, false, 1, {11, 11}},
        {"null corner list", false, true, 1, {11, 11}},
        {"count 0", false, false, 0, {11, 11}},
        {"negative count", false, false, -3, {11, 11}},
        {"window not square", false, false, 1, {11, 9}},
    };
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CvPoint2D32f> before = {{100.4f, 80.3f}, {30.0f, 30.0f}};
        std::vector<CvPoint2D32f> corners = before;
        CalcPOI locator;
        EXPECT_FALSE(locator.tqcvFindCornerSubPix(c.nullImage ? nullptr : patch.header(),
                                                  c.nullCorners ? nullptr : corners.data(), c.count,
                                                  c.win, cvSize(-1, -1), kCriteria));
        EXPECT_TRUE(sameCorners(corners, before));
    }
}

TEST(HostileCorners, CornersOnAndOutsideTheImageStayInBounds) {
    PaddedImage patch = crossingPatch(200, 160, 3);
    const CvPoint2D32f firsts[] = {
        {0.0f, 0.0f}, {199.0f, 159.0f}, {-50.0f, 80.0f}, {260.0f, -9.0f}};
    for (const CvPoint2D32f& first : firsts) {
        SCOPED_TRACE(testing::Message() << first.x << ", " << first.y);
        const std::vector<CvPoint2D32f> before = {first, {100.0f, 80.0f}};
        std::vector<CvPoint2D32f> corners = before;
        CalcPOI locator;
        const bool ok = locator.tqcvFindCornerSubPix(patch.header(), corners.data(), 2,
                                                     cvSize(11, 11), cvSize(-1, -1), kCriteria);
        // The window is moved inside the image; failing that, the whole-image attempt finds
        // the one crossing of the patch.
        ASSERT_TRUE(ok);
        EXPECT_NEAR(corners[0].x, 100.3, 1.0);
        EXPECT_NEAR(corners[0].y, 79.6, 1.0);
    }
}

// Non-finite or huge corner coordinates, windows without a positive half and windows too large
// for OpenCV's refinement are refused before any work: false, corners untouched, no throw.
TEST(HostileCorners, NonFiniteCornersAndUnusableWindowsAreRefused) {
    PaddedImage patch = crossingPatch(200, 160, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<CvPoint2D32f> corners;
        int win;
    };
    const Case cases[] = {
        {{{nan, 80.0f}}, 11},
        {{{100.0f, inf}}, 11},
        {{{100.0f, 80.0f}, {nan, nan}}, 11},
        {{{100.0f, 80.0f}, {-inf, 3.0f}}, 11},
        {{{100.0f, 80.0f}}, 0},
        {{{100.0f, 80.0f}}, 1},
        {{{100.0f, 80.0f}}, 2147483647},
        {{{100.0f, 80.0f}}, 160},  // half window 80 needs 165 rows, the image has 160
        {{{3e9f, 80.0f}}, 11},
        {{{100.0f, 80.0f}, {100.0f, -2e9f}}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.win);
        std::vector<CvPoint2D32f> corners = c.corners;
        CalcPOI locator;
        bool ok = true;
        EXPECT_NO_THROW(ok = locator.tqcvFindCornerSubPix(
                            patch.header(), corners.data(), static_cast<int>(corners.size()),
                            cvSize(c.win, c.win), cvSize(-1, -1), kCriteria));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(sameCorners(corners, c.corners));
    }
}
