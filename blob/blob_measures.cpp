// The measures of a blob's pixels, shape and grey levels: the cache in the blob's block, the
// passes over the pixel runs, and the feature operators that read them.
#include "blob/blob_measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <tqcvtools/blob.hpp>

#include "blob/blob_data.hpp"
#include "blob/operator_basics.hpp"
#include "image/ipl_handles.hpp"

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

namespace tqcv {
namespace detail {

namespace {

// ---- Pixels ----------------------------------------------------------------------------------

double pixelsIn(const std::vector<PixelRun>& runs) {
    double n = 0;
    for (const PixelRun& r : runs) n += double(r.x1) - double(r.x0) + 1;
    return n;
}

// ---- Grey levels -----------------------------------------------------------------------------

// Median from a histogram of 8-bit values.
double histogramMedian(const uint32_t (&histogram)[256], uint64_t n) {
    auto valueAt = [&](uint64_t rank) {  // the value of 0-based rank in sorted order
        uint64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += histogram[v];
            if (seen > rank) return v;
        }
        return 255;
    };
    const int upper = valueAt(n / 2);
    if (n % 2) return upper;
    return (valueAt(n / 2 - 1) + upper) / 2.0;
}

// One statistic of the levels, in one pass that does only its own work (a table's grey columns
// each take their own pass; none is kept, see greyStatistic). NaN levels of float images are
// left out. Sums of a run are taken in double, exact for integer levels (and in integers for
// 8-bit ones), and added up in long double.
template <class T>
double statisticOf(const IplImage* image, const std::vector<PixelRun>& runs, GreyStatistic which,
                   double centroidX, double centroidY) {
    constexpr bool kFloat = std::numeric_limits<T>::has_quiet_NaN;
    constexpr bool kBytes = std::is_same_v<T, unsigned char>;
    switch (which) {
        case GreyStatistic::Count: {
            double n = 0;
            forRunPixels<T>(image, runs, [&](const T* p, int count, int, int) {
                if constexpr (kFloat) {
                    for (int i = 0; i < count; ++i) n += !std::isnan(p[i]);
                } else {
                    n += count;
                }
            });
            return n;
        }
        case GreyStatistic::Min:
        case GreyStatistic::Max: {
            // Separate loops, so that each vectorises; NaN never wins a comparison.
            const bool lowest = which == GreyStatistic::Min;
            double best = lowest ? HUGE_VAL : -HUGE_VAL;
            bool any = false;
            forRunPixels<T>(image, runs, [&](const T* p, int count, int, int) {
                if constexpr (kFloat) {
                    for (int i = 0; i < count; ++i) {
                        if (std::isnan(p[i])) continue;
                        any = true;
                        best = lowest ? std::min(best, double(p[i])) : std::max(best, double(p[i]));
                    }
                } else {
                    T extreme = p[0];
                    if (lowest)
                        for (int i = 1; i < count; ++i) extreme = std::min(extreme, p[i]);
                    else
                        for (int i = 1; i < count; ++i) extreme = std::max(extreme, p[i]);
                    any = true;
                    best =
                        lowest ? std::min(best, double(extreme)) : std::max(best, double(extreme));
                }
            });
            return any ? best : 0.0;
        }
        case GreyStatistic::Sum: {
            long double sum = 0;
            forRunPixels<T>(image, runs, [&](const T* p, int count, int, int) {
                if constexpr (kBytes) {
                    uint64_t runSum = 0;
                    for (int i = 0; i < count; ++i) runSum += p[i];
                    sum += static_cast<long double>(runSum);
                } else {
                    double runSum = 0;
                    for (int i = 0; i < count; ++i) {
                        const double v = static_cast<double>(p[i]);
                        if (kFloat && std::isnan(v)) continue;
                        runSum += v;
                    }
                    sum += runSum;
                }
            });
            return static_cast<double>(sum);
        }
        case GreyStatistic::WeightedX:
        case GreyStatistic::WeightedY: {
            long double sum = 0, moment = 0;
            const bool alongX = which == GreyStatistic::WeightedX;
            forRunPixels<T>(image, runs, [&](const T* p, int count, int x0, int y) {
                // x counted from the run's start.
                double runSum = 0, runSumX = 0;
                for (int i = 0; i < count; ++i) {
                    const double v = static_cast<double>(p[i]);
                    if (kFloat && std::isnan(v)) continue;
                    runSum += v;
                    runSumX += v * i;
                }
                sum += runSum;
                moment += alongX ? static_cast<long double>(runSum) * x0 + runSumX
                                 : static_cast<long double>(runSum) * y;
            });
            // All black (or no level): the weights say nothing, and the centroid stands.
            if (sum == 0) return alongX ? centroidX : centroidY;
            return static_cast<double>(moment / sum);
        }
        case GreyStatistic::Median:
            break;
    }
    size_t total = 0;
    for (const PixelRun& r : runs) total += static_cast<size_t>(r.x1 - r.x0) + 1;
    if (kBytes && total > 256) {
        // Many 8-bit levels are quicker counted into 256 bins than sorted.
        uint32_t histogram[256] = {};
        uint64_t n = 0;
        forRunPixels<T>(image, runs, [&](const T* p, int count, int, int) {
            for (int i = 0; i < count; ++i) ++histogram[static_cast<unsigned char>(p[i])];
            n += static_cast<uint64_t>(count);
        });
        return n ? histogramMedian(histogram, n) : 0.0;
    }
    thread_local std::vector<double> values;
    values.clear();
    forRunPixels<T>(image, runs, [&](const T* p, int count, int, int) {
        for (int i = 0; i < count; ++i) {
            const double v = static_cast<double>(p[i]);
            if (!(kFloat && std::isnan(v))) values.push_back(v);
        }
    });
    return values.empty() ? 0.0 : medianOf(values);
}

double statisticOfImage(const IplImage* image, const std::vector<PixelRun>& runs,
                        GreyStatistic which, double centroidX, double centroidY) {
    switch (static_cast<unsigned>(image->depth)) {
        case IPL_DEPTH_8U:
            return statisticOf<unsigned char>(image, runs, which, centroidX, centroidY);
        case IPL_DEPTH_8S:
            return statisticOf<signed char>(image, runs, which, centroidX, centroidY);
        case IPL_DEPTH_16U:
            return statisticOf<uint16_t>(image, runs, which, centroidX, centroidY);
        case IPL_DEPTH_16S:
            return statisticOf<int16_t>(image, runs, which, centroidX, centroidY);
        case IPL_DEPTH_32S:
            return statisticOf<int32_t>(image, runs, which, centroidX, centroidY);
        case IPL_DEPTH_32F:
            return statisticOf<float>(image, runs, which, centroidX, centroidY);
        default:
            return statisticOf<double>(image, runs, which, centroidX, centroidY);
    }
}

MeasureCache& cacheOf(CBlob& blob, MeasureCache& local) {
    MeasureCache* cache = BlobAccess::measureCache(blob);
    return cache ? *cache : local;
}

// A blob that is its start pixel alone, or has no point, and no hole.
bool isPointLike(CBlob& blob) {
    if (blob.GetNumInternalContours() > 0) return false;
    CvPoint point;
    std::vector<std::vector<unsigned char>> none;
    return BlobAccess::singlePoint(*blob.GetExternalContour(), point) ||
           BlobAccess::boundaryOf(*blob.GetExternalContour(), none).startless;
}

// The blob's start pixel as its only pixel, or nothing when its start names no pixel.
void pointRuns(CBlob& blob, BlobRuns& runs) {
    runs.pixels.clear();
    runs.filled.clear();
    std::vector<std::vector<unsigned char>> none;
    const BlobAccess::Boundary outer = BlobAccess::boundaryOf(*blob.GetExternalContour(), none);
    if (outer.startless) return;
    runs.pixels.push_back(PixelRun{outer.start.y, outer.start.x, outer.start.x});
    runs.filled = runs.pixels;
}

// Whether a group of measures is of the blob's start point: measured so before (the flag), or
// measured now on a point-like blob without a block, which keeps that in the flag.
bool measuredAsPoint(CBlob& blob, unsigned int flag) {
    unsigned int& flags = BlobAccess::flags(blob);
    if (flags & flag) return true;
    if (BlobAccess::hasBlock(blob) || !isPointLike(blob)) return false;
    flags |= flag;
    return true;
}

}  // namespace

double medianOf(std::vector<double>& values) {
    CV_DbgAssert(!values.empty());
    const size_t n = values.size(), half = n / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    const double upper = values[half];
    if (n % 2) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + half);
    return (lower + upper) / 2;
}

