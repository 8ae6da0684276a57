// Target locator, object and driver: construction, the working images prepared for each input
// (init) and the coarse-to-fine run over one or two passes.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

#include "image/ipl_handles.hpp"
#include "target/log.hpp"
#include "target/log_fragments.hpp"

namespace {

constexpr int kWorkSide = 121;

void release(IplImage*& image) {
    if (image) cvReleaseImage(&image);
}

// Makes sure the image exists with this size and depth (one channel): an image of another
// size or depth, left from an earlier input, is made again.
void prepare(IplImage*& image, CvSize size, int depth) {
    if (image && (image->width != size.width || image->height != size.height ||
                  image->depth != depth || image->nChannels != 1))
        release(image);
    if (!image) image = cvCreateImage(size, depth, 1);
}

int templateSide(int workWidth) {
    const int t = static_cast<int>(workWidth / 3.0);
    return t % 2 == 0 ? t + 1 : t;
}

int oddSide(int u) { return u % 2 == 0 ? u + 1 : u; }

// The largest side of an 8-bit single-channel image whose byte count (rows padded to 4 bytes)
// fits OpenCV's int image size; the largest odd one below it is 46339.
constexpr double kMaxWindowSide = 46339;

// The second-pass window's side before it is made odd: the input's width times the ratio, cut
// to an integer. A ratio that is not a number, infinite or not above 0, or that gives a side no
// image can have, leaves no window to cut (and the cast to int would be undefined).
bool usableWindowSide(int inputWidth, double ratio, int& side) {
    if (!std::isfinite(ratio) || !(ratio > 0)) return false;
    const double wanted = inputWidth * ratio;
    if (!(wanted < kMaxWindowSide)) return false;
    side = oddSide(static_cast<int>(wanted));
    return true;
}

// Copies the 8-bit grey bytes of a buffer of 4-byte pixels into a new single-channel image.
IplImage* imageFromRaw(const unsigned char* data, int width, int height) {
    IplImage* image = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 1);
    cvSetZero(image);
    for (int j = 0; j < height; ++j) {
        auto* row = tqcv::detail::row<unsigned char>(image, j);
        const unsigned char* src = data + 4 * static_cast<size_t>(j) * width;
        for (int i = 0; i < width; ++i) row[i] = src[4 * i];
    }
    return image;
}

// A copy of the input's region of interest (the whole image when it has none), without a
// region of its own, so that sizes and coordinates all refer to the region.
IplImage* copyOfRegion(const IplImage* image) {
    if (!image || !image->roi) return cvCloneImage(image);
    IplImage* copy = cvCreateImage(cvGetSize(image), image->depth, image->nChannels);
    cvCopy(image, copy);
    return copy;
}

}  // namespace

CalcPOI::CalcPOI(double ratio)
    : m_estimateX(0),
      m_estimateY(0),
      m_resultX(0),
      m_resultY(0),
      m_quality(0),
      m_threshold(0),
      m_ratio(ratio),
      m_imgInput(nullptr),
      m_imgZoom(nullptr),
      m_imgWork(nullptr),
      m_imgStretched(nullptr),
      m_imgMask(nullptr),
      m_imgSegmented(nullptr),
      m_imgTemplate1(nullptr),
      m_imgTemplate1Rot(nullptr),
      m_imgCorr1(nullptr),
      m_imgCorr2(nullptr),
      m_imgCorrView1(nullptr),
      m_imgCorrView2(nullptr),
      m_imgTemplate2(nullptr),
      m_imgTemplate2Rot(nullptr),
      m_imgCorr3(nullptr),
      m_imgCorr4(nullptr),
      m_imgCorrView3(nullptr),
      m_imgCorrView4(nullptr) {}

CalcPOI::CalcPOI(const CalcPOI& other) : CalcPOI(other.m_ratio) { copyValues(other); }

CalcPOI::~CalcPOI() { releaseImages(); }

CalcPOI& CalcPOI::operator=(const CalcPOI& other) {
    if (this != &other) copyValues(other);
    return *this;
}

void CalcPOI::copyValues(const CalcPOI& other) {
    m_estimateX = other.m_estimateX;
    m_estimateY = other.m_estimateY;
    m_resultX = other.m_resultX;
    m_resultY = other.m_resultY;
    m_quality = other.m_quality;
    m_threshold = other.m_threshold;
    m_ratio = other.m_ratio;
}

