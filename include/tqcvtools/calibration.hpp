// Camera calibration with chequerboard views: board detection with a chosen corner refinement,
// calibration over many views, and the camera file that OpenCV's calibration tools read.
//
//   tqcv::BoardOptions board;
//   board.pattern = cv::Size(9, 6);
//   std::vector<std::vector<cv::Point2f>> views;
//   for (const cv::Mat& image : images) {
//       tqcv::BoardDetection found;
//       if (tqcv::detectBoard(image, board, &found, &why) && found.found)
//           views.push_back(found.corners);
//   }
//   tqcv::CalibrationOptions options;
//   options.pattern = board.pattern;
//   options.square = 25;
//   tqcv::CameraCalibration camera;
//   if (!tqcv::calibrateCamera(views, images[0].size(), options, &camera, &why)) return fail(why);
//   tqcv::writeCalibration("camera.yml", camera, &why);
#ifndef TQCV_INCLUDE_TQCVTOOLS_CALIBRATION_HPP
#define TQCV_INCLUDE_TQCVTOOLS_CALIBRATION_HPP

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <tqcvtools/corners.hpp>
#include <tqcvtools/export.hpp>

namespace tqcv {

/// The fewest inner corners per row and per column that detectBoard can find: OpenCV's
/// chequerboard detector needs 3 (a board of 4 x 4 squares).
constexpr int kMinDetectableBoardSide = 3;

/// The kind of printed target.
enum class BoardKind {
    Chessboard,  ///< the inner corners of a chequerboard (cv::findChessboardCorners)
    Circles,     ///< dark circles on white in a square grid (cv::findCirclesGrid, symmetric)
    /// Dark circles on white in staggered rows, each row shifted by half the spacing
    /// (cv::findCirclesGrid, asymmetric), as OpenCV's asymmetric circle pattern.
    AsymmetricCircles,
    /// A ChArUco board: a chequerboard whose white squares hold ArUco markers (OpenCV's aruco
    /// module), so that each inner corner is known by its id and a view of part of the board
    /// counts.
    Charuco,
};

/// A ChArUco board as OpenCV's aruco module lays it (cv::aruco::CharucoBoard): `squares`
/// chequerboard squares per row and per column, the top-left one black, the markers of the
/// dictionary's first ids in the white squares row after row, each `markerLength` across in the
/// middle of its square. Its inner corners are (squares - 1) in number, with ids row after row.
struct CharucoLayout {
    cv::Size squares;
    double squareLength = 0;  ///< in the unit of the calibration's square
    double markerLength = 0;
    /// One of OpenCV's predefined dictionaries by its name: DICT_4X4_50 ... DICT_7X7_1000,
    /// DICT_ARUCO_ORIGINAL, DICT_APRILTAG_16h5 ... DICT_APRILTAG_36h11.
    std::string dictionary = "DICT_4X4_50";
};

/// Why the layout makes no board OpenCV can detect: too few squares for kMinCharucoCorners
/// corners, lengths that are not positive and finite or a marker not inside its square, an
/// unknown dictionary or one with fewer markers than the board's white squares. Empty when fine.
TQCV_EXPORTS std::string charucoLayoutFault(const CharucoLayout& layout);

/// The fewest corners a ChArUco view must show to be found (and taken by a calibration): a
/// board's pose needs four, and a few more keep a view from pulling the camera alone.
constexpr int kMinCharucoCorners = 6;

/// "chessboard", "circles" or "acircles", the names of the camera file and the front ends.
TQCV_EXPORTS const char* boardKindName(BoardKind kind);

/// Whether the board is a grid of circles (symmetric or asymmetric), whose points are blob
/// centroids rather than corners.
inline bool isCircleGrid(BoardKind kind) {
    return kind == BoardKind::Circles || kind == BoardKind::AsymmetricCircles;
}

/// How the centre of a circle is measured from its blob: the blob is the pixels darker than the
/// mid-level between the disc and the paper round it (labelled with the library's blob analysis).
enum class CircleCentre {
    /// The centroid of the blob, grown by two pixels to take its whole blurred edge, with each
    /// pixel weighted by how much darker than the paper it is (CBlobGetWeightedCentroidX/Y on
    /// the darkness): partly covered edge pixels count by their cover.
    Weighted,
    Pixels,  ///< the blob's pixel centroid (every pixel below the mid-level counts 1)
};

/// Settings of board detection.
struct BoardOptions {
    /// Inner corners of a chequerboard (or circles of a circle grid): per row (columns) and per
    /// column (rows), e.g. 9 x 6.
    cv::Size pattern;
    BoardKind kind = BoardKind::Chessboard;
    /// Circle grids: how each circle's centre is measured.
    CircleCentre circleCentre = CircleCentre::Weighted;
    /// ChArUco boards: the board (its inner corners make the pattern; `pattern` is not read).
    CharucoLayout charuco;
    /// The refinement of the detected corners. A window side (win) of 0 is chosen from the
    /// board as it appears in the image (boardWindow).
    CornerOptions corners = withAutomaticWindow();
    /// Flags for cv::findChessboardCorners.
    int findFlags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;

