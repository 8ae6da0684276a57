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
#include <map>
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
#include "calibrate_views.hpp"
#include "corner_file.hpp"
#include "errors.hpp"
#include "features.hpp"
#include "grey_image.hpp"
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
        // OpenCV's detector finds no board below 3 x 3; given corners need only a grid.
        {{"corners", image, "--board", "2x6"}, 2, {"--board '2x6'", "(3 to 1000 each)"}},
        {{"calibrate", image, "--board", "9x2", "--square", "25", "--out", path("c.yml")},
         2,
         {"--board '9x2'", "(3 to 1000 each)"}},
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
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.yml"),
          "--uncertainty-distance", "-1"},
         2,
         {"--uncertainty-distance -1"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.yml"),
          "--uncertainty-limit", "0"},
         2,
         {"--uncertainty-limit 0", "positive"}},
        {{"calibrate", image, path("sub/in.png"), "--board", "9x6", "--square", "25", "--out",
          path("c.yml"), "--undistort", path("u")},
         2,
         {"--undistort: two images would both write 'in.png'"}},
        // A rig: a right view for every left one, and none of one camera's options.
        {{"calibrate", image, path("b.png"), "--right", path("r.png"), "--board", "9x6", "--square",
          "25", "--out", path("c.yml")},
         2,
         {"--right: 2 left views and 1 right views"}},
        {{"calibrate", image, "--right", path("r.png"), "--board", "9x6", "--square", "25", "--out",
          path("c.yml"), "--undistort", path("u")},
         2,
         {"--undistort is not taken with --right"}},
        {{"calibrate", image, "--right", path("r.png"), "--board", "9x6", "--square", "25", "--out",
          path("c.yml"), "--cross-validate"},
         2,
         {"--cross-validate is not taken with --right"}},
        {{"calibrate", image, "--right", path("r.png"), "--board", "9x6", "--square", "25", "--out",
          path("c.yml"), "--drop-outliers"},
         2,
         {"--drop-outliers is not taken with --right"}},
        {{"calibrate", image, "--right", path("r.png"), "--board", "9x6", "--square", "25", "--out",
          path("c.yml"), "--uncertainty-limit", "2"},
         2,
         {"--uncertainty-limit is not taken with --right"}},
        // Circle grids: the kinds, their sizes, a diameter for circles only.
        {{"calibrate", image, "--board", "dots:4x4", "--square", "25", "--out", path("c.yml")},
         2,
         {"--board 'dots:4x4': unknown board kind 'dots'", "acircles:COLSxROWS"}},
        {{"calibrate", image, "--board", "circles:1x6", "--square", "25", "--out", path("c.yml")},
         2,
         {"--board 'circles:1x6': expected circles:COLSxROWS"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.yml"),
          "--circle-diameter", "5"},
         2,
         {"--circle-diameter is for circle grids"}},
        {{"calibrate", image, "--board", "circles:8x6", "--square", "25", "--out", path("c.yml"),
          "--circle-diameter", "-5"},
         2,
         {"--circle-diameter -5"}},
        // ChArUco boards: all four fields, a marker inside its square, one square; found, not
        // given; circle grids are calibrate's.
        {{"corners", image, "--board", "charuco:10x7:25:18:DICT_4X4_50", "--corner", "1,1"},
         2,
         {"a ChArUco board's corners are found by their markers, not given"}},
        {{"corners", image, "--board", "circles:8x6"},
         2,
         {"circle grids are measured by tqcv "
          "calibrate"}},
        {{"calibrate", image, "--board", "charuco:10x7:25:18", "--out", path("c.yml")},
         2,
         {"--board 'charuco:10x7:25:18': give the squares, both lengths and the dictionary"}},
        {{"calibrate", image, "--board", "charuco:10x7:25:30:DICT_4X4_50", "--out", path("c.yml")},
         2,
         {"the marker must be above 0 and smaller than its square"}},
        {{"calibrate", image, "--board", "charuco:10x7:25:18:DICT_9X9_1", "--out", path("c.yml")},
         2,
         {"unknown dictionary 'DICT_9X9_1'"}},
        {{"calibrate", image, "--board", "charuco:10x7:25:18:DICT_4X4_50", "--square", "20",
          "--out", path("c.yml")},
         2,
         {"--square 20 and --board charuco:10x7:25:18:DICT_4X4_50 give two squares"}},
        {{"calibrate", image, "--board", "9x6", "--out", path("c.yml")}, 2, {"--square 0"}},
        // The model options are those of the model.
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.yml"), "--model",
          "fisheye", "--rational"},
         2,
         {"--rational is not taken with --model fisheye", "k1 to k4 only"}},
        {{"calibrate", image, "--board", "9x6", "--square", "25", "--out", path("c.yml"), "--model",
          "kannala"},
         2,
         {"--model", "kannala"}},
        {{"calibrate", image, "--right", image, "--board", "9x6", "--square", "25", "--out",
          path("c.yml")},
         2,
         {"'" + image + "'"}},
        {{"calibrate", image, "--right", path("r.png"), "--board", "9x6", "--square", "25", "--out",
          image},
         2,
         {"--out"}},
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
        std::string csv;
        std::string json;
    } const cases[] = {
        {760.0, "760", "760"},
        {0.25, "0.25", "0.25"},
        {360.3330411911011, "360.3330411911011", "360.3330411911011"},
        {-0.0, "-0", "-0"},
        {3346050.0, "3346050", "3346050"},  // a large pixel count, not 3.34605e+06
        {6689307.5, "6689307.5", "6689307.5"},
        {123456789012345.0, "123456789012345", "123456789012345"},
        {0.0001, "0.0001", "0.0001"},
        {1.5e-7, "0.00000015", "0.00000015"},
        {-4.9e-324, "-0." + std::string(323, '0') + "5", "-0." + std::string(323, '0') + "5"},
        {1e15, "1e+15", "1e+15"},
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

// The documented feature table is what the tool prints: adding a feature to the library's table
// without regenerating docs/blob-measures.md fails here.
// One rule turns a colour file into grey: the decoder's, for the library's CVLOADIMAGE(path, 0),
// its checked reading and the tool (whose note says so). For PNG, cv::cvtColor of the decoded
// colour, which the tool took before, differs from it by 1 in places.
TEST_F(ToolCli, ColourFilesAreTheDecodersGreyEverywhere) {
    cv::Mat colour(90, 120, CV_8UC3);
    cv::RNG rng(9);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(0, 0), 2.0);
    for (const char* name : {"colour.png", "colour.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = write(name, colour);
        CIplImage library(file.c_str(), 0);
        ASSERT_TRUE(library.HasImage());
        const cv::Mat expected = cv::cvarrToMat(library.GetPtr());
        std::string why;
        CIplImage checked;
        checked.Set(tqcv::readImageFile(file, "'" + file + "'", 0, 0, &why));
        ASSERT_TRUE(checked.HasImage()) << why;
        const tool::GreyImage grey = tool::loadGreyKeepingDepth(file, "'" + file + "'", 0);
        for (const cv::Mat& other :
             {cv::cvarrToMat(checked.GetPtr()), cv::cvarrToMat(grey.image.GetPtr()),
              cv::cvarrToMat(tool::loadGrey(file, name, 0).image.GetPtr())}) {
            ASSERT_EQ(other.type(), CV_8UC1);
            EXPECT_EQ(cv::norm(other, expected, cv::NORM_INF), 0);
        }
        EXPECT_NE(grey.conversion.find("3-channel colour converted to grey by the decoder"),
                  std::string::npos)
            << grey.conversion;
        if (std::string(name) == "colour.png") {
            cv::Mat converted;
            cv::cvtColor(cv::imread(file, cv::IMREAD_COLOR), converted, cv::COLOR_BGR2GRAY);
            EXPECT_GT(cv::countNonZero(converted != expected), 0);
        }
    }
}

TEST_F(ToolCli, DocumentedFeatureTableIsTheToolsOwn) {
    const Run markdown = run({"blobs", "--list-features=markdown"});
    ASSERT_EQ(markdown.code, 0) << markdown.err;
    EXPECT_EQ(markdown.out, tool::featureListMarkdown());
    const std::string readme = readFile(std::string(TQCV_SOURCE_DIR) + "/docs/blob-measures.md");
    const std::string begin =
        "<!-- feature-table:begin (tqcv blobs --list-features=markdown) -->\n";
    const std::string end = "<!-- feature-table:end -->";
    const std::size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_NE(from, std::string::npos)
        << "docs/blob-measures.md lacks the feature table's begin marker";
    ASSERT_NE(to, std::string::npos)
        << "docs/blob-measures.md lacks the feature table's end marker";
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), markdown.out)
        << "regenerate the table in docs/blob-measures.md with: tqcv blobs "
           "--list-features=markdown";

    // Every offered feature is in the plain list too, with its unit.
    const Run text = run({"blobs", "--list-features"});
    ASSERT_EQ(text.code, 0) << text.err;
    for (const tqcv::FeatureInfo& f : tool::features())
        EXPECT_NE(text.out.find(std::string(f.name) + " "), std::string::npos) << f.name;
    EXPECT_NE(text.out.find("px²"), std::string::npos);
}

