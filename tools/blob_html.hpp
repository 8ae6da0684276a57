// tqcv blobs --html: the blob report page. Per image the picture with the blobs' outlines and
// ids, a sortable and filterable table of their measures, histograms and a scatter plot; an
// index of the images of a batch. The page is one file that opens from disk.
#ifndef TQCV_TOOLS_BLOB_HTML_HPP
#define TQCV_TOOLS_BLOB_HTML_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

#include "blob_options.hpp"
#include "commands.hpp"
#include "output.hpp"

namespace tqcv::tool {

/// The two pictures of one image in the page, as PNG data URLs: the grey image for display
/// and the blobs' labels (see labelColours; `labels` is blobLabelMap's). Made on the worker that
/// analysed the image, so that a batch encodes its pictures in parallel.
struct BlobPagePictures {
    std::string image, labels;
};
BlobPagePictures blobPagePictures(IplImage* grey, const cv::Mat& labels);

/// The unit a column's values are written in: the feature's own, with "px" replaced by the
/// --pixel-size unit (to the feature's power) when one is given.
std::string columnUnit(const FeatureInfo& feature, const PixelSize& size);

/// Streams the page to its output: the frame first, then each image's data as it comes (in
/// input order, one image held at a time), then the index and the script. Text goes to the
/// stream in pieces, so a large image's rows are never held whole.
class BlobPage {
public:
    /// `settings` are the lines of the run's summary that say how the blobs were chosen.
    BlobPage(OutputStream& out, const PixelSize& size, std::vector<std::string> settings);
    void open();
    /// An analysed image: `heading` is its summary line, `columns` the measured columns.
    void begin(const BlobsResult& r, const std::string& heading,
               const std::vector<FeatureColumn>& columns, const BlobPagePictures& pictures);
    void row(int blob, const std::vector<double>& values);
    void end(const BlobsResult& r);
    /// An image that failed: listed in the index with its error.
    void failure(const BlobsResult& r);
    void finish();

private:
    void flushIfLarge();

    OutputStream& m_out;
    const PixelSize& m_size;
    std::vector<std::string> m_settings;
    std::vector<std::string> m_index;  // one JSON object per image, in order
    std::string m_text;
    std::string m_heading;
    int m_pages = 0;  // images with a data element
};

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_BLOB_HTML_HPP
