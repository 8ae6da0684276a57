// Tests of the feature table: it lists every exported feature operator once, under names that
// find it, and each row makes the operator it names.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <tqcvtools/features.hpp>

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
        // Up to the fifth power: the central moments of order 3 (px^5).
        EXPECT_TRUE(f.lengthPower >= -1 && f.lengthPower <= 5);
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
        const std::string unit = f.unit;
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

}  // namespace
}  // namespace tqcv::test
