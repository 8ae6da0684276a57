// Projection uncertainty of a calibrated camera: the covariance of every fitted parameter (the
// free camera matrix entries and distortion coefficients, six pose numbers per view) from the
// Gauss-Newton normal equations at the solution, propagated to the projection of a point held
// fixed relative to the mean of the boards' poses.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <tqcvtools/calibration.hpp>

namespace tqcv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns of cv::projectPoints' Jacobian: rotation (3), translation (3), fx and fy, cx and cy,
// then the distortion coefficients in OpenCV's order.
constexpr int kRotation = 0, kTranslation = 3, kFocal = 6, kCentre = 8, kDistortion = 10;

// Which of the camera's numbers the calibration fitted, as cv::calibrateCamera leaves them free
// under its flags, and how each fitted parameter is made of projectPoints' columns: one column,
// or fx and fy together when their ratio is held.
struct Layout {
    struct Parameter {
        int column;
        int paired = -1;  // a second column, weighted, for a held aspect ratio
        double weight = 0;
    };
    std::vector<Parameter> intrinsics;
    int views = 0;
    int count() const { return static_cast<int>(intrinsics.size()) + 6 * views; }
};

// cv::fisheye::calibrate fits fx, fy, cx and cy (unless the principal point is held) and k1 to
// k4 (unless held), with the skew held at 0 here.
Layout fisheyeLayoutOf(const CameraCalibration& c) {
    Layout l;
    const int flags = c.flags;
    l.intrinsics.insert(l.intrinsics.end(), {{kFocal}, {kFocal + 1}});
    if (!(flags & cv::fisheye::CALIB_FIX_PRINCIPAL_POINT))
        l.intrinsics.insert(l.intrinsics.end(), {{kCentre}, {kCentre + 1}});
    const int fixed[4] = {cv::fisheye::CALIB_FIX_K1, cv::fisheye::CALIB_FIX_K2,
                          cv::fisheye::CALIB_FIX_K3, cv::fisheye::CALIB_FIX_K4};
    for (int i = 0; i < 4; ++i)
        if (!(flags & fixed[i])) l.intrinsics.push_back({kDistortion + i});
    l.views = static_cast<int>(c.rotations.size());
    return l;
}

Layout layoutOf(const CameraCalibration& c) {
    if (c.model == CameraModel::Fisheye) return fisheyeLayoutOf(c);
    Layout l;
    const int flags = c.flags;
    const cv::Matx33d& k = c.cameraMatrix;
    if (flags & cv::CALIB_FIX_ASPECT_RATIO)
        l.intrinsics.push_back({kFocal + 1, kFocal, k(0, 0) / k(1, 1)});  // fy, fx = a fy
    else
        l.intrinsics.insert(l.intrinsics.end(), {{kFocal}, {kFocal + 1}});
    if (!(flags & cv::CALIB_FIX_PRINCIPAL_POINT))
        l.intrinsics.insert(l.intrinsics.end(), {{kCentre}, {kCentre + 1}});
    const int n = static_cast<int>(c.distortion.size());
    const bool tangent = !(flags & (cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_TANGENT_DIST));
    const bool free[14] = {
        !(flags & cv::CALIB_FIX_K1),
        !(flags & cv::CALIB_FIX_K2),
        tangent,
        tangent,
        !(flags & cv::CALIB_FIX_K3),
        (flags & cv::CALIB_RATIONAL_MODEL) && !(flags & cv::CALIB_FIX_K4),
        (flags & cv::CALIB_RATIONAL_MODEL) && !(flags & cv::CALIB_FIX_K5),
        (flags & cv::CALIB_RATIONAL_MODEL) && !(flags & cv::CALIB_FIX_K6),
        (flags & cv::CALIB_THIN_PRISM_MODEL) && !(flags & cv::CALIB_FIX_S1_S2_S3_S4),
        (flags & cv::CALIB_THIN_PRISM_MODEL) && !(flags & cv::CALIB_FIX_S1_S2_S3_S4),
        (flags & cv::CALIB_THIN_PRISM_MODEL) && !(flags & cv::CALIB_FIX_S1_S2_S3_S4),
        (flags & cv::CALIB_THIN_PRISM_MODEL) && !(flags & cv::CALIB_FIX_S1_S2_S3_S4),
        (flags & cv::CALIB_TILTED_MODEL) && !(flags & cv::CALIB_FIX_TAUX_TAUY),
        (flags & cv::CALIB_TILTED_MODEL) && !(flags & cv::CALIB_FIX_TAUX_TAUY),
    };
    for (int i = 0; i < std::min(n, 14); ++i)
        if (free[i]) l.intrinsics.push_back({kDistortion + i});
    l.views = static_cast<int>(c.rotations.size());
    return l;
}