void CalcPOI::releaseImages() {
    for (IplImage** image :
         {&m_imgInput, &m_imgZoom, &m_imgWork, &m_imgStretched, &m_imgMask, &m_imgSegmented,
          &m_imgTemplate1, &m_imgTemplate1Rot, &m_imgCorr1, &m_imgCorr2, &m_imgCorrView1,
          &m_imgCorrView2, &m_imgTemplate2, &m_imgTemplate2Rot, &m_imgCorr3, &m_imgCorr4,
          &m_imgCorrView3, &m_imgCorrView4})
        release(*image);
}

bool CalcPOI::init(IplImage* image, std::string* log) {
    // The ratio is read once, for the window made from the first input; it is checked before
    // anything is prepared, so a refused call leaves the locator as it was.
    int zoomSide = 0;
    // (cvGetSize reports a null or broken image as OpenCV's own error, as the copy below would.)
    if (!m_imgZoom && !usableWindowSide(cvGetSize(image).width, m_ratio, zoomSide)) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogBadRatio, "init");
        return false;
    }

    release(m_imgInput);
    m_imgInput = copyOfRegion(image);

    // Only the width decides: a 121-wide input is taken as it is, whatever its height.
    if (m_imgInput->width != kWorkSide) {
        prepare(m_imgWork, cvSize(kWorkSide, kWorkSide), IPL_DEPTH_8U);
        cvResize(m_imgInput, m_imgWork, CV_INTER_LINEAR);
    } else {
        release(m_imgWork);
        m_imgWork = cvCloneImage(m_imgInput);
    }

    const CvSize work = cvSize(m_imgWork->width, m_imgWork->height);
    const int t = templateSide(work.width);
    const int c = work.width - t + 1;
    const CvSize tmpl = cvSize(t, t), corr = cvSize(c, c);
    struct Stage {
        IplImage*& image;
        CvSize size;
        int depth;
    };
    const Stage stages[] = {
        {m_imgStretched, work, IPL_DEPTH_8U},    {m_imgMask, work, IPL_DEPTH_8U},
        {m_imgSegmented, work, IPL_DEPTH_8U},    {m_imgTemplate1, tmpl, IPL_DEPTH_8U},
        {m_imgTemplate1Rot, tmpl, IPL_DEPTH_8U}, {m_imgCorr1, corr, IPL_DEPTH_32F},
        {m_imgCorr2, corr, IPL_DEPTH_32F},       {m_imgCorrView1, corr, IPL_DEPTH_8U},
        {m_imgCorrView2, corr, IPL_DEPTH_8U},    {m_imgTemplate2, tmpl, IPL_DEPTH_8U},
        {m_imgTemplate2Rot, tmpl, IPL_DEPTH_8U}, {m_imgCorr3, corr, IPL_DEPTH_32F},
        {m_imgCorr4, corr, IPL_DEPTH_32F},       {m_imgCorrView3, corr, IPL_DEPTH_8U},
        {m_imgCorrView4, corr, IPL_DEPTH_8U},
    };
    for (const Stage& stage : stages) {
        prepare(stage.image, stage.size, stage.depth);
        cvSetZero(stage.image);
    }

    // The second-pass window keeps the side derived from the first input for good.
    if (!m_imgZoom) m_imgZoom = cvCreateImage(cvSize(zoomSide, zoomSide), IPL_DEPTH_8U, 1);
    return true;
}

bool CalcPOI::run(IplImage* image, double& x, double& y, double& quality, int levels,
                  const char* dumpName, std::string* log) {
    return run(image, 0, 0, x, y, quality, levels, dumpName, log);
}

bool CalcPOI::run(unsigned char* data, int width, int height, int offsetX, int offsetY, double& x,
                  double& y, double& quality, int levels, const char* dumpName, std::string* log) {
    if (!data) {
        x = 0;
        y = 0;
        tqcv::detail::logFailure(log, tqcv::detail::kLogNoPixelData, "run");
        return false;
    }
    CIplImage patch;
    patch.Set(imageFromRaw(data, width, height));
    return run(patch.GetPtr(), offsetX, offsetY, x, y, quality, levels, dumpName, log);
}

