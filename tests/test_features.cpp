// Tests of the feature table: it lists every exported feature operator once, under names that
// find it, and each row makes the operator it names; and of the measure table made from it.
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <tqcvtools/features.hpp>

#include "tests/support/literal_image.hpp"
#include "tests/support/thread_setting.hpp"

namespace tqcv::test {
namespace {

// The feature operator classes that the public header declares, read from its text so that a
// new operator without a table row fails here.
std::set<std::string> declaredOperators() {
    std::ifstream in(std::string(TQCV_SOURCE_DIR) + "/include/tqcvtools/blob.hpp");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::regex declaration(
        R"((?:TQCV_BLOB_(?:BORDER_|IMAGE_)?OPERATOR\(|class TQCV_EXPORTS )(CBlobGet\w+))");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(FeatureTable, ListsEveryExportedOperatorOnce) {
    const std::set<std::string> declared = declaredOperators();
    ASSERT_GE(declared.size(), 37u);
    std::multiset<std::string> listed;
    for (const FeatureInfo& f : featureTable()) listed.insert(f.className);
    for (const std::string& name : declared) EXPECT_EQ(listed.count(name), 1u) << name;
    for (const std::string& name : listed) EXPECT_EQ(declared.count(name), 1u) << name;
}

TEST(FeatureTable, EveryRowMakesTheOperatorItNames) {
    std::set<std::string> names;
    for (const FeatureInfo& f : featureTable()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(names.insert(f.name).second) << "short name used twice";
        EXPECT_TRUE(std::regex_match(f.name, std::regex("[a-z][a-z0-9_]*")));
        EXPECT_GT(std::string(f.description).size(), 10u);
        // Up to the eighth power: the moment matrices' entry 3_3 (px^8).
        EXPECT_TRUE(f.lengthPower >= -1 && f.lengthPower <= 8);
        ASSERT_NE(f.make, nullptr);
        std::unique_ptr<COperadorBlob> op = f.make(FeatureArguments{});
        ASSERT_NE(op, nullptr);
        EXPECT_STREQ(op->GetNom(), f.className);
    }
}

// The tool scales values by the pixel size to the power lengthPower: it must be the power of
// "px" in the unit.
TEST(FeatureTable, LengthPowerIsThePowerOfPixelsInTheUnit) {
    for (const FeatureInfo& f : featureTable()) {
        SCOPED_TRACE(f.name);
        // Grey-weighted moments carry the grey unit after the pixels' power.
        std::string unit = f.unit;
        const std::string grey = "·grey";
        if (unit.size() > grey.size() &&
            unit.compare(unit.size() - grey.size(), grey.size(), grey) == 0)
            unit.resize(unit.size() - grey.size());
        int power = 0;
        if (unit == "px")
            power = 1;
        else if (unit == "px²")
            power = 2;
        else if (unit.rfind("px^", 0) == 0)
            power = unit == "px^(p+q+2)" ? -1 : std::stoi(unit.substr(3));
        EXPECT_EQ(f.lengthPower, power) << unit;
    }
}

TEST(FeatureTable, FindsByShortOrClassNameIgnoringCase) {
    struct Case {
        const char* query;
        const char* className;  // null: not found
    } cases[] = {
        {"area", "CBlobGetArea"},
        {"AREA", "CBlobGetArea"},
        {"CBlobGetArea", "CBlobGetArea"},
        {"cblobgetarea", "CBlobGetArea"},
        {"x_center", "CBlobGetXCenter"},
        {"mean", "CBlobGetMean"},
        {"moment", "CBlobGetMoment"},
        {"areaa", nullptr},
        {"", nullptr},
        {"area ", nullptr},
    };
    for (const Case& c : cases) {
        const FeatureInfo* found = findFeature(c.query);
        if (!c.className) {
            EXPECT_EQ(found, nullptr) << c.query;
        } else {
            ASSERT_NE(found, nullptr) << c.query;
            EXPECT_STREQ(found->className, c.className);
        }
    }
    EXPECT_EQ(findFeature(nullptr), nullptr);
}

TEST(FeatureTable, ParametersReachTheOperator) {
    // A blob whose outer boundary is the 3x3 square from (1, 1) to (3, 3): its box centre is
    // (2, 2), its moment m10 is 2 * area.
    CBlob blob(1, cvPoint(1, 1), cvSize(8, 8));
    for (unsigned char code : {6, 6, 0, 0, 2, 2, 4, 4})
        blob.GetExternalContour()->AddChainCode(code);
    FeatureArguments a;
    a.p = 1;
    a.x = 2.0;
    a.y = 5.0;
    a.point = cvPoint2D32f(9.0, 9.0);
    EXPECT_DOUBLE_EQ((*findFeature("moment")->make(a))(blob), 2.0 * blob.Area());
    EXPECT_DOUBLE_EQ((*findFeature("distance_from_point")->make(a))(blob), 3.0);
    EXPECT_EQ((*findFeature("xy_inside")->make(a))(blob), 0.0);
}

// ---- MeasureTable ------------------------------------------------------------------------------

// Blobs of every kind a column can trip on: one with a hole, one touching the left border, a
// single pixel, a line.
const std::vector<std::string> kBlobRows = {
    "...........",  //
    "##...####..",  //
    "##...#..#..",  //
    "##...####..",  //
    "..........#",  //
    "...........",  //
    "..######...",  //
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

FeatureColumn columnOf(const char* feature, const char* name = "") {
    FeatureColumn c;
    c.feature = findFeature(feature);
    c.name = name;
    return c;
}

// Every column's value is the operator's own double, bit for bit, whether the table is read
// by rows or by columns; the reference is measured by fresh operators on a fresh labelling, so
// a table whose caching or copies changed a value would differ.
TEST(MeasureTable, RowsAndColumnsAreTheOperatorsOwnValues) {
    const Image binary = imageFrom(kBlobRows);
    Image grey = imageFrom(kBlobRows, '#', 200, 30);
    for (int x = 0; x < grey.get()->width; ++x) CV_IMAGE_ELEM(grey.get(), unsigned char, 1, x) += x;
    std::vector<FeatureColumn> columns = defaultColumns(grey.get());
    FeatureColumn border = columnOf("extern_perimeter", "left_border");
    border.arguments.xBorder = true;
    columns.push_back(border);
    FeatureColumn m11 = columnOf("moment", "m11");
    m11.arguments.p = m11.arguments.q = 1;
    columns.push_back(m11);

    MeasureTable table;
    std::string error;
    ASSERT_TRUE(table.setColumns(columns, &error)) << error;
    CBlobResult byRows(binary.get(), nullptr, 0), byColumns(binary.get(), nullptr, 0),
        fresh(binary.get(), nullptr, 0);
    ASSERT_EQ(byRows.GetNumBlobs(), 4);
    const std::vector<std::vector<double>> values = table.measureColumns(byColumns);
    ASSERT_EQ(values.size(), columns.size());
    std::vector<double> row(columns.size());
    for (int b = 0; b < byRows.GetNumBlobs(); ++b) {
        table.measureRow(*byRows.GetBlob(b), row.data());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            SCOPED_TRACE(table.columns()[c].name + " of blob " + std::to_string(b));
            CBlob blob(*fresh.GetBlob(b));
            const double expected = (*columns[c].feature->make(columns[c].arguments))(blob);
            EXPECT_TRUE(sameBits(row[c], expected)) << row[c] << " vs " << expected;
            EXPECT_TRUE(sameBits(values[c][static_cast<std::size_t>(b)], expected));
        }
    }
}

// A set of a few thousand blobs measured on several threads gives every column bit for bit what
// one thread gives, border and grey columns included, for 8-bit grey levels and for deeper ones
// (whose measures set a region of interest on the image while they read it).
TEST(MeasureTable, ColumnsMeasuredOnThreadsEqualOneThreads) {
    cv::Mat noise(300, 400, CV_32F), blurred;
    cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 0.8);
    cv::Mat binary = blurred > 0.55;
    IplImage binaryImage = cvIplImage(binary);
    for (int depth : {CV_8U, CV_16U}) {
        SCOPED_TRACE(depth == CV_8U ? "8-bit grey" : "16-bit grey");
        cv::Mat grey;
        blurred.convertTo(grey, depth, depth == CV_8U ? 255.0 : 60000.0);
        IplImage greyImage = cvIplImage(grey);
        std::vector<FeatureColumn> columns = defaultColumns(&greyImage);
        FeatureColumn border = columnOf("extern_perimeter", "left_border");
        border.arguments.xBorder = true;
        columns.push_back(border);
        MeasureTable table;
        ASSERT_TRUE(table.setColumns(columns, nullptr));

        auto measured = [&](int threads) {
            tqcv::test::ThreadSetting setting(threads);
            CBlobResult blobs(&binaryImage, nullptr, 0);
            return table.measureColumns(blobs);
        };
        const std::vector<std::vector<double>> one = measured(1);
        ASSERT_GT(one.front().size(), 1000u) << "too few blobs for the rows to be shared out";
        for (int threads : {2, 7}) {
            const std::vector<std::vector<double>> several = measured(threads);
            ASSERT_EQ(several.size(), one.size());
            for (std::size_t c = 0; c < one.size(); ++c)
                for (std::size_t b = 0; b < one[c].size(); ++b)
                    ASSERT_TRUE(sameBits(several[c][b], one[c][b]))
                        << table.columns()[c].name << " of blob " << b << ", " << threads
                        << " threads";
        }
        EXPECT_EQ(greyImage.roi, nullptr) << "the caller's image keeps its header";
    }
}

// A blob keeps the first external perimeter measured on it; the table measures border columns
// on copies, so each table answers for its own borders, whatever was measured before.
TEST(MeasureTable, BorderColumnsAnswerForTheirOwnBorders) {
    const Image binary = imageFrom(kBlobRows);
    CBlobResult blobs(binary.get(), nullptr, 0);
    CBlob& leftBlob = *blobs.GetBlob(0);
    ASSERT_EQ(leftBlob.GetBoundingBox().x, 0);
    double counted = 0, uncounted = 0;
    for (bool xBorder : {true, false}) {
        FeatureColumn c = columnOf("extern_perimeter");
        c.arguments.xBorder = xBorder;
        MeasureTable table;
        ASSERT_TRUE(table.setColumns({c}, nullptr));
        table.measureRow(leftBlob, xBorder ? &counted : &uncounted);
    }
    EXPECT_GT(counted, 0.0);
    EXPECT_EQ(uncounted, 0.0);
}

TEST(MeasureTable, RefusesColumnsItCannotMeasureAndKeepsItsOwn) {
    Image grey = imageFrom(kBlobRows);
    FeatureColumn noFeature;
    FeatureColumn meanWithoutImage = columnOf("mean");
    FeatureColumn momentAsArea = columnOf("moment", "area");
    struct Case {
        const char* what;
        std::vector<FeatureColumn> columns;
        const char* says;
    } const cases[] = {
        {"no feature", {columnOf("area"), noFeature}, "column 1 names no feature"},
        {"grey without image",
         {meanWithoutImage},
         "feature 'mean' measures grey levels: give it the grey image"},
        {"one name twice",
         {columnOf("area"), columnOf("area")},
         "two features give the column 'area'"},
        {"a name taken by another feature",
         {columnOf("area"), momentAsArea},
         "two features give the column 'area'"},
    };
    MeasureTable table;
    ASSERT_TRUE(table.setColumns({columnOf("perimeter")}, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(table.setColumns(c.columns, &error));
        EXPECT_EQ(error, c.says);
        ASSERT_EQ(table.columns().size(), 1u);
        EXPECT_EQ(table.columns()[0].name, "perimeter");
    }
    // The default columns: the features that need nothing, and the grey ones with an image.
    std::size_t plain = 0, withGrey = 0;
    for (const FeatureInfo& f : featureTable()) {
        plain += f.inputs == kFeatureNeedsNothing;
        withGrey += f.inputs == kFeatureNeedsNothing || f.inputs == kFeatureNeedsGrey;
    }
    EXPECT_EQ(defaultColumns(nullptr).size(), plain);
    const std::vector<FeatureColumn> greyColumns = defaultColumns(grey.get());
    ASSERT_EQ(greyColumns.size(), withGrey);
    ASSERT_GT(withGrey, plain);
    for (const FeatureColumn& c : greyColumns) EXPECT_EQ(c.name, c.feature->name);
    EXPECT_TRUE(table.setColumns(greyColumns, nullptr));
}

}  // namespace
}  // namespace tqcv::test
