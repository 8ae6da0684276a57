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

// Errors of one method over a set of corners, and its time over every call.
struct Stats {
    // An error enters these sums only through add(), while seconds is raised directly, so corners
    // can be smaller than the number of calls timed.
    int corners = 0;
    double seconds = 0, sum = 0, sq = 0, worst = 0;

    // Keeps running sums, so no list of errors is needed: errors of 3 and 4 leave sum 7 and sq 25,
    // from which printRow gets mean 3.5 and rms sqrt(12.5), about 3.54.
    void add(double error) {
        ++corners;
        sum += error;
        sq += error * error;
        worst = std::max(worst, error);
    }
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `accepted`: the share of calls the library's method refined; every row's errors are over the
// corners it names.
void printRow(double blur, double noise, const char* method, const char* over, double accepted,
              const Stats& s, int calls) {
    // Errors are divided by the corners recorded but time by the calls made. With no corner
    // recorded, mean and rms print as NaN, while worst stays 0.
    std::printf("| %4.1f | %5.1f | %-21s | %-24s | %9.1f | %7d | %6.3f | %6.3f | %6.3f | %9.1f |\n",
                blur, noise, method, over, accepted, s.corners, s.corners ? s.sum / s.corners : NAN,
                s.corners ? std::sqrt(s.sq / s.corners) : NAN, s.worst, 1e6 * s.seconds / calls);
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number becomes 0: no image is then rendered and the averages print
    // as NaN.
    const int images = argc > 1 ? std::atoi(argv[1]) : 3;
    const int win = 11;
    const CvTermCriteria criteria = cvTermCriteria(CV_TERMCRIT_EPS + CV_TERMCRIT_ITER, 40, 0.001);
    const std::pair<double, double> degradations[] = {
        {0, 0}, {1.0, 0}, {1.0, 5}, {2.0, 5}, {2.0, 10}};

    std::printf(
        "640x480 chequerboards, squares of 40 px, fields 40/210, rotation uniform in "
        "[0, 90) degrees, %d images per row; every crossing at least 30 px inside, "
        "seeded 1 to 3 px off in a random direction. Window %dx%d (cornerSubPix half "
        "window 5), no zero zone, 40 iterations / 0.001. Errors in pixels; both methods are "
        "compared on the corners the library refined (its share beside them), and OpenCV's "
        "errors on every corner follow. Time: per call, over every call.\n\n",
        images, win, win);
    std::printf(
        "| blur | noise | method                | errors over              | refined %% "
        "| corners |  mean  |  rms   | worst  | us/corner |\n");
    std::printf(
        "|------|-------|-----------------------|--------------------------|-----------|"
        "---------|--------|--------|--------|-----------|\n");

    for (const auto& d : degradations) {
        // Each degradation has its own fixed seed, for example 1000 + 1.0 * 100 + 5 = 1105, so a
        // row's images and starting points do not depend on the rows before it. Adding or
        // reordering draws below changes every later one.
        cv::RNG rng(static_cast<uint64>(1000 + d.first * 100 + d.second));
        // Both methods on the corners the library refined, and OpenCV's on every corner too.
        Stats ours, opencvSame, opencvAll;
        int calls = 0, refined = 0;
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
            // Only a header over img's pixels, so img must stay alive and unchanged while ipl is
            // in use.
            IplImage ipl = cvIplImage(img);
            for (const cv::Point2d& truth : tqcv::test::crossings(s, 30)) {
                const double r = rng.uniform(1.0, 3.0), a = rng.uniform(0.0, 2 * CV_PI);
                const cv::Point2f seed(static_cast<float>(truth.x + r * std::cos(a)),
                                       static_cast<float>(truth.y + r * std::sin(a)));

                // The library's method overwrites corner with its result; seed stays untouched so
                // that OpenCV starts from the same point.
                CvPoint2D32f corner = cvPoint2D32f(seed.x, seed.y);
                auto t0 = Clock::now();
                // This call takes the full window side, 11, where cv::cornerSubPix below takes the
                // half size: 11 / 2 = 5, which spans 2 * 5 + 1 = 11 pixels.
                const bool ok = poi.tqcvFindCornerSubPix(&ipl, &corner, 1, cvSize(win, win),
                                                         cvSize(-1, -1), criteria);
                ours.seconds += since(t0);

                std::vector<cv::Point2f> pts{seed};
                // The clock restarts after the vector is built, which keeps its allocation out of
                // OpenCV's time.
                t0 = Clock::now();
                cv::cornerSubPix(img, pts, cv::Size(win / 2, win / 2), cv::Size(-1, -1),
                                 cv::TermCriteria(criteria));
                const double took = since(t0);
                // One OpenCV call serves both of its rows, so they show the same time per call
                // even when their corner counts differ.
                opencvSame.seconds += took;
                opencvAll.seconds += took;
                ++calls;
                const double theirs = std::hypot(pts[0].x - truth.x, pts[0].y - truth.y);
                opencvAll.add(theirs);
                // Must come after opencvAll.add and before the other two, so that ours and
                // opencvSame cover identical corners.
                if (!ok) continue;
                ++refined;
                ours.add(std::hypot(corner.x - truth.x, corner.y - truth.y));
                opencvSame.add(theirs);
            }
        }
        // 100.0 makes the division floating-point: 45 refined of 60 calls gives 75.0.
        const double share = calls ? 100.0 * refined / calls : NAN;
        printRow(d.first, d.second, "tqcvFindCornerSubPix", "the corners it refined", share, ours,
                 calls);
        printRow(d.first, d.second, "cv::cornerSubPix", "the same corners", share, opencvSame,
                 calls);
        printRow(d.first, d.second, "cv::cornerSubPix", "every corner", share, opencvAll, calls);
    }
    return 0;
}