bool CalcPOI::run(IplImage* image, int offsetX, int offsetY, double& x, double& y, double& quality,
                  int levels, const char* dumpName, std::string* log) {
    // The offsets and the windows' origins add up in floating point: offsets near INT_MAX must
    // not overflow. Sums of integers below 2^53 are exact, so results stay the same.
    double originX = offsetX, originY = offsetY;
    for (;;) {
        x = 0;
        y = 0;
        const int level = std::min(levels, 2);

        // A failed stage ends the pass; the dump then shows the images as they stand.
        auto fail = [&]() {
            if (dumpName) saveImages(dumpName, level, log);
            return false;
        };

        // Nothing is prepared when init refuses, so there is nothing to dump.
        if (!init(image, log)) return false;
        if (!eraseNoise(m_imgWork, m_imgWork->width / 2, m_imgStretched, log)) return fail();
        segmChessPattern(m_imgStretched, m_imgMask, m_imgSegmented, log);

        // First stage: the rotated template of the middle matches at twice the crossing
        // minus the middle.
        const int midX = m_imgSegmented->width / 2, midY = m_imgSegmented->height / 2;
        double x1, y1, q1, x2, y2, q2;
        if (!calcTemplate(m_imgSegmented, m_imgTemplate1, m_imgTemplate1Rot, midX, midY, log) ||
            !calcCorrelation(m_imgSegmented, m_imgTemplate1, midX, midY, m_imgCorr1, m_imgCorrView1,
                             x1, y1, q1, log) ||
            !calcCorrelation(m_imgSegmented, m_imgTemplate1Rot, midX, midY, m_imgCorr2,
                             m_imgCorrView2, x2, y2, q2, log))
            return fail();
        m_estimateX = (x2 + midX) * 0.5;
        m_estimateY = (y2 + midY) * 0.5;

        // Second stage on the stretched grey image around the first estimate.
        const int cx = static_cast<int>(m_estimateX), cy = static_cast<int>(m_estimateY);
        double x3, y3, q3, x4, y4, q4;
        if (!calcTemplate(m_imgStretched, m_imgTemplate2, m_imgTemplate2Rot, cx, cy, log) ||
            !calcCorrelation(m_imgStretched, m_imgTemplate2, cx, cy, m_imgCorr3, m_imgCorrView3, x3,
                             y3, q3, log) ||
            !calcCorrelation(m_imgStretched, m_imgTemplate2Rot, cx, cy, m_imgCorr4, m_imgCorrView4,
                             x4, y4, q4, log))
            return fail();
        m_resultX = (x3 + x4) * 0.5;
        m_resultY = (y3 + y4) * 0.5;
        m_quality = (q3 + q4) * 0.5;
        x = m_resultX;
        y = m_resultY;
        quality = m_quality;

        if (dumpName && !saveImages(dumpName, level, log)) return false;

        // Back to the pass's input: the first and last columns of both images coincide.
        x = (m_imgInput->width - 1) * x / (m_imgWork->width - 1);
        y = (m_imgInput->height - 1) * y / (m_imgWork->height - 1);
        if (level <= 1) {
            x += originX;
            y += originY;
            return true;
        }

        // Coarse to fine: the next pass works on a full-resolution window around the result.
        const int zw = m_imgZoom->width, zh = m_imgZoom->height;
        const int iw = m_imgInput->width, ih = m_imgInput->height;
        const int left = std::min(iw - zw - 1, std::max(0, static_cast<int>(x + 0.5) - zw / 2));
        const int top = std::min(ih - zh - 1, std::max(0, static_cast<int>(y + 0.5) - zh / 2));
        if (left < 0 || top < 0 || left + zw >= iw || top + zh >= ih) {
            tqcv::detail::logFailure(log, tqcv::detail::kLogSecondWindow, "run");
            return false;
        }
        cvSetImageROI(m_imgInput, cvRect(left, top, zw, zh));
        cvResize(m_imgInput, m_imgZoom, CV_INTER_LINEAR);
        cvResetImageROI(m_imgInput);
        originX += left;
        originY += top;
        levels = level - 1;
        image = m_imgZoom;
    }
}
