// The table of blob features: every feature operator of the library with its short name, what it
// measures, its unit and what it needs, so that programs can offer features by name.
#ifndef TQCV_INCLUDE_TQCVTOOLS_FEATURES_HPP
#define TQCV_INCLUDE_TQCVTOOLS_FEATURES_HPP

#include <memory>
#include <vector>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/export.hpp>

namespace tqcv {

/// What a feature's operator needs besides the blob.
enum FeatureInput : unsigned {
    kFeatureNeedsNothing = 0,
    kFeatureNeedsGrey = 1u << 0,        ///< a grey image to measure grey levels on
    kFeatureNeedsMask = 1u << 1,        ///< a mask and border flags (border measures)
    kFeatureNeedsParameters = 1u << 2,  ///< numbers of its own: orders, a point
};

/// The values an operator is made with; each feature reads only what its inputs say.
struct FeatureArguments {
    IplImage* grey = nullptr;  ///< grey-level features; not owned
    IplImage* mask = nullptr;  ///< border features; not owned, may be null
    bool xBorder = false;      ///< border features: the left and right image border counts
    bool yBorder = false;      ///< border features: the top and bottom image border counts
    int p = 0, q = 0;          ///< moment orders
    double x = 0.0, y = 0.0;   ///< point of the distance feature
    CvPoint2D32f point = cvPoint2D32f(0.0, 0.0);  ///< point of the inside test
};

/// One feature of the table.
struct FeatureInfo {
    const char* name;         ///< short name, e.g. "area"; also a column name in tables
    const char* className;    ///< the operator's class and GetNom() name, e.g. "CBlobGetArea"
    const char* description;  ///< what the value is, in one sentence
    const char* unit;         ///< "px", "px²", "px^4", "deg", "grey" or "" for a pure number
    /// How the value scales with the size of a pixel: the power of the pixel size in its unit,
    /// 1 for lengths and coordinates, 2 for areas and pixel counts, p + q + 2 for a central
    /// moment of order (p, q), 0 for numbers, angles and grey levels, -1 when it depends on
    /// the parameters.
    int lengthPower;
    unsigned inputs;  ///< FeatureInput flags
    /// A new operator for the feature, made with the arguments its inputs name.
    std::unique_ptr<COperadorBlob> (*make)(const FeatureArguments& arguments);
};

/// Every feature operator of the library, in a fixed order (the order of the tool's columns).
TQCV_EXPORTS const std::vector<FeatureInfo>& featureTable();

/// The feature with this short name or class name, letter case ignored; null when unknown.
TQCV_EXPORTS const FeatureInfo* findFeature(const char* name);

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_FEATURES_HPP
