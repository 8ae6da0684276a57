// Thresholds: the written forms and their refusals, and the binary images against OpenCV's own
// thresholding of the same pixels.
#include <cmath>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/image.hpp>

namespace tqcv::test {
namespace {

// Each row is parsed with inversion asked for, and its error text must match in full, unlike the
// next test, which looks for a fragment. A text holding ".." is taken as a band, and each side
// must be a number: "10.." is refused for its empty high side, quoted as '', and "otsu.." for
// 'otsu', although that word alone is a valid form.
TEST(Threshold, ParsesItsFormsAndSaysWhatIsWrong) {
    struct Case {
        const char* text;
        Threshold::Kind kind;  // kNone: refused
        double a, b;           // value, or the band's limits
        const char* says;
    } const cases[] = {
        {"100", Threshold::kFixed, 100, 0, ""},
        {"+99.5", Threshold::kFixed, 99.5, 0, ""},
        {"0", Threshold::kFixed, 0, 0, ""},
        {"255", Threshold::kFixed, 255, 0, ""},
        {"OtSu", Threshold::kOtsu, 0, 0, ""},
        {"10..20.5", Threshold::kBand, 10, 20.5, ""},
        {"7..7", Threshold::kBand, 7, 7, ""},
        {"", Threshold::kNone, 0, 0, "'' is not a number"},
        {" 100", Threshold::kNone, 0, 0, "' 100' is not a number"},
        {"1e2x", Threshold::kNone, 0, 0, "'1e2x' is not a number"},
        {"nan", Threshold::kNone, 0, 0, "'nan' is not a number"},
        {"inf", Threshold::kNone, 0, 0, "'inf' is not a number"},
        // Levels are in the image's units: any finite number, checked against the image.
        {"1600", Threshold::kFixed, 1600, 0, ""},
        {"-0.5", Threshold::kFixed, -0.5, 0, ""},
        {"-20..40000", Threshold::kBand, -20, 40000, ""},
        {"10..", Threshold::kNone, 0, 0, "'' is not a number"},
        {"20..10", Threshold::kNone, 0, 0,
         "the band is reversed; write LOW..HIGH with LOW at most HIGH"},
        {"otsu..", Threshold::kNone, 0, 0, "'otsu' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        Threshold t;
        t.value = -7;  // kept when refused
        std::string error;
        const bool parsed = parseThreshold(c.text, true, &t, &error);
        // An ASSERT, because the checks below read t according to c.kind and would mean nothing if
        // the parser had decided the other way. It ends the whole test, so later rows are not
        // tried.
        ASSERT_EQ(parsed, c.kind != Threshold::kNone) << error;
        EXPECT_EQ(error, c.says);
        if (!parsed) {
            EXPECT_EQ(t.kind, Threshold::kNone);
            EXPECT_EQ(t.value, -7);
            continue;
        }
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_TRUE(t.invert);
        // The otsu row also passes here and expects 0, though t.value began at -7: a successful
        // parse must overwrite the value even for a form that has no use for it.
        EXPECT_EQ(c.kind == Threshold::kBand ? t.low : t.value, c.a);
        if (c.kind == Threshold::kBand) {
            EXPECT_EQ(t.high, c.b);
        }
    }
}

// The methods and their parameters after colons: defaults, every parameter, and the faults
// named.
TEST(Threshold, ParsesMethodsWithTheirParameters) {
    using M = Threshold::Method;
    // In the parsed rows, a field the text does not give must hold its default: 3 classes, above
    // 0, window 15, offset 0, k 0.2 and r 0. So "niblack:25:-0.3" changes only the window and k,
    // and "local:7:2" the window and the offset. The kOtsu and zeros of the refused rows are
    // fillers, since the loop leaves those rows before comparing them.
    struct Case {
        const char* text;
        M method;
        int classes, above, window;
        double offset, k, r;
        const char* says;  // empty: parsed
    } const cases[] = {
        {"li", M::kLi, 3, 0, 15, 0, 0.2, 0, ""},
        {"YEN", M::kYen, 3, 0, 15, 0, 0.2, 0, ""},
        {"isodata", M::kIsodata, 3, 0, 15, 0, 0.2, 0, ""},
        {"triangle", M::kTriangle, 3, 0, 15, 0, 0.2, 0, ""},
        {"mean", M::kMean, 3, 0, 15, 0, 0.2, 0, ""},
        {"minimum", M::kMinimum, 3, 0, 15, 0, 0.2, 0, ""},
        {"multiotsu", M::kMultiOtsu, 3, 0, 15, 0, 0.2, 0, ""},
        {"multiotsu:5:2", M::kMultiOtsu, 5, 2, 15, 0, 0.2, 0, ""},
        {"local-mean:35", M::kLocalMean, 3, 0, 35, 0, 0.2, 0, ""},
        {"local-mean:35:-4.5", M::kLocalMean, 3, 0, 35, -4.5, 0.2, 0, ""},
        {"local:7:2", M::kLocalGaussian, 3, 0, 7, 2, 0.2, 0, ""},
        {"local-gaussian:9", M::kLocalGaussian, 3, 0, 9, 0, 0.2, 0, ""},
        {"niblack", M::kNiblack, 3, 0, 15, 0, 0.2, 0, ""},
        {"niblack:25:-0.3", M::kNiblack, 3, 0, 25, 0, -0.3, 0, ""},
        {"sauvola:31:0.5:100", M::kSauvola, 3, 0, 31, 0, 0.5, 100, ""},
        {"bogus", M::kOtsu, 0, 0, 0, 0, 0, 0, "'bogus' is neither a number nor a method"},
        {"li:3", M::kOtsu, 0, 0, 0, 0, 0, 0, "li takes no parameters after ':'"},
        {"niblack:15:0.2:1", M::kOtsu, 0, 0, 0, 0, 0, 0, "niblack takes at most 2 parameters"},
        {"local-mean", M::kOtsu, 0, 0, 0, 0, 0, 0, "local-mean needs its block size"},
        {"local-mean:8", M::kOtsu, 0, 0, 0, 0, 0, 0, "the window must be odd, got 8"},
        {"sauvola:0", M::kOtsu, 0, 0, 0, 0, 0, 0, "the window must be a whole number from 1"},
        {"sauvola:15:0.2:0", M::kOtsu, 0, 0, 0, 0, 0, 0, "R must be above 0"},
        {"multiotsu:1", M::kOtsu, 0, 0, 0, 0, 0, 0, "the classes must be a whole number from 2"},
        {"multiotsu:3:3", M::kOtsu, 0, 0, 0, 0, 0, 0, "multiotsu:3 has levels 1 to 2, not 3"},
        {"multiotsu:2.5", M::kOtsu, 0, 0, 0, 0, 0, 0, "got '2.5'"},
        {"niblack:15:x", M::kOtsu, 0, 0, 0, 0, 0, 0, "'x' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Threshold t;
        std::string error;
        const bool parsed = parseThreshold(c.text, false, &t, &error);
        ASSERT_EQ(parsed, *c.says == '\0') << error;
        if (!parsed) {
            // Only a fragment of the message is looked for, so the wording around it may change
            // without touching the table.
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(t.kind, Threshold::kNone);
            continue;
        }
        EXPECT_EQ(t.kind, Threshold::kMethod);
        EXPECT_EQ(t.method, c.method);
        EXPECT_EQ(t.classes, c.classes);
        EXPECT_EQ(t.above, c.above);
        EXPECT_EQ(t.window, c.window);
        EXPECT_EQ(t.offset, c.offset);
        // Compared exactly, not within a tolerance: the parser must give the same double as the
        // literal in the table, also for 0.2 and -0.3, which have no exact binary form.
        EXPECT_EQ(t.k, c.k);
        EXPECT_EQ(t.r, c.r);
    }
}

// A local method's binary image is its level image's comparison, pixel by pixel: the pixels
// above their own level (inverted: at or below it), on every depth; global and local methods
// are refused by the other's entry.
TEST(Threshold, LocalMethodsCompareEachPixelWithItsOwnLevel) {
    cv::Mat grey(37, 41, CV_8U);
    cv::randu(grey, 0, 256);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
    // Six depths, four methods and both directions make 48 combinations, each with its own parse,
    // level image and binary image.
    for (int depth : {CV_8U, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
        for (const char* text : {"local-mean:9", "local:11", "niblack:7", "sauvola:13:0.4"})
            for (bool invert : {false, true}) {
                SCOPED_TRACE(std::string(text) + " on depth " + std::to_string(depth) +
                             (invert ? " inverted" : ""));
                cv::Mat image;
                // Integer depths keep the grey levels 0 to 255, which fit all of them; the
                // floating-point images are scaled to 0 to 1, so the methods are also tried on
                // small fractional values.
                grey.convertTo(image, depth, depth == CV_32F || depth == CV_64F ? 1 / 255.0 : 1);
                // The header points at the pixels of image and does not copy them, so image must
                // stay alive and unchanged while header is in use.
                IplImage header = cvIplImage(image);
                Threshold t;
                ASSERT_TRUE(parseThreshold(text, invert, &t, nullptr));
                std::string error;
                CIplImage levels, binary;
                levels.Set(thresholdLevelImage(&header, t, &error));
                ASSERT_NE(levels.GetPtr(), nullptr) << error;
                // Level images are floating point whatever the input: single precision for a
                // CV_32F image, double for every other depth tried here.
                EXPECT_EQ(levels.GetPtr()->depth, depth == CV_32F ? IPL_DEPTH_32F : IPL_DEPTH_64F);
                double level = 0;
                binary.Set(applyThreshold(&header, t, &level, &error));
                ASSERT_NE(binary.GetPtr(), nullptr) << error;
                // A local method has no single level to report, so -1 must be written over the 0
                // that level started with.
                EXPECT_EQ(level, -1);
                const cv::Mat l = cv::cvarrToMat(levels.GetPtr());
                cv::Mat values;
                // OpenCV compares two matrices only if their types match, so the pixels are
                // brought to the type of the levels. The conversion loses nothing: integers go to
                // double, and floats keep their own depth.
                image.convertTo(values, l.type());
                // A pixel equal to its level counts as not above it, so it belongs to the inverted
                // image. The comparison yields 255 and 0, the same values the binary image must
                // hold.
                const cv::Mat expected = invert ? values <= l : values > l;
                EXPECT_EQ(cv::countNonZero(expected != cv::cvarrToMat(binary.GetPtr())), 0);
                // Neither all nor nothing: the level follows the image.
                EXPECT_GT(cv::countNonZero(expected), 0);
                EXPECT_LT(cv::countNonZero(expected), static_cast<int>(expected.total()));
                // The entry for global levels must refuse a local method; the mirror case, a
                // global method given to thresholdLevelImage, follows the loops.
                EXPECT_FALSE(thresholdLevels(&header, t, nullptr, &error));
            }
    IplImage header = cvIplImage(grey);
    Threshold li;
    ASSERT_TRUE(parseThreshold("li", false, &li, nullptr));
    std::string error;
    EXPECT_EQ(thresholdLevelImage(&header, li, &error), nullptr);
    EXPECT_EQ(error, "not a local method");
}

// Each form, plain and inverted, gives OpenCV's binary image of the same pixels; Otsu's level
// is OpenCV's.
TEST(Threshold, BinaryImagesAreOpenCvsThresholding) {
    cv::Mat grey(23, 31, CV_8U);
    cv::randu(grey, 0, 256);
    IplImage header = cvIplImage(grey);
    struct Case {
        const char* text;
        // The fractional band 10.5..20.5 is written as 11 to 20 because 8-bit pixels are whole:
        // none lies between 10.5 and 11 or between 20 and 20.5, so both keep the same pixels. In
        // the otsu row neither cut is read.
        double lowCut, highCut;  // the band OpenCV keeps; the fixed level in lowCut
    } const cases[] = {{"99.5", 99.5, 0},      {"0", 0, 0},       {"255", 255, 0}, {"otsu", 0, 0},
                       {"10.5..20.5", 11, 20}, {"40..40", 40, 40}};
    for (const Case& c : cases)
        for (bool invert : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (invert ? " inverted" : ""));
            Threshold t;
            ASSERT_TRUE(parseThreshold(c.text, invert, &t, nullptr));
            double level = 0;
            CIplImage binary;
            binary.Set(applyThreshold(&header, t, &level, nullptr));
            ASSERT_NE(binary.GetPtr(), nullptr);
            cv::Mat expected;
            const int type = invert ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY;
            if (t.kind == Threshold::kFixed) {
                cv::threshold(grey, expected, c.lowCut, 255, type);
                EXPECT_EQ(level, -1);
            } else if (t.kind == Threshold::kOtsu) {
                // With THRESH_OTSU, OpenCV ignores the 0 passed as threshold and returns the level
                // it chose, so this one call both fills expected and gives the level to compare.
                EXPECT_EQ(level, cv::threshold(grey, expected, 0, 255, type | cv::THRESH_OTSU));
            } else {
                // Both ends of inRange are included, as in a band, so "40..40" keeps exactly the
                // pixels at 40.
                cv::inRange(grey, cv::Scalar(c.lowCut), cv::Scalar(c.highCut), expected);
                if (invert) expected = 255 - expected;
            }
            // The infinity norm is the largest difference at any pixel, so 0 means that the two
            // images are identical.
            EXPECT_EQ(cv::norm(cv::cvarrToMat(binary.GetPtr()), expected, cv::NORM_INF), 0);
        }
}

TEST(Threshold, RefusesWhatItCannotApply) {
    CIplImage colour(5, 4, IPL_DEPTH_8U, 3), grey(5, 4, IPL_DEPTH_8U, 1),
        deep(5, 4, IPL_DEPTH_16U, 1);
    cvSetZero(grey.GetPtr());
    cvSetZero(deep.GetPtr());
    Threshold fixed;
    fixed.kind = Threshold::kFixed;
    Threshold notANumber = fixed;
    notANumber.value = std::nan("");
    Threshold reversed;
    reversed.kind = Threshold::kBand;
    reversed.low = 9;
    reversed.high = 3;
    // Serves twice below: 1600 is outside an 8-bit image's levels but inside a 16-bit image's, so
    // only the first gives a message.
    Threshold sixteenBit = fixed;
    sixteenBit.value = 1600;
    Threshold negative = fixed;
    negative.value = -1;
    Threshold band = reversed;
    // Both limits are replaced, so nothing of the reversed band remains; the two are in order and
    // both lie above 65535.
    band.low = 70000;
    band.high = 80000;
    struct Case {
        const char* what;
        const IplImage* image;
        Threshold threshold;
        const char* says;
    } const cases[] = {
        {"colour", colour.GetPtr(), fixed,
         "thresholds apply to single-channel images of 8, 16 or 32 bits or of floats"},
        {"no image", nullptr, fixed,
         "thresholds apply to single-channel images of 8, 16 or 32 bits or of floats"},

        {"NaN level", grey.GetPtr(), notANumber, "the threshold is not a number (NaN)"},
        {"reversed band", grey.GetPtr(), reversed,
         "the band is reversed; write LOW..HIGH with LOW at most HIGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        double level = 0;
        EXPECT_EQ(applyThreshold(c.image, c.threshold, &level, &error), nullptr);
        EXPECT_EQ(error, c.says);
        // A refusal must also set the level to -1; the 0 it starts from could be mistaken for a
        // real level.
        EXPECT_EQ(level, -1);
    }
    // Levels beyond the type's are taken (nothing, or everything, is above them), and named as
    // a likely slip of units.
    const struct {
        const IplImage* image;
        Threshold threshold;
        // Empty when the threshold lies within the image's levels.
        const char* says;
    } slips[] = {
        {grey.GetPtr(), sixteenBit,
         "the level 1600 lies outside the 8-bit image's levels, 0 to 255"},
        {grey.GetPtr(), negative, "the level -1 lies outside the 8-bit image's levels, 0 to 255"},
        {deep.GetPtr(), band,
         "the band 70000..80000 lies outside the 16-bit image's levels, 0 to 65535"},
        {deep.GetPtr(), sixteenBit, ""},
        {grey.GetPtr(), fixed, ""},
    };
    for (const auto& s : slips) {
        // The range check is separate from applying: applyThreshold succeeds below for the same
        // out-of-range levels, so a caller that wants to refuse them must ask thresholdRangeFault
        // itself.
        EXPECT_EQ(thresholdRangeFault(s.image, s.threshold), s.says);
        CIplImage binary;
        // The level and error pointers are optional; null for both must be accepted.
        binary.Set(applyThreshold(s.image, s.threshold, nullptr, nullptr));
        EXPECT_NE(binary.GetPtr(), nullptr);
    }
}

}  // namespace
}  // namespace tqcv::test
