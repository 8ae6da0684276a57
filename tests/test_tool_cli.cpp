// In-process tests of the tqcv tool: its command line run through tqcv::tool::runTool with the
// output captured (as CLI11's own tests run an App in a fixture), and the pieces behind it.
#include <gtest/gtest.h>

#ifdef TQCV_EXE

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

#include "app.hpp"
#include "corner_file.hpp"
#include "errors.hpp"
#include "features.hpp"
#include "image_header.hpp"
#include "json_text.hpp"
#include "numbers.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace tqcv::test {
namespace {

namespace fs = std::filesystem;

// An 8-bit image from rows of characters: '#' is 200, '+' is 120, anything else 0.
cv::Mat literal(const std::vector<std::string>& rows) {
    cv::Mat image(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8U);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            image.at<uchar>(y, x) = c == '#' ? 200 : c == '+' ? 120 : 0;
        }
    return image;
}

// Three blobs: a square, a one-pixel-high line (breadth 0, so its elongation is infinite) and
// a single pixel.
const std::vector<std::string> kThreeBlobs = {
    "............", ".###........", ".###..+++++.", ".###........", "..........#.",
};

// The command line run in this process with stdout and stderr captured.
class ToolCli : public ::testing::Test {
protected:
    struct Run {
        int code;
        std::string out, err;
    };

    Run run(const std::vector<std::string>& args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Run r;
        r.code = tool::runTool(args);
        r.out = ::testing::internal::GetCapturedStdout();
        r.err = ::testing::internal::GetCapturedStderr();
        return r;
    }

    std::string path(const std::string& name) const { return dir / name; }

    std::string write(const std::string& name, const cv::Mat& image) const {
        EXPECT_TRUE(cv::imwrite(path(name), image)) << name;
        return path(name);
    }

    TempDir dir;
};

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    return line;
}

