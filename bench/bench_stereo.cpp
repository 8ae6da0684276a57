// Stereo rigs on rendered pairs of known cameras and pose: for each board and lens (chessboard,
// fisheye chessboard, ChArUco, asymmetric circle grid), the rig's rotation and translation
// errors from OpenCV's own path (its detection and refinement, each camera calibrated by OpenCV,
// then cv::stereoCalibrate or cv::fisheye::stereoCalibrate with the cameras fixed) and from the
// library's (detectBoard, then tqcv::stereoCalibrate); ratios to OpenCV's.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/calibration.hpp>

#include "bench/board_conditions.hpp"
#include "samples/charuco_views.hpp"
#include "samples/circle_views.hpp"
#include "samples/stereo_views.hpp"
#include "tests/support/rendered_board.hpp"

namespace {

namespace tt = tqcv::test;
namespace ts = tqcv::samples;
using Condition = tqcv::bench::BoardCondition;

// Fisheye is detected like Chessboard and differs in the lens model used for calibration. Charuco
// is the kind whose views may hold part of the board, which is why it carries corner ids through
// both paths.
enum class Kind { Chessboard, Fisheye, Charuco, Circles };

// One line of boards to test: the true rig that renders the views and judges the results, and the
// board seen by both of its cameras.
struct Setup {
    const char* name;
    Kind kind;
    ts::StereoRig rig;
    tt::Board board;
};

// One side's view as a method found it: corners by id (the whole board's in order).
using Found = std::map<int, cv::Point2f>;

// The errors start as NaN so that a rig that could not be computed never reads as a perfect one.
// The epipolar error stays NaN on OpenCV's path, which does not report it here.
struct RigError {
    double turn = NAN, shift = NAN, epipolar = NAN;  // degrees, mm, px
    int pairs = 0;
};

// Built once on first use. The views are detected in parallel, and the initialisation of a local
// static is thread-safe, so the tasks can share the board without a lock.
const cv::Ptr<cv::aruco::CharucoBoard>& peerCharuco() {
    static const cv::Ptr<cv::aruco::CharucoBoard> board = cv::aruco::CharucoBoard::create(
        ts::kCharucoSquaresX, ts::kCharucoSquaresY, static_cast<float>(ts::kCharucoSquare),
        static_cast<float>(ts::kCharucoMarker),
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50));
    return board;
}

// Without ids a corner's position in the list is its key, which holds for detectors that return
// the whole board in order. With ids {3, 7} the two corners go under keys 3 and 7.
Found byIndex(const std::vector<cv::Point2f>& corners, const std::vector<int>& ids = {}) {
    Found out;
    for (std::size_t i = 0; i < corners.size(); ++i)
        out[ids.empty() ? static_cast<int>(i) : ids[i]] = corners[i];
    return out;
}

// OpenCV's own detection and refinement of a view.
Found opencvView(const cv::Mat& image, const Setup& s) {
    std::vector<cv::Point2f> corners;
    switch (s.kind) {
        case Kind::Chessboard:
        case Kind::Fisheye:
            if (!cv::findChessboardCorners(image, s.board.pattern, corners)) return {};
            // cv::Size(5, 5) is half the window, so the search covers 11 by 11 pixels. The size
            // (-1, -1) means no dead zone in the middle.
            cv::cornerSubPix(
                image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001));
            return byIndex(corners);
        case Kind::Circles: {
            cv::SimpleBlobDetector::Params params;
            // Raises the blob detector's upper area limit, in square pixels, so that large circles
            // of a near board are not filtered out.
            params.maxArea = 1e4;
            if (!cv::findCirclesGrid(image, s.board.pattern, corners, cv::CALIB_CB_ASYMMETRIC_GRID,
                                     cv::SimpleBlobDetector::create(params)))
                return {};
            return byIndex(corners);
        }
        case Kind::Charuco: {
            std::vector<std::vector<cv::Point2f>> markers;
            std::vector<int> markerIds, ids;
            cv::aruco::detectMarkers(image, peerCharuco()->dictionary, markers, markerIds);
            // Corners are interpolated from the markers, so a view without a marker ends here as
            // not found.
            if (markerIds.empty()) return {};
            cv::aruco::interpolateCornersCharuco(markers, markerIds, image, peerCharuco(), corners,
                                                 ids);
            // A view with too few corners counts as not found. An empty map is the sign of failure
            // that trial() tests for.
            if (ids.size() < static_cast<std::size_t>(tqcv::kMinCharucoCorners)) return {};
            return byIndex(corners, ids);
        }
    }
    return {};
}

