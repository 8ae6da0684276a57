// Blob: outer boundary, holes, a block of its own and the blob-level measures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"
#include "blob/blob_measures.hpp"
#include "image/ipl_handles.hpp"
#include "platform/thread_pool.hpp"

using tqcv::detail::BlobAccess;
using tqcv::detail::BlobData;
using tqcv::detail::kBlobEllipseZero;
using tqcv::detail::kBlobExternPerimeterZero;
using tqcv::detail::kBlobHasStorage;
using tqcv::detail::kBlobStartless;
using tqcv::detail::kBlobZeroCaches;
using tqcv::detail::kChain;
using tqcv::detail::kNoChain;
using tqcv::detail::kNotComputed;
using tqcv::detail::kOwnerEmpty;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

struct BlockDestroyer {
    void operator()(BlobData* block) const { BlobData::destroy(block); }
};
using BlockPtr = std::unique_ptr<BlobData, BlockDestroyer>;

// Puts back the region of interest the host's image had, also when OpenCV raises an error.
class RoiRestorer {
public:
    explicit RoiRestorer(IplImage* image) : m_image(image), m_hadRoi(image->roi != nullptr) {
        if (m_hadRoi) m_saved = *image->roi;
    }
    ~RoiRestorer() {
        if (m_hadRoi && m_image->roi)
            *m_image->roi = m_saved;
        else
            cvResetImageROI(m_image);
    }
    RoiRestorer(const RoiRestorer&) = delete;
    RoiRestorer& operator=(const RoiRestorer&) = delete;

private:
    IplImage* m_image;
    bool m_hadRoi;
    IplROI m_saved{};
};

bool isUsableImage(const IplImage* image) {
    return image != nullptr && image->nSize == static_cast<int>(sizeof(IplImage)) &&
           image->imageData != nullptr;
}

double openLength(CvSeq* points) { return cvArcLength(points, CV_WHOLE_SEQ, 0); }

bool samePoint(CvPoint a, CvPoint b) { return a.x == b.x && a.y == b.y; }

CvPoint pointAt(CvSeq* points, int index) {
    return *reinterpret_cast<const CvPoint*>(cvGetSeqElem(points, index));
}

// Index of the first of the first `count` points that is not selected, or -1.
template <typename Selected>
int firstUnselected(CvSeq* points, int count, const Selected& isSelected) {
    CvSeqReader reader;
    cvStartReadSeq(points, &reader, 0);
    for (int i = 0; i < count; ++i) {
        CvPoint p;
        CV_READ_SEQ_ELEM(p, reader);
        if (!isSelected(p)) return i;
    }
    return -1;
}

// Mean and standard deviation of the grey levels of the blob's pixels; both 0 without points
// or without a usable image.
std::pair<double, double> greyLevels(CBlob& blob, IplImage* image) {
    CvRect box = blob.GetBoundingBox();
    if (!isUsableImage(image)) return {0.0, 0.0};
    // Codes as labelling packed them give the drawn mask's pixels as runs, without drawing.
    std::pair<double, double> levels;
    if (tqcv::detail::greyLevelsFromRuns(blob, image, box, levels)) return levels;
    BlobAccess::PointHeader single;
    CvSeq* outer = BlobAccess::outerPoints(blob, single);
    if (outer == nullptr) return {0.0, 0.0};

    const tqcv::detail::ImageHandle mask = tqcv::detail::drawBlobMask(blob, outer, box);
    RoiRestorer restorer(image);
    cvSetImageROI(image, cvRect(box.x, box.y, mask->width, mask->height));
    CvScalar mean, deviation;
    cvAvgSdv(image, &mean, &deviation, mask.get());
    return {mean.val[0], deviation.val[0]};
}

