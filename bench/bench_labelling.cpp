// Labelling speed and memory: ComponentLabeling against OpenCV's contour finder and its
// connected components with statistics, on the same four images, plus the resident memory
// per blob and per storage block size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tqcvtools/blob.hpp>
#include <vector>

#include "blob/blob_storage.hpp"

namespace {

struct TestImage {
    const char* name;
    cv::Mat pixels;
};

// (a) smoothed noise thresholded into thousands of blobs with holes.
cv::Mat smoothedNoise() {
    cv::Mat noise(2048, 2048, CV_8UC1), blurred, out;
    cv::RNG(1).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 3.0);
    cv::threshold(blurred, out, 128, 255, cv::THRESH_BINARY);
    return out;
}

// (b) about 1 % foreground pixels, none touching another.
cv::Mat isolatedPixels() {
    cv::Mat out = cv::Mat::zeros(2048, 2048, CV_8UC1);
    cv::RNG rng(2);
    for (int y = 1; y < out.rows - 1; ++y)
        for (int x = 1; x < out.cols - 1; ++x)
            if (rng.uniform(0, 100) == 0 &&
                cv::countNonZero(out(cv::Rect(x - 1, y - 1, 3, 3))) == 0)
                out.at<unsigned char>(y, x) = 255;
    return out;
}

// (c) a few large blobs, some with holes.
cv::Mat largeBlobs() {
    cv::Mat out = cv::Mat::zeros(4096, 4096, CV_8UC1);
    cv::RNG rng(3);
    for (int i = 0; i < 12; ++i) {
        cv::Point centre(rng.uniform(400, 3700), rng.uniform(400, 3700));
        cv::Size axes(rng.uniform(100, 400), rng.uniform(100, 400));
        cv::ellipse(out, centre, axes, rng.uniform(0, 180), 0, 360, 255, cv::FILLED);
        if (i % 3 == 0)
            cv::circle(out, centre, std::min(axes.width, axes.height) / 3, 0, cv::FILLED);
    }
    return out;
}

// (d) 50 % random noise: one 8-connected blob with about 10^5 holes.
cv::Mat halfNoise(int side = 2048) {
    cv::Mat out(side, side, CV_8UC1);
    cv::RNG(4).fill(out, cv::RNG::UNIFORM, 0, 2);
    return out * 255;
}

std::vector<TestImage>& images() {
    static std::vector<TestImage> all = {{"a_smoothed_noise", smoothedNoise()},
                                         {"b_isolated_1pct", isolatedPixels()},
                                         {"c_large_blobs", largeBlobs()},
                                         {"d_noise_50pct", halfNoise()}};
    return all;
}

void deleteAll(Blob_vector& blobs) {
    for (CBlob* blob : blobs) delete blob;
    blobs.clear();
}