// The runs a group of measures is taken over.
BlobRuns& runsFor(CBlob& blob, unsigned int flag) {
    BlobRuns& runs = scratchRuns();
    if (measuredAsPoint(blob, flag))
        pointRuns(blob, runs);
    else
        findRuns(blob, runs);
    return runs;
}

BlobRuns& runsOf(CBlob& blob) { return runsFor(blob, kBlobPixelsOfPoint); }

namespace {}  // namespace

bool isGreyImage(const IplImage* image) {
    if (image == nullptr || image->nSize != static_cast<int>(sizeof(IplImage)) ||
        image->imageData == nullptr || image->nChannels != 1 || image->width < 0 ||
        image->height < 0)
        return false;
    const int bytes = (image->depth & 255) / 8;
    switch (static_cast<unsigned>(image->depth)) {
        case IPL_DEPTH_8U:
        case IPL_DEPTH_8S:
        case IPL_DEPTH_16U:
        case IPL_DEPTH_16S:
        case IPL_DEPTH_32S:
        case IPL_DEPTH_32F:
        case IPL_DEPTH_64F:
            return image->widthStep >= image->width * bytes;
        default:
            return false;
    }
}

// The outer boundary's points, as the hull of CBlobGetHullArea takes them.
void outerPointList(CBlob& blob, std::vector<CvPoint>& points) {
    points.clear();
    CBlobContour& outer = *blob.GetExternalContour();
    const ContourData* r = BlobAccess::record(outer);
    if (r && r->points == nullptr && r->chain == nullptr && r->valid && r->count > 0) {
        std::vector<std::vector<unsigned char>> none;
        const BlobAccess::Boundary b = BlobAccess::boundaryOf(outer, none);
        points.resize(b.count);
        decodePoints(b.start, b.codes, b.count, points.data());
        return;
    }
    BlobAccess::PointHeader single;
    CvSeq* seq = BlobAccess::outerPoints(blob, single);
    if (seq == nullptr || seq->total <= 0) return;
    points.resize(static_cast<size_t>(seq->total));
    cvCvtSeqToArray(seq, points.data(), CV_WHOLE_SEQ);
}