// The derivative of a projection by the fitted intrinsics, from one row of projectPoints'
// Jacobian.
void intrinsicRow(const Layout& l, const double* jacobianRow, double* out) {
    for (std::size_t p = 0; p < l.intrinsics.size(); ++p) {
        const Layout::Parameter& q = l.intrinsics[p];
        out[p] = jacobianRow[q.column] + (q.paired >= 0 ? q.weight * jacobianRow[q.paired] : 0);
    }
}

std::string missingPart(const CameraCalibration& c) {
    if (c.rotations.empty() || c.rotations.size() != c.translations.size())
        return "the calibration holds no board poses (a camera file written without "
               "extrinsic_parameters)";
    if (c.pattern.width < 2 || c.pattern.height < 2 || !(c.square > 0))
        return "the calibration holds no board (board_width, board_height, square_size)";
    if (!(c.rms >= 0) || !std::isfinite(c.rms))
        return "the calibration holds no reprojection error (avg_reprojection_error)";
    return {};
}

// The parameters' covariance: the corners' variance per axis times the inverse of J^T J, J the
// Jacobian of every corner's projection by every fitted parameter at the solution.
bool parameterCovariance(const CameraCalibration& c, const Layout& l, cv::Mat& covariance,
                         std::string* error) {
    const std::vector<cv::Point3f> points = boardPoints(c.pattern, c.square, c.kind);
    const std::vector<cv::Point3d> whole(points.begin(), points.end());
    // Each view's points: the whole board, or its corners' ids.
    const auto viewBoard = [&](int v) {
        if (c.viewIds.empty()) return whole;
        std::vector<cv::Point3d> part;
        for (int id : c.viewIds[static_cast<std::size_t>(v)])
            part.push_back(whole[static_cast<std::size_t>(id)]);
        return part;
    };
    const int total = l.count(), ni = static_cast<int>(l.intrinsics.size());
    int corners = 0;
    for (int v = 0; v < l.views; ++v) corners += static_cast<int>(viewBoard(v).size());
    if (2 * corners <= total) {
        if (error) *error = "the views have too few corners to fix the fitted parameters";
        return false;
    }
    cv::Mat normal = cv::Mat::zeros(total, total, CV_64F);
    const cv::Mat k(c.cameraMatrix), d(c.distortion);
    std::vector<double> row(static_cast<std::size_t>(total));
    for (int v = 0; v < l.views; ++v) {
        std::vector<cv::Point2d> projected;
        cv::Mat jacobian;
        cv::projectPoints(viewBoard(v), cv::Mat(c.rotations[v]), cv::Mat(c.translations[v]), k, d,
                          projected, jacobian);
        const int pose = ni + 6 * v;
        for (int r = 0; r < jacobian.rows; ++r) {
            const double* j = jacobian.ptr<double>(r);
            std::fill(row.begin(), row.end(), 0.0);
            intrinsicRow(l, j, row.data());
            for (int e = 0; e < 6; ++e) row[static_cast<std::size_t>(pose + e)] = j[kRotation + e];
            // Only the intrinsics' and this view's columns are non-zero.
            auto add = [&](int a) {
                double* out = normal.ptr<double>(a);
                const double ra = row[static_cast<std::size_t>(a)];
                for (int b = 0; b < ni; ++b) out[b] += ra * row[static_cast<std::size_t>(b)];
                for (int b = pose; b < pose + 6; ++b)
                    out[b] += ra * row[static_cast<std::size_t>(b)];
            };
            for (int a = 0; a < ni; ++a) add(a);
            for (int a = pose; a < pose + 6; ++a) add(a);
        }
    }
    // Scaled to unit diagonal before the inversion: focal lengths in hundreds of pixels and
    // distortion coefficients near 0 make the matrix badly scaled, not singular.
    cv::Mat scale(total, 1, CV_64F);
    for (int a = 0; a < total; ++a) {
        const double diagonal = normal.at<double>(a, a);
        if (!(diagonal > 0) || !std::isfinite(diagonal)) {
            if (error) *error = "the views do not fix every fitted parameter";
            return false;
        }
        scale.at<double>(a) = 1 / std::sqrt(diagonal);
    }
    const cv::Mat scaled = normal.mul(scale * scale.t());
    cv::Mat inverse;
    if (cv::invert(scaled, inverse, cv::DECOMP_CHOLESKY) == 0) {
        if (error)
            *error = "the views do not fix every fitted parameter (singular normal equations)";
        return false;
    }
    const double n = corners;
    const double variance = c.rms * c.rms * n / (2 * n - total);
    covariance = inverse.mul(scale * scale.t()) * variance;
    return true;
}