    static CornerOptions withAutomaticWindow() {
        CornerOptions o;
        o.win = 0;
        return o;
    }
};

/// One image's board.
struct BoardDetection {
    bool found = false;  ///< cv::findChessboardCorners (cv::findCirclesGrid) found the whole board
    /// The inner corners in cv::findChessboardCorners' order (row after row of pattern.width),
    /// or the circles' centres in cv::findCirclesGrid's; refined when found, empty otherwise.
    std::vector<cv::Point2f> corners;
    /// Per corner, as refineCorners gives them; empty for circle grids.
    std::vector<CornerFit> fits;
    /// Circle grids: each circle's area, px (its blob's pixel count).
    std::vector<double> areas;
    /// ChArUco boards: each corner's id (its index among the board's inner corners, row after
    /// row), in increasing order; the corners are those of the view, often not all.
    std::vector<int> ids;
    int markers = 0;  ///< ChArUco boards: the markers found
    int win = 0;      ///< the window side the refinement used
    /// Corners whose refinement failed (they keep cv::findChessboardCorners' position).
    int unrefined = 0;
};

/// The window side for a board's corners: the odd number nearest 0.7 of the shortest distance
/// between neighbouring corners (each patch then reaches 0.35 of a square round its corner, short
/// of the next crossing), at least 5, and at most what the image allows.
TQCV_EXPORTS int boardWindow(const std::vector<cv::Point2f>& corners, cv::Size pattern,
                             cv::Size image);

/// Finds the board with cv::findChessboardCorners on the grey image, then refines its corners
/// with refineCorners. A ChArUco board's markers are found with cv::aruco::detectMarkers, its
/// corners between them by cv::aruco::interpolateCornersCharuco, and refined with refineCorners
/// from there; it is found when at least kMinCharucoCorners corners are. A circle grid is found
/// with cv::findCirclesGrid, and each centre is then measured from the circle's blob
/// (CircleCentre); a circle whose blob cannot be told (it runs into its window's edge) keeps
/// OpenCV's centre and counts as unrefined. False, with `*detection` cleared and `*error` (when
/// given) the reason, for an empty image, one that is not 8-bit with 1, 3 or 4 channels (BGR), a
/// pattern below kMinDetectableBoardSide corners a side, refinement settings refineCorners refuses
/// (a window side other than 0 that the image cannot take among them) or a null detection; true
/// otherwise, with `found` telling whether the board was there (never in an image with a side below
/// 15 pixels, where OpenCV's detector cannot run).
TQCV_EXPORTS bool detectBoard(const cv::Mat& image, const BoardOptions& options,
                              BoardDetection* detection, std::string* error = nullptr);

/// The board's corners in its own plane (z = 0), in cv::findChessboardCorners' order:
/// (i * square, j * square, 0) for row j and column i.
TQCV_EXPORTS std::vector<cv::Point3f> boardPoints(cv::Size pattern, double square);
/// The board's points for its kind: for an asymmetric circle grid, row j's circle i at
/// ((2 i + j mod 2) * square, j * square, 0), as OpenCV's calibration sample lays them (the
/// spacing along a row is then 2 * square).
TQCV_EXPORTS std::vector<cv::Point3f> boardPoints(cv::Size pattern, double square, BoardKind kind);

/// The most inner corners a board may have (calibration and the front ends).
constexpr int kMaxBoardCorners = 1000000;
/// Fewest views calibrateCamera takes unless CalibrationOptions::minViews says otherwise: the
/// four entries of the camera matrix and the distortion are not fixed by fewer.
constexpr int kMinCalibrationViews = 3;
/// Two views whose corners all lie within this distance of each other (px) are one view taken
/// twice: counted twice, it would halve the reported uncertainty and add nothing.
constexpr double kRepeatedViewTolerance = 0.1;
/// A view's corners run along the board's rows and columns when successive steps along a row
/// or a column differ by at most this many corner spacings: perspective and lens distortion
/// bend them by well under one, corners in another order (a board given as 6 x 9 for 9 x 6)
/// jump back by about two at every row's end.
constexpr double kMaxGridBend = 1.0;
/// In at least one fitted view, the board's far side must be this much farther from the camera
/// than its near side, relative to its distance (1 %): a board square to the camera in every
/// view cannot tell the focal length from the distance.
constexpr double kMinBoardDepthRatio = 0.01;
/// The fitted views' tilts must fix every free entry of the camera matrix at least this well
/// (about sin² of 3 degrees of tilt in every direction; detail::tiltInformation).
constexpr double kMinTiltInformation = 0.003;

/// The lens model a camera is calibrated with.
enum class CameraModel {
    /// cv::calibrateCamera's: a pinhole with radial and tangential distortion (k1, k2, p1, p2,
    /// k3, and more under the rational and thin-prism flags).
    Pinhole,
    /// cv::fisheye's, for wide-angle and fisheye lenses: a ray at angle theta from the axis is
    /// imaged at distance theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8) in
    /// normalised coordinates; four coefficients k1 to k4.
    Fisheye,
};

/// "pinhole" or "fisheye", the name the camera file and the front ends use.
TQCV_EXPORTS const char* cameraModelName(CameraModel model);

/// Settings of the calibration.
struct CalibrationOptions {
    cv::Size pattern;     ///< inner corners, as for detection
    double square = 1.0;  ///< side of a square, in the unit of the translations (e.g. mm)
    CameraModel model = CameraModel::Pinhole;
    BoardKind kind = BoardKind::Chessboard;  ///< the board the views' points come from
    /// Circle grids: the circles' diameter, in the unit of the square. Above 0, the perspective
    /// bias of each circle's centroid is corrected: the centroid of a circle's image is not the
    /// image of its centre. The calibration is iterated, each observation moved by the
    /// difference between the centroid of its circle's image (the projected circle, as the
    /// calibration so far has the camera and the board) and its centre's projection.
    double circleDiameter = 0;
    /// For the pinhole model, cv::calibrateCamera flags. Those that start from a camera or
    /// poses the caller gives (CALIB_USE_INTRINSIC_GUESS, CALIB_FIX_FOCAL_LENGTH,
    /// CALIB_USE_EXTRINSIC_GUESS) are refused: calibrateCamera takes none. So are flags of
    /// other functions. For the fisheye model, cv::fisheye's flags CALIB_FIX_SKEW, CALIB_FIX_K1
    /// to CALIB_FIX_K4, CALIB_FIX_PRINCIPAL_POINT and CALIB_CHECK_COND (CALIB_RECOMPUTE_EXTRINSIC
    /// is always added, the poses being fitted anew at every step); the others are refused.
    int flags = 0;
    cv::TermCriteria criteria =
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON);
    int minViews = kMinCalibrationViews;  ///< fewest views taken, at least 1
};

