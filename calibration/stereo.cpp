// Stereo rigs: two cameras calibrated alone, then their relative pose with each camera held as
// calibrated (cv::stereoCalibrate, or cv::fisheye's for the fisheye model) on the corners both
// views of a pair hold, the rectification, the epipolar error as OpenCV's stereo sample
// measures it, and the rig's file under that sample's key names.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/calib3d.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/files.hpp>

#include "calibration/camera_file.hpp"
#include "calibration/circle_grid.hpp"

namespace tqcv {
namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool isFisheye(const CameraCalibration& camera) { return camera.model == CameraModel::Fisheye; }

// What the rig's step is fitted to: per pair that takes part, the board points both views hold
// and each camera's observations of them.
struct PairPoints {
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> left, right;
    std::vector<std::size_t> pairs;  // the pair each entry stands for
    std::vector<int> shared;         // per pair given, the corners both views hold
};

// The board's views on both sides, as given.
struct RigViews {
    const std::vector<std::vector<cv::Point2f>>& left;
    const std::vector<std::vector<int>>& leftIds;  // empty for whole boards
    const std::vector<std::vector<cv::Point2f>>& right;
    const std::vector<std::vector<int>>& rightIds;
};

// A circle's centroid is not the image of its centre: each camera's observations are moved by
// the bias its calibration predicts at the view's pose, so that both sides see the centres.
void unbias(const CameraCalibration& camera, std::size_t view,
            const std::vector<cv::Point3f>& objects, std::vector<cv::Point2f>& observed) {
    if (camera.circleDiameter > 0)
        observed = detail::circleCentres(camera, objects, observed, camera.rotations[view],
                                         camera.translations[view]);
}

// Per pair, the corners both views hold, in the left view's order; pairs of partial views that
// share fewer than kMinCharucoCorners stay out, as no pose of the rig rests on so few.
PairPoints pairPoints(const RigViews& in, const StereoCalibration& s,
                      const CalibrationOptions& options) {
    const std::vector<cv::Point3f> board =
        boardPoints(options.pattern, options.square, options.kind);
    PairPoints p;
    for (std::size_t v = 0; v < in.left.size(); ++v) {
        std::vector<cv::Point3f> objects;
        std::vector<cv::Point2f> left, right;
        if (in.leftIds.empty()) {
            objects = board;
            left = in.left[v];
            right = in.right[v];
        } else {
            std::unordered_map<int, std::size_t> inRight;
            for (std::size_t k = 0; k < in.rightIds[v].size(); ++k) inRight[in.rightIds[v][k]] = k;
            for (std::size_t k = 0; k < in.leftIds[v].size(); ++k) {
                const auto found = inRight.find(in.leftIds[v][k]);
                if (found == inRight.end()) continue;
                objects.push_back(board[static_cast<std::size_t>(in.leftIds[v][k])]);
                left.push_back(in.left[v][k]);
                right.push_back(in.right[v][found->second]);
            }
        }
        p.shared.push_back(static_cast<int>(objects.size()));
        if (!in.leftIds.empty() && objects.size() < static_cast<std::size_t>(kMinCharucoCorners))
            continue;
        unbias(s.left, v, objects, left);
        unbias(s.right, v, objects, right);
        p.objects.push_back(std::move(objects));
        p.left.push_back(std::move(left));
        p.right.push_back(std::move(right));
        p.pairs.push_back(v);
    }
    return p;
}

// Corners without distortion, in pixels of the same camera matrix.
std::vector<cv::Point2f> undistorted(const std::vector<cv::Point2f>& corners,
                                     const CameraCalibration& camera) {
    std::vector<cv::Point2f> out;
    const cv::Mat k(camera.cameraMatrix), d(camera.distortion);
    if (isFisheye(camera))
        cv::fisheye::undistortPoints(corners, out, k, d, cv::noArray(), k);
    else
        cv::undistortPoints(corners, out, k, d, cv::noArray(), k);
    return out;
}

// Each corner's distance to its partner's epipolar line, in both images, averaged over the
// corners.
double epipolarError(const PairPoints& p, const StereoCalibration& s) {
    double sum = 0;
    std::size_t corners = 0;
    const cv::Mat f(s.fundamental);
    for (std::size_t v = 0; v < p.left.size(); ++v) {
        const std::vector<cv::Point2f> l = undistorted(p.left[v], s.left);
        const std::vector<cv::Point2f> r = undistorted(p.right[v], s.right);
        std::vector<cv::Vec3f> linesInRight, linesInLeft;
        cv::computeCorrespondEpilines(l, 1, f, linesInRight);
        cv::computeCorrespondEpilines(r, 2, f, linesInLeft);
        for (std::size_t i = 0; i < l.size(); ++i) {
            sum += std::fabs(r[i].x * linesInRight[i][0] + r[i].y * linesInRight[i][1] +
                             linesInRight[i][2]) +
                   std::fabs(l[i].x * linesInLeft[i][0] + l[i].y * linesInLeft[i][1] +
                             linesInLeft[i][2]);
        }
        corners += l.size();
    }
    return corners ? sum / double(corners) : 0;
}

// The residuals of one pair's board at a pose in the left camera, the right camera placed by
// the rig: both views' corners from their projections, left first.
class PairResiduals : public cv::LMSolver::Callback {
public:
    PairResiduals(const StereoCalibration& s, const std::vector<cv::Point3f>& objects,
                  const std::vector<cv::Point2f>& left, const std::vector<cv::Point2f>& right)
        : m_s(s), m_objects(objects), m_left(left), m_right(right) {
        cv::Rodrigues(cv::Mat(s.rotation), m_rig);
    }