// The point in the camera through which pixel q is seen: (x, y, 1) undistorted, by Newton's
// method on the projection from OpenCV's undistortion; false where it does not converge.
bool rayOf(const cv::Mat& k, const cv::Mat& d, cv::Point2d q, cv::Vec3d* ray) {
    std::vector<cv::Point2d> in{q}, out;
    cv::undistortPoints(
        in, out, k, d, cv::noArray(), cv::noArray(),
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
    cv::Point2d p = out.front();
    const cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
    for (int i = 0; i < 20; ++i) {
        std::vector<cv::Point3d> point{cv::Point3d(p.x, p.y, 1)};
        std::vector<cv::Point2d> projected;
        cv::Mat jacobian;
        cv::projectPoints(point, zero, zero, k, d, projected, jacobian);
        const cv::Point2d e = projected.front() - q;
        if (std::hypot(e.x, e.y) < 1e-9) {
            *ray = cv::Vec3d(p.x, p.y, 1);
            return true;
        }
        // d(projection)/d(x, y) at depth 1 is the Jacobian by the translation's x and y.
        const double a = jacobian.at<double>(0, kTranslation),
                     b = jacobian.at<double>(0, kTranslation + 1),
                     cc = jacobian.at<double>(1, kTranslation),
                     dd = jacobian.at<double>(1, kTranslation + 1);
        const double det = a * dd - b * cc;
        if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
        p.x -= (dd * e.x - b * e.y) / det;
        p.y -= (a * e.y - cc * e.x) / det;
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return false;
}

// What every pixel's propagation shares: the fitted parameters' layout and covariance, the
// camera as OpenCV takes it, and each view's rotation with its derivative by the rotation
// vector.
struct Propagation {
    Layout layout;
    cv::Mat covariance;
    cv::Mat k, d;
    std::vector<cv::Matx33d> rotations;
    std::vector<cv::Mat> dRotations;  // 3 x 9: d(R, row-major) / d(rotation vector)
    const std::vector<cv::Vec3d>* translations = nullptr;

    explicit Propagation(const CameraCalibration& c)
        : layout(layoutOf(c)), k(c.cameraMatrix), d(c.distortion), translations(&c.translations) {
        for (const cv::Vec3d& r : c.rotations) {
            rotations.emplace_back();
            dRotations.emplace_back();
            cv::Rodrigues(r, rotations.back(), dRotations.back());
        }
    }
};

// The worst-direction standard deviation of the projection of the point seen at q.
double worstDeviation(const Propagation& m, cv::Point2d q, double distance) {
    cv::Vec3d ray;
    if (!rayOf(m.k, m.d, q, &ray)) return kNaN;
    const bool infinite = distance == 0;
    const cv::Vec3d point = infinite ? ray : ray * (distance / cv::norm(ray));
    const cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
    std::vector<cv::Point3d> p{cv::Point3d(point[0], point[1], point[2])};
    std::vector<cv::Point2d> projected;
    cv::Mat jacobian;
    cv::projectPoints(p, zero, zero, m.k, m.d, projected, jacobian);

    const Layout& l = m.layout;
    const int total = l.count(), ni = static_cast<int>(l.intrinsics.size());
    cv::Mat g = cv::Mat::zeros(2, total, CV_64F);
    cv::Matx23d byPoint;
    for (int r = 0; r < 2; ++r) {
        intrinsicRow(l, jacobian.ptr<double>(r), g.ptr<double>(r));
        for (int e = 0; e < 3; ++e) byPoint(r, e) = jacobian.at<double>(r, kTranslation + e);
    }
    // The point is fixed in each board's frame and placed in the camera as the mean over the
    // views of R_v b_v + t_v: each pose moves it by a 1/views share.
    const double share = 1.0 / l.views;
    for (int v = 0; v < l.views; ++v) {
        const std::size_t view = static_cast<std::size_t>(v);
        const cv::Vec3d b =
            m.rotations[view].t() * (infinite ? point : point - (*m.translations)[view]);
        const cv::Mat& dRotation = m.dRotations[view];
        cv::Matx33d byRotation;  // d(R b) / d(rotation vector)
        for (int j = 0; j < 3; ++j)
            for (int row = 0; row < 3; ++row) {
                double sum = 0;
                for (int col = 0; col < 3; ++col)
                    sum += dRotation.at<double>(j, 3 * row + col) * b[col];
                byRotation(row, j) = sum * share;
            }
        const cv::Matx23d rotationPart = byPoint * byRotation;
        const int pose = ni + 6 * v;
        for (int r = 0; r < 2; ++r)
            for (int e = 0; e < 3; ++e) {
                g.at<double>(r, pose + e) = rotationPart(r, e);
                if (!infinite) g.at<double>(r, pose + 3 + e) = byPoint(r, e) * share;
            }
    }
    const cv::Mat v = g * m.covariance * g.t();
    const double a = v.at<double>(0, 0), b = v.at<double>(0, 1), cc = v.at<double>(1, 1);
    const double worst = 0.5 * (a + cc) + std::sqrt(0.25 * (a - cc) * (a - cc) + b * b);
    return worst >= 0 ? std::sqrt(worst) : kNaN;
}

// The sum over the residuals of r' (C + s2 I)^-1 r.
double normalisedSquares(const std::vector<cv::Vec2d>& residuals,
                         const std::vector<cv::Matx22d>& covariances, double s2) {
    double sum = 0;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        const cv::Matx22d c = covariances[i] + cv::Matx22d(s2, 0, 0, s2);
        const cv::Vec2d& r = residuals[i];
        sum += (r.t() * c.inv() * r)(0);
    }
    return sum;
}

}  // namespace

