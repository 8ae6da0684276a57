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

int symmetricRadius(int side) { return std::min(kMaxSymmetricRadius, (side - 1) / 2 - 10); }

struct Condition {
    int side;
    double dark, light, blur, noise;
};

struct Stats {
    int calls = 0, ok = 0;
    double seconds = 0;
    std::vector<double> errors;

    void add(bool success, double error, double s) {
        ++calls;
        seconds += s;
        if (!success) return;
        ++ok;
        errors.push_back(error);
    }
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double rmsOf(const Stats& s) {
    double sq = 0;
    for (double e : s.errors) sq += e * e;
    return s.errors.empty() ? NAN : std::sqrt(sq / s.errors.size());
}

// `reference`: the locator's RMS on the same patches.
void printRow(const Condition& c, const char* method, Stats& s, double reference) {
    std::sort(s.errors.begin(), s.errors.end());
    double sum = 0;
    for (double e : s.errors) sum += e;
    const size_t n = s.errors.size();
    const double mean = n ? sum / n : NAN, rms = rmsOf(s);
    const double p95 = n ? s.errors[std::min(n - 1, static_cast<size_t>(0.95 * n))] : NAN;
    std::printf(
        "| %4d | %3.0f/%3.0f | %4.1f | %5.1f | %-22s | %6.1f | %6.4f | %6.4f | %6.4f | %6.2f | "
        "%8.1f |\n",
        c.side, c.dark, c.light, c.blur, c.noise, method, 100.0 * s.ok / s.calls, mean, rms, p95,
        rms / reference, 1e6 * s.seconds / s.calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int patches = argc > 1 ? std::atoi(argv[1]) : 200;
    // A second argument keeps only the patches of that size (363 or 121).
    const int onlySide = argc > 2 ? std::atoi(argv[2]) : 0;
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
        "+-%.0f px of the middle.\nErrors in pixels (Euclidean) over successful calls; x: RMS "
        "over the locator's RMS on the same patches; the symmetric row's time is its own, on top "
        "of the locator's.\n\n",
        symmetricRadius(363), symmetricRadius(121), kMaxSymmetricRadius, symmetric.smoothing,
        patches, tqcv::bench::kSpread);
    std::printf(
        "| size | fields  | blur | noise | method                 |  ok %%  |  mean  |  rms   "
        "|  p95   |   x    | us/call  |\n");
    std::printf(
        "|------|---------|------|-------|------------------------|--------|--------|-"
        "-------|--------|--------|----------|\n");

    for (int side : tqcv::bench::kPatchSides) {
        if (onlySide && side != onlySide) continue;
        for (const tqcv::bench::Field& f : tqcv::bench::kFields) {
            for (const tqcv::bench::Degradation& d : tqcv::bench::kDegradations) {
                const Condition c{side, f.dark, f.light, d.blur, d.noise};
                cv::RNG rng(static_cast<uint64>(side * 1000 + f.dark * 10 + d.blur * 7 + d.noise));
                Stats locator, refined, fromMiddle, fromTruth;
                symmetric.radius = symmetricRadius(side);
                CalcPOI poi;
                for (int k = 0; k < patches; ++k) {
                    const tqcv::test::TargetSpec s = tqcv::bench::randomCrossing(side, f, d, rng);
                    const double middle = (side - 1) / 2.0;
                    cv::Mat patch = tqcv::test::renderTarget(s);
                    IplImage ipl = cvIplImage(patch);

                    double x = 0, y = 0, q = 0;
                    auto t0 = Clock::now();
                    const bool ok = poi.run(&ipl, x, y, q, side == 363 ? 2 : 1, nullptr, nullptr);
                    locator.add(ok, std::hypot(x - s.cx, y - s.cy), since(t0));
                    if (ok) {
                        tqcv::CornerFit fit;
                        t0 = Clock::now();
                        const bool good =
                            tqcv::refineSymmetric(patch, cv::Point2d(x, y), symmetric, &fit);
                        refined.add(good, std::hypot(fit.point.x - s.cx, fit.point.y - s.cy),
                                    since(t0));
                    } else {
                        refined.add(false, 0, 0);
                    }

                    const cv::Point2f seeds[] = {
                        cv::Point2f(static_cast<float>(middle), static_cast<float>(middle)),
                        cv::Point2f(static_cast<float>(std::round(s.cx)),
                                    static_cast<float>(std::round(s.cy)))};
                    Stats* targets[] = {&fromMiddle, &fromTruth};
                    for (int i = 0; i < 2; ++i) {
                        std::vector<cv::Point2f> corner{seeds[i]};
                        t0 = Clock::now();
                        cv::cornerSubPix(patch, corner, half, cv::Size(-1, -1), criteria);
                        targets[i]->add(true, std::hypot(corner[0].x - s.cx, corner[0].y - s.cy),
                                        since(t0));
                    }
                }
                const double reference = rmsOf(locator);
                printRow(c, "CalcPOI::run", locator, reference);
                printRow(c, "symmetric (new)", refined, reference);
                printRow(c, "cornerSubPix (middle)", fromMiddle, reference);
                printRow(c, "cornerSubPix (truth)", fromTruth, reference);
            }
        }
    }
    return 0;
}
