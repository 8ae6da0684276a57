// Scale check of component labelling: images of random blobs from 1024 to 16384 pixels a side
// (268 megapixels). Each size runs in a child process of its own, so that its peak resident
// memory (getrusage ru_maxrss) is its own; it prints the labelling time, the time per pixel,
// the peak memory and the memory per pixel. Time and memory per pixel stay flat when the
// labelling grows linearly with the pixel count.
//
// Usage: bench_scale [largest side, default 16384] [blob cell side, default 64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/blob.hpp>

namespace {

long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One filled disc of random radius per cell on average, at random places: blobs of every
// shape that overlapping discs make, some with holes where rings of discs close.
void drawRandomBlobs(IplImage* image, int cell, unsigned seed) {
    cv::Mat pixels = cv::cvarrToMat(image);
    pixels.setTo(0);
    std::mt19937 rng(seed);
    const long count = static_cast<long>(image->width / cell) * (image->height / cell);
    std::uniform_int_distribution<int> x(0, image->width - 1), y(0, image->height - 1);
    std::uniform_int_distribution<int> radius(cell / 32 + 1, cell / 5 + 1);
    std::uniform_int_distribution<int> grey(1, 255);
    for (long i = 0; i < count; ++i)
        cv::circle(pixels, cv::Point(x(rng), y(rng)), radius(rng), cv::Scalar(grey(rng)),
                   cv::FILLED, cv::LINE_8);
}

// Runs in the child: labels one image and prints one line of figures.
int measureSide(int side, int cell) {
    const long baselineKb = peakResidentKb();
    IplImage* image = cvCreateImage(cvSize(side, side), IPL_DEPTH_8U, 1);
    drawRandomBlobs(image, cell, 12345u + static_cast<unsigned>(side));

    Blob_vector blobs;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ComponentLabeling(image, nullptr, 0, blobs);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKb = peakResidentKb();
    if (!ok) {
        std::fprintf(stderr, "labelling rejected a %d by %d image\n", side, side);
        return 1;
    }

    const double pixels = static_cast<double>(side) * side;
    std::printf("%6d %12.0f %9zu %10.3f %9.2f %10.1f %10.2f %10.2f\n", side, pixels, blobs.size(),
                seconds, seconds * 1e9 / pixels, peakKb / 1024.0, peakKb * 1024.0 / pixels,
                (peakKb - baselineKb) * 1024.0 / pixels);
    std::fflush(stdout);
    for (CBlob* blob : blobs) delete blob;
    cvReleaseImage(&image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 16384;
    const int cell = argc > 2 ? std::atoi(argv[2]) : 64;
    std::printf("# labelling random blobs, one disc per %d by %d cell on average\n", cell, cell);
    std::printf(
        "#  side       pixels     blobs   time [s]  ns/pixel   peak [MB]  B/pixel "
        "B/pixel above start\n");
    std::fflush(stdout);
    for (int side = 1024; side <= largest; side *= 2) {
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) _exit(measureSide(side, cell));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "side %d failed\n", side);
            return 1;
        }
    }
    return 0;
}