void releaseMeasures(MeasureCache* cache) { delete cache; }

MeasureCache* copyMeasures(const MeasureCache* cache) {
    return cache ? new MeasureCache(*cache) : nullptr;
}

bool greyLevelsFromRuns(CBlob& blob, const IplImage* image, const CvRect& box,
                        std::pair<double, double>& levels) {
    if (image->depth != IPL_DEPTH_8U || image->nChannels != 1 || image->widthStep < image->width ||
        box.x < 0 || box.y < 0 || box.width >= image->width - box.x ||
        box.height >= image->height - box.y)
        return false;
    if (!BlobAccess::codesPacked(*blob.GetExternalContour())) return false;
    for (int i = 0; i < blob.GetNumInternalContours(); ++i)
        if (!BlobAccess::codesPacked(*blob.GetInternalContour(i))) return false;
    BlobRuns& runs = scratchRuns();
    findRuns(blob, runs);
    uint64_t n = 0, sum = 0, squares = 0;
    for (const PixelRun& r : runs.pixels) {
        const unsigned char* pixels = row<unsigned char>(image, r.y);
        uint64_t runSum = 0, runSquares = 0;
        for (int x = r.x0; x <= r.x1; ++x) {
            const uint64_t v = pixels[x];
            runSum += v;
            runSquares += v * v;
        }
        n += static_cast<uint64_t>(r.x1 - r.x0) + 1;
        sum += runSum;
        squares += runSquares;
    }
    // OpenCV's closing arithmetic on its (here exact) sums.
    const double scale = n ? 1.0 / static_cast<double>(n) : 0.0;
    const double mean = static_cast<double>(sum) * scale;
    levels = {mean, std::sqrt(std::max(static_cast<double>(squares) * scale - mean * mean, 0.0))};
    return true;
}

