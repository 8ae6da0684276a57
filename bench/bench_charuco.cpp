// ChArUco boards on rendered views through a known camera, many of part of the board: the
// corners' error against the truth and the calibration from them, for OpenCV's own path (its
// marker detection and corner interpolation, refined inside it, then calibrateCameraCharuco), the
// same corners refined again by cornerSubPix with a window clear of the markers, and the
// library's; ratios to OpenCV's own.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/calibration.hpp>

#include "bench/board_conditions.hpp"
#include "samples/charuco_views.hpp"
#include "tests/support/rendered_board.hpp"

namespace {

namespace tt = tqcv::test;
namespace ts = tqcv::samples;
using Clock = std::chrono::steady_clock;

using Condition = tqcv::bench::BoardCondition;

// One method's corners of each view (by id) and its time.
struct Method {
    std::string name;
    // One map per image, in image order, and an empty one for a view without corners, so index v
    // means the same view in each method and in the truth.
    std::vector<std::map<int, cv::Point2f>> corners;
    double seconds = 0;
};

// The figures start as NaN, so a method whose calibration fails still gets a row: corner and ms
// are filled before the calibration, while rms, focal and principal print as nan instead of a
// flattering zero.
struct Row {
    double corner = NAN, rms = NAN, focal = NAN, principal = NAN, ms = NAN;
    int corners = 0;
};

// The corners of every view by OpenCV's own path, and the markers it found.
Method opencv(const std::vector<cv::Mat>& images, const cv::Ptr<cv::aruco::CharucoBoard>& board,
              std::vector<std::vector<std::vector<cv::Point2f>>>& markers,
              std::vector<std::vector<int>>& markerIds) {
    Method m{"OpenCV interpolateCornersCharuco", {}, 0};
    for (const cv::Mat& image : images) {
        const auto t0 = Clock::now();
        std::vector<std::vector<cv::Point2f>> found;
        std::vector<int> ids, cornerIds;
        std::vector<cv::Point2f> corners;
        cv::aruco::detectMarkers(image, board->dictionary, found, ids);
        // With no marker there is nothing to interpolate from: cornerIds stays empty and the view
        // is stored as an empty map.
        if (!ids.empty())
            cv::aruco::interpolateCornersCharuco(found, ids, image, board, corners, cornerIds);
        // The clock stops before the map is built, so the time covers OpenCV's two calls and not
        // the bookkeeping of the benchmark.
        m.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        std::map<int, cv::Point2f> view;
        // Keyed by corner id, because each method may return a different subset of the corners in
        // its own order.
        for (std::size_t i = 0; i < cornerIds.size(); ++i) view[cornerIds[i]] = corners[i];
        m.corners.push_back(view);
        markers.push_back(found);
        markerIds.push_back(ids);
    }
    return m;
}

// OpenCV's corners refined once more by cornerSubPix with a window inside the markers' margin.
Method opencvRefined(const std::vector<cv::Mat>& images, const Method& start, int half) {
    Method m{
        "  + cornerSubPix " + std::to_string(2 * half + 1) + "x" + std::to_string(2 * half + 1),
        {},
        start.seconds};
    // The time began at start.seconds, since this refinement comes on top of the detection; the
    // row therefore shows the cost of the whole path, not of cornerSubPix alone.
    for (std::size_t v = 0; v < images.size(); ++v) {
        std::vector<cv::Point2f> pts;
        std::vector<int> ids;
        // ids and pts are filled side by side. cornerSubPix moves the points in place and keeps
        // their order, so pts[i] still belongs to ids[i] when the map is rebuilt below.
        for (const auto& [id, p] : start.corners[v]) ids.push_back(id), pts.push_back(p);
        const auto t0 = Clock::now();
        if (!pts.empty())
            cv::cornerSubPix(
                images[v], pts, cv::Size(half, half), cv::Size(-1, -1),
                cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001));
        m.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        std::map<int, cv::Point2f> view;
        for (std::size_t i = 0; i < ids.size(); ++i) view[ids[i]] = pts[i];
        m.corners.push_back(view);
    }
    return m;
}

