// Camera calibration on rendered chequerboard views through a known camera: for every corner
// method, corner error against the truth, calibration RMS, focal length and principal point
// error against the true camera, and time per corner, with ratios to the best OpenCV method.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/calibration.hpp>

#include "tests/support/rendered_board.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace tt = tqcv::test;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Condition {
    const char* name;
    double blur, noise, vignetting;
    int jpeg = 0;  // quality, 0 for none
};

struct View {
    cv::Mat image;
    std::vector<cv::Point2d> truth;
    std::vector<cv::Point2f> detected;  // cv::findChessboardCorners, shared start points
    bool found = false;
};

// How well the symmetric method's covariances predict its corners' errors in one condition.
struct Coverage {
    const char* condition;
    int corners = 0;
    double median = NAN, inside = NAN;
};

// The Mahalanobis distance of each refined corner's error against its nearest true corner, the
// symmetric method run again so that the times of the table stay the method's own.
Coverage coverageOf(const Condition& c, const std::vector<View>& views, const tt::Board& board) {
    std::vector<double> d;
    for (const View& v : views) {
        if (!v.found) continue;
        std::vector<cv::Point2f> pts = v.detected;
        tqcv::CornerOptions o;
        o.win = tqcv::boardWindow(pts, board.pattern, v.image.size());
        std::vector<tqcv::CornerFit> fits;
        if (!tqcv::refineCorners(v.image, pts, o, &fits)) continue;
        for (const tqcv::CornerFit& f : fits) {
            if (!f.ok) continue;
            cv::Point2d e(INFINITY, INFINITY);
            for (const cv::Point2d& t : v.truth)
                if (cv::norm(f.point - t) < cv::norm(e)) e = f.point - t;
            const cv::Vec2d r(e.x, e.y);
            d.push_back(std::sqrt((r.t() * f.covariance.inv() * r)(0)));
        }
    }
    Coverage out;
    out.condition = c.name;
    out.corners = static_cast<int>(d.size());
    if (d.empty()) return out;
    std::sort(d.begin(), d.end());
    out.median = d[d.size() / 2];
    out.inside =
        static_cast<double>(std::count_if(d.begin(), d.end(), [](double x) { return x <= 2; })) /
        static_cast<double>(d.size());
    return out;
}

// A normal distribution's: the median Mahalanobis distance in two dimensions, sqrt(2 ln 2), and
// the share inside the 2-sigma ellipse, 1 - exp(-2).
constexpr double kNormalMedian = 1.1774100225154747;
constexpr double kNormalInside = 0.8646647167633873;

void printCoverage(const std::vector<Coverage>& rows) {
    std::printf(
        "\nThe symmetric method's per-corner covariance against its error (the views and "
        "corners of the rows above): the Mahalanobis distance of each error, its median and "
        "the share of corners inside the 2-sigma ellipse; x: ratio to a normal "
        "distribution's (1.177, 86.5 %%). Goal: median 0.8 to 1.25, 86 to 98 %% inside.\n\n"
        "| condition                | corners | median |   x   | inside 2 sigma |   x   |\n"
        "|--------------------------|---------|--------|-------|----------------|-------|\n");
    for (const Coverage& c : rows)
        std::printf("| %-24s | %7d | %6.3f | %5.2f | %12.1f %% | %5.2f |\n", c.condition, c.corners,
                    c.median, c.median / kNormalMedian, 100 * c.inside, c.inside / kNormalInside);
}

struct Result {
    std::string method;
    bool opencv = false;  // a peer method: the ratios are to the best of these
    int missing = 0;      // corners found farther than a third of the spacing from the truth
    double seconds = 0;
    int refined = 0;  // corners the time is over
    // Per view of the condition: whether the method gave the board, its corners, and each true
    // corner's error (NaN when no corner of the method lies near it).
    std::vector<bool> found;
    std::vector<std::vector<cv::Point2f>> points;
    std::vector<std::vector<double>> errors;
    // Over the views and corners every method has (set by `compare`).
    int corners = 0;
    double sq = 0;
    double rms = NAN, focal = NAN, principal = NAN;