// ---- The blobs options for measures ----------------------------------------------------------

// CSV text as rows of fields (no quoted fields in these tests), the header first.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

// The column of the named feature in the tool's CSV, as doubles.
std::vector<double> csvColumn(const std::string& text, const std::string& name) {
    const auto rows = csvRows(text);
    const auto at = std::find(rows.at(0).begin(), rows.at(0).end(), name);
    EXPECT_NE(at, rows[0].end()) << name;
    std::vector<double> values;
    for (std::size_t r = 1; r < rows.size(); ++r)
        values.push_back(std::stod(rows[r].at(static_cast<std::size_t>(at - rows[0].begin()))));
    return values;
}

// The blobs' pixel counts, as the library finds them in a binary image.
std::vector<double> pixelCounts(const cv::Mat& binary) {
    IplImage header = cvIplImage(binary);
    const CBlobResult set(&header, nullptr, 0);
    CBlobGetPixelCount count;
    return set.GetSTLResult(&count);
}

// Each form of --threshold labels what OpenCV's thresholding of the same image gives.
TEST_F(ToolCli, ThresholdFormsEqualOpenCVsThresholding) {
    cv::Mat grey(40, 60, CV_8U);
    cv::RNG rng(3);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 2.0);
    cv::normalize(grey, grey, 0, 255, cv::NORM_MINMAX);
    const std::string image = write("grey.png", grey);
    cv::Mat otsu, otsuInverted, band, bandInverted;
    const double level = cv::threshold(grey, otsu, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::threshold(grey, otsuInverted, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::inRange(grey, 100, 160, band);  // 99.5..160.9: the levels 100 to 160
    cv::bitwise_not(band, bandInverted);
    // A fixed level that pixels have: those at it are not above it. A range's ends are in it.
    const int at = grey.at<uchar>(20, 30);
    ASSERT_GT(cv::countNonZero(grey == at), 0);
    cv::Mat above, notAbove, ends, endsInverted;
    cv::threshold(grey, above, at, 255, cv::THRESH_BINARY);
    cv::threshold(grey, notAbove, at, 255, cv::THRESH_BINARY_INV);
    cv::inRange(grey, at - 10, at, ends);
    cv::bitwise_not(ends, endsInverted);
    const std::string fixed = std::to_string(at), range = std::to_string(at - 10) + ".." + fixed;
    struct Case {
        std::vector<std::string> options;
        cv::Mat binary;
    } const cases[] = {
        {{"--threshold", "otsu"}, otsu},
        {{"--threshold", "OTSU", "--invert"}, otsuInverted},
        {{"--threshold", "99.5..160.9"}, band},
        {{"--threshold", "99.5..160.9", "--invert"}, bandInverted},
        {{"--threshold", fixed}, above},
        {{"--threshold", fixed, "--invert"}, notAbove},
        {{"--threshold", range}, ends},
        {{"--threshold", range, "--invert"}, endsInverted},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"blobs", image, "--csv", path("o.csv")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Run r = run(args);
        ASSERT_EQ(r.code, 0) << joined(args) << r.err;
        EXPECT_EQ(csvColumn(readFile(path("o.csv")), "pixel_count"), pixelCounts(c.binary))
            << joined(args);
    }
    // The level Otsu's method chose is reported.
    const Run json = run({"blobs", image, "--threshold", "otsu", "--json", path("o.json")});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(readFile(path("o.json")))[0]["threshold"], level);
    const Run table = run({"blobs", image, "--threshold", "otsu"});
    EXPECT_NE(table.out.find("Otsu threshold " + tool::formatNumber(level)), std::string::npos)
        << table.out;

    for (const char* bad : {"200..100", "bright", "10..", "nan"}) {
        const Run r = run({"blobs", image, "--threshold", bad});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find(std::string("--threshold '") + bad + "'"), std::string::npos) << r.err;
    }
    // Levels are in the image's units: beyond an 8-bit image's levels, that image fails.
    for (const char* bad : {"300", "-1"}) {
        const Run r = run({"blobs", image, "--threshold", bad});
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_NE(r.err.find(std::string("--threshold '") + bad + "': the level " + bad +
                             " lies outside the 8-bit image's levels"),
                  std::string::npos)
            << r.err;
    }
}