// Heap bytes handed out and not yet freed (small blocks and separately mapped ones).
size_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_ComponentLabeling(benchmark::State& state, int index) {
    const cv::Mat& pixels = images()[index].pixels;
    IplImage image = cvIplImage(pixels);
    Blob_vector blobs;
    for (auto _ : state) {
        if (!ComponentLabeling(&image, nullptr, 0, blobs)) state.SkipWithError("rejected");
        state.PauseTiming();
        state.counters["blobs"] = static_cast<double>(blobs.size());
        deleteAll(blobs);
        state.ResumeTiming();
    }
    state.counters["ns_per_px"] =
        benchmark::Counter(static_cast<double>(pixels.total()) * state.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FindContours(benchmark::State& state, int index) {
    const cv::Mat& pixels = images()[index].pixels;
    for (auto _ : state) {
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(pixels, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
        state.counters["contours"] = static_cast<double>(contours.size());
    }
    state.counters["ns_per_px"] =
        benchmark::Counter(static_cast<double>(pixels.total()) * state.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConnectedComponents(benchmark::State& state, int index) {
    const cv::Mat& pixels = images()[index].pixels;
    cv::Mat labels, stats, centroids;
    for (auto _ : state) {
        const int n = cv::connectedComponentsWithStats(pixels, labels, stats, centroids, 8, CV_32S);
        state.counters["components"] = n - 1;
    }
    state.counters["ns_per_px"] =
        benchmark::Counter(static_cast<double>(pixels.total()) * state.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Collects the time per pixel of every run for the summary table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the median when runs are repeated.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            const size_t slash = name.find('/');
            seconds[name.substr(slash + 1)][name.substr(0, slash)] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    std::map<std::string, std::map<std::string, double>> seconds;
};

struct Usage {
    double heap;
    double resident;
};

// Memory taken by what `make` creates and keeps, per item made.
template <typename Make>
Usage usagePerItem(size_t items, Make make) {
    malloc_trim(0);
    const size_t heapBefore = heapBytesInUse(), residentBefore = residentBytes();
    make();
    malloc_trim(0);
    const double heap = static_cast<double>(heapBytesInUse()) - heapBefore;
    const double resident = static_cast<double>(residentBytes()) - residentBefore;
    return {heap / items, resident / items};
}

// Memory per blob of each labelled image, with the blob list held.
void printMemoryPerBlob() {
    std::printf("\nMemory per blob, storage block %d bytes (heap in use / resident):\n",
                tqcv::detail::kBlobStorageBlockSize);
    std::printf("%-18s %10s %8s %12s %12s %12s\n", "image", "blobs", "holes", "codes/blob",
                "heap/blob", "rss/blob");
    for (const TestImage& test : images()) {
        IplImage image = cvIplImage(test.pixels);
        Blob_vector blobs;
        // A first run sizes the blob list's own buffer; only the blobs are counted.
        ComponentLabeling(&image, nullptr, 0, blobs);
        const size_t count = blobs.size();
        deleteAll(blobs);
        blobs.reserve(count);
        const Usage usage =
            usagePerItem(count, [&] { ComponentLabeling(&image, nullptr, 0, blobs); });
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(test.pixels, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
        // Boundary pixels of all outer and hole boundaries: about one chain code each.
        double codes = 0;
        for (const auto& contour : contours) codes += static_cast<double>(contour.size());
        std::printf("%-18s %10zu %8zu %12.1f %12.1f %12.1f\n", test.name, count,
                    contours.size() - count, codes / count, usage.heap, usage.resident);
        deleteAll(blobs);
    }
}

// Labelling time of 50 % noise against its number of holes, from 512 to 4096 a side (the
// median of three runs each): a flat time per hole shows that holes cost constant time each.
void printHoleScaling() {
    std::printf("\n50 %% noise, ComponentLabeling only (median of 3 runs):\n");
    std::printf("%6s %10s %10s %10s %12s\n", "side", "blobs", "holes", "time [ms]", "ns/hole");
    for (int side = 512; side <= 4096; side *= 2) {
        const cv::Mat pixels = halfNoise(side);
        IplImage image = cvIplImage(pixels);
        double runs[3];
        size_t blobCount = 0, holes = 0;
        for (double& seconds : runs) {
            Blob_vector blobs;
            const auto start = std::chrono::steady_clock::now();
            ComponentLabeling(&image, nullptr, 0, blobs);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            blobCount = blobs.size();
            deleteAll(blobs);
        }
        // Holes of 8-connected blobs: 4-connected background regions off the image border.
        cv::Mat background = pixels == 0, labels, stats, centroids;
        const int regions =
            cv::connectedComponentsWithStats(background, labels, stats, centroids, 4);
        for (int r = 1; r < regions; ++r) {
            const int x = stats.at<int>(r, cv::CC_STAT_LEFT), y = stats.at<int>(r, cv::CC_STAT_TOP);
            const int w = stats.at<int>(r, cv::CC_STAT_WIDTH),
                      h = stats.at<int>(r, cv::CC_STAT_HEIGHT);
            if (x > 0 && y > 0 && x + w < side && y + h < side) ++holes;
        }
        std::sort(runs, runs + 3);
        std::printf("%6d %10zu %10zu %10.1f %12.1f\n", side, blobCount, holes, runs[1] * 1e3,
                    runs[1] * 1e9 / static_cast<double>(std::max<size_t>(holes, 1)));
    }
}

// What one tiny blob's storage costs for each block size: a storage with an empty chain
// sequence in it, as a one-pixel blob has.
void printBlockSizeSweep() {
    const int count = 100000;
    std::printf("\nStorage with an empty chain sequence, %d of them (bytes each):\n", count);
    std::printf("%12s %12s %12s\n", "block size", "heap", "resident");
    for (int blockSize : {0, 4096, 2048, 1024, 512, 384, 256}) {
        std::vector<CvMemStorage*> storages(count);
        const Usage usage = usagePerItem(count, [&] {
            for (CvMemStorage*& storage : storages) {
                storage = cvCreateMemStorage(blockSize);
                cvCreateSeq(CV_SEQ_CHAIN_CONTOUR, sizeof(CvContour), 1, storage);
            }
        });
        std::printf("%12d %12.1f %12.1f\n", blockSize, usage.heap, usage.resident);
        for (CvMemStorage*& storage : storages) cvReleaseMemStorage(&storage);
    }
}

void registerAll() {
    for (int i = 0; i < static_cast<int>(images().size()); ++i) {
        const std::string name = images()[i].name;
        benchmark::RegisterBenchmark(("ComponentLabeling/" + name).c_str(), BM_ComponentLabeling, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("findContours/" + name).c_str(), BM_FindContours, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("connectedComponents/" + name).c_str(),
                                     BM_ConnectedComponents, i)
            ->Unit(benchmark::kMillisecond);
    }
}

void printSummary(const SummaryReporter& reporter) {
    std::printf("\n%-18s %-20s %12s %14s\n", "image", "method", "ns/pixel", "vs findContours");
    for (const TestImage& test : images()) {
        auto found = reporter.seconds.find(test.name);
        if (found == reporter.seconds.end()) continue;
        const auto& times = found->second;
        const double pixels = static_cast<double>(test.pixels.total());
        auto reference = times.find("findContours");
        for (const auto& entry : times) {
            const double ratio = reference != times.end() ? entry.second / reference->second : 0.0;
            std::printf("%-18s %-20s %12.3f %14.3f\n", test.name, entry.first.c_str(),
                        entry.second * 1e9 / pixels, ratio);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    images();
    // Memory first, while the heap holds nothing that the timing runs freed.
    printBlockSizeSweep();
    printMemoryPerBlob();
    printHoleScaling();
    registerAll();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
