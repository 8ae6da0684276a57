// Blob: outer boundary, holes, an own storage and the blob-level measures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <tqcvtools/blob.hpp>

#include "blob/blob_storage.hpp"

namespace {

constexpr double kNotComputed = -1.0;
constexpr double kDegreesPerRadian = 57.29577951308232;

struct StorageReleaser {
    void operator()(CvMemStorage* storage) const { cvReleaseMemStorage(&storage); }
};
using StoragePtr = std::unique_ptr<CvMemStorage, StorageReleaser>;

struct ImageReleaser {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<IplImage, ImageReleaser>;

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

// A border mask is read byte-wise through its row step; one whose rows cannot be reached that
// way counts as no mask, as an unusable image counts as none for the grey levels.
bool isUsableMask(const IplImage* mask) {
    return isUsableImage(mask) && mask->width >= 0 && mask->height >= 0 &&
           mask->widthStep >= mask->width;
}

// Mask neighbours outside the mask's pixels count as non-zero.
bool touchesZeroMask(const IplImage* mask, CvPoint p) {
    for (int y = std::max(p.y - 1, 0); y <= std::min(p.y + 1, mask->height - 1); ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(mask->imageData) + y * mask->widthStep;
        for (int x = std::max(p.x - 1, 0); x <= std::min(p.x + 1, mask->width - 1); ++x)
            if (row[x] == 0) return true;
    }
    return false;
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

}  // namespace

CBlob::CBlob()
    : m_storage(nullptr),
      m_id(0xFFFFFFFFu),
      m_perimeter(kNotComputed),
      m_meanGray(0.0),
      m_stdDevGray(0.0),
      m_boundingBox(cvRect(0, 0, -1, 0)),
      m_ellipse(),
      m_originalImageSize(cvSize(0, 0)) {
    m_ellipse.size.width = static_cast<float>(kNotComputed);
}

CBlob::CBlob(unsigned int id, CvPoint startPoint, CvSize originalImageSize) : CBlob() {
    StoragePtr storage(tqcv::detail::createBlobStorage());
    CBlobContour external(startPoint, storage.get());
    m_externalContour.m_contour = external.m_contour;
    m_externalContour.m_startPoint = startPoint;
    m_externalContour.m_parentStorage = storage.get();
    m_storage = storage.release();
    m_id = id;
    m_originalImageSize = originalImageSize;
}

CBlob::CBlob(const CBlob& source) : CBlob() { *this = source; }

CBlob::CBlob(const CBlob* source) : CBlob() {
    if (source != nullptr) *this = *source;
}

CBlob::~CBlob() {
    ClearContours();
    if (m_storage) cvReleaseMemStorage(&m_storage);
}

CBlob& CBlob::operator=(const CBlob& source) {
    if (this == &source) return *this;

    // Everything is copied into a fresh storage first; this blob changes only when all
    // copies are made, so an OpenCV error midway leaks nothing and leaves it intact.
    StoragePtr storage(tqcv::detail::createBlobStorage());
    auto copyCodes = [&storage](const CBlobContour& from) {
        CBlobContour to;
        to.m_startPoint = from.m_startPoint;
        to.m_parentStorage = storage.get();
        to.m_contour = from.m_contour ? cvSeqSlice(from.m_contour, CV_WHOLE_SEQ, storage.get(), 1)
                                      : CBlobContour(from.m_startPoint, storage.get()).m_contour;
        return to;
    };
    CBlobContour external = copyCodes(source.m_externalContour);
    std::vector<CBlobContour> internal;
    internal.reserve(source.m_internalContours.size());
    for (const CBlobContour& hole : source.m_internalContours) internal.push_back(copyCodes(hole));

    ClearContours();
    if (m_storage) cvReleaseMemStorage(&m_storage);
    m_storage = storage.release();
    m_externalContour.m_contour = external.m_contour;
    m_externalContour.m_startPoint = external.m_startPoint;
    m_externalContour.m_contourPoints = nullptr;
    m_externalContour.m_area = kNotComputed;
    m_externalContour.m_perimeter = kNotComputed;
    m_externalContour.m_moments = CBlobContour().m_moments;
    m_externalContour.m_parentStorage = m_storage;
    m_internalContours.swap(internal);

    m_id = source.m_id;
    m_perimeter = source.m_perimeter;
    m_meanGray = source.m_meanGray;
    m_stdDevGray = source.m_stdDevGray;
    m_boundingBox = source.m_boundingBox;
    m_ellipse = source.m_ellipse;
    m_originalImageSize = source.m_originalImageSize;
    return *this;
}

void CBlob::AddInternalContour(const CBlobContour& newContour) {
    m_internalContours.push_back(newContour);
}

void CBlob::ClearContours() {
    for (CBlobContour& hole : m_internalContours) hole.ResetChainCode();
    m_internalContours.clear();
    m_externalContour.ResetChainCode();
}

CBlobContour* CBlob::GetExternalContour() { return &m_externalContour; }

int CBlob::GetNumInternalContours() const { return static_cast<int>(m_internalContours.size()); }

CBlobContour* CBlob::GetInternalContour(int index) {
    if (index < 0 || index >= GetNumInternalContours()) return nullptr;
    return &m_internalContours[static_cast<std::size_t>(index)];
}

CvMemStorage* CBlob::GetStorage() { return m_storage; }

unsigned int CBlob::GetID() { return m_id; }

bool CBlob::IsEmpty() { return m_externalContour.m_contour == nullptr; }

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
    if (m_perimeter != kNotComputed) return m_perimeter;
    if (!isUsableMask(mask)) mask = nullptr;
    m_perimeter = 0.0;
    CvSeq* points = m_externalContour.GetContourPoints();
    if (points == nullptr) return 0.0;

