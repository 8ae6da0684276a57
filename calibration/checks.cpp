// The refusals of calibrateCamera: unusable corners and flags before the calibration, and views
// whose tilts cannot fix the fitted camera after it.
#include "calibration/checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>

#include "corners/input_checks.hpp"

namespace tqcv {
namespace detail {
namespace {

// The flags of cv::calibrateCamera that the library passes on unchanged.
constexpr int kPassedFlags =
    cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_PRINCIPAL_POINT | cv::CALIB_ZERO_TANGENT_DIST |
    cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3 | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5 |
    cv::CALIB_FIX_K6 | cv::CALIB_RATIONAL_MODEL | cv::CALIB_THIN_PRISM_MODEL |
    cv::CALIB_FIX_S1_S2_S3_S4 | cv::CALIB_TILTED_MODEL | cv::CALIB_FIX_TAUX_TAUY |
    cv::CALIB_USE_QR | cv::CALIB_FIX_TANGENT_DIST | cv::CALIB_USE_LU;

// The flags of cv::fisheye::calibrate that the library passes on; CALIB_RECOMPUTE_EXTRINSIC is
// its own.
constexpr int kPassedFisheyeFlags =
    cv::fisheye::CALIB_FIX_SKEW | cv::fisheye::CALIB_FIX_K1 | cv::fisheye::CALIB_FIX_K2 |
    cv::fisheye::CALIB_FIX_K3 | cv::fisheye::CALIB_FIX_K4 | cv::fisheye::CALIB_FIX_PRINCIPAL_POINT |
    cv::fisheye::CALIB_CHECK_COND | cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC;

// The format must consume exactly one double. snprintf cuts longer text to fit the buffer and
// still terminates it.
std::string number(double v, const char* format = "%.6g") {
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string pointText(const cv::Point2f& p) { return "(" + number(p.x) + ", " + number(p.y) + ")"; }

std::string sizeText(cv::Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// The two flags that need a caller's camera are tested before the mask, which would catch them too
// but could only report them as a number.
std::string fisheyeFlagsProblem(int flags) {
    if (flags & cv::fisheye::CALIB_USE_INTRINSIC_GUESS)
        return "cv::fisheye::CALIB_USE_INTRINSIC_GUESS starts from a camera the caller gives, and "
               "calibrateCamera takes none";
    if (flags & cv::fisheye::CALIB_FIX_FOCAL_LENGTH)
        return "cv::fisheye::CALIB_FIX_FOCAL_LENGTH keeps the focal length of a camera the caller "
               "gives, and calibrateCamera takes none";
    if (flags & ~kPassedFisheyeFlags)
        return "flags " + std::to_string(flags & ~kPassedFisheyeFlags) +
               " are not flags of cv::fisheye::calibrate for one camera";
    return {};
}

// The model is settled first because the fisheye flags reuse the same bits with other meanings:
// bit 1 is CALIB_RECOMPUTE_EXTRINSIC there and CALIB_FIX_ASPECT_RATIO here. An empty result means
// that the flags are accepted.
std::string flagsProblem(int flags, CameraModel model) {
    if (model == CameraModel::Fisheye) return fisheyeFlagsProblem(flags);
    if (model != CameraModel::Pinhole)
        return "model " + std::to_string(static_cast<int>(model)) + " is not a camera model";
    if (flags & cv::CALIB_USE_INTRINSIC_GUESS)
        return "CALIB_USE_INTRINSIC_GUESS starts from a camera the caller gives, and "
               "calibrateCamera takes none (it would start from fx = fy = 1)";
    if (flags & cv::CALIB_FIX_FOCAL_LENGTH)
        return "CALIB_FIX_FOCAL_LENGTH keeps the focal length of a camera the caller gives, and "
               "calibrateCamera takes none";
    if (flags & cv::CALIB_USE_EXTRINSIC_GUESS)
        return "CALIB_USE_EXTRINSIC_GUESS starts from board poses the caller gives, and "
               "calibrateCamera takes none";
    // Reports just the bits outside the mask, so accepted flags in the same value do not blur the
    // message.
    if (flags & ~kPassedFlags)
        return "flags " + std::to_string(flags & ~kPassedFlags) +
               " are not flags of cv::calibrateCamera for one camera";
    return {};
}

// How far the corners of a view stray from running along the board's rows and columns: the
// largest second difference of successive corners along a row or a column, in units of the
// median distance between neighbours. Smooth for a board under perspective and lens
// distortion; a corner list in another order jumps back at every row's end. Infinite when the
// corners span no area (one point, one line), where no camera can be fitted.
// The rows of an asymmetric circle grid alternate their offset: a column runs straight over
// every second row.
double gridBend(const std::vector<cv::Point2f>& corners, cv::Size pattern,
                BoardKind kind = BoardKind::Chessboard) {
    const int cols = pattern.width, rows = pattern.height;
    // Reads the list row by row, so it must hold cols * rows corners; the caller checks that
    // first. Doubles keep the differences below from rounding in float.
    const auto at = [&](int i, int j) {
        return cv::Point2d(corners[static_cast<size_t>(j) * cols + i]);
    };
    std::vector<double> spacing;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            if (i + 1 < cols) spacing.push_back(cv::norm(at(i + 1, j) - at(i, j)));
            if (j + 1 < rows) spacing.push_back(cv::norm(at(i, j + 1) - at(i, j)));
        }
    // A partial sort is enough for the median, and the median keeps a few long jumps from setting
    // the scale. A 9x6 board has 8 * 6 + 9 * 5 = 93 distances, and index 46 is the middle one.
    std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
    const double typical = spacing[spacing.size() / 2];
    // The corners' spread across their narrowest direction: half a spacing or more for any
    // board of at least 2 x 2 corners, whatever its order; 0 for corners on one line.
    cv::Mat points(static_cast<int>(corners.size()), 2, CV_64F);
    for (size_t k = 0; k < corners.size(); ++k) {
        points.at<double>(static_cast<int>(k), 0) = corners[k].x;
        points.at<double>(static_cast<int>(k), 1) = corners[k].y;
    }
    cv::Mat covariance, mean, eigen;
    // COVAR_SCALE divides by the number of corners, so the eigenvalues are variances in square
    // pixels, comparable with the spacing after a square root.
    cv::calcCovarMatrix(points, covariance, mean,
                        cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    cv::eigen(covariance, eigen);
    // cv::eigen sorts in descending order, so entry 1 is the narrow direction. Rounding can push
    // it slightly below 0 for corners on a line, hence the floor before the root.
    const double narrowest = std::sqrt(std::max(0.0, eigen.at<double>(1)));
    // Also keeps the division at the end away from a zero spacing, and the negated tests catch
    // NaN. A 2x2 board with 10 px spacing has a spread of 5 px, 0.5 of the spacing, and passes.
    if (!(typical > 0) || !(narrowest >= 0.25 * typical)) return HUGE_VAL;
    double bend = 0;
    // Even steps cancel: x = 0, 10, 20 gives 20 - 20 + 0 = 0, while 0, 10, 25 gives 5, or 0.5 of a
    // 10 px spacing. A row of two corners has no second difference and adds nothing.
    for (int j = 0; j < rows; ++j)
        for (int i = 1; i + 1 < cols; ++i)
            bend = std::max(bend, cv::norm(at(i + 1, j) - 2 * at(i, j) + at(i - 1, j)));
    // Comparing adjacent rows of an asymmetric grid would measure their alternating offset as
    // bend.
    const int step = kind == BoardKind::AsymmetricCircles ? 2 : 1;
    for (int i = 0; i < cols; ++i)
        for (int j = step; j + step < rows; ++j)
            bend = std::max(bend, cv::norm(at(i, j + step) - 2 * at(i, j) + at(i, j - step)));
    return bend / typical;
}

// Compares corner by corner at the same index, so both lists must have the same length. One corner
// at or beyond the tolerance is enough to make the views different.
bool sameView(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    for (size_t k = 0; k < a.size(); ++k)
        if (cv::norm(a[k] - b[k]) >= kRepeatedViewTolerance) return false;
    return true;
}

}  // namespace

namespace {

// What every calibration checks before its views' corners: the size, the board, the settings.
std::string settingsProblem(const std::vector<std::vector<cv::Point2f>>& views, cv::Size imageSize,
                            const CalibrationOptions& options) {
    if (views.empty()) return "no views to calibrate with";
    if (imageSize.width <= 0 || imageSize.height <= 0)
        return "the image size must be positive, not " + sizeText(imageSize);
    // Written as a negation so that NaN, which fails every ordering comparison, is refused as
    // well.
    if (!(options.square > 0) || !std::isfinite(options.square))
        return "the square size must be positive and finite, not " + number(options.square);
    const cv::Size pattern = options.pattern;
    // Dividing the limit avoids overflowing width * height. The tests before it ensure that the
    // divisor is at least 2, and passing here is what lets the callers use pattern.area() as an
    // int.
    if (pattern.width < 2 || pattern.height < 2 ||
        pattern.width > kMaxBoardCorners / pattern.height)
        return "the board pattern must have at least 2 x 2 and at most " +
               std::to_string(kMaxBoardCorners) + " inner corners, not " + sizeText(pattern);
    if (options.minViews < 1)
        return "the fewest views must be at least 1, not " + std::to_string(options.minViews);
    const std::string flags = flagsProblem(options.flags, options.model);
    if (!flags.empty()) return flags;
    return detail::criteriaFault(options.criteria);
}

// A corner that is not finite or lies outside the image.
std::string cornerProblem(const std::string& view, std::size_t k, cv::Point2f p,
                          cv::Size imageSize) {
    // Pixel centres are integers: the image covers -0.5 to size - 0.5 on each axis.
    const float right = static_cast<float>(imageSize.width - 0.5),
                bottom = static_cast<float>(imageSize.height - 0.5);
    // Tested before the range so that a NaN is reported as not finite rather than as outside the
    // image.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return view + ": corner " + std::to_string(k) + " " + pointText(p) + " is not finite";
    // For an image 640 px wide, x may run from -0.5 to 639.5, both ends included.
    if (!(p.x >= -0.5f && p.x <= right && p.y >= -0.5f && p.y <= bottom))
        return view + ": corner " + std::to_string(k) + " " + pointText(p) + " lies outside the " +
               sizeText(imageSize) + " image";
    return {};
}

std::string viewCountProblem(std::size_t views, const CalibrationOptions& options) {
    if (static_cast<int>(views) >= options.minViews) return {};
    return std::to_string(views) + (views == 1 ? " view" : " views") +
           ", and calibration takes at least " + std::to_string(options.minViews) +
           ": fewer leave the camera's parameters undetermined";
}

}  // namespace

// Returns the first problem found, or an empty string. The order matters: the settings bound the
// pattern's area, the corner counts make the indexing in sameView and gridBend valid, and the
// finite check keeps NaN out of their comparisons.
std::string calibrationInputProblem(const std::vector<std::vector<cv::Point2f>>& views,
                                    cv::Size imageSize, const CalibrationOptions& options) {
    if (const std::string s = settingsProblem(views, imageSize, options); !s.empty()) return s;
    const cv::Size pattern = options.pattern;
    const size_t n = static_cast<size_t>(pattern.area());
    for (size_t v = 0; v < views.size(); ++v) {
        const std::string view = "view " + std::to_string(v);
        if (views[v].size() != n)
            return view + " has " + std::to_string(views[v].size()) + " corners, the " +
                   sizeText(pattern) + " board " + std::to_string(n);
        for (size_t k = 0; k < n; ++k)
            if (std::string c = cornerProblem(view, k, views[v][k], imageSize); !c.empty())
                return c;
    }
    if (std::string c = viewCountProblem(views.size(), options); !c.empty()) return c;
    // Compares each pair once and names the later view as the repeat: four views take 6
    // comparisons.
    for (size_t v = 1; v < views.size(); ++v)
        for (size_t u = 0; u < v; ++u)
            if (sameView(views[u], views[v]))
                return "view " + std::to_string(v) + " repeats view " + std::to_string(u) +
                       " (every corner within " + number(kRepeatedViewTolerance) +
                       " px): one view counts once";
    for (size_t v = 0; v < views.size(); ++v) {
        const double bend = gridBend(views[v], pattern, options.kind);
        if (bend <= kMaxGridBend) continue;
        const std::string view = "view " + std::to_string(v) + ": the corners ";
        // An infinite bend means that the corners have no area, so asking whether another pattern
        // fits them would be pointless.
        if (!std::isfinite(bend)) return view + "span no area (they lie on a line or a point)";
        std::string why =
            view + "do not run along the " + sizeText(pattern) + " board's rows and columns";
        const cv::Size turned(pattern.height, pattern.width);
        // A swapped pattern has the same number of corners and so passes the count check: a 9x6
        // list given as 6x9 is caught here, and the message can name the right size. A square
        // pattern has nothing to swap.
        if (pattern.width != pattern.height &&
            gridBend(views[v], turned, options.kind) <= kMaxGridBend)
            why += "; they do along those of a " + sizeText(turned) + " board (columns x rows)";
        return why;
    }
    return {};
}

// The spread of the board's depths over their mean, which does not depend on the unit of length.
// Depths from 900 to 1100 with a mean of 1000 give 0.2, and a board square to the camera gives 0.
double boardDepthRatio(const cv::Vec3d& rotation, const cv::Vec3d& translation,
                       const std::vector<cv::Point3f>& board) {
    cv::Matx33d r;
    cv::Rodrigues(rotation, r);
    double low = HUGE_VAL, high = -HUGE_VAL, sum = 0;
    for (const cv::Point3f& p : board) {
        // Only the third row of the rotation and the third translation component enter the depth
        // along the optical axis.
        const double z = r(2, 0) * p.x + r(2, 1) * p.y + r(2, 2) * p.z + translation[2];
        low = std::min(low, z);
        high = std::max(high, z);
        sum += z;
    }
    const double mean = sum / static_cast<double>(board.size());
    // An empty board makes the mean 0 / 0, and a mean at or behind the camera has no useful ratio.
    // Both count as no depth difference, which cannot help a view pass.
    return board.empty() || !(mean > 0) ? 0.0 : (high - low) / mean;
}

// Returns the smallest singular value of the equations, scaled by the number of views: near 0,
// some change of the camera leaves them almost unchanged. Parameters fixed by the flags get no
// column, since the views need not determine them.
double tiltInformation(const std::vector<cv::Vec3d>& rotations, int flags, std::string* weakest) {
    // Plane-based calibration: each view's rotation columns r1, r2 give two linear equations
    // in B = K^-T K^-1, r1' B r2 = 0 and r1' B r1 = r2' B r2. Written about the unit camera,
    // the columns of the system are the relative changes of fx, fy and the moves of cx, cy.
    const bool fixAspect = flags & cv::CALIB_FIX_ASPECT_RATIO;
    const bool fixCentre = flags & cv::CALIB_FIX_PRINCIPAL_POINT;
    std::vector<const char*> names;
    if (fixAspect)
        names.push_back("the focal length");
    else
        names.insert(names.end(), {"fx", "fy"});
    if (!fixCentre) names.insert(names.end(), {"cx", "cy"});
    const int columns = static_cast<int>(names.size());
    const int rows = 2 * static_cast<int>(rotations.size());
    // Set before the early return, so the caller has a name to print even when no system is
    // solved.
    if (weakest) *weakest = names.front();
    // Each view gives two equations, so four free parameters need at least two views, while a
    // fixed principal point leaves at most two parameters and one view suffices to go on.
    if (rows < columns) return 0.0;

    cv::Mat system(rows, columns, CV_64F);
    for (size_t v = 0; v < rotations.size(); ++v) {
        cv::Matx33d r;
        cv::Rodrigues(rotations[v], r);
        // The board's x and y axes as the camera sees them. The translation plays no part in these
        // equations.
        const cv::Vec3d a(r(0, 0), r(1, 0), r(2, 0)), b(r(0, 1), r(1, 1), r(2, 1));
        // The coefficients of p' B q for the four unknowns: two diagonal entries, then the
        // symmetric pairs that couple x and y with the third axis.
        const auto terms = [](const cv::Vec3d& p, const cv::Vec3d& q) {
            return cv::Vec4d(p[0] * q[0], p[1] * q[1], p[2] * q[0] + p[0] * q[2],
                             p[2] * q[1] + p[1] * q[2]);
        };
        // A board square to the camera has a = (1, 0, 0) and b = (0, 1, 0). The first equation is
        // then all zeros and the second is (1, -1, 0, 0), which ties fx to fy but fixes neither
        // the focal length nor the centre.
        const cv::Vec4d equations[2] = {terms(a, b), terms(a, a) - terms(b, b)};
        for (int e = 0; e < 2; ++e) {
            double* row = system.ptr<double>(2 * static_cast<int>(v) + e);
            int c = 0;
            if (fixAspect) {
                // With the ratio fixed, fx and fy change by the same relative amount, so their
                // columns add up. For the square board that is 1 - 1 = 0: no information.
                row[c++] = equations[e][0] + equations[e][1];
            } else {
                row[c++] = equations[e][0];
                row[c++] = equations[e][1];
            }
            if (!fixCentre) {
                row[c++] = equations[e][2];
                row[c++] = equations[e][3];
            }
        }
    }
    cv::Mat w, u, vt;
    // The singular values come in descending order, and having at least as many rows as columns
    // ensures one per parameter. The last row of vt is the parameter change that the equations
    // feel least.
    cv::SVD::compute(system, w, u, vt);
    const int last = columns - 1;
    if (weakest) {
        // The largest component of that change, whatever its sign, names the parameter; on a tie
        // the earlier name stays.
        int k = 0;
        for (int c = 1; c < columns; ++c)
            if (std::fabs(vt.at<double>(last, c)) > std::fabs(vt.at<double>(last, k))) k = c;
        *weakest = names[static_cast<size_t>(k)];
    }
    // Stacking n copies of a view multiplies the singular values by sqrt(n), so the division makes
    // repetition worthless: four copies double the value and the root of 4 halves it again.
    return w.at<double>(last) / std::sqrt(static_cast<double>(rotations.size()));
}

// Counterpart of calibrationInputProblem for views that show part of the board. Corners are tied
// to the board by their ids and may come in any order, so the row and column test, which needs the
// full grid, does not apply.
std::string partialInputProblem(const std::vector<std::vector<cv::Point2f>>& views,
                                const std::vector<std::vector<int>>& ids, cv::Size imageSize,
                                const CalibrationOptions& options) {
    if (const std::string s = settingsProblem(views, imageSize, options); !s.empty()) return s;
    if (ids.size() != views.size())
        return std::to_string(views.size()) + " views and " + std::to_string(ids.size()) +
               " lists of ids: every view needs its corners' ids";
    const int n = options.pattern.area();
    for (size_t v = 0; v < views.size(); ++v) {
        const std::string view = "view " + std::to_string(v);
        if (ids[v].size() != views[v].size())
            return view + " has " + std::to_string(views[v].size()) + " corners and " +
                   std::to_string(ids[v].size()) + " ids";
        if (views[v].size() < static_cast<size_t>(kMinCharucoCorners))
            return view + " has " + std::to_string(views[v].size()) +
                   " corners, and a view of "
                   "part of the board needs at least " +
                   std::to_string(kMinCharucoCorners);
        // Fresh for each view: an id may recur in other views, but within one it would give a
        // board corner two positions.
        std::vector<bool> seen(static_cast<size_t>(n), false);
        for (size_t k = 0; k < ids[v].size(); ++k) {
            const int id = ids[v][k];
            // Must precede the lookup in seen, which the id indexes directly. A 4x3 pattern
            // accepts 0 to 11.
            if (id < 0 || id >= n)
                return view + ": id " + std::to_string(id) + " is not a corner of the " +
                       sizeText(options.pattern) + " board (0 to " + std::to_string(n - 1) + ")";
            if (seen[static_cast<size_t>(id)])
                return view + ": id " + std::to_string(id) + " is given twice";
            seen[static_cast<size_t>(id)] = true;
            if (std::string c = cornerProblem(view, k, views[v][k], imageSize); !c.empty())
                return c;
        }
    }
    return viewCountProblem(views.size(), options);
}

// Judges the fitted camera in order of cause: a usable focal length, then some depth in the views,
// then tilts about enough axes. Rotations and translations are read in pairs, so there must be a
// translation for every rotation.
std::string calibrationGeometryProblem(const CameraCalibration& c,
                                       const std::vector<cv::Point3f>& board, int flags) {
    const cv::Matx33d& k = c.cameraMatrix;
    if (!(k(0, 0) > 0) || !(k(1, 1) > 0) || !std::isfinite(k(0, 0)) || !std::isfinite(k(1, 1)))
        return "the fitted focal lengths are not positive: the views fix no camera";
    // Keeps the largest ratio, so one clearly tilted view is enough to pass this test. Without
    // views it stays 0.
    double depth = 0;
    for (size_t v = 0; v < c.rotations.size(); ++v)
        depth = std::max(depth, boardDepthRatio(c.rotations[v], c.translations[v], board));
    // The negation also refuses a NaN. The ratio is printed as a percentage with two significant
    // digits: 0.034 reads 3.4.
    if (!(depth >= kMinBoardDepthRatio))
        return "the board faces the camera squarely in every view (its far side is at most " +
               number(100 * depth, "%.2g") +
               " % farther than its near side), so the focal length cannot be told from the "
               "distance; tilt the board by 20 to 45 degrees, in different directions";
    std::string weakest;
    // The flags decide which parameters count as free, so they must be the ones the camera was
    // fitted with.
    const double information = tiltInformation(c.rotations, flags, &weakest);
    // Depth in a single direction passes the test above and can still fail here, where weakest
    // names the parameter left loose.
    if (!(information >= kMinTiltInformation))
        return "the views' tilts leave " + weakest +
               " undetermined: the board is tilted about too few different axes; tilt it by 20 "
               "to 45 degrees, in different directions";
    return {};
}

}  // namespace detail
}  // namespace tqcv
