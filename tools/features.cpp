#include "features.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common.hpp"

namespace tqcv_tool {

namespace {

using Factory = std::unique_ptr<COperadorBlob> (*)(IplImage*);

template <class Op>
std::unique_ptr<COperadorBlob> plain(IplImage*) {
    return std::make_unique<Op>();
}

template <class Op>
std::unique_ptr<COperadorBlob> onImage(IplImage* grey) {
    return std::make_unique<Op>(grey);
}

struct Entry {
    FeatureInfo info;
    Factory make;
};

#define TQCV_PLAIN(name, op) \
    { {name, #op, false}, &plain<op> }

const std::vector<Entry>& table() {
    static const std::vector<Entry> entries{
        TQCV_PLAIN("id", CBlobGetID),
        TQCV_PLAIN("area", CBlobGetArea),
        TQCV_PLAIN("perimeter", CBlobGetPerimeter),
        TQCV_PLAIN("compactness", CBlobGetCompactness),
        TQCV_PLAIN("length", CBlobGetLength),
        TQCV_PLAIN("breadth", CBlobGetBreadth),
        TQCV_PLAIN("elongation", CBlobGetElongation),
        TQCV_PLAIN("roughness", CBlobGetRoughness),
        TQCV_PLAIN("area_elipse_ratio", CBlobGetAreaElipseRatio),
        TQCV_PLAIN("axis_ratio", CBlobGetAxisRatio),
        TQCV_PLAIN("major_axis_length", CBlobGetMajorAxisLength),
        TQCV_PLAIN("minor_axis_length", CBlobGetMinorAxisLength),
        TQCV_PLAIN("orientation", CBlobGetOrientation),
        TQCV_PLAIN("orientation_cos", CBlobGetOrientationCos),
        TQCV_PLAIN("min_x", CBlobGetMinX),
        TQCV_PLAIN("min_y", CBlobGetMinY),
        TQCV_PLAIN("max_x", CBlobGetMaxX),
        TQCV_PLAIN("max_y", CBlobGetMaxY),
        TQCV_PLAIN("diff_x", CBlobGetDiffX),
        TQCV_PLAIN("diff_y", CBlobGetDiffY),
        TQCV_PLAIN("x_center", CBlobGetXCenter),
        TQCV_PLAIN("y_center", CBlobGetYCenter),
        TQCV_PLAIN("min_x_at_min_y", CBlobGetMinXatMinY),
        TQCV_PLAIN("min_y_at_max_x", CBlobGetMinYatMaxX),
        TQCV_PLAIN("max_x_at_max_y", CBlobGetMaxXatMaxY),
        TQCV_PLAIN("max_y_at_min_x", CBlobGetMaxYatMinX),
        TQCV_PLAIN("hull_area", CBlobGetHullArea),
        TQCV_PLAIN("hull_perimeter", CBlobGetHullPerimeter),
        {{"mean", "CBlobGetMean", true}, &onImage<CBlobGetMean>},
        {{"stddev", "CBlobGetStdDev", true}, &onImage<CBlobGetStdDev>},
    };
    return entries;
}

#undef TQCV_PLAIN

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct Comparison {
    const char* symbol;
    int condition;
};

// Longer symbols first, so that "<=" is not read as "<".
const Comparison kComparisons[] = {
    {"<=", ConditionLessOrEqual}, {">=", ConditionGreaterOrEqual},
    {"==", ConditionEqual},       {"!=", ConditionNotEqual},
    {"<", ConditionLess},         {">", ConditionGreater},
    {"=", ConditionEqual},
};

UsageError badFilter(const std::string& text, const std::string& why) {
    return UsageError("--filter '" + text + "': " + why);
}

double parseLimit(const std::string& filter, const std::string& text) {
    double value = 0;
    if (!parseDouble(trim(text), value) || std::isnan(value))
        throw badFilter(filter, "'" + trim(text) + "' is not a number");
    return value;
}

}  // namespace

const std::vector<FeatureInfo>& features() {
    static const std::vector<FeatureInfo> infos = [] {
        std::vector<FeatureInfo> out;
        for (const Entry& e : table()) out.push_back(e.info);
        return out;
    }();
    return infos;
}

int findFeature(const std::string& name) {
    const std::string wanted = lower(trim(name));
    const auto& all = table();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (wanted == all[i].info.shortName || wanted == lower(all[i].info.className))
            return static_cast<int>(i);
    return -1;
}

std::unique_ptr<COperadorBlob> makeOperator(int feature, IplImage* grey) {
    return table().at(static_cast<std::size_t>(feature)).make(grey);
}

std::string featureNameList() {
    std::string names;
    for (const FeatureInfo& f : features())
        names += (names.empty() ? "" : ", ") + std::string(f.shortName);
    return names;
}

FilterSpec parseFilter(const std::string& text) {
    FilterSpec filter;
    filter.text = text;
    const std::size_t at = text.find_first_of("<>=!");
    if (at == std::string::npos)
        throw badFilter(text, "expected FEATURE<VALUE, <=, >, >=, ==, != or FEATURE=LOW..HIGH");
    const std::string name = trim(text.substr(0, at));
    if (name.empty()) throw badFilter(text, "no feature before the comparison");
    filter.feature = findFeature(name);
    if (filter.feature < 0)
        throw badFilter(text, "unknown feature '" + name + "' (known: " + featureNameList() + ")");

    const Comparison* comparison = nullptr;
    for (const Comparison& c : kComparisons) {
        if (text.compare(at, std::char_traits<char>::length(c.symbol), c.symbol) == 0) {
            comparison = &c;
            break;
        }
    }
    if (!comparison) throw badFilter(text, "unknown comparison");
    const std::string value = text.substr(at + std::char_traits<char>::length(comparison->symbol));
    if (trim(value).empty()) throw badFilter(text, "no value after the comparison");

    const std::size_t dots = value.find("..");
    if (dots == std::string::npos) {
        filter.condition = comparison->condition;
        filter.low = parseLimit(text, value);
        return filter;
    }
    if (comparison->condition != ConditionEqual && comparison->condition != ConditionNotEqual)
        throw badFilter(text, "a range LOW..HIGH goes with = (inside) or != (outside)");
    filter.condition = comparison->condition == ConditionEqual ? ConditionInside : ConditionOutside;
    filter.low = parseLimit(text, value.substr(0, dots));
    filter.high = parseLimit(text, value.substr(dots + 2));
    return filter;
}

}  // namespace tqcv_tool
