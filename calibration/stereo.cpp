// Stereo rigs: two cameras calibrated alone, then their relative pose by cv::stereoCalibrate
// with each camera held as calibrated, the rectification, the epipolar error as OpenCV's
// stereo sample measures it, and the rig's file under that sample's key names.
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/files.hpp>

#include "calibration/camera_file.hpp"

namespace tqcv {
namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Corners without distortion, in pixels of the same camera matrix.
std::vector<cv::Point2f> undistorted(const std::vector<cv::Point2f>& corners,
                                     const CameraCalibration& camera) {
    std::vector<cv::Point2f> out;
    const cv::Mat k(camera.cameraMatrix);
    cv::undistortPoints(corners, out, k, cv::Mat(camera.distortion), cv::noArray(), k);
    return out;
}

// Each corner's distance to its partner's epipolar line, in both images, averaged over the
// corners.
double epipolarError(const std::vector<std::vector<cv::Point2f>>& left,
                     const std::vector<std::vector<cv::Point2f>>& right,
                     const StereoCalibration& s) {
    double sum = 0;
    std::size_t corners = 0;
    const cv::Mat f(s.fundamental);
    for (std::size_t v = 0; v < left.size(); ++v) {
        const std::vector<cv::Point2f> l = undistorted(left[v], s.left);
        const std::vector<cv::Point2f> r = undistorted(right[v], s.right);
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

}  // namespace

bool stereoCalibrate(const std::vector<std::vector<cv::Point2f>>& left,
                     const std::vector<std::vector<cv::Point2f>>& right, cv::Size imageSize,
                     const CalibrationOptions& options, StereoCalibration* stereo,
                     std::string* error) {
    if (!stereo) return fail(error, "no stereo calibration to fill");
    if (options.model != CameraModel::Pinhole)
        return fail(error, "a stereo rig is calibrated with the pinhole model only, not " +
                               std::string(cameraModelName(options.model)));
    if (left.size() != right.size())
        return fail(error, std::to_string(left.size()) + " left views and " +
                               std::to_string(right.size()) +
                               " right views: every view needs "
                               "its partner");
    for (std::size_t v = 0; v < left.size(); ++v)
        if (left[v].size() != right[v].size())
            return fail(error, "pair " + std::to_string(v) + ": the left view holds " +
                                   std::to_string(left[v].size()) + " corners, the right " +
                                   std::to_string(right[v].size()));
    StereoCalibration s;
    std::string why;
    if (!calibrateCamera(left, imageSize, options, &s.left, &why))
        return fail(error, "the left camera: " + why);
    if (!calibrateCamera(right, imageSize, options, &s.right, &why))
        return fail(error, "the right camera: " + why);
    const std::vector<std::vector<cv::Point3f>> board(
        left.size(), boardPoints(options.pattern, options.square, options.kind));
    cv::Mat k1(s.left.cameraMatrix), k2(s.right.cameraMatrix);
    cv::Mat d1(s.left.distortion), d2(s.right.distortion);
    cv::Mat r, t, e, f, perView;
    try {
        s.rms = cv::stereoCalibrate(board, left, right, k1, d1, k2, d2, imageSize, r, t, e, f,
                                    perView, cv::CALIB_FIX_INTRINSIC, options.criteria);
        cv::Mat r1, r2, p1, p2, q;
        cv::stereoRectify(k1, d1, k2, d2, imageSize, r, t, r1, r2, p1, p2, q,
                          cv::CALIB_ZERO_DISPARITY, -1, imageSize);
        s.r1 = r1;
        s.r2 = r2;
        s.p1 = p1;
        s.p2 = p2;
        s.q = q;
    } catch (const cv::Exception& x) {
        return fail(error, "cv::stereoCalibrate found no solution: " + x.err);
    }
    if (!std::isfinite(s.rms)) return fail(error, "cv::stereoCalibrate found no solution");
    s.rotation = r;
    s.translation = cv::Vec3d(t.at<double>(0), t.at<double>(1), t.at<double>(2));
    s.essential = e;
    s.fundamental = f;
    for (int v = 0; v < perView.rows; ++v)
        s.perPairErrors.emplace_back(perView.at<double>(v, 0), perView.at<double>(v, 1));
    s.epipolarError = epipolarError(left, right, s);
    *stereo = std::move(s);
    return true;
}

bool writeStereoCalibration(const std::string& path, const StereoCalibration& s,
                            std::string* error) {
    std::string text;
    try {
        cv::FileStorage fs(detail::fileFormat(path),
                           cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        fs << "image_width" << s.left.imageSize.width;
        fs << "image_height" << s.left.imageSize.height;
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
        text = fs.releaseAndGetString();
    } catch (const cv::Exception& x) {
        return fail(error, "cannot encode '" + path + "': " + x.err);
    }
    return writeFileAtomically(path, text.data(), text.size(), error);
}

}  // namespace tqcv
