// Target locator, correlation and peak localisation: template matching, the peak's border test
// and its sub-pixel position from a quadratic fit (calcCorrelation).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/target.hpp>

#include "image/ipl_handles.hpp"
#include "target/log.hpp"
#include "target/log_fragments.hpp"
#include "target/peak_fit.hpp"

namespace {

// The peak must lie this far inside the correlation for its 3 x 3 neighbourhood to be fitted.
constexpr int kBorder = 2;

// The 3 x 3 neighbourhood of the peak, row by row, each value to the fourth power.
void peakSamples(const IplImage* corr, int mx, int my, double* samples) {
    for (int r = 0; r < 3; ++r) {
        const auto* row = tqcv::detail::row<float>(corr, my - 1 + r);
        for (int c = 0; c < 3; ++c) {
            const double v = row[mx - 1 + c];
            samples[r * 3 + c] = v * v * v * v;
        }
    }
}

double surfaceAt(const double* c, double dx, double dy) {
    return c[0] + c[1] * dx + c[2] * dy + c[3] * dx * dx + c[4] * dy * dy + c[5] * dx * dy;
}

}  // namespace

bool CalcPOI::calcCorrelation(IplImage* image, IplImage* tmpl, int cx, int cy, IplImage* corr,
                              IplImage* view, double& x, double& y, double& quality,
                              std::string* log) {
    const int w = image->width, h = image->height;
    const int s = corr->width + tmpl->width - 1;
    const int half = s / 2;
    const int x0 = std::min(w - s, std::max(cx - half, 0));
    const int y0 = std::min(h - s, std::max(cy - half, 0));
    if (x0 < 0 || y0 < 0 || x0 + s > w || y0 + s > h) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogWindowTooLarge, "calcCorrelation");
        return false;
    }

    cvSetImageROI(image, cvRect(x0, y0, s, s));
    cvMatchTemplate(image, tmpl, corr, CV_TM_CCOEFF_NORMED);
    cvSetImageROI(image, cvRect(0, 0, w, h));

    double minVal = 0, maxVal = 0;
    CvPoint maxLoc = cvPoint(0, 0);
    cvMinMaxLoc(corr, &minVal, &maxVal, nullptr, &maxLoc, nullptr);
    const int mx = maxLoc.x, my = maxLoc.y;
    if (mx < kBorder || mx >= corr->width - kBorder || my < kBorder ||
        my >= corr->height - kBorder) {
        cvConvertScaleAbs(corr, view, 255, 0);
        tqcv::detail::logFailure(log, tqcv::detail::kLogPeakAtBorder, "calcCorrelation");
        return false;
    }

    double samples[9];
    double coefficients[6] = {};
    peakSamples(corr, mx, my, samples);
    // The 3 x 3 window of a 3 x 3 grid always fits and nine samples always fix six
    // coefficients: a failure of the fit is a fault of this code, not of the image.
    const int fitted = tqmath::recLocally(samples, 3, 3, 1, 1, 3, coefficients);
    CV_DbgAssert(fitted == tqmath::kFitOk);
    (void)fitted;
    double dx = 0, dy = 0;
    // Every kind of surface gives the offset the locator takes: the extremum, the saddle point,
    // or no move along a flat axis. A saddle or a flat peak is passed on as the fit gives it,
    // as the quality below then tells (a surface below 0 gives a quality that is not a number).
    const int stationary = tqmath::calc_min_along_PCs(coefficients, &dx, &dy);
    CV_DbgAssert(stationary != tqmath::kBadPointers);
    (void)stationary;

    x = (x0 + half - corr->width / 2 + mx) + dx;
    y = (y0 + half - corr->height / 2 + my) + dy;
    // The samples were raised to the fourth power; the root brings the peak back to the
    // scale of the correlation coefficient.
    quality = std::pow(surfaceAt(coefficients, dx, dy), 0.25);

    cvConvertScaleAbs(corr, view, -255.0 / (minVal - maxVal), minVal * 255.0 / (minVal - maxVal));

    tqcv::detail::logCorrelation(log, x, y, quality, mx, my, maxVal);
    return true;
}