PixelMeasures measureRuns(const std::vector<PixelRun>& pixels,
                          const std::vector<PixelRun>& filled) {
    PixelMeasures m{};
    m.filledCount = pixelsIn(filled);
    // Sums of x and y, exact in integers: a run of n pixels from x0 to x1 adds n (x0 + x1) / 2.
    int64_t n = 0, twiceSumX = 0, sumY = 0;
    for (const PixelRun& r : pixels) {
        const int64_t count = int64_t(r.x1) - r.x0 + 1;
        n += count;
        twiceSumX += count * (int64_t(r.x0) + r.x1);
        sumY += count * r.y;
    }
    if (n == 0) return m;
    m.pixelCount = static_cast<double>(n);
    m.centroidX = static_cast<double>(twiceSumX) / 2 / m.pixelCount;
    m.centroidY = static_cast<double>(sumY) / m.pixelCount;
    // Central sums per run about its middle: with d the middle's offset from the centroid and
    // s2 = n (n^2 - 1) / 12 the sum of squared offsets from the middle, the odd powers of the
    // offsets cancel, so no large terms cancel each other.
    for (const PixelRun& r : pixels) {
        const double count = double(r.x1) - double(r.x0) + 1;
        const double d = (double(r.x0) + double(r.x1)) / 2 - m.centroidX;
        const double s2 = count * (count * count - 1) / 12;
        const double sx1 = count * d, sx2 = count * d * d + s2,
                     sx3 = count * d * d * d + 3 * d * s2;
        const double dy = r.y - m.centroidY;
        m.mu20 += sx2;
        m.mu11 += sx1 * dy;
        m.mu02 += count * dy * dy;
        m.mu30 += sx3;
        m.mu21 += sx2 * dy;
        m.mu12 += sx1 * dy * dy;
        m.mu03 += count * dy * dy * dy;
    }
    return m;
}

const PixelMeasures& pixelMeasures(CBlob& blob, MeasureCache& local) {
    MeasureCache& cache = cacheOf(blob, local);
    if (!cache.pixelsKnown) {
        const BlobRuns& runs = runsFor(blob, kBlobPixelsOfPoint);
        cache.pixels = measureRuns(runs.pixels, runs.filled);
        cache.pixelsKnown = true;
    }
    return cache.pixels;
}

const ShapeMeasures& shapeMeasures(CBlob& blob, MeasureCache& local) {
    MeasureCache& cache = cacheOf(blob, local);
    if (!cache.shapeKnown) {
        (void)blob.GetBoundingBox();  // the first measure: the points stand still from here on
        thread_local std::vector<CvPoint> points;
        if (measuredAsPoint(blob, kBlobShapeOfPoint)) {
            // One point or none: every shape measure is 0.
            points.clear();
        } else {
            outerPointList(blob, points);
        }
        cache.shape = measurePoints(points.data(), points.size());
        cache.shapeKnown = true;
    }
    return cache.shape;
}

