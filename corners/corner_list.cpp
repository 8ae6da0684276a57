// Many corners at once: the named corner methods and refineCorners, which runs the locator and the
// point-symmetry refinement (or a peer method) on every corner of a list.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/corners.hpp>
#include <tqcvtools/target.hpp>

#include "corners/input_checks.hpp"
#include "target/corner_window.hpp"

namespace tqcv {
namespace {

std::string lowered(const char* text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool insideImage(const cv::Point2f& p, const cv::Size& size) {
    return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 &&
           p.x <= size.width - 1 && p.y <= size.height - 1;
}

// The 8-bit grey image of a 1-, 3- or 4-channel 8-bit image (colour in OpenCV's BGR order).
cv::Mat greyOf(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return grey;
}

SymmetricOptions symmetricOptions(const CornerOptions& o) {
    SymmetricOptions s;
    s.radius = o.win / 2;
    s.smoothing = o.smoothing;
    s.maxIterations = o.maxIterations;
    s.tolerance = o.tolerance;
    return s;
}

// The locator on the window round a corner, one level, as the first attempt of
// CalcPOI::tqcvFindCornerSubPix; false when it fails or its quality is not above
// kLocatorAcceptance.
bool locate(CalcPOI& locator, const cv::Mat& grey, cv::Point2f corner, int win,
            cv::Point2d* found) {
    const detail::CornerWindow cut =
        detail::cornerWindow(cvSize(grey.cols, grey.rows), cvPoint2D32f(corner.x, corner.y), win);
    cv::Mat window = grey(cv::Rect(cut.x0, cut.y0, cut.side, cut.side)).clone();
    IplImage ipl = cvIplImage(window);
    double x = 0, y = 0, quality = 0;
    const bool ok = locator.run(&ipl, 0, 0, x, y, quality, 1, nullptr, nullptr);
    if (!ok || !(quality > kLocatorAcceptance) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    const cv::Point2d p(x + cut.x0, y + cut.y0);
    // The window may hold other crossings: a result farther than half the window side from the
    // corner belongs to one of them.
    if (std::hypot(p.x - corner.x, p.y - corner.y) > 0.5 * win) return false;
    if (p.x < 0 || p.y < 0 || p.x > grey.cols - 1 || p.y > grey.rows - 1) return false;
    *found = p;
    return true;
}

// A crossing refined by the point-symmetry refinement: from the corner as given first, which
// is all a detector's corner (within a pixel or so of the crossing) needs; where that gives no
// crossing, from the locator's result on the window round it, which reaches crossings a few
// pixels away. The locator costs more than ten times the refinement.
CornerFit symmetricCorner(CalcPOI& locator, const cv::Mat& grey, cv::Point2f corner, int win,
                          const SymmetricOptions& symmetric) {
    const cv::Point2d given(corner.x, corner.y);
    CornerFit direct;
    refineSymmetric(grey, given, symmetric, &direct);
    if (direct.ok && direct.quality >= kMinCornerQuality) return direct;
    cv::Point2d start = given;
    if (!locate(locator, grey, corner, win, &start)) return direct;
    CornerFit fit;
    refineSymmetric(grey, start, symmetric, &fit);
    fit.iterations += direct.iterations;
    fit.located = true;
    // The locator's window (5 x win) holds several squares of a small board, and it may settle
    // on the middle of one, which is point-symmetric too: the better crossing of the two.
    if (direct.ok && (!fit.ok || direct.quality > fit.quality)) return direct;
    return fit;
}

}  // namespace

const std::vector<CornerMethodInfo>& cornerMethods() {
    static const std::vector<CornerMethodInfo> table = {
        {CornerMethod::Symmetric, "symmetric",
         "the point-symmetry refinement on the image, from the locator where the corner is off "
         "(the most accurate)"},
        {CornerMethod::Locator, "locator", "the chequerboard crossing locator alone"},
        {CornerMethod::OpenCV, "opencv", "OpenCV's sub-pixel corner refinement (cornerSubPix)"},
        {CornerMethod::Legacy, "legacy",
         "CalcPOI::tqcvFindCornerSubPix on each corner: the locator, then OpenCV's refinement"},
    };
    return table;
}

const CornerMethodInfo* findCornerMethod(const char* name) {
    if (!name) return nullptr;
    const std::string wanted = lowered(name);
    for (const CornerMethodInfo& info : cornerMethods())
        if (wanted == info.name) return &info;
    return nullptr;
}

bool refineCorners(const cv::Mat& image, std::vector<cv::Point2f>& corners,
                   const CornerOptions& options, std::vector<CornerFit>* fits, std::string* error) {
    std::string fault = detail::cornerImageFault(image);
    if (fault.empty()) fault = detail::cornerSettingsFault(options);
    if (fault.empty()) fault = cornerWindowFault(image.size(), options.win);
    if (fault.empty()) fault = detail::cornerListFault(corners, image.size());
    if (!fault.empty()) return detail::refuse(error, fault);
    const cv::Size size = image.size();

    const cv::Mat grey = greyOf(image);
    const SymmetricOptions symmetric = symmetricOptions(options);
    std::vector<CornerFit> result(corners.size());
    std::vector<cv::Point2f> moved = corners;

    CalcPOI locator;
    switch (options.method) {
        case CornerMethod::Symmetric:
            for (size_t i = 0; i < corners.size(); ++i)
                result[i] = symmetricCorner(locator, grey, corners[i], options.win, symmetric);
            break;
        case CornerMethod::Locator:
            for (size_t i = 0; i < corners.size(); ++i) {
                cv::Point2d start(corners[i].x, corners[i].y);
                result[i].located = locate(locator, grey, corners[i], options.win, &start);
                result[i].point = start;
                result[i].ok = result[i].located;
            }
            break;
        case CornerMethod::OpenCV: {
            std::vector<cv::Point2f> points = corners;
            cv::cornerSubPix(grey, points, cv::Size(options.win / 2, options.win / 2),
                             cv::Size(-1, -1), options.criteria);
            for (size_t i = 0; i < points.size(); ++i) {
                result[i].point = cv::Point2d(points[i].x, points[i].y);
                result[i].ok = insideImage(points[i], size);
            }
            break;
        }
        case CornerMethod::Legacy: {
            // A copy, because the legacy function takes a non-const image.
            cv::Mat copy = grey.clone();
            IplImage ipl = cvIplImage(copy);
            const CvTermCriteria criteria = cvTermCriteria(
                options.criteria.type, options.criteria.maxCount, options.criteria.epsilon);
            for (size_t i = 0; i < corners.size(); ++i) {
                CvPoint2D32f c = cvPoint2D32f(corners[i].x, corners[i].y);
                const bool ok = locator.tqcvFindCornerSubPix(
                    &ipl, &c, 1, cvSize(options.win, options.win), cvSize(-1, -1), criteria);
                result[i].point = cv::Point2d(c.x, c.y);
                result[i].ok = ok && insideImage(cv::Point2f(c.x, c.y), size);
            }
            break;
        }
    }

    for (size_t i = 0; i < corners.size(); ++i) {
        CornerFit& fit = result[i];
        // Whatever the method, a corner that moved farther than half the window went to
        // another crossing (the whole-image attempt of the legacy function can take it to the
        // image's middle): it is not this corner's.
        if (fit.ok &&
            std::hypot(fit.point.x - corners[i].x, fit.point.y - corners[i].y) > 0.5 * options.win)
            fit.ok = false;
        if (!fit.ok) {
            fit.point = cv::Point2d(corners[i].x, corners[i].y);
            continue;
        }
        if (options.method != CornerMethod::Symmetric) {
            // The same measure for every method, taken where the method put the corner.
            CornerFit measured;
            if (measureSymmetric(grey, fit.point, symmetric, &measured)) {
                fit.quality = measured.quality;
                fit.symmetry = measured.symmetry;
                fit.residual = measured.residual;
                fit.covariance = measured.covariance;
            }
        }
        moved[i] = cv::Point2f(static_cast<float>(fit.point.x), static_cast<float>(fit.point.y));
    }
    corners = moved;
    if (fits) *fits = std::move(result);
    return true;
}

bool refineCorners(const IplImage* image, CvPoint2D32f* corners, int count,
                   const CornerOptions& options, CornerFit* fits, std::string* error) {
    if (!image) return detail::refuse(error, "image: null");
    if (!corners || count < 1)
        return detail::refuse(error, "corners: expected a list of at least 1, got " +
                                         std::string(corners ? std::to_string(count) : "null"));
    const cv::Mat mat = cv::cvarrToMat(image);
    std::vector<cv::Point2f> list(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) list[i] = cv::Point2f(corners[i].x, corners[i].y);
    std::vector<CornerFit> result;
    if (!refineCorners(mat, list, options, &result, error)) return false;
    for (int i = 0; i < count; ++i) {
        corners[i] = cvPoint2D32f(list[i].x, list[i].y);
        if (fits) fits[i] = result[i];
    }
    return true;
}

}  // namespace tqcv