// The chessboard kinds keep the default board kind. The fisheye lens does not appear here, since
// detection takes no lens model; libraryRig sets it for the calibration.
tqcv::BoardOptions boardOptions(const Setup& s) {
    tqcv::BoardOptions o;
    o.pattern = s.board.pattern;
    if (s.kind == Kind::Circles) o.kind = tqcv::BoardKind::AsymmetricCircles;
    if (s.kind == Kind::Charuco) {
        o.kind = tqcv::BoardKind::Charuco;
        o.charuco.squares = cv::Size(ts::kCharucoSquaresX, ts::kCharucoSquaresY);
        o.charuco.squareLength = ts::kCharucoSquare;
        o.charuco.markerLength = ts::kCharucoMarker;
        o.charuco.dictionary = ts::kCharucoDictionary;
    }
    return o;
}

Found libraryView(const cv::Mat& image, const Setup& s) {
    tqcv::BoardDetection d;
    if (!tqcv::detectBoard(image, boardOptions(s), &d, nullptr) || !d.found) return {};
    // d.ids may be empty, in which case byIndex numbers the corners by position, as on OpenCV's
    // path. Both methods thus give corners in the same form.
    return byIndex(d.corners, d.ids);
}

RigError errorOf(const cv::Matx33d& r, const cv::Vec3d& t, double epipolar, int pairs,
                 const ts::StereoRig& truth) {
    // The product of the transposed estimate and the true rotation is the turn left between them,
    // the identity when they agree. The length of its Rodrigues vector is the angle in radians: an
    // estimate of 2.0 degrees against a true 2.1 about the same axis gives 0.1.
    cv::Vec3d angle;
    cv::Rodrigues(cv::Mat(r.t() * truth.rotation), angle);
    return {cv::norm(angle) * 180 / CV_PI, cv::norm(t - truth.translation), epipolar, pairs};
}

