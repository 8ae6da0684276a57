// Chain-code contour: codes packed by labelling or appended to a sequence; points and measures
// made once on demand, from the packed codes in one pass where they allow it.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"

using tqcv::detail::BlobAccess;
using tqcv::detail::BlobData;
using tqcv::detail::ContourData;
using tqcv::detail::kBlobStartless;
using tqcv::detail::kChain;
using tqcv::detail::kNoChain;
using tqcv::detail::kNotComputed;
using tqcv::detail::kOwnerEmpty;

namespace {

// A closed boundary of one-byte Freeman codes, in the layout the chain decoder expects.
CvSeq* createChainSequence(CvMemStorage* storage) {
    return cvCreateSeq(CV_SEQ_CHAIN_CONTOUR, sizeof(CvContour), sizeof(char), storage);
}

// Whole-sequence copy with its data, made in the given storage.
CvSeq* copySequence(const CvSeq* source, CvMemStorage* storage) {
    return cvSeqSlice(source, CV_WHOLE_SEQ, storage, 1);
}

// A record of its own in a storage, for the public constructor and for assignments.
ContourData* recordIn(CvMemStorage* storage, CvMemStorage* parent) {
    void* memory = cvMemStorageAlloc(storage, sizeof(ContourData));
    ContourData* record = static_cast<ContourData*>(memory);
    record->initSequence(parent);
    return record;
}

// A chain sequence holding a packed record's codes, filled with one push.
CvSeq* chainFromCodes(const ContourData& record, CvMemStorage* storage) {
    CvSeq* chain = createChainSequence(storage);
    if (record.count > 0) cvSeqPushMulti(chain, record.codes, static_cast<int>(record.count), 0);
    return chain;
}

// The header rectangle of a point sequence: smallest x and y, and the extents of the points.
void setHeaderRectangle(CvSeq* points, int minX, int minY, int maxX, int maxY) {
    reinterpret_cast<CvContour*>(points)->rect =
        cvRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// Points of a chain sequence, made by the chain decoder relative to (0, 0) and moved to the
// start point.
CvSeq* pointsFromChain(CvSeq* chain, CvPoint start, CvMemStorage* storage) {
    CvSeq* decoded = cvApproxChains(chain, storage, CV_CHAIN_APPROX_NONE, 0.0, 0, 0);
    CvSeq* points = cvCreateSeq(decoded->flags, decoded->header_size, decoded->elem_size, storage);
    int minX = 10000, minY = 10000, maxX = 0, maxY = 0;

    CvSeqReader reader;
    CvSeqWriter writer;
    cvStartReadSeq(decoded, &reader, 0);
    cvStartAppendToSeq(points, &writer);
    for (int i = 0; i < decoded->total; ++i) {
        CvPoint p;
        CV_READ_SEQ_ELEM(p, reader);
        p.x += start.x;
        p.y += start.y;
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
        CV_WRITE_SEQ_ELEM(p, writer);
    }
    cvEndWriteSeq(&writer);
    cvClearSeq(decoded);
    setHeaderRectangle(points, minX, minY, maxX, maxY);
    return points;
}

// The same points decoded straight from packed codes into one sequence.
CvSeq* pointsFromCodes(const ContourData& record, CvPoint start, CvMemStorage* storage) {
    std::vector<CvPoint> decoded(record.count);
    tqcv::detail::decodePoints(start, record.codes, record.count, decoded.data());
    CvSeq* points =
        cvCreateSeq(tqcv::detail::kPointSequenceFlags, sizeof(CvContour), sizeof(CvPoint), storage);
    if (!decoded.empty())
        cvSeqPushMulti(points, decoded.data(), static_cast<int>(decoded.size()), 0);
    int minX = 10000, minY = 10000, maxX = 0, maxY = 0;
    for (const CvPoint& p : decoded) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    setHeaderRectangle(points, minX, minY, maxX, maxY);
    return points;
}

// Turns a packed record into one with a chain sequence. Points that already stand still keep
// standing: they are made from the packed codes first, as they would have been then.
void makeChain(ContourData& record, CvPoint start) {
    if (record.chain) return;
    CvMemStorage* storage = record.sequenceStorage();
    if (record.pointsFixed() && record.points == nullptr && record.valid)
        record.points = pointsFromCodes(record, start, storage);
    record.chain = chainFromCodes(record, storage);
}

// Area, perimeter and extremes of a packed record in one pass; false when the sums would not
// be exact, so that the points must be measured instead.
bool measurePacked(ContourData& record, CvPoint start) {
    const tqcv::detail::CodeMeasures m =
        tqcv::detail::measureCodes(start, record.codes, record.count);
    if (!m.exact) return false;
    if (record.area == kNotComputed) record.area = m.area;
    if (record.perimeter == kNotComputed) record.perimeter = m.perimeter;
    record.minX = m.minX;
    record.minY = m.minY;
    record.maxX = m.maxX;
    record.maxY = m.maxY;
    record.measured = true;
    return true;
}

bool usePackedMeasures(ContourData& record, CvPoint start) {
    return record.packedMeasurable() && (record.measured || measurePacked(record, start));
}

}  // namespace

namespace tqcv {
namespace detail {

ContourData* BlobAccess::record(const CBlobContour& contour) {
    if (contour.m_state != kOwnerEmpty) return contour.m_data;
    BlobData* block = contour.m_owner->m_data;
    return block ? block->contour(0) : nullptr;
}

ContourData* BlobAccess::ensureRecord(CBlobContour& contour) {
    if (contour.m_state != kOwnerEmpty) return contour.m_data;
    ContourData* outer = ensureBlock(*contour.m_owner)->contour(0);
    link(contour, outer, contour.m_startPoint);
    return outer;
}

BlobAccess::Boundary BlobAccess::boundaryOf(const CBlobContour& contour,
                                            std::vector<std::vector<unsigned char>>& scratch) {
    Boundary boundary{contour.m_startPoint, nullptr, 0, true, contour.m_state == kNoChain};
    if (contour.m_state == kOwnerEmpty)
        boundary.startless = (contour.m_owner->m_flags & kBlobStartless) != 0;
    const ContourData* r = contour.m_state == kNoChain ? nullptr : record(contour);
    if (r == nullptr) return boundary;
    boundary.startless = r->startless;
    if (r->chain == nullptr) {
        boundary.codes = r->codes;
        boundary.count = r->count;
        boundary.valid = r->valid;
        return boundary;
    }
    scratch.emplace_back();
    appendCodes(contour, scratch.back());
    boundary.codes = scratch.back().data();
    boundary.count = static_cast<uint32_t>(scratch.back().size());
    boundary.valid = codesValid(boundary.codes, boundary.count);
    return boundary;
}

void BlobAccess::link(CBlobContour& contour, ContourData* record, CvPoint start) {
    contour.m_data = record;
    contour.m_startPoint = start;
    contour.m_state = kChain;
}

CBlobContour BlobAccess::contourOf(ContourData* record, CvPoint start) {
    CBlobContour contour;
    link(contour, record, start);
    return contour;
}

void BlobAccess::appendCodes(const CBlobContour& contour, std::vector<unsigned char>& out) {
    if (contour.m_state == kNoChain) return;
    const ContourData* r = record(contour);
    if (r == nullptr) return;
    if (r->chain == nullptr) {
        out.insert(out.end(), r->codes, r->codes + r->count);
        return;
    }
    // A damaged header gets OpenCV's own error from the slice a copy was always made with.
    if (!CV_IS_SEQ(r->chain)) cvSeqSlice(r->chain, CV_WHOLE_SEQ, nullptr, 1);
    CV_Assert(r->chain->elem_size == 1);
    const size_t first = out.size();
    out.resize(first + static_cast<size_t>(std::max(r->chain->total, 0)));
    if (out.size() > first) cvCvtSeqToArray(r->chain, out.data() + first, CV_WHOLE_SEQ);
}

bool BlobAccess::singlePoint(const CBlobContour& contour, CvPoint& point) {
    if (contour.m_state == kNoChain) return false;
    const ContourData* r = record(contour);
    if (r == nullptr) {
        // A blob's outer contour without codes and without a record yet.
        if (contour.m_owner->m_flags & kBlobStartless) return false;
    } else {
        if (r->startless) return false;
        if (r->chain ? r->chain->total > 0 : r->count > 0) return false;
    }
    point = contour.m_startPoint;
    return true;
}

CvSeq* BlobAccess::PointHeader::make(CvPoint p) {
    point = p;
    return cvMakeSeqHeaderForArray(kPointSequenceFlags, sizeof(CvContour), sizeof(CvPoint), &point,
                                   1, reinterpret_cast<CvSeq*>(&header), &block);
}

CvSeq* BlobAccess::outerPoints(CBlob& blob, PointHeader& single) {
    CvPoint point;
    // Points once made are kept, as for any contour; otherwise the one point needs no storage.
    const ContourData* r = record(blob.m_externalContour);
    if ((r == nullptr || r->points == nullptr) && singlePoint(blob.m_externalContour, point))
        return single.make(point);
    return blob.m_externalContour.GetContourPoints();
}

bool BlobAccess::extremes(CBlobContour& contour, int& minX, int& minY, int& maxX, int& maxY) {
    if (contour.m_state == kNoChain) return false;
    CvPoint single;
    if (singlePoint(contour, single)) {
        minX = std::min(minX, single.x);
        minY = std::min(minY, single.y);
        maxX = std::max(maxX, single.x);
        maxY = std::max(maxY, single.y);
        return true;
    }
    ContourData* r = record(contour);
    if (r == nullptr) return false;
    if (r->points == nullptr && r->count > 0 && usePackedMeasures(*r, contour.m_startPoint)) {
        minX = std::min(minX, r->minX);
        minY = std::min(minY, r->minY);
        maxX = std::max(maxX, r->maxX);
        maxY = std::max(maxY, r->maxY);
        return true;
    }
    CvSeq* points = contour.GetContourPoints();
    if (points == nullptr) return false;
    CvSeqReader reader;
    cvStartReadSeq(points, &reader, 0);
    for (int i = 0; i < points->total; ++i) {
        CvPoint p;
        CV_READ_SEQ_ELEM(p, reader);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    return true;
}

}  // namespace detail
}  // namespace tqcv

CBlobContour::CBlobContour() : m_data(nullptr), m_startPoint(cvPoint(0, 0)), m_state(kNoChain) {}

CBlobContour::CBlobContour(CvPoint startPoint, CvMemStorage* storage) : CBlobContour() {
    CvSeq* chain = createChainSequence(storage);  // OpenCV's error for a null storage
    ContourData* record = recordIn(storage, storage);
    record->chain = chain;
    m_data = record;
    m_startPoint = startPoint;
    m_state = kChain;
}

CBlobContour::CBlobContour(CBlobContour* source) : CBlobContour() {
    if (source != nullptr) *this = *source;
}

CBlobContour::~CBlobContour() = default;

CBlobContour& CBlobContour::operator=(const CBlobContour& source) {
    if (this == &source) return *this;

    // The source's record and storage, which this contour adopts. A codeless outer contour of a
    // blob gets its record made in its blob, never in the (possibly const) source itself.
    ContourData* from = source.m_state == kOwnerEmpty
                            ? BlobAccess::ensureBlock(*source.m_owner)->contour(0)
                            : source.m_data;
    const bool sourceHasChain = source.m_state != kNoChain;
    CvMemStorage* storage = from ? from->sequenceStorage() : nullptr;
    ContourData* mine = BlobAccess::ensureRecord(*this);
    const bool mineHasChain = m_state != kNoChain;

    // Copies are made first, so that an OpenCV error leaves this contour as it was.
    CvSeq* codes = nullptr;
    CvSeq* points = nullptr;
    if (sourceHasChain) {
        codes = from->chain ? copySequence(from->chain, storage) : chainFromCodes(*from, storage);
        if (from->points)
            points = copySequence(from->points, storage);
        else if (from->chain == nullptr && from->pointsFixed())
            points = pointsFromCodes(*from, source.m_startPoint, storage);
    }
    // Without source codes this contour keeps its own chain, emptied; packed codes get an
    // empty sequence of their own for it.
    CvSeq* kept = nullptr;
    if (!codes && mineHasChain)
        kept = mine->chain ? mine->chain : createChainSequence(mine->sequenceStorage());
    CvMemStorage* home = storage ? storage : mine ? mine->sequenceStorage() : nullptr;
    ContourData* fresh = home ? recordIn(home, storage) : nullptr;

    if (mineHasChain) {
        if (mine->chain)
            cvClearSeq(mine->chain);
        else
            mine->count = 0;  // member-wise copies see the codes emptied, as with a sequence
    }
    // Old points belong to other codes; they are emptied only when the source has points.
    if (mine && mine->points && points) cvClearSeq(mine->points);

    if (fresh) {
        fresh->chain = codes ? codes : kept;
        fresh->points = points;
        // A chain kept empty for a source without one has no point at its start.
        fresh->startless = codes ? from->startless : true;
        if (from) {
            fresh->area = from->area;
            fresh->perimeter = from->perimeter;
            fresh->moments = from->moments;
        }
    }
    m_startPoint = source.m_startPoint;
    m_data = fresh;
    m_state = fresh && fresh->chain ? kChain : kNoChain;
    return *this;
}

void CBlobContour::AddChainCode(unsigned char code) {
    // Without a chain sequence OpenCV reports its null-pointer error.
    cvSeqPush(m_state == kNoChain ? nullptr : GetChainCode(), &code);
}

CvSeq* CBlobContour::GetChainCode() {
    if (m_state == kNoChain) return nullptr;
    ContourData* record = BlobAccess::ensureRecord(*this);
    makeChain(*record, m_startPoint);
    return record->chain;
}

bool CBlobContour::IsEmpty() {
    if (m_state == kNoChain) return true;
    const ContourData* record = BlobAccess::record(*this);
    if (record == nullptr) return true;
    return record->chain ? record->chain->total <= 0 : record->count == 0;
}

CvPoint CBlobContour::GetStartPoint() const { return m_startPoint; }

CvSeq* CBlobContour::GetContourPoints() {
    if (m_state == kNoChain) return nullptr;
    ContourData* record = BlobAccess::record(*this);
    if (record && record->points) return record->points;
    // A boundary without codes is its start pixel alone: one point.
    CvPoint single;
    if (BlobAccess::singlePoint(*this, single)) {
        record = BlobAccess::ensureRecord(*this);
        CvSeq* points = cvCreateSeq(tqcv::detail::kPointSequenceFlags, sizeof(CvContour),
                                    sizeof(CvPoint), record->sequenceStorage());
        cvSeqPush(points, &single);
        setHeaderRectangle(points, single.x, single.y, single.x, single.y);
        record->points = points;
        return points;
    }
    if (record == nullptr || IsEmpty()) return nullptr;

    CvMemStorage* storage = record->sequenceStorage();
    if (record->chain == nullptr && record->valid) {
        record->points = pointsFromCodes(*record, m_startPoint, storage);
    } else {
        makeChain(*record, m_startPoint);
        record->points = pointsFromChain(record->chain, m_startPoint, storage);
    }
    return record->points;
}

double CBlobContour::GetArea() {
    ContourData* record = BlobAccess::record(*this);
    if (record && record->area != kNotComputed) return record->area;
    if (IsEmpty()) return 0.0;
    if (usePackedMeasures(*record, m_startPoint)) return record->area;
    record->area = std::fabs(cvContourArea(GetContourPoints(), CV_WHOLE_SEQ, 0));
    return record->area;
}

double CBlobContour::GetPerimeter() {
    ContourData* record = BlobAccess::record(*this);
    if (record && record->perimeter != kNotComputed) return record->perimeter;
    if (IsEmpty()) return 0.0;
    if (usePackedMeasures(*record, m_startPoint)) return record->perimeter;
    record->perimeter = cvArcLength(GetContourPoints(), CV_WHOLE_SEQ, 1);
    return record->perimeter;
}

double CBlobContour::GetMoment(int p, int q) {
    if (p < 0 || q < 0 || p > 3 || q > 3) return -1.0;
    if (IsEmpty()) return 0.0;
    ContourData* record = BlobAccess::record(*this);
    if (record->moments == nullptr) {
        CvMemStorage* storage = record->sequenceStorage();
        CvMoments* moments = static_cast<CvMoments*>(cvMemStorageAlloc(storage, sizeof(CvMoments)));
        if (record->packedMeasurable()) {
            // The moments of the same points, contiguous, as OpenCV's moments of a sequence
            // take them.
            std::vector<cv::Point> decoded(record->count);
            tqcv::detail::decodePoints(m_startPoint, record->codes, record->count,
                                       reinterpret_cast<CvPoint*>(decoded.data()));
            *moments = cvMoments(cv::moments(decoded, false));
        } else {
            cvMoments(GetContourPoints(), moments, 0);
        }
        record->moments = moments;
    }
    return cvGetSpatialMoment(record->moments, p, q);
}

void CBlobContour::ResetChainCode() {
    if (m_state == kNoChain) return;
    ContourData* record = BlobAccess::record(*this);
    if (record) {
        if (record->chain)
            cvClearSeq(record->chain);
        else
            record->count = 0;
        if (record->points) cvClearSeq(record->points);
    }
    // The record stays for the cached measures.
    m_data = record;
    m_state = kNoChain;
}
