// The tool's view of the library's feature table, and the --filter conditions on it.
#include "features.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "errors.hpp"
#include "numbers.hpp"

namespace tqcv::tool {

namespace {

// The tool offers the features that need nothing but the blob and the grey input image: the
// default columns of a grey image's table.
bool offered(const FeatureInfo& f) { return tqcv::isDefaultFeature(f, true); }

// One spelling of a comparison and the library condition it stands for. "=" and "==" share a
// condition, so later code need not tell them apart.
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

// Conditions are read for an option (--filter, --where) whose name starts their messages.
struct ConditionReader {
    // Held as a pointer, not copied, so the name must outlive the reader; parseCondition uses it
    // within one call.
    const char* option;

    // Returns the error for the caller to throw. `text` is the whole condition, so the user sees
    // which of several was at fault.
    UsageError bad(const std::string& text, const std::string& why) const {
        return UsageError(std::string(option) + " '" + text + "': " + why);
    }

    // `condition` is the full text for the message, `text` the piece to convert. NaN is refused
    // although it may parse as a number: each ordered comparison with it is false, so it would
    // also slip past the reversed range test in parseCondition.
    double limit(const std::string& condition, const std::string& text) const {
        double value = 0;
        if (!parseDouble(trim(text), value) || std::isnan(value))
            throw bad(condition, "'" + trim(text) + "' is not a number");
        return value;
    }
};

}  // namespace

// A text of blanks alone returns early, so the last search is sure to find something. For "  a b "
// the first is 2 and the last 4, which gives three characters, "a b".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Built once, on the first call, and unchanged afterwards. Feature numbers such as
// FilterSpec::feature are positions in this list, not in the library's table, which can hold more
// rows.
const std::vector<FeatureInfo>& features() {
    static const std::vector<FeatureInfo> infos = [] {
        std::vector<FeatureInfo> out;
        for (const FeatureInfo& f : tqcv::featureTable())
            if (offered(f)) out.push_back(f);
        return out;
    }();
    return infos;
}

// The library matches the name, then the row is found again in features() by its operator name,
// because the library's position need not be the same there. A feature that the library knows but
// the tool does not offer gives -1, like an unknown one.
int findFeature(const std::string& name) {
    const FeatureInfo* found = tqcv::findFeature(trim(name).c_str());
    if (!found || !offered(*found)) return -1;
    const auto& all = features();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (std::strcmp(all[i].className, found->className) == 0) return static_cast<int>(i);
    return -1;
}

// `feature` must be an index from findFeature that was checked for -1: cast to size_t, -1 becomes
// a huge number and at() throws std::out_of_range.
std::unique_ptr<COperadorBlob> makeOperator(int feature, IplImage* grey) {
    tqcv::FeatureArguments arguments;
    arguments.grey = grey;
    return features().at(static_cast<std::size_t>(feature)).make(arguments);
}

std::string featureNameList() {
    std::string names;
    for (const FeatureInfo& f : features())
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

std::string featureListText() {
    std::size_t nameWidth = 0, unitWidth = 4;
    for (const FeatureInfo& f : features()) {
        nameWidth = std::max(nameWidth, std::strlen(f.name));
        unitWidth = std::max(unitWidth, std::string(f.unit).size());
    }
    // Fills with blanks up to the width and never cuts a longer text, as the larger of the two
    // sizes is used.
    auto pad = [](std::string text, std::size_t width) {
        text.resize(std::max(text.size(), width), ' ');
        return text;
    };
    std::string out = pad("feature", nameWidth) + "  " + pad("unit", unitWidth) + "  meaning\n";
    for (const FeatureInfo& f : features())
        out += pad(f.name, nameWidth) + "  " + pad(f.unit, unitWidth) + "  " + f.description + "\n";
    return out;
}

std::string featureListMarkdown() {
    std::string out = "| Feature | Operator | Unit | Meaning |\n|---|---|---|---|\n";
    for (const FeatureInfo& f : features()) {
        std::string meaning = f.description;
        // A bare bar would end the table cell, so each gets a backslash. After the replacement the
        // bar stands at at + 1, and the search resumes at at + 2; starting any earlier would find
        // the same bar for ever.
        for (std::size_t at = meaning.find('|'); at != std::string::npos;
             at = meaning.find('|', at + 2))
            meaning.replace(at, 1, "\\|");
        out += std::string("| `") + f.name + "` | `" + f.className + "` | " + f.unit + " | " +
               meaning + " |\n";
    }
    return out;
}

FilterSpec parseFilter(const std::string& text) { return parseCondition(text, "--filter"); }

// Cuts the text at the first comparison character, so "area=10..20" gives the name "area", the
// symbol "=" and the value "10..20". The name is checked first, then the symbol, then the value,
// and the first fault found is the one reported. A single value fills `low` and leaves `high` at
// 0.
FilterSpec parseCondition(const std::string& text, const char* option) {
    const ConditionReader reader{option};
    FilterSpec filter;
    filter.text = text;
    const std::size_t at = text.find_first_of("<>=!");
    if (at == std::string::npos)
        throw reader.bad(text, "expected FEATURE<VALUE, <=, >, >=, ==, != or FEATURE=LOW..HIGH");
    const std::string name = trim(text.substr(0, at));
    if (name.empty()) throw reader.bad(text, "no feature before the comparison");
    filter.feature = findFeature(name);
    if (filter.feature < 0)
        throw reader.bad(text, "unknown feature '" + name + "' (known: " + featureNameList() + ")");

    const Comparison* comparison = nullptr;
    for (const Comparison& c : kComparisons) {
        // compare() shortens its range at the end of the text, so a condition ending in "<" can be
        // tested against "<=" without reading past it. A lone "!" matches no row.
        if (text.compare(at, std::char_traits<char>::length(c.symbol), c.symbol) == 0) {
            comparison = &c;
            break;
        }
    }
    if (!comparison) throw reader.bad(text, "unknown comparison");
    const std::string value = text.substr(at + std::char_traits<char>::length(comparison->symbol));
    if (trim(value).empty()) throw reader.bad(text, "no value after the comparison");

    // Two dots mark a range, while the single dot of a decimal does not: "1.5..2.5" splits at 3
    // into "1.5" and "2.5".
    const std::size_t dots = value.find("..");
    if (dots == std::string::npos) {
        filter.condition = comparison->condition;
        filter.low = reader.limit(text, value);
        return filter;
    }
    if (comparison->condition != ConditionEqual && comparison->condition != ConditionNotEqual)
        throw reader.bad(text, "a range LOW..HIGH goes with = (inside) or != (outside)");
    // Only equal and not equal get this far, so whatever is not equal means outside.
    filter.condition = comparison->condition == ConditionEqual ? ConditionInside : ConditionOutside;
    filter.low = reader.limit(text, value.substr(0, dots));
    filter.high = reader.limit(text, value.substr(dots + 2));
    // The library's range conditions would take a reversed range as empty (or as everything)
    // without a word; a reversed range is a slip of the user's.
    if (filter.low > filter.high)
        throw reader.bad(text, "the range " + trim(value) + " is reversed; write LOW..HIGH with " +
                                   "LOW at most HIGH");
    return filter;
}

}  // namespace tqcv::tool