// --exclude-edges leaves out the blobs touching the image's border, also at one pixel, and
// with --mask those next to the mask's zero pixels.
TEST_F(ToolCli, ExcludeEdgesDropsBlobsThatTouchABorder) {
    const cv::Mat image = literal({
        "#...........",  // a pixel in the corner
        "..........#.",  // a column and a pixel reaching the right border
        "....##....##",  //
        "....##......",  // an inner square
        "............",  //
        ".##.......#.",  // an inner bar, and a pixel whose neighbour column the mask hides
        "............",
    });
    const std::string in = write("in.png", image);
    const Run all = run({"blobs", in, "--csv", path("all.csv")});
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(csvColumn(readFile(path("all.csv")), "id").size(), 5u);
    const Run kept = run({"blobs", in, "--exclude-edges", "--csv", path("kept.csv")});
    ASSERT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(csvColumn(readFile(path("kept.csv")), "min_x"), (std::vector<double>{4, 1, 10}));

    cv::Mat mask(image.size(), CV_8U, cv::Scalar(255));
    mask.col(11).setTo(0);
    const Run masked = run({"blobs", in, "--exclude-edges", "--mask", write("mask.png", mask),
                            "--csv", path("masked.csv")});
    ASSERT_EQ(masked.code, 0) << masked.err;
    EXPECT_EQ(csvColumn(readFile(path("masked.csv")), "min_x"), (std::vector<double>{4, 1}));
    // The heading says how many were kept of how many labelled.
    const Run table = run({"blobs", in, "--exclude-edges"});
    EXPECT_NE(table.out.find("3 blobs kept of 5 labelled"), std::string::npos) << table.out;
}

