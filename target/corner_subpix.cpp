// Target locator, corner refinement: the first corner moved onto the located crossing, then all
// corners refined by OpenCV's sub-pixel corner refinement (tqcvFindCornerSubPix).
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/image.hpp>
#include <tqcvtools/target.hpp>

#include "target/corner_window.hpp"

namespace {

// The grey image of a 1-, 3- or 4-channel 8-bit input; the fourth channel is ignored. With a
// region of interest the grey image is the region alone, for every channel count (the colour
// conversion reads only the region anyway), so the corners are in the region's frame, as
// cv::cornerSubPix takes them on a region.
bool makeGrey(IplImage* image, CIplImage& grey) {
    switch (image->nChannels) {
        case 1:
            if (!image->roi) return grey.Clone(image);
            grey.Create(cvGetSize(image), IPL_DEPTH_8U, 1);
            cvCopy(image, grey.GetPtr());
            return true;
        case 3:
            grey.Create(cvGetSize(image), IPL_DEPTH_8U, 1);
            cvCvtColor(image, grey.GetPtr(), CV_RGB2GRAY);
            return true;
        case 4:
            grey.Create(cvGetSize(image), IPL_DEPTH_8U, 1);
            cvCvtColor(image, grey.GetPtr(), CV_RGBA2GRAY);
            return true;
        default:
            return false;
    }
}

// Beyond this magnitude OpenCV's integer pixel arithmetic on a corner overflows.
constexpr float kMaxCoordinate = 1e9f;

bool usableCorners(const CvPoint2D32f* corners, int count) {
    for (int i = 0; i < count; ++i)
        if (!(std::fabs(corners[i].x) < kMaxCoordinate) ||
            !(std::fabs(corners[i].y) < kMaxCoordinate))
            return false;
    return true;
}

}  // namespace

bool CalcPOI::firstAttemptAccepted(bool ok, double quality) {
    return ok && quality > tqcv::kLocatorAcceptance;
}

bool CalcPOI::tqcvFindCornerSubPix(IplImage* image, CvPoint2D32f* corners, int count, CvSize win,
                                   CvSize, CvTermCriteria criteria) {
    if (!image || !corners || count < 1 || win.width != win.height) return false;
    // Only 8-bit images with a grey conversion are taken; others are refused untouched.
    if (image->depth != IPL_DEPTH_8U) return false;
    if (image->nChannels != 1 && image->nChannels != 3 && image->nChannels != 4) return false;
    if (!tqcv::cornerWindowUsable(cv::Size(cvGetSize(image)), win.width) ||
        !usableCorners(corners, count))
        return false;

    // Both images are held, so they are released on every way out, errors included.
    CIplImage grey;
    makeGrey(image, grey);
    IplImage* g = grey.GetPtr();

    const double px = corners[0].x, py = corners[0].y;
    const int hw = static_cast<int>(win.width * 0.5);

    // A window of odd side around the first corner, shifted inside the image where the
    // corner lies near a border (and no larger than the image).
    const tqcv::detail::CornerWindow cut =
        tqcv::detail::cornerWindow(cvGetSize(g), corners[0], win.width);
    const int side = cut.side, x0 = cut.x0, y0 = cut.y0;

    CIplImage window(side, side, IPL_DEPTH_8U, 1);
    cvSetImageROI(g, cvRect(x0, y0, side, side));
    cvResize(g, window.GetPtr(), CV_INTER_LINEAR);
    cvResetImageROI(g);

    double x = 0, y = 0, quality = 1.0;
    bool ok = run(window.GetPtr(), 0, 0, x, y, quality, 1, nullptr, nullptr);
    window.Free();

    if (firstAttemptAccepted(ok, quality)) {
        corners[0] = cvPoint2D32f(static_cast<float>(x) + static_cast<float>(x0),
                                  static_cast<float>(y) + static_cast<float>(y0));
    } else {
        ok = run(g, 0, 0, x, y, quality, 2, nullptr, nullptr);
        if (!ok) {
            corners[0] = cvPoint2D32f(px, py);
            return false;
        }
        corners[0] = cvPoint2D32f(x, y);
    }

    cvFindCornerSubPix(g, corners, count, cvSize(hw, hw), cvSize(-1, -1), criteria);
    return true;
}
