// The overlay, outline and label pictures drawn with OpenCV and written through the checked
// output.
#include "overlay.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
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

// Right of the blob's box when there is room, else left of it, always inside the picture.
cv::Point labelOrigin(const CvRect& box, cv::Size text, cv::Size picture) {
    int x = box.x + box.width + 2;
    if (x + text.width >= picture.width) x = box.x - text.width - 2;
    x = std::clamp(x, 0, std::max(0, picture.width - text.width));
    const int y =
        std::clamp(box.y + text.height, text.height, std::max(text.height, picture.height - 1));
    return {x, y};
}

void drawLabel(cv::Mat& picture, const std::string& text, const CvRect& box) {
    const int font = cv::FONT_HERSHEY_PLAIN;
    const double scale = 0.9;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
    const cv::Point at = labelOrigin(box, size, picture.size());
    cv::putText(picture, text, at, font, scale, cv::Scalar::all(0), 3, cv::LINE_AA);
    cv::putText(picture, text, at, font, scale, cv::Scalar::all(255), 1, cv::LINE_AA);
}

// The points of a contour (a one-pixel blob's outer contour has its one point).
void drawPoints(cv::Mat& picture, CvSeq* points, const cv::Vec3b& colour) {
    if (points == nullptr) return;
    for (int i = 0; i < points->total; ++i) {
        const CvPoint p = *CV_GET_SEQ_ELEM(CvPoint, points, i);
        if (p.x >= 0 && p.y >= 0 && p.x < picture.cols && p.y < picture.rows)
            picture.at<cv::Vec3b>(p.y, p.x) = colour;
    }
}

// Sets the blob's pixels (holes excluded) to `value`.
void paintBlob(cv::Mat& picture, CBlob& blob, const cv::Scalar& value) {
    for (const tqcv::PixelRun& r : tqcv::blobPixelRuns(blob)) {
        if (r.y < 0 || r.y >= picture.rows) continue;
        const int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, picture.cols - 1);
        if (x0 <= x1) picture.row(r.y).colRange(x0, x1 + 1).setTo(value);
    }
}

}  // namespace

void writeOverlay(const std::string& path, IplImage* grey, CBlobResult& blobs) {
    cv::Mat base;
    cv::cvtColor(displayGrey(grey), base, cv::COLOR_GRAY2BGR);
    cv::Mat filled = base.clone();
    IplImage filledHeader = cvIplImage(filled);
    for (int i = 0; i < blobs.GetNumBlobs(); ++i)
        blobs.GetBlob(i)->FillBlob(&filledHeader, cvScalar(blobColour(i)));
    // Pixels outside every blob are equal in both pictures, so blending keeps them grey.
    cv::Mat picture;
    cv::addWeighted(base, 0.35, filled, 0.65, 0.0, picture);
    for (int i = 0; i < blobs.GetNumBlobs(); ++i)
        drawLabel(picture, std::to_string(i), blobs.GetBlob(i)->GetBoundingBox());
    writePng(path, "--overlay", picture);
}

void writeOutlines(const std::string& path, IplImage* grey, CBlobResult& blobs) {
    cv::Mat picture;
    cv::cvtColor(displayGrey(grey), picture, cv::COLOR_GRAY2BGR);
    for (int i = 0; i < blobs.GetNumBlobs(); ++i) {
        CBlob& blob = *blobs.GetBlob(i);
        const cv::Scalar c = blobColour(i);
        const cv::Vec3b colour(static_cast<uchar>(c[0]), static_cast<uchar>(c[1]),
                               static_cast<uchar>(c[2]));
        drawPoints(picture, blob.GetExternalContour()->GetContourPoints(), colour);
        for (int h = 0; h < blob.GetNumInternalContours(); ++h)
            drawPoints(picture, blob.GetInternalContour(h)->GetContourPoints(), colour);
    }
    writePng(path, "--outlines", picture);
}

void writeLabels(const std::string& path, CvSize size, CBlobResult& blobs) {
    const int count = blobs.GetNumBlobs();
    if (count > kMaxLabels)
        throw ToolError("cannot write --labels file " + inQuotes(path) + ": " +
                        std::to_string(count) + " blobs do not fit a 16-bit label image (at most " +
                        std::to_string(kMaxLabels) + "); filter them first, e.g. --filter " +
                        "'pixel_count>=2'");
    cv::Mat labels = cv::Mat::zeros(size.height, size.width, CV_16U);
    for (int i = 0; i < count; ++i) paintBlob(labels, *blobs.GetBlob(i), cv::Scalar(i + 1));
    writePng(path, "--labels", labels);
}

void writeColourLabels(const std::string& path, CvSize size, CBlobResult& blobs) {
    cv::Mat picture = cv::Mat::zeros(size.height, size.width, CV_8UC3);
    for (int i = 0; i < blobs.GetNumBlobs(); ++i)
        paintBlob(picture, *blobs.GetBlob(i), blobColour(i));
    writePng(path, "--labels-colour", picture);
}

}  // namespace tqcv::tool
