// The table of blob features: every feature operator of the library with its short name, what it
// measures, its unit and what it needs, so that programs can offer features by name; and
// MeasureTable, which measures chosen features of every blob of a set, as rows or as columns.
//
//   CBlobResult blobs(image, nullptr, 0);
//   tqcv::MeasureTable table;
//   std::string why;
//   if (!table.setColumns(tqcv::defaultColumns(grey), &why)) return fail(why);
//   std::vector<double> row(table.columns().size());
//   for (int b = 0; b < blobs.GetNumBlobs(); ++b) {
//       table.measureRow(*blobs.GetBlob(b), row.data());
//       ...  // row[c] is column c's value for blob b
//   }
#ifndef TQCV_INCLUDE_TQCVTOOLS_FEATURES_HPP
#define TQCV_INCLUDE_TQCVTOOLS_FEATURES_HPP

#include <memory>
#include <string>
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
    /// Measured only when asked for by name, never among the default columns: the entries of
    /// the 4x4 moment matrices, which would add 96 columns to every default table.
    kFeatureOnRequest = 1u << 3,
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
    /// Whether every value is a whole number (counts, identifiers, box coordinates, 0/1
    /// flags), so that tables can hold the column as integers.
    bool integer;
};

/// Every feature operator of the library, in a fixed order (the order of the tool's columns).
TQCV_EXPORTS const std::vector<FeatureInfo>& featureTable();

/// The feature with this short name or class name, letter case ignored; null when unknown.
TQCV_EXPORTS const FeatureInfo* findFeature(const char* name);

/// The arguments of a feature that is given none: no images, orders or point, and the image
/// borders as the feature's operator takes them by default (every border for touches_border,
/// none for the border measures of the original set, whose defaults are fixed).
TQCV_EXPORTS FeatureArguments defaultArguments(const FeatureInfo& feature);

/// Whether a table has the feature when no features are asked for: it needs nothing but the
/// blob, or (with `withGrey`) the grey image only.
TQCV_EXPORTS bool isDefaultFeature(const FeatureInfo& feature, bool withGrey);

/// One column of a measure table: a feature, the arguments its operator is made with, and the
/// column's name.
struct FeatureColumn {
    const FeatureInfo* feature = nullptr;
    FeatureArguments arguments;
    std::string name;  ///< empty: the feature's short name
};

/// The default features (isDefaultFeature) in the feature table's order, named as in it; the
/// grey-level ones measure `grey` and are left out when it is null.
TQCV_EXPORTS std::vector<FeatureColumn> defaultColumns(IplImage* grey);

/// Measures the features of its columns on blobs, each column's operator made once.
///
/// Border features (kFeatureNeedsMask) are measured on a copy of the blob: a blob keeps the
/// first external perimeter measured on it for life, whatever mask and borders the next
/// request names, so measuring on the blob itself would fix its answer for every later table.
/// Values are the operators' own doubles, bit for bit. A table is used by one thread at a
/// time (its operators hold their arguments); the blobs it measures fill their measure caches.
class TQCV_EXPORTS MeasureTable {
public:
    MeasureTable();
    ~MeasureTable();
    MeasureTable(MeasureTable&&) noexcept;
    MeasureTable& operator=(MeasureTable&&) noexcept;

    /// Takes the columns, naming the unnamed ones after their feature. False, with the table
    /// unchanged and `*error` (when given) the reason, when a column has no feature, a
    /// grey-level feature has no grey image, or two columns have one name.
    bool setColumns(std::vector<FeatureColumn> columns, std::string* error);
    const std::vector<FeatureColumn>& columns() const;

    /// The values of one blob, one per column in order, into `row[0 .. columns().size())`.
    void measureRow(CBlob& blob, double* row);
    /// One column's values for every blob of the set, in the set's order.
    std::vector<double> measureColumn(std::size_t column, CBlobResult& blobs);
    /// Every column's values, columns in order, each holding one value per blob of the set.
    /// Large sets are measured on the library's threads (tqcv::setNumThreads), with the same
    /// values.
    std::vector<std::vector<double>> measureColumns(CBlobResult& blobs);

private:
    double measure(std::size_t column, CBlob& blob);
    static double measureWith(COperadorBlob& op, const FeatureInfo& feature, CBlob& blob);

    std::vector<FeatureColumn> m_columns;
    std::vector<std::unique_ptr<COperadorBlob>> m_operators;
};

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_FEATURES_HPP
