// Blob sets: copying, joining, indexing, filtering, ranking and the text report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/files.hpp>

namespace {

// Files opened in text mode end their lines so; the report keeps that form.
#ifdef _WIN32
constexpr char kNewline[] = "\r\n";
#else
constexpr char kNewline[] = "\n";
#endif

// printf into a string, however long the numbers make it.
template <typename... Args>
void formatLine(std::string& out, const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    out.assign(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, args...);
    out.pop_back();
}

using OwnedBlobs = std::vector<std::unique_ptr<CBlob>>;

void deleteBlobs(Blob_vector& blobs) {
    for (CBlob* blob : blobs) delete blob;  // delete skips null slots by itself
    blobs.clear();
}

// Deletes the blobs of a list it guards unless the list has been handed over (emptied).
class BlobListGuard {
public:
    explicit BlobListGuard(Blob_vector& blobs) : blobs_(blobs) {}
    ~BlobListGuard() { deleteBlobs(blobs_); }
    BlobListGuard(const BlobListGuard&) = delete;
    BlobListGuard& operator=(const BlobListGuard&) = delete;

private:
    Blob_vector& blobs_;
};

std::unique_ptr<CBlob> copyOf(const CBlob* blob) { return std::make_unique<CBlob>(*blob); }

// Copies of every blob, in list order; nothing leaks if a copy fails part-way.
OwnedBlobs copyAll(const Blob_vector& blobs) {
    OwnedBlobs copies;
    copies.reserve(blobs.size());
    for (const CBlob* blob : blobs) copies.push_back(copyOf(blob));
    return copies;
}

// Moves owned blobs to the end of a list. The room is made first, so that once ownership is
// being handed over nothing can fail any more.
void appendOwned(Blob_vector& dst, OwnedBlobs& blobs) {
    dst.reserve(dst.size() + blobs.size());
    for (std::unique_ptr<CBlob>& blob : blobs) dst.push_back(blob.release());
    blobs.clear();
}

// Appends one owned blob; the blob is freed if the list cannot grow.
void appendOwned(Blob_vector& dst, std::unique_ptr<CBlob> blob) {
    dst.push_back(blob.get());
    blob.release();
}

}  // namespace

bool tqcv::conditionHolds(int condition, double value, double low, double high) {
    switch (condition) {
        case ConditionEqual:
            return value == low;
        case ConditionNotEqual:
            return value != low;
        case ConditionGreater:
            return value > low;
        case ConditionLess:
            return value < low;
        case ConditionGreaterOrEqual:
            return value >= low;
        case ConditionLessOrEqual:
            return value <= low;
        case ConditionInside:
            return low <= value && value <= high;
        case ConditionOutside:
            return value < low || value > high;
        default:
            return false;
    }
}

namespace {

bool isSelected(int action, int condition, double value, double low, double high) {
    const bool known = condition >= ConditionEqual && condition <= ConditionOutside;
    if (!known) return false;
    const bool met = tqcv::conditionHolds(condition, value, low, high);
    if (action == FilterInclude) return met;
    if (action == FilterExclude) return !met;
    return false;
}

// Descending order with NaN after every other value, so that the ranks of the numbers are
// fixed whatever NaNs the feature gives.
bool rankedBefore(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

}  // namespace

CBlobResult::CBlobResult() = default;

CBlobResult::CBlobResult(IplImage* source, IplImage* mask, unsigned char backgroundColor) {
    Blob_vector labelled;
    BlobListGuard guard(labelled);  // labelling errors raised part-way leave no blob behind
    if (!ComponentLabeling(source, mask, backgroundColor, labelled)) RaiseError(LabellingFailed);
    m_blobs.swap(labelled);
}

CBlobResult::CBlobResult(IplImage* source, IplImage* mask, unsigned char backgroundColor,
                         const tqcv::LabelOptions& options) {
    Blob_vector labelled;
    BlobListGuard guard(labelled);
    if (!tqcv::labelComponents(source, mask, backgroundColor, options, labelled))
        RaiseError(LabellingFailed);
    m_blobs.swap(labelled);
}

CBlobResult::CBlobResult(const CBlobResult& source) {
    OwnedBlobs copies = copyAll(source.m_blobs);
    appendOwned(m_blobs, copies);
}

CBlobResult::~CBlobResult() { ClearBlobs(); }

CBlobResult& CBlobResult::operator=(const CBlobResult& source) {
    if (this == &source) return *this;
    // Copy first: if an allocation fails, this set still holds its own blobs.
    OwnedBlobs copies = copyAll(source.m_blobs);
    Blob_vector fresh;
    appendOwned(fresh, copies);
    ClearBlobs();
    m_blobs.swap(fresh);
    return *this;
}

CBlobResult CBlobResult::operator+(const CBlobResult& source) const {
    CBlobResult joined(*this);
    // The right operand's first blob goes to the last slot, its second to the one before, ...
    const std::size_t count = source.m_blobs.size();
    OwnedBlobs tail(count);
    for (std::size_t i = 0; i < count; ++i) tail[count - 1 - i] = copyOf(source.m_blobs[i]);
    appendOwned(joined.m_blobs, tail);
    return joined;
}

void CBlobResult::AddBlob(CBlob* blob) {
    if (blob) appendOwned(m_blobs, std::make_unique<CBlob>(blob));
}

void CBlobResult::ClearBlobs() { deleteBlobs(m_blobs); }

CBlob* CBlobResult::GetBlob(int indexBlob) {
    if (indexBlob < 0 || indexBlob >= GetNumBlobs()) RaiseError(BlobIndexOutOfRange);
    return m_blobs[static_cast<std::size_t>(indexBlob)];
}

CBlob CBlobResult::GetBlob(int indexBlob) const {
    if (indexBlob < 0 || indexBlob >= GetNumBlobs()) RaiseError(BlobIndexOutOfRange);
    return CBlob(*m_blobs[static_cast<std::size_t>(indexBlob)]);
}

int CBlobResult::GetNumBlobs() const { return static_cast<int>(m_blobs.size()); }

void CBlobResult::RaiseError(int errorCode) const { throw errorCode; }

std::vector<double> CBlobResult::GetSTLResult(COperadorBlob* evaluator) const {
    std::vector<double> values;
    values.reserve(m_blobs.size());
    for (CBlob* blob : m_blobs) values.push_back((*evaluator)(*blob));
    return values;
}

double CBlobResult::GetNumber(int indexBlob, COperadorBlob* evaluator) const {
    if (indexBlob < 0 || indexBlob >= GetNumBlobs()) RaiseError(BlobIndexOutOfRange);
    return (*evaluator)(*m_blobs[static_cast<std::size_t>(indexBlob)]);
}

void CBlobResult::DoFilter(CBlobResult& dst, int filterAction, COperadorBlob* evaluator,
                           int condition, double lowLimit, double highLimit) const {
    if (m_blobs.empty() || !evaluator) return;
    // Every value first: dst may be this set, and it grows while the copies are made.
    const std::vector<double> values = GetSTLResult(evaluator);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (isSelected(filterAction, condition, values[i], lowLimit, highLimit))
            appendOwned(dst.m_blobs, copyOf(m_blobs[i]));
    }
}