bool residualUncertainty(const CameraCalibration& calibration,
                         const std::vector<std::vector<cv::Point2f>>& views,
                         const std::vector<std::vector<cv::Matx22d>>& covariances,
                         ResidualUncertainty* result, std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!result) return refuse("no result to fill");
    const auto& reprojected = calibration.reprojected;
    if (views.size() != reprojected.size() || covariances.size() != views.size())
        return refuse("expected " + std::to_string(reprojected.size()) +
                      " views of corners and covariances (the calibration's), got " +
                      std::to_string(views.size()) + " and " + std::to_string(covariances.size()));
    std::vector<cv::Vec2d> residuals;
    std::vector<cv::Matx22d> all;
    std::vector<double> sds;
    for (std::size_t v = 0; v < views.size(); ++v) {
        if (views[v].size() != reprojected[v].size() || covariances[v].size() != views[v].size())
            return refuse("view " + std::to_string(v) + ": " + std::to_string(views[v].size()) +
                          " corners and " + std::to_string(covariances[v].size()) +
                          " covariances for " + std::to_string(reprojected[v].size()) +
                          " reprojected corners");
        for (std::size_t i = 0; i < views[v].size(); ++i) {
            const cv::Matx22d& c = covariances[v][i];
            const double det = c(0, 0) * c(1, 1) - c(0, 1) * c(1, 0);
            if (!std::isfinite(det) || !(c(0, 0) > 0) || !(det > 0) || c(0, 1) != c(1, 0))
                return refuse("view " + std::to_string(v) + ", corner " + std::to_string(i) +
                              ": the covariance is not finite, symmetric and positive definite");
            const cv::Point2f r = views[v][i] - reprojected[v][i];
            residuals.emplace_back(r.x, r.y);
            all.push_back(c);
            sds.push_back(std::sqrt(0.5 * (c(0, 0) + c(1, 1))));
        }
    }
    const double dof = 2.0 * static_cast<double>(residuals.size()) - layoutOf(calibration).count();
    if (!(dof > 0)) return refuse("no more residuals than fitted parameters");

    ResidualUncertainty out;
    out.corners = static_cast<int>(residuals.size());
    std::nth_element(sds.begin(), sds.begin() + static_cast<std::ptrdiff_t>(sds.size() / 2),
                     sds.end());
    out.cornerSd = sds[sds.size() / 2];
    out.normalisedRms = std::sqrt(normalisedSquares(residuals, all, 0) / dof);
    if (out.normalisedRms > 1) {
        // The sum falls as s2 grows, and at the residuals' own variance per axis it is at most
        // the degrees of freedom: the root lies between, found by halving.
        double squares = 0;
        for (const cv::Vec2d& r : residuals) squares += r.dot(r);
        double low = 0, high = squares / dof;
        for (int k = 0; k < 100 && high - low > 1e-15 * high; ++k) {
            const double mid = 0.5 * (low + high);
            (normalisedSquares(residuals, all, mid) > dof ? low : high) = mid;
        }
        out.modelError = std::sqrt(high);
    }
    const double s2 = out.modelError * out.modelError;
    std::vector<double> distances;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        const cv::Matx22d c = all[i] + cv::Matx22d(s2, 0, 0, s2);
        distances.push_back(std::sqrt((residuals[i].t() * c.inv() * residuals[i])(0)));
    }
    out.within2Sigma = static_cast<double>(std::count_if(distances.begin(), distances.end(),
                                                         [](double d) { return d <= 2; })) /
                       static_cast<double>(distances.size());
    std::nth_element(distances.begin(),
                     distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2),
                     distances.end());
    out.medianDistance = distances[distances.size() / 2];
    *result = out;
    return true;
}

