// Target locator, diagnostic dump: the montage of a pass's working images with the estimate and
// result crosses, written as a JPEG file (saveImages).
#include <cmath>
#include <string>

#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

#include "image/legacy_io.hpp"
#include "target/log.hpp"
#include "target/log_fragments.hpp"

namespace {

constexpr int kZoom = 6;
constexpr int kCrossHalf = 20;
constexpr int kJpegQuality = 99;
constexpr int kBackground = 100;

// Scales the source into the tile of the canvas.
void drawTile(IplImage* canvas, const IplImage* source, int x, int y, int w, int h) {
    cvSetImageROI(canvas, cvRect(x, y, w, h));
    cvResize(source, canvas, CV_INTER_LINEAR);
}

void setPixel(IplImage* image, int row, int col, CvScalar colour) {
    if (row < 0 || col < 0 || row >= image->height || col >= image->width) return;
    cvSet2D(image, row, col, colour);
}

// A cross of 41 pixels each way at working coordinates (cx, cy), in the working-image tile
// that starts at column tileX. Values outside any image are not drawn.
void drawCross(IplImage* image, double cx, double cy, int tileX, CvScalar colour) {
    const double px = (cx + 0.5) * kZoom, py = (cy + 0.5) * kZoom;
    const double limit = 1e9;
    if (!(std::fabs(px) < limit) || !(std::fabs(py) < limit)) return;
    const int w = image->width, h = image->height;
    const int r = static_cast<int>(py);
    for (int i = static_cast<int>(px - kCrossHalf); i <= static_cast<int>(px + kCrossHalf); ++i)
        if (i > 0 && r > 0 && i < w && r < h) setPixel(image, r, i + tileX, colour);
    const int c = static_cast<int>(px);
    for (int j = static_cast<int>(py - kCrossHalf); j <= static_cast<int>(py + kCrossHalf); ++j)
        if (c > 0 && j > 0 && c < w && j < h) setPixel(image, j, c + tileX, colour);
}

}  // namespace

bool CalcPOI::saveImages(const char* dumpName, int level, std::string* log) {
    if (!dumpName) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogDumpNoName, "saveImages");
        return false;
    }

    const int b = m_imgWork->width;
    const int u = kZoom * b;
    const int ww = kZoom * m_imgWork->width, wh = kZoom * m_imgWork->height;
    // Held, so that an error raised inside OpenCV releases it on the way out.
    CIplImage holder(cvSize(30 * b, 18 * b), IPL_DEPTH_8U, 1);
    IplImage* canvas = holder.GetPtr();
    cvSet(canvas, cvScalarAll(kBackground), nullptr);
    drawTile(canvas, m_imgInput, 0, 0, u, u);
    drawTile(canvas, m_imgWork, u, 0, ww, wh);
    drawTile(canvas, m_imgStretched, 2 * u, 0, ww, wh);
    drawTile(canvas, m_imgMask, 3 * u, 0, ww, wh);
    drawTile(canvas, m_imgSegmented, 4 * u, 0, ww, wh);
    const int t1w = kZoom * m_imgTemplate1->width, t1h = kZoom * m_imgTemplate1->height;
    drawTile(canvas, m_imgTemplate1, 0, u, t1w, t1h);
    drawTile(canvas, m_imgTemplate1Rot, u, u, t1w, t1h);
    const int c1w = static_cast<int>(ww * 4.0 / 5.0), c1h = static_cast<int>(wh * 4.0 / 5.0);
    drawTile(canvas, m_imgCorrView1, 2 * u, u, c1w, c1h);
    drawTile(canvas, m_imgCorrView2, 3 * u, u, c1w, c1h);
    const int t2w = kZoom * m_imgTemplate2->width, t2h = kZoom * m_imgTemplate2->height;
    drawTile(canvas, m_imgTemplate2, 0, 2 * u, t2w, t2h);
    drawTile(canvas, m_imgTemplate2Rot, u, 2 * u, t2w, t2h);
    const int c3w = static_cast<int>(ww * 0.5), c3h = static_cast<int>(wh * 0.5);
    drawTile(canvas, m_imgCorrView3, 2 * u, 2 * u, c3w, c3h);
    drawTile(canvas, m_imgCorrView4, 3 * u, 2 * u, c3w, c3h);
    cvResetImageROI(canvas);

    const std::string fileName = std::string(dumpName) + "_" + std::to_string(level) + ".jpg";
    // A file that cannot be written is a failure of the dump, never reported as success.
    auto save = [&](IplImage* image) {
        if (tqcv::detail::saveWithQuality(fileName.c_str(), image, kJpegQuality)) return true;
        tqcv::detail::logFailure(log, tqcv::detail::kLogDumpCannotWrite, "saveImages");
        return false;
    };
    const bool written = save(canvas);
    holder.Free();
    if (!written) return false;

    // The crosses are drawn in colour on the montage as it was read back from the file.
    holder.Set(tqcv::detail::legacyLoadImage(fileName.c_str(), 1));
    IplImage* colour = holder.GetPtr();
    if (!colour) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogDumpCannotReadBack, "saveImages");
        return false;
    }
    drawCross(colour, m_estimateX, m_estimateY, u, cvScalar(255, 0, 0));
    drawCross(colour, m_resultX, m_resultY, u, cvScalar(0, 255, 0));
    return save(colour);
}