    double cornerRms() const { return corners ? std::sqrt(sq / corners) : NAN; }
    double usPerCorner() const { return refined ? 1e6 * seconds / refined : NAN; }
};

// Each true corner's error against the method's nearest corner (the detection's order may start
// at any end of the board); NaN when that is farther than a third of the spacing.
void score(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2d>& truth,
           double spacing, Result& r) {
    std::vector<double> errors(truth.size(), NAN);
    for (const cv::Point2f& p : found) {
        double best = INFINITY;
        size_t nearest = 0;
        for (size_t t = 0; t < truth.size(); ++t) {
            const double d = std::hypot(p.x - truth[t].x, p.y - truth[t].y);
            if (d < best) best = d, nearest = t;
        }
        if (best > spacing / 3) {
            ++r.missing;
            continue;
        }
        errors[nearest] = best;
    }
    r.errors.push_back(std::move(errors));
}

void calibrate(const tt::Camera& cam, const tt::Board& board,
               const std::vector<std::vector<cv::Point2f>>& views, Result& r) {
    tqcv::CalibrationOptions o;
    o.pattern = board.pattern;
    o.square = board.square;
    // A fisheye lens is calibrated with its model (cv::fisheye::calibrate), the skew held at 0.
    if (cam.fisheye) {
        o.model = tqcv::CameraModel::Fisheye;
        o.flags = cv::fisheye::CALIB_FIX_SKEW;
    }
    tqcv::CameraCalibration c;
    std::string error;
    if (views.size() < 3 || !tqcv::calibrateCamera(views, cam.size, o, &c, &error)) {
        std::fprintf(stderr, "%s: calibration failed: %s\n", r.method.c_str(), error.c_str());
        return;
    }
    r.rms = c.rms;
    r.focal = std::max(std::fabs(c.cameraMatrix(0, 0) - cam.fx),
                       std::fabs(c.cameraMatrix(1, 1) - cam.fy));
    r.principal = std::hypot(c.cameraMatrix(0, 2) - cam.cx, c.cameraMatrix(1, 2) - cam.cy);
}

// Every method on the same work: the views every method found the board in, the corners every
// method placed near the truth there; each method's calibration from its corners of those views.
int compare(const tt::Camera& cam, const tt::Board& board, std::vector<Result>& results) {
    const size_t viewCount = results.front().found.size();
    std::vector<size_t> views;
    for (size_t v = 0; v < viewCount; ++v)
        if (std::all_of(results.begin(), results.end(),
                        [v](const Result& r) { return r.found[v]; }))
            views.push_back(v);
    for (Result& r : results) {
        std::vector<std::vector<cv::Point2f>> used;
        for (size_t v : views) {
            used.push_back(r.points[v]);
            for (size_t t = 0; t < r.errors[v].size(); ++t) {
                const bool everyone =
                    std::all_of(results.begin(), results.end(),
                                [&](const Result& o) { return std::isfinite(o.errors[v][t]); });
                if (!everyone) continue;
                r.sq += r.errors[v][t] * r.errors[v][t];
                ++r.corners;
            }
        }
        calibrate(cam, board, used, r);
    }
    return static_cast<int>(views.size());
}

void printRows(const Condition& c, int views, std::vector<Result>& results) {
    double bestCorner = INFINITY, bestRms = INFINITY, bestFocal = INFINITY,
           bestPrincipal = INFINITY;
    for (const Result& r : results) {
        if (!r.opencv) continue;
        bestCorner = std::min(bestCorner, r.cornerRms());
        bestRms = std::min(bestRms, r.rms);
        bestFocal = std::min(bestFocal, r.focal);
        bestPrincipal = std::min(bestPrincipal, r.principal);
    }
    for (const Result& r : results) {
        std::printf(
            "| %-24s | %-26s | %5d | %5d | %4d | %7.4f | %5.2f | %7.4f | %5.2f | %6.3f | %5.2f | "
            "%6.3f | %5.2f | %8.1f |\n",
            c.name, r.method.c_str(), views, r.corners, r.missing, r.cornerRms(),
            r.cornerRms() / bestCorner, r.rms, r.rms / bestRms, r.focal, r.focal / bestFocal,
            r.principal, r.principal / bestPrincipal, r.usPerCorner());
    }
}