// Command lines the tool refuses, each with its exit code and the words the message must hold.
TEST_F(ToolCli, RefusedCommandLinesSayWhy) {
    const std::string image = write("in.png", literal(kThreeBlobs));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> mentions;
    } const cases[] = {
        // A reversed range kept nothing without a word.
        {{"blobs", image, "--filter", "area=20..10"}, 2, {"--filter 'area=20..10'", "reversed"}},
        {{"blobs", image, "--filter", "area!=5..-5"}, 2, {"reversed"}},
        // An unknown subcommand is named and the subcommands listed.
        {{"foo"},
         2,
         {"tqcv: error: unknown subcommand 'foo'", "blobs, target, corners, calibrate and demo"}},
        {{}, 2, {"tqcv: error: no subcommand given", "blobs, target, corners, calibrate and demo"}},
        // CLI11's own messages carry the tool's prefix.
        {{"blobs", image, "--bogus"}, 2, {"tqcv blobs: error: ", "--bogus"}},
        {{"target", image, "--levels", "3"}, 2, {"tqcv target: error: ", "--levels"}},
        {{"blobs", image, "--jobs", "0"}, 2, {"tqcv blobs: error: ", "--jobs"}},
        // Offsets are whole pixels.
        {{"target", image, "--offset", "229.5,79"}, 2, {"--offset '229.5,79'", "whole pixels"}},
        {{"target", image, "--offset", "1"}, 2, {"--offset '1'", "X,Y"}},
        // A missing mask is named as the mask.
        {{"blobs", image, "--mask", path("nomask.png")}, 1, {"--mask '", "no such file"}},
        // "-" is stdout where it can be, refused where it cannot.
        {{"blobs", image, "--overlay", "-"}, 2, {"--overlay -", "file name"}},
        {{"target", image, "--dump", "-"}, 2, {"--dump -", "file name"}},
        {{"blobs", image, "--csv", "-", "--report", "-"}, 2, {"stdout"}},
        {{"blobs", image, "--json", "-", "--csv", "-"}, 2, {"stdout"}},
        // The pixel limit cannot go past OpenCV's own.
        {{"blobs", image, "--max-pixels", "99999999999999"}, 2, {"OPENCV_IO_MAX_IMAGE_PIXELS"}},
        {{"blobs", image, "--max-pixels", "0"}, 2, {"--max-pixels"}},
        {{"blobs", "--list-features=html"}, 2, {"--list-features 'html'"}},
        {{"blobs"}, 2, {"at least one image"}},
        // Corners: where they come from, the board, the method, the threshold, the outputs.
        {{"corners", image}, 2, {"--board COLSxROWS", "--corners FILE", "--corner X,Y"}},
        {{"corners", image, "--board", "9"}, 2, {"--board '9'", "COLSxROWS"}},
        {{"corners", image, "--board", "1x6"}, 2, {"--board '1x6'"}},
        {{"corners", image, "--board", "9x6", "--method", "fast"},
         2,
         {"--method 'fast'", "symmetric, locator, opencv and legacy"}},
        {{"corners", image, "--corner", "1,1", "--corners", path("c.csv")},
         2,
         {"--corner and --corners", "one of them"}},
        {{"corners", image, "--board", "3x2", "--corner", "1,1"},
         2,
         {"--board 3x2 has 6 inner corners, but 1 --corner"}},
        {{"corners", image, "--board", "9x6", "--overlay", "-"}, 2, {"--overlay -"}},
        {{"corners", image, "--board", "9x6", "--overlay", path("o.jpg")}, 2, {"*.png"}},
        {{"corners", image, "--board", "9x6", "--csv", "-", "--json"}, 2, {"stdout"}},
        {{"corners", image, "--board", "9x6", "--min-quality", "2"}, 2, {"--min-quality"}},
        // An image right after the optional --json value would be taken as the JSON file.
        {{"corners", "--json", image, path("b.png"), "--board", "9x6"},
         2,
         {"--json '" + image + "' is named like an image"}},
        {{"corners", image, "--corners", path("none.csv")}, 1, {"--corners '", "no such file"}},
        {{"target", image, "--min-quality", "1.5"}, 2, {"--min-quality"}},
        // Calibrate: the board, the square, the camera file, folders of distinct names.
        {{"calibrate", image, "--square", "25", "--out", path("c.yml")}, 2, {"--board"}},
        {{"calibrate", image, "--board", "9x6", "--out", path("c.yml")}, 2, {"--square"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25"}, 2, {"--out"}},
        {{"calibrate", image, "--board", "9x6", "--square", "0", "--out", path("c.yml")},
         2,
         {"--square 0", "positive"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.txt")},
         2,
         {"*.yml"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", "-"}, 2, {"--out -"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.yml"),
          "--method", "best"},
         2,
         {"--method 'best'"}},
        {{"calibrate", image, path("sub/in.png"), "--board", "9x6", "--square", "25", "--out",
          path("c.yml"), "--undistort", path("u")},
         2,
         {"--undistort: two images would both write 'in.png'"}},
    };
    for (const Case& c : cases) {
        const Run r = run(c.args);
        EXPECT_EQ(r.code, c.code) << joined(c.args) << "\n" << r.err;
        for (const std::string& m : c.mentions)
            EXPECT_NE(r.err.find(m), std::string::npos) << joined(c.args) << "\n" << r.err;
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
}

// No output may be an input, however the two paths are spelt; the run is refused before any
// file is written, and the input keeps every byte.
TEST_F(ToolCli, OutputsNeverOverwriteInputs) {
    const std::string in = write("in.png", literal(kThreeBlobs));
    const std::string p3 = write("p3.png", literal(kThreeBlobs));
    const std::string p4 = write("p4.png", literal(kThreeBlobs));
    const std::string patch = write("p_2.jpg", literal(kThreeBlobs));
    const std::string mask = write("mask.png", literal(kThreeBlobs));
    ASSERT_EQ(::symlink(in.c_str(), path("link.png").c_str()), 0);
    ASSERT_EQ(::link(in.c_str(), path("hard.png").c_str()), 0);
    fs::create_directories(path("sub"));
    const std::string dotted = dir.path() + "/sub/.././in.png";
    const std::string cornerFile = path("c.csv");
    std::ofstream(cornerFile) << "1,1\n";
    const std::string errors = write("errors.png", literal(kThreeBlobs));
    fs::copy_file(in, path("cam.yml"));
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    } const cases[] = {
        {{"blobs", in, "--csv", in}, "--csv"},
        {{"blobs", in, "--json", in}, "--json"},
        {{"blobs", in, "--overlay", in}, "--overlay"},
        {{"blobs", in, "--report", in}, "--report"},
        {{"blobs", p3, p4, "--overlay", dir.path() + "/{}.png"}, "--overlay"},
        {{"blobs", in, "--csv", path("link.png")}, "link.png"},
        {{"blobs", path("link.png"), "--csv", in}, "--csv"},
        {{"blobs", in, "--json", path("hard.png")}, "hard.png"},
        {{"blobs", in, "--report", dotted}, "--report"},
        {{"blobs", in, "--mask", mask, "--csv", mask}, "the --mask file"},
        {{"target", patch, "--dump", path("p")}, "p_2.jpg"},
        {{"corners", in, "--board", "9x6", "--csv", in}, "--csv"},
        {{"corners", in, "--corners", cornerFile, "--json", cornerFile}, "the --corners file"},
        {{"corners", p3, p4, "--board", "9x6", "--overlay", dir.path() + "/{}.png"}, "--overlay"},
        {{"calibrate", in, path("cam.yml"), "--board", "9x6", "--square", "25", "--out",
          path("cam.yml")},
         "--out"},
        {{"calibrate", in, "--board", "9x6", "--square", "25", "--out", path("c.yml"),
          "--undistort", dir.path() + "/sub/.."},
         "--undistort"},
        {{"calibrate", in, errors, "--board", "9x6", "--square", "25", "--out", path("c.yml"),
          "--plots", dir.path(), "--undistort", path("new")},
         "--plots"},
        // Two outputs that are one file are refused the same way.
        {{"blobs", in, "--csv", path("o.txt"), "--report", dir.path() + "/./o.txt"}, "same file"},
    };
    const std::string original = readFile(in);
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // An output that must not appear, through an option the case does not use.
        if (args[0] == "blobs") {
            const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
            args.insert(args.end(), {json ? "--csv" : "--json", path("side.out")});
        }
        const Run r = run(args);
        EXPECT_EQ(r.code, 2) << joined(args) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << joined(args) << "\n" << r.err;
        EXPECT_TRUE(r.err.find("an output never overwrites an input") != std::string::npos ||
                    r.err.find("are the same file") != std::string::npos)
            << r.err;
        for (const std::string& input : {in, p3, p4, mask, errors, path("cam.yml")})
            EXPECT_EQ(readFile(input), original) << joined(args) << ": " << input;
        // Refused before anything was written, or any folder made.
        EXPECT_FALSE(fs::exists(path("side.out"))) << joined(args);
        EXPECT_FALSE(fs::exists(path("o.txt"))) << joined(args);
        EXPECT_FALSE(fs::exists(path("c.yml"))) << joined(args);
        EXPECT_FALSE(fs::exists(path("new"))) << joined(args);
    }
    // Devices are not files to lose: two outputs may both go to /dev/null.
    const Run null = run({"blobs", in, "--csv", "/dev/null", "--json", "/dev/null"});
    EXPECT_EQ(null.code, 0) << null.err;
}