Method library(const std::vector<cv::Mat>& images) {
    Method m{"tqcv detectBoard (charuco)", {}, 0};
    tqcv::BoardOptions o;
    // These settings must describe the same board as the rendered one and as OpenCV's board in
    // main; otherwise the ids would name different corners and the comparison by id would mean
    // nothing.
    o.kind = tqcv::BoardKind::Charuco;
    o.charuco.squares = cv::Size(ts::kCharucoSquaresX, ts::kCharucoSquaresY);
    o.charuco.squareLength = ts::kCharucoSquare;
    o.charuco.markerLength = ts::kCharucoMarker;
    o.charuco.dictionary = ts::kCharucoDictionary;
    for (const cv::Mat& image : images) {
        // A new result for each image, so ids of one view cannot carry over into the next when
        // less is found there.
        tqcv::BoardDetection d;
        const auto t0 = Clock::now();
        tqcv::detectBoard(image, o, &d, nullptr);
        m.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        std::map<int, cv::Point2f> view;
        for (std::size_t i = 0; i < d.ids.size(); ++i) view[d.ids[i]] = d.corners[i];
        m.corners.push_back(view);
    }
    return m;
}

// A method's row on the corners every method found, its calibration by the library from them.
Row measure(const Method& m, const std::vector<Method>& all,
            const std::vector<std::vector<cv::Point2d>>& truth, const tt::Camera& cam) {
    Row r;
    double sq = 0;
    std::vector<std::vector<cv::Point2f>> views;
    std::vector<std::vector<int>> ids;
    for (std::size_t v = 0; v < truth.size(); ++v) {
        std::vector<cv::Point2f> corners;
        std::vector<int> kept;
        for (const auto& [id, p] : m.corners[v]) {
            bool everyone = true;
            // A corner counts only if all methods have its id in this view. An id found by two of
            // the three is dropped from all three rows, so r.corners comes out the same for each
            // method.
            for (const Method& o : all) everyone &= o.corners[v].count(id) > 0;
            if (!everyone) continue;
            // The id is used directly as an index into the truth, so the true corners have to be
            // listed in id order.
            const cv::Point2d e = cv::Point2d(p) - truth[v][static_cast<std::size_t>(id)];
            sq += e.dot(e);
            ++r.corners;
            corners.push_back(p);
            kept.push_back(id);
        }
        // A view with too few shared corners still counts in the corner error above but is left
        // out of the calibration. The shared ids are the same for each method, so the calibrations
        // use the same views.
        if (kept.size() >= static_cast<std::size_t>(tqcv::kMinCharucoCorners))
            views.push_back(corners), ids.push_back(kept);
    }
    // Root of the mean squared distance: errors of (0.3, 0.4) and (0, 0) px give sqrt(0.25 / 2) =
    // 0.354. Without a shared corner this is 0 / 0, which is NaN.
    r.corner = std::sqrt(sq / r.corners);
    // Averaged over all views, also those that gave no corners: 0.8 s over 16 views is 50 ms.
    r.ms = 1e3 * m.seconds / double(truth.size());
    tqcv::CalibrationOptions o;
    // The pattern counts inner corners, one fewer than the squares in each direction.
    o.pattern = cv::Size(ts::kCharucoSquaresX - 1, ts::kCharucoSquaresY - 1);
    o.square = ts::kCharucoSquare;
    o.kind = tqcv::BoardKind::Charuco;
    tqcv::CameraCalibration c;
    std::string error;
    if (!tqcv::calibrateCamera(views, ids, cam.size, o, &c, &error)) {
        std::fprintf(stderr, "%s: %s\n", m.name.c_str(), error.c_str());
        return r;
    }
    r.rms = c.rms;
    // The worse of the two axes: fx off by 0.2 px and fy by 0.5 px give 0.5.
    r.focal = std::max(std::fabs(c.cameraMatrix(0, 0) - cam.fx),
                       std::fabs(c.cameraMatrix(1, 1) - cam.fy));
    r.principal = std::hypot(c.cameraMatrix(0, 2) - cam.cx, c.cameraMatrix(1, 2) - cam.cy);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int viewCount = argc > 1 ? std::atoi(argv[1]) : 16;
    const tt::Camera cam = ts::boardViewCamera();
    const tt::Board board = ts::charucoBoard();
    const std::vector<tt::Pose> poses = ts::charucoViewPoses(viewCount);
    // OpenCV's description of the rendered board. The dictionary is written out here but comes
    // from kCharucoDictionary for the library, so the two have to be changed together.
    const cv::Ptr<cv::aruco::CharucoBoard> peer = cv::aruco::CharucoBoard::create(
        ts::kCharucoSquaresX, ts::kCharucoSquaresY, static_cast<float>(ts::kCharucoSquare),
        static_cast<float>(ts::kCharucoMarker),
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50));
    // A 7x7 window: inside the markers' margin round each corner (3.5 mm, 5 px and more here).
    const int half = 3;
    std::printf(
        "%zu views of a ChArUco board of %dx%d squares (%.0f mm, markers %.0f mm, %s), every "
        "second one slid so that part of it leaves the image, through an %dx%d camera fx %.0f "
        "fy %.0f cx %.1f cy %.1f k1 %.2f k2 %.2f; 4x4 samples per pixel, Gaussian blur and "
        "noise, 8 bits. Every method on the corners every method found; each method's corners "
        "calibrated by tqcv::calibrateCamera with their ids. corner: RMS against the truth, px; "
        "calib: RMS, px; focal: max |f - f_true|, px; princ.: distance to the true (cx, cy), "
        "px; x: ratio to OpenCV's own; ms: per view (detection and refinement).\n\n",
        poses.size(), ts::kCharucoSquaresX, ts::kCharucoSquaresY, ts::kCharucoSquare,
        ts::kCharucoMarker, ts::kCharucoDictionary, cam.size.width, cam.size.height, cam.fx, cam.fy,
        cam.cx, cam.cy, cam.k1, cam.k2);
    std::printf(
        "| condition         | method                           | corn. | corner  |   x   | calib  "
        " "
        "|   x   | focal  |   x   | princ. |   x   |   ms   |\n"
        "|-------------------|----------------------------------|-------|---------|-------|--------"
        "-"
        "|-------|--------|-------|--------|-------|--------|\n");
    for (const Condition& c : tqcv::bench::kBoardConditions) {
        std::vector<cv::Mat> images;
        std::vector<std::vector<cv::Point2d>> truth;
        for (std::size_t k = 0; k < poses.size(); ++k) {
            tt::Imaging im;
            im.blur = c.blur;
            im.noise = c.noise;
            // The seed depends on the view alone: views differ in their noise, while a view keeps
            // its seed from one condition to the next.
            im.seed = 500 + k;
            images.push_back(tt::renderBoard(cam, poses[k], board, im));
            truth.push_back(tt::trueCorners(cam, poses[k], board));
        }
        std::vector<std::vector<std::vector<cv::Point2f>>> markers;
        std::vector<std::vector<int>> markerIds;
        // OpenCV's own path goes first, because its corners are the start of the refined method
        // and its row is the base of the ratios.
        std::vector<Method> methods = {opencv(images, peer, markers, markerIds)};
        // The reference to methods.front() is only used while the argument is being computed,
        // before push_back can move the elements.
        methods.push_back(opencvRefined(images, methods.front(), half));
        methods.push_back(library(images));
        std::vector<Row> rows;
        // Measuring waits until all methods have run, since each row depends on the ids the others
        // found.
        for (const Method& m : methods) rows.push_back(measure(m, methods, truth, cam));
        // If this row's calibration failed, its NaN makes the calibration ratios of the whole
        // condition NaN too.
        const Row& base = rows.front();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Row& r = rows[k];
            std::printf(
                "| %-17s | %-32s | %5d | %7.4f | %5.2f | %7.4f | %5.2f | %6.3f | %5.2f | "
                "%6.3f | %5.2f | %6.1f |\n",
                c.name, methods[k].name.c_str(), r.corners, r.corner, r.corner / base.corner, r.rms,
                r.rms / base.rms, r.focal, r.focal / base.focal, r.principal,
                r.principal / base.principal, r.ms);
        }
        std::fflush(stdout);
    }
    return 0;
}