// The condition's views of every pose, with the truth and OpenCV's detection; `spacing` falls to
// the shortest distance between neighbouring true corners along a row.
std::vector<View> renderViews(const tt::Camera& cam, const tt::Board& board,
                              const std::vector<tt::Pose>& poses, const Condition& c,
                              double& spacing) {
    std::vector<View> views;
    for (size_t k = 0; k < poses.size(); ++k) {
        tt::Imaging im;
        im.blur = c.blur;
        im.noise = c.noise;
        im.vignetting = c.vignetting;
        im.seed = 100 + k;
        View v;
        v.image = tt::renderBoard(cam, poses[k], board, im);
        if (c.jpeg) {
            std::vector<uchar> bytes;
            cv::imencode(".jpg", v.image, bytes, {cv::IMWRITE_JPEG_QUALITY, c.jpeg});
            v.image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
        }
        v.truth = tt::trueCorners(cam, poses[k], board);
        for (int i = 0; i + 1 < board.pattern.width; ++i)
            spacing = std::min(spacing, cv::norm(v.truth[i] - v.truth[i + 1]));
        v.found =
            cv::findChessboardCorners(v.image, board.pattern, v.detected,
                                      cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
        views.push_back(std::move(v));
    }
    return views;
}

// The table's rows of every condition: each method's corners and calibration on the same work.
void runConditions(const tt::Camera& cam, const tt::Board& board,
                   const std::vector<tt::Pose>& poses, const std::vector<Condition>& conditions,
                   std::vector<Coverage>& coverage) {
    const cv::TermCriteria criteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001);
    for (const Condition& c : conditions) {
        double spacing = INFINITY;
        const std::vector<View> views = renderViews(cam, board, poses, c, spacing);

        std::vector<Result> results;
        // A method refining the shared start points of one view in place.
        auto run = [&](const std::string& name, bool opencv,
                       const std::function<void(const View&, std::vector<cv::Point2f>&)>& refine) {
            Result r;
            r.method = name;
            r.opencv = opencv;
            for (const View& v : views) {
                std::vector<cv::Point2f> pts = v.detected;
                if (v.found) {
                    const auto t0 = Clock::now();
                    refine(v, pts);
                    r.seconds += since(t0);
                    r.refined += static_cast<int>(pts.size());
                }
                score(v.found ? pts : std::vector<cv::Point2f>(), v.truth, spacing, r);
                r.found.push_back(v.found);
                r.points.push_back(pts);
            }
            results.push_back(std::move(r));
        };
        for (int half : {5, 11}) {
            const std::string name =
                "cornerSubPix " + std::to_string(2 * half + 1) + "x" + std::to_string(2 * half + 1);
            run(name, true, [&](const View& v, std::vector<cv::Point2f>& pts) {
                cv::cornerSubPix(v.image, pts, cv::Size(half, half), cv::Size(-1, -1), criteria);
            });
        }
        {
            Result r;
            r.method = "findChessboardCornersSB";
            r.opencv = true;
            for (const View& v : views) {
                std::vector<cv::Point2f> pts;
                const auto t0 = Clock::now();
                const bool ok = cv::findChessboardCornersSB(
                    v.image, board.pattern, pts,
                    cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY);
                r.seconds += since(t0);
                r.refined += ok ? static_cast<int>(pts.size()) : 0;
                score(ok ? pts : std::vector<cv::Point2f>(), v.truth, spacing, r);
                r.found.push_back(ok);
                r.points.push_back(pts);
            }
            results.push_back(std::move(r));
        }
        const struct {
            const char* name;
            tqcv::CornerMethod method;
        } ours[] = {{"tqcvFindCornerSubPix", tqcv::CornerMethod::Legacy},
                    {"locator", tqcv::CornerMethod::Locator},
                    {"symmetric", tqcv::CornerMethod::Symmetric}};
        for (const auto& m : ours) {
            run(m.name, false, [&](const View& v, std::vector<cv::Point2f>& pts) {
                tqcv::CornerOptions o;
                o.method = m.method;
                o.criteria = criteria;
                o.win = tqcv::boardWindow(pts, board.pattern, v.image.size());
                if (!tqcv::refineCorners(v.image, pts, o, nullptr))
                    std::fprintf(stderr, "%s: refineCorners refused a view\n", m.name);
            });
        }
        const int common = compare(cam, board, results);
        printRows(c, common, results);
        std::fflush(stdout);

        coverage.push_back(coverageOf(c, views, board));
    }
}