/// How well a calibration predicts views it was not fitted to: for each view, the camera
/// calibrated from the other views, the view's board pose fitted to its corners with that
/// camera (cv::solvePnP, iterative), and the RMS distance of its corners from their
/// projections. Unlike the RMS of the fit, which the fitted views lower, this is the error to
/// expect on a new view.
struct HeldOutErrors {
    std::vector<double> perView;  ///< each view's RMS when left out, px
    double overall = 0;           ///< RMS over every corner of every left-out view, px
};

/// How precisely a calibrated camera projects points it was not fitted to: the standard
/// deviation of a point's projection, in pixels along the worst direction (the major axis of
/// its 1-sigma ellipse), from the uncertainty of every fitted parameter (the camera matrix, the
/// distortion and each view's board pose) that the corners' scatter leaves. The point is taken
/// along the ray through a pixel, at a distance from the camera or at infinity, and held fixed
/// relative to the boards: a perturbed calibration moves the camera relative to the mean of
/// the boards' poses, and the point's projection with it. Far from the fitted corners (the
/// image's corners, beyond the board's reach) it grows; where it is small the camera can be
/// trusted to that many pixels.
struct ProjectionUncertainty {
    /// From the camera to the points, in the board's unit (CalibrationOptions::square); 0 for
    /// points at infinity, whose projection only the camera's orientation and lens fix.
    double distance = 0;
    /// At the image's centre and at its corner pixels (0, 0), (width - 1, 0), (0, height - 1)
    /// and (width - 1, height - 1); NaN when not computed.
    double centre = std::numeric_limits<double>::quiet_NaN();
    double topLeft = std::numeric_limits<double>::quiet_NaN();
    double topRight = std::numeric_limits<double>::quiet_NaN();
    double bottomLeft = std::numeric_limits<double>::quiet_NaN();
    double bottomRight = std::numeric_limits<double>::quiet_NaN();