// OpenCV's path: each camera by cv::calibrateCamera (cv::fisheye::calibrate), then the rig with
// the cameras fixed, on the corners both views of a pair hold.
RigError opencvRig(const std::vector<Found>& left, const std::vector<Found>& right,
                   const Setup& s) {
    // The corner ids index this list directly. ChArUco takes the chessboard layout too, because
    // its ids number the inner corners row by row.
    const std::vector<cv::Point3f> board = tqcv::boardPoints(
        s.board.pattern, s.board.square,
        s.kind == Kind::Circles ? tqcv::BoardKind::AsymmetricCircles : tqcv::BoardKind::Chessboard);
    std::vector<std::vector<cv::Point3f>> objects[2], shared;
    std::vector<std::vector<cv::Point2f>> points[2], sharedLeft, sharedRight;
    for (std::size_t v = 0; v < left.size(); ++v) {
        const Found* sides[2] = {&left[v], &right[v]};
        // Each camera gets all the corners its own side saw, also those missing in the other view.
        // Walking the map by id keeps board points and image points in step.
        for (int k = 0; k < 2; ++k) {
            objects[k].emplace_back(), points[k].emplace_back();
            for (const auto& [id, p] : *sides[k])
                objects[k].back().push_back(board[id]), points[k].back().push_back(p);
        }
        std::vector<cv::Point3f> o;
        std::vector<cv::Point2f> l, r;
        // The stereo functions take one list of board points for both images, so just the ids in
        // both views stay. Left ids 1 to 5 and right ids 3 to 8 leave 3, 4 and 5.
        for (const auto& [id, p] : left[v])
            if (right[v].count(id))
                o.push_back(board[id]), l.push_back(p), r.push_back(right[v].at(id));
        // A pair with too few common corners is left out of the rig, though its views have already
        // gone into the cameras' own calibrations. The three lists grow together, so their indices
        // still match.
        if (o.size() >= static_cast<std::size_t>(tqcv::kMinCharucoCorners))
            shared.push_back(o), sharedLeft.push_back(l), sharedRight.push_back(r);
    }
    const cv::Size size = s.rig.left.size;
    cv::Mat k[2], d[2], rot, t;
    std::vector<cv::Mat> rv, tv;
    std::vector<cv::Vec3d> frv, ftv;  // cv::fisheye::calibrate takes 3-channel poses only
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30,
                                    DBL_EPSILON);
    // The cameras must be calibrated before the rig, because the stereo step below holds k and d
    // fixed and solves just for the rotation and translation between them.
    for (int side = 0; side < 2; ++side) {
        if (s.kind == Kind::Fisheye)
            cv::fisheye::calibrate(
                objects[side], points[side], size, k[side], d[side], frv, ftv,
                cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW, criteria);
        else
            cv::calibrateCamera(objects[side], points[side], size, k[side], d[side], rv, tv, 0,
                                criteria);
    }
    if (s.kind == Kind::Fisheye) {
        cv::fisheye::stereoCalibrate(shared, sharedLeft, sharedRight, k[0], d[0], k[1], d[1], size,
                                     rot, t, cv::fisheye::CALIB_FIX_INTRINSIC, criteria);
    } else {
        // The essential and fundamental matrices are outputs that cv::stereoCalibrate requires;
        // nothing reads them afterwards.
        cv::Mat e, f;
        cv::stereoCalibrate(shared, sharedLeft, sharedRight, k[0], d[0], k[1], d[1], size, rot, t,
                            e, f, cv::CALIB_FIX_INTRINSIC, criteria);
    }
    return errorOf(cv::Matx33d(rot), cv::Vec3d(t), NAN, static_cast<int>(shared.size()), s.rig);
}

// Hands over the views as found and leaves the matching of corners between the sides to the
// library. A rig that fails prints its reason and returns NaN errors.
RigError libraryRig(const std::vector<Found>& left, const std::vector<Found>& right,
                    const Setup& s) {
    std::vector<std::vector<cv::Point2f>> points[2];
    std::vector<std::vector<int>> ids[2];
    for (std::size_t v = 0; v < left.size(); ++v) {
        const Found* sides[2] = {&left[v], &right[v]};
        for (int k = 0; k < 2; ++k) {
            points[k].emplace_back(), ids[k].emplace_back();
            // The map runs in ascending id, so for full boards the points come out in board order,
            // which the overload without ids depends on.
            for (const auto& [id, p] : *sides[k])
                ids[k].back().push_back(id), points[k].back().push_back(p);
        }
    }
    tqcv::CalibrationOptions o;
    o.pattern = s.board.pattern;
    o.square = s.board.square;
    o.kind = boardOptions(s).kind;
    // The lens model is set apart from the board kind, since a fisheye rig uses an ordinary
    // chessboard.
    if (s.kind == Kind::Fisheye) o.model = tqcv::CameraModel::Fisheye;
    if (s.kind == Kind::Circles) o.circleDiameter = s.board.diameter;
    tqcv::StereoCalibration rig;
    std::string error;
    // ChArUco views may hold different corners on each side, so they need the overload with ids.
    // The other kinds pass points alone.
    const bool ok =
        s.kind == Kind::Charuco
            ? tqcv::stereoCalibrate(points[0], ids[0], points[1], ids[1], s.rig.left.size, o, &rig,
                                    &error)
            : tqcv::stereoCalibrate(points[0], points[1], s.rig.left.size, o, &rig, &error);
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", s.name, error.c_str());
        return {};
    }
    // Counts the pairs whose first error is finite, so a pair without a usable error is not
    // reported as part of the fit.
    int pairs = 0;
    for (const cv::Vec2d& e : rig.perPairErrors) pairs += std::isfinite(e[0]) ? 1 : 0;
    return errorOf(rig.rotation, rig.translation, rig.epipolarError, pairs, s.rig);
}

