// Chequerboard corners to a small fraction of a pixel: the point-symmetry refinement, many corners
// at once through the locator and that refinement, and the named corner methods.
//
//   tqcv::CornerOptions options;  // the symmetric method, a window of side 11
//   std::vector<tqcv::CornerFit> fits;
//   std::string why;
//   if (!tqcv::refineCorners(grey, corners, options, &fits, &why)) return fail(why);
//   for (const tqcv::CornerFit& fit : fits)
//       if (fit.ok && fit.quality >= tqcv::kMinCornerQuality) use(fit.point, fit.covariance);
#ifndef TQCV_INCLUDE_TQCVTOOLS_CORNERS_HPP
#define TQCV_INCLUDE_TQCVTOOLS_CORNERS_HPP

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <tqcvtools/export.hpp>

namespace tqcv {

/// Coordinates everywhere in this header: column x to the right, row y downwards, integer values
/// on pixel centres and (0, 0) on the centre of the top-left pixel, as in OpenCV's corner
/// functions (cv::cornerSubPix, cv::findChessboardCorners).
///
/// Failures: every function here that can refuse its input takes an optional `std::string*
/// error` that receives the reason. A reason about a setting starts with the setting's field
/// name ("smoothing: expected 0.7 to 10 pixels, got 0.5", "maxIterations: ...",
/// "criteria.epsilon: ...", "win 41 needs ..."), so that a front end can name the setting as
/// its users write it; the rest of the reason is the same everywhere.

/// The quality (CornerFit::quality) below which a point is not taken as a chequerboard crossing:
/// it lies between the lowest quality of crossings (rendered, blurred, noisy and slanted views)
/// and the highest of square centres and of points in images without a board, as
/// bench/bench_quality measures them and prints. The locator's own quality does not separate
/// these cases (square centres and textured patches reach its top), so a caller of the locator
/// measures this quality at its result (measureSymmetric, patchRadius).
constexpr double kMinCornerQuality = 0.75;

/// The smallest window side (win) of a corner refinement.
constexpr int kMinCornerWindow = 2;

/// Whether a corner refinement can take a window of side `win` on an image of this size:
/// OpenCV's sub-pixel refinement needs a half window (win / 2) of at least 1 and an image of at
/// least 2 * (win / 2) + 5 pixels a side. The one rule of refineCorners, detectBoard and
/// CalcPOI::tqcvFindCornerSubPix, for callers that check before they call.
inline bool cornerWindowUsable(cv::Size image, int win) {
    const long long needed = 2LL * (win / 2) + 5;
    return win >= kMinCornerWindow && needed <= image.width && needed <= image.height;
}

/// Why a window of side `win` cannot be used on an image of this size, as refineCorners and
/// detectBoard say it ("win 11 needs an image of at least 15 pixels a side, the image is 12x5",
/// "win: the corner refinement needs win >= 2, got 1"); empty when cornerWindowUsable.
TQCV_EXPORTS std::string cornerWindowFault(cv::Size image, int win);

/// A setting as a front end names it: `field` as the reasons write it ("maxIterations"),
/// `name` as the front end's users do ("max_iter", "--max-iter").
struct SettingName {
    const char* field;
    const char* name;
};

/// The reason with the setting it starts with (followed by a colon or a blank) renamed after
/// the table; as it is when it starts with none of the table's fields.
TQCV_EXPORTS std::string renameSetting(const std::string& reason,
                                       const std::vector<SettingName>& names);

/// The range of the resampling kernel's standard deviation (SymmetricOptions::smoothing,
/// CornerOptions::smoothing), in pixels.
constexpr double kMinSmoothing = 0.7;
constexpr double kMaxSmoothing = 10;

/// The smallest patch radius of the point-symmetry refinement (SymmetricOptions::radius).
constexpr int kMinSymmetricRadius = 2;

/// The largest variance (px^2) along either axis of a corner that refineSymmetric calls refined:
/// a standard deviation of half a pixel. Beyond it the patch fixes the crossing too poorly for
/// the point to be taken, whatever it looks like.
constexpr double kMaxCornerVariance = 0.25;

/// The refinement's own systematic error, px along each axis, added to every finite covariance
/// the refinement reports (as kCornerBiasFloor^2 on its diagonal): the error that remains where
/// noise does not explain it, because the crossing's model (straight edges, a Gaussian blur) is
/// not the image's (edges bent by the lens, pixels that integrate light, compression). Measured on
/// rendered boards with the truth known (bench/bench_calibration prints it): without it a quarter
/// to a third of the corners of nearly noise-free views lie outside their 2-sigma ellipse, with it
/// 86 to 98 % of the corners of every rendered condition lie inside.
constexpr double kCornerBiasFloor = 0.002;

/// The covariance of a point whose error has no bound (a flat patch, a single edge, a fit
/// that did not happen): infinite variances.
inline cv::Matx22d unknownCovariance() {
    const double inf = std::numeric_limits<double>::infinity();
    return cv::Matx22d(inf, 0, 0, inf);
}

/// The symmetric patch radius for a whole patch given to the locator: a sixth of its shorter
/// side, the half side of the locator's template (at least 2).
inline int patchRadius(cv::Size patch) {
    return std::max(2, std::min(patch.width, patch.height) / 6);
}

/// Settings of the point-symmetry refinement.
struct SymmetricOptions {
    /// Half side of the compared patch: (2 radius + 1)^2 samples around the point. About a third
    /// of the distance between neighbouring crossings suits a chequerboard; at least
    /// kMinSymmetricRadius.
    int radius = 5;
    /// Standard deviation, in pixels, of the Gaussian through which the image is resampled
    /// between pixel centres (kMinSmoothing to kMaxSmoothing). Wider kernels resample with less
    /// bias from the pixel grid and average more noise, and blur the crossing more.
    double smoothing = 1.0;
    /// Gauss-Newton steps at most, at least 1.
    int maxIterations = 30;
    /// The refinement stops when a step is shorter than this, in pixels.
    double tolerance = 1e-4;
    /// The refinement fails when the point moves farther than this from the start (0: half the
    /// radius, at least 1.5 pixels).
    double maxShift = 0;
};

/// One refined (or measured) corner.
struct CornerFit {
    cv::Point2d point;  ///< the corner
    /// How much the patch around the point looks like a chequerboard crossing, in [-1, 1]:
    /// half of (the correlation of the patch with its 180-degree rotation about the point minus
    /// its correlation with its 90-degree rotation). About 1 for a crossing of square fields,
    /// 0.67 for fields of 45 and 135 degrees, about 0 for the centre of a square or a blob
    /// (both rotations match), for flat patches and for texture, -0.5 on a straight edge.
    double quality = 0;
    /// Correlation of the patch with its 180-degree rotation about the point, in [-1, 1]: 1 for
    /// any point-symmetric patch (crossings, but also centres of squares and blobs).
    double symmetry = 0;
    /// Root mean square of the symmetric difference (patch minus its rotation), grey levels.
    double residual = 0;
    /// Covariance of the point, px^2: [var x, cov xy; cov xy, var y], from the curvature and the
    /// residual of the fit that placed it (the edge model's where it was taken, else the
    /// symmetric difference's), plus the refinement's own systematic error (kCornerBiasFloor)
    /// along each axis. It predicts the error against the true crossing: on rendered boards
    /// (blur, noise, vignetting, slant, lens distortion, JPEG) the error in units of it (the
    /// Mahalanobis distance) has a median of 0.8 to 1.2 and stays within 2 for 86 to 98 % of the
    /// corners. What it does not hold is what lies beyond the image: a board that is not flat,
    /// printed squares that are not square, a lens the camera model does not fit; a calibration
    /// estimates that part from its residuals (residualUncertainty). Symmetric positive definite
    /// for a crossing; unknownCovariance() (infinite) where nothing bounds the error, never 0.
    cv::Matx22d covariance = unknownCovariance();
    int iterations = 0;      ///< steps taken
    bool converged = false;  ///< the last step was below the tolerance
    bool located = false;    ///< refineCorners: the locator's result was the start point
    bool ok = false;         ///< the point was refined (or measured) and is finite
};

/// Refines the centre of point symmetry of a chequerboard crossing from a start point (the
/// locator's result, or any point within about a pixel), on the image itself.
///
/// Two stages. First the symmetric difference: the image is resampled at the current estimate
/// plus every whole-pixel offset of a small patch (radius up to 16) through a Gaussian kernel,
/// so the patch and its 180-degree rotation about the estimate are compared at sub-pixel
/// positions, with no pull towards whole pixels, and Gauss-Newton steps minimise the sum of
/// squared differences between the two. From there a model of the crossing (two straight edges
/// through the centre, each a blurred step recorded by square pixels, and a gain across the patch
/// where the pixels show one) is fitted to the pixels
/// of the whole patch by damped Gauss-Newton, which uses each pixel's own information rather
/// than comparing two noisy halves. Its centre is the result when it agrees with the symmetric
/// estimate (within three standard deviations of their difference, and less than a pixel) and
/// the model is one to trust there: a patch of radius 4 or more, edges that meet at 50 degrees
/// or more, a covariance not far above the symmetric one's; otherwise the symmetric difference
/// on the whole patch decides (on small patches and acute crossings the model moves the centre
/// by tenths of a pixel where the symmetric difference stays within hundredths). Both stages
/// end when a step is below the tolerance. The point is refined (`ok`) only with an error bound
/// that means something: a finite, positive definite covariance of at most
/// kMaxCornerVariance along either axis. Coordinates: pixel centres at whole numbers, as OpenCV's
/// corner functions take them.
///
/// `image`: 8-bit, 16-bit or float, one channel (a region of a larger image keeps the region's
/// coordinates). The patch is made smaller near the image's border, to fit round the start with
/// a pixel to spare; false when it would have a radius below 2 there, or when the estimate
/// moves out of that room. False, with `*fit` holding the last estimate and ok false, when the
/// image or the options are refused (symmetricInputFault), the normal equations are singular
/// (a flat patch, a single edge), the point leaves maxShift or the result has no believable
/// error bound; `*error` (when given) says which.
TQCV_EXPORTS bool refineSymmetric(const cv::Mat& image, cv::Point2d start,
                                  const SymmetricOptions& options, CornerFit* fit,
                                  std::string* error = nullptr);

/// Measures quality, symmetry, residual and covariance at a point without moving it (the
/// same numbers refineSymmetric reports for its result); of the options only radius and
/// smoothing change them, though all must be in range. False as refineSymmetric, and when the
/// patch's pixels are not finite (NaN, infinities, sums that overflow); a flat patch measures
/// quality 0 with unknownCovariance().
TQCV_EXPORTS bool measureSymmetric(const cv::Mat& image, cv::Point2d point,
                                   const SymmetricOptions& options, CornerFit* fit,
                                   std::string* error = nullptr);

/// The point-symmetry corner quality of the crossing that the locator found at `point` of a
/// whole patch (its result less the offset), measured with the patch's radius (patchRadius):
/// the measure by which `tqcv target` and Python's locate_crossing take a result as a crossing
/// (kMinCornerQuality by default). The locator's own quality is high on the middle of a square
/// and on textures too. False, with `quality` left alone, when the window does not fit round
/// the point or the pixels cannot be measured.
TQCV_EXPORTS bool crossingQuality(const cv::Mat& patch, cv::Point2d point, double& quality);

/// Why a crossing the locator found is not taken at the corner-quality gate, in the words of
/// tqcv target and Python's locate_crossing; empty when its crossingQuality at `at` (the point
/// in the patch) is at least `minQuality`, or the gate is off (minQuality -1 or less).
/// `setting` names the gate as the front end does ("--min-quality", "min_quality"); `located`
/// and `locatorQuality` are the locator's result as reported, offset included. `*corner`, when
/// given, is the corner quality, NaN when it cannot be measured there.
TQCV_EXPORTS std::string crossingGateFault(const cv::Mat& patch, cv::Point2d at,
                                           cv::Point2d located, double locatorQuality,
                                           double minQuality, const std::string& setting,
                                           double* corner = nullptr);

/// Why refineSymmetric (or, with `measuring`, measureSymmetric, which names the point "point"
/// rather than "start") refuses to start from this point: the image is empty or not one
/// channel of 8-bit, 16-bit or float pixels, a setting is out of its range, or the point is not
/// finite or lies outside the image. Empty when it takes them; the reason is the one those
/// functions give.
TQCV_EXPORTS std::string symmetricInputFault(const cv::Mat& image, cv::Point2d point,
                                             const SymmetricOptions& options,
                                             bool measuring = false);

/// How the corners of a list are refined.
enum class CornerMethod {
    /// refineSymmetric on a patch of side win from the corner as given; where that gives no
    /// crossing (the point is not refined, or its quality is below kMinCornerQuality), the
    /// locator on a window of 5 x win around the corner (one level, taken above quality
    /// kLocatorAcceptance, as CalcPOI::tqcvFindCornerSubPix's first attempt) and refineSymmetric
    /// from its result, the better crossing of the two kept. A detector's corners (within a
    /// pixel or so) need only the first, which costs a tenth of the locator. The most accurate;
    /// the default.
    Symmetric,
    /// The locator alone, on the same window.
    Locator,
    /// cv::cornerSubPix alone with a window of side win (half window win / 2), no zero zone.
    OpenCV,
    /// CalcPOI::tqcvFindCornerSubPix on each corner by itself, exactly as that function is.
    Legacy,
};

/// One row of the table of corner methods.
struct CornerMethodInfo {
    CornerMethod method;
    const char* name;         ///< "symmetric", "locator", "opencv", "legacy"
    const char* description;  ///< one sentence
};

/// Every method, the default first.
TQCV_EXPORTS const std::vector<CornerMethodInfo>& cornerMethods();
/// The method of this name (letter case ignored), or null.
TQCV_EXPORTS const CornerMethodInfo* findCornerMethod(const char* name);

/// Settings of refineCorners.
struct CornerOptions {
    CornerMethod method = CornerMethod::Symmetric;
    /// Full side of the search window, as the win of CalcPOI::tqcvFindCornerSubPix: the
    /// locator looks at 5 x win pixels around a corner (odd, at most the image, shifted inside
    /// it near a border), the symmetric refinement compares a patch of side win (radius win / 2)
    /// and cv::cornerSubPix uses the half window win / 2. At least 2, and 2 * (win / 2) + 5 must
    /// fit the image's width and height.
    int win = 11;
    /// The symmetric refinement's resampling kernel, steps and tolerance (its radius and
    /// maxShift are taken from win), in the ranges of SymmetricOptions.
    double smoothing = 1.0;
    int maxIterations = 30;
    double tolerance = 1e-4;
    /// cv::cornerSubPix's stopping rule, for the OpenCV and Legacy methods.
    cv::TermCriteria criteria =
        cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.001);
};