void CBlobResult::Filter(CBlobResult& dst, int filterAction, COperadorBlob* evaluator,
                         int condition, double lowLimit, double highLimit) {
    const std::size_t formerCount = m_blobs.size();
    DoFilter(dst, filterAction, evaluator, condition, lowLimit, highLimit);
    if (&dst != this) return;
    // One pass over the former blobs and one erase keep in-place filtering linear.
    const auto formerEnd = m_blobs.begin() + static_cast<std::ptrdiff_t>(formerCount);
    std::for_each(m_blobs.begin(), formerEnd, [](CBlob*& blob) {
        delete blob;
        blob = nullptr;
    });
    m_blobs.erase(m_blobs.begin(), formerEnd);
}

void CBlobResult::Filter(CBlobResult& dst, int filterAction, COperadorBlob* evaluator,
                         int condition, double lowLimit, double highLimit) const {
    DoFilter(dst, filterAction, evaluator, condition, lowLimit, highLimit);
}

void CBlobResult::GetNthBlob(COperadorBlob* evaluator, int nBlob, CBlob& dst) const {
    if (nBlob < 0 || nBlob >= GetNumBlobs()) {
        dst = CBlob();
        return;
    }
    const std::vector<double> values = GetSTLResult(evaluator);
    // Only the value at rank n is needed, so a selection replaces the full sort.
    std::vector<double> ranked(values);
    const auto nth = ranked.begin() + nBlob;
    std::nth_element(ranked.begin(), nth, ranked.end(), rankedBefore);
    const double target = *nth;
    const auto found = std::find(values.begin(), values.end(), target);  // NaN never matches
    if (found != values.end()) dst = *m_blobs[static_cast<std::size_t>(found - values.begin())];
}

namespace {

// The report's lines for the set's blobs, each measure taken on the blobs themselves.
std::string reportLines(const CBlobResult& set) {
    CBlobGetArea area;
    CBlobGetPerimeter perimeter;
    CBlobGetExterior exterior;
    CBlobGetCompactness compactness;
    CBlobGetLength length;
    CBlobGetExternPerimeter externPerimeter;
    CBlobGetHullPerimeter hullPerimeter;
    CBlobGetBreadth breadth;
    const std::vector<double> areas = set.GetSTLResult(&area);
    const std::vector<double> perimeters = set.GetSTLResult(&perimeter);
    const std::vector<double> exteriors = set.GetSTLResult(&exterior);
    const std::vector<double> compactnesses = set.GetSTLResult(&compactness);
    const std::vector<double> lengths = set.GetSTLResult(&length);
    const std::vector<double> externPerimeters = set.GetSTLResult(&externPerimeter);
    const std::vector<double> hullPerimeters = set.GetSTLResult(&hullPerimeter);
    const std::vector<double> breadths = set.GetSTLResult(&breadth);
    std::string text, line;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        formatLine(line,
                   "blob %d ->\t a=%7.0f\t p=%8.2f (%8.2f extern)\t pconvex=%8.2f\t ext=%.0f\t "
                   "m=%7.2f\t c=%3.2f\t l=%8.2f",
                   static_cast<int>(i), areas[i], perimeters[i], externPerimeters[i],
                   hullPerimeters[i], exteriors[i], compactnesses[i], lengths[i], breadths[i]);
        text += line;
        text += kNewline;
    }
    return text;
}

}  // namespace

void CBlobResult::PrintBlobs(char* fileName) const {
    // Everything is measured before the file is touched.
    const std::string text = reportLines(*this);
    // The whole report goes to a temporary file that replaces the old report only when it is
    // complete: a full disk or an interrupted write never leaves a cut or emptied report.
    if (!fileName) return;
    tqcv::OutputFile out;
    if (!out.open(fileName)) return;
    if (!out.write(text)) return;  // the temporary file is dropped, the old report stays
    out.commit();
}

namespace tqcv {

std::string blobReportText(const CBlobResult& set) {
    // On a copy: the report's border measures would otherwise stay cached in the set's blobs.
    const CBlobResult copy(set);
    return reportLines(copy);
}

}  // namespace tqcv
