// Blob engine benchmark. In one run, medians of repeated runs and their ratios:
//  1. building and destroying a blob set (CBlobResult from an 8-bit image) against OpenCV's
//     contour finder (RETR_CCOMP, CHAIN_APPROX_NONE, output freed) and its connected
//     components with statistics, on five kinds of image;
//  2. measuring Area + Perimeter + GetBoundingBox of every blob of a fresh set against
//     contourArea + arcLength + boundingRect over every contour the contour finder gives;
//  3. heap and resident bytes per one-pixel blob, against the contour finder's output;
//  4. time and peak memory from 1024 to 16384 pixels a side, and of an all-white image of
//     32768 by 32768 pixels, each case in a child process of its own so that peaks are its own.
//
// The kinds: (a) 2048^2 smoothed noise, thresholded: thousands of blobs with holes; (b) 2048^2
// salt noise, 1 % isolated pixels: one-pixel blobs; (c) 4096^2 heavily smoothed noise: a few
// dozen large blobs; (d) fifteen photograph-like images (we have no photographs: smooth random
// fields at three scales with fine texture, a lighting gradient and vignetting, thresholded with
// Otsu's method), timed together; (e) 2048^2 50 % noise: one blob with about 10^5 holes.
//
// Usage: bench_labelling [--reps N] [--quick]   (--quick: 3 runs, scale only to 4096, no 32768)
// Build with -DCMAKE_BUILD_TYPE=Release for figures worth reading.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// ---- Images ---------------------------------------------------------------------------------

// A smooth random field: normal noise on a coarse grid, enlarged with cubic interpolation.
cv::Mat smoothField(cv::RNG& rng, cv::Size size, int cell) {
    cv::Mat coarse(size.height / cell + 3, size.width / cell + 3, CV_32F), fine;
    rng.fill(coarse, cv::RNG::NORMAL, 0, 1);
    cv::resize(coarse, fine, cv::Size(coarse.cols * cell, coarse.rows * cell), 0, 0,
               cv::INTER_CUBIC);
    return fine(cv::Rect(cell, cell, size.width, size.height)).clone();
}

cv::Mat smoothedNoise(int side, unsigned seed) {
    cv::Mat noise(side, side, CV_8UC1), blurred, out;
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, blurred, cv::Size(0, 0), 3.0);
    cv::threshold(blurred, out, 128, 255, cv::THRESH_BINARY);
    return out;
}

// About 1 % foreground pixels, none touching another.
cv::Mat saltNoise() {
    cv::Mat out = cv::Mat::zeros(2048, 2048, CV_8UC1);
    cv::RNG rng(2);
    for (int y = 1; y < out.rows - 1; ++y)
        for (int x = 1; x < out.cols - 1; ++x)
            if (rng.uniform(0, 100) == 0 &&
                cv::countNonZero(out(cv::Rect(x - 1, y - 1, 3, 3))) == 0)
                out.at<unsigned char>(y, x) = 255;
    return out;
}

cv::Mat heavilySmoothedNoise() {
    cv::RNG rng(3);
    cv::Mat field = smoothField(rng, cv::Size(4096, 4096), 100);
    cv::Mat out = field > 0;
    return out;
}

std::vector<cv::Mat> photographLike() {
    const cv::Size sizes[] = {{1024, 768},  {1280, 960},  {1600, 1200}, {800, 600},  {2048, 1536},
                              {1024, 1024}, {1920, 1080}, {640, 480},   {1280, 720}, {1536, 1024},
                              {1200, 1600}, {960, 1280},  {2000, 1500}, {1024, 683}, {1440, 1080}};
    std::vector<cv::Mat> all;
    for (int i = 0; i < 15; ++i) {
        cv::RNG rng(100 + i);
        const cv::Size s = sizes[i];
        cv::Mat grey = smoothField(rng, s, s.width / 6) + smoothField(rng, s, s.width / 24) * 0.6 +
                       smoothField(rng, s, 8) * 0.05;
        cv::Mat texture(s, CV_32F);
        rng.fill(texture, cv::RNG::NORMAL, 0, 0.02);
        grey += texture;
        const double angle = rng.uniform(0.0, 6.28), strength = rng.uniform(0.5, 1.5);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const double u = (x - s.width / 2.0) / s.width, v = (y - s.height / 2.0) / s.height;
                grey.at<float>(y, x) += static_cast<float>(
                    strength * (u * std::cos(angle) + v * std::sin(angle)) - 0.8 * (u * u + v * v));
            }
        cv::Mat grey8, out;
        cv::normalize(grey, grey, 0, 255, cv::NORM_MINMAX);
        grey.convertTo(grey8, CV_8U);
        cv::threshold(grey8, out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        all.push_back(out);
    }
    return all;
}