/// Refines every corner of the list in a grey image with the chosen method; for the symmetric
/// method there is no OpenCV step after it. Every method's corners get quality, symmetry,
/// residual and covariance measured at their final position with the symmetric patch (so a
/// quality threshold means the same for all methods); `located`, `iterations` and `converged`
/// belong to the locator and the symmetric refinement.
///
/// False, with every corner and `*fits` as they were and `*error` (when given) the reason, for
/// an empty image, one that is not 8-bit with 1, 3 or 4 channels (colour is taken as BGR, as
/// cv::imread reads it), an empty corner list, a window that cannot be used on the image (see
/// CornerOptions::win), a setting out of its range, and a corner that is not finite or lies
/// outside the image (x below 0 or above width - 1, y likewise).
/// Otherwise true: each corner that was refined is moved and has ok set; a corner that could not
/// be refined (the method failed there, the border leaves no room for the patch, or the result
/// lies farther than win / 2 from the given corner, at another crossing) keeps its place and has
/// ok false.
TQCV_EXPORTS bool refineCorners(const cv::Mat& image, std::vector<cv::Point2f>& corners,
                                const CornerOptions& options, std::vector<CornerFit>* fits,
                                std::string* error = nullptr);

/// The same for the library's IplImage hosts, with the parameters of
/// CalcPOI::tqcvFindCornerSubPix: a null image or corner list, or count below 1, is refused.
/// `fits` may be null; otherwise it receives count entries.
TQCV_EXPORTS bool refineCorners(const IplImage* image, CvPoint2D32f* corners, int count,
                                const CornerOptions& options, CornerFit* fits,
                                std::string* error = nullptr);

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_CORNERS_HPP
