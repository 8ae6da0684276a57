// tqcv blobs' selection: the --features columns, --sort and --top, and --where expressions,
// each a blob's conditions tested as the library's Filter tests one.
#include "blob_selection.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

std::string lowered(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of UTF-8 text can have as plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

UsageError unknownFeature(const char* option, const std::string& text, const std::string& name) {
    return UsageError(std::string(option) + " '" + text + "': unknown feature '" + name +
                      "' (known: " + featureNameList() + ")");
}

// The values of a list in order, one per call: lets the library's Filter keep what was decided
// here, blob by blob.
class ValuesInOrder : public COperadorBlob {
public:
    explicit ValuesInOrder(std::vector<double> values) : m_values(std::move(values)) {}
    // Ignores the blob it is handed and answers by position, so it is right only if it is asked
    // once per blob, in the set's order. Past the end it gives NaN, which equals no number and so
    // meets no equality test.
    double operator()(CBlob&) override {
        return m_next < m_values.size() ? m_values[m_next++] : std::nan("");
    }
    const char* GetNom() override { return "selection"; }

private:
    std::vector<double> m_values;
    std::size_t m_next = 0;
};

// Expects one flag per blob in the set's order: 1.0 keeps the blob, 0.0 drops it. Both are exact
// as doubles, so the equality test is reliable. The set is source and destination at once.
void keepFlagged(CBlobResult& blobs, std::vector<double> flags) {
    ValuesInOrder keep(std::move(flags));
    blobs.Filter(blobs, FilterInclude, &keep, ConditionEqual, 1.0);
}

}  // namespace

std::vector<int> parseFeatureColumns(const std::string& text) {
    std::vector<int> columns;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is computed from npos and is far past the end, which
        // substr cuts to the rest of the text. After a trailing comma, as in "area,", start equals
        // the size, substr gives an empty string and the empty name is refused.
        const std::string name = trim(text.substr(start, comma - start));
        if (name.empty()) throw UsageError("--features '" + text + "': an empty name");
        const int feature = findFeature(name);
        if (feature < 0) throw unknownFeature("--features", text, name);
        // Compares feature indices, not spellings, so two spellings that findFeature maps to one
        // feature count as a repeat.
        if (std::find(columns.begin(), columns.end(), feature) != columns.end())
            throw UsageError("--features '" + text + "': '" + name + "' comes twice");
        columns.push_back(feature);
        if (comma == std::string::npos) return columns;
        start = comma + 1;
    }
}

SortSpec parseSort(const std::string& text) {
    const std::size_t colon = text.find(':');
    // Without a colon the length is npos and the whole text is the name.
    const std::string name = trim(text.substr(0, colon));
    SortSpec sort;
    sort.feature = findFeature(name);
    if (sort.feature < 0) throw unknownFeature("--sort", text, name);
    if (colon != std::string::npos) {
        // The order may be written in either case. A colon with nothing after it gives an empty
        // order, which is refused rather than taken as ascending.
        const std::string order = lowered(trim(text.substr(colon + 1)));
        if (order != "asc" && order != "desc")
            throw UsageError("--sort '" + text + "': the order after ':' is asc or desc");
        sort.descending = order == "desc";
    }
    return sort;
}

// ---- --where ----------------------------------------------------------------------------------

// Recursive descent over the words of the expression: `or` of `and`s of factors, a factor
// being `not` factor, a parenthesised expression, or a condition (the words up to the next
// keyword or parenthesis).
class WhereExpression::Parser {
public:
    // Splits the text into words at blanks and makes each parenthesis a word of its own, blanks or
    // not: "not(area>5)" becomes "not", "(", "area>5", ")". The text and the expression are held
    // by reference and must outlive the parser.
    Parser(const std::string& text, WhereExpression& out) : m_text(text), m_out(out) {
        std::string word;
        auto flush = [&] {
            if (!word.empty()) m_words.push_back(word);
            word.clear();
        };
        for (char c : text) {
            if (c == '(' || c == ')') {
                flush();
                m_words.emplace_back(1, c);
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                flush();
            } else {
                word += c;
            }
        }
        // The last word has no separator behind it to flush it.
        flush();
    }