    // The residuals at pose (rvec, tvec) = param, and their derivatives by central differences:
    // six parameters, so a dozen projections a step.
    bool compute(cv::InputArray param, cv::OutputArray err,
                 cv::OutputArray jacobian) const override {
        const cv::Mat x = param.getMat();
        const cv::Mat e = residuals(x);
        e.copyTo(err);
        if (jacobian.needed()) {
            jacobian.create(e.rows, 6, CV_64F);
            cv::Mat j = jacobian.getMat();
            for (int k = 0; k < 6; ++k) {
                const double h = 1e-7 * std::max(1.0, std::fabs(x.at<double>(k)));
                cv::Mat up = x.clone(), down = x.clone();
                up.at<double>(k) += h;
                down.at<double>(k) -= h;
                cv::Mat column = (residuals(up) - residuals(down)) / (2 * h);
                column.copyTo(j.col(k));
            }
        }
        return true;
    }

    cv::Mat residuals(const cv::Mat& x) const {
        const cv::Vec3d rvec(x.at<double>(0), x.at<double>(1), x.at<double>(2));
        const cv::Vec3d tvec(x.at<double>(3), x.at<double>(4), x.at<double>(5));
        cv::Vec3d rightRvec, rightTvec;
        cv::composeRT(rvec, tvec, m_rig, m_s.translation, rightRvec, rightTvec);
        std::vector<cv::Point2f> l, r;
        projectBoard(m_s.left, m_objects, rvec, tvec, &l);
        projectBoard(m_s.right, m_objects, rightRvec, rightTvec, &r);
        cv::Mat e(static_cast<int>(2 * (l.size() + r.size())), 1, CV_64F);
        int row = 0;
        for (const auto& [projected, observed] : {std::pair{&l, &m_left}, std::pair{&r, &m_right}})
            for (std::size_t i = 0; i < projected->size(); ++i) {
                e.at<double>(row++) = double((*projected)[i].x) - (*observed)[i].x;
                e.at<double>(row++) = double((*projected)[i].y) - (*observed)[i].y;
            }
        return e;
    }

private:
    const StereoCalibration& m_s;
    const std::vector<cv::Point3f>& m_objects;
    const std::vector<cv::Point2f>& m_left;
    const std::vector<cv::Point2f>& m_right;
    cv::Vec3d m_rig;  // the rig's rotation as a Rodrigues vector
};

// One pair's RMS errors (left, right) with its board's pose fitted to both views at once, the
// cameras and the rig held: what cv::stereoCalibrate's per-view errors are.
cv::Vec2d pairErrors(const StereoCalibration& s, const std::vector<cv::Point3f>& objects,
                     const std::vector<cv::Point2f>& left, const std::vector<cv::Point2f>& right,
                     std::size_t view) {
    cv::Mat x(6, 1, CV_64F);
    for (int k = 0; k < 3; ++k) {
        x.at<double>(k) = s.left.rotations[view][k];
        x.at<double>(3 + k) = s.left.translations[view][k];
    }
    const cv::Ptr<PairResiduals> residuals = cv::makePtr<PairResiduals>(s, objects, left, right);
    cv::LMSolver::create(residuals, 100, DBL_EPSILON)->run(x);
    const cv::Mat e = residuals->residuals(x);
    const int half = e.rows / 2;
    const double l = cv::norm(e.rowRange(0, half)), r = cv::norm(e.rowRange(half, e.rows));
    return cv::Vec2d(l, r) / std::sqrt(double(objects.size()));
}

cv::Matx33d crossMatrix(const cv::Vec3d& t) {
    return cv::Matx33d(0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0);
}

// The pinhole rig: cv::stereoCalibrate with the cameras fixed, its errors and matrices.
double pinholeRig(const PairPoints& p, cv::Size size, const CalibrationOptions& options,
                  StereoCalibration& s, std::vector<cv::Vec2d>& errors) {
    cv::Mat k1(s.left.cameraMatrix), k2(s.right.cameraMatrix);
    cv::Mat d1(s.left.distortion), d2(s.right.distortion);
    cv::Mat r, t, e, f, perView;
    const double rms =
        cv::stereoCalibrate(p.objects, p.left, p.right, k1, d1, k2, d2, size, r, t, e, f, perView,
                            cv::CALIB_FIX_INTRINSIC, options.criteria);
    s.rotation = r;
    s.translation = cv::Vec3d(t.at<double>(0), t.at<double>(1), t.at<double>(2));
    s.essential = e;
    s.fundamental = f;
    for (int v = 0; v < perView.rows; ++v)
        errors.emplace_back(perView.at<double>(v, 0), perView.at<double>(v, 1));
    cv::Mat r1, r2, p1, p2, q;
    cv::stereoRectify(k1, d1, k2, d2, size, r, t, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY, -1,
                      size);
    s.r1 = r1, s.r2 = r2, s.p1 = p1, s.p2 = p2, s.q = q;
    return rms;
}

// The fisheye rig: cv::fisheye::stereoCalibrate with the cameras fixed. It gives neither the
// per-view errors nor E and F: the errors are each pair's with its board's pose fitted to both
// views, the RMS theirs over every corner, and E = [T]x R, F = K2^-T E K1^-1 (for undistorted
// pixels, as the pinhole rig's are).
double fisheyeRig(const PairPoints& p, cv::Size size, const CalibrationOptions& options,
                  StereoCalibration& s, std::vector<cv::Vec2d>& errors) {
    cv::Mat k1(s.left.cameraMatrix), k2(s.right.cameraMatrix);
    cv::Mat d1(s.left.distortion), d2(s.right.distortion);
    cv::Mat r, t;
    cv::fisheye::stereoCalibrate(p.objects, p.left, p.right, k1, d1, k2, d2, size, r, t,
                                 cv::fisheye::CALIB_FIX_INTRINSIC, options.criteria);
    s.rotation = r;
    s.translation = cv::Vec3d(t.at<double>(0), t.at<double>(1), t.at<double>(2));
    s.essential = crossMatrix(s.translation) * s.rotation;
    s.fundamental = s.right.cameraMatrix.inv().t() * s.essential * s.left.cameraMatrix.inv();
    double squares = 0;
    std::size_t corners = 0;
    for (std::size_t k = 0; k < p.pairs.size(); ++k) {
        errors.push_back(pairErrors(s, p.objects[k], p.left[k], p.right[k], p.pairs[k]));
        const double n = double(p.objects[k].size());
        squares += n * (errors.back()[0] * errors.back()[0] + errors.back()[1] * errors.back()[1]);
        corners += 2 * p.objects[k].size();
    }
    cv::Mat r1, r2, p1, p2, q;
    cv::fisheye::stereoRectify(k1, d1, k2, d2, size, r, t, r1, r2, p1, p2, q,
                               cv::fisheye::CALIB_ZERO_DISPARITY, size);
    s.r1 = r1, s.r2 = r2, s.p1 = p1, s.p2 = p2, s.q = q;
    return corners ? std::sqrt(squares / double(corners)) : 0.0;
}

// Both cameras alone, then the rig from the pairs' shared corners.
bool calibrateRig(const RigViews& in, cv::Size imageSize, const CalibrationOptions& options,
                  StereoCalibration* stereo, std::string* error) {
    if (!stereo) return fail(error, "no stereo calibration to fill");
    if (in.left.size() != in.right.size())
        return fail(error, std::to_string(in.left.size()) + " left views and " +
                               std::to_string(in.right.size()) +
                               " right views: every view needs its partner");
    StereoCalibration s;
    std::string why;
    const bool partial = !in.leftIds.empty();
    if (!(partial ? calibrateCamera(in.left, in.leftIds, imageSize, options, &s.left, &why)
                  : calibrateCamera(in.left, imageSize, options, &s.left, &why)))
        return fail(error, "the left camera: " + why);
    if (!(partial ? calibrateCamera(in.right, in.rightIds, imageSize, options, &s.right, &why)
                  : calibrateCamera(in.right, imageSize, options, &s.right, &why)))
        return fail(error, "the right camera: " + why);
    const PairPoints p = pairPoints(in, s, options);
    if (p.pairs.empty())
        return fail(error, "no pair's views share " + std::to_string(kMinCharucoCorners) +
                               " corners: the rig's pose rests on corners both cameras see");
    std::vector<cv::Vec2d> errors;
    try {
        s.rms = (isFisheye(s.left) ? fisheyeRig : pinholeRig)(p, imageSize, options, s, errors);
    } catch (const cv::Exception& x) {
        return fail(error, "the rig found no solution: " + x.err);
    }
    if (!std::isfinite(s.rms) || errors.size() != p.pairs.size())
        return fail(error, "the rig found no solution");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.perPairErrors.assign(in.left.size(), cv::Vec2d(nan, nan));
    for (std::size_t k = 0; k < p.pairs.size(); ++k) s.perPairErrors[p.pairs[k]] = errors[k];
    s.pairCorners = p.shared;
    s.epipolarError = epipolarError(p, s);
    *stereo = std::move(s);
    return true;
}

}  // namespace

