// Tests of the target locator: its working images, each stage, the driver and the dump.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

#include "target/log_fragments.hpp"
#include "tests/support/calcpoi_access.hpp"
#include "tests/support/synthetic_target.hpp"

namespace {

using Access = CalcPOITestAccess;
namespace fs = std::filesystem;

using namespace tqcv::detail;  // the log fragments

// This fragment has the same bytes as kPeakAtBorder, so the log text alone cannot tell the two
// failures apart; a test has to know which stage it provoked.
const std::string kMedianSquareFails = kLogMedianSquareOutside;
const std::string kNoContrast = kLogNoContrast;
const std::string kBadRoi = kLogTemplateOutside;
const std::string kFlatTemplate = kLogTemplateFlat;
const std::string kWindowTooLarge = kLogWindowTooLarge;
const std::string kPeakAtBorder = kLogPeakAtBorder;
const std::string kSecondWindow = kLogSecondWindow;
const std::string kCannotWrite = kLogDumpCannotWrite;

// The matrix shares the image's pixels, so it must not outlive the image. If a region of interest
// is set at the time of the call, the matrix covers that region only.
cv::Mat asMat(const IplImage* image) { return cv::cvarrToMat(image); }

// An image made by cvCreateImage, as the locator's own are: the regions of interest the
// stages set on it are released with it. m views its pixels.
struct Owned {
    explicit Owned(const cv::Mat& init) {
        // This header borrows the pixels of init. The clone gets pixels of its own, so a stage
        // that writes into its input leaves init as it was.
        IplImage view = cvIplImage(init);
        holder.Clone(&view);
        // Taken before any stage sets a region of interest, so m covers the whole image.
        m = asMat(holder.GetPtr());
    }
    IplImage* get() { return holder.GetPtr(); }
    CIplImage holder;
    cv::Mat m;
};

// Size and type are compared first, because comparing matrices of different shape throws in
// OpenCV. countNonZero takes one channel only, so this serves single-channel images.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

bool endsWith(const std::string& s, const std::string& end) {
    // The length test has to come first: the sizes are unsigned, and the subtraction would wrap
    // for a string shorter than its ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Counts the lines a successful correlation writes. The pattern fixes the number of decimals,
// three for centre and quality and six for the maximum, so a change of format shows up as a wrong
// count.
int informationLines(const std::string& log) {
    static const std::regex line(
        R"(<b>CalcCorr</b> Ctr: \(-?\d+\.\d{3}, -?\d+\.\d{3}\) CorrVal: -?\d+\.\d{3} MinMax )"
        R"(\(\d+,\d+,-?\d+\.\d{6}\) <br>)");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

// Renders a crossing at (cx, cy) in pixels, with the angle in degrees and blur and noise given as
// sigmas. With the defaults the target is upright, sharp and noise-free.
cv::Mat target(int w, int h, double cx, double cy, double angle = 0, double blur = 0,
               double noise = 0) {
    tqcv::test::TargetSpec s = tqcv::test::crossingAt(w, h, cx, cy);
    s.angleDeg = angle;
    s.blurSigma = blur;
    s.noiseSigma = noise;
    return tqcv::test::renderTarget(s);
}

// A smooth random texture: every template cut from it has one clear correlation peak.
cv::Mat texture(int w, int h, unsigned seed) {
    cv::Mat noise(h, w, CV_32F);
    // The fixed seed gives the same texture on every run, so the expected peaks do not move.
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 255);
    // A kernel size of (0, 0) lets OpenCV derive it from the sigma. The blur gives the texture a
    // smooth correlation peak instead of a one-pixel spike.
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    // Blurring pulls the values towards their mean; this spreads them over 0 to 255 again before
    // they are rounded to 8 bits.
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    cv::Mat out;
    noise.convertTo(out, CV_8U);
    return out;
}

// The return value and all outputs of one run, kept together so that results can be compared.
struct Outcome {
    bool ok;
    double x, y, quality;
    std::string log;
};

// Runs the locator once on the pixels of patch, which are borrowed and not copied. The log starts
// empty for each call, so it holds the lines of this run only.
Outcome runOn(CalcPOI& p, cv::Mat& patch, int levels, const char* dump = nullptr, int offX = 0,
              int offY = 0) {
    IplImage ipl = cvIplImage(patch);
    // The starting values are ones no successful run gives. They show what a failed run wrote:
    // after most failures x and y have become 0, while the quality is still -7.
    Outcome r{false, -1, -1, -7.0, {}};
    r.ok = p.run(&ipl, offX, offY, r.x, r.y, r.quality, levels, dump, &r.log);
    return r;
}

// Deletes what an earlier run left behind, so that a file found later was written by this run.
std::string freshDir(const std::string& name) {
    const fs::path dir = fs::path(TQCV_TEST_DATA_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// ---------------------------------------------------------------------------------------
// Log fragments

// Hosts and the tool parse these fragments: their bytes are a contract, pinned here once.
TEST(CalcPOILog, FragmentsKeepTheirBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {kLogMedianSquareOutside,
         "<font color='red'><b>CalcCorr:</b> Center point out of region of interest </font><br>"},
        {kLogNoContrast,
         "<font color='red'><b>eraseNoise:</b> No contrast in region of interest </font><br>"},
        {kLogTemplateOutside,
         "<font color='red'><b>calcTemplate:</b> Bad region of interest </font><br>"},
        {kLogTemplateFlat,
         "<font color='red'><b>calcTemplate:</b> Bad region of interest meangray </font><br>"},
        {kLogWindowTooLarge, "<font color='red'><b>CalcCorr:</b> ???? </font><br>"},
        {kLogPeakAtBorder,
         "<font color='red'><b>CalcCorr:</b> Center point out of region of interest </font><br>"},
        {kLogCorrelationFormat,
         "<b>CalcCorr</b> Ctr: (%.3f, %.3f) CorrVal: %.3f MinMax (%d,%d,%f) <br>"},
        {kLogSecondWindow,
         "<font color='red'> Bad region of interest in second function call </font><br>"},
        {kLogNoPixelData, "<font color='red'><b>run:</b> No pixel data </font><br>"},
        {kLogBadRatio, "<font color='red'><b>init:</b> Bad ratio </font><br>"},
        {kLogDumpNoName, "<font color='red'><b>SaveImages:</b> Bad Filename </font><br>"},
        {kLogDumpCannotWrite, "<font color='red'><b>SaveImages:</b> Cannot write file </font><br>"},
        {kLogDumpCannotReadBack,
         "<font color='red'><b>SaveImages:</b> Cannot read file back </font><br>"},
    };
    // Compares characters, not pointers, so a fragment may be defined anywhere as long as its text
    // is the same.
    for (const auto& [named, bytes] : cases) EXPECT_STREQ(named, bytes);
    for (const auto& [named, bytes] : cases) {
        const std::string fragment = named;
        // rfind with position 0 looks at the start of the string only, so this is a prefix test.
        // The information line is skipped because it has no red font tags to check.
        if (fragment.rfind("<b>CalcCorr</b>", 0) == 0) continue;  // the information line
        EXPECT_EQ(fragment.rfind(kLogFailureStart, 0), 0u) << fragment;
        EXPECT_TRUE(endsWith(fragment, std::string("</font>") + kLogLineEnd)) << fragment;
    }
    // Ties the prefix used to find information lines to the format that writes them; if only one
    // changed, searches would find nothing.
    EXPECT_EQ(std::string(kLogCorrelationFormat).rfind(kLogCorrelationStart, 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Working images

TEST(CalcPOIInit, ImageSizesFollowTheFirstInput) {
    struct Case {
        int w, h;
        double ratio;
        int zoom;
    };
    // The window side is the input side times the ratio, made odd: 60 / 3 = 20 becomes 21, 300 / 3
    // = 100 becomes 101, and 50 * 0.01 = 0.5 ends as 1. An odd side has a middle pixel.
    const Case cases[] = {{363, 363, 1.0 / 3.0, 121}, {100, 100, 1.0 / 3.0, 33},
                          {60, 60, 1.0 / 3.0, 21},    {50, 50, 0.01, 1},
                          {300, 300, 1.0 / 3.0, 101}, {363, 363, 1.0, 363}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // A new locator for each case, since the window size is fixed by the first input an object
        // sees.
        CalcPOI p(c.ratio);
        cv::Mat in = texture(c.w, c.h, 1);
        IplImage ipl = cvIplImage(in);
        EXPECT_TRUE(Access::init(p, &ipl));
        EXPECT_EQ(Access::zoom(p)->width, c.zoom);
        EXPECT_EQ(Access::zoom(p)->height, c.zoom);
        EXPECT_EQ(asMat(Access::work(p)).size(), cv::Size(121, 121));
        EXPECT_EQ(asMat(Access::stretched(p)).size(), cv::Size(121, 121));
        EXPECT_EQ(asMat(Access::template1(p)).size(), cv::Size(41, 41));
        // A 41 wide template has 121 - 41 + 1 = 81 positions in a 121 wide image, in each
        // direction.
        EXPECT_EQ(asMat(Access::corr1(p)).size(), cv::Size(81, 81));
        EXPECT_EQ(Access::corr1(p)->depth, IPL_DEPTH_32F);
        // A view no stage has filled yet is black rather than uninitialised memory.
        EXPECT_EQ(cv::countNonZero(asMat(Access::corrView4(p))), 0);
    }
}

TEST(CalcPOIInit, SecondPassWindowKeepsTheSizeOfTheFirstInput) {
    CalcPOI p;
    cv::Mat first = texture(300, 300, 1), second = texture(600, 600, 2);
    IplImage a = cvIplImage(first), b = cvIplImage(second);
    Access::init(p, &a);
    // On its own the second input would give 600 / 3 = 200, made odd 201; the window keeps the 101
    // of the first.
    Access::init(p, &b);
    EXPECT_EQ(Access::zoom(p)->width, 101);
}

TEST(CalcPOIInit, OnlyInputsOfWidth121AreTakenAsTheyAre) {
    CalcPOI p;
    cv::Mat exact = texture(121, 121, 3);
    IplImage a = cvIplImage(exact);
    Access::init(p, &a);
    // Equal pixel for pixel, so no scaling touched an input that already has the working width.
    EXPECT_TRUE(sameImage(asMat(Access::work(p)), exact));

    // One column short is enough to be scaled, here to the full 121 by 121.
    cv::Mat narrow = texture(120, 121, 4);
    IplImage b = cvIplImage(narrow);
    Access::init(p, &b);
    EXPECT_EQ(asMat(Access::work(p)).size(), cv::Size(121, 121));
}

// An input of width 121 keeps its own height, while any other width tried here is scaled to 121 by
// 121. Alternating the two on one object forces the stage images to be made anew each time, since
// the stages need equal sizes.
TEST(CalcPOIInit, StageImagesFollowAChangeOfWorkingSize) {
    CalcPOI p;
    cv::Mat square = target(200, 200, 100.3, 99.6);
    cv::Mat tall = target(121, 150, 60.3, 74.6);
    IplImage a = cvIplImage(square), b = cvIplImage(tall);
    Access::init(p, &a);
    Access::init(p, &b);
    EXPECT_EQ(asMat(Access::work(p)).size(), cv::Size(121, 150));
    EXPECT_EQ(asMat(Access::stretched(p)).size(), cv::Size(121, 150));
    EXPECT_EQ(asMat(Access::mask(p)).size(), cv::Size(121, 150));
    EXPECT_EQ(asMat(Access::segmented(p)).size(), cv::Size(121, 150));
    // A pass on the taller input works at its own size.
    Outcome r = runOn(p, tall, 1);
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_NEAR(r.x, 60.3, 0.1);
    EXPECT_NEAR(r.y, 74.6, 0.1);
    // And back to the square working image.
    Access::init(p, &a);
    EXPECT_EQ(asMat(Access::work(p)).size(), cv::Size(121, 121));
    EXPECT_EQ(asMat(Access::segmented(p)).size(), cv::Size(121, 121));
    Outcome s = runOn(p, square, 1);
    EXPECT_TRUE(s.ok) << s.log;
}

TEST(CalcPOIInit, CopiesShareNoImage) {
    cv::Mat patch = target(363, 363, 181.3, 180.6);
    CalcPOI assigned;
    // Gives the target of the assignment images of its own first, so that the assignment has
    // something to replace.
    const Outcome before = runOn(assigned, patch, 1);
    auto copied = std::make_unique<CalcPOI>();
    {
        // The inner scope destroys the source before the copies run, so an image shared with it
        // would be used after its release.
        CalcPOI source(1.0);
        ASSERT_TRUE(runOn(source, patch, 1).ok);
        assigned = source;
        copied = std::make_unique<CalcPOI>(source);
    }
    // The ratio came along: two levels on the first input now fail for the window.
    Outcome fromCopy = runOn(*copied, patch, 2);
    // With ratio 1.0 the window is 363 wide, as large as the patch, and fits only if it is centred
    // on the very middle of it.
    EXPECT_FALSE(fromCopy.ok);
    EXPECT_TRUE(endsWith(fromCopy.log, kSecondWindow));
    Outcome again = runOn(assigned, patch, 1);
    EXPECT_TRUE(again.ok);
    // Exactly equal although the ratio has changed: a single pass cuts no second window, so the
    // ratio has no effect on its result.
    EXPECT_EQ(again.x, before.x);
}

// ---------------------------------------------------------------------------------------
// Chess pattern preparation

TEST(CalcPOIPattern, StretchOfUniformAndTwoLevelSquares) {
    CalcPOI p;
    cv::Mat grey(121, 121, CV_8U, cv::Scalar(100));
    cv::Mat out(121, 121, CV_8U), mask(121, 121, CV_8U), seg(121, 121, CV_8U);
    // Passed as an image of its own because the stage sets a region of interest on its input.
    Owned g(grey);
    IplImage o = cvIplImage(out), m = cvIplImage(mask), s = cvIplImage(seg);
    // A wholly uniform square is no failure at this stage. A flat patch therefore gets through
    // here and is rejected later, by the grey and contrast test of the template.
    ASSERT_TRUE(Access::eraseNoise(p, g.get(), 60, &o, nullptr));
    EXPECT_DOUBLE_EQ(Access::threshold(p), 127.5);
    EXPECT_EQ(cv::countNonZero(out != 128), 0);  // 127.5 rounds to even
    // Segmentation reads the threshold that eraseNoise has just stored. At 128 against 127.5 each
    // pixel counts as light, so the mask stays empty and the result is all white.
    Access::segmChessPattern(p, &o, &m, &s);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(cv::countNonZero(seg != 255), 0);

    cv::Mat halves(121, 121, CV_8U, cv::Scalar(0));
    // The end of a range is exclusive: columns 0 to 59 stay black and 60 to 120 become white.
    halves.colRange(60, 121).setTo(255);
    Owned h(halves);
    ASSERT_TRUE(Access::eraseNoise(p, h.get(), 60, &o, nullptr));
    EXPECT_NEAR(Access::threshold(p), 127.0, 0.01);
    // Values already at 0 and 255 have nowhere to be stretched to, and a 3 by 3 median leaves a
    // straight edge in place.
    EXPECT_TRUE(sameImage(out, halves));
}

TEST(CalcPOIPattern, StretchFailures) {
    // The square of 200 does not fit; bands of 99 and 101 put both 2 % points on 100.
    cv::Mat bands(121, 121, CV_8U, cv::Scalar(100));
    bands.rowRange(0, 33).setTo(99);
    bands.rowRange(88, 121).setTo(101);
    struct Case {
        const char* name;
        cv::Mat image;
        int size;
        std::string fragment;
    };
    const Case cases[] = {{"square too large", texture(121, 121, 5), 200, kMedianSquareFails},
                          {"lo equals hi", bands, 60, kNoContrast}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalcPOI p;
        // A marker value: a failed stretch must leave the previous threshold alone.
        Access::threshold(p) = 42.0;
        Owned image(c.image);
        cv::Mat out(121, 121, CV_8U, cv::Scalar(7));
        cv::Mat median;
        // The expected images are made with the same 3 by 3 median, because both failures come
        // after the smoothing: the output and the input itself then hold the smoothed picture.
        cv::medianBlur(c.image, median, 3);
        IplImage o = cvIplImage(out);
        std::string log;
        EXPECT_FALSE(Access::eraseNoise(p, image.get(), c.size, &o, &log));
        EXPECT_EQ(log, c.fragment);
        EXPECT_EQ(Access::threshold(p), 42.0);
        EXPECT_TRUE(sameImage(out, median));
        EXPECT_TRUE(sameImage(image.m, median));
    }
    // The driver ends the pass there.
    CalcPOI p;
    Outcome r = runOn(p, bands, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, kNoContrast);
    // The driver sets the position to 0 on this failure but does not touch the quality, which
    // keeps its starting value.
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.quality, -7.0);
}

TEST(CalcPOIPattern, SegmentationDropsSpecksAndThinLines) {
    CalcPOI p;
    cv::Mat in(121, 121, CV_8U, cv::Scalar(255));
    in(cv::Rect(10, 10, 40, 40)).setTo(0);  // a dark field
    in(cv::Rect(70, 5, 6, 100)).setTo(0);   // a line 6 wide
    in(cv::Rect(20, 90, 5, 5)).setTo(0);    // a speck
    cv::Mat mask(121, 121, CV_8U), seg(121, 121, CV_8U);
    IplImage i = cvIplImage(in), m = cvIplImage(mask), s = cvIplImage(seg);
    // Set by hand in place of eraseNoise, which normally leaves the threshold for this stage.
    Access::threshold(p) = 128;
    EXPECT_TRUE(Access::segmChessPattern(p, &i, &m, &s));
    // The mask is inverted: dark pixels become 255 and light ones 0. It still contains the line
    // and the speck; they disappear only in the segmented image.
    EXPECT_TRUE(sameImage(mask, 255 - in));
    cv::Mat expected(121, 121, CV_8U, cv::Scalar(255));
    expected(cv::Rect(10, 10, 40, 40)).setTo(0);
    // The 40 by 40 field has to come back at its exact size, corners included, although the 6 wide
    // line and the 5 by 5 speck are gone.
    EXPECT_TRUE(sameImage(seg, expected));
}

// ---------------------------------------------------------------------------------------
// Templates

TEST(CalcPOITemplate, PlacementAndRejection) {
    cv::Mat image = texture(121, 121, 6);
    struct Case {
        int cx, cy;
        bool ok;
        int x0, y0;
    };
    // The corner is the centre minus 20. For cx = 100 it is 80, and 80 + 41 = 121 just fits; 101
    // would need 122. Near the left and top edges the corner is moved to 0 instead, as for cx = 5,
    // but a negative centre is refused.
    const Case cases[] = {{100, 60, true, 80, 40}, {101, 60, false, 0, 0}, {5, 60, true, 0, 40},
                          {60, 3, true, 40, 0},    {60, 101, false, 0, 0}, {-1, 60, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy);
        CalcPOI p;
        // Filled with 7 so that a refused template can be shown to have left both outputs
        // untouched.
        cv::Mat tmpl(41, 41, CV_8U, cv::Scalar(7)), rot(41, 41, CV_8U, cv::Scalar(7));
        Owned i(image);
        IplImage t = cvIplImage(tmpl), r = cvIplImage(rot);
        std::string log;
        EXPECT_EQ(Access::calcTemplate(p, i.get(), &t, &r, c.cx, c.cy, &log), c.ok);
        if (c.ok) {
            EXPECT_EQ(log, "");
            EXPECT_TRUE(sameImage(tmpl, image(cv::Rect(c.x0, c.y0, 41, 41))));
            cv::Mat flipped;
            // Flip code -1 mirrors both axes, which equals a rotation by half a turn.
            cv::flip(tmpl, flipped, -1);
            EXPECT_TRUE(sameImage(rot, flipped));
        } else {
            EXPECT_EQ(log, kBadRoi);
            EXPECT_EQ(cv::countNonZero(tmpl != 7), 0);
            EXPECT_EQ(cv::countNonZero(rot != 7), 0);
        }
    }
}

TEST(CalcPOITemplate, GreyAndContrastTest) {
    cv::Mat leftDark(41, 41, CV_8U, cv::Scalar(255));
    // Columns 0 to 19 are black and 20 to 40 white, so there is one vertical edge.
    leftDark.colRange(0, 20).setTo(0);
    cv::Mat dotted(41, 41, CV_8U);  // dark, but every pixel differs from its neighbours
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) dotted.at<uchar>(y, x) = (x + y) % 2 ? 40 : 20;
    struct Case {
        const char* name;
        cv::Mat image;
        bool ok;
        double mean, contrast;
    };
    // The sums cover 40 by 40 pixels but are divided by all 41 * 41 = 1681. Grey 50 thus has the
    // mean 50 * 1600 / 1681 = 47.6, and the half-dark image, with 20 of its 40 summed columns
    // white, 255 * 800 / 1681 = 121.4. A contrast of -1 marks a value that is not checked.
    const Case cases[] = {
        {"grey 50", cv::Mat(41, 41, CV_8U, cv::Scalar(50)), false, 50.0 * 1600 / 1681, 0},
        {"white", cv::Mat(41, 41, CV_8U, cv::Scalar(255)), false, 255.0 * 1600 / 1681, 0},
        {"left dark", leftDark, true, 255.0 * 20 * 40 / 1681, 170.0 * 40 / 1681},
        {"dotted", dotted, true, 30.0 * 1600 / 1681, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalcPOI p;
        Owned i(c.image);
        double contrast = -1, mean = -1;
        ASSERT_TRUE(Access::localContrast(p, i.get(), contrast, mean));
        EXPECT_NEAR(mean, c.mean, 0.01);
        if (c.contrast >= 0) {
            EXPECT_NEAR(contrast, c.contrast, 1e-9);
        }
        cv::Mat tmpl(41, 41, CV_8U), rot(41, 41, CV_8U, cv::Scalar(7));
        IplImage t = cvIplImage(tmpl), r = cvIplImage(rot);
        std::string log;
        // In a 41 by 41 image, (20, 20) is the one centre whose template lies at corner (0, 0)
        // without being moved, so the template is the whole image.
        EXPECT_EQ(Access::calcTemplate(p, i.get(), &t, &r, 20, 20, &log), c.ok);
        EXPECT_EQ(log, c.ok ? "" : kFlatTemplate);
        if (!c.ok) {
            // The rejection comes before the rotated template is written.
            EXPECT_EQ(cv::countNonZero(rot != 7), 0);
        }
    }
    // Too small or missing images leave the outputs alone.
    CalcPOI p;
    // The constructor takes rows first: this image is 2 wide and 5 high.
    cv::Mat small(5, 2, CV_8U, cv::Scalar(1));
    IplImage s = cvIplImage(small);
    double contrast = -1, mean = -1;
    EXPECT_FALSE(Access::localContrast(p, &s, contrast, mean));
    EXPECT_FALSE(Access::localContrast(p, nullptr, contrast, mean));
    // Both calls returned before writing, so the starting values are still there.
    EXPECT_EQ(contrast, -1);
    EXPECT_EQ(mean, -1);
}

TEST(CalcPOITemplate, RotationByHalfATurn) {
    CalcPOI p;
    cv::Mat src = (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6);
    cv::Mat dst(2, 3, CV_8U, cv::Scalar(0));
    IplImage s = cvIplImage(src), d = cvIplImage(dst);
    EXPECT_TRUE(Access::rotate(p, &s, &d));
    // The pixel at (x, y) moves to (width - 1 - x, height - 1 - y), which reverses the row-by-row
    // order: 1 to 6 becomes 6 to 1.
    EXPECT_TRUE(sameImage(dst, (cv::Mat_<uchar>(2, 3) << 6, 5, 4, 3, 2, 1)));

    cv::Mat one(1, 1, CV_8U, cv::Scalar(9)), oneOut(1, 1, CV_8U, cv::Scalar(0));
    IplImage a = cvIplImage(one), b = cvIplImage(oneOut);
    EXPECT_TRUE(Access::rotate(p, &a, &b));
    EXPECT_EQ(oneOut.at<uchar>(0, 0), 9);

    // The same number of pixels but width and height exchanged: a half turn keeps the shape, so
    // this destination is refused and stays empty.
    cv::Mat other(3, 2, CV_8U, cv::Scalar(0));
    IplImage o = cvIplImage(other);
    EXPECT_FALSE(Access::rotate(p, &s, &o));
    EXPECT_FALSE(Access::rotate(p, &s, nullptr));
    EXPECT_EQ(cv::countNonZero(other), 0);
}

// ---------------------------------------------------------------------------------------
// Correlation

TEST(CalcPOICorrelation, SelfMatchGivesTheCutCentre) {
    CalcPOI p;
    cv::Mat image = texture(121, 121, 7);
    // The centre follows from the corner plus half the side: 30 + 20 = 50 and 50 + 20 = 70. The
    // clone makes the template independent of the image.
    cv::Mat tmpl = image(cv::Rect(30, 50, 41, 41)).clone();  // centre (50, 70)
    cv::Mat corr(81, 81, CV_32F), view(81, 81, CV_8U);
    Owned i(image);
    IplImage t = cvIplImage(tmpl), c = cvIplImage(corr), v = cvIplImage(view);
    double x = -1, y = -1, q = -1;
    std::string log;
    // The search window is as large as the image, so the correlation covers all 81 by 81 positions
    // and its coordinates equal those of the image.
    ASSERT_TRUE(Access::calcCorrelation(p, i.get(), &t, 0, 0, &c, &v, x, y, q, &log));
    EXPECT_NEAR(x, 50, 0.25);
    EXPECT_NEAR(y, 70, 0.25);
    EXPECT_NEAR(q, 1.0, 0.05);

    double minV, maxV;
    cv::Point maxLoc;
    cv::minMaxLoc(corr, &minV, &maxV, nullptr, &maxLoc);
    // The correlation peaks at the template's corner, not at its centre; the stage adds the 20
    // pixels that lead to (50, 70).
    EXPECT_EQ(maxLoc, cv::Point(30, 50));
    char line[200];
    // Builds the expected line from the returned values. The integers are the position of the
    // highest correlation sample, and the last number is that sample, not the returned quality.
    std::snprintf(line, sizeof line,
                  "<b>CalcCorr</b> Ctr: (%.3f, %.3f) CorrVal: %.3f MinMax (%d,%d,%f) <br>", x, y, q,
                  30, 50, maxV);
    EXPECT_EQ(log, line);
    // The view spans 0 to 255 from the minimum to the maximum.
    double vmin, vmax;
    cv::minMaxLoc(view, &vmin, &vmax);
    EXPECT_EQ(vmin, 0);
    EXPECT_EQ(vmax, 255);

    // No log, the same result.
    double x2, y2, q2;
    // The outputs start uninitialised here, because a successful call sets all three.
    ASSERT_TRUE(Access::calcCorrelation(p, i.get(), &t, 0, 0, &c, &v, x2, y2, q2, nullptr));
    EXPECT_EQ(x2, x);
    EXPECT_EQ(q2, q);
}

TEST(CalcPOICorrelation, Failures) {
    CalcPOI p;
    // The view is filled with 7 to show whether a failing call got as far as drawing it.
    cv::Mat corr(81, 81, CV_32F), view(81, 81, CV_8U, cv::Scalar(7));
    IplImage c = cvIplImage(corr), v = cvIplImage(view);
    double x = -1, y = -1, q = -1;

    // A 100 by 100 image is smaller than the 121 search window.
    cv::Mat small = texture(100, 100, 8);
    cv::Mat tmpl = small(cv::Rect(30, 30, 41, 41)).clone();
    IplImage s = cvIplImage(small), t = cvIplImage(tmpl);
    std::string log;
    EXPECT_FALSE(Access::calcCorrelation(p, &s, &t, 50, 50, &c, &v, x, y, q, &log));
    EXPECT_EQ(log, kWindowTooLarge);
    // The size is checked before any matching, so the view is still untouched.
    EXPECT_EQ(cv::countNonZero(view != 7), 0);

    // A template cut at the corner matches at the border of the correlation.
    cv::Mat image = texture(121, 121, 9);
    // The best match lies at x = 0, the first column of the correlation, where the peak has no
    // left neighbour. A peak on one side is enough to fail.
    cv::Mat corner = image(cv::Rect(0, 1, 41, 41)).clone();
    Owned i(image);
    IplImage k = cvIplImage(corner);
    // Stages append to the log, so it has to be emptied before the next exact comparison.
    log.clear();
    EXPECT_FALSE(Access::calcCorrelation(p, i.get(), &k, 60, 60, &c, &v, x, y, q, &log));
    EXPECT_EQ(log, kPeakAtBorder);
    cv::Mat expected;
    // On this failure the view shows absolute values times 255, not the stretch from minimum to
    // maximum that a successful call draws.
    cv::convertScaleAbs(corr, expected, 255, 0);
    EXPECT_TRUE(sameImage(view, expected));
    // The position and the quality are written only on success.
    EXPECT_EQ(x, -1);
    EXPECT_EQ(q, -1);
}

// ---------------------------------------------------------------------------------------
// Driver

TEST(CalcPOIRun, FindsSyntheticCrossings) {
    struct Case {
        int side;
        double cx, cy;
        int levels;
        double angle, blur, noise, tolerance;
    };
    // A 363 wide patch is reduced to 121 for the first pass, so one working pixel spans three
    // input pixels. A single level is therefore allowed 1.5 pixels, half a working pixel; the
    // second pass works on an unreduced window and has to reach 0.1.
    const Case cases[] = {
        {363, 181.3, 180.6, 2, 0, 0, 0, 0.1},   {363, 176.8, 187.35, 2, 0, 0, 0, 0.1},
        {121, 60.3, 59.6, 1, 0, 0, 0, 0.1},     {121, 57.7, 63.2, 1, 0, 0, 0, 0.1},
        {363, 181.3, 180.6, 1, 0, 0, 0, 1.5},   {363, 185.7, 177.2, 2, 30, 1.5, 5, 0.1},
        {121, 62.4, 58.1, 1, 20, 1.0, 3, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " (" << c.cx << "," << c.cy << ") L"
                                        << c.levels << " a" << c.angle);
        cv::Mat patch = target(c.side, c.side, c.cx, c.cy, c.angle, c.blur, c.noise);
        CalcPOI p;
        Outcome r = runOn(p, patch, c.levels);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_NEAR(r.x, c.cx, c.tolerance);
        EXPECT_NEAR(r.y, c.cy, c.tolerance);
        EXPECT_GT(r.quality, 0.9);
        // Each pass writes four information lines, one per correlation: 4 for one level, 8 for
        // two.
        EXPECT_EQ(informationLines(r.log), 4 * c.levels);
        EXPECT_EQ(r.log.find(kLogFailureStart), std::string::npos);

        // Without a log the result is the same.
        IplImage ipl = cvIplImage(patch);
        double x, y, q;
        // A new locator rather than p, so the equal results also show that nothing depends on an
        // earlier run.
        CalcPOI fresh;
        ASSERT_TRUE(fresh.run(&ipl, x, y, q, c.levels, nullptr, nullptr));
        EXPECT_EQ(x, r.x);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(q, r.quality);
    }
}

TEST(CalcPOIRun, OffsetsLevelsAndRawBuffer) {
    cv::Mat patch = target(363, 363, 182.6, 179.3, 10, 1.0);
    CalcPOI p;
    const Outcome plain = runOn(p, patch, 1);
    ASSERT_TRUE(plain.ok);
    const Outcome shifted = runOn(p, patch, 1, nullptr, 100, 50);
    // Exact equality holds because the offset is only added to the finished result and plays no
    // part in the search.
    EXPECT_EQ(shifted.x, plain.x + 100);
    EXPECT_EQ(shifted.y, plain.y + 50);

    const Outcome two = runOn(p, patch, 2);
    // Levels above two act as two, and 0 acts as one, down to the text of the log.
    const Outcome five = runOn(p, patch, 5);
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(five.x, two.x);
    EXPECT_EQ(five.y, two.y);
    EXPECT_EQ(five.log, two.log);
    const Outcome zero = runOn(p, patch, 0);
    EXPECT_EQ(zero.x, plain.x);
    EXPECT_EQ(zero.log, plain.log);

    // Four bytes per pixel, the grey value first; the other bytes must not matter.
    std::vector<unsigned char> raw(363 * 363 * 4);
    for (int j = 0; j < 363; ++j)
        for (int i = 0; i < 363; ++i) {
            // Rows follow each other without padding, so pixel (i, j) starts at byte 4 * (j * 363
            // + i).
            unsigned char* px = &raw[4 * (j * 363 + i)];
            px[0] = patch.at<uchar>(j, i);
            // The cast wraps these values at 256. They vary across the image, so a conversion that
            // mixed in the other bytes would shift the result.
            px[1] = static_cast<unsigned char>(i * 7);
            px[2] = static_cast<unsigned char>(j * 13);
            px[3] = 255;
        }
    Outcome fromRaw{false, 0, 0, 0, {}};
    fromRaw.ok = p.run(raw.data(), 363, 363, 100, 50, fromRaw.x, fromRaw.y, fromRaw.quality, 2,
                       nullptr, &fromRaw.log);
    const Outcome fromImage = runOn(p, patch, 2, nullptr, 100, 50);
    EXPECT_TRUE(fromRaw.ok);
    EXPECT_EQ(fromRaw.x, fromImage.x);
    EXPECT_EQ(fromRaw.y, fromImage.y);
    EXPECT_EQ(fromRaw.quality, fromImage.quality);
    EXPECT_EQ(fromRaw.log, fromImage.log);
}

TEST(CalcPOIRun, Failures) {
    struct Case {
        const char* name;
        cv::Mat patch;
        double ratio;
        int levels;
        std::string fragment;
        int lines;  // information lines before the failure
    };
    // The line count tells how far the run got: 0 means that no correlation succeeded, 1 that the
    // first did and a later one failed, 4 that the whole first pass succeeded. The 121 by 100
    // patch keeps its height because of its width, and 100 is less than the 121 the search window
    // needs.
    const Case cases[] = {
        {"flat patch", cv::Mat(363, 363, CV_8U, cv::Scalar(100)), 1.0 / 3, 2, kFlatTemplate, 0},
        {"crossing far from the middle", target(121, 121, 38.3, 60.4), 1.0 / 3, 1, kPeakAtBorder,
         1},
        {"crossing far down", target(363, 363, 181.4, 270.7), 1.0 / 3, 2, kPeakAtBorder, 0},
        {"second window does not fit", target(363, 363, 181.3, 180.6), 1.0, 2, kSecondWindow, 4},
        {"image smaller than the window", target(121, 100, 60.3, 49.6), 1.0 / 3, 1, kWindowTooLarge,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalcPOI p(c.ratio);
        // The cases are const and runOn wants a mutable matrix. Copying a cv::Mat copies the
        // header only, so the pixels are shared.
        cv::Mat patch = c.patch;
        Outcome r = runOn(p, patch, c.levels);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(endsWith(r.log, c.fragment)) << r.log;
        EXPECT_EQ(informationLines(r.log), c.lines) << r.log;
        // This failure alone keeps the first pass's position and quality. The caller gets false
        // together with a usable estimate, good to the 1.5 pixels of a single pass.
        if (c.fragment == kSecondWindow) {
            // The first pass's result in the input's coordinates, and its quality.
            EXPECT_NEAR(r.x, 181.3, 1.5);
            EXPECT_NEAR(r.y, 180.6, 1.5);
            EXPECT_GT(r.quality, 0.9);
        } else {
            EXPECT_EQ(r.x, 0);
            EXPECT_EQ(r.y, 0);
            EXPECT_EQ(r.quality, -7.0);
        }
    }
}

// A ratio that leaves no second-pass window to cut, and a raw buffer without pixels, end the
// call with false and a log line before anything is prepared; nothing throws.
TEST(CalcPOIRun, UnusableParametersFailWithALogLine) {
    cv::Mat patch = target(363, 363, 181.3, 180.6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 46339 / 363 and more: a window side no 8-bit image can have.
    for (double ratio : {nan, inf, -inf, 0.0, -0.0, -0.25, 46339.0 / 363, 1e300,
                         std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(ratio);
        // A single level cuts no second window, yet a bad ratio is refused for it as well.
        for (int levels : {1, 2}) {
            CalcPOI p(ratio);
            Outcome r{false, -1, -1, 0.0, {}};
            EXPECT_NO_THROW(r = runOn(p, patch, levels));
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.log, kLogBadRatio);
            EXPECT_EQ(r.x, 0);
            EXPECT_EQ(r.y, 0);
            EXPECT_EQ(r.quality, -7.0);
            // Still null, so the ratio was checked before any image was created.
            EXPECT_EQ(Access::zoom(p), nullptr);  // nothing was prepared
            EXPECT_EQ(Access::work(p), nullptr);
        }
    }
    // The checks refuse only what cannot work: a window larger than the patch is made (and a
    // two-level run fails when it cannot be cut), a tiny ratio gives a 1 by 1 window.
    for (double ratio : {10.0, 1e-9}) {
        SCOPED_TRACE(ratio);
        CalcPOI p(ratio);
        EXPECT_TRUE(runOn(p, patch, 1).ok);
        // 363 * 10 = 3630 is made odd as 3631; the tiny ratio gives practically 0, which becomes
        // 1.
        EXPECT_EQ(Access::zoom(p)->width, ratio > 1 ? 3631 : 1);
    }
    CalcPOI tooLarge(10.0);
    EXPECT_TRUE(endsWith(runOn(tooLarge, patch, 2).log, kSecondWindow));

    CalcPOI p;
    Outcome r{false, -1, -1, -7.0, {}};
    EXPECT_FALSE(p.run(nullptr, 363, 363, 0, 0, r.x, r.y, r.quality, 2, nullptr, &r.log));
    EXPECT_EQ(r.log, kLogNoPixelData);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.quality, -7.0);
    // The same failure without a log: there is nowhere to write the message, and the call still
    // has to return false.
    EXPECT_FALSE(p.run(nullptr, 363, 363, 0, 0, r.x, r.y, r.quality, 2, nullptr, nullptr));
}

// Offsets are added in floating point: at the ends of the int range they neither overflow nor
// wrap, in one and in two passes (where the window's origin is added as well).
TEST(CalcPOIRun, OffsetsAtTheEndsOfTheIntRange) {
    cv::Mat patch = target(363, 363, 182.6, 179.3, 10, 1.0);
    // Adding a position of about 182 to the largest int would overflow in integer arithmetic.
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    for (int levels : {1, 2}) {
        SCOPED_TRACE(levels);
        CalcPOI p;
        const Outcome plain = runOn(p, patch, levels);
        ASSERT_TRUE(plain.ok) << plain.log;
        for (int offset : {big, small}) {
            const Outcome shifted = runOn(p, patch, levels, nullptr, offset, offset);
            ASSERT_TRUE(shifted.ok) << shifted.log;
            // Near 2^31 a double resolves 2^-22 pixel.
            EXPECT_NEAR(shifted.x - offset, plain.x, 1e-6);
            // 2^-22 is about 2.4e-7, so a limit of 1e-6 leaves room for the rounding of more than
            // one addition.
            EXPECT_NEAR(shifted.y - offset, plain.y, 1e-6);
            EXPECT_EQ(shifted.quality, plain.quality);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Diagnostic dump

TEST(CalcPOIDump, FilesPerPass) {
    const std::string dir = freshDir("dump_passes");
    cv::Mat patch = target(363, 363, 181.3, 180.6);
    CalcPOI p;
    const std::string two = dir + "/two", one = dir + "/one", zero = dir + "/zero";
    const Outcome r2 = runOn(p, patch, 2, two.c_str());
    EXPECT_TRUE(r2.ok) << r2.log;
    // Writing the dump must not change the result, so the same run without a name gives exactly
    // the same position.
    EXPECT_EQ(r2.x, runOn(p, patch, 2).x);
    EXPECT_TRUE(runOn(p, patch, 1, one.c_str()).ok);
    EXPECT_TRUE(runOn(p, patch, 0, zero.c_str()).ok);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // The order in which a directory is listed is unspecified, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"one_1.jpg", "two_1.jpg", "two_2.jpg", "zero_0.jpg"}));
    cv::Mat montage = cv::imread(two + "_1.jpg", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(montage.size(), cv::Size(3630, 2178));
    EXPECT_EQ(montage.channels(), 3);
    // The indices are row, then column: a spot near the lower right corner that no tile covers.
    // The margin of 3 allows for the loss in JPEG compression.
    const cv::Vec3b background = montage.at<cv::Vec3b>(2100, 3500);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(background[k], 100, 3);

    // A failed pass is dumped too, under its level.
    CalcPOI q;
    cv::Mat flat(363, 363, CV_8U, cv::Scalar(100));
    const std::string failed = dir + "/failed";
    EXPECT_FALSE(runOn(q, flat, 2, failed.c_str()).ok);
    // The passes are numbered downwards: the first of two is level 2 and the second level 1. A
    // flat patch fails in the first, hence the suffix _2.
    EXPECT_TRUE(fs::exists(failed + "_2.jpg"));
}

// Blue minus the larger of green and red, and the like for green.
int blueness(const cv::Vec3b& px) { return px[0] - std::max(px[1], px[2]); }
// OpenCV stores colours as blue, green, red. A grey pixel gives 0 in both measures, so the grey
// picture beneath does not count as a cross.
int greenness(const cv::Vec3b& px) { return px[1] - std::max(px[0], px[2]); }

TEST(CalcPOIDump, CrossesOnTheWorkingImageTile) {
    const std::string dir = freshDir("dump_cross");
    cv::Mat patch = target(363, 363, 181.3, 180.6);
    CalcPOI p;
    // A real run first, so that the images the montage draws exist and are filled.
    ASSERT_TRUE(runOn(p, patch, 1).ok);
    // The positions are then replaced by known ones. The working image is drawn six times enlarged
    // from column 726, so a coordinate of 60 lands at 60.5 * 6 = 363, and in x at 726 + 363 =
    // 1089.
    Access::estimateX(p) = 60;
    Access::estimateY(p) = 60;
    Access::resultX(p) = 30;
    Access::resultY(p) = 90;
    const std::string name = dir + "/cross";
    std::string log;
    ASSERT_TRUE(Access::saveImages(p, name.c_str(), 7, &log));
    EXPECT_EQ(log, "");
    cv::Mat m = cv::imread(name + "_7.jpg", cv::IMREAD_COLOR);
    // A fatal check, because the fixed coordinates below would lie outside a smaller picture.
    ASSERT_EQ(m.size(), cv::Size(3630, 2178));
    // Blue cross centred at (1089, 363), 41 pixels each way.
    for (int c : {1069, 1080, 1089, 1100, 1109}) EXPECT_GT(blueness(m.at<cv::Vec3b>(363, c)), 40);
    for (int r : {343, 355, 371, 383}) EXPECT_GT(blueness(m.at<cv::Vec3b>(r, 1089)), 40);
    // The arms reach 20 pixels from the centre; 1060 and 1118 are 29 away and have to be free of
    // blue.
    for (int c : {1060, 1118}) EXPECT_LT(blueness(m.at<cv::Vec3b>(363, c)), 15);
    // Green cross: X = 183, Y = 543.
    for (int c : {889, 909, 929}) EXPECT_GT(greenness(m.at<cv::Vec3b>(543, c)), 40);
    // The result (30, 90) gives 30.5 * 6 = 183 and 90.5 * 6 = 543 inside the tile, so the column
    // in the montage is 726 + 183 = 909.
    for (int r : {523, 563}) EXPECT_GT(greenness(m.at<cv::Vec3b>(r, 909)), 40);
    EXPECT_LT(greenness(m.at<cv::Vec3b>(543, 940)), 15);
}

TEST(CalcPOIDump, NamesAndFailedWrites) {
    cv::Mat patch = target(363, 363, 181.3, 180.6);
    CalcPOI p;
    std::string log;
    EXPECT_FALSE(Access::saveImages(p, nullptr, 1, &log));
    EXPECT_EQ(log, kLogDumpNoName);

    // A name far longer than any fixed buffer.
    fs::path deep = freshDir("dump_long");
    // Six directories of 150 characters and a name of 200 make more than 1100 in total, while each
    // part stays below the usual limit of 255 for a single name.
    for (int i = 0; i < 6; ++i) deep /= std::string(150, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string longName = (deep / std::string(200, 'z')).string();
    ASSERT_GT(longName.size(), 1000u);
    Outcome r = runOn(p, patch, 1, longName.c_str());
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_TRUE(fs::exists(longName + "_1.jpg"));

    // A file that cannot be written fails the call and the pass.
    const std::string missing = std::string(TQCV_TEST_DATA_DIR) + "/no/such/dir/patch";
    Outcome w = runOn(p, patch, 1, missing.c_str());
    // The search itself succeeded, as the four information lines below show; the failed write
    // alone turns the result into false.
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(endsWith(w.log, kCannotWrite)) << w.log;
    EXPECT_EQ(informationLines(w.log), 4);
    // Emptied so that the direct call can be compared with the one fragment it writes.
    log.clear();
    EXPECT_FALSE(Access::saveImages(p, missing.c_str(), 1, &log));
    EXPECT_EQ(log, kCannotWrite);
}

}  // namespace
