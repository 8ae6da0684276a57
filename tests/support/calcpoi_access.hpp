// Test access to the locator's private stages and working images.
#ifndef TQCV_TESTS_SUPPORT_CALCPOI_ACCESS_HPP
#define TQCV_TESTS_SUPPORT_CALCPOI_ACCESS_HPP

#include <tqcvtools/target.hpp>

// Forwards calls to the CalcPOI object passed in and hands back its results unchanged, so a test
// can run one stage alone on images it supplies. It keeps no state of its own: what one call
// leaves in p is what the next one finds.
class CalcPOITestAccess {
public:
    static bool init(CalcPOI& p, IplImage* image) { return p.init(image, nullptr); }
    static bool eraseNoise(CalcPOI& p, IplImage* image, int size, IplImage* out, std::string* log) {
        return p.eraseNoise(image, size, out, log);
    }
    // Passes a null log, so a test can judge this stage only by the return value and the images.
    static bool segmChessPattern(CalcPOI& p, IplImage* in, IplImage* mask, IplImage* out) {
        return p.segmChessPattern(in, mask, out, nullptr);
    }
    // With a 21-pixel template in a 640-pixel-wide image, cx = 3 is moved inward to column 0, but
    // cx = 635 starts at 625, overruns the width and returns false. A flat template also returns
    // false, with tmpl already written and rot untouched.
    static bool calcTemplate(CalcPOI& p, IplImage* image, IplImage* tmpl, IplImage* rot, int cx,
                             int cy, std::string* log) {
        return p.calcTemplate(image, tmpl, rot, cx, cy, log);
    }
    // The last row and column are skipped but still counted in the divisor, so a uniform 32x16
    // image of grey 128 gives a mean of 116.25.
    static bool localContrast(CalcPOI& p, IplImage* image, double& contrast, double& mean) {
        return p.CalcLocalContrastGray(image, contrast, mean);
    }
    // src and dst must be different images of equal size, since rows are written before their
    // opposites are read.
    static bool rotate(CalcPOI& p, IplImage* src, IplImage* dst) {
        return p.calc180DegRotImage(src, dst);
    }
    static bool calcCorrelation(CalcPOI& p, IplImage* image, IplImage* tmpl, int cx, int cy,
                                IplImage* corr, IplImage* view, double& x, double& y,
                                double& quality, std::string* log) {
        return p.calcCorrelation(image, tmpl, cx, cy, corr, view, x, y, quality, log);
    }
    static bool saveImages(CalcPOI& p, const char* name, int level, std::string* log) {
        return p.saveImages(name, level, log);
    }

    // Calls a static member, so the rule can be tested without a locator.
    static bool firstAttemptAccepted(bool ok, double quality) {
        return CalcPOI::firstAttemptAccepted(ok, quality);
    }

    // The double accessors return references, so a test can set a stage's inputs as well as read
    // its results.
    static double& threshold(CalcPOI& p) { return p.m_threshold; }
    static double& estimateX(CalcPOI& p) { return p.m_estimateX; }
    static double& estimateY(CalcPOI& p) { return p.m_estimateY; }
    static double& resultX(CalcPOI& p) { return p.m_resultX; }
    static double& resultY(CalcPOI& p) { return p.m_resultY; }
    // The image accessors return a copy of the pointer: pixels can be changed through it, but p
    // cannot be given another image.
    static IplImage* zoom(CalcPOI& p) { return p.m_imgZoom; }
    static IplImage* work(CalcPOI& p) { return p.m_imgWork; }
    static IplImage* stretched(CalcPOI& p) { return p.m_imgStretched; }
    static IplImage* mask(CalcPOI& p) { return p.m_imgMask; }
    static IplImage* segmented(CalcPOI& p) { return p.m_imgSegmented; }
    static IplImage* template1(CalcPOI& p) { return p.m_imgTemplate1; }
    static IplImage* corr1(CalcPOI& p) { return p.m_imgCorr1; }
    static IplImage* corrView4(CalcPOI& p) { return p.m_imgCorrView4; }
};

#endif  // TQCV_TESTS_SUPPORT_CALCPOI_ACCESS_HPP
