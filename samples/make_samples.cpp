// Writes the bundled sample images: a chequerboard crossing patch for the target locator, a
// grey image with a few shapes for blob analysis and rendered chequerboard views for camera
// calibration, rendered pairs of a stereo rig, views through a fisheye lens, views of circle
// grids and of a ChArUco board. Everything comes
// from fixed numbers and seeded generators, so every run writes the same pixels.
//
//   make_samples OUTDIR   writes OUTDIR/crossing.png, OUTDIR/blobs.png, OUTDIR/board/*.png and
//                         OUTDIR/stereo/*.png, OUTDIR/fisheye/*.png, OUTDIR/circles/*.png and
//                         OUTDIR/charuco/*.png
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "samples/board_views.hpp"
#include "samples/charuco_views.hpp"
#include "samples/circle_views.hpp"
#include "samples/fisheye_views.hpp"
#include "samples/stereo_views.hpp"

namespace {

// Where the crossing of the patch lies (pixel centres at integer values) and how it is turned.
constexpr double kCrossX = 181.35;
constexpr double kCrossY = 180.70;
constexpr double kAngleDeg = 12.0;
constexpr double kFieldSide = 160.0;
constexpr int kPatchSide = 363;
constexpr int kSuperSampling = 4;

double fieldValue(double x, double y) {
    const double a = kAngleDeg * CV_PI / 180.0;
    const double dx = x - kCrossX, dy = y - kCrossY;
    const double u = dx * std::cos(a) + dy * std::sin(a);
    const double v = -dx * std::sin(a) + dy * std::cos(a);
    const long fu = static_cast<long>(std::floor(u / kFieldSide));
    const long fv = static_cast<long>(std::floor(v / kFieldSide));
    return ((fu + fv) % 2 == 0) ? 205.0 : 45.0;
}

// Anti-aliased fields, a soft lens blur, a little vignetting and sensor noise.
cv::Mat makeCrossing() {
    cv::Mat patch(kPatchSide, kPatchSide, CV_64F);
    const double step = 1.0 / kSuperSampling;
    for (int r = 0; r < patch.rows; ++r) {
        for (int c = 0; c < patch.cols; ++c) {
            double sum = 0;
            for (int j = 0; j < kSuperSampling; ++j)
                for (int i = 0; i < kSuperSampling; ++i)
                    sum += fieldValue(c - 0.5 + (i + 0.5) * step, r - 0.5 + (j + 0.5) * step);
            const double rx = (c - kPatchSide / 2.0) / kPatchSide;
            const double ry = (r - kPatchSide / 2.0) / kPatchSide;
            patch.at<double>(r, c) =
                sum / (kSuperSampling * kSuperSampling) * (1.0 - 0.25 * (rx * rx + ry * ry));
        }
    }
    cv::GaussianBlur(patch, patch, cv::Size(0, 0), 1.5);
    cv::Mat noise(patch.size(), CV_64F);
    cv::RNG rng(20240611);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 3.0);
    patch += noise;
    cv::Mat out;
    patch.convertTo(out, CV_8U);
    return out;
}

// Fills the shape drawn into `shape` with grey values around `level`, never 0, so that every
// shape stays one region on a zero background.
void addTextured(cv::Mat& image, const cv::Mat& shape, int level, cv::RNG& rng) {
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (shape.at<uchar>(r, c))
                image.at<uchar>(r, c) =
                    cv::saturate_cast<uchar>(std::max(1, level + rng.uniform(-18, 19)));
}

cv::Mat makeBlobs() {
    cv::Mat image = cv::Mat::zeros(240, 320, CV_8U);
    cv::RNG rng(7);
    auto shape = [&](int level, auto draw) {
        cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
        draw(mask);
        addTextured(image, mask, level, rng);
    };
    shape(200, [](cv::Mat& m) { cv::circle(m, {60, 60}, 32, 255, cv::FILLED); });
    shape(150, [](cv::Mat& m) { cv::rectangle(m, {125, 28}, {200, 82}, 255, cv::FILLED); });
    shape(230, [](cv::Mat& m) {
        cv::circle(m, {262, 62}, 38, 255, cv::FILLED);
        cv::circle(m, {262, 62}, 16, 0, cv::FILLED);
    });
    shape(120, [](cv::Mat& m) {
        cv::ellipse(m, {75, 172}, {48, 20}, 30, 0, 360, 255, cv::FILLED);
    });
    shape(180, [](cv::Mat& m) {
        const std::vector<cv::Point> triangle{{150, 122}, {222, 212}, {128, 222}};
        cv::fillConvexPoly(m, triangle, 255);
    });
    shape(170, [](cv::Mat& m) {
        cv::rectangle(m, {250, 140}, {262, 222}, 255, cv::FILLED);
        cv::rectangle(m, {250, 210}, {305, 222}, 255, cv::FILLED);
    });
    shape(90, [](cv::Mat& m) { cv::rectangle(m, {285, 150}, {291, 156}, 255, cv::FILLED); });
    // Specks of noise that a size filter should remove.
    const std::vector<cv::Point> specks{{20, 225}, {110, 110}, {215, 105}, {305, 20}, {232, 160}};
    for (std::size_t i = 0; i < specks.size(); ++i) {
        shape(60, [&](cv::Mat& m) {
            cv::rectangle(m, specks[i], specks[i] + cv::Point(int(i % 2), 1), 255, cv::FILLED);
        });
    }
    return image;
}

