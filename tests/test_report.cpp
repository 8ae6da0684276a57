// The blob report: its exact text, empty sets, cached border measures, unopenable files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

#include "tests/support/literal_image.hpp"

namespace {

// A labelled set from a picture where '#' marks blob pixels.
CBlobResult labelled(const std::vector<std::string>& rows) {
    tqcv::test::Image image = tqcv::test::imageFrom(rows, '#', 1);
    return CBlobResult(image.get(), nullptr, 0);
}

std::string dataPath(const char* name) { return std::string(TQCV_TEST_DATA_DIR) + "/" + name; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void print(const CBlobResult& set, const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    set.PrintBlobs(name.data());
}

// A square of 4 x 4 (polygon through the pixel centres), a rectangle of 8 x 4 and a single
// pixel, numbered in this order by labelling.
const std::vector<std::string> kThreeBlobs = {
    "..................", ".#####..#########.", ".#####..#########.", ".#####..#########.",
    ".#####..#########.", ".#####..#########.", "..................", "..................",
    ".#................", "..................",
};

}  // namespace

TEST(BlobReport, ExactLinesWithTheBreadthLast) {
    const CBlobResult set = labelled(kThreeBlobs);
    ASSERT_EQ(set.GetNumBlobs(), 3);
    const std::string expected =
        "blob 0 ->\t a=     16\t p=   16.00 (    0.00 extern)\t pconvex=   16.00\t ext=0\t "
        "m=   1.27\t c=4.00\t l=    4.00\n"
        "blob 1 ->\t a=     32\t p=   24.00 (    0.00 extern)\t pconvex=   24.00\t ext=0\t "
        "m=   1.43\t c=8.00\t l=    4.00\n"
        "blob 2 ->\t a=      0\t p=    0.00 (    0.00 extern)\t pconvex=    0.00\t ext=0\t "
        "m=   0.00\t c=0.00\t l=    0.00\n";
    const std::string path = dataPath("report-three.txt");
    print(set, path);
    EXPECT_EQ(readFile(path), expected);
    print(set, path);  // a second report shows the same
    EXPECT_EQ(readFile(path), expected);
}

TEST(BlobReport, PositionsNotIdentifiers) {
    CBlobResult set = labelled(kThreeBlobs);
    CBlobResult reordered;
    reordered.AddBlob(set.GetBlob(2));
    reordered.AddBlob(set.GetBlob(0));
    const std::string path = dataPath("report-reordered.txt");
    print(reordered, path);
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("blob 0 ->\t a=      0\t", 0), 0u);
    EXPECT_NE(text.find("\nblob 1 ->\t a=     16\t"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(BlobReport, EmptySetTruncatesToAnEmptyFile) {
    const std::string path = dataPath("report-empty.txt");
    {
        std::ofstream earlier(path);
        earlier << "earlier contents\n";
    }
    print(CBlobResult(), path);
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(readFile(path), "");
}

TEST(BlobReport, BorderFieldsShowTheFirstExternalPerimeter) {
    // A 3 x 3 block on the right border: measured with the x-border flag its external
    // perimeter is 1; the report's own measurement without flags gives 0.
    const std::vector<std::string> rows = {"......", "...###", "...###", "...###", "......"};
    CBlobResult measuredFirst = labelled(rows);
    CBlobGetExternPerimeter xBorder(nullptr, true, false);
    EXPECT_EQ(measuredFirst.GetNumber(0, xBorder), 1.0);
    const std::string path = dataPath("report-border.txt");
    print(measuredFirst, path);
    EXPECT_NE(readFile(path).find("(    1.00 extern)\t pconvex=    8.00\t ext=1\t"),
              std::string::npos);

    CBlobResult reportedFirst = labelled(rows);
    print(reportedFirst, path);
    EXPECT_NE(readFile(path).find("(    0.00 extern)\t pconvex=    8.00\t ext=0\t"),
              std::string::npos);
    EXPECT_EQ(reportedFirst.GetNumber(0, xBorder), 0.0);  // the report's 0 stays
}

// The report as text is PrintBlobs' file byte for byte, taken on a copy: the set's blobs keep
// no external perimeter of the report's, where PrintBlobs leaves its own.
TEST(BlobReport, TextIsTheFileAndLeavesTheSetAlone) {
    const std::vector<std::string> rows = {"......", "...###", "...###", "...###", "......"};
    CBlobResult set = labelled(rows);
    const std::string text = tqcv::blobReportText(set);
    CBlobGetExternPerimeter xBorder(nullptr, true, false);
    EXPECT_EQ(set.GetNumber(0, xBorder), 1.0);  // not the report's 0
    CBlobResult printed = labelled(rows);
    const std::string path = dataPath("report-text.txt");
    print(printed, path);
    EXPECT_EQ(text, readFile(path));
    EXPECT_NE(text.find("ext=0"), std::string::npos);
    EXPECT_EQ(tqcv::blobReportText(labelled({"...", "..."})), "");
}

TEST(BlobReport, LongLengthIsPrintedWhole) {
    // A bar of 101 x 2 pixels: a rectangle of 100 x 1.
    const std::vector<std::string> rows = {std::string(103, '.'), "." + std::string(101, '#') + ".",
                                           "." + std::string(101, '#') + ".",
                                           std::string(103, '.')};
    const std::string path = dataPath("report-long.txt");
    print(labelled(rows), path);
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("blob 0 ->\t a=    100\t p=  202.00 (", 0), 0u);
    EXPECT_NE(text.find("\t c=100.00\t l=    1.00\n"), std::string::npos) << text;
}

TEST(BlobReport, UnopenableFileWritesNothing) {
    const CBlobResult set = labelled(kThreeBlobs);
    const std::string missingDir = dataPath("no-such-dir/report.txt");
    print(set, missingDir);
    EXPECT_FALSE(fileExists(missingDir));
    print(set, TQCV_TEST_DATA_DIR);  // a directory
    set.PrintBlobs(nullptr);
    EXPECT_EQ(set.GetNumBlobs(), 3);
}
