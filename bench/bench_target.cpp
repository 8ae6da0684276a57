// Accuracy and speed of the target locator on synthetic crossings with exact ground truth,
// side by side with OpenCV's sub-pixel corner refinement. Prints one table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tqcvtools/target.hpp>
#include <vector>

#include "tests/support/synthetic_target.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

void printRow(const Condition& c, const char* method, Stats& s) {
    std::sort(s.errors.begin(), s.errors.end());
    double sum = 0, sq = 0;
    for (double e : s.errors) {
        sum += e;
        sq += e * e;
    }
    const size_t n = s.errors.size();
    const double mean = n ? sum / n : NAN, rms = n ? std::sqrt(sq / n) : NAN;
    const double p95 = n ? s.errors[std::min(n - 1, static_cast<size_t>(0.95 * n))] : NAN;
    std::printf(
        "| %4d | %3.0f/%3.0f | %4.1f | %5.1f | %-22s | %6.1f | %6.3f | %6.3f | %6.3f | %8.1f |\n",
        c.side, c.dark, c.light, c.blur, c.noise, method, 100.0 * s.ok / s.calls, mean, rms, p95,
        1e6 * s.seconds / s.calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int patches = argc > 1 ? std::atoi(argv[1]) : 200;
    const double spread = 3.0;  // crossing within this many pixels of the patch middle
    const std::pair<double, double> fields[] = {{40, 210}, {100, 140}};
    const std::pair<double, double> degradations[] = {
        {0, 0}, {1.0, 5}, {2.5, 10}, {0, 10}, {2.5, 0}};
    const cv::Size half(5, 5);
    const cv::TermCriteria criteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 40, 0.001);

    std::printf(
        "Locator: 363 patches two levels, 121 patches one level; cornerSubPix: window "
        "11x11, no zero zone, 40 iterations / 0.001. %d patches per row, rotation "
        "uniform in [0, 90) degrees, crossing uniform within +-%.0f px of the middle.\n"
        "Errors in pixels (Euclidean) over successful calls.\n\n",
        patches, spread);
    std::printf(
        "| size | fields  | blur | noise | method                 |  ok %%  |  mean  |  rms   "
        "|  p95   | us/call  |\n");
    std::printf(
        "|------|---------|------|-------|------------------------|--------|--------|-"
        "-------|--------|----------|\n");

    for (int side : {363, 121}) {
        for (const auto& f : fields) {
            for (const auto& d : degradations) {
                const Condition c{side, f.first, f.second, d.first, d.second};
                cv::RNG rng(
                    static_cast<uint64>(side * 1000 + f.first * 10 + d.first * 7 + d.second));
                Stats locator, fromMiddle, fromTruth;
                CalcPOI poi;
                for (int k = 0; k < patches; ++k) {
                    tqcv_test::TargetSpec s;
                    s.width = s.height = side;
                    const double middle = (side - 1) / 2.0;
                    s.cx = middle + rng.uniform(-spread, spread);
                    s.cy = middle + rng.uniform(-spread, spread);
                    s.angleDeg = rng.uniform(0.0, 90.0);
                    s.dark = c.dark;
                    s.light = c.light;
                    s.blurSigma = c.blur;
                    s.noiseSigma = c.noise;
                    s.seed = rng.next();
                    cv::Mat patch = tqcv_test::renderTarget(s);
                    IplImage ipl = cvIplImage(patch);

                    double x = 0, y = 0, q = 0;
                    auto t0 = Clock::now();
                    const bool ok = poi.run(&ipl, x, y, q, side == 363 ? 2 : 1, nullptr, nullptr);
                    locator.add(ok, std::hypot(x - s.cx, y - s.cy), since(t0));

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
                printRow(c, "CalcPOI::run", locator);
                printRow(c, "cornerSubPix (middle)", fromMiddle);
                printRow(c, "cornerSubPix (truth)", fromTruth);
            }
        }
    }
    return 0;
}
