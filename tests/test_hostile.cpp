// Hostile and degenerate input: every entry point gives a clear result (false, null, an
// empty result, an error code or OpenCV's own exception) and never crashes, hangs or reads
// outside a buffer. Run under the sanitizer build this also proves the buffer bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <tqcvtools/image.hpp>
#include <vector>

#include "fuzz/fuzz_images.hpp"

namespace {

std::string dataPath(const std::string& name) {
    return std::string(TQCV_TEST_DATA_DIR) + "/" + name;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An image header over a heap buffer of exactly row step times height bytes.
using PaddedImage = tqcvfuzz::ByteImage;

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