TEST_F(ToolCli, LabelImageNumbersEachBlobsPixels) {
    const cv::Mat image = literal(
        {"..........", ".####..##.", ".#..#..##.", ".####.....", ".........#", "......#.##"});
    const std::string in = write("in.png", image);
    const Run r = run({"blobs", in, "--filter", "pixel_count>1", "--labels", path("labels.png"),
                       "--labels-colour", path("colours.png"), "--outlines", path("outlines.png"),
                       "--csv", path("o.csv")});
    ASSERT_EQ(r.code, 0) << r.err;
    const cv::Mat labels = cv::imread(path("labels.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(labels.type(), CV_16U);
    ASSERT_EQ(labels.size(), image.size());
    // Blob n's pixels hold n + 1: the ring (its hole 0), the square, the corner; the lone
    // pixel at (6, 5) was filtered out and its pixel is 0.
    const std::vector<double> ids = csvColumn(readFile(path("o.csv")), "min_x");
    ASSERT_EQ(ids.size(), 3u);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const int label = labels.at<uint16_t>(y, x);
            if (label == 0) {
                EXPECT_TRUE(image.at<uchar>(y, x) == 0 || (x == 6 && y == 5)) << x << "," << y;
                continue;
            }
            EXPECT_NE(image.at<uchar>(y, x), 0) << x << "," << y;
        }
    EXPECT_EQ(labels.at<uint16_t>(1, 1), 1);
    EXPECT_EQ(labels.at<uint16_t>(2, 2), 0);  // the ring's hole
    EXPECT_EQ(labels.at<uint16_t>(2, 8), 2);
    EXPECT_EQ(labels.at<uint16_t>(5, 9), 3);
    // The coloured label image is the same partition: black off the blobs, one colour a blob,
    // and no two blobs alike.
    const cv::Mat colours = cv::imread(path("colours.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(colours.type(), CV_8UC3);
    ASSERT_EQ(colours.size(), image.size());
    std::map<int, cv::Vec3b> colourOf;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const int label = labels.at<uint16_t>(y, x);
            const cv::Vec3b c = colours.at<cv::Vec3b>(y, x);
            if (label == 0) {
                EXPECT_EQ(c, cv::Vec3b(0, 0, 0)) << x << "," << y;
                continue;
            }
            EXPECT_NE(c, cv::Vec3b(0, 0, 0)) << x << "," << y;
            const auto known = colourOf.emplace(label, c);
            EXPECT_EQ(known.first->second, c) << x << "," << y;
        }
    ASSERT_EQ(colourOf.size(), 3u);
    EXPECT_NE(colourOf[1], colourOf[2]);
    EXPECT_NE(colourOf[2], colourOf[3]);
    EXPECT_NE(colourOf[1], colourOf[3]);
    // The outlines: boundary pixels in colour, the rest grey.
    const cv::Mat outlines = cv::imread(path("outlines.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(outlines.size(), image.size());
    auto coloured = [&](int x, int y) {
        const cv::Vec3b c = outlines.at<cv::Vec3b>(y, x);
        return !(c[0] == c[1] && c[1] == c[2]);
    };
    EXPECT_TRUE(coloured(1, 1));
    EXPECT_TRUE(coloured(4, 2));
    EXPECT_FALSE(coloured(2, 2));  // the hole
    EXPECT_FALSE(coloured(6, 5));  // the filtered pixel
    EXPECT_FALSE(coloured(0, 0));

    // More blobs than 16 bits can number: that image fails with a message, the others are
    // written.
    cv::Mat dots = cv::Mat::zeros(512, 514, CV_8U);
    for (int y = 0; y < dots.rows; y += 2)
        for (int x = 0; x < dots.cols; x += 2) dots.at<uchar>(y, x) = 255;
    const std::string many = write("dots.png", dots);
    const Run tooMany =
        run({"blobs", many, in, "--labels", path("{}-labels.png"), "--json", path("o.json")});
    EXPECT_EQ(tooMany.code, 1);
    EXPECT_NE(tooMany.err.find("65792 blobs do not fit a 16-bit label image (at most 65535)"),
              std::string::npos)
        << tooMany.err;
    EXPECT_FALSE(fs::exists(path("dots-labels.png")));
    EXPECT_TRUE(fs::exists(path("in-labels.png")));
    EXPECT_TRUE(nlohmann::json::parse(readFile(path("o.json")))[0].contains("error"));
}

// The overlay leaves a blob's holes as the image shows them, outlines every boundary with a
// dark halo beside it, and writes an id only where it covers no other blob.
TEST_F(ToolCli, OverlayShowsHolesOutlinesAndIdsThatFit) {
    // A ring of 40x40, 4 px wide, round a hole with a small blob in it, on a grey ground of 60.
    cv::Mat ring(80, 80, CV_8U, cv::Scalar(60));
    cv::rectangle(ring, cv::Rect(20, 20, 40, 40), cv::Scalar(200), cv::FILLED);
    cv::rectangle(ring, cv::Rect(24, 24, 32, 32), cv::Scalar(60), cv::FILLED);
    cv::rectangle(ring, cv::Rect(38, 38, 4, 4), cv::Scalar(200), cv::FILLED);
    const Run r = run({"blobs", write("ring.png", ring), "--threshold", "100", "--overlay",
                       path("ring-overlay.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const cv::Mat overlay = cv::imread(path("ring-overlay.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(overlay.size(), ring.size());
    const auto at = [&](int x, int y) { return overlay.at<cv::Vec3b>(y, x); };
    const auto grey = [](const cv::Vec3b& c) { return c[0] == c[1] && c[1] == c[2]; };
    EXPECT_EQ(at(30, 48), cv::Vec3b(60, 60, 60));  // inside the hole, away from its edge
    EXPECT_EQ(at(2, 2), cv::Vec3b(60, 60, 60));    // the ground
    EXPECT_FALSE(grey(at(20, 45)));                // the ring's outer outline
    EXPECT_FALSE(grey(at(23, 45)));                // its outline round the hole
    EXPECT_FALSE(grey(at(22, 45)));                // its pixels, blended with its colour
    EXPECT_EQ(at(19, 45), cv::Vec3b(12, 12, 12));  // the halo outside: the ground darkened
    EXPECT_EQ(at(24, 45), cv::Vec3b(12, 12, 12));  // and inside the hole
    // Both ids fit: "0" beside the ring (its middle would cover the small blob) and "1" beside
    // the small blob, which stays in sight.
    cv::Mat white;
    cv::inRange(overlay, cv::Scalar::all(200), cv::Scalar::all(255), white);
    const cv::Mat onBlobs = ring > 100;
    EXPECT_EQ(cv::countNonZero(white & onBlobs), 0);
    EXPECT_GT(cv::countNonZero(white(cv::Rect(24, 24, 32, 32))), 0);  // "1" in the hole
    cv::Mat outside(ring.size(), CV_8U, cv::Scalar(255));
    outside(cv::Rect(20, 20, 40, 40)).setTo(0);
    EXPECT_GT(cv::countNonZero(white & outside), 0);  // "0" beside the ring

    // Blobs of 3x3 pixels 2 apart: no id fits without covering others, so none is written.
    cv::Mat crowd = cv::Mat::zeros(40, 40, CV_8U);
    for (int y = 1; y < 38; y += 5)
        for (int x = 1; x < 38; x += 5) crowd(cv::Rect(x, y, 3, 3)).setTo(200);
    const Run c = run({"blobs", write("crowd.png", crowd), "--overlay", path("crowd-overlay.png")});
    ASSERT_EQ(c.code, 0) << c.err;
    const cv::Mat crowded = cv::imread(path("crowd-overlay.png"), cv::IMREAD_COLOR);
    cv::inRange(crowded, cv::Scalar::all(200), cv::Scalar::all(255), white);
    EXPECT_EQ(cv::countNonZero(white), 0);
}

// The summary of each image: the kept blobs' pixel counts, their mean and their share of the
// image (or of the mask), the same in the JSON, the --summary CSV and the table's heading.
TEST_F(ToolCli, SummaryOfEachImage) {
    const std::string in = write("in.png", literal(kThreeBlobs));  // 9, 5 and 1 pixels
    const std::string empty = write("empty.png", cv::Mat::zeros(4, 6, CV_8U));
    const Run r = run({"blobs", in, empty, "--summary", path("s.csv"), "--json", path("o.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = csvRows(readFile(path("s.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"image", "width", "height", "labelled", "count",
                                                 "pixel_area", "mean_pixel_area", "area_fraction",
                                                 "threshold", "unit"}));
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{in, "12", "5", "3", "3", "15", "5", "0.25", "", "px"}));
    EXPECT_EQ(rows[2],
              (std::vector<std::string>{empty, "6", "4", "0", "0", "0", "0", "0", "", "px"}));
    const auto json = nlohmann::json::parse(readFile(path("o.json")));
    EXPECT_EQ(json[0]["count"], 3);
    EXPECT_EQ(json[0]["pixel_area"], 15);
    EXPECT_EQ(json[0]["area_fraction"], 0.25);
    EXPECT_EQ(json[1]["mean_pixel_area"], 0);

    // The fraction is of the pixels the mask lets be blobs; the pixel size scales the areas.
    cv::Mat mask = cv::Mat::zeros(5, 12, CV_8U);
    mask.colRange(0, 6).setTo(1);
    const Run masked = run({"blobs", in, "--mask", write("mask.png", mask), "--pixel-size",
                            "0.5 mm", "--summary", "-"});
    ASSERT_EQ(masked.code, 0) << masked.err;
    // The square alone, 9 of the 30 pixels the mask leaves.
    EXPECT_EQ(csvRows(masked.out).at(1),
              (std::vector<std::string>{in, "12", "5", "1", "1", "2.25", "2.25", "0.3", "", "mm"}));
    const Run table = run({"blobs", in, "--pixel-size", "2um"});
    EXPECT_NE(table.out.find("3 blobs (12x5), pixel area 60 um², mean 20.00 um², area "
                             "fraction 0.2500"),
              std::string::npos)
        << table.out;
}

// --pixel-size multiplies each column by the pixel size to the power of px in its unit.
TEST_F(ToolCli, PixelSizeScalesByTheUnitsPower) {
    cv::Mat image = cv::Mat::zeros(30, 40, CV_8U);
    cv::ellipse(image, cv::Point(20, 14), cv::Size(12, 6), 30, 0, 360, 255, cv::FILLED);
    const std::string in = write("in.png", image);
    ASSERT_EQ(run({"blobs", in, "--csv", path("px.csv")}).code, 0);
    const Run scaled = run({"blobs", in, "--pixel-size", "0.25µm", "--csv", path("um.csv"),
                            "--json", path("um.json")});
    ASSERT_EQ(scaled.code, 0) << scaled.err;
    const std::string px = readFile(path("px.csv")), um = readFile(path("um.csv"));
    for (const tqcv::FeatureInfo& f : tool::features()) {
        const double a = csvColumn(px, f.name).at(0), b = csvColumn(um, f.name).at(0);
        if (std::isnan(a)) {
            EXPECT_TRUE(std::isnan(b)) << f.name;
            continue;
        }
        EXPECT_DOUBLE_EQ(b, a * std::pow(0.25, std::max(f.lengthPower, 0))) << f.name;
    }
    const auto json = nlohmann::json::parse(readFile(path("um.json")));
    EXPECT_EQ(json[0]["pixel_size"], 0.25);
    EXPECT_EQ(json[0]["unit"], "µm");
    for (const char* bad : {"0", "-2mm", "mm", "1e999", "2 m m", "3/px"}) {
        const Run r = run({"blobs", in, "--pixel-size", bad});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find(std::string("--pixel-size '") + bad + "'"), std::string::npos)
            << r.err;
    }
}

// The new pictures and the summary are outputs like the others: never an input, never "-"
// for a picture, PNG only.
TEST_F(ToolCli, NewOutputsFollowTheOutputRules) {
    const std::string in = write("in.png", literal(kThreeBlobs));
    const std::string original = readFile(in);
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    } const cases[] = {
        {{"blobs", in, "--labels", in}, "an output never overwrites an input"},
        {{"blobs", in, "--outlines", in}, "an output never overwrites an input"},
        {{"blobs", in, "--summary", in}, "an output never overwrites an input"},
        {{"blobs", in, "--labels", path("x.png"), "--outlines", path("x.png")}, "same file"},
        {{"blobs", in, "--labels", "-"}, "--labels -"},
        {{"blobs", in, "--outlines", path("o.jpg")}, "name it *.png"},
        {{"blobs", in, "--summary", "-", "--csv", "-"}, "stdout"},
    };
    for (const Case& c : cases) {
        const Run r = run(c.args);
        EXPECT_EQ(r.code, 2) << joined(c.args);
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << joined(c.args) << "\n" << r.err;
        EXPECT_EQ(readFile(in), original);
    }
    const Run full = run({"blobs", in, "--summary", "/dev/full"});
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err.find("cannot write --summary file '/dev/full'"), std::string::npos)
        << full.err;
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
            cvTermCriteria(CV_TERMCRIT_ITER | CV_TERMCRIT_EPS, 30, 0.001));  // the defaults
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
// The two views of a stereo pair are numbered alike: a view numbered from the other end of the
// board is turned, its fits with its corners; one numbered alike, or not comparable, is kept.
TEST(CalibrateViews, NumberLikeTurnsAViewNumberedFromTheOtherEnd) {
    const auto board = [](std::vector<cv::Point2f> corners) {
        BoardDetection d;
        d.found = true;
        d.corners = corners;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            CornerFit fit;
            fit.quality = 0.5 + 0.1 * static_cast<double>(k);
            d.fits.push_back(fit);
        }
        return d;
    };
    const BoardDetection reference = board({{10, 10}, {20, 11}, {30, 12}});
    struct Case {
        const char* what;
        std::vector<cv::Point2f> view;
        bool turned;
    } const cases[] = {
        {"numbered alike", {{12, 10}, {22, 11}, {32, 12}}, false},
        {"from the other end", {{32, 12}, {22, 11}, {12, 10}}, true},
        {"another corner count", {{32, 12}, {12, 10}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardDetection view = board(c.view);
        tool::numberLike(reference, view);
        std::vector<cv::Point2f> expected = c.view;
        if (c.turned) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(view.corners, expected);
        ASSERT_EQ(view.fits.size(), c.view.size());
        EXPECT_EQ(view.fits.front().quality,
                  c.turned ? 0.5 + 0.1 * double(c.view.size() - 1) : 0.5);
    }
}

TEST(CornerFiles, EveryFormReadsTheSameCorners) {
    const std::vector<cv::Point2f> want = {{10.5f, 20.25f}, {-0.0f, 3e2f}};
    const char* const forms[] = {
        "10.5,20.25\n0,300\n",
        "x,y\n 10.5 , 20.25\r\n\n0,3e2\n",
        // A byte order mark opens the text, not the first corner's line.
        "\xEF\xBB\xBF"
        "10.5,20.25\n0,300\n",
        "\xEF\xBB\xBFx,y\n10.5,20.25\n0,300\n",
        "[[10.5, 20.25], [0, 300]]",
        "\xEF\xBB\xBF[[10.5, 20.25], [0, 300]]",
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
        {"nan,5\n", "line 1: expected x,y (two finite numbers), found 'nan,5'"},
        {"x,inf\n1,2\n", "line 1:"},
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
