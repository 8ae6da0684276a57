// Labelling one image on every core, against OpenCV's connectedComponentsWithStats (its
// parallel labelling, on as many threads) in the same run. For each kind of image: OpenCV's
// labels and statistics on all threads and on one; the blob set with contours (CBlobResult) on
// one thread, on two and on all; the blob set plus a table of pixel counts, centroids and boxes
// (MeasureTable) on all; the label image with the same table (tqcv::labelImage, no contours)
// on all; and the ratios. Medians of repeated runs.
//
// The kinds: random images of 2048^2 at densities 50, 30 and 10 % and granularities 1, 4 and 16
// (a random image of a side / granularity, enlarged by repeating pixels), and smoothed noise
// (uniform noise blurred with sigma 4, thresholded at its median) of 4096^2, 8192^2 and 16384^2.
//
// Goals printed with the table: the blob set on all threads at most OpenCV's time on all
// threads (moonshot 0.3x); the labels-plus-table path (labelImage: a label image and the
// table, what connectedComponentsWithStats gives) at most 0.5x of it; 16384^2 at least 8x
// faster on 15 threads than on one; on 2 threads no kind slower than the sequential path.
//
// Usage: bench_threads [--reps N] [--threads N] [--quick]   (--quick: no 16384^2, 3 runs)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>
#include <tqcvtools/threads.hpp>

namespace {

using Clock = std::chrono::steady_clock;

double medianSeconds(int reps, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

cv::Mat randomImage(int side, double density, int granularity, unsigned seed) {
    cv::Mat noise(side / granularity, side / granularity, CV_32F), big;
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::resize(noise, big, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
    return big < density;
}

cv::Mat smoothedNoise(int side, unsigned seed) {
    cv::Mat noise(side, side, CV_32F), blurred;
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 4.0);
    cv::Mat sorted = blurred.reshape(1, 1).clone();
    const int middle = static_cast<int>(sorted.total() / 2);
    std::nth_element(sorted.ptr<float>(), sorted.ptr<float>() + middle,
                     sorted.ptr<float>() + sorted.total());
    return blurred > sorted.at<float>(middle);
}

struct Kind {
    std::string name;
    cv::Mat image;
};

// The blob set and a table of pixel counts, centroids and boxes, as Python's label + table.
size_t blobSetAndTable(IplImage* image) {
    CBlobResult blobs(image, nullptr, 0);
    tqcv::MeasureTable table;
    std::vector<tqcv::FeatureColumn> columns;
    for (const char* name :
         {"pixel_count", "centroid_x", "centroid_y", "min_x", "min_y", "max_x", "max_y"}) {
        tqcv::FeatureColumn c;
        c.feature = tqcv::findFeature(name);
        c.arguments = tqcv::defaultArguments(*c.feature);
        columns.push_back(c);
    }
    std::string why;
    if (!table.setColumns(columns, &why)) {
        std::fprintf(stderr, "bench_threads: %s\n", why.c_str());
        std::exit(1);
    }
    return table.measureColumns(blobs).size();
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    bool quick = false;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        if (a == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
        if (a == "--quick") quick = true;
    }
    if (quick) reps = std::min(reps, 3);

    std::vector<Kind> kinds;
    for (double density : {0.5, 0.3, 0.1})
        for (int granularity : {1, 4, 16})
            kinds.push_back({"random " + std::to_string(int(density * 100)) + "% g" +
                                 std::to_string(granularity),
                             randomImage(2048, density, granularity, 7)});
    for (int side : {4096, 8192, 16384})
        if (!quick || side < 16384)
            kinds.push_back({"smoothed " + std::to_string(side), smoothedNoise(side, 3)});

    std::printf("%d threads (OpenCV's and ours), median of %d runs, times in ms\n\n", threads,
                reps);
    std::printf("%-16s %8s | %8s %8s | %8s %8s %8s %8s %8s | %7s %7s %7s %7s\n", "image", "blobs",
                "cCWS N", "cCWS 1", "ours 1", "ours 2", "ours N", "+table N", "labels N", "set/cv",
                "lab/cv", "N/1", "2/1");
    bool setGoal = true, tableGoal = true, twoCores = true;
    double scaling16k = 0;
    for (const Kind& kind : kinds) {
        IplImage image = cvIplImage(kind.image);
        cv::Mat labels, stats, centroids;
        auto opencv = [&] {
            cv::connectedComponentsWithStats(kind.image, labels, stats, centroids, 8, CV_32S);
        };
        cv::setNumThreads(threads);
        const double cvAll = medianSeconds(reps, opencv);
        cv::setNumThreads(1);
        const double cvOne = medianSeconds(reps, opencv);
        cv::setNumThreads(threads);
        size_t blobs = 0;
        auto ours = [&] {
            CBlobResult set(&image, nullptr, 0);
            blobs = static_cast<size_t>(set.GetNumBlobs());
        };
        tqcv::setNumThreads(1);
        const double oneThread = medianSeconds(reps, ours);
        tqcv::setNumThreads(2);
        const double twoThreads = medianSeconds(reps, ours);
        tqcv::setNumThreads(threads);
        const double allThreads = medianSeconds(reps, ours);
        const double withTable = medianSeconds(reps, [&] { blobSetAndTable(&image); });
        cv::Mat ourLabels(kind.image.size(), CV_32S);
        tqcv::BlobLabels ourStats;
        const double labelled = medianSeconds(reps, [&] {
            tqcv::labelImage(&image, nullptr, 0, ourLabels.ptr<std::int32_t>(), ourLabels.step,
                             &ourStats);
        });
        if (static_cast<size_t>(stats.rows - 1) != blobs) {
            std::fprintf(stderr, "bench_threads: %s: %d components against %zu blobs\n",
                         kind.name.c_str(), stats.rows - 1, blobs);
            return 1;
        }
        const double setRatio = allThreads / cvAll, labelRatio = labelled / cvAll;
        setGoal = setGoal && setRatio <= 1.0;
        tableGoal = tableGoal && labelRatio <= 0.5;
        twoCores = twoCores && twoThreads <= oneThread * 1.02;
        if (kind.name == "smoothed 16384") scaling16k = oneThread / allThreads;
        std::printf(
            "%-16s %8zu | %8.2f %8.2f | %8.2f %8.2f %8.2f %8.2f %8.2f | %7.2f %7.2f %7.2f "
            "%7.2f\n",
            kind.name.c_str(), blobs, cvAll * 1e3, cvOne * 1e3, oneThread * 1e3, twoThreads * 1e3,
            allThreads * 1e3, withTable * 1e3, labelled * 1e3, setRatio, labelRatio,
            oneThread / allThreads, twoThreads / oneThread);
        std::fflush(stdout);
    }
    std::printf(
        "\nset/cv: the blob set on %d threads / cCWS on %d; lab/cv: label image + table "
        "(labelImage) / cCWS; N/1: speed-up of the blob set from 1 to %d threads; 2/1: time on "
        "2 threads / on 1.\n",
        threads, threads, threads);
    std::printf("goal: blob set at most cCWS's time on every kind: %s\n",
                setGoal ? "met" : "NOT met");
    std::printf("goal: label image + table at most 0.5x cCWS's time on every kind: %s\n",
                tableGoal ? "met" : "NOT met");
    if (!quick)
        std::printf("goal: 16384^2 at least 8x faster on %d threads than on 1: %.2fx, %s\n",
                    threads, scaling16k, scaling16k >= 8 ? "met" : "NOT met");
    std::printf("goal: on 2 threads no kind slower than on 1 (2%% noise allowed): %s\n",
                twoCores ? "met" : "NOT met");
    return 0;
}
