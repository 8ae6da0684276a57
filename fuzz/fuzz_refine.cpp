// Fuzzes the point-symmetry refinement and the many-corner refinement: images of 1 to 200 pixels
// a side as 8-bit grey, 8-bit colour (3 and 4 channels), 16-bit and float, corner lists of 0 to 8
// corners inside, on and outside the image and at NaN or infinite coordinates, every method, and
// any window, smoothing, iteration count, tolerance and shift limit.
// Invariants: no crash or sanitizer report; on rendered crossings of known centre, a refined corner
// lies within 0.15 px or eight claimed standard deviations of it; a false result from refineCorners
// leaves every corner bit for bit as it was and the fits untouched; a true result keeps finite
// corners finite and inside the image; every covariance is symmetric; a refined or measured point
// is finite and inside the image, with a quality in [-1, 1].
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/corners.hpp>

#include "coordinates.hpp"
#include "fuzz_images.hpp"
#include "fuzz_input.hpp"
#include "patches.hpp"
#include "tests/support/synthetic_target.hpp"

namespace tqcv::fuzz {
namespace {

using tqcv::fuzz::ByteReader;
using tqcv::fuzz::require;

// The grey patch as the image kind the input picks; the refinement's own rules decide which
// kinds it takes.
cv::Mat asKind(const cv::Mat& grey, ByteReader& in) {
    cv::Mat image;
    switch (in.range(0, 5)) {
        case 0:
            cv::merge(std::vector<cv::Mat>(3, grey), image);
            break;
        case 1:
            cv::merge(std::vector<cv::Mat>(4, grey), image);
            break;
        case 2:
            grey.convertTo(image, CV_16U, 257.0);
            break;
        case 3:
            grey.convertTo(image, CV_32F, in.flag() ? 1.0 / 255 : 1.0);
            break;
        default:
            image = grey;
    }
    return image;
}

double anyValue(ByteReader& in, double usualLow, double usualHigh) {
    switch (in.range(0, 7)) {
        case 0:
            return in.anyFloat();
        case 1:
            return -static_cast<double>(in.range(0, 5));
        default:
            return usualLow + (usualHigh - usualLow) * in.word() / 65535.0;
    }
}

int windowSide(ByteReader& in) {
    switch (in.range(0, 7)) {
        case 0:
            return in.range(-3, 1);
        case 1:
            return std::numeric_limits<int>::max() - in.range(0, 3);
        case 2:
            return in.range(0, 1000);
        default:
            return in.range(2, 40);
    }
}

bool symmetric(const cv::Matx22d& c) {
    return std::memcmp(&c(0, 1), &c(1, 0), sizeof(double)) == 0;
}

bool inside(cv::Point2d p, cv::Size size) {
    return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 &&
           p.x <= size.width - 1 && p.y <= size.height - 1;
}

void checkFit(const CornerFit& fit, cv::Size size, const char* what) {
    require(symmetric(fit.covariance), what, size.width, size.height);
    if (!fit.ok) return;
    require(inside(fit.point, size), "a refined point is finite and inside the image", size.width,
            size.height);
    require(fit.quality >= -1 - 1e-9 && fit.quality <= 1 + 1e-9, "quality in [-1, 1]", size.width,
            size.height);
}

// refineSymmetric and measureSymmetric from one start point.
void fuzzSymmetric(const cv::Mat& image, ByteReader& in) {
    SymmetricOptions o;
    o.radius = in.range(0, 7) == 0 ? in.range(-3, 400) : in.range(2, 20);
    o.smoothing = anyValue(in, 0.5, 12);
    o.maxIterations = in.range(-2, 60);
    o.tolerance = in.range(0, 3) == 0 ? anyValue(in, 0, 1) : 1e-4;
    o.maxShift = in.range(0, 3) == 0 ? anyValue(in, 0, 20) : 0;
    const cv::Point2d start(coordinate(in, image.cols, 300), coordinate(in, image.rows, 300));
    CornerFit fit;
    const bool refined = refineSymmetric(image, start, o, &fit);
    require(refined == fit.ok, "refineSymmetric's result is the fit's ok");
    checkFit(fit, image.size(), "refineSymmetric: covariance symmetric");
    CornerFit measured;
    const bool ok = measureSymmetric(image, start, o, &measured);
    require(ok == measured.ok, "measureSymmetric's result is the fit's ok");
    checkFit(measured, image.size(), "measureSymmetric: covariance symmetric");
    if (ok)
        require(measured.point == start, "measureSymmetric does not move the point", image.cols,
                image.rows);
}

// The accuracy oracle: a crossing rendered where it is known (area-sampled, blurred, with
// noise), of edges meeting at 40 to 90 degrees with contrast of 60 grey levels or more, a start
// within half a pixel of it and a patch that fits the image: a corner called refined claims a
// standard deviation of at most half a pixel and lies within 0.15 px, or eight of those standard
// deviations, of the truth (its error bound is believable).
void fuzzRenderedAccuracy(ByteReader& in) {
    const int radius = in.range(2, 12);
    const int side = 2 * radius + 2 * (4 + 4) + 5 + in.range(0, 20);
    const double middle = (side - 1) / 2.0;
    const double cx = middle + (in.byte() - 128) / 256.0, cy = middle + (in.byte() - 128) / 256.0;
    const double t1 = in.range(0, 3599) * CV_PI / 1800;
    const double t2 = t1 + (40 + in.range(0, 500) / 10.0) * CV_PI / 180;
    const double blur = 0.5 + in.range(0, 150) / 100.0, noise = in.range(0, 30) / 10.0;
    const double dark = in.range(0, 120), light = dark + 60 + in.range(0, 255 - 60 - 120);
    const cv::Mat image =
        tqcv::test::renderSkewCrossing(side, cx, cy, t1, t2, blur, noise, in.dword(), dark, light);
    const cv::Point2d start(cx + (in.byte() - 128) / 256.0, cy + (in.byte() - 128) / 256.0);
    SymmetricOptions o;
    o.radius = radius;
    CornerFit fit;
    if (!refineSymmetric(image, start, o, &fit)) return;
    const double error = std::hypot(fit.point.x - cx, fit.point.y - cy);
    const double sd = std::sqrt(std::max(fit.covariance(0, 0), fit.covariance(1, 1)));
    if (std::getenv("TQCV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "radius %d angle %.1f blur %.2f noise %.1f error %.4f sd %.4f\n",
                     radius, (t2 - t1) * 180 / CV_PI, blur, noise, error, sd);
    require(sd <= 0.5, "a refined corner claims at most half a pixel of standard deviation", radius,
            static_cast<long>(1000 * sd));
    require(error < std::max(0.15, 8 * sd),
            "a refined corner of a clean rendered crossing lies within 0.15 px or eight of its "
            "standard deviations",
            radius, static_cast<long>(1000 * error));
}

CornerOptions cornerOptions(ByteReader& in) {
    CornerOptions o;
    const auto& methods = cornerMethods();
    o.method =
        methods[static_cast<size_t>(in.range(0, static_cast<int>(methods.size()) - 1))].method;
    o.win = windowSide(in);
    o.smoothing = in.range(0, 3) == 0 ? anyValue(in, 0.5, 12) : 1.0;
    o.maxIterations = in.range(-2, 60);
    o.tolerance = in.range(0, 3) == 0 ? anyValue(in, 0, 1) : 1e-4;
    o.criteria = cv::TermCriteria(in.range(0, 3), in.range(-5, 100),
                                  in.range(0, 3) == 0 ? in.anyFloat() : 0.001);
    return o;
}

bool sameBits(const void* a, const void* b, size_t bytes) {
    return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// refineCorners on a cv::Mat.
void fuzzMatCorners(const cv::Mat& image, ByteReader& in) {
    std::vector<cv::Point2f> corners(static_cast<size_t>(in.range(0, 8)));
    for (cv::Point2f& c : corners)
        c = {coordinate(in, image.cols, 300), coordinate(in, image.rows, 300)};
    const CornerOptions o = cornerOptions(in);
    const std::vector<cv::Point2f> before = corners;
    std::vector<CornerFit> fits(3);
    fits[1].quality = 0.25;  // a mark that a refused call must leave
    bool ok = false;
    try {
        ok = refineCorners(image, corners, o, &fits);
    } catch (const cv::Exception& e) {
        if (tqcv::fuzz::strictAboutOpenCvErrors()) tqcv::fuzz::fail(e.what(), image.cols, o.win);
        return;
    }
    if (!ok) {
        require(corners.size() == before.size() &&
                    sameBits(corners.data(), before.data(), corners.size() * sizeof(cv::Point2f)),
                "a false result leaves the corners bit for bit", image.cols, o.win);
        require(fits.size() == 3 && fits[1].quality == 0.25, "a false result leaves the fits");
        return;
    }
    require(corners.size() == before.size() && fits.size() == corners.size(), "one fit per corner",
            static_cast<long>(fits.size()), static_cast<long>(corners.size()));
    for (size_t i = 0; i < corners.size(); ++i) {
        require(inside(cv::Point2d(before[i].x, before[i].y), image.size()),
                "true only for corners inside the image", image.cols, image.rows);
        require(inside(cv::Point2d(corners[i].x, corners[i].y), image.size()),
                "finite corners stay finite and inside the image", image.cols, image.rows);
        checkFit(fits[i], image.size(), "refineCorners: covariance symmetric");
        if (!fits[i].ok)
            require(corners[i] == before[i], "a corner that was not refined keeps its place");
    }
}

// refineCorners on an IplImage, with exactly count corners in the array.
void fuzzIplCorners(const tqcv::fuzz::ByteImage& image, ByteReader& in) {
    const int count = in.range(0, 8) - (in.range(0, 15) == 0 ? 9 : 0);
    const size_t n = static_cast<size_t>(std::max(0, count));
    std::vector<CvPoint2D32f> before(n);
    for (CvPoint2D32f& c : before)
        c = {coordinate(in, image.width(), 300), coordinate(in, image.height(), 300)};
    const CornerOptions o = cornerOptions(in);
    const bool nullImage = in.range(0, 31) == 0, nullCorners = in.range(0, 31) == 0,
               withFits = in.flag();
    std::unique_ptr<CvPoint2D32f[]> list(new CvPoint2D32f[std::max<size_t>(1, n)]);
    std::copy(before.begin(), before.end(), list.get());
    std::unique_ptr<CornerFit[]> fits(new CornerFit[std::max<size_t>(1, n)]);
    bool ok = false;
    try {
        ok = refineCorners(nullImage ? nullptr : image.header(), nullCorners ? nullptr : list.get(),
                           count, o, withFits ? fits.get() : nullptr);
    } catch (const cv::Exception& e) {
        if (tqcv::fuzz::strictAboutOpenCvErrors()) tqcv::fuzz::fail(e.what(), image.width(), o.win);
        return;
    }
    if (!ok) {
        require(sameBits(list.get(), before.data(), n * sizeof(CvPoint2D32f)),
                "a false result leaves the corners bit for bit", count, o.win);
        return;
    }
    require(!nullImage && !nullCorners && count > 0, "true only with an image and corners");
    const cv::Size size = cv::cvarrToMat(image.header()).size();
    for (size_t i = 0; i < n; ++i) {
        require(inside(cv::Point2d(list[i].x, list[i].y), size),
                "finite corners stay finite and inside the image", size.width, size.height);
        if (withFits) checkFit(fits[i], size, "refineCorners: covariance symmetric");
    }
}

}  // namespace
}  // namespace tqcv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs that start with 'A' check the accuracy on a rendered crossing; the others decode as
    // they always have, so that the committed inputs keep meaning what they meant.
    if (size > 0 && data[0] == 'A') {
        tqcv::fuzz::ByteReader accuracy(data + 1, size - 1);
        tqcv::fuzz::fuzzRenderedAccuracy(accuracy);
        return 0;
    }
    tqcv::fuzz::ByteReader in(data, size);
    const tqcv::fuzz::ByteImage patch = tqcv::fuzz::makePatch(in, 200);
    // The Mat is the patch's region of interest, when it has one.
    const cv::Mat grey = cv::cvarrToMat(patch.header()).clone();
    const cv::Mat image = tqcv::fuzz::asKind(grey, in);
    if (std::getenv("TQCV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "%dx%d type %d\n", image.cols, image.rows, image.type());
    switch (in.range(0, 2)) {
        case 0:
            tqcv::fuzz::fuzzSymmetric(image, in);
            break;
        case 1:
            tqcv::fuzz::fuzzMatCorners(image, in);
            break;
        default:
            tqcv::fuzz::fuzzIplCorners(patch, in);
    }
    return 0;
}
