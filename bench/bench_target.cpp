// Accuracy and speed of the target locator and of the point-symmetry refinement started from its
// result, on synthetic crossings with exact ground truth, side by side with OpenCV's sub-pixel
// corner refinement. Prints one table, with each method's RMS as a ratio to the locator's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/corners.hpp>
#include <tqcvtools/target.hpp>

#include "bench/crossing_conditions.hpp"
#include "tests/support/synthetic_target.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The refinement compares the largest square round the crossing that the patch holds (with room
// for the resampling kernel and a 2-pixel shift), up to this radius: 50 on the 121 patches, the
// reach of the locator's last pass; 120 on the 363 patches.
constexpr int kMaxSymmetricRadius = 120;

// Half the side less a margin of 10, capped: a side of 121 gives 60 - 10 = 50, and 363 gives 181 -
// 10 = 171, cut to 120.
int symmetricRadius(int side) { return std::min(kMaxSymmetricRadius, (side - 1) / 2 - 10); }

struct Condition {
    int side;
    double dark, light, blur, noise;
};

// One method's error on every patch, NaN where it failed, and its time over every call.
struct Stats {
    double seconds = 0;
    std::vector<double> errors;

    // Called once per patch by every method, failures included, so that index i of errors is patch
    // i in each Stats; onCommon and the common mask rely on this. The time of a failed call still
    // counts.
    void add(bool success, double error, double s) {
        seconds += s;
        errors.push_back(success ? error : NAN);
    }
    // Percentage of finite entries, so a NaN stored by add counts as a failure. The 100.0 in front
    // makes the division a floating-point one. NaN when nothing was recorded.
    double okShare() const {
        return errors.empty() ? NAN
                              : 100.0 * std::count_if(errors.begin(), errors.end(), [](double e) {
                                    return std::isfinite(e);
                                }) / errors.size();
    }
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The errors on the patches every method refined (`common`).
std::vector<double> onCommon(const Stats& s, const std::vector<bool>& common) {
    std::vector<double> out;
    // common must have at least as many entries as errors, one per patch in the same order.
    for (size_t i = 0; i < s.errors.size(); ++i)
        if (common[i]) out.push_back(s.errors[i]);
    return out;
}

// NaN for an empty list, which printRow then shows both as the RMS and as the ratio.
double rmsOf(const std::vector<double>& errors) {
    double sq = 0;
    for (double e : errors) sq += e * e;
    return errors.empty() ? NAN : std::sqrt(sq / errors.size());
}

// `reference`: the locator's RMS on the same patches.
void printRow(const Condition& c, const char* method, const Stats& s,
              const std::vector<bool>& common, double reference) {
    std::vector<double> errors = onCommon(s, common);
    // Sorted for the percentile below; the mean and RMS don't depend on the order.
    std::sort(errors.begin(), errors.end());
    double sum = 0;
    for (double e : errors) sum += e;
    const size_t n = errors.size();
    const double mean = n ? sum / n : NAN, rms = rmsOf(errors);
    // Nearest-rank style, without interpolation: with n = 200 the index is 190, the 191st smallest
    // error. n is tested first because n - 1 would wrap round at 0.
    const double p95 = n ? errors[std::min(n - 1, static_cast<size_t>(0.95 * n))] : NAN;
    // The errors cover only the common patches, while the ok share and the time per call cover
    // every patch recorded for the method.
    std::printf(
        "| %4d | %3.0f/%3.0f | %4.1f | %5.1f | %-22s | %6.1f | %5zu | %6.4f | %6.4f | %6.4f | "
        "%6.2f | %8.1f |\n",
        c.side, c.dark, c.light, c.blur, c.noise, method, s.okShare(), n, mean, rms, p95,
        rms / reference, 1e6 * s.seconds / s.errors.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int patches = argc > 1 ? std::atoi(argv[1]) : 200;
    // A second argument keeps only the patches of that size (363 or 121).
    const int onlySide = argc > 2 ? std::atoi(argv[2]) : 0;
    // Half of the window: 2 * 5 + 1 = 11 pixels a side.
    const cv::Size half(5, 5);
    const cv::TermCriteria criteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 40, 0.001);

    tqcv::SymmetricOptions symmetric;
    symmetric.maxShift = 2;
    std::printf(
        "Locator: 363 patches two levels, 121 patches one level; symmetric: tqcv::refineSymmetric "
        "from the locator's result, patch radius %d on 363 patches and %d on 121 (the largest the "
        "patch holds, up to %d), resampling sigma %.1f; cornerSubPix: window 11x11, no zero zone, "
        "40 iterations / "
        "0.001. %d patches per row, rotation uniform in [0, 90) degrees, crossing uniform within "
        "+-%.0f px of the middle.\nok: the share of patches each method refined; errors in pixels "
        "(Euclidean) over the patches every method of the condition refined (their number beside "
        "it), so that all rows measure the same crossings; x: RMS over the locator's RMS on them; "
        "the symmetric row's time is its own, on top of the locator's.\n\n",
        symmetricRadius(363), symmetricRadius(121), kMaxSymmetricRadius, symmetric.smoothing,
        patches, tqcv::bench::kSpread);
    std::printf(
        "| size | fields  | blur | noise | method                 |  ok %%  | same  |  mean  "
        "|  rms   |  p95   |   x    | us/call  |\n");
    std::printf(
        "|------|---------|------|-------|------------------------|--------|-------|--------|-"
        "-------|--------|--------|----------|\n");

    for (int side : tqcv::bench::kPatchSides) {
        if (onlySide && side != onlySide) continue;
        for (const tqcv::bench::Field& f : tqcv::bench::kFields) {
            for (const tqcv::bench::Degradation& d : tqcv::bench::kDegradations) {
                const Condition c{side, f.dark, f.light, d.blur, d.noise};
                // The seed depends on the condition alone, so a row sees the same patches whether
                // or not other sizes are skipped, and a larger patch count only extends the
                // sequence. Side 121, dark 40, blur 2.5, noise 10 gives 121000 + 400 + 17.5 + 10,
                // truncated to 121427.
                cv::RNG rng(static_cast<uint64>(side * 1000 + f.dark * 10 + d.blur * 7 + d.noise));
                Stats locator, refined, fromMiddle, fromTruth;
                symmetric.radius = symmetricRadius(side);
                // One locator serves all patches of a condition, and its construction stays
                // outside the timed calls.
                CalcPOI poi;
                for (int k = 0; k < patches; ++k) {
                    const tqcv::test::TargetSpec s = tqcv::bench::randomCrossing(side, f, d, rng);
                    // Pixel centres have whole coordinates, so the middle of 121 pixels is 60 and
                    // that of 363 is 181.
                    const double middle = (side - 1) / 2.0;
                    cv::Mat patch = tqcv::test::renderTarget(s);
                    // Only a header over the pixels of patch, which must stay alive and
                    // unreallocated while ipl is used.
                    IplImage ipl = cvIplImage(patch);

                    double x = 0, y = 0, q = 0;
                    auto t0 = Clock::now();
                    const bool ok = poi.run(&ipl, x, y, q, side == 363 ? 2 : 1, nullptr, nullptr);
                    locator.add(ok, std::hypot(x - s.cx, y - s.cy), since(t0));
                    // The refinement starts from x and y, so it runs only where the locator
                    // succeeded.
                    if (ok) {
                        tqcv::CornerFit fit;
                        t0 = Clock::now();
                        const bool good =
                            tqcv::refineSymmetric(patch, cv::Point2d(x, y), symmetric, &fit);
                        refined.add(good, std::hypot(fit.point.x - s.cx, fit.point.y - s.cy),
                                    since(t0));
                    } else {
                        // Keeps refined aligned with the other lists; the error becomes NaN, and
                        // the patch enters the time per call with 0 seconds.
                        refined.add(false, 0, 0);
                    }

                    // Two starting points: the patch middle, up to kSpread away on each axis, and
                    // the true crossing rounded to whole pixels, at most half a pixel away on each
                    // axis.
                    const cv::Point2f seeds[] = {
                        cv::Point2f(static_cast<float>(middle), static_cast<float>(middle)),
                        cv::Point2f(static_cast<float>(std::round(s.cx)),
                                    static_cast<float>(std::round(s.cy)))};
                    // Same order as seeds, since one index picks from both.
                    Stats* targets[] = {&fromMiddle, &fromTruth};
                    for (int i = 0; i < 2; ++i) {
                        // A fresh vector for each seed, because cornerSubPix overwrites the points
                        // with its result.
                        std::vector<cv::Point2f> corner{seeds[i]};
                        t0 = Clock::now();
                        cv::cornerSubPix(patch, corner, half, cv::Size(-1, -1), criteria);
                        // cornerSubPix reports no status, so each call is recorded as a success,
                        // and its ok share says nothing about accuracy.
                        targets[i]->add(true, std::hypot(corner[0].x - s.cx, corner[0].y - s.cy),
                                        since(t0));
                    }
                }
                // Only the locator and the refinement can fail here, so they alone decide which
                // patches are compared.
                std::vector<bool> common(static_cast<size_t>(patches));
                for (size_t i = 0; i < common.size(); ++i)
                    common[i] =
                        std::isfinite(locator.errors[i]) && std::isfinite(refined.errors[i]);
                // Computed once from the locator's errors and shared by the four rows, so the
                // locator's own ratio is 1 unless its RMS is 0 or no patch is common.
                const double reference = rmsOf(onCommon(locator, common));
                printRow(c, "CalcPOI::run", locator, common, reference);
                printRow(c, "symmetric", refined, common, reference);
                printRow(c, "cornerSubPix (middle)", fromMiddle, common, reference);
                printRow(c, "cornerSubPix (truth)", fromTruth, common, reference);
            }
        }
    }
    return 0;
}