    const CvSize size = m_originalImageSize;
    auto isSelected = [&](CvPoint p) {
        if (xBorder && (p.x == 0 || p.x == size.width - 1)) return true;
        if (yBorder && (p.y == 0 || p.y == size.height - 1)) return true;
        return mask != nullptr && touchesZeroMask(mask, p);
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

    CvSeq* run = cvCreateSeq(points->flags, points->header_size, points->elem_size, m_storage);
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
            m_perimeter += openLength(run);
            cvClearSeq(run);
            cvStartAppendToSeq(run, &writer);
            gap = 0;
        }
        CV_WRITE_SEQ_ELEM(p, writer);
        previous = p;
    }
    cvEndWriteSeq(&writer);
    m_perimeter += openLength(run);
    cvClearSeq(run);

    m_perimeter *= 0.5;
    return m_perimeter;
}

int CBlob::Exterior(IplImage* mask, bool xBorder, bool yBorder) {
    return ExternPerimeter(mask, xBorder, yBorder) > 0 ? 1 : 0;
}

double CBlob::Mean(IplImage* image) {
    CvRect box = GetBoundingBox();
    m_meanGray = 0.0;
    m_stdDevGray = 0.0;
    CvSeq* outer = m_externalContour.GetContourPoints();
    if (outer == nullptr || !isUsableImage(image)) return 0.0;

    // The box spans extreme coordinates, so the blob covers width + 1 by height + 1 pixels.
    CvSize size = cvSize(box.width + 1, box.height + 1);
    CvPoint offset = cvPoint(-box.x, -box.y);
    ImagePtr mask(cvCreateImage(size, IPL_DEPTH_8U, 1));
    cvSetZero(mask.get());
    const CvScalar inside = cvScalar(255, 255, 255, 0);
    const CvScalar outside = cvScalar(0, 0, 0, 0);
    cvDrawContours(mask.get(), outer, inside, inside, 0, CV_FILLED, 8, offset);
    for (CBlobContour& hole : m_internalContours)
        if (CvSeq* points = hole.GetContourPoints())
            cvDrawContours(mask.get(), points, outside, outside, 0, CV_FILLED, 8, offset);
    // A hole's boundary runs through blob pixels: give them back after cutting the hole.
    for (CBlobContour& hole : m_internalContours)
        if (CvSeq* points = hole.GetContourPoints())
            cvDrawContours(mask.get(), points, inside, inside, 0, 1, 8, offset);

    RoiRestorer restorer(image);
    cvSetImageROI(image, cvRect(box.x, box.y, size.width, size.height));
    CvScalar mean, deviation;
    cvAvgSdv(image, &mean, &deviation, mask.get());
    m_meanGray = mean.val[0];
    m_stdDevGray = deviation.val[0];
    return m_meanGray;
}

