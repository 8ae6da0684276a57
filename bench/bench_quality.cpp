// What a quality threshold can tell apart: the locator's quality and the point-symmetry quality on
// good crossings, on centres of squares and on photograph-like images without a chequerboard.
// Prints, per case, the lowest, 5th percentile, median and highest value of each measure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include <tqcvtools/calibration.hpp>
#include <tqcvtools/target.hpp>

#include "bench/crossing_conditions.hpp"
#include "tests/support/rendered_board.hpp"
#include "tests/support/synthetic_target.hpp"

namespace {

namespace tt = tqcv::test;

// The quality lists of one case, filled by locateAndMeasure. The three vectors grow independently,
// since a patch adds a value just where that measure succeeded, so equal indices need not mean the
// same patch.
struct Values {
    std::vector<double> locator, measured, refined;
    int patches = 0, located = 0;
};

// Takes the values by copy because it sorts them. `of` is the number of attempts, so the printed
// n/of shows how often the measure gave a result at all.
void printValues(const char* name, const char* measure, std::vector<double> v, int of) {
    // With no values, v.front() would be undefined and v.size() - 1 would wrap round, so the row
    // gets dashes instead.
    if (v.empty()) {
        std::printf("| %-34s | %-22s | %5d/%-5d |    -   |    -   |    -   |    -   |\n", name,
                    measure, 0, of);
        return;
    }
    std::sort(v.begin(), v.end());
    // Nearest-rank percentile without interpolation. With 40 values, at(0.05) reads index 2, the
    // third lowest, and at(0.5) index 20, the upper of the two middle ones. The cap keeps f near 1
    // inside the vector.
    const auto at = [&](double f) { return v[std::min(v.size() - 1, size_t(f * v.size()))]; };
    std::printf("| %-34s | %-22s | %5zu/%-5d | %6.3f | %6.3f | %6.3f | %6.3f |\n", name, measure,
                v.size(), of, v.front(), at(0.05), at(0.5), v.back());
}

// The locator on a whole patch, then the symmetric measures at its result.
void locateAndMeasure(const cv::Mat& patch, Values& v) {
    CalcPOI poi;
    IplImage ipl = cvIplImage(patch);
    double x = 0, y = 0, q = 0;
    ++v.patches;
    // A patch of 363 runs with 2 levels, one of 121 with 1. A quality that is not finite counts as
    // a failure, because a NaN among the values would break the ordering std::sort relies on.
    if (!poi.run(&ipl, x, y, q, patch.cols >= 300 ? 2 : 1, nullptr, nullptr) || !std::isfinite(q))
        return;
    ++v.located;
    v.locator.push_back(q);
    tqcv::SymmetricOptions o;
    o.radius = tqcv::patchRadius(patch.size());
    tqcv::CornerFit fit;
    // Both symmetric measures start from the locator's x and y, not from one another. They share
    // `fit`, which is read just after a call that succeeded.
    if (tqcv::measureSymmetric(patch, {x, y}, o, &fit)) v.measured.push_back(fit.quality);
    if (tqcv::refineSymmetric(patch, {x, y}, o, &fit)) v.refined.push_back(fit.quality);
}

// All three rows are out of v.patches, so a patch the locator missed lowers the count of the
// symmetric rows too.
void print(const char* name, const Values& v) {
    printValues(name, "locator quality", v.locator, v.patches);
    printValues(name, "symmetric at locator", v.measured, v.patches);
    printValues(name, "symmetric refined", v.refined, v.patches);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 40;
    std::printf(
        "Patches: the locator (two levels on 363, one on 121) on each patch; the symmetric "
        "quality measured at its result and after refineSymmetric from it, radius a sixth of "
        "the patch. Board corners: refineCorners (symmetric) at the true corners of rendered "
        "calibration views, window from boardWindow; centres of their squares and random points "
        "of photograph-like images measured with the same window. %d patches or views per "
        "case.\n\n",
        count);
    std::printf(
        "| case                               | measure                |  measured   |  min   "
        "|  p5    | median |  max   |\n"
        "|------------------------------------|------------------------|-------------|--------"
        "|--------|--------|--------|\n");

    // One generator with a fixed seed feeds the cases in turn, so the same count repeats the same
    // figures. An extra draw, or another count, shifts the random values of the cases that follow.
    cv::RNG rng(11);
    // Good crossings: every condition of the crossing benchmark.
    Values crossings;
    // count / 4 + 1 crossings for each combination of side, field and degradation: 11 for the
    // default 40, and still one when count is below 4.
    for (int side : tqcv::bench::kPatchSides)
        for (const tqcv::bench::Field& f : tqcv::bench::kFields)
            for (const tqcv::bench::Degradation& d : tqcv::bench::kDegradations)
                for (int k = 0; k < count / 4 + 1; ++k)
                    locateAndMeasure(
                        tqcv::test::renderTarget(tqcv::bench::randomCrossing(side, f, d, rng)),
                        crossings);
    print("crossings (benchmark conditions)", crossings);

    // Centres of squares: three by three squares round a square's centre, and two by two
    // squares (one whole, four halves, four quarters) centred on a square.
    Values centres3, centres2;
    for (int k = 0; k < count; ++k) {
        // Both layouts are drawn for each k, so centres3 and centres2 get the same number of
        // patches. The side alternates with k between 121 and 363.
        for (int across : {3, 2}) {
            tqcv::test::TargetSpec s;
            s.width = s.height = k % 2 ? 363 : 121;
            s.squareSide = double(s.width) / across;
            // The middle in pixel-centre coordinates: (363 - 1) / 2 = 181. With three squares
            // across, a square is 121 px, so the crossing goes to 181 + 60.5 = 241.5 before the
            // shift of up to 2 px.
            const double middle = (s.width - 1) / 2.0;
            // A crossing half a square from the middle in both directions puts a square's
            // centre in the middle.
            s.cx = middle + s.squareSide / 2 + rng.uniform(-2.0, 2.0);
            s.cy = middle + s.squareSide / 2 + rng.uniform(-2.0, 2.0);
            s.angleDeg = rng.uniform(-5.0, 5.0);
            s.blurSigma = rng.uniform(0.0, 2.0);
            s.noiseSigma = rng.uniform(0.0, 6.0);
            s.seed = rng.next();
            locateAndMeasure(tqcv::test::renderTarget(s), across == 3 ? centres3 : centres2);
        }
    }
    print("square centres, 3x3 squares", centres3);
    print("square centres, 2x2 squares", centres2);

    // The clutter seeds come from k and not from rng, so these images stay the same whatever is
    // drawn before them.
    Values clutter;
    for (int k = 0; k < count; ++k) {
        const int side = k % 2 ? 363 : 121;
        locateAndMeasure(tt::renderClutter(cv::Size(side, side), 500 + k), clutter);
    }
    print("photograph-like, no board", clutter);

    // Board corners as the calibration sees them, slanted up to 60 degrees.
    const tt::Camera cam;
    const tt::Board board;
    const std::vector<tt::Pose> poses = tt::variedPoses(cam, board, count, 3, 60);
    std::vector<double> atCorners, atCentres, atClutter;
    int corners = 0, centres = 0, points = 0;
    for (size_t k = 0; k < poses.size(); ++k) {
        tt::Imaging im;
        im.blur = rng.uniform(0.5, 2.0);
        im.noise = rng.uniform(0.0, 6.0);
        im.seed = k;
        const cv::Mat image = tt::renderBoard(cam, poses[k], board, im);
        const std::vector<cv::Point2d> truth = tt::trueCorners(cam, poses[k], board);
        std::vector<cv::Point2f> pts(truth.begin(), truth.end());
        tqcv::CornerOptions o;
        // The window follows from the true corners of this view, so it changes with the board's
        // size and slant in the image.
        o.win = tqcv::boardWindow(pts, board.pattern, image.size());
        std::vector<tqcv::CornerFit> fits;
        // Counted before refinement, so that a view or corner that fails still shows in the
        // denominator.
        corners += static_cast<int>(pts.size());
        if (tqcv::refineCorners(image, pts, o, &fits))
            for (const tqcv::CornerFit& f : fits)
                if (f.ok) atCorners.push_back(f.quality);
        tqcv::SymmetricOptions so;
        so.radius = o.win / 2;
        // The pattern counts corners, so there is one square fewer than corners in each direction:
        // a 9 by 6 pattern has 8 by 5 centres. The centre of square (i, j) lies half a square
        // beyond corner (i, j) on the board plane and is projected with the view's pose.
        for (int j = 0; j + 1 < board.pattern.height; ++j)
            for (int i = 0; i + 1 < board.pattern.width; ++i) {
                const cv::Point2d c = tt::project(
                    cam, poses[k], {(i + 0.5) * board.square, (j + 0.5) * board.square, 0});
                tqcv::CornerFit f;
                ++centres;
                if (tqcv::measureSymmetric(image, c, so, &f)) atCentres.push_back(f.quality);
            }
        // An image without a board, the size of the camera's, measured with the radius of the
        // board view just handled. That keeps the window sizes of clutter and corners comparable.
        const cv::Mat other = tt::renderClutter(cam.size, 900 + k);
        for (int p = 0; p < 50; ++p) {
            tqcv::CornerFit f;
            ++points;
            // The margin of 30 px keeps the starting points away from the image border.
            const cv::Point2d c(rng.uniform(30.0, cam.size.width - 30.0),
                                rng.uniform(30.0, cam.size.height - 30.0));
            if (tqcv::refineSymmetric(other, c, so, &f)) atClutter.push_back(f.quality);
        }
    }
    printValues("board corners, slant <= 60 deg", "symmetric refined", atCorners, corners);
    printValues("board square centres", "symmetric at centre", atCentres, centres);
    printValues("photograph-like, random points", "symmetric refined", atClutter, points);
    return 0;
}
