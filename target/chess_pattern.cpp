// Target locator, chess pattern preparation: median filter and contrast stretch of the working
// image (eraseNoise), then segmentation of the chequerboard into clean fields (segmChessPattern).
#include <algorithm>
#include <array>

#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/target.hpp>

#include "image/ipl_handles.hpp"
#include "target/log.hpp"
#include "target/log_fragments.hpp"

namespace {

constexpr int kBins = 256;
constexpr double kTailPercent = 2.0;
constexpr int kReconstructionSteps = 4;

using Histogram = std::array<float, kBins>;

// Histogram of the image's region of interest, one bin per grey level, in percent.
Histogram percentHistogram(IplImage* image) {
    int bins = kBins;
    float range[] = {0, 256};
    float* ranges[] = {range};
    CvHistogram* hist = cvCreateHist(1, &bins, CV_HIST_ARRAY, ranges, 1);
    cvClearHist(hist);
    IplImage* planes[] = {image};
    cvCalcArrHist(reinterpret_cast<CvArr**>(planes), hist, 0, nullptr);
    cvNormalizeHist(hist, 100.0);
    Histogram percent;
    for (int i = 0; i < kBins; ++i) percent[i] = static_cast<float>(cvGetReal1D(hist->bins, i));
    cvReleaseHist(&hist);
    return percent;
}

// One more than the index of the bin at which the lower tail reaches 2 %.
int lowerTail(const Histogram& h) {
    double sum = 0;
    int count = 0;
    while (count < kBins && sum < kTailPercent) sum += h[count++];
    return count;
}

// One less than the index of the bin at which the upper tail reaches 2 %.
int upperTail(const Histogram& h) {
    double sum = 0;
    int i = kBins - 1;
    for (; i >= 0; --i) {
        sum += h[i];
        if (sum >= kTailPercent) break;
    }
    return i - 1;
}

// Mean grey of the histogram: products in single precision, the sum in double.
int meanGrey(const Histogram& h) {
    double sum = 0;
    for (int i = 0; i < kBins; ++i) sum += static_cast<float>(i) * h[i];
    return static_cast<int>(sum / 100.0);
}

// The stretch as a table: each grey level mapped, clamped and rounded as a pixel store does.
std::array<unsigned char, kBins> stretchTable(double slope, double offset) {
    std::array<unsigned char, kBins> table;
    for (int v = 0; v < kBins; ++v) {
        const double value = std::clamp(v * slope + offset, 0.0, 255.0);
        table[v] = static_cast<unsigned char>(cvRound(value));
    }
    return table;
}

void applyTable(const IplImage* src, IplImage* dst, const std::array<unsigned char, kBins>& t) {
    for (int y = 0; y < src->height; ++y) {
        const auto* in = tqcv::detail::row<unsigned char>(src, y);
        auto* out = tqcv::detail::row<unsigned char>(dst, y);
        for (int x = 0; x < src->width; ++x) out[x] = t[in[x]];
    }
}

}  // namespace

bool CalcPOI::eraseNoise(IplImage* image, int size, IplImage* out, std::string* log) {
    cvSmooth(image, out, CV_MEDIAN, 3, 0, 0, 0);
    cvResize(out, image, CV_INTER_LINEAR);

    const int w = image->width, h = image->height;
    const int s2 = size / 2, x0 = w / 2 - s2, y0 = h / 2 - s2;
    if (x0 < 0 || y0 < 0 || w / 2 + s2 > w || h / 2 + s2 > h) {
        tqcv::detail::logFailure(log, tqcv::detail::kLogMedianSquareOutside, "eraseNoise");
        return false;
    }

    cvSetImageROI(image, cvRect(x0, y0, size, size));
    const Histogram hist = percentHistogram(image);
    cvSetImageROI(image, cvRect(0, 0, w, h));

    const int lo = lowerTail(hist), hi = upperTail(hist);
    if (lo == hi) {
        // Both 2 % points on one grey level: no stretch can be derived from the square.
        tqcv::detail::logFailure(log, tqcv::detail::kLogNoContrast, "eraseNoise");
        return false;
    }
    const int m = meanGrey(hist);
    const double slope = -255.0 / (lo - hi);
    const double offset = lo * 255.0 / (lo - hi);
    applyTable(image, out, stretchTable(slope, offset));
    m_threshold = m * slope + offset;
    return true;
}

bool CalcPOI::segmChessPattern(IplImage* in, IplImage* mask, IplImage* out, std::string*) {
    cvThreshold(in, mask, m_threshold, 255, CV_THRESH_BINARY_INV);
    cvErode(mask, out, nullptr, 3);

    // Rebuild the fields that survived the erosion, never beyond the mask.
    int previous = 1;
    for (int step = 0; step < kReconstructionSteps; ++step) {
        cvDilate(out, out, nullptr, 1);
        cvAnd(mask, out, out, nullptr);
        const int sum = static_cast<int>(cvSum(out).val[0]);
        if (sum <= previous) break;
        previous = sum;
    }
    cvThreshold(out, out, 128, 255, CV_THRESH_BINARY_INV);
    return true;
}
