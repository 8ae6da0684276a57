// Circle grids on rendered views through a known camera: the error of each circle's centre
// against the projection of its true centre, and the calibration from them, for OpenCV's
// cv::findCirclesGrid centres and the library's grey-weighted and pixel centroids, with and
// without the perspective bias corrected; ratios to OpenCV's.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include <tqcvtools/calibration.hpp>

#include "bench/board_conditions.hpp"
#include "tests/support/rendered_board.hpp"

namespace {

namespace tt = tqcv::test;
using Clock = std::chrono::steady_clock;

using Condition = tqcv::bench::BoardCondition;

struct Row {
    std::string method;
    // NaN until measured. The two centre errors are set before the calibration, so they survive a
    // failed one, while the remaining figures then print as nan.
    double centreRms = NAN, centroidRms = NAN, calibRms = NAN, focal = NAN, principal = NAN,
           k1 = NAN;
    double ms = 0;  // detection and centres, per view
};

// Anything but an asymmetric grid counts as a symmetric one, so this is meant for boards that do
// carry circles.
tqcv::BoardKind kindOf(const tt::Board& b) {
    return b.circles == tt::Board::Circles::Asymmetric ? tqcv::BoardKind::AsymmetricCircles
                                                       : tqcv::BoardKind::Circles;
}

// The views' centres by one method (empty for a view it did not find), with their areas.
struct Found {
    // One entry per image in image order, found or not, so that the view numbers picked in table
    // index each method's lists alike.
    std::vector<std::vector<cv::Point2f>> centres;
    // Stays empty for each view of OpenCV's method, which reports no areas; the diameter can
    // therefore be estimated only from the library's results.
    std::vector<std::vector<double>> areas;
    double seconds = 0;
};

// The centroid of each circle's image, from the renderer's own camera model: the rim's image as
// a polygon of 256 points. What a centroid measures; its centre's image is what a calibration
// needs.
std::vector<cv::Point2d> trueCentroids(const tt::Camera& cam, const tt::Pose& pose,
                                       const tt::Board& board) {
    std::vector<cv::Point2d> out;
    for (int j = 0; j < board.pattern.height; ++j)
        for (int i = 0; i < board.pattern.width; ++i) {
            const cv::Point2d c = board.point(i, j);
            // Shoelace sums over the polygon: twice is double the signed area, and the centroid is
            // the weighted sum over 3 * twice. For the unit square, twice = 2 and sx = 3, so x = 3
            // / 6 = 0.5.
            double twice = 0, sx = 0, sy = 0;
            const int n = 256;
            for (int k = 0; k < n; ++k) {
                // Rim point m on the board plane, half a diameter from the centre. Each point is
                // projected on its own, so the polygon follows the shape the camera gives the
                // circle without assuming an ellipse.
                const auto rim = [&](int m) {
                    const double a = 2 * CV_PI * m / n;
                    return tt::project(cam, pose,
                                       {c.x + 0.5 * board.diameter * std::cos(a),
                                        c.y + 0.5 * board.diameter * std::sin(a), 0});
                };
                // The modulo closes the outline: the last edge runs from point 255 back to point
                // 0.
                const cv::Point2d p = rim(k), q = rim((k + 1) % n);
                const double cross = p.x * q.y - q.x * p.y;
                twice += cross;
                sx += (p.x + q.x) * cross;
                sy += (p.y + q.y) * cross;
            }
            // The direction of the rim in the image does not matter: going round the other way
            // flips the sign of the sums and of twice alike.
            out.emplace_back(sx / (3 * twice), sy / (3 * twice));
        }
    return out;
}

Found opencvCentres(const std::vector<cv::Mat>& images, const tt::Board& board) {
    Found f;
    cv::SimpleBlobDetector::Params params;
    // Raises the detector's area limit to one circle's share of an 800x600 image, so large circles
    // are not rejected: 480000 / 48 = 10000 square pixels for the 8x6 grid. A larger default is
    // kept.
    params.maxArea = std::max(params.maxArea, 800.0f * 600 / board.pattern.area());
    const auto detector = cv::SimpleBlobDetector::create(params);
    const int flags = kindOf(board) == tqcv::BoardKind::AsymmetricCircles
                          ? cv::CALIB_CB_ASYMMETRIC_GRID
                          : cv::CALIB_CB_SYMMETRIC_GRID;
    for (const cv::Mat& image : images) {
        std::vector<cv::Point2f> c;
        const auto t0 = Clock::now();
        // Anything a failed search left behind is dropped, because an empty list is what table
        // takes as not found.
        if (!cv::findCirclesGrid(image, board.pattern, c, flags, detector)) c.clear();
        f.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        f.centres.push_back(c);
        // An empty entry keeps the areas in step with the centres, as measure reads both by view
        // number.
        f.areas.emplace_back();
    }
    return f;
}

Found libraryCentres(const std::vector<cv::Mat>& images, const tt::Board& board,
                     tqcv::CircleCentre how) {
    Found f;
    tqcv::BoardOptions o;
    o.pattern = board.pattern;
    o.kind = kindOf(board);
    // The only setting that differs between the two library runs, so their rows compare the way of
    // taking the centre on the same kind of detection.
    o.circleCentre = how;
    for (const cv::Mat& image : images) {
        tqcv::BoardDetection d;
        const auto t0 = Clock::now();
        tqcv::detectBoard(image, o, &d, nullptr);
        f.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        // Centres of a board that was not found are left out, again so that empty means not found.
        // The areas are stored regardless, but are read only for views all methods found.
        f.centres.push_back(d.found ? d.corners : std::vector<cv::Point2f>());
        f.areas.push_back(d.areas);
    }
    return f;
}

// The method's row on the views every method found: centre error, and the calibration (with
// the bias corrected for `diameter` above 0: the true one, or estimated from the areas when
// negative).
Row measure(const std::string& name, const Found& f, const std::vector<std::size_t>& views,
            const std::vector<std::vector<cv::Point2d>>& truth,
            const std::vector<std::vector<cv::Point2d>>& centroids, const tt::Camera& cam,
            const tt::Board& board, double diameter) {
    Row r;
    r.method = name;
    // Taken over all views, not just the shared ones. Rows made from the same Found show the same
    // time, since the calibrations and the bias correction are not timed.
    r.ms = 1e3 * f.seconds / double(f.centres.size());
    double sq = 0, sqCentroid = 0;
    int n = 0;
    std::vector<std::vector<cv::Point2f>> used;
    std::vector<std::vector<double>> areas;
    for (std::size_t v : views) {
        for (std::size_t i = 0; i < truth[v].size(); ++i) {
            // Compared by position in the list, so the detection has to give the circles in the
            // same order as the truth.
            const cv::Point2d d = cv::Point2d(f.centres[v][i]) - truth[v][i];
            // Perspective moves the centroid of a circle's image away from the image of its
            // centre, so a method can be close to the centroid here and still keep an error in d.
            const cv::Point2d e = cv::Point2d(f.centres[v][i]) - centroids[v][i];
            sq += d.dot(d);
            sqCentroid += e.dot(e);
            ++n;
        }
        used.push_back(f.centres[v]);
        areas.push_back(f.areas[v]);
    }
    // With no shared view n is 0 and both errors become NaN.
    r.centreRms = std::sqrt(sq / n);
    r.centroidRms = std::sqrt(sqCentroid / n);
    tqcv::CalibrationOptions o;
    o.pattern = board.pattern;
    o.square = board.square;
    o.kind = kindOf(board);
    tqcv::CameraCalibration c;
    std::string error;
    // This first calibration runs for each row. It is the final one for diameter 0, and gives the
    // camera and poses that the estimate below starts from.
    if (!tqcv::calibrateCamera(used, cam.size, o, &c, &error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return r;
    }
    // A negative diameter is replaced by the estimate. The parameter is a copy, so the caller's
    // value is untouched, and the next branch then treats the estimate just like a given diameter.
    if (diameter < 0 && !tqcv::estimateCircleDiameter(c, areas, &diameter, &error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return r;
    }
    // The second calibration overwrites c, so the figures below come from the corrected centres.
    // With 12.5 the first result is discarded, with -1 it served the estimate, and with 0 this
    // step is skipped.
    if (diameter > 0) {
        o.circleDiameter = diameter;
        if (!tqcv::calibrateCamera(used, cam.size, o, &c, &error)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return r;
        }
    }
    r.calibRms = c.rms;
    r.focal = std::max(std::fabs(c.cameraMatrix(0, 0) - cam.fx),
                       std::fabs(c.cameraMatrix(1, 1) - cam.fy));
    r.principal = std::hypot(c.cameraMatrix(0, 2) - cam.cx, c.cameraMatrix(1, 2) - cam.cy);
    r.k1 = std::fabs(c.distortion[0] - cam.k1);
    return r;
}

void table(const tt::Camera& cam, const tt::Board& board, const char* label, int viewCount,
           const Condition& condition) {
    // The last two arguments are fixed, so a board is seen from the same poses in each condition
    // and differences between conditions come from blur and noise.
    const std::vector<tt::Pose> poses = tt::variedPoses(cam, board, viewCount, 31, 40);
    std::vector<cv::Mat> images;
    std::vector<std::vector<cv::Point2d>> truth, centroids;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        tt::Imaging im;
        im.blur = condition.blur;
        im.noise = condition.noise;
        im.seed = 300 + k;
        images.push_back(tt::renderBoard(cam, poses[k], board, im));
        truth.push_back(tt::trueCorners(cam, poses[k], board));
        centroids.push_back(trueCentroids(cam, poses[k], board));
    }
    // The variable cv hides the namespace in plain expressions, so cv.centres below is this
    // result; a name followed by :: is still looked up as the namespace.
    const Found cv = opencvCentres(images, board);
    const Found weighted = libraryCentres(images, board, tqcv::CircleCentre::Weighted);
    const Found pixels = libraryCentres(images, board, tqcv::CircleCentre::Pixels);
    // A view missed by one method is dropped for all, so no method gains by failing on the hard
    // views.
    std::vector<std::size_t> views;
    for (std::size_t v = 0; v < images.size(); ++v)
        if (!cv.centres[v].empty() && !weighted.centres[v].empty() && !pixels.centres[v].empty())
            views.push_back(v);
    // The last argument selects the correction: 0 for none, the board's diameter for the true
    // size, -1 for an estimate. findCirclesGrid has to stay first, as the ratios divide by that
    // row.
    std::vector<Row> rows = {
        measure("findCirclesGrid", cv, views, truth, centroids, cam, board, 0),
        measure("pixel centroid", pixels, views, truth, centroids, cam, board, 0),
        measure("pixel centroid, unbiased", pixels, views, truth, centroids, cam, board,
                board.diameter),
        measure("weighted centroid", weighted, views, truth, centroids, cam, board, 0),
        measure("weighted, unbiased", weighted, views, truth, centroids, cam, board,
                board.diameter),
        measure("weighted, unbiased (est.)", weighted, views, truth, centroids, cam, board, -1),
    };
    const Row& peer = rows.front();
    for (const Row& r : rows)
        std::printf(
            "| %-9s | %-17s | %5zu | %-26s | %7.4f | %5.2f | %7.4f | %5.2f | %7.4f | %5.2f | "
            "%6.3f | %5.2f | %6.3f | %5.2f | %8.5f | %5.2f | %6.1f |\n",
            label, condition.name, views.size(), r.method.c_str(), r.centreRms,
            r.centreRms / peer.centreRms, r.centroidRms, r.centroidRms / peer.centroidRms,
            r.calibRms, r.calibRms / peer.calibRms, r.focal, r.focal / peer.focal, r.principal,
            r.principal / peer.principal, r.k1, r.k1 / peer.k1, r.ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int viewCount = argc > 1 ? std::atoi(argv[1]) : 16;
    const tt::Camera cam;
    tt::Board circles;
    // The spacing is left at the board's default. The sizes set here and for the second board are
    // also spelled out in the text printed below, so both places need changing together.
    circles.pattern = cv::Size(8, 6);
    circles.circles = tt::Board::Circles::Symmetric;
    circles.diameter = 12.5;
    tt::Board acircles;
    acircles.pattern = cv::Size(4, 11);
    acircles.circles = tt::Board::Circles::Asymmetric;
    acircles.square = 15;
    acircles.diameter = 13;
    std::printf(
        "%d views per board through an %dx%d camera fx %.0f fy %.0f cx %.1f cy %.1f k1 %.2f "
        "k2 %.2f, tilts up to 40 deg; dark circles on white: 8x6 circles 25 mm apart, 12.5 mm "
        "across, and 4x11 asymmetric, rows 15 mm apart, 13 mm across. Rendered with 4x4 samples "
        "per pixel, Gaussian optical blur, Gaussian noise, 8 bits. Every method on the views "
        "every method found. centre: RMS against the projection of the true centre, px; centr.: "
        "against the true centroid of the circle's image, px; calib: "
        "cv::calibrateCamera's RMS, px; focal: max |f - f_true|, px; princ.: distance to the true "
        "(cx, cy), px; k1: |k1 - k1_true|; x: ratio to findCirclesGrid's; ms: detection and "
        "centres per view. unbiased: the centroids' perspective bias corrected for the true "
        "diameter, (est.) for the diameter estimated from the circles' areas.\n\n",
        viewCount, cam.size.width, cam.size.height, cam.fx, cam.fy, cam.cx, cam.cy, cam.k1, cam.k2);
    std::printf(
        "| board     | condition         | views | method                     | centre  |   x   "
        "| centr.  |   x   | calib   |   x   | focal  |   x   | princ. |   x   | k1       |   x   "
        "|   ms   |\n"
        "|-----------|-------------------|-------|----------------------------|---------|-------"
        "|---------|-------|---------|-------|--------|-------|--------|-------|----------|-------"
        "|--------|\n");
    // Each call renders its own images and frees them on return, so only one board's views under
    // one condition are held at a time.
    for (const Condition& c : tqcv::bench::kBoardConditions) {
        table(cam, circles, "circles", viewCount, c);
        table(cam, acircles, "acircles", viewCount, c);
    }
    return 0;
}