double greyStatistic(CBlob& blob, IplImage* image, GreyStatistic which, MeasureCache& local) {
    if (!isGreyImage(image)) return 0.0;
    // Taken on the pixels every time, never kept: an image at the same address may hold other
    // pixels at the next call (changed in place, or freed and another made there).
    double centroidX = 0, centroidY = 0;
    if (which == GreyStatistic::WeightedX || which == GreyStatistic::WeightedY) {
        const PixelMeasures& m = pixelMeasures(blob, local);
        centroidX = m.centroidX;
        centroidY = m.centroidY;
    }
    return statisticOfImage(image, greyRunsOf(blob, local), which, centroidX, centroidY);
}

const std::vector<PixelRun>& greyRunsOf(CBlob& blob, MeasureCache& local) {
    if (const MeasureCache* kept = BlobAccess::measureCache(blob); kept && kept->greyRunsKnown)
        return kept->greyRuns;
    const BlobRuns& runs = runsFor(blob, kBlobGreyOfPoint);
    // Deriving the runs may have made the blob's block: the cache is looked up after it.
    MeasureCache& cache = cacheOf(blob, local);
    if (runs.pixels.size() <= kCachedGreyRuns) {
        cache.greyRuns = runs.pixels;
        cache.greyRunsKnown = true;
        return cache.greyRuns;
    }
    return runs.pixels;
}

const RegionMoments& regionMomentsOf(CBlob& blob, MeasureCache& local) {
    MeasureCache& cache = cacheOf(blob, local);
    if (!cache.regionKnown) {
        const BlobRuns& runs = runsFor(blob, kBlobPixelsOfPoint);
        MeasureCache& kept = cacheOf(blob, local);
        kept.region = regionMoments(runs.pixels);
        kept.regionKnown = true;
        return kept.region;
    }
    return cache.region;
}

const RegionShapeMeasures& regionShapeOf(CBlob& blob, MeasureCache& local) {
    MeasureCache& cache = cacheOf(blob, local);
    if (!cache.regionShapeKnown) {
        // One derivation of the runs serves both groups when the moments are not known yet.
        const BlobRuns& runs = runsFor(blob, kBlobPixelsOfPoint);
        MeasureCache& kept = cacheOf(blob, local);
        if (!kept.regionKnown) {
            kept.region = regionMoments(runs.pixels);
            kept.regionKnown = true;
        }
        kept.regionShape = regionShape(runs.pixels, kept.region);
        kept.regionShapeKnown = true;
        return kept.regionShape;
    }
    return cache.regionShape;
}

}  // namespace detail

std::vector<PixelRun> blobPixelRuns(CBlob& blob) { return detail::runsOf(blob).pixels; }

}  // namespace tqcv

// ---- The operators ---------------------------------------------------------------------------

using tqcv::detail::GreyStatistic;
using tqcv::detail::greyStatistic;
using tqcv::detail::MeasureCache;
using tqcv::detail::pixelMeasures;
using tqcv::detail::shapeMeasures;

namespace {

// The normalised central moment of order p + q from a central moment.
double normalised(double mu, double count, int order) {
    return count > 0 ? mu / std::pow(count, order / 2.0 + 1) : 0.0;
}

struct Normalised {
    double n20, n11, n02, n30, n21, n12, n03;
};

Normalised normalisedOf(const tqcv::detail::PixelMeasures& m) {
    const double n = m.pixelCount;
    return {normalised(m.mu20, n, 2), normalised(m.mu11, n, 2), normalised(m.mu02, n, 2),
            normalised(m.mu30, n, 3), normalised(m.mu21, n, 3), normalised(m.mu12, n, 3),
            normalised(m.mu03, n, 3)};
}

// Hu's invariant k (1 to 7), written as cv::HuMoments writes them: the moment matrix indexed
// [x power][y power].
double huMoment(const tqcv::detail::PixelMeasures& m, int k) {
    if (m.pixelCount == 0) return 0.0;
    const double moments[4][4] = {{m.pixelCount, 0, m.mu02, m.mu03},
                                  {0, m.mu11, m.mu12, 0},
                                  {m.mu20, m.mu21, 0, 0},
                                  {m.mu30, 0, 0, 0}};
    return tqcv::detail::huInvariant(moments, k);
}

}  // namespace

