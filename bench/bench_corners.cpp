// Corner refinement on synthetic chequerboards with many crossings at known positions:
// tqcvFindCornerSubPix against cv::cornerSubPix alone, same window. Prints one table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/target.hpp>

#include "tests/support/synthetic_target.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    int calls = 0, ok = 0;
    double seconds = 0, sum = 0, sq = 0, worst = 0;

    void add(bool success, double error, double s) {
        ++calls;
        seconds += s;
        if (!success) return;
        ++ok;
        sum += error;
        sq += error * error;
        worst = std::max(worst, error);
    }
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void printRow(double blur, double noise, const char* method, const Stats& s) {
    std::printf("| %4.1f | %5.1f | %-21s | %6d | %6.1f | %6.3f | %6.3f | %6.3f | %8.1f |\n", blur,
                noise, method, s.calls, 100.0 * s.ok / s.calls, s.ok ? s.sum / s.ok : NAN,
                s.ok ? std::sqrt(s.sq / s.ok) : NAN, s.worst, 1e6 * s.seconds / s.calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::atoi(argv[1]) : 3;
    const int win = 11;
    const CvTermCriteria criteria = cvTermCriteria(CV_TERMCRIT_EPS + CV_TERMCRIT_ITER, 40, 0.001);
    const std::pair<double, double> degradations[] = {
        {0, 0}, {1.0, 0}, {1.0, 5}, {2.0, 5}, {2.0, 10}};

    std::printf(
        "640x480 chequerboards, squares of 40 px, fields 40/210, rotation uniform in "
        "[0, 90) degrees, %d images per row; every crossing at least 30 px inside, "
        "seeded 1 to 3 px off in a random direction. Window %dx%d (cornerSubPix half "
        "window 5), no zero zone, 40 iterations / 0.001. Errors in pixels over "
        "successful calls.\n\n",
        images, win, win);
    std::printf(
        "| blur | noise | method                | corners |  ok %%  |  mean  |  rms   "
        "| worst  | us/corner |\n");
    std::printf(
        "|------|-------|-----------------------|---------|--------|--------|--------|-"
        "-------|-----------|\n");

    for (const auto& d : degradations) {
        cv::RNG rng(static_cast<uint64>(1000 + d.first * 100 + d.second));
        Stats ours, opencv;
        CalcPOI poi;
        for (int k = 0; k < images; ++k) {
            tqcv::test::TargetSpec s;
            s.width = 640;
            s.height = 480;
            s.cx = 320 + rng.uniform(-20.0, 20.0);
            s.cy = 240 + rng.uniform(-20.0, 20.0);
            s.squareSide = 40;
            s.angleDeg = rng.uniform(0.0, 90.0);
            s.blurSigma = d.first;
            s.noiseSigma = d.second;
            s.seed = rng.next();
            cv::Mat img = tqcv::test::renderTarget(s);
            IplImage ipl = cvIplImage(img);
            for (const cv::Point2d& truth : tqcv::test::crossings(s, 30)) {
                const double r = rng.uniform(1.0, 3.0), a = rng.uniform(0.0, 2 * CV_PI);
                const cv::Point2f seed(static_cast<float>(truth.x + r * std::cos(a)),
                                       static_cast<float>(truth.y + r * std::sin(a)));

                CvPoint2D32f corner = cvPoint2D32f(seed.x, seed.y);
                auto t0 = Clock::now();
                const bool ok = poi.tqcvFindCornerSubPix(&ipl, &corner, 1, cvSize(win, win),
                                                         cvSize(-1, -1), criteria);
                ours.add(ok, std::hypot(corner.x - truth.x, corner.y - truth.y), since(t0));

                std::vector<cv::Point2f> pts{seed};
                t0 = Clock::now();
                cv::cornerSubPix(img, pts, cv::Size(win / 2, win / 2), cv::Size(-1, -1),
                                 cv::TermCriteria(criteria));
                opencv.add(true, std::hypot(pts[0].x - truth.x, pts[0].y - truth.y), since(t0));
            }
        }
        printRow(d.first, d.second, "tqcvFindCornerSubPix", ours);
        printRow(d.first, d.second, "cv::cornerSubPix", opencv);
    }
    return 0;
}
