// The overlay, outline and label pictures drawn with OpenCV and written through the checked
// output.
#include "overlay.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "errors.hpp"
#include "grey_image.hpp"
#include "output.hpp"
#include "pictures.hpp"

namespace tqcv::tool {

namespace {

// Successive golden-ratio steps round the hue circle keep neighbouring indices apart.
cv::Scalar blobColour(int index) {
    const double hue = std::fmod(index * 0.618033988749895, 1.0) * 180.0;
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(hue, 210, 255)), bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    return cv::Scalar(c[0], c[1], c[2]);
}

// Sets the blob's pixels (holes excluded) to `value`.
void paintBlob(cv::Mat& picture, CBlob& blob, const cv::Scalar& value) {
    for (const tqcv::PixelRun& r : tqcv::blobPixelRuns(blob)) {
        if (r.y < 0 || r.y >= picture.rows) continue;
        const int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, picture.cols - 1);
        if (x0 <= x1) picture.row(r.y).colRange(x0, x1 + 1).setTo(value);
    }
}

// Sets `value` on the pixels of a contour (a one-pixel blob's outer contour has its one point).
void markPoints(cv::Mat& owner, CvSeq* points, int value) {
    if (points == nullptr) return;
    for (int i = 0; i < points->total; ++i) {
        const CvPoint p = *CV_GET_SEQ_ELEM(CvPoint, points, i);
        if (p.x >= 0 && p.y >= 0 && p.x < owner.cols && p.y < owner.rows)
            owner.at<int>(p.y, p.x) = value;
    }
}

// Every blob's boundary pixels, of its outer contour and of its holes, in the blob's colour,
// with the pixels next to them that belong to no blob darkened: a halo that shows the outline
// on light ground, while a thin blob keeps its own pixels. `labels` is blobLabelMap's.
void drawOutlines(cv::Mat& picture, CBlobResult& blobs, const cv::Mat& labels) {
    cv::Mat owner = cv::Mat::zeros(picture.size(), CV_32S);  // blob + 1 on its outline pixels
    for (int i = 0; i < blobs.GetNumBlobs(); ++i) {
        CBlob& blob = *blobs.GetBlob(i);
        markPoints(owner, blob.GetExternalContour()->GetContourPoints(), i + 1);
        for (int h = 0; h < blob.GetNumInternalContours(); ++h)
            markPoints(owner, blob.GetInternalContour(h)->GetContourPoints(), i + 1);
    }
    const cv::Mat outline = owner > 0;
    cv::Mat halo;
    cv::dilate(outline, halo, cv::Mat::ones(3, 3, CV_8U));
    halo &= ~outline & (labels == 0);
    cv::Mat dark = picture * 0.2;
    dark.copyTo(picture, halo);
    for (int y = 0; y < owner.rows; ++y)
        for (int x = 0; x < owner.cols; ++x)
            if (const int b = owner.at<int>(y, x)) {
                const cv::Scalar c = blobColour(b - 1);
                picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(c[0]), uchar(c[1]), uchar(c[2]));
            }
}