cv::Mat halfNoise() {
    cv::Mat out(2048, 2048, CV_8UC1);
    cv::RNG(4).fill(out, cv::RNG::UNIFORM, 0, 2);
    return out * 255;
}

struct Kind {
    const char* name;
    std::vector<cv::Mat> images;
};

// ---- The three ways of labelling, and the two ways of measuring -----------------------------

size_t buildAndDestroySets(const Kind& kind) {
    size_t blobs = 0;
    for (const cv::Mat& pixels : kind.images) {
        IplImage image = cvIplImage(pixels);
        CBlobResult set(&image, nullptr, 0);
        blobs += static_cast<size_t>(set.GetNumBlobs());
    }
    return blobs;
}

size_t findAllContours(const Kind& kind) {
    size_t contours = 0;
    for (const cv::Mat& pixels : kind.images) {
        std::vector<std::vector<cv::Point>> found;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(pixels, found, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
        contours += found.size();
    }
    return contours;
}

size_t connectedComponents(const Kind& kind) {
    size_t components = 0;
    for (const cv::Mat& pixels : kind.images) {
        cv::Mat labels, stats, centroids;
        components += static_cast<size_t>(
            cv::connectedComponentsWithStats(pixels, labels, stats, centroids, 8, CV_32S) - 1);
    }
    return components;
}

volatile double g_sink;

// Runs `work` untimed `prepare` first each round; gives the median time of `work`.
double medianSeconds(int runs, const std::function<void()>& prepare,
                     const std::function<void()>& work, const std::function<void()>& finish) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(secondsSince(start));
        finish();
    }
    return median(times);
}

// ---- Tables -------------------------------------------------------------------------------

void printConstruction(const std::vector<Kind>& kinds, int reps) {
    std::printf(
        "\n1. Building and destroying a blob set, median of %d runs (3 where a run takes "
        "over 2 s) [ms]\n",
        reps);
    std::printf("%-22s %8s %9s %10s %10s %10s %9s %9s\n", "image", "blobs", "contours", "CBlobRes.",
                "findCont.", "connComp.", "vs fC", "vs cCWS");
    for (const Kind& kind : kinds) {
        const size_t blobs = buildAndDestroySets(kind);  // also the warm-up
        const size_t contours = findAllContours(kind);
        connectedComponents(kind);
        const auto nothing = [] {};
        double ours = 0, theirs = 0, components = 0;
        std::vector<double> a, b, c;
        for (int i = 0; i < reps; ++i) {
            // Interleaved, so that drifts of the machine hit all three alike.
            a.push_back(medianSeconds(
                1, nothing, [&] { buildAndDestroySets(kind); }, nothing));
            b.push_back(medianSeconds(
                1, nothing, [&] { findAllContours(kind); }, nothing));
            c.push_back(medianSeconds(
                1, nothing, [&] { connectedComponents(kind); }, nothing));
            if (i == 2 && std::max({a[0], b[0], c[0]}) > 2.0) break;
        }
        ours = median(a);
        theirs = median(b);
        components = median(c);
        std::printf("%-22s %8zu %9zu %10.2f %10.2f %10.2f %9.3f %9.3f\n", kind.name, blobs,
                    contours, ours * 1e3, theirs * 1e3, components * 1e3, ours / theirs,
                    ours / components);
        std::fflush(stdout);
    }
}