bool stereoCalibrate(const std::vector<std::vector<cv::Point2f>>& left,
                     const std::vector<std::vector<cv::Point2f>>& right, cv::Size imageSize,
                     const CalibrationOptions& options, StereoCalibration* stereo,
                     std::string* error) {
    for (std::size_t v = 0; v < left.size() && v < right.size(); ++v)
        if (left[v].size() != right[v].size())
            return fail(error, "pair " + std::to_string(v) + ": the left view holds " +
                                   std::to_string(left[v].size()) + " corners, the right " +
                                   std::to_string(right[v].size()));
    const std::vector<std::vector<int>> none;
    return calibrateRig({left, none, right, none}, imageSize, options, stereo, error);
}

bool stereoCalibrate(const std::vector<std::vector<cv::Point2f>>& left,
                     const std::vector<std::vector<int>>& leftIds,
                     const std::vector<std::vector<cv::Point2f>>& right,
                     const std::vector<std::vector<int>>& rightIds, cv::Size imageSize,
                     const CalibrationOptions& options, StereoCalibration* stereo,
                     std::string* error) {
    if (leftIds.size() != left.size() || rightIds.size() != right.size())
        return fail(error, "one list of ids is needed per view: " + std::to_string(leftIds.size()) +
                               " for " + std::to_string(left.size()) + " left views, " +
                               std::to_string(rightIds.size()) + " for " +
                               std::to_string(right.size()) + " right views");
    return calibrateRig({left, leftIds, right, rightIds}, imageSize, options, stereo, error);
}

