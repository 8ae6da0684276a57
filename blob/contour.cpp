// Chain-code contour: codes appended by labelling, points and measures made once on demand.
#include <algorithm>
#include <cmath>
#include <tqcvtools/blob.hpp>

namespace {

constexpr double kNotComputed = -1.0;

// A closed boundary of one-byte Freeman codes, in the layout the chain decoder expects.
CvSeq* createChainSequence(CvMemStorage* storage) {
    return cvCreateSeq(CV_SEQ_CHAIN_CONTOUR, sizeof(CvContour), sizeof(char), storage);
}

// Whole-sequence copy with its data, made in the given storage.
CvSeq* copySequence(const CvSeq* source, CvMemStorage* storage) {
    return cvSeqSlice(source, CV_WHOLE_SEQ, storage, 1);
}

CvMoments notComputedMoments() {
    CvMoments moments{};
    moments.m00 = kNotComputed;
    return moments;
}

}  // namespace

CBlobContour::CBlobContour()
    : m_contour(nullptr),
      m_startPoint(cvPoint(0, 0)),
      m_contourPoints(nullptr),
      m_area(kNotComputed),
      m_perimeter(kNotComputed),
      m_moments(notComputedMoments()),
      m_parentStorage(nullptr) {}

CBlobContour::CBlobContour(CvPoint startPoint, CvMemStorage* storage) : CBlobContour() {
    m_startPoint = startPoint;
    m_parentStorage = storage;
    m_contour = createChainSequence(storage);
}

CBlobContour::CBlobContour(CBlobContour* source) : CBlobContour() {
    if (source != nullptr) *this = *source;
}

CBlobContour::~CBlobContour() {
    m_contour = nullptr;
    m_contourPoints = nullptr;
}

CBlobContour& CBlobContour::operator=(const CBlobContour& source) {
    if (this == &source) return *this;

    // Copies are made first so that an OpenCV error leaves this contour as it was.
    CvSeq* codes =
        source.m_contour ? copySequence(source.m_contour, source.m_parentStorage) : nullptr;
    CvSeq* points = source.m_contourPoints
                        ? copySequence(source.m_contourPoints, source.m_parentStorage)
                        : nullptr;

    m_startPoint = source.m_startPoint;
    m_parentStorage = source.m_parentStorage;
    if (m_contour) cvClearSeq(m_contour);
    if (codes) m_contour = codes;
    if (m_contourPoints && points) cvClearSeq(m_contourPoints);
    // Without source points the old ones belong to other codes: forget them, so that the
    // points are made again from the copied codes.
    m_contourPoints = points;

    m_area = source.m_area;
    m_perimeter = source.m_perimeter;
    m_moments = source.m_moments;
    return *this;
}

void CBlobContour::AddChainCode(unsigned char code) { cvSeqPush(m_contour, &code); }

CvSeq* CBlobContour::GetChainCode() { return m_contour; }

bool CBlobContour::IsEmpty() { return m_contour == nullptr || m_contour->total <= 0; }

CvPoint CBlobContour::GetStartPoint() const { return m_startPoint; }

CvSeq* CBlobContour::GetContourPoints() {
    if (m_contourPoints) return m_contourPoints;
    if (IsEmpty()) return nullptr;

    // Every code gives one point, relative to the chain's origin (0, 0).
    CvSeq* decoded = cvApproxChains(m_contour, m_parentStorage, CV_CHAIN_APPROX_NONE, 0.0, 0, 0);
    CvSeq* points =
        cvCreateSeq(decoded->flags, decoded->header_size, decoded->elem_size, m_parentStorage);

    CvContour* header = reinterpret_cast<CvContour*>(points);
    int minX = 10000, minY = 10000, maxX = 0, maxY = 0;

    CvSeqReader reader;
    CvSeqWriter writer;
    cvStartReadSeq(decoded, &reader, 0);
    cvStartAppendToSeq(points, &writer);
    for (int i = 0; i < decoded->total; ++i) {
        CvPoint p;
        CV_READ_SEQ_ELEM(p, reader);
        p.x += m_startPoint.x;
        p.y += m_startPoint.y;
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
        CV_WRITE_SEQ_ELEM(p, writer);
    }
    cvEndWriteSeq(&writer);
    cvClearSeq(decoded);

    // Header rectangle as extents of the points; nothing in the library reads it.
    header->rect = cvRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
    m_contourPoints = points;
    return m_contourPoints;
}

double CBlobContour::GetArea() {
    if (m_area != kNotComputed) return m_area;
    if (IsEmpty()) return 0.0;
    m_area = std::fabs(cvContourArea(GetContourPoints(), CV_WHOLE_SEQ, 0));
    return m_area;
}

double CBlobContour::GetPerimeter() {
    if (m_perimeter != kNotComputed) return m_perimeter;
    if (IsEmpty()) return 0.0;
    m_perimeter = cvArcLength(GetContourPoints(), CV_WHOLE_SEQ, 1);
    return m_perimeter;
}

double CBlobContour::GetMoment(int p, int q) {
    if (p < 0 || q < 0 || p > 3 || q > 3) return -1.0;
    if (IsEmpty()) return 0.0;
    if (m_moments.m00 == kNotComputed) cvMoments(GetContourPoints(), &m_moments, 0);
    return cvGetSpatialMoment(&m_moments, p, q);
}

void CBlobContour::ResetChainCode() {
    if (m_contour) {
        cvClearSeq(m_contour);
        m_contour = nullptr;
    }
    if (m_contourPoints) {
        cvClearSeq(m_contourPoints);
        m_contourPoints = nullptr;
    }
}