    bool known() const { return std::isfinite(centre); }
};

/// A calibrated camera and how well the views fit it.
struct CameraCalibration {
    cv::Size imageSize;
    cv::Size pattern;
    double square = 0;
    BoardKind kind = BoardKind::Chessboard;
    double circleDiameter = 0;  ///< circle grids: the diameter the bias was corrected for, or 0
    CameraModel model = CameraModel::Pinhole;
    int flags = 0;  ///< the flags of the model's calibration (see CalibrationOptions::flags)
    cv::Matx33d cameraMatrix = cv::Matx33d::eye();
    /// Pinhole: k1, k2, p1, p2, k3 (and more with the rational flags). Fisheye: k1 to k4.
    std::vector<double> distortion;
    double rms = 0;                     ///< RMS reprojection error over all corners, px
    std::vector<double> perViewErrors;  ///< RMS reprojection error of each view, px
    /// Standard deviations of fx, fy, cx, cy, k1, k2, p1, p2, k3, ... from cv::calibrateCamera
    /// (empty when read from a file, and for the fisheye model, whose calibration gives none).
    std::vector<double> intrinsicsStdDev;
    std::vector<cv::Vec3d> rotations;     ///< per view, Rodrigues vector board -> camera
    std::vector<cv::Vec3d> translations;  ///< per view
    /// Per view: the board's corners as the calibrated camera projects them (residual of a
    /// corner = detected - reprojected); for circles whose bias was corrected, where the camera
    /// puts each circle's centroid. Empty when read from a file.
    std::vector<std::vector<cv::Point2f>> reprojected;
    /// Per view, the ids of its corners when the views hold parts of the board; empty for whole
    /// boards (and when read from a file).
    std::vector<std::vector<int>> viewIds;
    /// Per view, the name of the image it was found in; empty when not known (calibrateCamera
    /// leaves it to the caller).
    std::vector<std::string> viewNames;
    /// Leave-one-view-out errors when the caller computed them (heldOutErrors); empty perView
    /// otherwise.
    HeldOutErrors heldOut;
    /// The projection uncertainty at the image's centre and corners, for points at infinity as
    /// calibrateCamera computes it (projectionUncertainty for another distance).
    ProjectionUncertainty uncertainty;
    /// How the views and their corners were obtained, as name and value (the corner method,
    /// the window, the quality gate, ...), for the record; the caller's to fill.
    std::vector<std::pair<std::string, std::string>> settings;
};

/// Runs cv::calibrateCamera (cv::fisheye::calibrate for the fisheye model) on the corners of
/// every view (each a whole board in boardPoints' order). The RMS and the per-view errors are
/// the root mean square distance of the corners from their reprojections for either model; the
/// projection uncertainty is computed for the pinhole model. False, with `*error` saying why, and
/// `*calibration` untouched:
/// - before the calibration, when the image size or the square is not positive, the pattern is
///   below 2 x 2, the flags are refused (see CalibrationOptions::flags), a view has another
///   number of corners than the pattern, a corner is not finite or lies outside the image,
///   there are fewer views than `minViews`, a view repeats another (kRepeatedViewTolerance),
///   or a view's corners span no area or do not run along the board's rows and columns
///   (kMaxGridBend; the reason says when they run along the board turned, columns and rows
///   swapped);
/// - after it, when OpenCV finds no solution or the views' tilts cannot fix what was fitted:
///   the board square to the camera in every view (kMinBoardDepthRatio) or tilted about too
///   few axes to fix fx, fy, cx and cy (kMinTiltInformation).
TQCV_EXPORTS bool calibrateCamera(const std::vector<std::vector<cv::Point2f>>& views,
                                  cv::Size imageSize, const CalibrationOptions& options,
                                  CameraCalibration* calibration, std::string* error);

