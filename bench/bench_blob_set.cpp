// Blob set speed: filtering by area in place and taking the largest blob, per blob, on
// thresholded smoothed noise (thousands of blobs, many with holes). Square images of growing
// side (up to 4096) show whether the time per blob stays flat as the number of blobs grows.
#include <map>
#include <memory>

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <tqcvtools/blob.hpp>

namespace {

cv::Mat smoothedNoise(int side) {
    cv::Mat noise(side, side, CV_8UC1), blurred, out;
    cv::RNG(1).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 3.0);
    cv::threshold(blurred, out, 128, 255, cv::THRESH_BINARY);
    return out;
}

// One labelled set per image side, made once.
const CBlobResult& labelledSet(int side) {
    static std::map<int, std::unique_ptr<CBlobResult>> sets;
    std::unique_ptr<CBlobResult>& set = sets[side];
    if (!set) {
        cv::Mat pixels = smoothedNoise(side);
        IplImage image = cvIplImage(pixels);
        set = std::make_unique<CBlobResult>(&image, nullptr, 0);
    }
    return *set;
}

void reportPerBlob(benchmark::State& state, const CBlobResult& set) {
    state.counters["blobs"] = set.GetNumBlobs();
    state.counters["time_per_blob"] =
        benchmark::Counter(set.GetNumBlobs(), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// A fresh copy per iteration (not timed), so every area is measured from the chain codes.
void BM_FilterByAreaInPlace(benchmark::State& state) {
    const CBlobResult& source = labelledSet(static_cast<int>(state.range(0)));
    CBlobGetArea area;
    int kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<CBlobResult>(source);
        state.ResumeTiming();
        set->Filter(*set, FilterInclude, area, ConditionGreater, 100.0, 0.0);
        kept = set->GetNumBlobs();
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    state.counters["kept"] = kept;
    reportPerBlob(state, source);
}

// Rank 0 on a fresh copy: areas measured from the chain codes, then selection and one copy.
void BM_LargestBlobFresh(benchmark::State& state) {
    const CBlobResult& source = labelledSet(static_cast<int>(state.range(0)));
    CBlobGetArea area;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<CBlobResult>(source);
        CBlob largest;
        state.ResumeTiming();
        set->GetNthBlob(area, 0, largest);
        benchmark::DoNotOptimize(largest.GetID());
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    reportPerBlob(state, source);
}

// Rank 0 with every area already cached in the blobs.
void BM_LargestBlobCached(benchmark::State& state) {
    const CBlobResult& source = labelledSet(static_cast<int>(state.range(0)));
    CBlobGetArea area;
    CBlob largest;
    source.GetNthBlob(area, 0, largest);
    for (auto _ : state) {
        source.GetNthBlob(area, 0, largest);
        benchmark::DoNotOptimize(largest.GetID());
    }
    reportPerBlob(state, source);
}

}  // namespace

BENCHMARK(BM_FilterByAreaInPlace)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestBlobFresh)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestBlobCached)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