// Writes each blob's index, larger blobs first, where its text covers no index written before
// and no other blob's pixels: on the blob's centroid when its box holds the text, else beside
// its box (right, left, above, below), always inside the picture. An index that fits nowhere
// is left out.
void drawIds(cv::Mat& picture, CBlobResult& blobs, const cv::Mat& labels) {
    const int font = cv::FONT_HERSHEY_PLAIN;
    const double scale = 0.9;
    const int n = blobs.GetNumBlobs();
    std::vector<double> count(static_cast<std::size_t>(n));
    CBlobGetPixelCount pixels;
    for (int i = 0; i < n; ++i) count[static_cast<std::size_t>(i)] = pixels(*blobs.GetBlob(i));
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return count[static_cast<std::size_t>(a)] > count[static_cast<std::size_t>(b)];
    });
    cv::Mat taken = cv::Mat::zeros(picture.size(), CV_8U);  // the written texts' rectangles
    const cv::Rect frame(0, 0, picture.cols, picture.rows);
    CBlobGetCentroidX centroidX;
    CBlobGetCentroidY centroidY;
    for (int i : order) {
        CBlob& blob = *blobs.GetBlob(i);
        const std::string text = std::to_string(i);
        int baseline = 0;
        const cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
        const cv::Size box(size.width + 2, size.height + 4);  // the text with its dark rim
        const CvRect b = blob.GetBoundingBox();
        const int mx = static_cast<int>(std::lround(centroidX(blob))) - box.width / 2;
        const int my = static_cast<int>(std::lround(centroidY(blob))) - box.height / 2;
        // A blob smaller than its text stays in sight: its id only goes beside it.
        const bool roomy = b.width >= box.width && b.height >= box.height;
        std::vector<cv::Point> spots = {{b.x + b.width + 1, my},
                                        {b.x - box.width - 1, my},
                                        {mx, b.y - box.height - 1},
                                        {mx, b.y + b.height + 1}};
        if (roomy) spots.insert(spots.begin(), cv::Point(mx, my));
        for (const cv::Point& at : spots) {
            const cv::Rect r(at, box);
            if ((r & frame) != r || cv::countNonZero(taken(r)) > 0) continue;
            const cv::Mat under = labels(r);
            if (cv::countNonZero((under != 0) & (under != i + 1)) > 0) continue;
            taken(r).setTo(255);
            const cv::Point origin(r.x + 1, r.y + 2 + size.height);
            cv::putText(picture, text, origin, font, scale, cv::Scalar::all(0), 3, cv::LINE_AA);
            cv::putText(picture, text, origin, font, scale, cv::Scalar::all(255), 1, cv::LINE_AA);
            break;
        }
    }
}

}  // namespace

cv::Mat blobLabelMap(CvSize size, CBlobResult& blobs) {
    cv::Mat labels = cv::Mat::zeros(size.height, size.width, CV_32S);
    for (int i = 0; i < blobs.GetNumBlobs(); ++i)
        paintBlob(labels, *blobs.GetBlob(i), cv::Scalar(i + 1));
    return labels;
}

void writeOverlay(const std::string& path, IplImage* grey, CBlobResult& blobs,
                  const cv::Mat& labels) {
    cv::Mat base;
    cv::cvtColor(displayGrey(grey), base, cv::COLOR_GRAY2BGR);
    cv::Mat filled = base.clone();
    // The blobs' own pixels only: a hole shows the image, and what lies in it, as it is.
    for (int i = 0; i < blobs.GetNumBlobs(); ++i)
        paintBlob(filled, *blobs.GetBlob(i), blobColour(i));
    // Pixels outside every blob are equal in both pictures, so blending keeps them grey.
    cv::Mat picture;
    cv::addWeighted(base, 0.35, filled, 0.65, 0.0, picture);
    drawOutlines(picture, blobs, labels);
    drawIds(picture, blobs, labels);
    writePng(path, "--overlay", picture);
}

void writeOutlines(const std::string& path, IplImage* grey, CBlobResult& blobs,
                   const cv::Mat& labels) {
    cv::Mat picture;
    cv::cvtColor(displayGrey(grey), picture, cv::COLOR_GRAY2BGR);
    drawOutlines(picture, blobs, labels);
    writePng(path, "--outlines", picture);
}

void writeLabels(const std::string& path, const cv::Mat& labels, int count) {
    if (count > kMaxLabels)
        throw ToolError("cannot write --labels file " + inQuotes(path) + ": " +
                        std::to_string(count) + " blobs do not fit a 16-bit label image (at most " +
                        std::to_string(kMaxLabels) + "); filter them first, e.g. --filter " +
                        "'pixel_count>=2'");
    cv::Mat picture;
    labels.convertTo(picture, CV_16U);
    writePng(path, "--labels", picture);
}

void writeColourLabels(const std::string& path, CvSize size, CBlobResult& blobs) {
    cv::Mat picture = cv::Mat::zeros(size.height, size.width, CV_8UC3);
    for (int i = 0; i < blobs.GetNumBlobs(); ++i)
        paintBlob(picture, *blobs.GetBlob(i), blobColour(i));
    writePng(path, "--labels-colour", picture);
}

}  // namespace tqcv::tool