void printHeader() {
    std::printf(
        "| condition                | method                     | views | corn. | miss | corner  |"
        "   x   | calib   |   x   | focal  |   x   | princ. |   x   | us/corner |\n"
        "|--------------------------|----------------------------|-------|-------|------|---------|"
        "-------|---------|-------|--------|-------|--------|-------|-----------|\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int viewCount = argc > 1 ? std::atoi(argv[1]) : 16;
    // The seed of the poses: runs with other seeds show how much a figure owes to one set of views.
    const unsigned long long poseSeed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 7;
    const tt::Camera cam;
    const tt::Board board;
    const std::vector<tt::Pose> poses = tt::variedPoses(cam, board, viewCount, poseSeed);
    const std::vector<Condition> conditions = {
        {"sharp, noise 1", 0.5, 1, 0},
        {"blur 0.8, noise 2", 0.8, 2, 0},
        {"blur 1.5, noise 4, vign.", 1.5, 4, 0.25},
        {"JPEG 80, blur 0.8, n. 2", 0.8, 2, 0, 80},
        {"blur 0.8, noise 0.5", 0.8, 0.5, 0},
    };
    std::vector<Coverage> coverage;

    std::printf(
        "%d views of a %dx%d board (squares %.0f mm, paper margin) through an %dx%d camera "
        "fx %.0f fy %.0f cx %.1f cy %.1f k1 %.2f k2 %.2f p1 %.4f p2 %.4f; tilts up to 45 deg. "
        "Rendered with exact area sampling (4x4 samples per pixel), Gaussian optical blur "
        "before sampling, Gaussian noise, 8 bits. cv::findChessboardCorners gives every method "
        "but SB its start points. Every method is measured on the same work: the views in which "
        "every method gave the board, and there the corners every method placed within a third "
        "of the spacing of the truth (miss: the method's own corners beyond that). Corner error: "
        "RMS against the true projection, px; calib RMS: "
        "cv::calibrateCamera's, px; focal: max |f - f_true| of fx, fy, px; principal: distance "
        "to the true (cx, cy), px; x: ratio to the best OpenCV method of the condition. Time: "
        "refinement only (SB: its whole detection), us per corner.\n\n",
        static_cast<int>(poses.size()), board.pattern.width, board.pattern.height, board.square,
        cam.size.width, cam.size.height, cam.fx, cam.fy, cam.cx, cam.cy, cam.k1, cam.k2, cam.p1,
        cam.p2);
    printHeader();
    runConditions(cam, board, poses, conditions, coverage);
    printCoverage(coverage);

    // The same through a fisheye lens, each method's corners calibrated with the fisheye model
    // (OpenCV's own path: its detection and cornerSubPix, then cv::fisheye::calibrate).
    tt::Camera lens;
    lens.fisheye = true;
    lens.fx = 330, lens.fy = 329, lens.cx = 399.2, lens.cy = 301.7;
    lens.k1 = 0.08, lens.k2 = -0.02, lens.k3 = 0.004, lens.k4 = -0.0008, lens.p1 = lens.p2 = 0;
    const std::vector<tt::Pose> wide = tt::variedPoses(lens, board, viewCount, poseSeed);
    std::printf(
        "\nThe same through a fisheye lens (cv::fisheye's model, fx %.0f fy %.0f cx %.1f cy %.1f "
        "k1 %.2f k2 %.3f k3 %.4f k4 %.5f), every method's corners calibrated with "
        "cv::fisheye::calibrate (skew held at 0); %d views:\n\n",
        lens.fx, lens.fy, lens.cx, lens.cy, lens.k1, lens.k2, lens.k3, lens.k4,
        static_cast<int>(wide.size()));
    printHeader();
    std::vector<Coverage> fisheyeCoverage;
    runConditions(lens, board, wide, {conditions[0], conditions[1], conditions[3]},
                  fisheyeCoverage);
    return 0;
}