bool write(const std::string& path, const cv::Mat& image) {
    // Maximum zlib compression keeps the committed files small; the pixels are what matter.
    if (cv::imwrite(path, image, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
        std::printf("wrote %s (%dx%d)\n", path.c_str(), image.cols, image.rows);
        return true;
    }
    std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
    return false;
}

// One sample to write: its path below OUTDIR and how its pixels are made.
struct Sample {
    std::string name;
    std::function<cv::Mat()> render;
};

// Every sample: the two patches, then the rendered views (calibration, stereo pairs, fisheye).
std::vector<Sample> samples() {
    namespace s = tqcv::samples;
    using tqcv::test::renderBoard;
    const tqcv::test::Board board = s::boardViewBoard();
    const tqcv::test::Imaging imaging = s::boardViewImaging();
    std::vector<Sample> out = {{"crossing.png", makeCrossing}, {"blobs.png", makeBlobs}};
    const tqcv::test::Camera camera = s::boardViewCamera();
    const std::vector<tqcv::test::Pose> views = s::boardViewPoses();
    for (std::size_t i = 0; i < views.size(); ++i)
        out.push_back({"board/" + s::boardViewName(i),
                       [=] { return renderBoard(camera, views[i], board, imaging); }});
    const s::StereoRig rig = s::stereoRig();
    const std::vector<tqcv::test::Pose> pairs = s::stereoViewPoses();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out.push_back({"stereo/" + s::stereoViewName("left", i),
                       [=] { return renderBoard(rig.left, pairs[i], board, imaging); }});
        out.push_back({"stereo/" + s::stereoViewName("right", i), [=] {
                           return renderBoard(rig.right, rig.rightPose(pairs[i]), board, imaging);
                       }});
    }
    const tqcv::test::Camera lens = s::fisheyeViewCamera();
    const std::vector<tqcv::test::Pose> wide = s::fisheyeViewPoses();
    for (std::size_t i = 0; i < wide.size(); ++i)
        out.push_back({"fisheye/" + s::fisheyeViewName(i),
                       [=] { return renderBoard(lens, wide[i], board, imaging); }});
    for (const tqcv::test::Board& grid : {s::circleBoard(), s::asymmetricCircleBoard()}) {
        const std::vector<tqcv::test::Pose> poses = s::circleViewPoses(grid);
        for (std::size_t i = 0; i < poses.size(); ++i)
            out.push_back({"circles/" + s::circleViewName(grid, i),
                           [=] { return renderBoard(camera, poses[i], grid, imaging); }});
    }
    const tqcv::test::Board charuco = s::charucoBoard();
    const std::vector<tqcv::test::Pose> charucoPoses = s::charucoViewPoses();
    for (std::size_t i = 0; i < charucoPoses.size(); ++i)
        out.push_back({"charuco/" + s::charucoViewName(i),
                       [=] { return renderBoard(camera, charucoPoses[i], charuco, imaging); }});
    return out;
}

// Renders the samples on up to 8 threads (each render is independent and deterministic, so the
// pixels do not depend on the count) and writes them in order.
bool writeSamples(const std::string& dir) {
    const std::vector<Sample> all = samples();
    std::vector<cv::Mat> images(all.size());
    std::atomic<std::size_t> next{0};
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < all.size();) images[i] = all[i].render();
        });
    for (std::thread& w : workers) w.join();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::filesystem::path path = std::filesystem::path(dir) / all[i].name;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (!write(path.string(), images[i])) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples OUTDIR\n");
        return 2;
    }
    return writeSamples(argv[1]) ? 0 : 1;
}
