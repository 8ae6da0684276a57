// End-to-end tests of the tqcv program: runs the built binary on images made here and checks
// its outputs against the library, its exit codes and its messages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>
#include <tqcvtools/threads.hpp>

#include "samples/board_views.hpp"
#include "samples/charuco_views.hpp"
#include "samples/circle_views.hpp"
#include "samples/fisheye_views.hpp"
#include "samples/stereo_views.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/folder_watch.hpp"
#include "tests/support/rendered_board.hpp"
#include "tests/support/synthetic_target.hpp"

#ifdef TQCV_EXE

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code = -1;
    bool signalled = false;
    std::string out, err;
};

std::string shellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readFile(const fs::path& path) { return tqcv::test::readFile(path.string()); }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    return fields;
}

// A fresh folder per test, and the program run in it with its output captured.
class Tqcv : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(TQCV_TEST_DATA_DIR) / "tqcv" /
              (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }

    // Runs the program in the test's folder; stdout goes to `stdoutTo` when given (such as
    // /dev/full), else to a file that is read back.
    Outcome tqcv(const std::vector<std::string>& args, const std::string& stdoutTo = "") const {
        std::string command = "cd " + shellQuote(dir.string()) + " && " + shellQuote(TQCV_EXE);
        for (const std::string& a : args) command += " " + shellQuote(a);
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        fs::remove(out);
        command += " >" + shellQuote(stdoutTo.empty() ? out.string() : stdoutTo) + " 2>" +
                   shellQuote(err.string());
        const int status = std::system(command.c_str());
        Outcome result;
        result.signalled = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::string write(const std::string& name, const cv::Mat& image) const {
        EXPECT_TRUE(cv::imwrite(path(name), image)) << name;
        return path(name);
    }

    fs::path dir;
};

// Four blobs of different sizes and grey levels on a zero background: a square with a hole,
// an L, a single pixel and a disc.
cv::Mat blobImage() {
    cv::Mat image = cv::Mat::zeros(24, 32, CV_8U);
    cv::rectangle(image, {2, 2}, {9, 9}, 200, cv::FILLED);
    cv::rectangle(image, {4, 4}, {6, 6}, 0, cv::FILLED);
    cv::rectangle(image, {14, 3}, {16, 12}, 90, cv::FILLED);
    cv::rectangle(image, {14, 12}, {22, 14}, 130, cv::FILLED);
    image.at<uchar>(20, 3) = 60;
    cv::circle(image, {26, 19}, 3, 170, cv::FILLED);
    // Texture so that the grey-level features differ between pixels.
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (image.at<uchar>(r, c))
                image.at<uchar>(r, c) += static_cast<uchar>((r * 7 + c * 3) % 11);
    return image;
}

// A chequerboard crossing of side `size` whose four fields meet at (cx, cy), softened a little.
cv::Mat crossingImage(int size, double cx, double cy) {
    cv::Mat image(size, size, CV_8U);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) image.at<uchar>(r, c) = ((c < cx) == (r < cy)) ? 40 : 210;
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.0);
    return image;
}

// The features of the tool's CSV columns, measured here with the library's own operators.
struct Column {
    const char* name;
    std::function<std::unique_ptr<COperadorBlob>(IplImage*)> make;
};

template <class Op>
Column plain(const char* name) {
    return {name, [](IplImage*) { return std::unique_ptr<COperadorBlob>(new Op()); }};
}

template <class Op>
Column onGrey(const char* name) {
    return {name, [](IplImage* grey) { return std::unique_ptr<COperadorBlob>(new Op(grey)); }};
}

const std::vector<Column>& columns() {
    static const std::vector<Column> all{
        plain<CBlobGetID>("id"),
        plain<CBlobGetArea>("area"),
        plain<CBlobGetPerimeter>("perimeter"),
        plain<CBlobGetCompactness>("compactness"),
        plain<CBlobGetLength>("length"),
        plain<CBlobGetBreadth>("breadth"),
        plain<CBlobGetElongation>("elongation"),
        plain<CBlobGetRoughness>("roughness"),
        plain<CBlobGetAreaElipseRatio>("area_elipse_ratio"),
        plain<CBlobGetAxisRatio>("axis_ratio"),
        plain<CBlobGetMajorAxisLength>("major_axis_length"),
        plain<CBlobGetMinorAxisLength>("minor_axis_length"),
        plain<CBlobGetOrientation>("orientation"),
        plain<CBlobGetOrientationCos>("orientation_cos"),
        plain<CBlobGetMinX>("min_x"),
        plain<CBlobGetMinY>("min_y"),
        plain<CBlobGetMaxX>("max_x"),
        plain<CBlobGetMaxY>("max_y"),
        plain<CBlobGetDiffX>("diff_x"),
        plain<CBlobGetDiffY>("diff_y"),
        plain<CBlobGetXCenter>("x_center"),
        plain<CBlobGetYCenter>("y_center"),
        plain<CBlobGetMinXatMinY>("min_x_at_min_y"),
        plain<CBlobGetMinYatMaxX>("min_y_at_max_x"),
        plain<CBlobGetMaxXatMaxY>("max_x_at_max_y"),
        plain<CBlobGetMaxYatMinX>("max_y_at_min_x"),
        plain<CBlobGetHullArea>("hull_area"),
        plain<CBlobGetHullPerimeter>("hull_perimeter"),
        {"mean", [](IplImage* g) { return std::unique_ptr<COperadorBlob>(new CBlobGetMean(g)); }},
        {"stddev",
         [](IplImage* g) { return std::unique_ptr<COperadorBlob>(new CBlobGetStdDev(g)); }},
        plain<CBlobGetPixelCount>("pixel_count"),
        plain<CBlobGetFilledPixelCount>("filled_pixel_count"),
        plain<CBlobGetHoleCount>("hole_count"),
        plain<CBlobGetEulerNumber>("euler_number"),
        plain<CBlobGetHoleArea>("hole_area"),
        plain<CBlobGetCentroidX>("centroid_x"),
        plain<CBlobGetCentroidY>("centroid_y"),
        plain<CBlobGetCircularity>("circularity"),
        plain<CBlobGetSolidity>("solidity"),
        plain<CBlobGetExtent>("extent"),
        plain<CBlobGetEquivalentDiameter>("equivalent_diameter"),
        plain<CBlobGetEccentricity>("eccentricity"),
        plain<CBlobGetFeretMax>("feret_max"),
        plain<CBlobGetFeretMaxAngle>("feret_max_angle"),
        plain<CBlobGetFeretMin>("feret_min"),
        plain<CBlobGetFeretMinAngle>("feret_min_angle"),
        plain<CBlobGetMinRectWidth>("min_rect_width"),
        plain<CBlobGetMinRectHeight>("min_rect_height"),
        plain<CBlobGetMinRectAngle>("min_rect_angle"),
        plain<CBlobGetMinCircleRadius>("min_circle_radius"),
        plain<CBlobGetCentralMoment20>("mu20"),
        plain<CBlobGetCentralMoment11>("mu11"),
        plain<CBlobGetCentralMoment02>("mu02"),
        plain<CBlobGetCentralMoment30>("mu30"),
        plain<CBlobGetCentralMoment21>("mu21"),
        plain<CBlobGetCentralMoment12>("mu12"),
        plain<CBlobGetCentralMoment03>("mu03"),
        plain<CBlobGetNormalizedMoment20>("nu20"),
        plain<CBlobGetNormalizedMoment11>("nu11"),
        plain<CBlobGetNormalizedMoment02>("nu02"),
        plain<CBlobGetNormalizedMoment30>("nu30"),
        plain<CBlobGetNormalizedMoment21>("nu21"),
        plain<CBlobGetNormalizedMoment12>("nu12"),
        plain<CBlobGetNormalizedMoment03>("nu03"),
        plain<CBlobGetHuMoment1>("hu1"),
        plain<CBlobGetHuMoment2>("hu2"),
        plain<CBlobGetHuMoment3>("hu3"),
        plain<CBlobGetHuMoment4>("hu4"),
        plain<CBlobGetHuMoment5>("hu5"),
        plain<CBlobGetHuMoment6>("hu6"),
        plain<CBlobGetHuMoment7>("hu7"),
        onGrey<CBlobGetGreyMin>("grey_min"),
        onGrey<CBlobGetGreyMax>("grey_max"),
        onGrey<CBlobGetGreyMedian>("grey_median"),
        onGrey<CBlobGetGreySum>("grey_sum"),
        onGrey<CBlobGetGreyCount>("grey_count"),
        onGrey<CBlobGetWeightedCentroidX>("weighted_centroid_x"),
        onGrey<CBlobGetWeightedCentroidY>("weighted_centroid_y"),
        plain<CBlobGetAreaBbox>("area_bbox"),
        plain<CBlobGetAreaConvex>("area_convex"),
        plain<CBlobGetAreaFilled>("area_filled"),
        plain<CBlobGetAxisMajorLength>("axis_major_length"),
        plain<CBlobGetAxisMinorLength>("axis_minor_length"),
        plain<CBlobGetCentroidLocalX>("centroid_local_x"),
        plain<CBlobGetCentroidLocalY>("centroid_local_y"),
        plain<CBlobGetInertiaTensor00>("inertia_tensor_0_0"),
        plain<CBlobGetInertiaTensor01>("inertia_tensor_0_1"),
        plain<CBlobGetInertiaTensor10>("inertia_tensor_1_0"),
        plain<CBlobGetInertiaTensor11>("inertia_tensor_1_1"),
        plain<CBlobGetInertiaTensorEigvals0>("inertia_tensor_eigvals_0"),
        plain<CBlobGetInertiaTensorEigvals1>("inertia_tensor_eigvals_1"),
        plain<CBlobGetPixelOrientation>("pixel_orientation"),
        plain<CBlobGetPixelPerimeter>("pixel_perimeter"),
        plain<CBlobGetPerimeterCrofton>("perimeter_crofton"),
        plain<CBlobGetFeretDiameterMax>("feret_diameter_max"),
        plain<CBlobGetAspectRatio>("aspect_ratio"),
        plain<CBlobGetRoundness>("roundness"),
        onGrey<CBlobGetIntensityMean>("intensity_mean"),
        onGrey<CBlobGetGreyMode>("grey_mode"),
        onGrey<CBlobGetGreySkewness>("grey_skewness"),
        onGrey<CBlobGetGreyKurtosis>("grey_kurtosis"),
        onGrey<CBlobGetCentroidWeightedLocalX>("centroid_weighted_local_x"),
        onGrey<CBlobGetCentroidWeightedLocalY>("centroid_weighted_local_y"),
        onGrey<CBlobGetWeightedHuMoment1>("weighted_hu1"),
        onGrey<CBlobGetWeightedHuMoment2>("weighted_hu2"),
        onGrey<CBlobGetWeightedHuMoment3>("weighted_hu3"),
        onGrey<CBlobGetWeightedHuMoment4>("weighted_hu4"),
        onGrey<CBlobGetWeightedHuMoment5>("weighted_hu5"),
        onGrey<CBlobGetWeightedHuMoment6>("weighted_hu6"),
        onGrey<CBlobGetWeightedHuMoment7>("weighted_hu7"),
    };
    return all;
}

// values[column][blob] for the labelled blobs of the grey image file, background 0.
std::vector<std::vector<double>> libraryValues(const std::string& file) {
    CIplImage grey(file.c_str(), 0);
    CBlobResult blobs(grey(), nullptr, 0);
    std::vector<std::vector<double>> values;
    for (const Column& c : columns()) values.push_back(blobs.GetSTLResult(c.make(grey()).get()));
    return values;
}

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

Csv parseCsv(const std::string& text) {
    Csv csv;
    const auto lines = splitLines(text);
    if (lines.empty()) return csv;
    csv.header = splitCsv(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) csv.rows.push_back(splitCsv(lines[i]));
    return csv;
}

double number(const std::string& text) {
    if (text == "nan") return std::nan("");
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    EXPECT_TRUE(in && in.peek() == EOF) << "not a number: " << text;
    return v;
}