void printMeasuring(const std::vector<Kind>& kinds, int reps) {
    std::printf(
        "\n2. Area + Perimeter + GetBoundingBox of every blob of a fresh set against "
        "contourArea + arcLength + boundingRect of every contour, median of %d runs "
        "[ms]\n",
        reps);
    std::printf("%-22s %12s %12s %9s\n", "image", "blob set", "OpenCV", "ratio");
    for (const Kind& kind : kinds) {
        std::vector<std::unique_ptr<CBlobResult>> sets;
        const auto label = [&] {
            for (const cv::Mat& pixels : kind.images) {
                IplImage image = cvIplImage(pixels);
                sets.emplace_back(new CBlobResult(&image, nullptr, 0));
            }
        };
        const auto measureSets = [&] {
            double sum = 0;
            for (auto& set : sets)
                for (int i = 0; i < set->GetNumBlobs(); ++i) {
                    CBlob* blob = set->GetBlob(i);
                    sum += blob->Area() + blob->Perimeter();
                    const CvRect box = blob->GetBoundingBox();
                    sum += box.x + box.y + box.width + box.height;
                }
            g_sink = sum;
        };
        const double ours = medianSeconds(reps, label, measureSets, [&] { sets.clear(); });

        std::vector<std::vector<std::vector<cv::Point>>> found(kind.images.size());
        const auto find = [&] {
            for (size_t k = 0; k < kind.images.size(); ++k) {
                std::vector<cv::Vec4i> hierarchy;
                cv::findContours(kind.images[k], found[k], hierarchy, cv::RETR_CCOMP,
                                 cv::CHAIN_APPROX_NONE);
            }
        };
        const auto measureContours = [&] {
            double sum = 0;
            for (const auto& contours : found)
                for (const auto& contour : contours) {
                    sum += cv::contourArea(contour) + cv::arcLength(contour, true);
                    const cv::Rect box = cv::boundingRect(contour);
                    sum += box.x + box.y + box.width + box.height;
                }
            g_sink = sum;
        };
        find();
        const double theirs = medianSeconds(
            reps, [] {}, measureContours, [] {});
        std::printf("%-22s %12.3f %12.3f %9.3f\n", kind.name, ours * 1e3, theirs * 1e3,
                    ours / theirs);
        std::fflush(stdout);
    }
}

// Heap bytes handed out and not yet freed (small blocks and separately mapped ones).
size_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    return -1;
}