/// The same from views of part of the board (a ChArUco board's): view v holds the corners
/// ids[v] (indices into boardPoints, each once), at least kMinCharucoCorners of them. The checks
/// of the views are those above but for the count and the order of the corners; the
/// calibration records the ids (CameraCalibration::viewIds).
TQCV_EXPORTS bool calibrateCamera(const std::vector<std::vector<cv::Point2f>>& views,
                                  const std::vector<std::vector<int>>& ids, cv::Size imageSize,
                                  const CalibrationOptions& options, CameraCalibration* calibration,
                                  std::string* error);

/// The board's corners as the camera images them with the board at this pose (rotation and
/// translation board -> camera): cv::projectPoints, or cv::fisheye::projectPoints for the
/// fisheye model.
TQCV_EXPORTS void projectBoard(const CameraCalibration& camera,
                               const std::vector<cv::Point3f>& board, const cv::Vec3d& rotation,
                               const cv::Vec3d& translation, std::vector<cv::Point2f>* projected);

/// A circle grid's circle diameter (in the unit of the square) from the circles' areas in the
/// views (BoardDetection::areas, one list per calibrated view) and a calibration from their
/// centres: each area divided by the area the camera images a unit of the board to at that
/// circle, the median over every circle. False, with `*error` the reason, when the counts
/// differ from the calibration's or no area is positive.
TQCV_EXPORTS bool estimateCircleDiameter(const CameraCalibration& calibration,
                                         const std::vector<std::vector<double>>& areas,
                                         double* diameter, std::string* error);

/// Leave-one-view-out errors of calibrating the views with these options. False, with `*error`
/// naming the view, when the views fail calibrateCamera's checks or leaving one out leaves
/// views that cannot fix a camera (fewer than `minViews`, a geometry refused).
TQCV_EXPORTS bool heldOutErrors(const std::vector<std::vector<cv::Point2f>>& views,
                                cv::Size imageSize, const CalibrationOptions& options,
                                HeldOutErrors* errors, std::string* error);
/// The same for views of part of the board, as the calibrateCamera that takes ids.
TQCV_EXPORTS bool heldOutErrors(const std::vector<std::vector<cv::Point2f>>& views,
                                const std::vector<std::vector<int>>& ids, cv::Size imageSize,
                                const CalibrationOptions& options, HeldOutErrors* errors,
                                std::string* error);

/// The robust limit above which a view's error marks it as outlying: the median of the errors
/// plus kOutlierSpread times their scaled median absolute deviation (1.4826 MAD, the standard
/// deviation for normal errors), and at least half the median above it (a set of near-equal
/// errors has a tiny deviation). Views within the scatter of a clean set stay below it.
constexpr double kOutlierSpread = 3.0;
TQCV_EXPORTS double outlierLimit(const std::vector<double>& errors);
/// The indices of the views whose error lies above outlierLimit, in order; none for fewer than
/// 3 errors, where no scatter can be told.
TQCV_EXPORTS std::vector<int> outlyingViews(const std::vector<double>& errors);

/// The worst-direction standard deviation (px) of the projection of points seen at each of
/// `pixels` at `distance` from the camera (0: at infinity); see ProjectionUncertainty. The
/// corners' noise is taken from the calibration's residuals: the standard deviation per axis
/// sqrt(N rms^2 / (2N - P)) of N corners and P fitted parameters, as cv::calibrateCamera takes
/// it for its own standard deviations. Needs the pattern, the square, the flags, the views'
/// poses and the RMS (a calibration read from a file has them when it was written with its
/// poses). False, with `*error` the reason, when they are missing or inconsistent, the
/// distance is negative or not finite, a pixel is not finite, or the fitted parameters are
/// not fixed by the views (the normal equations are singular); a pixel whose ray cannot be
/// found (beyond where the distortion folds back) gets NaN.
TQCV_EXPORTS bool projectionUncertainty(const CameraCalibration& calibration,
                                        const std::vector<cv::Point2d>& pixels, double distance,
                                        std::vector<double>* stdDevs, std::string* error);

/// The same at the image's centre and its four corner pixels.
TQCV_EXPORTS bool projectionUncertainty(const CameraCalibration& calibration, double distance,
                                        ProjectionUncertainty* summary, std::string* error);