// The ellipse of the blob's second-order moments; fields a case leaves alone keep their value.
void fillEllipse(CBlob& blob, CvBox2D& ellipse) {
    const double m00 = blob.Moment(0, 0);  // above 0
    const double m10 = blob.Moment(1, 0), m01 = blob.Moment(0, 1);
    const double u20 = (blob.Moment(2, 0) - m10 * m10 / m00) / m00;
    const double u02 = (blob.Moment(0, 2) - m01 * m01 / m00) / m00;
    const double w = -(blob.Moment(1, 1) - m01 * m10 / m00) / m00;
    const double d = std::sqrt((u20 - u02) * (u20 - u02) + 4 * w * w);
    const double s = u20 + u02;

    ellipse.center = cvPoint2D32f(m10 / m00, m01 / m00);
    ellipse.size.width = 0.0f;
    if (s + d <= 0) return;
    ellipse.size.width = static_cast<float>(std::sqrt(2 * (s + d)));
    ellipse.size.height = 0.0f;
    if (s - d <= 0) return;
    ellipse.size.height = static_cast<float>(std::sqrt(2 * (s - d)));

    double numerator, denominator;
    if (u20 > u02) {
        numerator = (u02 - u20) + std::sqrt((u02 - u20) * (u02 - u20) + 4 * w * w);
        denominator = 2 * w;
    } else {
        numerator = 2 * w;
        denominator = (u20 - u02) + d;
    }
    if (numerator == 0 || denominator == 0)
        ellipse.angle = 0.0f;
    else
        ellipse.angle =
            static_cast<float>(std::atan(numerator / denominator) * kDegreesPerRadian + 180);
    return;
}

}  // namespace

namespace tqcv {
namespace detail {

bool isUsableMask(const IplImage* mask) {
    return isUsableImage(mask) && mask->width >= 0 && mask->height >= 0 &&
           mask->widthStep >= mask->width;
}

bool isBorderPoint(CvPoint p, CvSize imageSize, const IplImage* mask, bool xBorder, bool yBorder) {
    if (xBorder && (p.x == 0 || p.x == imageSize.width - 1)) return true;
    if (yBorder && (p.y == 0 || p.y == imageSize.height - 1)) return true;
    if (mask == nullptr) return false;
    // Mask neighbours outside the mask's pixels count as non-zero.
    for (int y = std::max(p.y - 1, 0); y <= std::min(p.y + 1, mask->height - 1); ++y) {
        const unsigned char* pixels = row<unsigned char>(mask, y);
        for (int x = std::max(p.x - 1, 0); x <= std::min(p.x + 1, mask->width - 1); ++x)
            if (pixels[x] == 0) return true;
    }
    return false;
}

ImageHandle drawBlobMask(CBlob& blob, CvSeq* outer, const CvRect& box) {
    // The box spans extreme coordinates, so the blob covers width + 1 by height + 1 pixels.
    const CvSize size = cvSize(box.width + 1, box.height + 1);
    const CvPoint offset = cvPoint(-box.x, -box.y);
    ImageHandle mask(cvCreateImage(size, IPL_DEPTH_8U, 1));
    cvSetZero(mask.get());
    const CvScalar inside = cvScalar(255, 255, 255, 0);
    const CvScalar outside = cvScalar(0, 0, 0, 0);
    cvDrawContours(mask.get(), outer, inside, inside, 0, CV_FILLED, 8, offset);
    for (CBlobContour& hole : BlobAccess::holes(blob))
        if (CvSeq* points = hole.GetContourPoints())
            cvDrawContours(mask.get(), points, outside, outside, 0, CV_FILLED, 8, offset);
    // A hole's boundary runs through blob pixels: give them back after cutting the hole.
    for (CBlobContour& hole : BlobAccess::holes(blob))
        if (CvSeq* points = hole.GetContourPoints())
            cvDrawContours(mask.get(), points, inside, inside, 0, 1, 8, offset);
    return mask;
}

BlobData* BlobAccess::ensureBlock(CBlob& blob) {
    if (blob.m_data == nullptr) {
        BlobData* block = BlobData::create(1, 0);
        block->contour(0)->initPacked(block, nullptr, 0, true);
        block->contour(0)->startless = (blob.m_flags & kBlobStartless) != 0;
        blob.m_data = block;
    }
    if (blob.m_externalContour.m_state == kOwnerEmpty)
        link(blob.m_externalContour, blob.m_data->contour(0), blob.m_externalContour.m_startPoint);
    return blob.m_data;
}

MeasureCache* BlobAccess::measureCache(CBlob& blob) {
    if (blob.m_data == nullptr) return nullptr;
    if (blob.m_data->measures == nullptr) blob.m_data->measures = new MeasureCache{};
    return blob.m_data->measures;
}

bool BlobAccess::ownedBy(const CBlobContour& contour, const CBlob& blob) {
    if (contour.m_state == kOwnerEmpty) return contour.m_owner == &blob;
    const ContourData* r = contour.m_data;
    if (r == nullptr || blob.m_data == nullptr) return r == nullptr;
    if (blob.m_data->holds(r)) return true;
    return r->storage != nullptr && r->storage == blob.m_data->storage;
}

void BlobAccess::makeOwnerEmpty(CBlob& blob, CvPoint start) {
    blob.m_externalContour.m_owner = &blob;
    blob.m_externalContour.m_startPoint = start;
    blob.m_externalContour.m_state = kOwnerEmpty;
}

CBlob* BlobAccess::makeBlob(unsigned int id, CvSize imageSize, const Boundary* boundaries,
                            size_t count, size_t codeBytes) {
    std::unique_ptr<CBlob> blob(new CBlob());
    blob->m_id = id;
    blob->m_originalImageSize = imageSize;
    blob->m_flags = kBlobHasStorage;
    if (codeBytes == 0 && count == 1) {
        makeOwnerEmpty(*blob, boundaries[0].start);
        return blob.release();
    }
    blob->m_data = packBlock(boundaries, count, codeBytes);
    link(blob->m_externalContour, blob->m_data->contour(0), boundaries[0].start);
    if (count > 1) {
        std::vector<CBlobContour>& holes = blob->m_internalContours;
        holes.resize(count - 1);
        auto linkHoles = [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                link(holes[i], blob->m_data->contour(i + 1), boundaries[i + 1].start);
        };
        if (count < kParallelPackBoundaries)
            linkHoles(0, count - 1);
        else
            parallelRanges(count - 1, kParallelPackBoundaries / 4, linkHoles);
    }
    return blob.release();
}

}  // namespace detail
}  // namespace tqcv

