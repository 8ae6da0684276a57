// Target locator, template construction: the template cut around a centre guess, its flatness
// test by mean grey and local contrast, and its 180-degree rotation.
#include <algorithm>
#include <cstdlib>

#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/target.hpp>

#include "image/ipl_handles.hpp"
#include "target/log.hpp"
#include "target/log_fragments.hpp"

namespace {

// Templates this dark or bright count as flat unless their local contrast says otherwise.
constexpr double kMinMeanGrey = 68;
constexpr double kMaxMeanGrey = 188;
constexpr double kMinContrast = 3;

}  // namespace

bool CalcPOI::calcTemplate(IplImage* image, IplImage* tmpl, IplImage* rot, int cx, int cy,
                           std::string* log) {
    const int t = tmpl->width, w = image->width, h = image->height;
    const int half = t / 2;
    // Moved inward at the left and upper borders only; the test below rejects the others.
    const int x0 = std::min(w - half, std::max(cx - half, 0));
    const int y0 = std::min(h - half, std::max(cy - half, 0));
    if (x0 < 0 || y0 < 0 || x0 + t > w || y0 + t > h || cx < 0 || cy < 0) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogTemplateOutside, "calcTemplate");
        return false;
    }

    cvSetImageROI(image, cvRect(x0, y0, t, t));
    cvResize(image, tmpl, CV_INTER_LINEAR);
    cvSetImageROI(image, cvRect(0, 0, w, h));

    double contrast = 0, meanGray = 0;
    CalcLocalContrastGray(tmpl, contrast, meanGray);
    if ((meanGray < kMinMeanGrey || meanGray > kMaxMeanGrey) && contrast < kMinContrast) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogTemplateFlat, "calcTemplate");
        return false;
    }
    calc180DegRotImage(tmpl, rot);
    return true;
}

bool CalcPOI::CalcLocalContrastGray(IplImage* image, double& contrast, double& meanGray) {
    if (!image || image->width <= 2 || image->height <= 2) return false;
    const int w = image->width, h = image->height, step = image->nChannels;
    contrast = 0;
    meanGray = 0;
    for (int y = 0; y < h - 1; ++y) {
        const unsigned char* row = tqcv::detail::row<unsigned char>(image, y);
        const unsigned char* below = tqcv::detail::row<unsigned char>(image, y + 1);
        for (int x = 0; x < w - 1; ++x) {
            const int p = row[x * step];
            const int n = (row[(x + 1) * step] + below[x * step] + below[(x + 1) * step]) / 3;
            contrast += std::abs(p - n);
            meanGray += p;
        }
    }
    // Over the full pixel count, although the last row and column are not visited.
    contrast /= static_cast<double>(w) * h;
    meanGray /= static_cast<double>(w) * h;
    return true;
}

bool CalcPOI::calc180DegRotImage(IplImage* src, IplImage* dst) {
    if (!src || !dst || src->width != dst->width || src->height != dst->height) return false;
    const int w = src->width, h = src->height;
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = tqcv::detail::row<unsigned char>(src, y);
        auto* out = tqcv::detail::row<unsigned char>(dst, h - 1 - y);
        for (int x = 0; x < w; ++x) out[w - 1 - x] = in[x];
    }
    return true;
}
