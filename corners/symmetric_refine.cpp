// The point-symmetry refinement of a chequerboard crossing: the symmetric difference on a small
// patch brings the estimate to the crossing, the edge model on the whole patch refines it where
// it is reliable; quality and covariance of the result, and the same at a fixed point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/corners.hpp>

#include "corners/edge_model.hpp"
#include "corners/input_checks.hpp"
#include "corners/scratch.hpp"
#include "corners/symmetric_fit.hpp"

namespace tqcv {
namespace {

using detail::EdgeModel;
using detail::Scratch;
using detail::SymmetricFit;

// A step longer than this is shortened: the symmetric difference is only close to quadratic
// within about an edge's width of the optimum.
constexpr double kMaxStep = 1.0;
// Halvings of a step that made the difference larger; the last half is taken as it is.
constexpr int kMaxHalvings = 6;  // per step
// Radius of the symmetric difference that brings the estimate to the crossing before the edge
// model takes the whole patch: large enough to reach it from a pixel away through noise, small
// enough to cost little.
constexpr int kFirstRadius = 16;
// Step length (px) at which the symmetric difference on the small patch hands over to the model.
constexpr double kFirstTolerance = 5e-3;
// The edge model's centre is never taken this far (px) from the symmetric estimate, and always
// this close to it.
constexpr double kModelAgreement = 1.0;
constexpr double kAgreementFloor = 0.003;
// Where the edge model is worse than the symmetric difference it starts from (measured on
// rendered crossings): on squares of radius below 4 its parameters rest on too few
// pixels, and for edges meeting at less than 50 degrees the blurred edges overlap round the
// centre, both moving it by tenths of a pixel where the symmetric difference stays within
// hundredths. Nor is it taken when it claims a variance far above the symmetric one's.
constexpr int kMinModelRadius = 4;
constexpr double kMinModelEdgeSine = 0.766;  // sin 50 degrees
constexpr double kModelVarianceRatio = 4;
// The model's steps when it measures at a fixed point: the caller's tolerance and iterations
// belong to the refinement, and a measurement gives the same numbers whatever they are.
constexpr double kMeasureTolerance = 1e-4;
constexpr int kMeasureIterations = 30;

// The reported covariance: the fit's, with the refinement's own systematic error added where it
// is finite (an unknown one stays infinite).
cv::Matx22d withBiasFloor(const cv::Matx22d& v) {
    const double floor = kCornerBiasFloor * kCornerBiasFloor;
    if (!std::isfinite(v(0, 0)) || !std::isfinite(v(1, 1))) return v;
    return v + cv::Matx22d(floor, 0, 0, floor);
}

// A covariance that bounds an error: finite, symmetric and positive definite.
bool believable(const cv::Matx22d& v) {
    const double det = v(0, 0) * v(1, 1) - v(0, 1) * v(1, 0);
    return std::isfinite(v(0, 0)) && std::isfinite(v(1, 1)) && std::isfinite(v(0, 1)) &&
           v(0, 0) > 0 && v(1, 1) > 0 && det > 0 && std::isfinite(det);
}

// Why a refined point is not taken: nothing bounds its error (the steps stop at once on a flat
// patch or a single edge), it did not converge, or its error bound is too wide.
std::string unrefinedReason(const CornerFit& fit, int maxIterations) {
    if (!std::isfinite(fit.point.x) || !std::isfinite(fit.point.y) || !std::isfinite(fit.quality) ||
        !std::isfinite(fit.residual))
        return "the result is not finite";
    if (!believable(fit.covariance))
        return "the patch bounds the point's error in no direction (a flat patch or a single "
               "edge)";
    if (!fit.converged) return "no convergence within " + std::to_string(maxIterations) + " steps";
    return "the point's variance " +
           detail::numberText(std::max(fit.covariance(0, 0), fit.covariance(1, 1))) +
           " px^2 is above " + detail::numberText(kMaxCornerVariance) +
           ": the patch fixes the crossing too poorly";
}

const char* const kNoRoom =
    "the image's border leaves no room round the point for a patch of radius 2";
const char* const kLeftRoom = "the estimate left the room the image's border leaves for the patch";

// The square of radius `radius` round `mid` as float, and its top-left corner; empty when it
// does not fit the image. A view of `fit`'s float pixels where they hold the square, of a float
// image itself, else a converted copy.
cv::Mat floatSquare(const cv::Mat& image, cv::Point mid, int radius, const SymmetricFit& fit,
                    cv::Point* origin) {
    const cv::Rect box(mid.x - radius, mid.y - radius, 2 * radius + 1, 2 * radius + 1);
    if (radius < 2 || (box & cv::Rect(0, 0, image.cols, image.rows)) != box) return cv::Mat();
    *origin = box.tl();
    const cv::Rect held = box - fit.origin();
    if (fit.usable() && (held & cv::Rect(0, 0, fit.pixels().cols, fit.pixels().rows)) == held)
        return fit.pixels()(held);
    if (image.depth() == CV_32F) return image(box);
    cv::Mat out = Scratch::local().take(Scratch::kModel, box.height, box.width);
    image(box).convertTo(out, CV_32F);
    return out;
}

// The largest square radius round the whole pixel nearest c that the image holds, at most
// `wanted`.
int modelRadius(const cv::Mat& image, cv::Point2d c, int wanted) {
    const int x = cvRound(c.x), y = cvRound(c.y);
    return std::min({wanted, x, y, image.cols - 1 - x, image.rows - 1 - y});
}

// Whether the edge model's result can be taken: a model that fits where it is reliable (see
// kMinModelRadius) with a finite, positive definite covariance not far above the symmetric
// estimate's, and a centre m that agrees with the symmetric estimate c of the small patch:
// closer than three standard deviations of their difference (each estimate's covariance, the
// symmetric one from its sums at c) and a floor that allows for the small patch's own bias on
// clean images, and never a pixel or more apart. A model that locked onto pixel-grid effects
// (edges along rows or diagonals, whose pixels all see the misfit alike) or onto noise fails
// this and the symmetric difference on the whole patch decides.
bool agrees(const EdgeModel& model, cv::Point2d c, const SymmetricFit& first,
            const SymmetricFit::Sums& sums) {
    if (!(model.edgeSine() >= kMinModelEdgeSine)) return false;
    const cv::Point2d m = model.centre();
    const double distance = std::hypot(m.x - c.x, m.y - c.y);
    if (!(distance < kModelAgreement)) return false;
    const cv::Matx22d modelCovariance = model.covariance();
    if (!believable(modelCovariance)) return false;
    CornerFit symmetric;
    first.describe(sums, &symmetric);
    const double symmetricVariance = symmetric.covariance(0, 0) + symmetric.covariance(1, 1);
    const double modelVariance = modelCovariance(0, 0) + modelCovariance(1, 1);
    if (!(modelVariance <= kModelVarianceRatio * symmetricVariance)) return false;
    // A gain across the patch moves the symmetric estimate, which takes the two halves' levels
    // as equal, by up to tenths of a pixel; the model that fitted it is the one to trust.
    if (model.gainFitted()) return true;
    return distance * distance <=
           9 * (symmetricVariance + modelVariance) + kAgreementFloor * kAgreementFloor;
}

// Outcome of the symmetric Gauss-Newton steps.
struct Steps {
    cv::Point2d point;
    SymmetricFit::Sums sums;
    int iterations = 0;
    bool converged = false;
    bool left = false;  // the estimate left maxShift or the room the patch has
};

// Gauss-Newton steps on the symmetric difference of `f` from `from`; maxShift counts from the
// fit's start.
Steps symmetricSteps(SymmetricFit& f, cv::Point2d from, const SymmetricOptions& options) {
    Steps out;
    const cv::Point2d start = f.start();
    cv::Point2d c = from;
    SymmetricFit::Sums s = f.evaluate(c);
    out.point = c;
    out.sums = s;
    if (!s.inside) {
        out.left = true;
        return out;
    }
    while (out.iterations < options.maxIterations) {
        const double det = s.a11 * s.a22 - s.a12 * s.a12;
        const double trace = s.a11 + s.a22;
        // A flat patch or a single straight edge leaves a direction without information.
        if (!(trace > 0) || !(det > 1e-12 * trace * trace)) break;
        cv::Point2d step(-(s.a22 * s.g1 - s.a12 * s.g2) / det,
                         -(s.a11 * s.g2 - s.a12 * s.g1) / det);
        double length = std::hypot(step.x, step.y);
        if (!std::isfinite(length)) break;
        if (length > kMaxStep) {
            step *= kMaxStep / length;
            length = kMaxStep;
        }
        ++out.iterations;
        if (length < options.tolerance) {
            // A step below the tolerance is taken as it is; the numbers measured before it
            // stand for the result, which is closer than the tolerance.
            if (std::hypot(c.x + step.x - start.x, c.y + step.y - start.y) > f.maxShift()) break;
            c += step;
            out.converged = true;
            break;
        }
        SymmetricFit::Sums t;
        cv::Point2d next;
        // Slope of the difference along the step at c (the difference is the sum of squared
        // residuals, its gradient 2 J^T r).
        const double slope = 2 * (s.g1 * step.x + s.g2 * step.y);
        for (int halving = 0;; ++halving) {
            next = c + step;
            if (std::hypot(next.x - start.x, next.y - start.y) > f.maxShift()) {
                out.point = c;
                out.sums = s;
                out.left = true;
                return out;
            }
            t = f.evaluate(next);
            if (!t.inside) break;
            if (halving == 0 && slope < 0) {
                // Noise in the image adds to the curvature Gauss-Newton sees, so its steps fall
                // short by a constant factor where the image is noisy and the iteration would
                // crawl. The parabola through the difference at c, its slope there and the
                // difference after the step gives a better length along the same direction.
                const double bend = t.energy - s.energy - slope;
                const double alpha = bend > 0 ? std::clamp(-slope / (2 * bend), 0.1, 4.0) : 1.0;
                const cv::Point2d longer = c + step * alpha;
                if (std::fabs(alpha - 1) > 0.15 &&
                    std::hypot(longer.x - start.x, longer.y - start.y) <= f.maxShift()) {
                    const SymmetricFit::Sums u = f.evaluate(longer);
                    if (u.inside && u.energy < t.energy) {
                        t = u;
                        step *= alpha;
                        next = longer;
                    }
                }
            }
            // A step that makes the difference larger overshot: try half of it.
            if (t.energy <= s.energy * (1 + 1e-9) || halving == kMaxHalvings) break;
            step *= 0.5;
        }
        if (!t.inside) break;
        c = next;
        s = t;
        if (std::hypot(step.x, step.y) < options.tolerance) {
            out.converged = true;
            break;
        }
    }
    out.point = c;
    out.sums = s;
    return out;
}

}  // namespace

bool measureSymmetric(const cv::Mat& image, cv::Point2d point, const SymmetricOptions& options,
                      CornerFit* fit, std::string* error) {
    CV_Assert(fit != nullptr);
    *fit = CornerFit();
    fit->point = point;
    if (const std::string fault = symmetricInputFault(image, point, options, true); !fault.empty())
        return detail::refuse(error, fault);
    SymmetricOptions o = options;
    o.maxShift = 1e-3;  // the point does not move: no room is kept for steps
    SymmetricFit f(image, point, o, Scratch::kWhole);
    if (!f.usable()) return detail::refuse(error, kNoRoom);
    const SymmetricFit::Sums s = f.evaluate(point);
    if (!s.inside) return detail::refuse(error, kNoRoom);
    f.describe(s, fit);
    // Where the edge model fits a crossing round the point, the covariance is the model's, as
    // refineSymmetric reports it.
    cv::Point origin;
    const int r = modelRadius(image, point, options.radius);
    const cv::Mat pixels =
        floatSquare(image, cv::Point(cvRound(point.x), cvRound(point.y)), r, f, &origin);
    if (!pixels.empty() && r >= kMinModelRadius) {
        EdgeModel model(pixels, origin);
        if (model.fit(point, r, true, kMeasureTolerance, kMeasureIterations) &&
            model.edgeSine() >= kMinModelEdgeSine && believable(model.covariance()))
            fit->covariance = model.covariance();
    }
    fit->covariance = withBiasFloor(fit->covariance);
    // Pixels that are not finite (NaN, infinities, or sums that overflow) measure nothing.
    fit->ok = std::isfinite(fit->quality) && std::isfinite(fit->symmetry) &&
              std::isfinite(fit->residual) && !std::isnan(fit->covariance(0, 0)) &&
              !std::isnan(fit->covariance(0, 1)) && !std::isnan(fit->covariance(1, 1));
    if (!fit->ok) return detail::refuse(error, "the patch's pixels are not finite");
    return true;
}

bool refineSymmetric(const cv::Mat& image, cv::Point2d start, const SymmetricOptions& options,
                     CornerFit* fit, std::string* error) {
    CV_Assert(fit != nullptr);
    *fit = CornerFit();
    fit->point = start;
    if (const std::string fault = symmetricInputFault(image, start, options); !fault.empty())
        return detail::refuse(error, fault);
    SymmetricFit full(image, start, options, Scratch::kWhole);
    if (!full.usable()) return detail::refuse(error, kNoRoom);

    // First the symmetric difference on a small patch: it needs no model of the crossing and
    // reaches it from a pixel away; then the edge model on the whole patch from there.
    SymmetricOptions small = options;
    small.radius = std::min(full.radius(), kFirstRadius);
    SymmetricFit first(image, start, small, Scratch::kFirst);
    // The edge model refines the centre further: this stage only has to bring it well within
    // the model's reach.
    SymmetricOptions loose = options;
    loose.tolerance = std::max(options.tolerance, kFirstTolerance);
    Steps steps = symmetricSteps(first, start, loose);
    fit->iterations = steps.iterations;
    cv::Point2d c = steps.point;
    bool modelled = false;
    cv::Matx22d covariance;
    if (steps.converged) {
        cv::Point origin;
        const int r = modelRadius(image, c, options.radius);
        const cv::Mat pixels =
            floatSquare(image, cv::Point(cvRound(c.x), cvRound(c.y)), r, full, &origin);
        if (!pixels.empty()) {
            EdgeModel model(pixels, origin);
            if (r >= kMinModelRadius &&
                model.fit(c, r, false, options.tolerance, std::max(options.maxIterations, 1))) {
                const cv::Point2d m = model.centre();
                // The model's centre is taken when it agrees with the symmetric one, lies within
                // the caller's limit and inside the room the patch has; else the symmetric
                // difference decides.
                if (agrees(model, c, first, steps.sums) &&
                    std::hypot(m.x - start.x, m.y - start.y) <= full.maxShift() && full.holds(m)) {
                    c = m;
                    covariance = model.covariance();
                    modelled = true;
                }
            }
            fit->iterations += model.iterations();
        }
        if (!modelled && first.radius() < full.radius()) {
            // No model fits: the symmetric difference on the whole patch.
            steps = symmetricSteps(full, c, options);
            fit->iterations += steps.iterations;
            c = steps.point;
        }
    }
    fit->point = c;
    const SymmetricFit::Sums s = full.evaluate(c, !modelled);
    if (!s.inside) return detail::refuse(error, kLeftRoom);
    full.describe(s, fit);
    if (modelled) fit->covariance = covariance;
    fit->covariance = withBiasFloor(fit->covariance);
    if (steps.left)
        return detail::refuse(error, steps.sums.inside ? "the point moved farther than " +
                                                             detail::numberText(full.maxShift()) +
                                                             " px from the start (maxShift)"
                                                       : std::string(kLeftRoom));
    fit->converged = steps.converged;
    // A corner is taken only with an error bound that means something.
    fit->ok = fit->converged && std::isfinite(c.x) && std::isfinite(c.y) &&
              std::isfinite(fit->quality) && std::isfinite(fit->residual) &&
              believable(fit->covariance) &&
              std::max(fit->covariance(0, 0), fit->covariance(1, 1)) <= kMaxCornerVariance;
    if (!fit->ok) return detail::refuse(error, unrefinedReason(*fit, options.maxIterations));
    return true;
}

bool crossingQuality(const cv::Mat& patch, cv::Point2d point, double& quality) {
    SymmetricOptions options;
    options.radius = patchRadius(patch.size());
    CornerFit fit;
    if (!measureSymmetric(patch, point, options, &fit)) return false;
    quality = fit.quality;
    return true;
}

std::string crossingGateFault(const cv::Mat& patch, cv::Point2d at, cv::Point2d located,
                              double locatorQuality, double minQuality, const std::string& setting,
                              double* corner) {
    double quality = std::numeric_limits<double>::quiet_NaN();
    const bool measured = crossingQuality(patch, at, quality);
    if (corner) *corner = quality;
    if (minQuality <= -1) return "";
    const std::string prefix = "not taken as a chequerboard crossing: ";
    if (!measured)
        return prefix +
               "its corner quality cannot be measured there (the crossing is too near the "
               "patch's border)";
    if (quality >= minQuality) return "";
    auto fixed = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", v);
        return std::string(text);
    };
    return prefix + "corner quality " + fixed(quality) + " is below " + setting + " " +
           detail::numberText(minQuality) + " (the locator's quality is " + fixed(locatorQuality) +
           ", at x=" + fixed(located.x) + " y=" + fixed(located.y) + ")";
}

}  // namespace tqcv