CBlob::CBlob()
    : m_data(nullptr),
      m_boundingBox(cvRect(0, 0, -1, 0)),
      m_originalImageSize(cvSize(0, 0)),
      m_id(0xFFFFFFFFu),
      m_flags(0) {}

CBlob::CBlob(unsigned int id, CvPoint startPoint, CvSize originalImageSize) : CBlob() {
    // The outer contour has an (empty) chain from the start; its record, the block and the
    // storage are made when something needs them.
    BlobAccess::makeOwnerEmpty(*this, startPoint);
    m_id = id;
    m_originalImageSize = originalImageSize;
    m_flags = kBlobHasStorage;
}

CBlob::CBlob(const CBlob& source) : CBlob() { *this = source; }

CBlob::CBlob(const CBlob* source) : CBlob() {
    if (source != nullptr) *this = *source;
}

CBlob::~CBlob() {
    ClearContours();
    BlobData::destroy(m_data);
}

CBlob& CBlob::operator=(const CBlob& source) {
    if (this == &source) return *this;

    // Everything is copied into a new block first; this blob changes only when all copies are
    // made, so that an OpenCV error midway leaks nothing and leaves it intact. The copy's
    // contours all have chains (empty ones where the source had none) and fresh caches.
    const size_t holes = source.m_internalContours.size();
    std::vector<std::vector<unsigned char>> sequenceCodes;
    std::vector<BlobAccess::Boundary> boundaries(1 + holes);
    size_t codeBytes = 0;
    auto describe = [&](const CBlobContour& contour, BlobAccess::Boundary& boundary) {
        boundary = BlobAccess::boundaryOf(contour, sequenceCodes);
        codeBytes += boundary.count;
    };
    describe(source.m_externalContour, boundaries[0]);
    for (size_t i = 0; i < holes; ++i) describe(source.m_internalContours[i], boundaries[i + 1]);

    const BlobData* cached = source.m_data;
    const bool hasCaches =
        cached && (cached->externPerimeter != kNotComputed ||
                   cached->ellipse.size.width != kNotComputed || cached->measures != nullptr);
    BlockPtr block;
    std::vector<CBlobContour> internal;
    if (codeBytes > 0 || holes > 0 || hasCaches) {
        block.reset(BlobAccess::packBlock(boundaries.data(), boundaries.size(), codeBytes));
        if (cached) {
            block->externPerimeter = cached->externPerimeter;
            block->ellipse = cached->ellipse;
            block->measures = tqcv::detail::copyMeasures(cached->measures);
        }
        internal.reserve(holes);
        for (size_t i = 0; i < holes; ++i)
            internal.push_back(
                BlobAccess::contourOf(block->contour(i + 1), boundaries[i + 1].start));
    }

    ClearContours();
    BlobData::destroy(m_data);
    m_data = block.release();
    if (m_data)
        BlobAccess::link(m_externalContour, m_data->contour(0), boundaries[0].start);
    else
        BlobAccess::makeOwnerEmpty(*this, boundaries[0].start);
    m_internalContours.swap(internal);

    m_id = source.m_id;
    m_boundingBox = source.m_boundingBox;
    m_originalImageSize = source.m_originalImageSize;
    m_flags = kBlobHasStorage | (source.m_flags & tqcv::detail::kBlobKeptFlags) |
              (boundaries[0].startless ? kBlobStartless : 0u);
    return *this;
}

