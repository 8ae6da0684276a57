// The measures of a blob's pixels, shape and grey levels: the runs of its pixels derived from
// the chain codes, and the cache in the blob's block that keeps what they give.
#ifndef TQCV_BLOB_BLOB_MEASURES_HPP
#define TQCV_BLOB_BLOB_MEASURES_HPP

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>

#include <tqcvtools/blob.hpp>

#include "blob/region_measures.hpp"
#include "image/ipl_handles.hpp"

namespace tqcv {
namespace detail {

// Counts, centroid and central moments of the pixels (each a unit point at its centre).
struct PixelMeasures {
    double pixelCount;
    double filledCount;  // pixels inside the outer boundary, holes included
    double centroidX, centroidY;
    double mu20, mu11, mu02, mu30, mu21, mu12, mu03;
};

// Measures of the outer boundary's pixel centres through their convex hull.
struct ShapeMeasures {
    double hullArea;
    double feretMax, feretMaxAngle;
    double feretMin, feretMinAngle;
    double rectWidth, rectHeight, rectAngle;
    double circleRadius;
};

// The grey measures, each taken by a pass of its own.
enum class GreyStatistic { Count, Min, Max, Median, Sum, WeightedX, WeightedY };

// The groups, each computed on first demand; made in a blob's block when first asked. A value
// is read only once its flag says it is known.
struct MeasureCache {
    bool pixelsKnown = false;
    bool shapeKnown = false;
    bool hullKnown = false;  // the hull measures of the original operators
    bool greyRunsKnown = false;
    bool regionKnown = false;
    bool regionShapeKnown = false;
    double hullArea, hullPerimeter;
    PixelMeasures pixels;
    ShapeMeasures shape;
    RegionMoments region;
    RegionShapeMeasures regionShape;
    // The runs the grey measures read (they depend on the blob alone, never on the image), kept
    // for a blob of at most kCachedGreyRuns of them (48 MiB), so that a table's grey columns
    // derive them once; a larger blob derives them at each measure.
    std::vector<PixelRun> greyRuns;
};

constexpr size_t kCachedGreyRuns = size_t(1) << 22;

void releaseMeasures(MeasureCache* cache);
// A copy for a blob copied from one with measures (null for null); throws std::bad_alloc.
MeasureCache* copyMeasures(const MeasureCache* cache);

// The runs of the blob's pixels, and of the pixels inside its outer boundary alone ("filled"),
// each row by row from the top and left to right. From the chain codes when every contour is a
// closed boundary whose run ends pair up, else from the drawn mask (blob.hpp says which).
struct BlobRuns {
    std::vector<PixelRun> pixels;
    std::vector<PixelRun> filled;
};
void findRuns(CBlob& blob, BlobRuns& runs);

// The outer boundary's points, as the hull of CBlobGetHullArea takes them (one for a blob of
// one pixel, none for a blob without points).
void outerPointList(CBlob& blob, std::vector<CvPoint>& points);

// Thread-local runs for one measuring step; valid until the next call in the same thread.
BlobRuns& scratchRuns();
// The runs the pixel measures are taken over, in the thread-local runs.
BlobRuns& runsOf(CBlob& blob);

// The blob's measures, from its cache or computed (and kept in its block when it has one).
const PixelMeasures& pixelMeasures(CBlob& blob, MeasureCache& local);
const ShapeMeasures& shapeMeasures(CBlob& blob, MeasureCache& local);
// A grey measure of the blob's pixels on the image, taken on its pixels at every call (no
// cache: the same address may hold other pixels next time); 0 for an unusable image. The
// weighted centroid is the centroid where the levels sum to 0.
double greyStatistic(CBlob& blob, IplImage* image, GreyStatistic which, MeasureCache& local);

// The region measures of the blob's pixels, from its cache or computed.
const RegionMoments& regionMomentsOf(CBlob& blob, MeasureCache& local);
const RegionShapeMeasures& regionShapeOf(CBlob& blob, MeasureCache& local);

// Whether grey measures can read the image: one channel of a depth they know, with its pixels.
bool isGreyImage(const IplImage* image);
// The runs the grey measures read: kept in the blob's block, or derived into the thread-local
// runs (valid until the next measuring step of the thread).
const std::vector<PixelRun>& greyRunsOf(CBlob& blob, MeasureCache& local);

// Mean and standard deviation of an 8-bit single-channel image's levels over the blob's pixels,
// bit for bit as OpenCV's masked mean and deviation give them over the mask that Mean draws:
// for 8-bit levels its sums are exact, so only the count and the two sums matter. False (and
// nothing measured) unless the image is 8-bit with one channel, the box lies inside it and
// every contour's codes are still packed as labelling or copying left them, so that the runs
// are the drawn mask's pixels.
bool greyLevelsFromRuns(CBlob& blob, const IplImage* image, const CvRect& box,
                        std::pair<double, double>& levels);

// The runs' pixels inside the image, one row piece at a time: visit(pixels of row y from x0,
// count, x0, y).
template <class T, class Visit>
void forRunPixels(const IplImage* image, const std::vector<PixelRun>& runs, Visit&& visit) {
    for (const PixelRun& r : runs) {
        if (r.y < 0 || r.y >= image->height) continue;
        const int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, image->width - 1);
        if (x0 > x1) continue;
        visit(row<T>(image, r.y) + x0, x1 - x0 + 1, x0, r.y);
    }
}

// The median of the values (reordered; at least one): the middle one, or the mean of the two
// middle ones.
double medianOf(std::vector<double>& values);

// The pixel measures of a set of runs.
PixelMeasures measureRuns(const std::vector<PixelRun>& pixels, const std::vector<PixelRun>& filled);

// Shape measures of a set of points (the outer boundary's pixel centres).
ShapeMeasures measurePoints(const CvPoint* points, size_t count);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_BLOB_MEASURES_HPP