    // Returns the index of the subtree's root in m_nodes. Chains group to the left: "a or b or c"
    // becomes (a or b) or c. It stops at the first word it cannot use, which its caller has to
    // check.
    int expression() {
        int left = term();
        while (keyword("or")) left = node(Node::kOr, left, term());
        return left;
    }

    // Must follow the outermost expression(), which simply stops at a word that does not fit. In
    // "(area>5) area<9" the second condition is left over and is reported here instead of being
    // silently ignored.
    void finish() {
        if (m_at < m_words.size())
            throw bad(m_words[m_at] == ")" ? "a ')' without its '('"
                                           : "'" + m_words[m_at] + "' where 'and' or 'or' goes");
    }

private:
    static bool isKeyword(const std::string& word) {
        const std::string w = lowered(word);
        return w == "and" || w == "or" || w == "not";
    }

    // Moves on only when the word matches, so a failed test leaves the word for the next rule to
    // try.
    bool keyword(const char* which) {
        if (m_at < m_words.size() && lowered(m_words[m_at]) == which) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Being the operand of expression(), this level binds closer: "a or b and c" becomes a or (b
    // and c).
    int term() {
        int left = factor();
        while (keyword("and")) left = node(Node::kAnd, left, factor());
        return left;
    }

    int factor() {
        if (m_at >= m_words.size())
            throw bad(m_words.empty() ? "no condition" : "a condition missing at the end");
        // `not` takes just the next factor, so "not a and b" means (not a) and b. Repeated `not`s
        // nest through the recursion.
        if (keyword("not")) return node(Node::kNot, factor(), -1);
        if (m_words[m_at] == "(") {
            ++m_at;
            const int inner = expression();
            if (m_at >= m_words.size() || m_words[m_at] != ")") throw bad("a '(' without its ')'");
            ++m_at;
            return inner;
        }
        // Blanks have split the condition, so its words are joined again with single spaces: "area
        // >  100" is parsed as "area > 100".
        std::string condition;
        while (m_at < m_words.size() && !isKeyword(m_words[m_at]) && m_words[m_at] != "(" &&
               m_words[m_at] != ")")
            condition += (condition.empty() ? "" : " ") + m_words[m_at++];
        // There is a current word to name here: the end of the words was ruled out at the top, so
        // an empty condition means that this word is a keyword or a ')'.
        if (condition.empty()) throw bad("a condition expected before '" + m_words[m_at] + "'");
        Node n{Node::kCondition, parseCondition(condition, "--where"), -1, -1};
        m_out.m_nodes.push_back(n);
        return static_cast<int>(m_out.m_nodes.size() - 1);
    }

    // Children are referred to by index, not by pointer, because m_nodes may move its storage
    // while it grows. The children are in place before their parent is added.
    int node(Node::Kind kind, int left, int right) {
        m_out.m_nodes.push_back(Node{kind, FilterSpec(), left, right});
        return static_cast<int>(m_out.m_nodes.size() - 1);
    }

    UsageError bad(const std::string& why) const {
        return UsageError("--where '" + m_text + "': " + why);
    }

    const std::string& m_text;
    WhereExpression& m_out;
    std::vector<std::string> m_words;
    std::size_t m_at = 0;
};

WhereExpression WhereExpression::parse(const std::string& text) {
    WhereExpression out;
    Parser parser(text, out);
    out.m_root = parser.expression();
    parser.finish();
    return out;
}

// Tells keepWhere which features to measure, in the order of their first use; the others need no
// operator.
std::vector<int> WhereExpression::features() const {
    std::vector<int> out;
    for (const Node& n : m_nodes)
        if (n.kind == Node::kCondition &&
            std::find(out.begin(), out.end(), n.condition.feature) == out.end())
            out.push_back(n.condition.feature);
    return out;
}

// Values are looked up by feature number, so the vector must reach at least to the highest feature
// the expression reads. && and || skip the right side when the left one settles the result.
bool WhereExpression::holdsAt(int node, const std::vector<double>& values) const {
    const Node& n = m_nodes[static_cast<std::size_t>(node)];
    switch (n.kind) {
        case Node::kCondition:
            return tqcv::conditionHolds(n.condition.condition,
                                        values[static_cast<std::size_t>(n.condition.feature)],
                                        n.condition.low, n.condition.high);
        case Node::kAnd:
            return holdsAt(n.left, values) && holdsAt(n.right, values);
        case Node::kOr:
            return holdsAt(n.left, values) || holdsAt(n.right, values);
        case Node::kNot:
            return !holdsAt(n.left, values);
    }
    return false;
}

// Measures and judges all blobs first and filters once at the end, so blob numbers do not shift
// during the loop.
void keepWhere(CBlobResult& blobs, const WhereExpression& where, IplImage* grey) {
    const std::vector<int> read = where.features();
    std::vector<std::unique_ptr<COperadorBlob>> operators;
    for (int f : read) operators.push_back(makeOperator(f, grey));
    // As long as the whole feature table because the expression indexes it by feature number. The
    // vector is reused from blob to blob: each entry the expression reads is overwritten every
    // time, and the rest stay NaN.
    std::vector<double> values(features().size(), std::nan(""));
    std::vector<double> flags(static_cast<std::size_t>(blobs.GetNumBlobs()));
    for (int b = 0; b < blobs.GetNumBlobs(); ++b) {
        for (std::size_t k = 0; k < read.size(); ++k)
            values[static_cast<std::size_t>(read[k])] = (*operators[k])(*blobs.GetBlob(b));
        flags[static_cast<std::size_t>(b)] = where.holds(values) ? 1.0 : 0.0;
    }
    keepFlagged(blobs, std::move(flags));
}

std::unique_ptr<CBlobResult> sortAndTop(std::unique_ptr<CBlobResult> blobs, const SortSpec& sort,
                                        unsigned top, IplImage* grey) {
    const std::size_t count = static_cast<std::size_t>(blobs->GetNumBlobs());
    // With 3 blobs, a top of 0 or 5 keeps 3 and a top of 2 keeps 2, so neither the fill nor the
    // copy below runs past the end.
    const std::size_t kept = top == 0 ? count : std::min<std::size_t>(top, count);
    // Without sorting, the set is filtered in place and handed back; with sorting, a new set is
    // built in the new order.
    if (sort.feature < 0) {
        std::vector<double> flags(count, 0.0);
        std::fill(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(kept), 1.0);
        keepFlagged(*blobs, std::move(flags));
        return blobs;
    }
    const std::unique_ptr<COperadorBlob> op = makeOperator(sort.feature, grey);
    std::vector<double> values(count);
    // Each blob is measured once, up front, since the sort compares the same blob many times.
    for (std::size_t b = 0; b < count; ++b) values[b] = (*op)(*blobs->GetBlob(static_cast<int>(b)));
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // NaN last in both orders; equal values keep their labelling order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Two NaNs compare as equal and a NaN never precedes a number, which gives
        // std::stable_sort the consistent ordering it requires; a plain < or > would not.
        // Descending, the values 3, NaN, 7 give the order 2, 0, 1.
        if (std::isnan(values[a])) return false;
        if (std::isnan(values[b])) return true;
        return sort.descending ? values[a] > values[b] : values[a] < values[b];
    });
    auto sorted = std::make_unique<CBlobResult>();
    for (std::size_t k = 0; k < kept; ++k)
        sorted->AddBlob(blobs->GetBlob(static_cast<int>(order[k])));
    return sorted;
}

}  // namespace tqcv::tool