// One trial of the setup under a condition: its pairs rendered, found by both paths, and the
// rigs of both from the pairs where both found both views.
void trial(const Setup& s, const Condition& c, int pairCount, unsigned long long seed,
           RigError* theirs, RigError* ours) {
    std::vector<tt::Pose> poses;
    const bool partial = s.kind == Kind::Charuco;
    // Eight times the poses needed, because the test below may reject many. If too few pass, the
    // trial goes on with fewer pairs.
    std::vector<tt::Pose> candidates =
        tt::variedPoses(s.rig.left, s.board, 8 * pairCount, seed, 40);
    if (partial) {
        // Every second view slid sideways, as the bundled ChArUco views are, so that part of the
        // board leaves the image.
        const std::vector<tt::Pose> slid = ts::charucoViewPoses(8 * pairCount);
        // Replaces the poses at odd k and leaves the even ones varied. Adding the seed makes
        // trials start at different places in the slid list, and the modulo keeps the index inside
        // it.
        for (std::size_t k = 1; k < candidates.size() && k < slid.size(); k += 2)
            candidates[k] = slid[(k + seed) % slid.size()];
    }
    // Keeps the first pairCount poses that pass. Chessboards and circle grids must lie wholly
    // inside both images, as their corners are known by order alone; ChArUco corners have ids and
    // may be cut off.
    for (const tt::Pose& l : candidates)
        if (static_cast<int>(poses.size()) < pairCount &&
            (partial || (ts::boardInside(s.rig.left, l, s.board) &&
                         ts::boardInside(s.rig.right, s.rig.rightPose(l), s.board))))
            poses.push_back(l);
    const int n = static_cast<int>(poses.size());
    std::vector<Found> found[2][2];  // [method][side]
    // The slots are sized before the parallel loop, so that each task writes to an element of its
    // own and no vector grows while others use it.
    for (auto& m : found)
        for (auto& side : m) side.resize(poses.size());
    // One task per view: even k is the left and odd k the right view of pair k / 2, so k = 7 is
    // the right view of pair 3.
    cv::parallel_for_(cv::Range(0, 2 * n), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const int side = k % 2;
            const std::size_t v = static_cast<std::size_t>(k / 2);
            tt::Imaging im;
            im.blur = c.blur;
            im.noise = c.noise;
            // Gives each view of the trial its own noise. Trial seeds are 17 apart, so their
            // ranges start 17000 apart and do not meet for the usual numbers of pairs.
            im.seed = seed * 1000 + static_cast<unsigned long long>(k);
            const cv::Mat image =
                tt::renderBoard(side ? s.rig.right : s.rig.left,
                                side ? s.rig.rightPose(poses[v]) : poses[v], s.board, im);
            // Both methods read the same rendered image, so differences in the results come from
            // the methods and not from the noise.
            found[0][side][v] = opencvView(image, s);
            found[1][side][v] = libraryView(image, s);
        }
    });
    std::vector<Found> kept[2][2];
    for (std::size_t v = 0; v < poses.size(); ++v) {
        // A pair stays if both methods found both of its views. One miss drops it for both, so the
        // two rigs are always computed from the same pairs.
        bool all = true;
        for (auto& m : found)
            for (auto& side : m) all &= !side[v].empty();
        if (!all) continue;
        for (int m = 0; m < 2; ++m)
            for (int side = 0; side < 2; ++side) kept[m][side].push_back(found[m][side][v]);
    }
    *theirs = opencvRig(kept[0][0], kept[0][1], s);
    *ours = libraryRig(kept[1][0], kept[1][1], s);
}

