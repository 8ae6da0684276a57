// The pictures of a blob set: the overlay (every blob filled in its own colour over the grey
// image), the outlines (every boundary drawn in the blob's colour) and the label image.
#ifndef TQCV_TOOLS_OVERLAY_HPP
#define TQCV_TOOLS_OVERLAY_HPP

#include <string>

#include <opencv2/core.hpp>

#include <tqcvtools/blob.hpp>

namespace tqcv::tool {

/// The set's blobs as labels: an int image of the size, 0 where no blob is and n + 1 on the
/// pixels of blob n (holes excluded).
cv::Mat blobLabelMap(CvSize size, CBlobResult& blobs);

/// Writes the grey image as a colour PNG with each blob's pixels (not its holes) blended in a
/// colour of its own, its outlines in that colour with a dark halo, and its index in the set
/// where the text covers no other blob and no other index (left out where it cannot fit). The
/// file is put in place whole (see OutputStream). Throws ToolError naming the file when it
/// cannot be written.
/// `labels` is the set's blobLabelMap.
void writeOverlay(const std::string& path, IplImage* grey, CBlobResult& blobs,
                  const cv::Mat& labels);

/// Writes the grey image as a colour PNG with the pixels of each blob's outer boundary and of
/// its holes' boundaries in the blob's overlay colour, the pixels next to them darkened, put
/// in place whole.
void writeOutlines(const std::string& path, IplImage* grey, CBlobResult& blobs,
                   const cv::Mat& labels);

/// The most blobs a 16-bit label image can number.
constexpr int kMaxLabels = 65535;

/// Writes the label map of `count` blobs (blobLabelMap's) as a 16-bit grey PNG: 0 where no
/// blob is, n + 1 on the pixels of blob n (holes excluded), put in place whole. Throws
/// ToolError naming the file when there are more than kMaxLabels blobs or the file cannot be
/// written.
void writeLabels(const std::string& path, const cv::Mat& labels, int count);

/// The same partition as a colour PNG to look at: black where no blob is, blob n's pixels in
/// the colour the overlay gives it. Any number of blobs; throws ToolError naming the file when
/// it cannot be written.
void writeColourLabels(const std::string& path, CvSize size, CBlobResult& blobs);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_OVERLAY_HPP