bool projectionUncertainty(const CameraCalibration& calibration,
                           const std::vector<cv::Point2d>& pixels, double distance,
                           std::vector<double>* stdDevs, std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!stdDevs) return refuse("no standard deviations to fill");
    if (!(distance >= 0) || !std::isfinite(distance))
        return refuse("distance: expected 0 (infinity) or a finite distance above 0");
    for (const cv::Point2d& q : pixels)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return refuse("a pixel is not finite");
    if (const std::string missing = missingPart(calibration); !missing.empty())
        return refuse(missing);
    if (calibration.model != CameraModel::Pinhole)
        return refuse("the projection uncertainty is computed for the pinhole model only, not " +
                      std::string(cameraModelName(calibration.model)));
    if (calibration.kind == BoardKind::Charuco &&
        calibration.viewIds.size() != calibration.rotations.size())
        return refuse(
            "the calibration holds no ids of its views' corners (a ChArUco camera read "
            "from a file written without them)");
    try {
        Propagation propagation(calibration);
        if (!parameterCovariance(calibration, propagation.layout, propagation.covariance, error))
            return false;
        std::vector<double> out;
        out.reserve(pixels.size());
        for (const cv::Point2d& q : pixels) out.push_back(worstDeviation(propagation, q, distance));
        *stdDevs = std::move(out);
    } catch (const cv::Exception& e) {
        return refuse(std::string("the uncertainty cannot be computed: ") + e.err);
    }
    return true;
}

bool projectionUncertainty(const CameraCalibration& calibration, double distance,
                           ProjectionUncertainty* summary, std::string* error) {
    if (!summary) {
        if (error) *error = "no summary to fill";
        return false;
    }
    const double w = calibration.imageSize.width - 1, h = calibration.imageSize.height - 1;
    const std::vector<cv::Point2d> pixels = {{w / 2, h / 2}, {0, 0}, {w, 0}, {0, h}, {w, h}};
    std::vector<double> s;
    if (!projectionUncertainty(calibration, pixels, distance, &s, error)) return false;
    summary->distance = distance;
    summary->centre = s[0];
    summary->topLeft = s[1];
    summary->topRight = s[2];
    summary->bottomLeft = s[3];
    summary->bottomRight = s[4];
    return true;
}

}  // namespace tqcv