/// How the calibration's residuals (detected minus reprojected corners) compare with what the
/// corners' own covariances (CornerFit::covariance) predict. A corner's covariance holds what its
/// image tells: noise, blur and the refinement's own error; the residuals hold, besides, what
/// the image does not (a board that is not flat, squares not printed square, a lens the model
/// does not fit). That part, the model error, is estimated as the error per axis that, added to
/// every corner's covariance, makes the residuals as large as the covariances predict.
struct ResidualUncertainty {
    int corners = 0;
    /// The corners' own standard deviation per axis (the root of half the covariance's trace),
    /// median over the corners, px.
    double cornerSd = std::numeric_limits<double>::quiet_NaN();
    /// The residuals in units of the corners' covariances: sqrt(sum r' C^-1 r / (2N - P)) over
    /// N corners and P fitted parameters; 1 when the covariances explain the residuals, more when
    /// the residuals hold more.
    double normalisedRms = std::numeric_limits<double>::quiet_NaN();
    /// The model error, px per axis (0 when the covariances explain the residuals).
    double modelError = 0;
    /// With the model error added to every covariance: the median Mahalanobis distance of the
    /// residuals (1.18 for normal errors) and the fraction inside their 2-sigma ellipse (0.865).
    double medianDistance = std::numeric_limits<double>::quiet_NaN();
    double within2Sigma = std::numeric_limits<double>::quiet_NaN();
};

/// The residuals of `calibration` (from calibrateCamera on `views`) against the corners'
/// covariances, one per corner of each view. False, with `*error` the reason, when the counts
/// differ from the calibration's, a covariance is not finite and positive definite, or there are
/// no more residuals than fitted parameters.
TQCV_EXPORTS bool residualUncertainty(const CameraCalibration& calibration,
                                      const std::vector<std::vector<cv::Point2f>>& views,
                                      const std::vector<std::vector<cv::Matx22d>>& covariances,
                                      ResidualUncertainty* result, std::string* error);

/// Writes the calibration with cv::FileStorage (YAML, or XML or JSON for names ending in .xml
/// or .json) under the key names of OpenCV's calibration sample: image_width, image_height,
/// board_width, board_height, square_size, flags, camera_matrix, distortion_coefficients,
/// avg_reprojection_error, per_view_reprojection_errors and extrinsic_parameters (one row of
/// rotation and translation per view). The file appears whole or not at all. False, with
/// `*error` naming the file and the reason, when it cannot be written.
TQCV_EXPORTS bool writeCalibration(const std::string& path, const CameraCalibration& calibration,
                                   std::string* error);

/// Reads a file written by writeCalibration, or any YAML, XML or JSON file with image_width and
/// image_height (whole numbers, 1 to 1048576), camera_matrix (3 x 3, finite, fx and fy above 0,
/// last row 0 0 1) and distortion_coefficients (4, 5, 8, 12 or 14 finite numbers); the other
/// keys, when there, must hold what writeCalibration writes (whole numbers of 0 or more,
/// finite errors of 0 or more, six finite numbers a view). The file is parsed by the library,
/// within 64 MiB and 64 levels of nesting, never by OpenCV's parser. False, with `*error`
/// naming the file, the line and the key, when the file cannot be read or holds no such camera;
/// `*calibration` is then untouched.
TQCV_EXPORTS bool readCalibration(const std::string& path, CameraCalibration* calibration,
                                  std::string* error);