void CBlob::AddInternalContour(const CBlobContour& newContour) {
    m_internalContours.push_back(newContour);
}

// Contours whose sequences live in this blob go with its block; only those of other storages
// (holes a caller added, an outer contour assigned from elsewhere) are emptied, as they always
// were.
void CBlob::ClearContours() {
    auto reset = [this](CBlobContour& contour) {
        if (!BlobAccess::ownedBy(contour, *this)) contour.ResetChainCode();
    };
    for (CBlobContour& hole : m_internalContours) reset(hole);
    m_internalContours.clear();
    reset(m_externalContour);
}

CBlobContour* CBlob::GetExternalContour() { return &m_externalContour; }

int CBlob::GetNumInternalContours() const { return static_cast<int>(m_internalContours.size()); }

CBlobContour* CBlob::GetInternalContour(int index) {
    if (index < 0 || index >= GetNumInternalContours()) return nullptr;
    return &m_internalContours[static_cast<std::size_t>(index)];
}

CvMemStorage* CBlob::GetStorage() {
    if ((m_flags & kBlobHasStorage) == 0) return nullptr;
    return BlobAccess::ensureBlock(*this)->ensureStorage();
}

unsigned int CBlob::GetID() { return m_id; }

bool CBlob::IsEmpty() { return m_externalContour.m_state == kNoChain; }

double CBlob::Area() {
    double area = m_externalContour.GetArea();
    for (CBlobContour& hole : m_internalContours) area -= hole.GetArea();
    return area;
}

double CBlob::Perimeter() {
    double perimeter = m_externalContour.GetPerimeter();
    for (CBlobContour& hole : m_internalContours) perimeter += hole.GetPerimeter();
    return perimeter;
}

double CBlob::Moment(int p, int q) {
    double moment = m_externalContour.GetMoment(p, q);
    for (CBlobContour& hole : m_internalContours) moment -= hole.GetMoment(p, q);
    return moment;
}

double CBlob::ExternPerimeter(IplImage* mask, bool xBorder, bool yBorder) {
    if (m_data && m_data->externPerimeter != kNotComputed) return m_data->externPerimeter;
    if (m_flags & kBlobExternPerimeterZero) return 0.0;
    if (!tqcv::detail::isUsableMask(mask)) mask = nullptr;
    // The value is 0 from here on, whatever happens below; a blob without points keeps it in a
    // flag and needs no block.
    m_flags |= kBlobExternPerimeterZero;
    // A single point is a stretch of no length: 0, kept in the flag like a blob without points.
    CvPoint single;
    if (BlobAccess::singlePoint(m_externalContour, single)) return 0.0;
    CvSeq* points = m_externalContour.GetContourPoints();
    if (points == nullptr) return 0.0;
    double& perimeter = BlobAccess::ensureBlock(*this)->externPerimeter;
    perimeter = 0.0;

    const CvSize size = m_originalImageSize;
    auto isSelected = [&](CvPoint p) {
        return tqcv::detail::isBorderPoint(p, size, mask, xBorder, yBorder);
    };

    // The boundary is closed and its last point repeats the first. A run of selected points
    // through the start would be split in two and its pieces joined to unrelated points, so
    // the loop is walked once, from just after a point that is not selected.
    const int total = points->total;
    int count = total, begin = 0;
    if (total > 1 && samePoint(pointAt(points, 0), pointAt(points, total - 1))) {
        const int unselected = firstUnselected(points, total - 1, isSelected);
        if (unselected >= 0) {
            count = total - 1;
            begin = (unselected + 1) % count;
        }
    }

    CvSeq* run = cvCreateSeq(points->flags, points->header_size, points->elem_size, GetStorage());
    CvSeqWriter writer;
    cvStartAppendToSeq(run, &writer);
    CvPoint previous = cvPoint(-1, -1);  // x == -1: no selected point yet
    int gap = 0;

    CvSeqReader reader;
    cvStartReadSeq(points, &reader, 0);
    cvSetSeqReaderPos(&reader, begin);
    for (int i = 0, index = begin; i < count; ++i, index = (index + 1) % count) {
        if (index == 0 && count != total) cvSetSeqReaderPos(&reader, 0);  // skip the repeat
        CvPoint p;
        CV_READ_SEQ_ELEM(p, reader);
        if (!isSelected(p)) continue;

        if (previous.x != -1) gap = std::abs(p.x - previous.x) + std::abs(p.y - previous.y);
        // A jump along the boundary starts a new run of border pixels.
        if (gap > 2) {
            cvEndWriteSeq(&writer);
            perimeter += openLength(run);
            cvClearSeq(run);
            cvStartAppendToSeq(run, &writer);
            gap = 0;
        }
        CV_WRITE_SEQ_ELEM(p, writer);
        previous = p;
    }
    cvEndWriteSeq(&writer);
    perimeter += openLength(run);
    cvClearSeq(run);

    perimeter *= 0.5;
    return perimeter;
}