TEST_F(Tqcv, HelpAndVersion) {
    const Outcome version = tqcv({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_NE(version.out.find("tqcv 1."), std::string::npos) << version.out;

    const Outcome help = tqcv({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* sub : {"blobs", "target", "corners", "calibrate", "demo"})
        EXPECT_NE(help.out.find(sub), std::string::npos) << sub;

    struct Case {
        const char* sub;
        const char* option;
    } const cases[] = {{"blobs", "--filter"},     {"target", "--min-quality"},
                       {"corners", "--corner"},   {"corners", "--board"},
                       {"calibrate", "--square"}, {"calibrate", "--plots"},
                       {"demo", "--out"}};
    for (const Case& c : cases) {
        const Outcome sub = tqcv({c.sub, "--help"});
        EXPECT_EQ(sub.code, 0) << c.sub;
        EXPECT_NE(sub.out.find(c.option), std::string::npos) << c.sub << "\n" << sub.out;
    }
    EXPECT_EQ(tqcv({}).code, 2);
    EXPECT_EQ(tqcv({"frobnicate"}).code, 2);
}

// Every CSV value is the library's operator applied to the same blob, bit for bit.
TEST_F(Tqcv, BlobsCsvEqualsTheLibrarysOperators) {
    const std::string image = write("blobs.png", blobImage());
    const Outcome run = tqcv({"blobs", image, "--csv", "out.csv"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Csv csv = parseCsv(readFile(dir / "out.csv"));
    const auto expected = libraryValues(image);

    ASSERT_EQ(csv.header.size(), columns().size() + 2);
    EXPECT_EQ(csv.header[0], "image");
    EXPECT_EQ(csv.header[1], "index");
    for (std::size_t c = 0; c < columns().size(); ++c)
        EXPECT_EQ(csv.header[c + 2], columns()[c].name);
    ASSERT_EQ(csv.rows.size(), expected[0].size());
    ASSERT_EQ(csv.rows.size(), 4u);
    for (std::size_t b = 0; b < csv.rows.size(); ++b) {
        ASSERT_EQ(csv.rows[b].size(), csv.header.size());
        EXPECT_EQ(csv.rows[b][0], image);
        EXPECT_EQ(csv.rows[b][1], std::to_string(b));
        for (std::size_t c = 0; c < columns().size(); ++c) {
            const double want = expected[c][b];
            const double got = number(csv.rows[b][c + 2]);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(got, want) << columns()[c].name << " of blob " << b;
        }
    }
}

// Each condition keeps exactly the blobs whose library value meets it.
TEST_F(Tqcv, BlobsFiltersKeepWhatTheConditionSays) {
    const std::string image = write("blobs.png", blobImage());
    const auto values = libraryValues(image);
    const std::vector<double>& area = values[1];
    std::vector<double> sorted = area;
    std::sort(sorted.begin(), sorted.end());
    const double mid = sorted[sorted.size() / 2];
    struct Case {
        std::string filter;
        std::function<bool(double)> keeps;
    } const cases[] = {
        {"area>" + std::to_string(mid), [&](double a) { return a > mid; }},
        {"area>=" + std::to_string(mid), [&](double a) { return a >= mid; }},
        {"area<" + std::to_string(mid), [&](double a) { return a < mid; }},
        {"area<=" + std::to_string(mid), [&](double a) { return a <= mid; }},
        {"area==" + std::to_string(mid), [&](double a) { return a == mid; }},
        {"area!=" + std::to_string(mid), [&](double a) { return a != mid; }},
        {"area=1.." + std::to_string(mid), [&](double a) { return 1 <= a && a <= mid; }},
        {"AREA!=1.." + std::to_string(mid), [&](double a) { return a < 1 || a > mid; }},
        {"CBlobGetArea >= 0", [](double) { return true; }},
    };
    for (const Case& c : cases) {
        const Outcome run = tqcv({"blobs", image, "--filter", c.filter, "--csv", "-"});
        ASSERT_EQ(run.code, 0) << c.filter << ": " << run.err;
        std::vector<double> kept, want;
        for (const auto& row : parseCsv(run.out).rows) kept.push_back(number(row[3]));
        for (double a : area)
            if (c.keeps(a)) want.push_back(a);
        EXPECT_EQ(kept, want) << c.filter;
    }
    // Filters apply one after the other.
    const Outcome both =
        tqcv({"blobs", "--filter", "area>1", image, "--filter", "mean>150", "--csv", "-"});
    ASSERT_EQ(both.code, 0) << both.err;
    std::size_t want = 0;
    for (std::size_t b = 0; b < area.size(); ++b) want += area[b] > 1 && values[28][b] > 150;
    EXPECT_EQ(parseCsv(both.out).rows.size(), want);
    EXPECT_GT(want, 0u);
}

// The default CSV's id, area, mean and perimeter of each blob, in labelling order: the
// reference of the selection options (the CSV itself is checked against the library above).
struct ListedBlob {
    double id, area, mean, perimeter;
};

std::size_t csvColumn(const Csv& csv, const std::string& name) {
    const auto at = std::find(csv.header.begin(), csv.header.end(), name);
    EXPECT_NE(at, csv.header.end()) << name;
    return static_cast<std::size_t>(at - csv.header.begin());
}

std::vector<double> csvIds(const Csv& csv) {
    std::vector<double> ids;
    for (const auto& row : csv.rows) ids.push_back(number(row[csvColumn(csv, "id")]));
    return ids;
}

// The ids of the blobs kept by `keep`, ordered by `key` (stably) when one is given, the first
// `top` of them.
std::vector<double> expectedIds(const std::vector<ListedBlob>& blobs,
                                const std::function<bool(const ListedBlob&)>& keep,
                                double ListedBlob::*key = nullptr, bool descending = false,
                                std::size_t top = SIZE_MAX) {
    std::vector<ListedBlob> kept;
    for (const ListedBlob& b : blobs)
        if (keep(b)) kept.push_back(b);
    if (key)
        std::stable_sort(kept.begin(), kept.end(), [&](const ListedBlob& a, const ListedBlob& b) {
            return descending ? a.*key > b.*key : a.*key < b.*key;
        });
    std::vector<double> ids;
    for (std::size_t k = 0; k < std::min(top, kept.size()); ++k) ids.push_back(kept[k].id);
    return ids;
}

std::vector<ListedBlob> listedBlobs(const Csv& csv) {
    std::vector<ListedBlob> blobs;
    for (const auto& row : csv.rows)
        blobs.push_back({number(row[csvColumn(csv, "id")]), number(row[csvColumn(csv, "area")]),
                         number(row[csvColumn(csv, "mean")]),
                         number(row[csvColumn(csv, "perimeter")])});
    return blobs;
}

// --where, --sort and --top choose and order the blobs as the conditions and orders say.
TEST_F(Tqcv, BlobsWhereSortAndTopChooseAndOrder) {
    const std::string image = write("blobs.png", blobImage());
    const Outcome all = tqcv({"blobs", image, "--csv", "-"});
    ASSERT_EQ(all.code, 0) << all.err;
    const std::vector<ListedBlob> blobs = listedBlobs(parseCsv(all.out));
    ASSERT_GE(blobs.size(), 4u);
    const auto every = [](const ListedBlob&) { return true; };
    struct Case {
        std::vector<std::string> options;
        std::vector<double> ids;
    } const cases[] = {
        {{"--where", "area>1 and mean>150"},
         expectedIds(blobs, [](const ListedBlob& b) { return b.area > 1 && b.mean > 150; })},
        {{"--where", "area<=1 or (mean>150 and not perimeter>40)"},
         expectedIds(blobs,
                     [](const ListedBlob& b) {
                         return b.area <= 1 || (b.mean > 150 && !(b.perimeter > 40));
                     })},
        {{"--where", "NOT area=0..1 AND mean<250"},
         expectedIds(
             blobs,
             [](const ListedBlob& b) { return !(b.area >= 0 && b.area <= 1) && b.mean < 250; })},
        {{"--sort", "area"}, expectedIds(blobs, every, &ListedBlob::area)},
        {{"--sort", "area:desc", "--top", "2"},
         expectedIds(blobs, every, &ListedBlob::area, true, 2)},
        {{"--top", "2"}, expectedIds(blobs, every, nullptr, false, 2)},
        {{"--filter", "area>0", "--sort", "mean:desc", "--top", "3"},
         expectedIds(
             blobs, [](const ListedBlob& b) { return b.area > 0; }, &ListedBlob::mean, true, 3)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"blobs", image, "--csv", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = tqcv(args);
        const std::string what = c.options[0] + " " + c.options[1];
        ASSERT_EQ(run.code, 0) << what << ": " << run.err;
        EXPECT_EQ(csvIds(parseCsv(run.out)), c.ids) << what;
        EXPECT_FALSE(c.ids.empty()) << what << " keeps nothing to compare";
    }
}

// --features gives the CSV and the stdout table their columns in the order asked, with the
// default table's values.
TEST_F(Tqcv, BlobsFeaturesChooseTheColumns) {
    const std::string image = write("blobs.png", blobImage());
    const Outcome all = tqcv({"blobs", image, "--csv", "-"});
    ASSERT_EQ(all.code, 0) << all.err;
    const std::vector<ListedBlob> blobs = listedBlobs(parseCsv(all.out));
    const Outcome chosen = tqcv(
        {"blobs", image, "--csv", "-", "--features", "perimeter, id,area", "--sort", "id:desc"});
    ASSERT_EQ(chosen.code, 0) << chosen.err;
    const Csv csv = parseCsv(chosen.out);
    EXPECT_EQ(csv.header, (std::vector<std::string>{"image", "index", "perimeter", "id", "area"}));
    ASSERT_EQ(csv.rows.size(), blobs.size());
    for (std::size_t k = 0; k < csv.rows.size(); ++k) {
        const ListedBlob& b = blobs[blobs.size() - 1 - k];
        EXPECT_EQ(csv.rows[k][1], std::to_string(k));
        EXPECT_EQ(number(csv.rows[k][2]), b.perimeter);
        EXPECT_EQ(number(csv.rows[k][3]), b.id);
        EXPECT_EQ(number(csv.rows[k][4]), b.area);
    }
    const Outcome table = tqcv({"blobs", image, "--features", "circularity,area"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find(" circularity       area"), std::string::npos) << table.out;
}

// Wrong names and malformed expressions are usage errors that say what is wrong.
TEST_F(Tqcv, BlobsSelectionOptionsRefuseWhatTheyCannotRead) {
    const std::string image = write("blobs.png", blobImage());
    struct Case {
        std::vector<std::string> options;
        const char* message;
    } const cases[] = {
        {{"--features", "area,bogus"}, "--features 'area,bogus': unknown feature 'bogus'"},
        {{"--features", "area,,id"}, "an empty name"},
        {{"--features", "area,AREA"}, "'AREA' comes twice"},
        {{"--sort", "bogus"}, "--sort 'bogus': unknown feature 'bogus'"},
        {{"--sort", "area:up"}, "the order after ':' is asc or desc"},
        {{"--top", "0"}, "--top"},
        {{"--where", "area>1 and"}, "a condition missing at the end"},
        {{"--where", "(area>1"}, "a '(' without its ')'"},
        {{"--where", "area>1)"}, "a ')' without its '('"},
        {{"--where", "and area>1"}, "a condition expected before 'and'"},
        {{"--where", "area>1 mean<2"}, "--where 'area>1 mean<2'"},
        {{"--where", "bogus>1"}, "unknown feature 'bogus'"},
        {{"--where", "area>x"}, "'x' is not a number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"blobs", image, "--csv", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = tqcv(args);
        EXPECT_EQ(run.code, 2) << c.options[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.options[1] << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.options[1];
    }
}

// --connectivity and --fill-holes label as the library's joining options: the same blobs in
// the same order (pixel counts and hole counts compared), and values it cannot take refused.
TEST_F(Tqcv, BlobsConnectivityAndFilledHolesAreTheLibrarysJoinings) {
    cv::Mat pixels = blobImage();
    // Pixels that join only at corners, and a blob inside the square's hole.
    pixels.at<uchar>(20, 10) = pixels.at<uchar>(21, 11) = pixels.at<uchar>(22, 12) = 99;
    pixels.at<uchar>(5, 5) = 77;
    const std::string image = write("joined.png", pixels);
    struct Case {
        std::vector<std::string> options;
        tqcv::LabelOptions joining;
    } const cases[] = {
        {{}, {8, false}},
        {{"--connectivity", "4"}, {4, false}},
        {{"--fill-holes"}, {8, true}},
        {{"--connectivity", "4", "--fill-holes"}, {4, true}},
    };
    std::set<std::vector<double>> distinct;
    for (const Case& c : cases) {
        std::vector<std::string> args{"blobs", image,        "--csv",
                                      "-",     "--features", "id,pixel_count,hole_count"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = tqcv(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const Csv csv = parseCsv(run.out);
        IplImage header = cvIplImage(pixels);
        CBlobResult blobs(&header, nullptr, 0, c.joining);
        ASSERT_EQ(csv.rows.size(), static_cast<size_t>(blobs.GetNumBlobs()));
        std::vector<double> counts;
        for (size_t i = 0; i < csv.rows.size(); ++i) {
            CBlob& blob = *blobs.GetBlob(static_cast<int>(i));
            EXPECT_EQ(number(csv.rows[i][csvColumn(csv, "pixel_count")]),
                      CBlobGetPixelCount()(blob));
            EXPECT_EQ(number(csv.rows[i][csvColumn(csv, "hole_count")]),
                      blob.GetNumInternalContours());
            counts.push_back(number(csv.rows[i][csvColumn(csv, "pixel_count")]));
        }
        distinct.insert(counts);
    }
    EXPECT_EQ(distinct.size(), 4u) << "each joining labels this image its own way";
    for (const char* bad : {"5", "four", "0"}) {
        const Outcome run = tqcv({"blobs", image, "--connectivity", bad});
        EXPECT_EQ(run.code, 2) << bad;
        EXPECT_NE(run.err.find("--connectivity"), std::string::npos) << run.err;
    }
}

// The report is the library's own; JSON, table and overlay agree with the CSV.
TEST_F(Tqcv, BlobsReportJsonTableAndOverlay) {
    const cv::Mat grey = blobImage();
    const std::string image = write("blobs.png", grey);
    const Outcome run = tqcv({"blobs", image, "--report", "report.txt", "--json", "out.json",
                              "--csv", "out.csv", "--overlay", "over.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");

    CIplImage loaded(image.c_str(), 0);
    const CBlobResult blobs(loaded(), nullptr, 0);
    std::string libraryReport = path("library-report.txt");
    blobs.PrintBlobs(&libraryReport[0]);
    EXPECT_EQ(readFile(dir / "report.txt"), readFile(libraryReport));
    EXPECT_EQ(splitLines(readFile(dir / "report.txt")).size(), 4u);

    const auto json = nlohmann::json::parse(readFile(dir / "out.json"));
    const Csv csv = parseCsv(readFile(dir / "out.csv"));
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["image"], image);
    EXPECT_EQ(json[0]["width"], 32);
    EXPECT_EQ(json[0]["labelled"], 4);
    ASSERT_EQ(json[0]["blobs"].size(), csv.rows.size());
    for (std::size_t b = 0; b < csv.rows.size(); ++b)
        for (std::size_t c = 0; c < columns().size(); ++c) {
            const auto& value = json[0]["blobs"][b][columns()[c].name];
            const double expected = number(csv.rows[b][c + 2]);
            if (std::isnan(expected))
                EXPECT_TRUE(value.is_null()) << columns()[c].name;  // JSON has no NaN
            else
                EXPECT_EQ(value.get<double>(), expected) << columns()[c].name;
        }

    const Outcome table = tqcv({"blobs", image});
    ASSERT_EQ(table.code, 0);
    EXPECT_NE(table.out.find("4 blobs"), std::string::npos) << table.out;
    EXPECT_EQ(splitLines(table.out).size(), 6u) << table.out;

    const cv::Mat overlay = cv::imread(path("over.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(overlay.size(), grey.size());
    ASSERT_EQ(overlay.channels(), 3);
    // The top row is clear of every blob and of the numbers beside them (the single pixel's
    // number is drawn beside the pixel, no longer at the image's corner).
    const cv::Vec3b background = overlay.at<cv::Vec3b>(0, 31);
    EXPECT_EQ(background, cv::Vec3b(0, 0, 0));
    const cv::Vec3b inBlob = overlay.at<cv::Vec3b>(3, 3);
    EXPECT_FALSE(inBlob[0] == inBlob[1] && inBlob[1] == inBlob[2]) << "blob pixel not coloured";
}

TEST_F(Tqcv, BlobsThresholdMaskAndColourInput) {
    // A gradient: thresholding at 100 keeps the right part, --invert the left part.
    cv::Mat gradient(10, 40, CV_8U);
    for (int c = 0; c < 40; ++c) gradient.col(c).setTo(c * 6);
    const std::string image = write("gradient.png", gradient);
    const Outcome right = tqcv({"blobs", image, "--threshold", "100", "--csv", "-"});
    ASSERT_EQ(right.code, 0) << right.err;
    ASSERT_EQ(parseCsv(right.out).rows.size(), 1u);
    EXPECT_EQ(parseCsv(right.out).rows[0][16], "17");  // min_x: 17 * 6 = 102 > 100
    const Outcome left = tqcv({"blobs", image, "--threshold", "100", "--invert", "--csv", "-"});
    ASSERT_EQ(left.code, 0) << left.err;
    ASSERT_EQ(parseCsv(left.out).rows.size(), 1u);
    EXPECT_EQ(parseCsv(left.out).rows[0][16], "0");

    // A mask that hides the left half leaves only the blobs on the right.
    cv::Mat mask = cv::Mat::zeros(24, 32, CV_8U);
    mask.colRange(12, 32).setTo(255);
    const std::string blobs = write("blobs.png", blobImage());
    const Outcome masked = tqcv({"blobs", blobs, "--mask", write("mask.png", mask), "--csv", "-"});
    ASSERT_EQ(masked.code, 0) << masked.err;
    for (const auto& row : parseCsv(masked.out).rows) EXPECT_GE(number(row[16]), 12) << row[16];
    EXPECT_EQ(parseCsv(masked.out).rows.size(), 2u);

    // A colour file is converted, the tool says so, and the values are those of its grey.
    cv::Mat colour;
    cv::cvtColor(blobImage(), colour, cv::COLOR_GRAY2BGR);
    const Outcome fromColour = tqcv({"blobs", write("colour.png", colour), "--csv", "-"});
    ASSERT_EQ(fromColour.code, 0) << fromColour.err;
    EXPECT_NE(fromColour.err.find("colour.png"), std::string::npos) << fromColour.err;
    EXPECT_NE(fromColour.err.find("converted to grey"), std::string::npos) << fromColour.err;
    const Outcome fromGrey = tqcv({"blobs", blobs, "--csv", "-"});
    const Csv a = parseCsv(fromColour.out), b = parseCsv(fromGrey.out);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i)
        EXPECT_EQ(std::vector<std::string>(a.rows[i].begin() + 1, a.rows[i].end()),
                  std::vector<std::string>(b.rows[i].begin() + 1, b.rows[i].end()));
}

// Bad input gets a message naming the file or option and a non-zero exit, never a crash.
TEST_F(Tqcv, BadInputIsReportedClearly) {
    const std::string image = write("blobs.png", blobImage());
    std::ofstream(path("text.png")) << "not an image";
    const std::string otherSize = write("small.png", cv::Mat::ones(5, 5, CV_8U) * 255);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string mention;
    } const cases[] = {
        {{"blobs", "missing.png"}, 1, "missing.png"},
        {{"blobs", "text.png"}, 1, "cannot decode 'text.png'"},
        {{"blobs", "."}, 1, "cannot read '.': is a directory"},
        {{"blobs", image, "--mask", otherSize}, 1, "--mask"},
        {{"blobs", image, "--mask", "nomask.png"}, 1, "cannot read --mask 'nomask.png'"},
        {{"blobs", image, "--filter", "areaa>3"}, 2, "unknown feature 'areaa'"},
        {{"blobs", image, "--filter", "area>>3"}, 2, "area>>3"},
        {{"blobs", image, "--filter", "area"}, 2, "--filter 'area'"},
        {{"blobs", image, "--filter", "area>x"}, 2, "'x' is not a number"},
        {{"blobs", image, "--filter", "area<5..9"}, 2, "range"},
        {{"blobs", image, "--csv", "no/such/dir/out.csv"}, 1, "no/such/dir/out.csv"},
        {{"blobs", image, "--report", "no/such/dir/r.txt"}, 1, "--report"},
        {{"blobs", image, "--overlay", "over.jpg"}, 2, "--overlay"},
        {{"blobs", image, "--csv", "-", "--json", "-"}, 2, "stdout"},
        {{"blobs", image, "--background", "300"}, 2, "--background"},
        {{"blobs", image, "--invert"}, 2, "--threshold"},
        {{"blobs", image, "--jobs", "0"}, 2, "--jobs"},
        {{"target", "missing.png"}, 1, "missing.png"},
        {{"target", image, "--levels", "3"}, 2, "--levels"},
        {{"target", image, "--offset", "1"}, 2, "--offset"},
        {{"target", image, "--ratio", "0"}, 2, "--ratio"},
        {{"target", image, "--dump", "no/such/dir/d"}, 1, "--dump"},
        {{"corners", image, "--corner", "12"}, 2, "--corner '12'"},
        {{"corners", image, "--corner", "100,5"}, 1, "outside"},
        {{"corners", "missing.png", "--corner", "1,1"}, 1, "missing.png"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const Outcome run = tqcv(c.args);
        EXPECT_FALSE(run.signalled) << line;
        EXPECT_EQ(run.code, c.code) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << line << "\n" << run.err;
    }
    // One bad image among good ones: the others are still analysed, the exit code says so.
    const Outcome mixed = tqcv({"blobs", image, "missing.png", image, "--csv", "-"});
    EXPECT_EQ(mixed.code, 1);
    EXPECT_EQ(parseCsv(mixed.out).rows.size(), 8u);
}

// One output option serving several images names a file per image.
TEST_F(Tqcv, SeveralImagesGetFilesOfTheirOwn) {
    const std::string a = write("a.png", blobImage());
    const std::string b = write("b.png", blobImage());
    const Outcome run = tqcv({"blobs", a, b, "--report", "rep.txt", "--overlay", "o-{}.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* file : {"rep.a.txt", "rep.b.txt", "o-a.png", "o-b.png"})
        EXPECT_TRUE(fs::exists(dir / file)) << file;
    EXPECT_EQ(readFile(dir / "rep.a.txt"), readFile(dir / "rep.b.txt"));

    const std::string pa = write("pa.png", crossingImage(121, 60.5, 60.5));
    const std::string pb = write("pb.png", crossingImage(121, 59.5, 61.5));
    const Outcome dumped = tqcv({"target", pa, pb, "--levels", "1", "--dump", "d"});
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    for (const char* file : {"d.pa_1.jpg", "d.pb_1.jpg"})
        EXPECT_TRUE(fs::exists(dir / file)) << file;

    // Two images of one name in different folders would overwrite each other's file.
    fs::create_directories(dir / "sub");
    const std::string again = write("sub/a.png", blobImage());
    const Outcome clash = tqcv({"blobs", a, again, "--overlay", "o.png"});
    EXPECT_EQ(clash.code, 2);
    EXPECT_NE(clash.err.find("o.a.png"), std::string::npos) << clash.err;
    EXPECT_FALSE(fs::exists(dir / "o.a.png"));
}

TEST_F(Tqcv, ParallelOutputEqualsSerialInArgumentOrder) {
    std::vector<std::string> images;
    for (int i = 0; i < 9; ++i) {
        cv::Mat image = blobImage();
        cv::rectangle(image, {0, 0}, {i, 0}, 255, cv::FILLED);  // a blob of its own length
        images.push_back(write("b" + std::to_string(i) + ".png", image));
    }
    std::vector<std::string> reversed(images.rbegin(), images.rend());
    auto blobs = [&](const std::vector<std::string>& list, const char* jobs) {
        std::vector<std::string> args{"blobs"};
        args.insert(args.end(), list.begin(), list.end());
        args.insert(args.end(), {"--csv", "-", "--jobs", jobs});
        return tqcv(args);
    };
    const Outcome serial = blobs(reversed, "1"), parallel = blobs(reversed, "4");
    ASSERT_EQ(serial.code, 0) << serial.err;
    ASSERT_EQ(parallel.code, 0) << parallel.err;
    EXPECT_EQ(parallel.out, serial.out);
    std::vector<std::string> order;
    for (const auto& row : parseCsv(serial.out).rows)
        if (order.empty() || order.back() != row[0]) order.push_back(row[0]);
    EXPECT_EQ(order, reversed);

    // Patches of different sizes, so that a worker's locators meet several sizes.
    std::vector<std::string> patches{"target"};
    const int sides[] = {121, 363, 121, 200, 363, 150};
    for (int i = 0; i < 6; ++i)
        patches.push_back(
            write("p" + std::to_string(i) + ".png",
                  crossingImage(sides[i], sides[i] / 2 + 0.5 + i % 3, sides[i] / 2 - 0.5)));
    std::vector<std::string> one = patches, four = patches;
    one.insert(one.end(), {"--jobs", "1", "--json"});
    four.insert(four.end(), {"--jobs", "4", "--json"});
    const Outcome t1 = tqcv(one), t4 = tqcv(four);
    EXPECT_EQ(t1.code, t4.code);
    EXPECT_EQ(t4.out, t1.out);
    EXPECT_EQ(t4.err, t1.err);
    EXPECT_EQ(nlohmann::json::parse(t1.out).size(), 6u);
}

// --threads changes how fast, never what: a million-pixel image's table is the same on one
// thread and on several.
TEST_F(Tqcv, BlobsOnSeveralThreadsEqualOneThread) {
    cv::Mat noise(1100, 1000, CV_32F), blurred;
    cv::RNG(4).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 2.0);
    const std::string image = write("large.png", blurred > 0.5);
    const int before = tqcv::getNumThreads();
    const Outcome one = tqcv({"blobs", image, "--csv", "-", "--threads", "1"});
    const Outcome several = tqcv({"blobs", image, "--csv", "-", "--threads", "6"});
    tqcv::setNumThreads(before);
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(several.code, 0) << several.err;
    EXPECT_GT(parseCsv(one.out).rows.size(), 500u);
    EXPECT_EQ(several.out, one.out);
    EXPECT_NE(tqcv({"blobs", image, "--threads", "0"}).code, 0) << "a count below 1";
}

TEST_F(Tqcv, TargetFindsTheCrossing) {
    struct Case {
        int side;
        double x, y;
        const char* levels;
    } const cases[] = {{121, 60.5, 60.5, "1"}, {121, 58.5, 63.5, "1"}, {363, 181.5, 178.5, "2"}};
    for (const Case& c : cases) {
        const std::string image = write("patch.png", crossingImage(c.side, c.x, c.y));
        const Outcome run = tqcv({"target", image, "--levels", c.levels, "--json", "--log"});
        ASSERT_EQ(run.code, 0) << run.err;
        const auto json = nlohmann::json::parse(run.out);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_TRUE(json[0]["ok"].get<bool>());
        EXPECT_NEAR(json[0]["x"].get<double>(), c.x, 0.5) << c.side;
        EXPECT_NEAR(json[0]["y"].get<double>(), c.y, 0.5) << c.side;
        EXPECT_GT(json[0]["quality"].get<double>(), 0.6);
        // Four information lines per pass, tags gone.
        const auto& log = json[0]["log"];
        EXPECT_EQ(log.size(), std::string(c.levels) == "2" ? 8u : 4u) << log.dump();
        for (const auto& line : log) {
            EXPECT_EQ(line.get<std::string>().find('<'), std::string::npos) << line;
            EXPECT_EQ(line.get<std::string>().rfind("CalcCorr Ctr: (", 0), 0u) << line;
        }
    }
    // The plain output, with an offset and a dump.
    const std::string image = write("patch.png", crossingImage(363, 181.5, 178.5));
    const Outcome plain = tqcv({"target", image, "--offset", "100,50", "--dump", "d"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    const Outcome json = tqcv({"target", image, "--json"});
    const auto j = nlohmann::json::parse(json.out)[0];
    std::ostringstream want;
    want.imbue(std::locale::classic());
    want << std::fixed;
    want.precision(4);
    want << image << ": x=" << j["x"].get<double>() + 100 << " y=" << j["y"].get<double>() + 50
         << " quality=" << j["quality"].get<double>()
         << " corner_quality=" << j["corner_quality"].get<double>() << "\n";
    EXPECT_EQ(plain.out, want.str());
    for (const char* dump : {"d_2.jpg", "d_1.jpg"}) {
        const cv::Mat montage = cv::imread(path(dump));
        EXPECT_EQ(montage.size(), cv::Size(3630, 2178)) << dump;
    }
}

// --montage: each pass's montage for a screen, titled and captioned, from the same dump the
// locator writes; without --dump the dump goes to a scratch folder that is removed.
TEST_F(Tqcv, TargetMontageFitsAScreenAndLeavesNoDump) {
    const std::string image = write("patch.png", crossingImage(363, 181.5, 178.5));
    // The scratch folder is made in the temporary folder the tool is given, and goes.
    const fs::path scratch = dir / "tmp";
    fs::create_directories(scratch);
    const char* const previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    setenv("TMPDIR", scratch.c_str(), 1);
    const Outcome run = tqcv({"target", image, "--montage", "m"});
    if (previous)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(scratch));
    for (const char* name : {"m_2.png", "m_1.png"}) {
        const cv::Mat montage = cv::imread(path(name), cv::IMREAD_COLOR);
        ASSERT_FALSE(montage.empty()) << name;
        EXPECT_EQ(montage.cols, 1500) << name;
        EXPECT_LT(montage.rows, 1100) << name;
        // The title band and the caption strips hold text: light pixels on the dark ground.
        cv::Mat title;
        cv::inRange(montage(cv::Rect(0, 0, 1500, 50)), cv::Scalar::all(200), cv::Scalar::all(255),
                    title);
        EXPECT_GT(cv::countNonZero(title), 500) << name;
    }
    EXPECT_FALSE(fs::exists(path("m_2.jpg")));
    // The tiles are the locator's own montage scaled down: the working image's tile of the
    // first pass is the dump's, resized.
    ASSERT_EQ(tqcv({"target", image, "--dump", "d", "--montage", "both"}).code, 0);
    const cv::Mat dump = cv::imread(path("d_2.jpg"), cv::IMREAD_COLOR);
    const cv::Mat montage = cv::imread(path("both_2.png"), cv::IMREAD_COLOR);
    cv::Mat tile;
    cv::resize(dump(cv::Rect(726, 0, 726, 726)), tile, cv::Size(300, 300), 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(tile, montage(cv::Rect(300, 52, 300, 300)), cv::NORM_INF), 2.0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"target", image, "--montage", "-"},
             {"target", write("p_2.png", crossingImage(363, 181.5, 178.5)), "--montage", "p"}}) {
        const Outcome bad = tqcv(args);
        EXPECT_EQ(bad.code, 2) << bad.err;
        EXPECT_NE(bad.err.find("--montage"), std::string::npos) << bad.err;
    }
}

// The text of the locator's last failure fragment, tags removed, blanks collapsed.
std::string libraryFailure(const std::string& file, int levels, double ratio) {
    CIplImage patch(file.c_str(), 0);
    CalcPOI locator(ratio);
    double x = 0, y = 0, quality = 0;
    std::string log;
    EXPECT_FALSE(locator.run(patch(), 0, 0, x, y, quality, levels, nullptr, &log)) << file;
    const std::size_t begin = log.rfind("<font color='red'>");
    EXPECT_NE(begin, std::string::npos) << log;
    std::string text, plain;
    bool inTag = false;
    for (char c : log.substr(begin, log.find("<br>", begin) - begin)) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    std::istringstream words(text);
    for (std::string w; words >> w;) plain += (plain.empty() ? "" : " ") + w;
    return plain;
}

TEST_F(Tqcv, TargetFailureNamesTheStage) {
    const std::string good = write("good.png", crossingImage(121, 60.5, 60.5));
    struct Case {
        std::string patch;
        int levels;
        double ratio;
    } const cases[] = {
        {write("far.png", crossingImage(121, 15.5, 15.5)), 1, 1.0 / 3.0},
        // A window as large as the patch leaves no room for the second pass.
        {write("wide.png", crossingImage(121, 60.5, 60.5)), 2, 1.0},
    };
    for (const Case& c : cases) {
        const std::string stage = libraryFailure(c.patch, c.levels, c.ratio);
        ASSERT_FALSE(stage.empty());
        const Outcome run = tqcv({"target", good, c.patch, "--levels", std::to_string(c.levels),
                                  "--ratio", std::to_string(c.ratio)});
        EXPECT_EQ(run.code, 1) << c.patch;
        EXPECT_NE(run.err.find("'" + c.patch + "': location failed: " + stage), std::string::npos)
            << stage << "\n"
            << run.err;
        if (c.ratio < 1.0) {
            EXPECT_EQ(splitLines(run.out).size(), 1u) << run.out;
            EXPECT_EQ(run.out.rfind(good + ": x=", 0), 0u) << run.out;
        }
        const Outcome logged = tqcv({"target", c.patch, "--levels", std::to_string(c.levels),
                                     "--ratio", std::to_string(c.ratio), "--log"});
        EXPECT_NE(logged.out.find("  error: " + stage + "\n"), std::string::npos) << logged.out;
    }
}

TEST_F(Tqcv, CornersRefinesOntoTheCrossing) {
    const std::string image = write("board.png", crossingImage(200, 100.5, 99.5));
    const Outcome run =
        tqcv({"corners", image, "--corner", "97,102", "--corner", "100,99", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["corners"].size(), 2u);
    for (const auto& corner : json["corners"]) {
        EXPECT_NEAR(corner["x"].get<double>(), 100.5, 0.5) << corner;
        EXPECT_NEAR(corner["y"].get<double>(), 99.5, 0.5) << corner;
    }
    EXPECT_EQ(json["corners"][0]["from"], nlohmann::json::array({97, 102}));

    const Outcome text = tqcv({"corners", image, "--corner", "97,102", "--win", "9"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out.rfind("corner 0: (97, 102) -> (", 0), 0u) << text.out;
}

TEST_F(Tqcv, DemoWritesAndListsItsFiles) {
    const Outcome run = tqcv({"demo", "--out", "demo"});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* file :
         {"blobs-report.txt", "blobs.csv", "blobs.json", "blobs-overlay.png", "blobs-labels.png",
          "blobs-report.html", "crossing.json", "crossing-dump_2.jpg", "crossing-dump_1.jpg",
          "crossing-montage_2.png", "crossing-montage_1.png", "camera.yml",
          "calibration-plots/errors.png", "calibration-plots/coverage.png",
          "calibration-report.html", "rig.yml"}) {
        EXPECT_TRUE(fs::exists(dir / "demo" / file)) << file;
        EXPECT_NE(run.out.find(std::string("demo/") + file), std::string::npos) << file;
    }
    EXPECT_NE(run.out.find("crossing at x="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("blobs kept of"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("camera from 8 of 8 images"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(dir / "demo" / "calibration-plots" / "residuals-view-01.png"));
    EXPECT_TRUE(fs::exists(dir / "demo" / "undistorted" / "view-08.png"));
    EXPECT_NE(run.out.find("rig from 10 of 10 pairs"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(dir / "demo" / "stereo-plots" / "rectified-left-10.png"));
}

// The bundled calibration views and their true corners, from the camera they were rendered with.
std::string boardView(std::size_t i) {
    return (fs::path(TQCV_SAMPLES_DIR) / "board" / tqcv::samples::boardViewName(i)).string();
}

std::vector<cv::Point2d> boardTruth(std::size_t i) {
    return tqcv::test::trueCorners(tqcv::samples::boardViewCamera(),
                                   tqcv::samples::boardViewPoses()[i],
                                   tqcv::samples::boardViewBoard());
}

// RMS distance between found and true corners, in the board's order or reversed: a board of
// 9 x 6 corners looks the same turned by 180 degrees, so the detection may start at either end.
double rmsToTruth(const std::vector<cv::Point2d>& found, const std::vector<cv::Point2d>& truth) {
    if (found.size() != truth.size() || found.empty()) return 1e9;
    double forward = 0, backward = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const cv::Point2d a = found[i] - truth[i], b = found[i] - truth[truth.size() - 1 - i];
        forward += a.dot(a);
        backward += b.dot(b);
    }
    return std::sqrt(std::min(forward, backward) / found.size());
}

std::vector<cv::Point2d> cornersOf(const nlohmann::json& image) {
    std::vector<cv::Point2d> corners;
    for (const auto& c : image["corners"])
        corners.emplace_back(c["x"].get<double>(), c["y"].get<double>());
    return corners;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : splitLines(text)) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Every method finds the board's corners near the true ones; the bounds are loose (the
// benchmarks measure accuracy), but a wrong order, a wrong convention or a corner at another
// crossing breaks them.
TEST_F(Tqcv, CornersOfABoardMatchTheRenderedTruth) {
    struct Case {
        const char* method;
        double bound;
    } const cases[] = {{"symmetric", 0.05}, {"locator", 0.15}, {"opencv", 0.25}, {"legacy", 0.25}};
    for (const Case& c : cases) {
        const Outcome run = tqcv({"corners", boardView(0), boardView(4), "--board", "9x6",
                                  "--method", c.method, "--json"});
        // The locator has no fallback where it fails (16 corners of view 5), nor has
        // tqcvFindCornerSubPix on a corner by itself: those corners fail, are named, and the
        // run exits 1. The other methods refine them all.
        const std::string method = c.method;
        const bool all = method == "symmetric" || method == "opencv";
        ASSERT_EQ(run.code, all ? 0 : 1) << c.method << "\n" << run.err;
        const std::vector<nlohmann::json> images = jsonLines(run.out);
        ASSERT_EQ(images.size(), 2u) << run.out;
        for (std::size_t k = 0; k < 2; ++k) {
            const nlohmann::json& image = images[k];
            EXPECT_EQ(image["method"], c.method);
            EXPECT_EQ(image["board"], nlohmann::json::array({9, 6}));
            ASSERT_EQ(image["corners"].size(), 54u);
            const std::vector<cv::Point2d> truth = boardTruth(k == 0 ? 0 : 4);
            const cv::Point2d first = cornersOf(image)[0];
            const bool reversed = cv::norm(first - truth[53]) < cv::norm(first - truth[0]);
            std::vector<cv::Point2d> found, expected;
            int passed = 0;
            for (std::size_t i = 0; i < 54; ++i) {
                const auto& corner = image["corners"][i];
                if (!corner["passed"].get<bool>()) {
                    EXPECT_FALSE(all) << c.method << " " << corner;
                    continue;
                }
                ++passed;
                EXPECT_GE(corner["quality"].get<double>(), 0.75) << corner;
                EXPECT_GT(corner["sd"][0].get<double>(), 0) << corner;
                found.emplace_back(corner["x"].get<double>(), corner["y"].get<double>());
                expected.push_back(truth[reversed ? 53 - i : i]);
            }
            EXPECT_GE(passed, all ? 54 : 30) << c.method;
            EXPECT_EQ(image["ok"].get<bool>(), passed == 54);
            EXPECT_EQ(image["corners"][10]["row"], 1);
            EXPECT_EQ(image["corners"][10]["column"], 1);
            EXPECT_LT(rmsToTruth(found, expected), c.bound) << c.method << " view " << k;
        }
    }
}

// The CSV, the JSON file and the overlays of one run hold the same corners.
TEST_F(Tqcv, CornersCsvJsonAndOverlayAgree) {
    const Outcome run = tqcv({"corners", boardView(1), boardView(2), "--board", "9x6", "--csv",
                              "c.csv", "--json", "c.json", "--overlay", "o.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(splitLines(run.out).size(), 2u) << run.out;
    EXPECT_NE(run.out.find(boardView(1) + ": 54 corners of the 9x6 board (symmetric, win "),
              std::string::npos)
        << run.out;
    const std::vector<std::string> rows = splitLines(readFile(dir / "c.csv"));
    ASSERT_EQ(rows.size(), 1u + 2 * 54);
    EXPECT_EQ(rows[0].rfind("image,index,row,column,from_x,from_y,x,y,refined,passed,quality,", 0),
              0u);
    const std::vector<nlohmann::json> images = jsonLines(readFile(dir / "c.json"));
    ASSERT_EQ(images.size(), 2u);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> f = splitCsv(rows[r]);
        ASSERT_EQ(f.size(), 18u) << rows[r];
        const auto& corner = images[(r - 1) / 54]["corners"][(r - 1) % 54];
        EXPECT_EQ(std::stod(f[6]), corner["x"].get<double>()) << rows[r];
        EXPECT_EQ(std::stod(f[7]), corner["y"].get<double>()) << rows[r];
        EXPECT_EQ(std::stod(f[10]), corner["quality"].get<double>()) << rows[r];
        EXPECT_EQ(f[9], "1");
    }
    for (const char* overlay : {"o.view-02.png", "o.view-03.png"}) {
        const cv::Mat picture = cv::imread(path(overlay), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(picture.size(), cv::Size(800, 600)) << overlay;
        EXPECT_EQ(picture.channels(), 3) << overlay;
    }
}

// Corners given in a file (CSV or JSON, one per image with {}) or typed are refined onto the
// true crossings from half a pixel and more away.
TEST_F(Tqcv, GivenCornersAreRefinedOntoTheCrossings) {
    const std::vector<cv::Point2d> truth = boardTruth(3);
    std::ofstream csv(path("view-04.csv"));
    csv << "x,y\n";
    std::string json = "[";
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const double dx = (i % 3 == 0 ? 0.6 : -0.4), dy = (i % 2 == 0 ? 0.5 : -0.7);
        csv << truth[i].x + dx << "," << truth[i].y + dy << "\n";
        json += std::string(i ? ", " : "") + "[" + std::to_string(truth[i].x + dx) + ", " +
                std::to_string(truth[i].y + dy) + "]";
    }
    csv.close();
    std::ofstream(path("view-04.json")) << json << "]\n";
    for (const char* file : {"view-04.csv", "{}.json"}) {
        const Outcome run = tqcv(
            {"corners", boardView(3), "--corners", path(file), "--board", "9x6", "--json", "-"});
        ASSERT_EQ(run.code, 0) << file << "\n" << run.err;
        const nlohmann::json image = nlohmann::json::parse(run.out);
        EXPECT_EQ(image["method"], "symmetric");
        // Without the reversed order: the corners keep the file's order.
        std::vector<cv::Point2d> found = cornersOf(image);
        double sum = 0;
        for (std::size_t i = 0; i < found.size(); ++i)
            sum += std::pow(cv::norm(found[i] - truth[i]), 2);
        EXPECT_LT(std::sqrt(sum / found.size()), 0.05) << file;
        EXPECT_EQ(image["corners"][0]["from"].size(), 2u);
    }
    // Typed corners with a method, in the per-corner text form.
    const Outcome typed =
        tqcv({"corners", boardView(3), "--corner",
              std::to_string(truth[0].x + 0.5) + "," + std::to_string(truth[0].y), "--corner",
              std::to_string(truth[1].x) + "," + std::to_string(truth[1].y - 0.6), "--method",
              "symmetric"});
    ASSERT_EQ(typed.code, 0) << typed.err;
    const std::vector<std::string> lines = splitLines(typed.out);
    ASSERT_EQ(lines.size(), 2u) << typed.out;
    EXPECT_EQ(lines[1].rfind("corner 1: (", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" quality "), std::string::npos) << lines[1];
}

// Where there is no chequerboard, corners fail: no board is found, and corners placed on a
// photograph-like image fall below the quality threshold (exit 1, each named), unless it is
// lowered.
TEST_F(Tqcv, CornersFailWhereThereIsNoCrossing) {
    const std::string clutter =
        write("clutter.png", tqcv::test::renderClutter(cv::Size(320, 240), 3));
    const Outcome board = tqcv({"corners", clutter, "--board", "9x6"});
    EXPECT_EQ(board.code, 1);
    EXPECT_NE(board.err.find("'" + clutter + "': no 9x6 chequerboard found"), std::string::npos)
        << board.err;
    std::ofstream(path("points.csv")) << "60,60\n160,120\n250,90\n";
    const Outcome points = tqcv(
        {"corners", clutter, "--corners", path("points.csv"), "--method", "symmetric", "--json"});
    EXPECT_EQ(points.code, 1) << points.err;
    const nlohmann::json image = nlohmann::json::parse(points.out);
    EXPECT_FALSE(image["ok"].get<bool>());
    for (const auto& corner : image["corners"]) EXPECT_FALSE(corner["passed"].get<bool>());
    EXPECT_NE(points.err.find("corner 0 at ("), std::string::npos) << points.err;
    // A flat patch bounds no error: OpenCV's method moves nothing there, and its uncertainty
    // is infinite (null in JSON), never 0.
    const std::string flat = write("flat.png", cv::Mat(61, 61, CV_8U, cv::Scalar(128)));
    const Outcome still = tqcv({"corners", flat, "--corner", "30,30", "--method", "opencv"});
    EXPECT_EQ(still.code, 1) << still.err;
    EXPECT_NE(still.out.find("sd inf inf"), std::string::npos) << still.out;
    const Outcome json =
        tqcv({"corners", flat, "--corner", "30,30", "--method", "opencv", "--json"});
    const nlohmann::json sd = nlohmann::json::parse(json.out)["corners"][0]["sd"];
    EXPECT_TRUE(sd[0].is_null() && sd[1].is_null()) << json.out;
}

// The locator's own quality is high on textures and on centres of squares; target takes a
// result only where the point-symmetry quality reaches --min-quality (0.75 by default).
TEST_F(Tqcv, TargetRejectsTexturesAndSquareCentres) {
    // A crop of a chequerboard centred on a square: the middle square whole, its neighbours
    // round it.
    tqcv::test::TargetSpec board;
    board.width = board.height = 363;
    board.squareSide = 121.0 / 3;
    board.cx = 181 + board.squareSide / 2;
    board.cy = 181 + board.squareSide / 2;
    board.angleDeg = 3;
    board.blurSigma = 1;
    board.noiseSigma = 2;
    board.supersample = 8;
    const cv::Mat crop = tqcv::test::renderTarget(board)(cv::Rect(121, 121, 121, 121)).clone();
    const std::string texture =
        write("texture.png", tqcv::test::renderClutter(cv::Size(121, 121), 1));
    for (const std::string& patch : {texture, write("squares.png", crop)}) {
        const Outcome refused = tqcv({"target", patch, "--levels", "1"});
        EXPECT_EQ(refused.code, 1) << patch;
        EXPECT_NE(refused.err.find("not taken as a chequerboard crossing: corner quality "),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("is below --min-quality 0.75"), std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.out, "");
        // The locator itself took it: only the threshold refuses it.
        const Outcome taken =
            tqcv({"target", patch, "--levels", "1", "--min-quality", "-1", "--json"});
        ASSERT_EQ(taken.code, 0) << patch << "\n" << taken.err;
        const auto json = nlohmann::json::parse(taken.out)[0];
        EXPECT_GT(json["quality"].get<double>(), 0.75) << json;
        EXPECT_LT(json["corner_quality"].get<double>(), 0.75) << json;
    }
    const Outcome sample =
        tqcv({"target", (fs::path(TQCV_SAMPLES_DIR) / "crossing.png").string(), "--json"});
    ASSERT_EQ(sample.code, 0) << sample.err;
    EXPECT_GT(nlohmann::json::parse(sample.out)[0]["corner_quality"].get<double>(), 0.99);
}

// RMS distance of each row of board corners from its straight line: lens distortion bends
// the rows, undistortion straightens them.
double rowBending(const cv::Mat& image) {
    std::vector<cv::Point2f> corners;
    if (!cv::findChessboardCorners(image, cv::Size(9, 6), corners)) return -1;
    cv::cornerSubPix(image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    double sum = 0;
    for (int row = 0; row < 6; ++row) {
        const std::vector<cv::Point2f> line(corners.begin() + row * 9,
                                            corners.begin() + row * 9 + 9);
        cv::Vec4f fit;
        cv::fitLine(line, fit, cv::DIST_L2, 0, 0.001, 0.001);
        for (const cv::Point2f& p : line) {
            const double d = (p.x - fit[2]) * fit[1] - (p.y - fit[3]) * fit[0];
            sum += d * d;
        }
    }
    return std::sqrt(sum / 54);
}

// A calibration from the bundled views gives back the camera they were rendered with; the
// camera file is read with OpenCV's FileStorage under the key names of OpenCV's calibration
// sample; a view without a board is listed and skipped; undistorted copies have straight rows.
TEST_F(Tqcv, CalibrateRecoversTheRenderedCamera) {
    std::vector<std::string> args = {"calibrate"};
    for (std::size_t i = 0; i < 8; ++i) args.push_back(boardView(i));
    args.push_back(write("clutter.png", tqcv::test::renderClutter(cv::Size(800, 600), 4)));
    for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml", "--plots",
                          "plots", "--undistort", "flat"})
        args.push_back(a);
    const Outcome run = tqcv(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(path("clutter.png") + ": no 9x6 chequerboard found, skipped"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("camera from 8 of 9 images"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("RMS reprojection error "), std::string::npos) << run.out;
    // Beside it the error of each view left out, the figure to expect on a new view.
    EXPECT_NE(run.out.find("held-out error "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("per image (px): RMS, held-out"), std::string::npos) << run.out;

    cv::FileStorage file(path("camera.yml"), cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_EQ(static_cast<int>(file["image_width"]), 800);
    EXPECT_EQ(static_cast<int>(file["image_height"]), 600);
    cv::Mat k, d, perView;
    file["camera_matrix"] >> k;
    file["distortion_coefficients"] >> d;
    file["per_view_reprojection_errors"] >> perView;
    ASSERT_EQ(k.size(), cv::Size(3, 3));
    ASSERT_EQ(d.total(), 5u);
    EXPECT_EQ(perView.total(), 8u);
    const double rms = static_cast<double>(file["avg_reprojection_error"]);
    EXPECT_GT(rms, 0);
    EXPECT_LT(rms, 0.05);
    const tqcv::test::Camera truth = tqcv::samples::boardViewCamera();
    EXPECT_NEAR(k.at<double>(0, 0), truth.fx, 1.0);
    EXPECT_NEAR(k.at<double>(1, 1), truth.fy, 1.0);
    EXPECT_NEAR(k.at<double>(0, 2), truth.cx, 1.0);
    EXPECT_NEAR(k.at<double>(1, 2), truth.cy, 1.0);
    EXPECT_NEAR(d.at<double>(0), truth.k1, 0.01);
    EXPECT_NEAR(d.at<double>(2), truth.p1, 0.0005);
    EXPECT_NEAR(d.at<double>(3), truth.p2, 0.0005);
    // What a user needs to trust and reuse the file: each view's image and held-out error (the
    // view without a board is not among them), the intrinsics' standard deviations, the
    // projection uncertainty the run printed, and how the corners were found.
    const cv::FileNode views = file["views"];
    ASSERT_EQ(views.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<std::string>(views[i]["image"]),
                  boardView(static_cast<std::size_t>(i)));
        EXPECT_GT(static_cast<double>(views[i]["held_out_error"]), 0);
    }
    EXPECT_GT(static_cast<double>(file["avg_held_out_reprojection_error"]), 0);
    cv::Mat sd;
    file["std_deviations_intrinsics"] >> sd;
    ASSERT_GE(sd.total(), 9u);
    EXPECT_GT(sd.at<double>(0), 0);
    const double centre = static_cast<double>(file["projection_uncertainty"]["centre"]);
    const double corner = static_cast<double>(file["projection_uncertainty"]["top_left"]);
    EXPECT_GT(centre, 0);
    EXPECT_GT(corner, 5 * centre);  // no board reaches the image's corners
    char printed[32];
    std::snprintf(printed, sizeof printed, "centre %.4f;", centre);
    EXPECT_NE(run.out.find("projection uncertainty (px, worst direction, points at infinity): " +
                           std::string(printed)),
              std::string::npos)
        << run.out;
    EXPECT_EQ(static_cast<std::string>(file["settings"]["method"]), "symmetric");
    EXPECT_EQ(static_cast<std::string>(file["settings"]["min_quality"]), "0.75");

    for (const char* plot : {"plots/errors.png", "plots/coverage.png", "plots/uncertainty.png"})
        EXPECT_FALSE(cv::imread(path(plot)).empty()) << plot;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string name = tqcv::samples::boardViewName(i);
        EXPECT_EQ(cv::imread(path("plots/residuals-" + name)).size(), cv::Size(800, 600)) << name;
        const cv::Mat flat = cv::imread(path("flat/" + name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(flat.size(), cv::Size(800, 600)) << name;
        EXPECT_EQ(flat.type(), CV_8UC1) << name;
        const cv::Mat original = cv::imread(boardView(i), cv::IMREAD_UNCHANGED);
        const double before = rowBending(original), after = rowBending(flat);
        // Measured: 0.11 to 0.36 px before, 0.025 px at most after.
        EXPECT_GT(before, 0.08) << name;
        EXPECT_GE(after, 0) << name;
        EXPECT_LT(after, 0.04) << name;
    }
    // The view without a board is undistorted too: one camera took them all.
    EXPECT_TRUE(fs::exists(dir / "flat" / "clutter.png"));
    EXPECT_FALSE(fs::exists(dir / "plots" / "residuals-clutter.png"));
}

TEST_F(Tqcv, CalibrateWithoutAnyBoardFails) {
    const std::string clutter =
        write("clutter.png", tqcv::test::renderClutter(cv::Size(320, 240), 5));
    const Outcome run = tqcv({"calibrate", clutter, "missing.png", "--board", "9x6", "--square",
                              "25", "--out", "camera.yml"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("'missing.png'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no 9x6 chequerboard found in any of the 2 images; nothing to "
                           "calibrate"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "camera.yml"));
}

// A run that cannot use every view it was given writes nothing: the camera file of an earlier
// run stays as it was. The camera's size is the one most views share, whichever comes first.
TEST_F(Tqcv, CalibrateThatFailsKeepsTheCameraFile) {
    std::vector<std::string> good;
    for (std::size_t i = 0; i < 8; ++i) good.push_back(boardView(i));
    const auto calibrate = [&](std::vector<std::string> images) {
        images.insert(images.begin(), "calibrate");
        for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml"})
            images.push_back(a);
        return tqcv(images);
    };
    ASSERT_EQ(calibrate(good).code, 0);
    const std::string before = readFile(dir / "camera.yml");
    cv::Mat smaller;
    cv::resize(cv::imread(boardView(0), cv::IMREAD_GRAYSCALE), smaller, cv::Size(640, 480), 0, 0,
               cv::INTER_AREA);
    const std::string small = write("small.png", smaller);
    const auto with = [&](std::vector<std::string> front) {
        front.insert(front.end(), good.begin(), good.end());
        return front;
    };
    struct Case {
        const char* what;
        std::vector<std::string> images;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"a smaller view first", with({small}), 1,
         "small.png' is 640x480, and 8 of the 9 views with a board are 800x600"},
        {"a file that is not there", with({"missing.png"}), 1, "nothing written"},
        {"one view", {good[0]}, 1, "1 view, and calibration takes at least 3"},
        {"a file given twice", with({good[3]}), 2, "given before; a view counts once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = calibrate(c.images);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(readFile(dir / "camera.yml"), before);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"camera.yml", "small.png", "stderr.txt", "stdout.txt"}));
}

// calibrate takes a view only when every corner passes the corner-quality gate of tqcv corners
// (the same option and default), and refuses fewer views than --min-views.
TEST_F(Tqcv, CalibrateKeepsOnlyViewsThatPassTheQualityGate) {
    std::vector<std::string> views;
    for (std::size_t i = 0; i < 8; ++i) views.push_back(boardView(i));
    const auto calibrate = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"calibrate"};
        args.insert(args.end(), views.begin(), views.end());
        for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml"})
            args.push_back(a);
        args.insert(args.end(), options.begin(), options.end());
        return tqcv(args);
    };
    // Each view's lowest corner quality, as the run prints it.
    const Outcome all = calibrate({"--min-quality", "-1"});
    ASSERT_EQ(all.code, 0) << all.err;
    std::vector<double> lowest;
    for (const std::string& view : views) {
        const std::size_t at = all.out.find(view + ": 54 corners");
        ASSERT_NE(at, std::string::npos) << all.out;
        const std::size_t q = all.out.find("quality ", at) + 8;
        lowest.push_back(std::stod(all.out.substr(q, 6)));
    }
    // A gate between the views' lowest qualities keeps exactly the views above it.
    std::vector<double> sorted = lowest;
    std::sort(sorted.begin(), sorted.end());
    char gateText[32];
    std::snprintf(gateText, sizeof gateText, "%.5f", (sorted[3] + sorted[4]) / 2);
    const double gate = std::stod(gateText);
    const Outcome gated = calibrate({"--min-quality", gateText});
    ASSERT_EQ(gated.code, 0) << gated.err;
    const auto kept =
        std::count_if(lowest.begin(), lowest.end(), [&](double q) { return q >= gate; });
    EXPECT_NE(gated.out.find("camera from " + std::to_string(kept) + " of 8 images"),
              std::string::npos)
        << gated.out;
    for (std::size_t i = 0; i < views.size(); ++i)
        if (lowest[i] < gate) {
            const std::size_t line = gated.out.find(views[i] + ": ");
            ASSERT_NE(line, std::string::npos);
            const std::string text = gated.out.substr(line, gated.out.find('\n', line) - line);
            EXPECT_NE(text.find(" corners below --min-quality "), std::string::npos) << text;
            EXPECT_NE(text.find(", skipped"), std::string::npos) << text;
        }
    // No view passes a gate above every corner; fewer views than --min-views are refused.
    const Outcome none = calibrate({"--min-quality", "1"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no view of the 8 images passed --min-quality 1"), std::string::npos)
        << none.err;
    const Outcome few = calibrate({"--min-views", "9"});
    EXPECT_EQ(few.code, 1);
    EXPECT_NE(few.err.find("8 views, and calibration takes at least 9"), std::string::npos)
        << few.err;
}

// A view that does not fit the others (a view zoomed by 4 %, as a lens refocused) is listed as
// outlying, and --drop-outliers calibrates without it; a clean set lists none.
TEST_F(Tqcv, CalibrateListsOutlyingViewsAndCanDropThem) {
    std::vector<std::string> views;
    for (std::size_t i = 0; i < 8; ++i) views.push_back(boardView(i));
    const cv::Mat original = cv::imread(boardView(2), cv::IMREAD_GRAYSCALE);
    cv::Mat zoomed;
    cv::warpAffine(original, zoomed, cv::getRotationMatrix2D(cv::Point2f(400, 300), 0, 1.04),
                   original.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const std::string odd = write("zoomed.png", zoomed);
    const auto calibrate = [&](std::vector<std::string> images, bool drop) {
        std::vector<std::string> args = {"calibrate"};
        args.insert(args.end(), images.begin(), images.end());
        for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml"})
            args.push_back(a);
        if (drop) args.push_back("--drop-outliers");
        return tqcv(args);
    };
    const Outcome clean = calibrate(views, false);
    ASSERT_EQ(clean.code, 0) << clean.err;
    EXPECT_NE(clean.out.find("median + 3 MAD): none"), std::string::npos) << clean.out;
    std::vector<std::string> withOdd = views;
    withOdd.push_back(odd);
    const Outcome listed = calibrate(withOdd, false);
    ASSERT_EQ(listed.code, 0) << listed.err;
    const std::size_t line = listed.out.find("outlying views");
    ASSERT_NE(line, std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(odd, line), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("--drop-outliers calibrates without them"), std::string::npos);
    const Outcome dropped = calibrate(withOdd, true);
    ASSERT_EQ(dropped.code, 0) << dropped.err;
    EXPECT_NE(dropped.out.find(odd + ": outlying (RMS "), std::string::npos) << dropped.out;
    cv::FileStorage file(path("camera.yml"), cv::FileStorage::READ);
    cv::Mat perView;
    file["per_view_reprojection_errors"] >> perView;
    EXPECT_LT(perView.total(), 9u);
    EXPECT_LT(static_cast<double>(file["avg_reprojection_error"]), 0.01);
}

// The model options are cv::calibrateCamera's flags: each holds in the camera file, and the run
// prints the held-out error that shows what it costs on views the fit did not see.
TEST_F(Tqcv, CalibrateModelOptionsAreOpenCvsFlags) {
    struct Case {
        const char* option;
        int flag;
        std::function<void(const cv::Mat& k, const cv::Mat& d)> holds;
    };
    const Case cases[] = {
        {"--fix-aspect", cv::CALIB_FIX_ASPECT_RATIO,
         [](const cv::Mat& k, const cv::Mat&) {
             EXPECT_DOUBLE_EQ(k.at<double>(0, 0), k.at<double>(1, 1));
         }},
        {"--zero-tangent", cv::CALIB_ZERO_TANGENT_DIST,
         [](const cv::Mat&, const cv::Mat& d) {
             EXPECT_EQ(d.at<double>(2), 0);
             EXPECT_EQ(d.at<double>(3), 0);
         }},
        {"--fix-principal-point", cv::CALIB_FIX_PRINCIPAL_POINT,
         [](const cv::Mat& k, const cv::Mat&) {
             EXPECT_EQ(k.at<double>(0, 2), 399.5);  // the middle of an 800x600 image
             EXPECT_EQ(k.at<double>(1, 2), 299.5);
         }},
        {"--rational", cv::CALIB_RATIONAL_MODEL,
         [](const cv::Mat&, const cv::Mat& d) {
             ASSERT_GE(d.total(), 8u);
             EXPECT_NE(d.at<double>(5), 0);  // k4 is fitted
         }},
        {"--thin-prism", cv::CALIB_THIN_PRISM_MODEL,
         [](const cv::Mat&, const cv::Mat& d) {
             ASSERT_GE(d.total(), 12u);
             EXPECT_NE(d.at<double>(8), 0);  // s1 is fitted
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args = {"calibrate"};
        for (std::size_t i = 0; i < 8; ++i) args.push_back(boardView(i));
        for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml"})
            args.push_back(a);
        args.push_back(c.option);
        const Outcome run = tqcv(args);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("held-out error "), std::string::npos) << run.out;
        cv::FileStorage file(path("camera.yml"), cv::FileStorage::READ);
        EXPECT_EQ(static_cast<int>(file["flags"]), c.flag);
        cv::Mat k, d;
        file["camera_matrix"] >> k;
        file["distortion_coefficients"] >> d;
        c.holds(k, d);
    }
}

// --cross-validate: the model as asked first, then each model option turned; its numbers are
// the run's own for the model as asked, and the renders' non-square pixels (fx 760, fy 755)
// make a fixed aspect ratio cost on held-out views.
TEST_F(Tqcv, CalibrateCrossValidatesTheModelOptions) {
    std::vector<std::string> args = {"calibrate"};
    for (std::size_t i = 0; i < 8; ++i) args.push_back(boardView(i));
    for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml", "--rational",
                          "--cross-validate"})
        args.push_back(a);
    const Outcome run = tqcv(args);
    ASSERT_EQ(run.code, 0) << run.err;
    const auto number = [&](const std::string& after) {
        const std::size_t at = run.out.find(after);
        return at == std::string::npos ? NAN : std::atof(run.out.c_str() + at + after.size());
    };
    const std::size_t table = run.out.find("cross-validation (px;");
    ASSERT_NE(table, std::string::npos) << run.out;
    const std::string rows = run.out.substr(table);
    for (const char* model :
         {"as asked", "with --fix-aspect", "with --zero-tangent", "with --fix-principal-point",
          "without --rational", "with --thin-prism"}) {
        EXPECT_NE(rows.find("    " + std::string(model) + " "), std::string::npos) << model;
    }
    const double asked = number("RMS reprojection error ");
    const std::size_t askedRow = rows.find("as asked");
    ASSERT_NE(askedRow, std::string::npos);
    const double rowRms = std::atof(rows.c_str() + rows.find("RMS ", askedRow) + 4);
    EXPECT_NEAR(rowRms, asked, 5e-5);
    const double heldOut = number("held-out error ");
    const double askedHeldOut = std::atof(rows.c_str() + rows.find("held-out ", askedRow) + 9);
    EXPECT_NEAR(askedHeldOut, heldOut, 5e-5);
    const std::size_t aspect = rows.find("with --fix-aspect");
    const double aspectHeldOut = std::atof(rows.c_str() + rows.find("held-out ", aspect) + 9);
    EXPECT_GT(aspectHeldOut, 10 * askedHeldOut);
}

// The residuals beside the corners' own uncertainty: the renders' corners explain them; with a
// model that cannot fit the renders' camera (square pixels for fx 760, fy 755) the run says how
// large the model's error is, and with it added the residuals are as a normal distribution's.
TEST_F(Tqcv, CalibrateComparesTheResidualsWithTheCorners) {
    const auto calibrate = [&](const char* model) {
        std::vector<std::string> args = {"calibrate"};
        for (std::size_t i = 0; i < 8; ++i) args.push_back(boardView(i));
        for (const char* a : {"--board", "9x6", "--square", "25", "--out", "camera.yml"})
            args.push_back(a);
        if (model) args.push_back(model);
        return tqcv(args);
    };
    const Outcome plain = calibrate(nullptr);
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.out.find("no model error: the corners' uncertainty explains the residuals"),
              std::string::npos)
        << plain.out;
    const Outcome square = calibrate("--fix-aspect");
    ASSERT_EQ(square.code, 0) << square.err;
    const std::size_t at = square.out.find("  model error ");
    ASSERT_NE(at, std::string::npos) << square.out;
    EXPECT_GT(std::atof(square.out.c_str() + at + 14), 0.05) << square.out;
    const std::size_t within = square.out.find(" % within 2 sigma", at);
    ASSERT_NE(within, std::string::npos);
    const double percent = std::atof(square.out.c_str() + square.out.rfind(", ", within) + 2);
    EXPECT_GT(percent, 75);
    EXPECT_LT(percent, 98);
}

// ---- Fisheye lenses ---------------------------------------------------------------------------

// --model fisheye gives the bundled fisheye lens back: the camera file names the model and holds
// its four coefficients, the views where OpenCV's detector finds no board are skipped, and the
// undistorted copies have straight rows (views 2 and 6, skipped, have a board OpenCV's detector
// finds once undistorted).
TEST_F(Tqcv, CalibrateFisheyeRecoversTheRenderedLens) {
    std::vector<std::string> args = {"calibrate"};
    const std::size_t views = tqcv::samples::fisheyeViewPoses().size();
    for (std::size_t i = 0; i < views; ++i)
        args.push_back(
            (fs::path(TQCV_SAMPLES_DIR) / "fisheye" / tqcv::samples::fisheyeViewName(i)).string());
    for (const char* a : {"--board", "9x6", "--square", "25", "--model", "fisheye", "--out",
                          "camera.yml", "--undistort", "flat", "--plots", "plots"})
        args.push_back(a);
    const Outcome run = tqcv(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("camera from 8 of 10 images (9x6 board, square 25, fisheye model)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("projection uncertainty not computed: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("plots in plots: errors.png, coverage.png and 8 residuals-IMAGE.png"),
              std::string::npos)
        << run.out;
    cv::FileStorage file(path("camera.yml"), cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_EQ(static_cast<std::string>(file["camera_model"]), "fisheye");
    cv::Mat k, d;
    file["camera_matrix"] >> k;
    file["distortion_coefficients"] >> d;
    ASSERT_EQ(d.total(), 4u);
    const tqcv::test::Camera truth = tqcv::samples::fisheyeViewCamera();
    EXPECT_NEAR(k.at<double>(0, 0), truth.fx, 0.2);
    EXPECT_NEAR(k.at<double>(1, 1), truth.fy, 0.2);
    EXPECT_NEAR(k.at<double>(0, 2), truth.cx, 0.2);
    EXPECT_NEAR(k.at<double>(1, 2), truth.cy, 0.2);
    EXPECT_NEAR(d.at<double>(0), truth.k1, 0.001);
    EXPECT_NEAR(d.at<double>(1), truth.k2, 0.001);
    EXPECT_LT(static_cast<double>(file["avg_reprojection_error"]), 0.01);
    for (const std::size_t i : {1u, 4u, 5u}) {
        const std::string name = tqcv::samples::fisheyeViewName(i);
        const cv::Mat flat = cv::imread(path("flat/" + name), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(flat.size(), cv::Size(800, 600)) << name;
        const double bending = rowBending(flat);
        EXPECT_GE(bending, 0) << name;     // the board is found
        EXPECT_LT(bending, 0.05) << name;  // measured: 0.017 to 0.023 px
    }
}

// The camera matrix of a camera file is that of the bundled views' camera, within `tolerance` px.
void expectBoardViewCamera(const cv::FileStorage& file, double tolerance) {
    cv::Mat k;
    file["camera_matrix"] >> k;
    ASSERT_EQ(k.size(), cv::Size(3, 3));
    const tqcv::test::Camera truth = tqcv::samples::boardViewCamera();
    EXPECT_NEAR(k.at<double>(0, 0), truth.fx, tolerance);
    EXPECT_NEAR(k.at<double>(1, 1), truth.fy, tolerance);
    EXPECT_NEAR(k.at<double>(0, 2), truth.cx, tolerance);
    EXPECT_NEAR(k.at<double>(1, 2), truth.cy, tolerance);
}

// ---- Circle grids ------------------------------------------------------------------------------

// An asymmetric circle grid calibrates the camera it was rendered through: the diameter comes
// from the circles' areas (or as given), and the camera file names the board's kind and the
// diameter its centroids were corrected for.
TEST_F(Tqcv, CalibrateAsymmetricCircleGridRecoversTheCamera) {
    const tqcv::test::Board board = tqcv::samples::asymmetricCircleBoard();
    std::vector<std::string> args = {"calibrate"};
    for (std::size_t i = 0; i < tqcv::samples::circleViewPoses(board).size(); ++i)
        args.push_back(
            (fs::path(TQCV_SAMPLES_DIR) / "circles" / tqcv::samples::circleViewName(board, i))
                .string());
    for (const char* a : {"--board", "acircles:4x11", "--square", "15", "--out", "camera.yml"})
        args.push_back(a);
    for (const std::string diameter : {"", "13"}) {
        SCOPED_TRACE(diameter);
        std::vector<std::string> run_args = args;
        if (!diameter.empty()) run_args.insert(run_args.end(), {"--circle-diameter", diameter});
        const Outcome run = tqcv(run_args);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("acircles-03.png: no 4x11 asymmetric circle grid found, skipped"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("acircles-01.png: 44 circles (weighted centroids)"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(diameter.empty() ? "across (from the circles' areas)"
                                                : "circles 13.000 across (given)"),
                  std::string::npos)
            << run.out;
        cv::FileStorage file(path("camera.yml"), cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        EXPECT_EQ(static_cast<std::string>(file["board_kind"]), "acircles");
        EXPECT_NEAR(static_cast<double>(file["circle_diameter"]), 13, 0.2);
        expectBoardViewCamera(file, 0.1);
    }
}

// ---- ChArUco boards -----------------------------------------------------------------------------

// A ChArUco board's views count with the corners they show: views of part of the board calibrate
// the camera, their corners near the image's edges bring the projection uncertainty there down,
// and the camera file names the board's kind.
TEST_F(Tqcv, CalibrateCharucoTakesViewsOfPartOfTheBoard) {
    std::vector<std::string> args = {"calibrate"};
    for (std::size_t i = 0; i < tqcv::samples::charucoViewPoses().size(); ++i)
        args.push_back(
            (fs::path(TQCV_SAMPLES_DIR) / "charuco" / tqcv::samples::charucoViewName(i)).string());
    for (const char* a : {"--board", "charuco:10x7:25:18:DICT_4X4_50", "--out", "camera.yml"})
        args.push_back(a);
    const Outcome run = tqcv(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("view-02.png: 39 of 54 corners (symmetric, win 5, 28 markers)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("camera from 10 of 10 images"), std::string::npos) << run.out;
    cv::FileStorage file(path("camera.yml"), cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_EQ(static_cast<std::string>(file["board_kind"]), "charuco");
    EXPECT_EQ(static_cast<int>(file["board_width"]), 9);
    EXPECT_EQ(static_cast<double>(file["square_size"]), 25);
    expectBoardViewCamera(file, 0.1);
    // Measured: 0.047 px at the image's top-left corner, against 0.34 px from the whole
    // chequerboards of samples/board, which never reach it.
    EXPECT_LT(static_cast<double>(file["projection_uncertainty"]["top_left"]), 0.1);
}

// tqcv corners finds a ChArUco view's corners by their markers: the CSV's index is each corner's
// id, and each lies at its true place, in a view of part of the board too.
TEST_F(Tqcv, CornersOfAChArUcoViewAreNamedByTheirIds) {
    const std::size_t view = 1;  // 39 of the 54 corners in the image
    const Outcome run = tqcv(
        {"corners",
         (fs::path(TQCV_SAMPLES_DIR) / "charuco" / tqcv::samples::charucoViewName(view)).string(),
         "--board", "charuco:10x7:25:18:DICT_4X4_50", "--csv", "corners.csv"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(": 39 of the 54 corners of the 10x7 ChArUco board (symmetric, win 5)"),
              std::string::npos)
        << run.out;
    const std::vector<cv::Point2d> truth = tqcv::test::trueCorners(
        tqcv::samples::boardViewCamera(), tqcv::samples::charucoViewPoses()[view],
        tqcv::samples::charucoBoard());
    std::istringstream csv(readFile(path("corners.csv")));
    std::string line;
    std::getline(csv, line);  // the header
    int rows = 0, last = -1;
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        ASSERT_GE(f.size(), 8u) << line;
        const int id = std::stoi(f[1]);
        EXPECT_GT(id, last);
        last = id;
        EXPECT_EQ(std::stoi(f[2]), id / 9);
        EXPECT_EQ(std::stoi(f[3]), id % 9);
        EXPECT_LT(cv::norm(cv::Point2d(std::stod(f[6]), std::stod(f[7])) -
                           truth[static_cast<std::size_t>(id)]),
                  0.2)
            << line;
        ++rows;
    }
    EXPECT_EQ(rows, 39);
}

// ---- Stereo rigs ----------------------------------------------------------------------------

std::string stereoView(const char* side, std::size_t i) {
    return (fs::path(TQCV_SAMPLES_DIR) / "stereo" / tqcv::samples::stereoViewName(side, i))
        .string();
}

// The arguments of a rig's calibration from the bundled pairs, with `extraLeft` and
// `extraRight` as one more pair when given.
std::vector<std::string> stereoArgs(const std::string& extraLeft = "",
                                    const std::string& extraRight = "") {
    const std::size_t pairs = tqcv::samples::stereoViewPoses().size();
    std::vector<std::string> args = {"calibrate"};
    for (std::size_t i = 0; i < pairs; ++i) args.push_back(stereoView("left", i));
    if (!extraLeft.empty()) args.push_back(extraLeft);
    args.push_back("--right");
    for (std::size_t i = 0; i < pairs; ++i) args.push_back(stereoView("right", i));
    if (!extraRight.empty()) args.push_back(extraRight);
    for (const char* a : {"--board", "9x6", "--square", "25", "--out", "rig.yml"})
        args.push_back(a);
    return args;
}

// The rig comes back from the bundled pairs: both cameras, the right one's pose, a file that
// cv::FileStorage reads under the stereo sample's keys, whose rectification puts every corner on
// the row of its partner. A pair whose left view holds no board is skipped, said.
TEST_F(Tqcv, CalibrateStereoRecoversTheRenderedRig) {
    const std::string clutter =
        write("clutter.png", tqcv::test::renderClutter(cv::Size(800, 600), 6));
    const std::string alone = write("alone.png", cv::imread(stereoView("right", 0)));
    std::vector<std::string> args = stereoArgs(clutter, alone);
    args.insert(args.end(), {"--plots", "plots"});
    const Outcome run = tqcv(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(clutter + " + " + alone +
                           ": the board is in the right view only, pair skipped"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("rig from 10 of 11 pairs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("rig file: rig.yml"), std::string::npos) << run.out;

    const tqcv::samples::StereoRig truth = tqcv::samples::stereoRig();
    cv::FileStorage file(path("rig.yml"), cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    cv::Mat m1, d1, m2, d2, r, t, r1, r2, p1, p2, q, e, f;
    file["M1"] >> m1;
    file["D1"] >> d1;
    file["M2"] >> m2;
    file["D2"] >> d2;
    file["R"] >> r;
    file["T"] >> t;
    file["R1"] >> r1;
    file["R2"] >> r2;
    file["P1"] >> p1;
    file["P2"] >> p2;
    file["Q"] >> q;
    file["E"] >> e;
    file["F"] >> f;
    ASSERT_EQ(m2.size(), cv::Size(3, 3));
    EXPECT_NEAR(m1.at<double>(0, 0), truth.left.fx, 0.5);
    EXPECT_NEAR(m2.at<double>(0, 0), truth.right.fx, 0.5);
    EXPECT_NEAR(m2.at<double>(1, 2), truth.right.cy, 0.5);
    EXPECT_NEAR(d2.at<double>(0), truth.right.k1, 0.005);
    cv::Vec3d angle;
    cv::Rodrigues(cv::Mat(r.t() * cv::Mat(truth.rotation)), angle);
    EXPECT_LT(cv::norm(angle) * 180 / CV_PI, 0.02);
    EXPECT_LT(cv::norm(t, cv::Mat(truth.translation)), 0.1);  // mm, of a 62 mm base
    EXPECT_FALSE(q.empty());
    EXPECT_FALSE(e.empty());
    EXPECT_FALSE(f.empty());
    EXPECT_LT(static_cast<double>(file["rms"]), 0.05);
    EXPECT_LT(static_cast<double>(file["epipolar_error"]), 0.05);

    // Rectified with the file's R1, P1, R2 and P2, a corner and its partner share their row.
    const auto rectified = [&](const std::string& image, const cv::Mat& m, const cv::Mat& d,
                               const cv::Mat& rect, const cv::Mat& proj) {
        cv::Mat mapX, mapY, out;
        cv::initUndistortRectifyMap(m, d, rect, proj, cv::Size(800, 600), CV_32FC1, mapX, mapY);
        cv::remap(cv::imread(image, cv::IMREAD_GRAYSCALE), out, mapX, mapY, cv::INTER_LINEAR);
        std::vector<cv::Point2f> corners;
        EXPECT_TRUE(cv::findChessboardCorners(out, cv::Size(9, 6), corners)) << image;
        cv::cornerSubPix(
            out, corners, cv::Size(5, 5), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 0.001));
        return corners;
    };
    for (std::size_t i = 0; i < 10; i += 3) {
        SCOPED_TRACE(i);
        const auto a = rectified(stereoView("left", i), m1, d1, r1, p1);
        const auto b = rectified(stereoView("right", i), m2, d2, r2, p2);
        ASSERT_EQ(a.size(), b.size());
        double worst = 0;
        for (std::size_t k = 0; k < a.size(); ++k)
            worst = std::max(worst, double(std::fabs(a[k].y - b[k].y)));
        EXPECT_LT(worst, 0.15);  // measured: 0.04 to 0.07 px (cornerSubPix on the remapped views)
    }
    EXPECT_EQ(cv::imread(path("plots/rectified-left-01.png")).size(), cv::Size(1600, 600));
    EXPECT_FALSE(cv::imread(path("plots/errors.png")).empty());
    EXPECT_FALSE(fs::exists(dir / "plots" / "rectified-clutter.png"));
}

// Rendered pairs of a rig, written as left-NN.png and right-NN.png: the first `count` poses
// of the left camera's board whose views both hold it whole (any pose with `partial`). With
// `apart`, a last pair whose views see the board where the rig would not: the left view at
// apart[0], the right one at apart[1], in each camera's frame.
std::vector<std::string> renderPairs(const std::string& folder, const tqcv::samples::StereoRig& rig,
                                     const tqcv::test::Board& board,
                                     const std::vector<tqcv::test::Pose>& candidates,
                                     std::size_t count, bool partial,
                                     const std::vector<tqcv::test::Pose>& apart = {}) {
    std::vector<tqcv::test::Pose> poses, rightPoses;
    for (const tqcv::test::Pose& l : candidates)
        if (poses.size() < count &&
            (partial || (tqcv::samples::boardInside(rig.left, l, board) &&
                         tqcv::samples::boardInside(rig.right, rig.rightPose(l), board)))) {
            poses.push_back(l);
            rightPoses.push_back(rig.rightPose(l));
        }
    EXPECT_EQ(poses.size(), count);
    if (apart.size() == 2) poses.push_back(apart[0]), rightPoses.push_back(apart[1]);
    fs::create_directories(folder);
    std::vector<std::string> left, right;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        left.push_back((fs::path(folder) / tqcv::samples::stereoViewName("left", i)).string());
        right.push_back((fs::path(folder) / tqcv::samples::stereoViewName("right", i)).string());
    }
    tqcv::test::Imaging imaging;
    imaging.supersample = 2;
    imaging.noise = 1;
    cv::parallel_for_(cv::Range(0, static_cast<int>(2 * poses.size())), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k) {
            const std::size_t i = static_cast<std::size_t>(k / 2);
            const bool isRight = k % 2 == 1;
            imaging.seed = static_cast<unsigned long long>(k + 1);
            const cv::Mat image = tqcv::test::renderBoard(
                isRight ? rig.right : rig.left, isRight ? rightPoses[i] : poses[i], board, imaging);
            EXPECT_TRUE(cv::imwrite(isRight ? right[i] : left[i], image));
        }
    });
    std::vector<std::string> args = {"calibrate"};
    args.insert(args.end(), left.begin(), left.end());
    args.push_back("--right");
    args.insert(args.end(), right.begin(), right.end());
    return args;
}

// Every board and lens makes a rig from one command: fisheye lenses, views of part of a ChArUco
// board (paired on the corners both hold) and circle grids (the diameter estimated from both
// cameras, the centroids corrected); the rig is the rendering's, in a file cv::FileStorage reads.
TEST_F(Tqcv, CalibrateStereoTakesEveryBoardAndLens) {
    using tqcv::samples::StereoRig;
    const StereoRig pinhole = tqcv::samples::stereoRig(),
                    fisheye = tqcv::samples::fisheyeStereoRig();
    const tqcv::test::Board chessboard = tqcv::samples::boardViewBoard(),
                            charuco = tqcv::samples::charucoBoard(),
                            circles = tqcv::samples::asymmetricCircleBoard();
    // A last ChArUco pair whose left view holds the board's right-hand columns, its right view
    // the left-hand ones: each camera takes its view, the rig leaves the pair out.
    const std::vector<tqcv::test::Pose> apart = {{cv::Vec3d(0, 0.1, 0), cv::Vec3d(-405, -60, 500)},
                                                 {cv::Vec3d(0, -0.1, 0), cv::Vec3d(220, -60, 500)}};
    const struct Case {
        const char* name;
        const StereoRig& rig;
        const tqcv::test::Board& board;
        std::vector<tqcv::test::Pose> poses;
        bool partial;
        std::vector<std::string> options, says;
    } cases[] = {
        {"fisheye",
         fisheye,
         chessboard,
         tqcv::test::variedPoses(fisheye.left, chessboard, 60, 31, 40),
         false,
         {"--board", "9x6", "--square", "25", "--model", "fisheye", "--plots", "fisheye-plots"},
         {"image 800x600, fisheye model:", "(cv::fisheye::stereoCalibrate, each camera held"}},
        {"charuco",
         pinhole,
         charuco,
         tqcv::samples::charucoViewPoses(8),
         true,
         {"--board", "charuco:10x7:25:18:DICT_4X4_50"},
         {"per pair (px): left, right, corners both hold", "rig from 9 of 9 pairs",
          "left-09.png + " + path("charuco/right-09.png") +
              "  left out of the rig: its views share"}},
        {"acircles",
         pinhole,
         circles,
         tqcv::test::variedPoses(pinhole.left, circles, 40, 411, 40),
         false,
         {"--board", "acircles:4x11", "--square", "15"},
         {"across (from the circles' areas, both cameras' mean): each centroid corrected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args =
            renderPairs(path(c.name), c.rig, c.board, c.poses, c.partial ? 8 : 6, c.partial,
                        c.partial ? apart : std::vector<tqcv::test::Pose>());
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string rigFile = path(std::string(c.name) + ".yml");
        args.insert(args.end(), {"--out", rigFile});
        const Outcome run = tqcv(args);
        ASSERT_EQ(run.code, 0) << run.err << run.out;
        for (const std::string& text : c.says)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;

        cv::FileStorage file(rigFile, cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        cv::Mat r, t;
        file["R"] >> r;
        file["T"] >> t;
        cv::Vec3d angle;
        cv::Rodrigues(cv::Mat(r.t() * cv::Mat(c.rig.rotation)), angle);
        EXPECT_LT(cv::norm(angle) * 180 / CV_PI, 0.1);
        EXPECT_LT(cv::norm(t, cv::Mat(c.rig.translation)), 0.5);  // mm, of a 62 mm base
        EXPECT_EQ(static_cast<std::string>(file["camera_model"]),
                  c.rig.left.fisheye ? "fisheye" : "");
        EXPECT_EQ(file["pair_corners"].empty(), !c.partial);
    }
    EXPECT_EQ(cv::imread(path("fisheye-plots/rectified-left-01.png")).size(), cv::Size(1600, 600));
}

// A pair of two image sizes fails the run, named, and the rig file of an earlier run stays.
TEST_F(Tqcv, CalibrateStereoRefusesAPairOfTwoSizes) {
    cv::Mat smaller;
    cv::resize(cv::imread(stereoView("right", 0)), smaller, cv::Size(640, 480));
    const std::string left = write("left.png", cv::imread(stereoView("left", 0)));
    const std::string right = write("right.png", smaller);
    std::ofstream(path("rig.yml")) << "the previous rig\n";
    const Outcome run = tqcv(stereoArgs(left, right));
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("'" + left + "' is 800x600 and '" + right +
                           "' 640x480: the views of a pair must be of one size"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(path("rig.yml")), "the previous rig\n");
}

// The committed samples are exactly what the generator writes.
TEST_F(Tqcv, SamplesAreReproducible) {
    const std::string command =
        std::string(TQCV_MAKE_SAMPLES_EXE) + " " + shellQuote(dir.string()) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> names = {"crossing.png", "blobs.png"};
    for (std::size_t i = 0; i < tqcv::samples::boardViewPoses().size(); ++i)
        names.push_back("board/" + tqcv::samples::boardViewName(i));
    for (std::size_t i = 0; i < tqcv::samples::stereoViewPoses().size(); ++i)
        for (const char* side : {"left", "right"})
            names.push_back("stereo/" + tqcv::samples::stereoViewName(side, i));
    for (std::size_t i = 0; i < tqcv::samples::fisheyeViewPoses().size(); ++i)
        names.push_back("fisheye/" + tqcv::samples::fisheyeViewName(i));
    for (const tqcv::test::Board& grid :
         {tqcv::samples::circleBoard(), tqcv::samples::asymmetricCircleBoard()})
        for (std::size_t i = 0; i < tqcv::samples::circleViewPoses(grid).size(); ++i)
            names.push_back("circles/" + tqcv::samples::circleViewName(grid, i));
    for (std::size_t i = 0; i < tqcv::samples::charucoViewPoses().size(); ++i)
        names.push_back("charuco/" + tqcv::samples::charucoViewName(i));
    ASSERT_EQ(names.size(), 66u);
    for (const std::string& name : names) {
        const cv::Mat made = cv::imread(path(name), cv::IMREAD_UNCHANGED);
        const cv::Mat committed =
            cv::imread((fs::path(TQCV_SAMPLES_DIR) / name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(committed.empty()) << name;
        ASSERT_EQ(made.size(), committed.size()) << name;
        EXPECT_EQ(cv::norm(made, committed, cv::NORM_INF), 0.0) << name;
    }
    EXPECT_EQ(cv::imread(path("crossing.png")).size(), cv::Size(363, 363));
}

// A run killed while it writes large outputs leaves the user's previous files as they were:
// the rows go to temporary files beside them, renamed over them only once complete. Signals
// that can be caught (Ctrl-C, kill, a closed terminal) also remove the temporary files, and
// end the run by the same signal.
TEST_F(Tqcv, KilledMidWriteLeavesThePreviousFilesWhole) {
    cv::Mat dots = cv::Mat::zeros(512, 512, CV_8U);
    for (int r = 0; r < dots.rows; r += 2)
        for (int c = 0; c < dots.cols; c += 2) dots.at<uchar>(r, c) = 255;  // 65536 blobs
    const std::string image = write("dots.png", dots);
    const std::string csv = path("out.csv"), json = path("out.json");
    for (const int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        std::ofstream(csv) << "the previous file\n";
        std::ofstream(json) << "[\"the previous file\"]\n";
        std::vector<std::string> args{TQCV_EXE, "blobs", "--jobs", "1",
                                      "--csv",  csv,     "--json", json};
        for (int i = 0; i < 20; ++i) args.push_back(image);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        tqcv::test::FolderWatch watch(dir.string());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execv(TQCV_EXE, argv.data());
            ::_exit(127);
        }
        // The signal comes once the first rows are in the temporary file, with 19 images to go.
        const bool writing = watch.waitForWrite(".out.csv.tmp-", 120);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(writing) << "the run never wrote its temporary file";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "the run ended first";
        EXPECT_EQ(readFile(csv), "the previous file\n");
        EXPECT_EQ(readFile(json), "[\"the previous file\"]\n");
        std::vector<std::string> temporaries;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp-") == std::string::npos) continue;
            temporaries.push_back(name);
            fs::remove(entry.path());
        }
        // SIGKILL cannot be caught: its temporary files stay (and are cleared here).
        if (sig != SIGKILL) {
            EXPECT_EQ(temporaries, std::vector<std::string>{});
        }
    }
}

// Every failed write ends with exit 1 and a message naming the file, never with a silent 0;
// a completed run leaves no temporary file behind.
TEST_F(Tqcv, FailedWritesAreReported) {
    const std::string image = write("blobs.png", blobImage());
    struct Case {
        std::vector<std::string> args;
        std::string stdoutTo;
        std::string mention;
    } const cases[] = {
        {{"blobs", image, "--report", "/dev/full"}, "", "cannot write --report file '/dev/full'"},
        {{"blobs", image, "--csv", "/dev/full"}, "", "cannot write --csv file '/dev/full'"},
        {{"blobs", image, "--json", "/dev/full"}, "", "--json file '/dev/full'"},
        {{"blobs", image, "--html", "/dev/full"}, "", "cannot write --html file '/dev/full'"},
        {{"calibrate", boardView(0), boardView(1), boardView(2), "--board", "9x6", "--square", "25",
          "--out", "cam.yml", "--html", "/dev/full"},
         "",
         "cannot write --html file '/dev/full'"},
        {{"blobs", image}, "/dev/full", "cannot write to standard output"},
        {{"blobs", image, "--csv", "-"}, "/dev/full", "--csv to standard output"},
        {{"blobs", image, "--report", "-"}, "/dev/full", "standard output"},
        {{"target", write("p.png", crossingImage(121, 60.5, 60.5)), "--levels", "1"},
         "/dev/full",
         "standard output"},
        {{"target", path("p.png"), "--levels", "1", "--json"}, "/dev/full", "standard output"},
        {{"corners", path("p.png"), "--corner", "60,60"}, "/dev/full", "standard output"},
        {{"--help"}, "/dev/full", "standard output"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const Outcome run = tqcv(c.args, c.stdoutTo);
        EXPECT_EQ(run.code, 1) << line << "> " << c.stdoutTo << "\n" << run.err;
        EXPECT_NE(run.err.find(c.mention), std::string::npos) << line << "\n" << run.err;
    }
    // "-" is stdout for the report too: the same bytes as the library's own report file.
    const Outcome report = tqcv({"blobs", image, "--report", "-"});
    ASSERT_EQ(report.code, 0) << report.err;
    CIplImage loaded(image.c_str(), 0);
    const CBlobResult blobs(loaded(), nullptr, 0);
    std::string libraryReport = path("library-report.txt");
    blobs.PrintBlobs(&libraryReport[0]);
    EXPECT_EQ(report.out, readFile(libraryReport));
    EXPECT_FALSE(fs::exists(dir / "-"));

    const Outcome all = tqcv({"blobs", image, "--csv", "o.csv", "--json", "o.json", "--report",
                              "o.txt", "--overlay", "o.png"});
    ASSERT_EQ(all.code, 0) << all.err;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}

// Memory running out on one image is that image's failure: the batch goes on. The address
// space is limited with ulimit, which sanitizers' shadow memory cannot live with.
TEST_F(Tqcv, OutOfMemoryOnOneImageIsThatImagesFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ulimit -v and sanitizers do not mix";
#endif
    cv::Mat dots = cv::Mat::zeros(4096, 4096, CV_8U);
    for (int r = 0; r < dots.rows; r += 2)
        for (int c = 0; c < dots.cols; c += 2) dots.at<uchar>(r, c) = 255;  // 4194304 blobs
    const std::string huge = write("huge.png", dots);
    const std::string good = write("good.png", blobImage());
    const std::string command =
        "cd " + shellQuote(dir.string()) + " && ulimit -v 1000000 && " + shellQuote(TQCV_EXE) +
        " blobs --jobs 1 good.png huge.png good.png --csv - --json o.json" + " >out.csv 2>err.txt";
    const int status = std::system(command.c_str());
    const std::string err = readFile(dir / "err.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
    EXPECT_NE(err.find("'huge.png': out of memory"), std::string::npos) << err;
    EXPECT_EQ(parseCsv(readFile(dir / "out.csv")).rows.size(), 8u);
    const auto json = nlohmann::json::parse(readFile(dir / "o.json"));
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[1]["error"], "'huge.png': out of memory");
    EXPECT_EQ(json[2]["blobs"].size(), 4u);
}

// A FIFO or a device given as an image fails at once with what it is; it never blocks.
TEST_F(Tqcv, FifosAndDevicesFailAtOnce) {
    ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0600), 0);
    const std::string image = write("blobs.png", blobImage());
    struct Case {
        std::vector<std::string> args;
        std::string mention;
    } const cases[] = {
        {{"blobs", "fifo.png"}, "cannot read 'fifo.png': is a FIFO"},
        {{"blobs", "/dev/zero"}, "cannot read '/dev/zero': is a FIFO, device or socket"},
        {{"blobs", image, "--mask", "fifo.png"}, "cannot read --mask 'fifo.png': is a FIFO"},
        {{"target", "fifo.png"}, "is a FIFO"},
        {{"corners", "fifo.png", "--corner", "1,1"}, "is a FIFO"},
    };
    for (const Case& c : cases) {
        // timeout(1) ends a run that blocks on the FIFO: exit 124, which fails the check.
        std::vector<std::string> args{"-k", "1", "10", TQCV_EXE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string command = "cd " + shellQuote(dir.string()) + " && timeout";
        for (const std::string& a : args) command += " " + shellQuote(a);
        command += " >/dev/null 2>" + shellQuote(path("err.txt"));
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1) << command;
        EXPECT_NE(readFile(path("err.txt")).find(c.mention), std::string::npos)
            << readFile(path("err.txt"));
    }
}

}  // namespace

#else

TEST(Tqcv, NeedsTheToolBuilt) { GTEST_SKIP() << "tqcv is not built (TQCV_BUILD_TOOLS=OFF)"; }

#endif