// The RMS over trials of each path's errors, and their ratio.
void row(const Setup& s, const Condition& c, int pairCount, int trials) {
    double turn[2] = {0, 0}, shift[2] = {0, 0}, epipolar = 0;
    int pairs = 0;
    for (int k = 0; k < trials; ++k) {
        RigError e[2];
        trial(s, c, pairCount, 20261228 + 17 * static_cast<unsigned long long>(k), &e[0], &e[1]);
        // Sums the squares for the RMS. A rig that failed in one trial has NaN errors, which carry
        // through the sum and show as nan in the row.
        for (int m = 0; m < 2; ++m)
            turn[m] += e[m].turn * e[m].turn, shift[m] += e[m].shift * e[m].shift;
        // The epipolar error and the number of pairs come from the library's rig, e[1]. The error
        // is averaged plainly and the pairs are added up.
        epipolar += e[1].epipolar;
        pairs += e[1].pairs;
    }
    // Root of the mean square: turns of 0.03 and 0.04 degrees over two trials give sqrt(0.0025 /
    // 2), about 0.035. Large errors weigh more than in a plain mean.
    for (int m = 0; m < 2; ++m)
        turn[m] = std::sqrt(turn[m] / trials), shift[m] = std::sqrt(shift[m] / trials);
    // The ratios are the library's error over OpenCV's, so a value below 1 means that the library
    // came closer to the true rig.
    std::printf("| %-18s | %-17s | %5d | %9.4f | %9.4f | %5.2f | %8.4f | %8.4f | %5.2f | %8.4f |\n",
                s.name, c.name, pairs, turn[0], turn[1], turn[1] / turn[0], shift[0], shift[1],
                shift[1] / shift[0], epipolar / trials);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairCount = argc > 1 ? std::atoi(argv[1]) : 10;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 4;
    const ts::StereoRig pinhole = ts::stereoRig(), fisheye = ts::fisheyeStereoRig();
    // Three of the setups share the pinhole rig, so their rows differ by board and not by camera.
    // The two chessboard rows share the board and differ by lens.
    const Setup setups[] = {
        {"chessboard", Kind::Chessboard, pinhole, ts::boardViewBoard()},
        {"fisheye chessboard", Kind::Fisheye, fisheye, ts::boardViewBoard()},
        {"ChArUco (partial)", Kind::Charuco, pinhole, ts::charucoBoard()},
        {"acircles 4x11", Kind::Circles, pinhole, ts::asymmetricCircleBoard()},
    };
    std::printf(
        "%d trials of up to %d rendered pairs per board (arguments: pairs, trials) of a rig of two "
        "known cameras 62 mm apart (turned 2.1 "
        "degrees; the fisheye rig's lenses about 150 degrees across), 4x4 samples per pixel, "
        "Gaussian blur and noise, 8 bits; the pairs where both paths found both views. OpenCV: "
        "findChessboardCorners + cornerSubPix 11x11, findCirclesGrid or detectMarkers + "
        "interpolateCornersCharuco; each camera by cv::calibrateCamera (cv::fisheye::calibrate), "
        "the rig by cv::stereoCalibrate (cv::fisheye::stereoCalibrate) with the cameras fixed, on "
        "the corners both views hold. tqcv: detectBoard, then tqcv::stereoCalibrate (circles "
        "corrected for the true diameter). turn: angle between R and the true R, degrees; shift: "
        "|T - T_true|, mm; both RMS over the trials; x: ours / OpenCV's; pairs: all trials' pairs "
        "in our rig's fit; epi: our mean epipolar error, px.\n\n",
        trials, pairCount);
    std::printf(
        "| rig                | condition         | pairs | turn cv   | turn tqcv |   x   | "
        "shift cv | shift tq |   x   | epi tqcv |\n"
        "|--------------------|-------------------|-------|-----------|-----------|-------|"
        "----------|----------|-------|----------|\n");
    for (const Setup& s : setups)
        for (const Condition& c : tqcv::bench::kBoardConditions) row(s, c, pairCount, trials);
    return 0;
}
