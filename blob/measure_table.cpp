// MeasureTable: chosen features of every blob of a set, measured once per blob and column, the
// one table that the tool's CSV, JSON and text outputs and the Python module's columns read.
#include <set>
#include <string>
#include <utility>

#include <tqcvtools/features.hpp>

#include "blob/region_grey.hpp"
#include "platform/thread_pool.hpp"

namespace tqcv {

namespace {

// Rows measured by one task of a table's columns: enough that making the task's operators and
// handing it out cost little beside measuring.
constexpr std::size_t kRowsPerTask = 256;

// A copy of an image's header (and region of interest) over the same pixels.
struct PrivateHeader {
    IplImage header;
    IplROI roi;

    IplImage* of(IplImage* image) {
        if (image == nullptr) return nullptr;
        header = *image;
        if (image->roi) {
            roi = *image->roi;
            header.roi = &roi;
        }
        return &header;
    }
};

bool isBorder(const FeatureInfo& feature) { return (feature.inputs & kFeatureNeedsMask) != 0; }

// Empty when the columns can be measured, else why not.
std::string columnsFault(const std::vector<FeatureColumn>& columns) {
    std::set<std::string> names;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const FeatureColumn& column = columns[c];
        if (!column.feature) return "column " + std::to_string(c) + " names no feature";
        if ((column.feature->inputs & kFeatureNeedsGrey) && !column.arguments.grey)
            return std::string("feature '") + column.feature->name +
                   "' measures grey levels: give it the grey image";
        if (!names.insert(column.name).second)
            return "two features give the column '" + column.name + "'";
    }
    return "";
}

}  // namespace

bool isDefaultFeature(const FeatureInfo& feature, bool withGrey) {
    const unsigned allowed = withGrey ? unsigned(kFeatureNeedsGrey) : 0u;
    return (feature.inputs & ~allowed) == 0;
}

std::vector<FeatureColumn> defaultColumns(IplImage* grey) {
    std::vector<FeatureColumn> columns;
    for (const FeatureInfo& feature : featureTable()) {
        if (!isDefaultFeature(feature, grey != nullptr)) continue;
        FeatureColumn column;
        column.feature = &feature;
        column.arguments = defaultArguments(feature);
        column.arguments.grey = grey;
        column.name = feature.name;
        columns.push_back(std::move(column));
    }
    return columns;
}

MeasureTable::MeasureTable() = default;
MeasureTable::~MeasureTable() = default;
MeasureTable::MeasureTable(MeasureTable&&) noexcept = default;
MeasureTable& MeasureTable::operator=(MeasureTable&&) noexcept = default;

bool MeasureTable::setColumns(std::vector<FeatureColumn> columns, std::string* error) {
    for (FeatureColumn& column : columns)
        if (column.feature && column.name.empty()) column.name = column.feature->name;
    const std::string fault = columnsFault(columns);
    if (!fault.empty()) {
        if (error) *error = fault;
        return false;
    }
    std::vector<std::unique_ptr<COperadorBlob>> operators;
    for (const FeatureColumn& column : columns)
        operators.push_back(column.feature->make(column.arguments));
    m_columns = std::move(columns);
    m_operators = std::move(operators);
    return true;
}

const std::vector<FeatureColumn>& MeasureTable::columns() const { return m_columns; }

double MeasureTable::measure(std::size_t column, CBlob& blob) {
    CV_DbgAssert(column < m_operators.size());
    return measureWith(*m_operators[column], *m_columns[column].feature, blob);
}

double MeasureTable::measureWith(COperadorBlob& op, const FeatureInfo& feature, CBlob& blob) {
    if (!isBorder(feature)) return op(blob);
    CBlob copy(blob);
    return op(copy);
}

void MeasureTable::measureRow(CBlob& blob, double* row) {
    // The grey region columns of one row share one pass over the blob's levels.
    GreyMeasureScope scope;
    for (std::size_t c = 0; c < m_columns.size(); ++c) row[c] = measure(c, blob);
}

std::vector<double> MeasureTable::measureColumn(std::size_t column, CBlobResult& blobs) {
    CV_Assert(column < m_columns.size());
    std::vector<double> values(static_cast<std::size_t>(blobs.GetNumBlobs()));
    for (std::size_t b = 0; b < values.size(); ++b)
        values[b] = measure(column, *blobs.GetBlob(static_cast<int>(b)));
    return values;
}

std::vector<std::vector<double>> MeasureTable::measureColumns(CBlobResult& blobs) {
    const std::size_t count = static_cast<std::size_t>(blobs.GetNumBlobs());
    std::vector<std::vector<double>> values(m_columns.size(), std::vector<double>(count));
    // Row by row, so that a blob's columns share what they measure in common. Rows are
    // independent (each blob keeps its own caches), so ranges of rows are measured on the
    // library's threads, each range with operators of its own: an operator holds its arguments
    // and is used by one thread at a time.
    detail::parallelRanges(count, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
        // Grey and mask images are measured through headers of the range's own: some measures
        // set a region of interest on the image they are given while they read it.
        std::vector<PrivateHeader> headers(2 * m_columns.size());
        std::vector<std::unique_ptr<COperadorBlob>> operators;
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            FeatureArguments arguments = m_columns[c].arguments;
            arguments.grey = headers[2 * c].of(arguments.grey);
            arguments.mask = headers[2 * c + 1].of(arguments.mask);
            operators.push_back(m_columns[c].feature->make(arguments));
        }
        for (std::size_t b = begin; b < end; ++b) {
            CBlob& blob = *blobs.GetBlob(static_cast<int>(b));
            GreyMeasureScope scope;
            for (std::size_t c = 0; c < m_columns.size(); ++c)
                values[c][b] = measureWith(*operators[c], *m_columns[c].feature, blob);
        }
    });
    return values;
}

}  // namespace tqcv
