// The blob features the tool can name: the rows of the library's feature table that need
// nothing but the blob, or the grey input image (mean and standard deviation of grey level).
#ifndef TQCV_TOOLS_FEATURES_HPP
#define TQCV_TOOLS_FEATURES_HPP

#include <memory>
#include <string>
#include <vector>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

namespace tqcv::tool {

using tqcv::FeatureInfo;

/// The text without blanks and tabs at either end.
std::string trim(const std::string& text);

/// Every feature the tool offers, in column order (the library table's order).
const std::vector<FeatureInfo>& features();
/// Index into features() by short name or operator name (case ignored); -1 when unknown.
int findFeature(const std::string& name);
/// A new operator object for the feature; `grey` is the image for the grey-level features.
std::unique_ptr<COperadorBlob> makeOperator(int feature, IplImage* grey);

/// One --filter condition, applied with the library's Filter (FilterInclude).
struct FilterSpec {
    std::string text;  ///< as given, for messages
    int feature = -1;
    int condition = 0;
    double low = 0;
    double high = 0;
};

/// Parses FEATURE OP VALUE with OP one of < <= > >= == != (also =), or a range
/// FEATURE=LOW..HIGH (inside, limits included) or FEATURE!=LOW..HIGH (outside).
/// Throws UsageError naming the filter when it is malformed or the feature unknown.
FilterSpec parseFilter(const std::string& text);
/// The same condition syntax for another option (--where), whose name starts the messages.
FilterSpec parseCondition(const std::string& text, const char* option);

/// The short names, comma separated, for help texts and messages.
std::string featureNameList();

/// The offered features as plain text, one per line: name, unit and what the value is.
std::string featureListText();
/// The same as a Markdown table (docs/blob-measures.md holds this text).
std::string featureListMarkdown();

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_FEATURES_HPP