/// Two cameras on one rig, each calibrated alone, and how the right one sits relative to the
/// left: a point X in the left camera's frame is R X + T in the right one's.
struct StereoCalibration {
    CameraCalibration left, right;              ///< of one model; the model is the rig's
    cv::Matx33d rotation = cv::Matx33d::eye();  ///< R
    cv::Vec3d translation;                      ///< T, in the unit of the square
    /// E = [T]x R and F = M2^-T E M1^-1, for corners without distortion in pixels of each
    /// camera's matrix (as cv::stereoCalibrate gives them).
    cv::Matx33d essential = cv::Matx33d::zeros();
    cv::Matx33d fundamental = cv::Matx33d::zeros();
    /// RMS reprojection error over both views of every pair fitted, px: cv::stereoCalibrate's;
    /// for the fisheye model, whose stereo calibration gives no per-view errors, the same
    /// measure with each pair's board pose fitted to both views, the rig held.
    double rms = 0;
    /// Per pair, each camera's RMS reprojection error (left, right), px; NaN for a pair left
    /// out of the rig's fit (pairCorners).
    std::vector<cv::Vec2d> perPairErrors;
    /// Per pair, the corners both its views hold: the whole board's, or for views of part of
    /// the board the ids they share. A pair sharing fewer than kMinCharucoCorners is left out
    /// of the rig's fit (each camera's own calibration still takes its views).
    std::vector<int> pairCorners;
    /// The mean over corners of the distances of each corner to the epipolar line of its
    /// partner, in both images, on undistorted corners, px: the "average epipolar err" of
    /// OpenCV's stereo sample (0 for a perfect rig).
    double epipolarError = 0;
    /// The rectification with zero disparity at infinity: cv::stereoRectify with alpha -1, or
    /// cv::fisheye::stereoRectify with balance 0. The rectifying rotations, the new projections
    /// and the disparity-to-depth matrix.
    cv::Matx33d r1 = cv::Matx33d::eye(), r2 = cv::Matx33d::eye();
    cv::Matx34d p1 = cv::Matx34d::zeros(), p2 = cv::Matx34d::zeros();
    cv::Matx44d q = cv::Matx44d::zeros();
};

/// Calibrates each camera from its views (calibrateCamera, with its checks and its model), then
/// the pair holding each camera's intrinsics fixed (cv::stereoCalibrate with
/// CALIB_FIX_INTRINSIC, or cv::fisheye::stereoCalibrate for the fisheye model), and rectifies
/// it. Views are paired by index: left[i] and right[i] see the same board at the same moment.
/// For circle grids with a diameter (CalibrationOptions::circleDiameter) each camera's
/// centroids are corrected for their perspective bias, and the rig is fitted to the corrected
/// centres. False, with `*error` saying why and `*stereo` untouched, when the counts of views
/// differ, a pair's views hold different numbers of corners, a camera's calibration fails (the
/// reason names the camera) or OpenCV finds no solution.
TQCV_EXPORTS bool stereoCalibrate(const std::vector<std::vector<cv::Point2f>>& left,
                                  const std::vector<std::vector<cv::Point2f>>& right,
                                  cv::Size imageSize, const CalibrationOptions& options,
                                  StereoCalibration* stereo, std::string* error);

/// The same from views of part of the board (a ChArUco board's), each view with its corners'
/// ids as the calibrateCamera that takes ids has them. Each camera is calibrated from all its
/// views' corners; the rig from the corners both views of a pair hold, pairs sharing fewer than
/// kMinCharucoCorners left out (StereoCalibration::pairCorners). Also false when a side has
/// another number of id lists than views, or no pair shares that many corners.
TQCV_EXPORTS bool stereoCalibrate(const std::vector<std::vector<cv::Point2f>>& left,
                                  const std::vector<std::vector<int>>& leftIds,
                                  const std::vector<std::vector<cv::Point2f>>& right,
                                  const std::vector<std::vector<int>>& rightIds, cv::Size imageSize,
                                  const CalibrationOptions& options, StereoCalibration* stereo,
                                  std::string* error);

/// The cv::remap maps (CV_32FC1) that rectify the left camera's images, or with `right` the
/// right one's, at the rig's image size: cv::initUndistortRectifyMap (cv::fisheye's for the
/// fisheye model) of the camera, its rectifying rotation and its new projection.
TQCV_EXPORTS void stereoRectifyMaps(const StereoCalibration& stereo, bool right, cv::Mat* mapX,
                                    cv::Mat* mapY);

/// Writes the rig with cv::FileStorage (YAML, or XML or JSON by the name's ending) under the
/// key names of OpenCV's stereo sample: M1, D1, M2, D2 (the cameras), R, T, R1, R2, P1, P2, Q,
/// with E, F, image_width, image_height, rms, epipolar_error and per_pair_errors (one row of
/// left and right error per pair), camera_model for a fisheye rig (as the camera file has it)
/// and pair_corners for views of part of the board. The file appears whole or not at all. False,
/// with `*error` naming the file and the reason, when it cannot be written.
TQCV_EXPORTS bool writeStereoCalibration(const std::string& path, const StereoCalibration& stereo,
                                         std::string* error);

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_CALIBRATION_HPP
