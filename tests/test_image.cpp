// Image holders, matrix holder, exception record and image files.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/image.hpp>

#include "filename.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Files written through this helper stay in one folder shared by several tests, and nothing here
// removes them. A new test therefore needs a file name of its own, above all where a test asserts
// that a file does not exist.
std::string dataPath(const std::string& name) {
    return std::string(TQCV_TEST_DATA_DIR) + "/" + name;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A path that cannot be examined gives -1, which keeps a missing file distinct from an empty one
// of size 0.
long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A small grey ramp with some texture, so that JPEG quality changes the encoded bytes.
IplImage* makeGrey(int w, int h) {
    IplImage* img = cvCreateImage(cvSize(w, h), IPL_DEPTH_8U, 1);
    // The result wraps to one byte: at x = 20, y = 10 the sum is 140 + 130 + 14 * 9 = 396, stored
    // as 396 & 255 = 140.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            CV_IMAGE_ELEM(img, unsigned char, y, x) =
                static_cast<unsigned char>((x * 7 + y * 13 + ((x ^ y) & 15) * 9) & 255);
    // The caller owns the returned image and must either release it or hand it to a holder with
    // Set, which takes ownership. Building a holder from the pointer clones it, so the original
    // still has to be released.
    return img;
}

// The infinity norm is the largest difference at a single pixel, so zero means the pictures are
// identical. A null image gives false, which lets a failed load show up as a failed expectation.
// Pictures of different size or type make cv::norm throw instead of giving false.
bool samePixels(const IplImage* a, const IplImage* b) {
    if (!a || !b) return false;
    return cv::norm(cv::cvarrToMat(a), cv::cvarrToMat(b), cv::NORM_INF) == 0.0;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened reads
// as an empty string, so two missing files would compare equal.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- CIplImage ownership and replacement --------------------------------------------------

TEST(CIplImage, EmptyHoldersFromDefaultNullAndEmptyCopies) {
    CIplImage empty;
    EXPECT_FALSE(empty.HasImage());
    EXPECT_EQ(empty.GetPtr(), nullptr);
    CIplImage fromNull(static_cast<const IplImage*>(nullptr));
    EXPECT_FALSE(fromNull.HasImage());
    CIplImage copyOfEmpty(empty);
    EXPECT_FALSE(copyOfEmpty.HasImage());
    EXPECT_EQ(copyOfEmpty(), nullptr);
    // An empty holder answers -1, distinct from 0 for a save that failed or had no path and 1 for
    // a save that worked.
    EXPECT_EQ(empty.Save(dataPath("never-written.png").c_str()), -1);
    EXPECT_FALSE(fileExists(dataPath("never-written.png")));
}

TEST(CIplImage, CreateGivesRequestedImage) {
    CIplImage a(20, 10, IPL_DEPTH_8U, 3);
    ASSERT_TRUE(a.HasImage());
    EXPECT_EQ(a.GetPtr()->width, 20);
    EXPECT_EQ(a.GetPtr()->height, 10);
    EXPECT_EQ(a.GetPtr()->nChannels, 3);
    // Create on a holder that already has an image replaces it, taking over the new size, depth
    // and channel count.
    EXPECT_TRUE(a.Create(cvSize(5, 7), IPL_DEPTH_32F, 1));
    EXPECT_EQ(a()->width, 5);
    EXPECT_EQ(a()->depth, IPL_DEPTH_32F);
    CIplImage b(cvSize(3, 4), IPL_DEPTH_16U, 1);
    EXPECT_EQ(b()->depth, IPL_DEPTH_16U);
}

TEST(CIplImage, CopiesAreIndependentAndOutliveTheirSource) {
    IplImage* src = makeGrey(16, 9);
    // These two holders are declared outside the inner block so that they outlive the holders they
    // are copied from. If a copy shared its pixels, the comparisons after the block would read
    // released memory.
    CIplImage copy;
    CIplImage assigned;
    {
        CIplImage original(src);  // clones
        EXPECT_NE(original.GetPtr(), src);
        EXPECT_TRUE(samePixels(original(), src));
        CIplImage copied(original);
        EXPECT_NE(copied.GetPtr(), original.GetPtr());
        copy = copied;
        assigned = original;
        EXPECT_NE(assigned.GetPtr(), original.GetPtr());
    }
    EXPECT_TRUE(samePixels(copy(), src));
    EXPECT_TRUE(samePixels(assigned(), src));
    IplImage* before = assigned.GetPtr();
    // Through the reference both sides of the assignment are the same object. An assignment that
    // released its old image before cloning would lose the picture here, so the pointer must stay
    // the same.
    CIplImage& alias = assigned;
    assigned = alias;  // self-assignment changes nothing
    EXPECT_EQ(assigned.GetPtr(), before);
    cvReleaseImage(&src);
}

TEST(CIplImage, CloneSetAndFree) {
    CIplImage h(8, 8, IPL_DEPTH_8U, 1);
    cvSet(h(), cvScalarAll(42));
    IplImage* own = h.GetPtr();
    // The clone has to be made before the old image is released, since the source is that old
    // image. Afterwards `own` dangles and may be compared as an address but not read.
    ASSERT_TRUE(h.Clone(own));  // cloning the held image gives a fresh copy
    EXPECT_NE(h.GetPtr(), own);
    EXPECT_EQ(CV_IMAGE_ELEM(h(), unsigned char, 3, 3), 42);

    IplImage* held = h.GetPtr();
    h.Set(held);  // setting the held image keeps it
    EXPECT_EQ(h.GetPtr(), held);

    IplImage* taken = cvCreateImage(cvSize(2, 2), IPL_DEPTH_8U, 1);
    h.Set(taken);  // the old image is released (the leak checker watches), the new one owned
    EXPECT_EQ(h.GetPtr(), taken);

    // A failed Clone does not keep the previous image: the holder ends up empty, and `taken` must
    // not be used any more.
    EXPECT_FALSE(h.Clone(nullptr));
    EXPECT_FALSE(h.HasImage());
    h.Set(cvCreateImage(cvSize(2, 2), IPL_DEPTH_8U, 1));
    // The first Free has to clear the pointer as well as release the image, otherwise the second
    // call would release it twice.
    h.Free();
    h.Free();
    EXPECT_FALSE(h.HasImage());
    EXPECT_EQ(h.GetPtr(), nullptr);
}

// ---- Image files ---------------------------------------------------------------------------

TEST(ImageFiles, PngRoundTripIsExact) {
    IplImage* src = makeGrey(33, 17);
    CIplImage h(src);
    const std::string path = dataPath("roundtrip.png");
    EXPECT_EQ(h.Save(path.c_str()), 1);
    // Flag 0 loads a single grey channel, the same type as the source, which samePixels needs. PNG
    // is lossless, so the comparison can demand equality.
    CIplImage loaded(path.c_str(), 0);
    ASSERT_TRUE(loaded.HasImage());
    EXPECT_TRUE(samePixels(loaded(), src));

    IplImage* direct = CVLOADIMAGE(path.c_str(), 1);  // colour flag gives three channels
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->nChannels, 3);
    EXPECT_EQ(direct->width, 33);
    cvReleaseImage(&direct);
    cvReleaseImage(&src);
}

TEST(ImageFiles, JpegQualityReachesOnlyJpgNames) {
    IplImage* src = makeGrey(64, 64);
    struct Case {
        const char* name;
        bool qualityApplies;
    };
    // The match on the name ignores case but wants exactly ".jpg". For "q.jpeg" the qualities 5
    // and 100 must give identical bytes, which shows that the number never reached the encoder.
    const Case cases[] = {{"q.jpg", true}, {"q.JPG", true}, {"q.jpeg", false}};
    for (const Case& c : cases) {
        const std::string low = dataPath(std::string("low_") + c.name);
        const std::string high = dataPath(std::string("high_") + c.name);
        ASSERT_EQ(CVSAVEIMAGE(low.c_str(), src, 5), 1) << c.name;
        ASSERT_EQ(CVSAVEIMAGE(high.c_str(), src, 100), 1) << c.name;
        if (c.qualityApplies)
            EXPECT_LT(fileSize(low), fileSize(high)) << c.name;
        else
            EXPECT_EQ(readFile(low), readFile(high)) << c.name;
    }
    // The holder's Save writes quality 99: the same bytes as CVSAVEIMAGE with 99.
    CIplImage h(src);
    const std::string viaHolder = dataPath("holder99.jpg");
    const std::string viaFunction = dataPath("function99.jpg");
    EXPECT_EQ(h.Save(viaHolder.c_str()), 1);
    EXPECT_EQ(CVSAVEIMAGE(viaFunction.c_str(), src, 99), 1);
    EXPECT_EQ(readFile(viaHolder), readFile(viaFunction));
    CIplImage back(viaHolder.c_str(), 0);
    ASSERT_TRUE(back.HasImage());
    // JPEG is lossy even at quality 99, so the picture is compared with a tolerance: the worst
    // single pixel may be off by at most 15.
    EXPECT_LT(cv::norm(cv::cvarrToMat(back()), cv::cvarrToMat(src), cv::NORM_INF), 16.0);
    cvReleaseImage(&src);
}

TEST(ImageFiles, WidePathsWithNonAsciiCharacters) {
    IplImage* src = makeGrey(12, 12);
    const std::string dir = TQCV_TEST_DATA_DIR;  // ASCII, so it widens byte by byte
    const std::wstring wide = std::wstring(dir.begin(), dir.end()) +
                              L"/bild_\u00e4\u00f6\u00fc_\u65e5\u672c_\U0001F600.png";
    // The expected name is spelled as UTF-8 bytes, so the check does not rely on the conversion
    // under test. U+00E4, for instance, becomes the two bytes C3 A4, and U+1F600 becomes four.
    const std::string utf8 = dataPath(
        "bild_\xc3\xa4\xc3\xb6\xc3\xbc_\xe6\x97\xa5\xe6\x9c\xac_"
        "\xf0\x9f\x98\x80.png");
    EXPECT_EQ(CVSAVEIMAGE(wide.c_str(), src, 99), 1);
    EXPECT_TRUE(fileExists(utf8));

    IplImage* viaNarrow = CVLOADIMAGE(utf8.c_str(), 0);
    IplImage* viaWide = CVLOADIMAGE(wide.c_str(), 0);
    EXPECT_TRUE(samePixels(viaNarrow, src));
    EXPECT_TRUE(samePixels(viaWide, src));
    CIplImage h;
    EXPECT_TRUE(h.Load(wide.c_str(), 0));
    EXPECT_TRUE(samePixels(h(), src));

    // The wide save gives the same file as the narrow save of the narrow form of the path.
    const std::wstring wideJpg = wide.substr(0, wide.size() - 4) + L".jpg";
    // The "_n" keeps this save from landing on the file the wide save has just written; without it
    // the comparison below would read one file twice. Cutting four characters removes ".png" in
    // both forms, because that part is ASCII.
    const std::string narrowJpg = utf8.substr(0, utf8.size() - 4) + "_n.jpg";
    EXPECT_EQ(CVSAVEIMAGE(wideJpg.c_str(), src, 30), 1);
    EXPECT_EQ(CVSAVEIMAGE(narrowJpg.c_str(), src, 30), 1);
    EXPECT_EQ(readFile(utf8.substr(0, utf8.size() - 4) + ".jpg"), readFile(narrowJpg));
    cvReleaseImage(&viaNarrow);
    cvReleaseImage(&viaWide);
    cvReleaseImage(&src);
}

TEST(ImageFiles, UnreadableFilesAndNullPathsLoadNothing) {
    const std::string notImage = dataPath("not-an-image.png");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any loader opens the file.
    std::ofstream(notImage) << "this is text, not a picture\n";
    const std::string missing = dataPath("does-not-exist.png");

    const char* narrow[] = {missing.c_str(), notImage.c_str(), nullptr};
    for (const char* path : narrow) {
        SCOPED_TRACE(path ? path : "(null)");
        EXPECT_EQ(CVLOADIMAGE(path, 0), nullptr);
        // The holder starts with an image on purpose: a failed Load must leave it empty, not
        // merely return false with the old picture still in place.
        CIplImage h(4, 4, IPL_DEPTH_8U, 1);
        EXPECT_FALSE(h.Load(path, 0));  // the image held before is released
        EXPECT_FALSE(h.HasImage());
        CIplImage fromCtor(path, 0);
        EXPECT_FALSE(fromCtor.HasImage());
    }
    // A plain nullptr would not say whether the narrow or the wide overload is meant; the cast
    // picks the wide one.
    EXPECT_EQ(CVLOADIMAGE(static_cast<const wchar_t*>(nullptr), 0), nullptr);
    CIplImage h(4, 4, IPL_DEPTH_8U, 1);
    EXPECT_FALSE(h.Load(static_cast<const wchar_t*>(nullptr), 0));
    EXPECT_FALSE(h.HasImage());
}

TEST(ImageFiles, NullPathSavesNothing) {
    IplImage* src = makeGrey(4, 4);
    EXPECT_EQ(CVSAVEIMAGE(static_cast<const char*>(nullptr), src, 99), 0);
    EXPECT_EQ(CVSAVEIMAGE(static_cast<const wchar_t*>(nullptr), src, 99), 0);
    CIplImage h(src);
    EXPECT_EQ(h.Save(nullptr), 0);
    cvReleaseImage(&src);
}

TEST(ImageFiles, OpenCvErrorsPassThrough) {
    IplImage* src = makeGrey(4, 4);
    const std::string path = dataPath("picture.nosuchformat");
    // An extension OpenCV does not know raises its exception through both ways of saving. This
    // differs from a failure while encoding or writing, which is reported as 0.
    EXPECT_THROW(CVSAVEIMAGE(path.c_str(), src, 99), cv::Exception);
    CIplImage h(src);
    EXPECT_THROW(h.Save(path.c_str()), cv::Exception);
    EXPECT_FALSE(fileExists(path));
    cvReleaseImage(&src);
}

TEST(ImageFiles, SavesMatricesAndBottomLeftImagesUpright) {
    CvMat* mat = cvCreateMat(3, 5, CV_8UC1);
    cvSet(mat, cvScalarAll(77));
    const std::string matPath = dataPath("matrix.png");
    // The save function takes a CvMat as well as an IplImage. The matrix is 3 rows by 5 columns,
    // so it comes back 5 wide and its last pixel is at row 2, column 4.
    EXPECT_EQ(CVSAVEIMAGE(matPath.c_str(), mat, 99), 1);
    IplImage* back = CVLOADIMAGE(matPath.c_str(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(CV_IMAGE_ELEM(back, unsigned char, 2, 4), 77);
    cvReleaseImage(&back);
    cvReleaseMat(&mat);

    IplImage* flipped = cvCreateImage(cvSize(2, 2), IPL_DEPTH_8U, 1);
    cvSetZero(flipped);
    CV_IMAGE_ELEM(flipped, unsigned char, 0, 0) = 200;  // stored first row = bottom row
    flipped->origin = IPL_ORIGIN_BL;
    const std::string blPath = dataPath("bottom-left.png");
    EXPECT_EQ(CVSAVEIMAGE(blPath.c_str(), flipped, 99), 1);
    back = CVLOADIMAGE(blPath.c_str(), 0);
    ASSERT_NE(back, nullptr);
    // The origin says that stored row 0 is the bottom of the picture, while a PNG starts at the
    // top. The save has to turn the rows round, so the 200 stored at row 0 is loaded at row 1.
    EXPECT_EQ(CV_IMAGE_ELEM(back, unsigned char, 1, 0), 200);
    EXPECT_EQ(CV_IMAGE_ELEM(back, unsigned char, 0, 0), 0);
    cvReleaseImage(&back);
    cvReleaseImage(&flipped);
}

// ---- Hostile files ---------------------------------------------------------------------------

namespace {

using tqcv::test::TempDir;

std::vector<unsigned char> encoded(const char* extension, int width, int height, int type = CV_8U) {
    std::vector<unsigned char> bytes;
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. cv::Mat takes rows first, hence height before width.
    EXPECT_TRUE(cv::imencode(extension, cv::Mat(height, width, type, cv::Scalar::all(90)), bytes));
    return bytes;
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void putBigEndian32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    // The shifts are 24, 16, 8 and 0, so 100000 (0x000186A0) is stored as 00 01 86 A0. The caller
    // must make sure that four bytes exist from `at` onwards.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void putLittleEndian(std::vector<unsigned char>& b, size_t at, uint32_t v, int bytes) {
    // The lowest byte goes first, so 60000 (0xEA60) in two bytes is stored as 60 EA. With fewer
    // than four bytes the upper part of the value is dropped.
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getLittleEndian(const std::vector<unsigned char>& b, size_t at, int bytes) {
    uint32_t v = 0;
    // Reading runs from the highest byte down, so 60 EA gives 0xEA and then 0xEA60, the value
    // putLittleEndian stored.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

uint32_t crc32(const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is either zero or all ones, so the polynomial is mixed in just when the
        // bit shifted out is 1. With the all-ones start and the final inversion this is the CRC-32
        // that PNG uses.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid 4 x 4 PNG whose header says width x height; the header's checksum is made right, so
// that the reader believes it.
std::vector<unsigned char> pngDeclaring(uint32_t width, uint32_t height) {
    std::vector<unsigned char> b = encoded(".png", 4, 4);
    // Signature (8), IHDR length (4), "IHDR" at 12, width at 16, height at 20, CRC at 29.
    putBigEndian32(b, 16, width);
    putBigEndian32(b, 20, height);
    // This has to come after both size fields are written. The checksum covers the 17 bytes from
    // 12 to 28, which are the four letters of the chunk type and the 13 bytes of header data; the
    // length before them is not included.
    putBigEndian32(b, 29, crc32(&b[12], 17));
    return b;
}

// A valid 4 x 4 little-endian TIFF whose first directory says width x height.
std::vector<unsigned char> tiffDeclaring(uint32_t width, uint32_t height) {
    std::vector<unsigned char> b = encoded(".tiff", 4, 4);
    EXPECT_EQ(b[0], 'I');
    // The offset of the first directory is stored at byte 4. The directory starts with a two-byte
    // count, followed by entries of 12 bytes: tag at 0, type at 2 and value at 8.
    const uint32_t ifd = getLittleEndian(b, 4, 4);
    const uint32_t count = getLittleEndian(b, ifd, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t tag = getLittleEndian(b, entry, 2);
        const int size = getLittleEndian(b, entry + 2, 2) == 3 ? 2 : 4;  // SHORT or LONG
        // The value must be written in the width its type declares. The 60000 used below fits even
        // a two-byte field, whose limit is 65535.
        if (tag == 256) putLittleEndian(b, entry + 8, width, size);
        if (tag == 257) putLittleEndian(b, entry + 8, height, size);
    }
    return b;
}

// A valid 4 x 4 colour BMP whose header says width x height (a negative height means top-down
// rows). Colour, so that no palette makes the file large.
std::vector<unsigned char> bmpDeclaring(int32_t width, int32_t height) {
    std::vector<unsigned char> b = encoded(".bmp", 4, 4, CV_8UC3);
    // The casts keep the bit pattern of negative numbers: a height of -2147483647 becomes
    // 0x80000001 and is stored as 01 00 00 80.
    putLittleEndian(b, 18, static_cast<uint32_t>(width), 4);
    putLittleEndian(b, 22, static_cast<uint32_t>(height), 4);
    return b;
}

// Every way of loading the path gives nothing (null, false, an empty holder) without throwing.
int loadsNothing(const std::string& path) {
    // Widening byte by byte is right for ASCII paths only, which the callers' paths are expected
    // to be.
    const std::wstring wide(path.begin(), path.end());
    // The flags ask for the image unchanged, in grey and in colour. The result is 0 on success,
    // otherwise a number from 1 to 6 naming the first way that failed; as a small integer it can
    // also serve as the result of a child process.
    for (int flags : {-1, 0, 1}) {
        try {
            if (IplImage* image = CVLOADIMAGE(path.c_str(), flags)) {
                cvReleaseImage(&image);
                return 1;
            }
            if (IplImage* image = CVLOADIMAGE(wide.c_str(), flags)) {
                cvReleaseImage(&image);
                return 2;
            }
            // A fresh holder with an image is made for each flag, so that the first Load has
            // something to clear.
            CIplImage holder(4, 4, IPL_DEPTH_8U, 1);
            if (holder.Load(path.c_str(), flags) || holder.HasImage()) return 3;
            if (holder.Load(wide.c_str(), flags) || holder.HasImage()) return 4;
            if (CIplImage(path.c_str(), flags).HasImage()) return 5;
        } catch (...) {
            return 6;
        }
    }
    return 0;
}

}  // namespace

TEST(ImageFiles, HeadersDeclaringTooManyPixelsLoadNothing) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // The declared sizes come to 10,000,000,000, 3,600,000,000 and 8,589,934,588 pixels, all above
    // the default limit of 1073741824 that the checked reader names in its message.
    const Case cases[] = {
        {"huge.png", pngDeclaring(100000, 100000)},
        {"huge.tiff", tiffDeclaring(60000, 60000)},
        {"huge.bmp", bmpDeclaring(4, -2147483647)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 1000u);  // a few hundred bytes declaring billions of pixels
        writeBytes(dir / c.name, c.bytes);
        EXPECT_EQ(loadsNothing(dir / c.name), 0);
    }
    // The crafted files are still well-formed: the same bytes with a small size load.
    writeBytes(dir / "small.png", pngDeclaring(4, 4));
    IplImage* small = CVLOADIMAGE((dir / "small.png").c_str(), 0);
    ASSERT_NE(small, nullptr);
    cvReleaseImage(&small);
}

// The size fields of each format's header, read without decoding.
TEST(ImageFiles, HeadersGiveTheDeclaredSize) {
    TempDir dir;
    // Width and height differ so that a header reader that swaps them is caught; the matrix has 37
    // rows and 53 columns.
    const cv::Mat colour(37, 53, CV_8UC3, cv::Scalar(10, 90, 200));
    const cv::Mat grey(37, 53, CV_8UC1, cv::Scalar(90));
    struct Case {
        const char* name;
        const char* format;
    } const cases[] = {{"a.png", "png"},   {"a.jpg", "jpeg"},  {"a.bmp", "bmp"},
                       {"a.pgm", "pnm"},   {"a.ppm", "pnm"},   {"a.tif", "tiff"},
                       {"a.webp", "webp"}, {"a.ras", "sunras"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cv::imwrite(dir / c.name, std::string(c.name) == "a.pgm" ? grey : colour));
        const tqcv::ImageFileHeader h = tqcv::readImageFileHeader(dir / c.name);
        EXPECT_EQ(h.format, c.format);
        EXPECT_TRUE(h.sized);
        EXPECT_EQ(h.width, 53u);
        EXPECT_EQ(h.height, 37u);
    }
    // Cut short or unknown: no size, never a guess.
    const std::string png = readFile(dir / "a.png");
    // Twenty bytes end right after the width field and before the height, so half a size must
    // count as none.
    writeBytes(dir / "cut.png", std::vector<unsigned char>(png.begin(), png.begin() + 20));
    EXPECT_FALSE(tqcv::readImageFileHeader(dir / "cut.png").sized);
    const std::string text = "not an image";
    writeBytes(dir / "text.png", std::vector<unsigned char>(text.begin(), text.end()));
    // The name ends in ".png" but the content is text: the format comes from the bytes, not from
    // the extension.
    EXPECT_EQ(tqcv::readImageFileHeader(dir / "text.png").format, "");
}

// Each refusal of the checked reader: its kind and its message, and nothing returned.
TEST(ImageFiles, CheckedReadingSaysWhyAFileIsRefused) {
    TempDir dir;
    IplImage* grey = makeGrey(48, 40);
    ASSERT_TRUE(CVSAVEIMAGE((dir / "whole.jpg").c_str(), grey, 90));
    ASSERT_TRUE(CVSAVEIMAGE((dir / "small.png").c_str(), grey, 0));
    cvReleaseImage(&grey);
    const std::string jpeg = readFile(dir / "whole.jpg");
    // The first half keeps the JPEG header, so the file is recognised and its size accepted; the
    // fault appears only while decoding and is reported as damage.
    writeBytes(dir / "cut.jpg",
               std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    const std::string text = "not an image";
    writeBytes(dir / "text.png", std::vector<unsigned char>(text.begin(), text.end()));
    writeBytes(dir / "huge.png", pngDeclaring(100000, 100000));

    // A limit of 0 stands for the default of 1073741824 pixels. The limit itself is still allowed:
    // 48 x 40 is 1920 pixels, which passes at 1920 and is refused at 1919.
    struct Case {
        const char* name;
        unsigned long long maxPixels;
        tqcv::ImageFileFault fault;
        const char* says;  // the whole message after the label "'F'"
    } const cases[] = {
        {"whole.jpg", 0, tqcv::ImageFileFault::kNone, ""},
        {"small.png", 1920, tqcv::ImageFileFault::kNone, ""},
        {"missing.png", 0, tqcv::ImageFileFault::kUnreadable,
         "cannot read 'F': no such file or directory"},
        {"small.png", 1919, tqcv::ImageFileFault::kTooLarge,
         "'F' is 48x40 pixels, more than the 1919 pixels allowed"},
        {"huge.png", 0, tqcv::ImageFileFault::kTooLarge,
         "'F' is 100000x100000 pixels, more than the 1073741824 pixels allowed"},
        {"cut.jpg", 0, tqcv::ImageFileFault::kDamaged,
         "cannot use 'F': its JPEG data is damaged or cut short (Premature end of JPEG file)"},
        {"text.png", 0, tqcv::ImageFileFault::kUndecodable, "cannot decode 'F' as an image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.maxPixels));
        // The preset text shows whether the reader wrote to it: on success the message must be
        // left alone, while the fault is set to kNone.
        std::string error = "untouched";
        tqcv::ImageFileFault fault = tqcv::ImageFileFault::kUndecodable;
        CIplImage image;
        // The holder takes ownership of whatever is returned, so the image is released at the end
        // of each round; a null result leaves it empty.
        image.Set(tqcv::readImageFile(dir / c.name, "'F'", 0, c.maxPixels, &error, &fault));
        EXPECT_EQ(fault, c.fault);
        if (c.fault == tqcv::ImageFileFault::kNone) {
            ASSERT_NE(image.GetPtr(), nullptr);
            EXPECT_EQ(image.GetPtr()->width, 48);
            EXPECT_EQ(error, "untouched");
        } else {
            EXPECT_EQ(image.GetPtr(), nullptr);
            EXPECT_EQ(error, c.says);
        }
    }
}

// A FIFO would block the reader until some writer comes, a device may never end: both are
// refused at once from what the path is, like a folder.
TEST(ImageFiles, FifosDevicesAndFoldersAreRefusedWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    // The link gives the device an image name, and the refusal must follow the link to see what
    // lies behind it.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.png").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "folder.png").c_str(), 0755), 0);
    for (const std::string& path :
         {dir / "fifo.png", dir / "zero.png", std::string("/dev/null"), dir / "folder.png"}) {
        SCOPED_TRACE(path);
        // The loads run in a child process so that a blocked one cannot hang the whole test run. A
        // result from 1 to 6 is the number from loadsNothing.
        EXPECT_EQ(tqcv::test::runInChild(10, [&] { return loadsNothing(path); }), 0)
            << "100 + 14 means the load blocked";
    }
}

TEST(ImageFiles, SavingToAFullDeviceReportsTheFailure) {
    TempDir dir;
    CIplImage image;
    image.Set(makeGrey(8, 8));
    for (const char* name : {"full.png", "full.bmp", "full.jpg"}) {
        SCOPED_TRACE(name);
        const std::string link = dir / name;
        // Writes to /dev/full fail for lack of space. The links give that device the extensions
        // that select the encoders.
        ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
        const std::wstring wide(link.begin(), link.end());
        EXPECT_EQ(CVSAVEIMAGE(link.c_str(), image(), 90), 0);
        EXPECT_EQ(CVSAVEIMAGE(wide.c_str(), image(), 90), 0);
        EXPECT_EQ(image.Save(link.c_str()), 0);
        struct stat st;
        // lstat examines the link itself; stat would follow it and describe the device.
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link is left as it was
    }
}

TEST(ImageFiles, AFailedOverwriteKeepsThePreviousFile) {
    TempDir dir;
    CIplImage good;
    good.Set(makeGrey(16, 16));
    const std::string path = dir / "keep.jpg";
    ASSERT_EQ(good.Save(path.c_str()), 1);
    const std::string before = readFile(path);
    // A JPEG row holds at most 65500 pixels: the encoder fails on this image.
    CIplImage wide(70000, 2, IPL_DEPTH_8U, 1);
    cvSet(wide(), cvScalarAll(7));
    // Here the encoder fails although the extension is known, so the result is 0 and not an
    // exception. Both ways of saving must leave the earlier bytes alone.
    EXPECT_EQ(wide.Save(path.c_str()), 0);
    EXPECT_EQ(CVSAVEIMAGE(path.c_str(), wide(), 50), 0);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(tqcv::test::folderEntries(dir.path()),
              std::vector<std::string>{"keep.jpg"});  // no temporary
}

TEST(ImageFiles, ALinkIsFollowedAndKept) {
    TempDir dir;
    const std::string real = dir / "real.png", link = dir / "link.png";
    CIplImage first, second;
    first.Set(makeGrey(5, 5));
    second.Set(makeGrey(9, 7));
    ASSERT_EQ(first.Save(real.c_str()), 1);
    ASSERT_EQ(::symlink("real.png", link.c_str()), 0);  // relative to the link's folder
    EXPECT_EQ(second.Save(link.c_str()), 1);
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The picture is read back under its real name. Had the save replaced the link by a file,
    // real.png would still hold the first 5 x 5 picture.
    CIplImage back(real.c_str(), 0);
    ASSERT_TRUE(back.HasImage());
    EXPECT_TRUE(samePixels(back(), second()));
    EXPECT_EQ(tqcv::test::folderEntries(dir.path()),
              (std::vector<std::string>{"link.png", "real.png"}));
}

// Replacing a file needs a temporary file beside it; in a folder that cannot be written the
// file is not replaced (0), never rewritten in place where a failure would destroy it.
TEST(ImageFiles, AFolderThatCannotBeWrittenKeepsItsFile) {
    TempDir dir;
    const std::string folder = dir / "locked";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/picture.png";
    CIplImage first, second;
    first.Set(makeGrey(5, 5));
    second.Set(makeGrey(9, 7));
    ASSERT_EQ(first.Save(path.c_str()), 1);
    // The file itself is open to every user, so its own mode would allow rewriting it in place;
    // the refusal has to come from the folder.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Mode 0555 still allows entering and listing the folder but not creating files in it. The
    // mode is put back before the checks, so that the folder can be emptied again.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string before = readFile(path);
    // The saves run without privileges because root ignores these permission bits and would
    // succeed. The result 1 or 2 tells which save was wrongly accepted.
    const int status = tqcv::test::runUnprivileged([&] {
        if (second.Save(path.c_str()) != 0) return 1;
        if (CVSAVEIMAGE((folder + "/new.png").c_str(), second(), 99) != 0) return 2;
        return 0;
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(tqcv::test::folderEntries(folder), std::vector<std::string>{"picture.png"});
}

// ---- CCvMat and CvException -----------------------------------------------------------------

TEST(CCvMat, OwnsItsMatrixAloneAndCopiesClone) {
    CCvMat a(3, 4, CV_32FC1);
    ASSERT_TRUE(a.Ok());
    cvSet(a(), cvScalarAll(2.5));
    CCvMat b(a);
    ASSERT_TRUE(b.Ok());
    EXPECT_NE(b(), a());
    EXPECT_EQ(cvGetReal2D(b(), 2, 3), 2.5);
    // The target starts with another size and type, so the assignment has to replace the matrix
    // and cannot just copy elements into it.
    CCvMat c(1, 1, CV_8UC1);
    c = a;
    EXPECT_NE(c(), a());
    EXPECT_EQ(c()->rows, 3);
    CvMat* before = c();
    CCvMat& alias = c;
    c = alias;
    EXPECT_EQ(c(), before);
    EXPECT_TRUE(c.Create(2, 2, CV_64FC1));
    EXPECT_EQ(c()->cols, 2);
    c.Free();
    c.Free();
    EXPECT_FALSE(c.Ok());
    EXPECT_EQ(c(), nullptr);
    CCvMat d(c);  // copying an empty holder gives an empty holder
    EXPECT_FALSE(d.Ok());
    // Assigning an empty holder empties the target too, instead of leaving its old matrix in
    // place.
    a = c;
    EXPECT_FALSE(a.Ok());
}

TEST(CvException, CarriesItsNumber) {
    EXPECT_EQ(CvException().Nr(), 0);
    CvException e(-17);
    EXPECT_EQ(e.Nr(), -17);
    CvException f;
    f = e;
    EXPECT_EQ(f.Nr(), -17);
}

// ---- Path-name service ----------------------------------------------------------------------

TEST(FileName, ShortPathAndEnding) {
    struct Case {
        const char* path;
        const char* ending;
        bool expected;
    };
    // The ending is compared without regard to case and includes the dot. A path equal to the
    // ending matches, while "jpg" and the empty path are shorter than the ending and must give
    // false.
    static const Case cases[] = {
        {"a/b.jpg", ".jpg", true}, {"a/b.JPG", ".jpg", true},    {"b.Jpg", ".jpg", true},
        {"b.jpeg", ".jpg", false}, {"b.png", ".jpg", false},     {".jpg", ".jpg", true},
        {"jpg", ".jpg", false},    {"b.jpg.png", ".jpg", false}, {"", ".jpg", false},
    };
    for (const Case& c : cases) {
        tqsdll::FileName name(c.path);
        EXPECT_STREQ(name.ToShortPathName(nullptr), c.path);
        EXPECT_EQ(name.endsWith(c.ending), c.expected) << c.path;
        EXPECT_STREQ(name.ToShortPathName(nullptr), c.path);  // still valid after the test
    }
    // The flag starts as true so that the false below proves it was written. A null path behaves
    // as an empty string and never gives a null pointer back.
    bool flag = true;
    tqsdll::FileName nullName(static_cast<const char*>(nullptr));
    ASSERT_NE(nullName.ToShortPathName(&flag), nullptr);
    EXPECT_STREQ(nullName.ToShortPathName(nullptr), "");
    EXPECT_FALSE(flag);
}

TEST(FileName, WidePathsBecomeUtf8) {
    struct Case {
        const wchar_t* wide;
        const char* utf8;
    };
    // The characters cover UTF-8 sequences of one, two, three and four bytes.
    static const Case cases[] = {
        {L"plain/name.png", "plain/name.png"},
        {L"\u00e4\u00df", "\xc3\xa4\xc3\x9f"},
        {L"\u65e5\u672c.jpg", "\xe6\x97\xa5\xe6\x9c\xac.jpg"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        tqsdll::FileName name(c.wide);
        EXPECT_STREQ(name.ToShortPathName(nullptr), c.utf8);
    }
    tqsdll::FileName jpg(L"\u00c4.JPG");
    // The conversion is done first, so the ending is tested on a wide path that already has its
    // UTF-8 form.
    jpg.ToShortPathName(nullptr);
    EXPECT_TRUE(jpg.endsWith(".jpg"));
}