double CBlob::StdDev(IplImage* image) {
    Mean(image);
    return m_stdDevGray;
}

CvRect CBlob::GetBoundingBox() {
    if (m_boundingBox.width != -1) return m_boundingBox;
    CvSeq* points = m_externalContour.GetContourPoints();
    if (points == nullptr) {
        m_boundingBox = cvRect(0, 0, 0, 0);
        return m_boundingBox;
    }
    int minX = m_originalImageSize.width, minY = m_originalImageSize.height;
    int maxX = 0, maxY = 0;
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
    if (m_ellipse.size.width != static_cast<float>(kNotComputed)) return m_ellipse;

    const double m00 = Moment(0, 0);
    if (m00 <= 0) {
        m_ellipse = CvBox2D();
        return m_ellipse;
    }
    const double m10 = Moment(1, 0), m01 = Moment(0, 1);
    const double u20 = (Moment(2, 0) - m10 * m10 / m00) / m00;
    const double u02 = (Moment(0, 2) - m01 * m01 / m00) / m00;
    const double w = -(Moment(1, 1) - m01 * m10 / m00) / m00;
    const double d = std::sqrt((u20 - u02) * (u20 - u02) + 4 * w * w);
    const double s = u20 + u02;

    m_ellipse.center = cvPoint2D32f(m10 / m00, m01 / m00);
    m_ellipse.size.width = 0.0f;
    if (s + d <= 0) return m_ellipse;
    m_ellipse.size.width = static_cast<float>(std::sqrt(2 * (s + d)));
    m_ellipse.size.height = 0.0f;
    if (s - d <= 0) return m_ellipse;
    m_ellipse.size.height = static_cast<float>(std::sqrt(2 * (s - d)));

    double numerator, denominator;
    if (u20 > u02) {
        numerator = (u02 - u20) + std::sqrt((u02 - u20) * (u02 - u20) + 4 * w * w);
        denominator = 2 * w;
    } else {
        numerator = 2 * w;
        denominator = (u20 - u02) + d;
    }
    if (numerator == 0 || denominator == 0)
        m_ellipse.angle = 0.0f;
    else
        m_ellipse.angle =
            static_cast<float>(std::atan(numerator / denominator) * kDegreesPerRadian + 180);
    return m_ellipse;
}

CvSeq* CBlob::GetConvexHull() {
    CvSeq* points = m_externalContour.GetContourPoints();
    if (points == nullptr) return nullptr;
    return cvConvexHull2(points, m_storage, CV_COUNTER_CLOCKWISE, 1);
}

void CBlob::FillBlob(IplImage* image, CvScalar color, int, int) {
    CvSeq* points = m_externalContour.GetContourPoints();
    if (points == nullptr) return;
    cvDrawContours(image, points, color, color, 0, CV_FILLED, 8, cvPoint(0, 0));
}

void CBlob::JoinBlob(CBlob* blob) {
    CvSeq* source = blob ? blob->m_externalContour.m_contour : nullptr;
    CvSeqReader reader;
    cvStartReadSeq(source, &reader, 0);
    // Counted first, so that joining a blob with itself doubles its codes once.
    const int count = source->total;
    CvSeqWriter writer;
    cvStartAppendToSeq(m_externalContour.m_contour, &writer);
    for (int i = 0; i < count; ++i) {
        unsigned char code;
        CV_READ_SEQ_ELEM(code, reader);
        CV_WRITE_SEQ_ELEM(code, writer);
    }
    cvEndWriteSeq(&writer);
}