// Operators of one group of measures; the grey ones also keep their image.
#define TQCV_PIXEL_MEASURE(Name, expression)        \
    TQCV_BLOB_OPERATOR_BASICS(Name)                 \
    double Name::operator()(CBlob& blob) {          \
        MeasureCache local;                         \
        const auto& m = pixelMeasures(blob, local); \
        return (expression);                        \
    }

#define TQCV_SHAPE_MEASURE(Name, field)          \
    TQCV_BLOB_OPERATOR_BASICS(Name)              \
    double Name::operator()(CBlob& blob) {       \
        MeasureCache local;                      \
        return shapeMeasures(blob, local).field; \
    }

#define TQCV_GREY_MEASURE(Name, statistic)                                    \
    TQCV_BLOB_OPERATOR_BASICS(Name)                                           \
    Name::Name(IplImage* image) : m_image(image) {}                           \
    double Name::operator()(CBlob& blob) {                                    \
        MeasureCache local;                                                   \
        return greyStatistic(blob, m_image, GreyStatistic::statistic, local); \
    }

TQCV_PIXEL_MEASURE(CBlobGetPixelCount, m.pixelCount)
TQCV_PIXEL_MEASURE(CBlobGetFilledPixelCount, m.filledCount)
TQCV_PIXEL_MEASURE(CBlobGetHoleArea, m.filledCount - m.pixelCount)
TQCV_PIXEL_MEASURE(CBlobGetCentroidX, m.centroidX)
TQCV_PIXEL_MEASURE(CBlobGetCentroidY, m.centroidY)
TQCV_PIXEL_MEASURE(CBlobGetEquivalentDiameter, std::sqrt(4 * m.pixelCount / kPi))
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment20, m.mu20)
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment11, m.mu11)
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment02, m.mu02)
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment30, m.mu30)
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment21, m.mu21)
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment12, m.mu12)
TQCV_PIXEL_MEASURE(CBlobGetCentralMoment03, m.mu03)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment20, normalisedOf(m).n20)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment11, normalisedOf(m).n11)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment02, normalisedOf(m).n02)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment30, normalisedOf(m).n30)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment21, normalisedOf(m).n21)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment12, normalisedOf(m).n12)
TQCV_PIXEL_MEASURE(CBlobGetNormalizedMoment03, normalisedOf(m).n03)
TQCV_PIXEL_MEASURE(CBlobGetHuMoment1, huMoment(m, 1))
TQCV_PIXEL_MEASURE(CBlobGetHuMoment2, huMoment(m, 2))
TQCV_PIXEL_MEASURE(CBlobGetHuMoment3, huMoment(m, 3))
TQCV_PIXEL_MEASURE(CBlobGetHuMoment4, huMoment(m, 4))
TQCV_PIXEL_MEASURE(CBlobGetHuMoment5, huMoment(m, 5))
TQCV_PIXEL_MEASURE(CBlobGetHuMoment6, huMoment(m, 6))
TQCV_PIXEL_MEASURE(CBlobGetHuMoment7, huMoment(m, 7))
// A blob without pixels has no component to count.
TQCV_PIXEL_MEASURE(CBlobGetEulerNumber,
                   m.pixelCount > 0 ? 1.0 - blob.GetNumInternalContours() : 0.0)

TQCV_SHAPE_MEASURE(CBlobGetFeretMax, feretMax)
TQCV_SHAPE_MEASURE(CBlobGetFeretMaxAngle, feretMaxAngle)
TQCV_SHAPE_MEASURE(CBlobGetFeretMin, feretMin)
TQCV_SHAPE_MEASURE(CBlobGetFeretMinAngle, feretMinAngle)
TQCV_SHAPE_MEASURE(CBlobGetMinRectWidth, rectWidth)
TQCV_SHAPE_MEASURE(CBlobGetMinRectHeight, rectHeight)
TQCV_SHAPE_MEASURE(CBlobGetMinRectAngle, rectAngle)
TQCV_SHAPE_MEASURE(CBlobGetMinCircleRadius, circleRadius)