// One convention per format: CSV writes the shortest text that reads back as the same double
// ("inf" for an infinite value); JSON writes the same text for finite values, so whole numbers
// have no fraction, and null for values JSON cannot hold.
TEST_F(ToolCli, NumbersHaveOneFormPerFormat) {
    struct Case {
        double value;
        const char* csv;
        const char* json;
    } const cases[] = {
        {760.0, "760", "760"},
        {0.25, "0.25", "0.25"},
        {360.3330411911011, "360.3330411911011", "360.3330411911011"},
        {-0.0, "-0", "-0"},
        {1e20, "1e+20", "1e+20"},
        {std::numeric_limits<double>::infinity(), "inf", "null"},
        {-std::numeric_limits<double>::infinity(), "-inf", "null"},
        {std::numeric_limits<double>::quiet_NaN(), "nan", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool::formatNumber(c.value), c.csv);
        EXPECT_EQ(tool::jsonNumber(c.value), c.json);
    }

    // The line's elongation is infinite: "inf" in the CSV, null in the JSON, which parses.
    const std::string image = write("in.png", literal(kThreeBlobs));
    const Run r = run({"blobs", image, "--csv", path("o.csv"), "--json", path("o.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto json = nlohmann::json::parse(readFile(path("o.json")));
    ASSERT_EQ(json.size(), 1u);
    ASSERT_EQ(json[0]["blobs"].size(), 3u);
    int infinite = 0;
    for (const auto& blob : json[0]["blobs"]) {
        EXPECT_TRUE(blob["area"].is_number_integer()) << blob["area"];  // areas are whole here
        infinite += blob["elongation"].is_null();
    }
    EXPECT_EQ(infinite, 1);
    EXPECT_EQ(json[0]["blobs"][1]["elongation"], nullptr);
    const std::string csv = readFile(path("o.csv"));
    EXPECT_NE(csv.find(",inf,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find(".0,"), std::string::npos) << csv;
}

// A per-image failure of any kind becomes that image's message; nothing escapes as "internal".
TEST(ToolErrors, EveryFailureOfAnImageIsDescribed) {
    struct Case {
        std::function<void()> fail;
        std::string says;
    } const cases[] = {
        {[] { throw tool::ToolError("cannot read 'a.png': permission denied"); },
         "cannot read 'a.png': permission denied"},
        {[] { throw std::bad_alloc(); }, "'a.png': out of memory"},
        {[] { CV_Error(cv::Error::StsNoMem, "Failed to allocate 4 bytes"); },
         "'a.png': OpenCV error: Failed to allocate 4 bytes"},
        {[] { throw 3; }, "'a.png': the blob library failed (code 3)"},
        {[] { throw std::out_of_range("vector"); }, "'a.png': internal error: vector"},
    };
    for (const Case& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << "no throw";
        } catch (...) {
            EXPECT_EQ(tool::describeImageFailure("a.png"), c.says);
        }
    }
}

// The size fields of each format's header, read without decoding.
TEST_F(ToolCli, HeadersGiveTheDeclaredSize) {
    const cv::Mat image = cv::Mat(37, 53, CV_8UC3, cv::Scalar(10, 90, 200));
    struct Case {
        const char* name;
        const char* format;
    } const cases[] = {{"a.png", "png"},   {"a.jpg", "jpeg"},  {"a.bmp", "bmp"},
                       {"a.pgm", "pnm"},   {"a.ppm", "pnm"},   {"a.tif", "tiff"},
                       {"a.webp", "webp"}, {"a.ras", "sunras"}};
    for (const Case& c : cases) {
        cv::Mat written = image;
        if (std::string(c.name) == "a.pgm") cv::cvtColor(image, written, cv::COLOR_BGR2GRAY);
        if (!cv::imwrite(path(c.name), written)) {
            ADD_FAILURE() << "OpenCV cannot write " << c.name;
            continue;
        }
        const tool::ImageHeader h = tool::readImageHeader(path(c.name));
        EXPECT_EQ(h.format, c.format) << c.name;
        EXPECT_TRUE(h.sized) << c.name;
        EXPECT_EQ(h.width, 53u) << c.name;
        EXPECT_EQ(h.height, 37u) << c.name;
    }
    // Cut short or unknown: no size, never a guess.
    writeBytes(path("cut.png"), readFile(path("a.png")).substr(0, 20));
    EXPECT_FALSE(tool::readImageHeader(path("cut.png")).sized);
    writeBytes(path("text.png"), "not an image");
    EXPECT_EQ(tool::readImageHeader(path("text.png")).format, "");
}

// A valid tiny file whose header declares a huge size: refused from the header, before any
// decoding, with the size it declares; the other images of the batch are still analysed.
TEST_F(ToolCli, DeclaredSizeAboveTheLimitIsRefusedBeforeDecoding) {
    const std::string good = write("good.png", literal(kThreeBlobs));
    // PNG: width and height at bytes 16 and 20, big-endian (the IHDR checksum is left wrong,
    // so a decoder that got this far would fail differently).
    std::string png = readFile(write("bomb.png", literal(kThreeBlobs)));
    const std::string big = std::string("\x00\x01\x86\xA0", 4);  // 100000
    png.replace(16, 4, big);
    png.replace(20, 4, big);
    writeBytes(path("bomb.png"), png);
    // BMP: width and height at bytes 18 and 22, little-endian.
    std::string bmp = readFile(write("bomb.bmp", literal(kThreeBlobs)));
    const std::string bigLe = std::string("\xA0\x86\x01\x00", 4);
    bmp.replace(18, 4, bigLe);
    bmp.replace(22, 4, bigLe);
    writeBytes(path("bomb.bmp"), bmp);

    // A format whose header the tool does not read reaches the decoder, which refuses it in its
    // own way (an exception or no image): still only that image's failure.
    writeBytes(path("bomb.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n" +
                                     std::string(64, '\0'));

    const Run r = run({"blobs", good, path("bomb.png"), path("bomb.bmp"), path("bomb.hdr"), good,
                       "--csv", path("o.csv"), "--json", path("o.json")});
    EXPECT_EQ(r.code, 1);
    for (const char* name :
         {"bomb.png' is 100000x100000 pixels", "bomb.bmp' is 100000x100000", "bomb.hdr'"})
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal"), std::string::npos) << r.err;
    const auto json = nlohmann::json::parse(readFile(path("o.json")));
    ASSERT_EQ(json.size(), 5u);
    EXPECT_EQ(json[0]["blobs"].size(), 3u);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(json[i].contains("error")) << json[i];
    EXPECT_EQ(json[4]["blobs"].size(), 3u);
    const std::string csv = readFile(path("o.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 + 3) << csv;

    // --max-pixels lowers the limit: 12x5 = 60 pixels passes at 60 and is refused at 59.
    EXPECT_EQ(run({"blobs", good, "--max-pixels", "60"}).code, 0);
    const Run small = run({"blobs", good, "--max-pixels", "59"});
    EXPECT_EQ(small.code, 1);
    EXPECT_NE(small.err.find("12x5 pixels, more than the 59 pixels allowed"), std::string::npos)
        << small.err;
    const Run target = run({"target", good, "--max-pixels", "59"});
    EXPECT_NE(target.err.find("more than the 59 pixels"), std::string::npos) << target.err;
}

// A JPEG cut short is decoded by libjpeg with only a warning; the tool refuses it.
TEST_F(ToolCli, DamagedJpegIsAFailureOfThatImage) {
    cv::Mat noise(64, 96, CV_8U);
    cv::randu(noise, 0, 256);
    const std::string whole = readFile(write("whole.jpg", noise));
    writeBytes(path("cut.jpg"), whole.substr(0, whole.size() / 2));
    std::string garbled = whole;
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 40; ++i) garbled[i] = '\xFF';
    writeBytes(path("garbled.jpg"), garbled);

    const Run fine = run({"blobs", path("whole.jpg"), "--csv", path("o.csv")});
    EXPECT_EQ(fine.code, 0) << fine.err;
    EXPECT_EQ(fine.err, "");
    for (const char* name : {"cut.jpg", "garbled.jpg"}) {
        const Run r = run({"blobs", path("whole.jpg"), path(name), "--csv", path("o.csv")});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_NE(r.err.find(std::string(name) + "': its JPEG data is damaged or cut short"),
                  std::string::npos)
            << r.err;
        // The good image's rows are still written.
        EXPECT_NE(readFile(path("o.csv")).find("whole.jpg,0,"), std::string::npos);
    }
}

// A file the user may not read is reported as such. Root reads every file, so the run is made
// in a child process that drops its privileges first.
TEST_F(ToolCli, UnreadableImageSaysPermissionDenied) {
    const std::string image = write("locked.png", literal(kThreeBlobs));
    ASSERT_EQ(::chmod(image.c_str(), 0), 0);
    const std::string err = path("err.txt");
    const int code = runUnprivileged([&] {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 2) < 0) return 90;
        return tool::runTool({"blobs", image, "--csv", "/dev/null"});
    });
    EXPECT_EQ(code, 1);
    EXPECT_NE(readFile(err).find("cannot read '" + image + "': permission denied"),
              std::string::npos)
        << readFile(err);
}

// The README's feature table is what the tool prints: adding a feature to the library's table
// without regenerating the README fails here.
TEST_F(ToolCli, ReadmeFeatureTableIsTheToolsOwn) {
    const Run markdown = run({"blobs", "--list-features=markdown"});
    ASSERT_EQ(markdown.code, 0) << markdown.err;
    EXPECT_EQ(markdown.out, tool::featureListMarkdown());
    const std::string readme = readFile(std::string(TQCV_SOURCE_DIR) + "/README.md");
    const std::string begin =
        "<!-- feature-table:begin (tqcv blobs --list-features=markdown) -->\n";
    const std::string end = "<!-- feature-table:end -->";
    const std::size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_NE(from, std::string::npos) << "README.md lacks the feature table's begin marker";
    ASSERT_NE(to, std::string::npos) << "README.md lacks the feature table's end marker";
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), markdown.out)
        << "regenerate the README's table with: tqcv blobs --list-features=markdown";

    // Every offered feature is in the plain list too, with its unit.
    const Run text = run({"blobs", "--list-features"});
    ASSERT_EQ(text.code, 0) << text.err;
    for (const tqcv::FeatureInfo& f : tool::features())
        EXPECT_NE(text.out.find(std::string(f.name) + " "), std::string::npos) << f.name;
    EXPECT_NE(text.out.find("px²"), std::string::npos);
}

// The library shifts the corner refinement's window inside the image near a border, so the tool
// refines a corner near any border, and gives exactly what the library gives.
TEST_F(ToolCli, CornersNearEveryBorderAreRefinedAsTheLibraryDoes) {
    // Crossings 22 pixels from a border: the 55-pixel window round them is shifted by 5 pixels
    // into the image. The last one lies so close to the border that the locator finds nothing
    // in the shifted window: the tool then says so, as the library does, and names no window.
    struct Case {
        const char* where;
        double x, y;
        bool found;
    } const cases[] = {{"left", 22.5, 60.5, true},        {"right", 97.5, 60.5, true},
                       {"top", 60.5, 22.5, true},         {"bottom", 60.5, 97.5, true},
                       {"top left", 22.5, 22.5, true},    {"bottom right", 98.5, 98.5, true},
                       {"at the left", 10.5, 60.5, false}};
    for (const Case& c : cases) {
        cv::Mat board(121, 121, CV_8U);
        for (int r = 0; r < board.rows; ++r)
            for (int col = 0; col < board.cols; ++col)
                board.at<uchar>(r, col) = ((col < c.x) == (r < c.y)) ? 40 : 210;
        cv::GaussianBlur(board, board, cv::Size(5, 5), 1.0);
        const std::string image = write("board.png", board);
        const int cornerX = static_cast<int>(c.x), cornerY = static_cast<int>(c.y);

        CIplImage grey(image.c_str(), 0);
        CvPoint2D32f expected = cvPoint2D32f(cornerX, cornerY);
        CalcPOI locator;
        const bool ok = locator.tqcvFindCornerSubPix(
            grey(), &expected, 1, cvSize(11, 11), cvSize(-1, -1),
            cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, 30, 0.01));
        ASSERT_EQ(ok, c.found) << c.where;

        const Run r = run({"corners", image, "--corner",
                           std::to_string(cornerX) + "," + std::to_string(cornerY), "--json"});
        EXPECT_EQ(r.err.find("window"), std::string::npos) << c.where << "\n" << r.err;
        if (!c.found) {
            EXPECT_EQ(r.code, 1) << c.where;
            EXPECT_NE(r.err.find("no chequerboard crossing found"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.code, 0) << c.where << "\n" << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["corners"][0]["x"].get<double>(), double(expected.x)) << c.where;
        EXPECT_EQ(json["corners"][0]["y"].get<double>(), double(expected.y)) << c.where;
        EXPECT_NEAR(expected.x, c.x, 0.25) << c.where;
        EXPECT_NEAR(expected.y, c.y, 0.25) << c.where;
    }
    // What the refinement cannot use is still refused: a window larger than the image allows.
    const std::string tiny = write("tiny.png", literal(kThreeBlobs));
    const Run r = run({"corners", tiny, "--corner", "2,2", "--win", "11"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--win 11 needs an image of at least 15 pixels a side"), std::string::npos)
        << r.err;
}

// Every form of corner file gives the same corners: CSV with or without a header, blanks and
// empty lines, and the three JSON forms.
TEST(CornerFiles, EveryFormReadsTheSameCorners) {
    const std::vector<cv::Point2f> want = {{10.5f, 20.25f}, {-0.0f, 3e2f}};
    const char* const forms[] = {
        "10.5,20.25\n0,300\n",
        "x,y\n 10.5 , 20.25\r\n\n0,3e2\n",
        "[[10.5, 20.25], [0, 300]]",
        "[{\"x\": 10.5, \"y\": 20.25, \"quality\": 1}, {\"y\": 300, \"x\": 0}]",
        "{\"image\": \"a.png\", \"corners\": [{\"x\": 10.5, \"y\": 20.25}, [0, 300]]}",
    };
    for (const char* text : forms) {
        const std::vector<cv::Point2f> got = tool::parseCornerList(text, "--corners 'f'");
        ASSERT_EQ(got.size(), want.size()) << text;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << text;
    }
}

// A malformed corner file is refused with the line of its first fault.
TEST(CornerFiles, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        std::string mention;
    } const cases[] = {
        {"x,y\n1,2\n3;4\n", "line 3: expected x,y"},
        {"1,2\n\n5,abc\n", "line 3:"},
        {"1;2\n3,4\n", "line 1:"},  // a first line that starts like a number is no header
        {"1,2\nnan,3\n", "line 2:"},
        {"1,2,3\n", "line 1:"},
        {"x,y\n", "the corner list is empty"},
        {"", "the corner list is empty"},
        {"[[1, 2],\n [3]]", "line 2: corner 1"},
        {"[\n {\"x\": 1, \"y\": 2},\n {\"x\": 1}\n]", "line 3: corner 1"},
        {"{\"corners\": [[1, 2],\n  [1, \"a\"]]}", "line 2: corner 1"},
        {"[[1, 2],\n [3, 4", "line 2: not valid JSON"},
        {"{\"points\": [[1, 2]]}", "\"corners\" array"},
        {"[]", "the corner list is empty"},
    };
    for (const Case& c : cases) {
        try {
            tool::parseCornerList(c.text, "--corners 'f.txt'");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const tool::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--corners 'f.txt'"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << c.text << "\n"
                                                                                << e.what();
        }
    }
}

// Through the command line a malformed corner file is a usage error, before any image is read.
TEST_F(ToolCli, MalformedCornerFileIsAUsageError) {
    std::ofstream(path("c.csv")) << "x,y\n10,10\n10 10\n";
    const Run r = run({"corners", path("missing.png"), "--corners", path("c.csv")});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("--corners '" + path("c.csv") + "' line 3"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("missing.png"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tqcv::test

#else

TEST(ToolCli, NeedsTheToolBuilt) { GTEST_SKIP() << "tqcv is not built (TQCV_BUILD_TOOLS=OFF)"; }

#endif
