// What tqcv blobs keeps of an image's blobs and in which order: --where expressions over the
// features, --sort and --top; and the --features columns.
#ifndef TQCV_TOOLS_BLOB_SELECTION_HPP
#define TQCV_TOOLS_BLOB_SELECTION_HPP

#include <memory>
#include <string>
#include <vector>

#include <tqcvtools/blob.hpp>

#include "features.hpp"

namespace tqcv::tool {

/// --features a,b,c: indices into features() in the order given. Throws UsageError for an
/// unknown or repeated name.
std::vector<int> parseFeatureColumns(const std::string& text);

/// --sort FEATURE[:asc|:desc].
struct SortSpec {
    int feature = -1;  // -1: no sorting
    bool descending = false;
};
/// Throws UsageError for an unknown feature or order.
SortSpec parseSort(const std::string& text);

/// A --where expression: conditions of --filter's form joined by `and`, `or`, `not` and
/// parentheses, `and` binding closer than `or`.
class WhereExpression {
public:
    /// Throws UsageError saying what is wrong where.
    static WhereExpression parse(const std::string& text);
    /// Whether the blob meets it; `values` holds a value for each feature it reads.
    bool holds(const std::vector<double>& values) const { return holdsAt(m_root, values); }
    /// The features it reads, without repeats.
    std::vector<int> features() const;

private:
    struct Node {
        enum Kind { kCondition, kAnd, kOr, kNot } kind;
        FilterSpec condition;  // kCondition
        int left = -1, right = -1;
    };
    class Parser;
    bool holdsAt(int node, const std::vector<double>& values) const;

    std::vector<Node> m_nodes;
    int m_root = -1;
};

/// Keeps the blobs the expression holds for, in their order; values in pixels.
void keepWhere(CBlobResult& blobs, const WhereExpression& where, IplImage* grey);

/// The blobs ordered by the feature (stably, NaN last either way) when one is given, then
/// the first `top` of them (0: all).
std::unique_ptr<CBlobResult> sortAndTop(std::unique_ptr<CBlobResult> blobs, const SortSpec& sort,
                                        unsigned top, IplImage* grey);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_BLOB_SELECTION_HPP