int CBlob::Exterior(IplImage* mask, bool xBorder, bool yBorder) {
    return ExternPerimeter(mask, xBorder, yBorder) > 0 ? 1 : 0;
}

double CBlob::Mean(IplImage* image) { return greyLevels(*this, image).first; }

double CBlob::StdDev(IplImage* image) { return greyLevels(*this, image).second; }

CvRect CBlob::GetBoundingBox() {
    if (m_boundingBox.width != -1) return m_boundingBox;
    int minX = m_originalImageSize.width, minY = m_originalImageSize.height;
    int maxX = 0, maxY = 0;
    if (!BlobAccess::extremes(m_externalContour, minX, minY, maxX, maxY)) {
        m_boundingBox = cvRect(0, 0, 0, 0);
        return m_boundingBox;
    }
    m_boundingBox = cvRect(minX, minY, maxX - minX, maxY - minY);
    return m_boundingBox;
}

double CBlob::MinX() { return GetBoundingBox().x; }

double CBlob::MinY() { return GetBoundingBox().y; }

double CBlob::MaxX() {
    CvRect box = GetBoundingBox();
    return box.x + box.width;
}

double CBlob::MaxY() {
    CvRect box = GetBoundingBox();
    return box.y + box.height;
}

CvBox2D CBlob::GetEllipse() {
    if (m_data && m_data->ellipse.size.width != static_cast<float>(kNotComputed))
        return m_data->ellipse;
    if (m_flags & kBlobEllipseZero) return CvBox2D();
    // Without area the ellipse is all zero, kept in a flag without a block.
    if (Moment(0, 0) <= 0) {
        m_flags |= kBlobEllipseZero;
        return CvBox2D();
    }
    CvBox2D ellipse = BlobAccess::ensureBlock(*this)->ellipse;
    fillEllipse(*this, ellipse);
    m_data->ellipse = ellipse;
    return ellipse;
}

CvSeq* CBlob::GetConvexHull() {
    CvSeq* points = m_externalContour.GetContourPoints();
    if (points == nullptr) return nullptr;
    return cvConvexHull2(points, GetStorage(), CV_COUNTER_CLOCKWISE, 1);
}

void CBlob::FillBlob(IplImage* image, CvScalar color, int, int) {
    BlobAccess::PointHeader single;
    CvSeq* points = BlobAccess::outerPoints(*this, single);
    if (points == nullptr) return;
    cvDrawContours(image, points, color, color, 0, CV_FILLED, 8, cvPoint(0, 0));
}

void CBlob::JoinBlob(CBlob* blob) {
    // A missing sequence on either side is OpenCV's null-pointer error, as reading or
    // appending to it always was.
    if (blob == nullptr || blob->m_externalContour.m_state == kNoChain) {
        CvSeqReader reader;
        cvStartReadSeq(nullptr, &reader, 0);
    }
    // Read first, so that joining a blob with itself doubles its codes once.
    std::vector<unsigned char> codes;
    BlobAccess::appendCodes(blob->m_externalContour, codes);
    if (m_externalContour.m_state == kNoChain) {
        CvSeqWriter writer;
        cvStartAppendToSeq(nullptr, &writer);
    }
    CvSeq* chain = m_externalContour.GetChainCode();
    if (!codes.empty()) cvSeqPushMulti(chain, codes.data(), static_cast<int>(codes.size()), 0);
}