TQCV_GREY_MEASURE(CBlobGetGreyMin, Min)
TQCV_GREY_MEASURE(CBlobGetGreyMax, Max)
TQCV_GREY_MEASURE(CBlobGetGreyMedian, Median)
TQCV_GREY_MEASURE(CBlobGetGreySum, Sum)
TQCV_GREY_MEASURE(CBlobGetGreyCount, Count)
TQCV_GREY_MEASURE(CBlobGetWeightedCentroidX, WeightedX)
TQCV_GREY_MEASURE(CBlobGetWeightedCentroidY, WeightedY)

TQCV_BLOB_OPERATOR_BASICS(CBlobGetHoleCount)
double CBlobGetHoleCount::operator()(CBlob& blob) { return blob.GetNumInternalContours(); }

TQCV_BLOB_OPERATOR_BASICS(CBlobGetCircularity)
double CBlobGetCircularity::operator()(CBlob& blob) {
    const double perimeter = blob.Perimeter();
    if (perimeter == 0) return 0.0;
    return std::min(1.0, 4 * kPi * blob.Area() / (perimeter * perimeter));
}

// Solidity, extent and eccentricity of the pixels, as scikit-image's regionprops gives them.
TQCV_BLOB_OPERATOR_BASICS(CBlobGetSolidity)
double CBlobGetSolidity::operator()(CBlob& blob) {
    MeasureCache local;
    const double pixels = tqcv::detail::regionMomentsOf(blob, local).area;
    if (pixels == 0) return 0.0;
    return pixels / tqcv::detail::regionShapeOf(blob, local).convexArea;
}

TQCV_BLOB_OPERATOR_BASICS(CBlobGetExtent)
double CBlobGetExtent::operator()(CBlob& blob) {
    MeasureCache local;
    const tqcv::detail::RegionMoments& m = tqcv::detail::regionMomentsOf(blob, local);
    if (m.area == 0) return 0.0;
    return m.area / (double(m.maxX - m.minX + 1) * double(m.maxY - m.minY + 1));
}

TQCV_BLOB_OPERATOR_BASICS(CBlobGetEccentricity)
double CBlobGetEccentricity::operator()(CBlob& blob) {
    MeasureCache local;
    const tqcv::detail::Inertia t =
        tqcv::detail::inertiaOf(tqcv::detail::regionMomentsOf(blob, local));
    if (t.large == 0) return 0.0;
    return std::sqrt(1 - t.small / t.large);
}

TQCV_BLOB_OPERATOR_BASICS(CBlobGetTouchesBorder)
CBlobGetTouchesBorder::CBlobGetTouchesBorder(IplImage* mask, bool xBorder, bool yBorder)
    : m_mask(mask), m_xBorder(xBorder), m_yBorder(yBorder) {}
double CBlobGetTouchesBorder::operator()(CBlob& blob) {
    using tqcv::detail::BlobAccess;
    const IplImage* mask = tqcv::detail::isUsableMask(m_mask) ? m_mask : nullptr;
    const CvSize size = BlobAccess::imageSize(blob);
    // The rows and columns of the border: the box says whether the points can reach them.
    const CvRect box = blob.GetBoundingBox();
    if (mask == nullptr) {
        const bool x = m_xBorder && (box.x <= 0 || box.x + box.width >= size.width - 1);
        const bool y = m_yBorder && (box.y <= 0 || box.y + box.height >= size.height - 1);
        if (!x && !y) return 0.0;
    }
    thread_local std::vector<CvPoint> points;
    tqcv::detail::outerPointList(blob, points);
    for (const CvPoint& p : points)
        if (tqcv::detail::isBorderPoint(p, size, mask, m_xBorder, m_yBorder)) return 1.0;
    return 0.0;
}

#undef TQCV_GREY_MEASURE
#undef TQCV_SHAPE_MEASURE
#undef TQCV_PIXEL_MEASURE
