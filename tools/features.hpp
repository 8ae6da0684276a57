// The blob features the tool can name: the library's feature operators that take no
// parameter, plus mean and standard deviation of grey level on the input image.
#ifndef TQCV_TOOL_FEATURES_HPP
#define TQCV_TOOL_FEATURES_HPP

#include <memory>
#include <string>
#include <tqcvtools/blob.hpp>
#include <vector>

namespace tqcv_tool {

struct FeatureInfo {
    const char* shortName;  ///< e.g. "area"; also the CSV and JSON column name
    const char* className;  ///< the operator's GetNom() name, e.g. "CBlobGetArea"
    bool needsImage;        ///< measured on the grey input image (mean, stddev)
};

/// Every feature in column order.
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

/// The short names, comma separated, for help texts and messages.
std::string featureNameList();

}  // namespace tqcv_tool

#endif  // TQCV_TOOL_FEATURES_HPP