void stereoRectifyMaps(const StereoCalibration& s, bool right, cv::Mat* mapX, cv::Mat* mapY) {
    CV_Assert(mapX && mapY);
    const CameraCalibration& camera = right ? s.right : s.left;
    const cv::Mat k(camera.cameraMatrix), d(camera.distortion);
    const cv::Mat r(right ? s.r2 : s.r1), p(right ? s.p2 : s.p1);
    if (isFisheye(camera))
        cv::fisheye::initUndistortRectifyMap(k, d, r, p, camera.imageSize, CV_32FC1, *mapX, *mapY);
    else
        cv::initUndistortRectifyMap(k, d, r, p, camera.imageSize, CV_32FC1, *mapX, *mapY);
}

bool writeStereoCalibration(const std::string& path, const StereoCalibration& s,
                            std::string* error) {
    std::string text;
    try {
        cv::FileStorage fs(detail::fileFormat(path),
                           cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        fs << "image_width" << s.left.imageSize.width;
        fs << "image_height" << s.left.imageSize.height;
        if (isFisheye(s.left)) fs << "camera_model" << cameraModelName(s.left.model);
        fs << "M1" << cv::Mat(s.left.cameraMatrix) << "D1" << cv::Mat(s.left.distortion).t();
        fs << "M2" << cv::Mat(s.right.cameraMatrix) << "D2" << cv::Mat(s.right.distortion).t();
        fs << "R" << cv::Mat(s.rotation) << "T" << cv::Mat(s.translation);
        fs << "E" << cv::Mat(s.essential) << "F" << cv::Mat(s.fundamental);
        fs << "R1" << cv::Mat(s.r1) << "R2" << cv::Mat(s.r2);
        fs << "P1" << cv::Mat(s.p1) << "P2" << cv::Mat(s.p2) << "Q" << cv::Mat(s.q);
        fs << "rms" << s.rms << "epipolar_error" << s.epipolarError;
        cv::Mat pairs(static_cast<int>(s.perPairErrors.size()), 2, CV_64F);
        for (int v = 0; v < pairs.rows; ++v)
            for (int k = 0; k < 2; ++k) pairs.at<double>(v, k) = s.perPairErrors[v][k];
        fs << "per_pair_errors" << pairs;
        if (!s.left.viewIds.empty()) fs << "pair_corners" << s.pairCorners;
        text = fs.releaseAndGetString();
    } catch (const cv::Exception& x) {
        return fail(error, "cannot encode '" + path + "': " + x.err);
    }
    return writeFileAtomically(path, text.data(), text.size(), error);
}

}  // namespace tqcv