void printMemoryPerBlob(const cv::Mat& salt) {
    IplImage image = cvIplImage(salt);
    { CBlobResult warm(&image, nullptr, 0); }  // the thread's planes, kept from now on
    malloc_trim(0);
    size_t heap = heapBytesInUse();
    long resident = statusKb("VmRSS:");
    CBlobResult set(&image, nullptr, 0);
    const double blobs = set.GetNumBlobs();
    malloc_trim(0);  // what was freed on the way does not count
    const double ourHeap = (heapBytesInUse() - static_cast<double>(heap)) / blobs;
    const double ourResident = (statusKb("VmRSS:") - resident) * 1024.0 / blobs;

    malloc_trim(0);
    heap = heapBytesInUse();
    resident = statusKb("VmRSS:");
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(salt, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    malloc_trim(0);
    const double theirHeap = (heapBytesInUse() - static_cast<double>(heap)) / contours.size();
    const double theirResident = (statusKb("VmRSS:") - resident) * 1024.0 / contours.size();
    std::printf(
        "\n3. Memory per one-pixel blob (2048^2 salt noise, %.0f blobs; the set's list "
        "included) [bytes]\n",
        blobs);
    std::printf("%-34s %10s %10s\n", "", "heap", "resident");
    std::printf("%-34s %10.1f %10.1f\n", "blob set", ourHeap, ourResident);
    std::printf("%-34s %10.1f %10.1f\n", "findContours output and hierarchy", theirHeap,
                theirResident);
}

// ---- Child processes for scale and the all-white image -------------------------------------

// Resets the peak resident size that /proc reports, so that the next peak is the next step's.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Labels a smoothed-noise image of the side: the median of three runs of CBlobResult (or one
// beyond 8192), the peak of the first above what the image holds, and one run of findContours.
int childScale(int side) {
    const cv::Mat pixels = smoothedNoise(side, 12345u + static_cast<unsigned>(side));
    IplImage image = cvIplImage(pixels);
    malloc_trim(0);
    const long before = statusKb("VmRSS:");
    resetPeak();
    std::vector<double> times;
    size_t blobs = 0;
    for (int run = 0; run < (side > 8192 ? 1 : 3); ++run) {
        const Clock::time_point start = Clock::now();
        CBlobResult set(&image, nullptr, 0);
        blobs = static_cast<size_t>(set.GetNumBlobs());
        set.ClearBlobs();
        times.push_back(secondsSince(start));
    }
    const long peak = statusKb("VmHWM:");
    Kind kind{"", {pixels}};
    const Clock::time_point start = Clock::now();
    findAllContours(kind);
    const double theirs = secondsSince(start);
    const double px = static_cast<double>(side) * side, ours = median(times);
    std::printf("%6d %12.0f %9zu %10.3f %9.2f %9.2f %10.1f %9.2f %9.3f\n", side, px, blobs, ours,
                ours * 1e9 / px, theirs * 1e9 / px, (peak - before) / 1024.0,
                (peak - before) * 1024.0 / px, ours / theirs);
    std::fflush(stdout);
    return 0;
}

// One all-white image: time and peak of CBlobResult (one blob) or findContours.
int childAllWhite(int side, bool contourFinder) {
    const cv::Mat pixels(side, side, CV_8UC1, cv::Scalar(255));
    IplImage image = cvIplImage(pixels);
    const long before = statusKb("VmRSS:");
    resetPeak();
    const Clock::time_point start = Clock::now();
    size_t found = 0;
    if (contourFinder) {
        found = findAllContours(Kind{"", {pixels}});
    } else {
        CBlobResult set(&image, nullptr, 0);
        found = static_cast<size_t>(set.GetNumBlobs());
    }
    const double seconds = secondsSince(start);
    const long peak = statusKb("VmHWM:");
    const double px = static_cast<double>(side) * side;
    std::printf("%-13s %7zu %10.3f %9.2f %11.1f %11.1f %9.2f\n",
                contourFinder ? "findContours" : "CBlobResult", found, seconds, seconds * 1e9 / px,
                peak / 1024.0, (peak - before) / 1024.0, (peak - before) * 1024.0 / px);
    std::fflush(stdout);
    return 0;
}

// Runs this program again with the arguments and waits; false when the child failed.
bool runChild(const std::vector<std::string>& arguments) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        std::vector<char*> argv;
        std::string self = "/proc/self/exe";
        argv.push_back(&self[0]);
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void printScale(int largest) {
    std::printf(
        "\n4. Smoothed noise from 1024 to %d a side, a child process each; time: median "
        "of 3 runs (1 beyond 8192); peak: of the first run, above the image\n",
        largest);
    std::printf("%6s %12s %9s %10s %9s %9s %10s %9s %9s\n", "side", "pixels", "blobs", "time [s]",
                "ns/px", "fC ns/px", "peak [MB]", "B/px", "vs fC");
    std::fflush(stdout);
    for (int side = 1024; side <= largest; side *= 2)
        if (!runChild({"--child-scale", std::to_string(side)})) std::printf("%6d failed\n", side);
}

void printAllWhite(int side) {
    std::printf(
        "\n5. All-white image of %d by %d pixels, a child process each; one run; peak: "
        "total, and above the image\n",
        side, side);
    std::printf("%-13s %7s %10s %9s %11s %11s %9s\n", "method", "found", "time [s]", "ns/px",
                "peak [MB]", "above [MB]", "B/px");
    std::fflush(stdout);
    for (const char* method : {"blobs", "contours"})
        if (!runChild({"--child-white", std::to_string(side), method}))
            std::printf("%s failed\n", method);
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 7;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--child-scale" && i + 1 < argc) return childScale(std::atoi(argv[i + 1]));
        if (a == "--child-white" && i + 2 < argc)
            return childAllWhite(std::atoi(argv[i + 1]), std::string(argv[i + 2]) == "contours");
        if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        if (a == "--quick") quick = true;
    }
    if (quick) reps = std::min(reps, 3);

    // The children first, forked before this process starts any thread of OpenCV's.
    printScale(quick ? 4096 : 16384);
    if (!quick) printAllWhite(32768);

    const std::vector<Kind> kinds = {{"a smoothed noise", {smoothedNoise(2048, 1)}},
                                     {"b salt noise 1 %", {saltNoise()}},
                                     {"c heavily smoothed", {heavilySmoothedNoise()}},
                                     {"d photograph-like x15", photographLike()},
                                     {"e 50 % noise (holes)", {halfNoise()}}};
    printMemoryPerBlob(kinds[1].images[0]);
    printConstruction(kinds, reps);
    printMeasuring(kinds, reps);
    return 0;
}
