// Grey region measures of a blob's pixels on an image: the grey-weighted moment matrices as
// scikit-image's regionprops defines them, the mean, and the mode, skewness and kurtosis as
// ImageJ defines them; with a memo that lets the columns of one table row share one
// measurement.
#ifndef TQCV_BLOB_REGION_GREY_HPP
#define TQCV_BLOB_REGION_GREY_HPP

#include <limits>
#include <vector>

#include <tqcvtools/blob.hpp>

#include "blob/blob_measures.hpp"

namespace tqcv {
namespace detail {

// The levels of the blob's pixels inside the image, NaN levels of float images left out.
// Moments are in the box's coordinates, indexed [row power][column power]. With no level every
// value is 0.
struct GreyRegion {
    double count = 0;
    double mean = 0;
    double mode = 0;
    double skewness = 0, kurtosis = 0;  // NaN when every level is the same
    double raw[4][4] = {};
    double central[4][4] = {};                // about the weighted centroid
    double centroidRow = 0, centroidCol = 0;  // raw[1][0] / raw[0][0], raw[0][1] / raw[0][0]
};

// The grey region measures of the blob on the image (none for an unusable image). Inside a
// GreyMeasureScope the last blob and image measured are remembered, so that the columns of one
// row take one measurement; outside it, every call measures afresh (an image at the same
// address may hold other pixels at the next call).
const GreyRegion& greyRegionOf(CBlob& blob, IplImage* image, MeasureCache& local);

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_BLOB_REGION_GREY_HPP
