// The pictures of the corner and calibration commands: corners marked on their image, and the
// calibration's plots (errors per image, residual arrows, coverage of the image), all drawn with
// OpenCV's drawing functions and written as PNG through the checked output.
#ifndef TQCV_TOOLS_PICTURES_HPP
#define TQCV_TOOLS_PICTURES_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tqcv::tool {

/// Encodes the picture as PNG and writes it whole (see OutputStream). Throws ToolError naming
/// the option and the file when it cannot be written.
void writePng(const std::string& path, const std::string& option, const cv::Mat& picture);

/// The grey image in colour with each corner marked by a cross: green when it passed, red when
/// it failed. With a board pattern (width > 0) the corners of each row are joined and the first
/// corner circled; a list of up to 100 corners gets each corner's index.
cv::Mat drawCorners(const cv::Mat& grey, const std::vector<cv::Point2f>& corners,
                    const std::vector<bool>& passed, cv::Size pattern);

/// A bar chart of the RMS reprojection error of each image, with the overall RMS as a line.
cv::Mat drawErrorChart(const std::vector<std::string>& names, const std::vector<double>& errors,
                       double rms);

/// The scale for residual arrows: a round factor (1, 2 or 5 times a power of ten) that draws
/// the largest residual about 40 pixels long.
double arrowScale(double largestResidual);

/// The grey image, dimmed, with every corner's residual (detected minus reprojected) drawn as an
/// arrow from the detected corner, `scale` times as long, and a scale bar.
cv::Mat drawResiduals(const cv::Mat& grey, const std::vector<cv::Point2f>& detected,
                      const std::vector<cv::Point2f>& reprojected, double scale,
                      const std::string& title);

/// Where the corners of all views fall in the image: the image split into cells coloured by the
/// number of corners in each, cells without any hatched in red (no view constrains the camera
/// there), and every corner as a dot.
cv::Mat drawCoverage(cv::Size image, const std::vector<std::vector<cv::Point2f>>& views);

/// The projection uncertainty over the image: `sd` holds it (px) at every `step`-th pixel of
/// each row and column, drawn in colour on a logarithmic scale from blue (small) to yellow
/// (large), NaN (no ray) in dark red; a white line outlines where it is at most `limit`, and the
/// corners of the views are dots. `points` says what the uncertainty is for.
cv::Mat drawUncertainty(cv::Size image, const cv::Mat& sd, int step, double limit,
                        const std::string& points,
                        const std::vector<std::vector<cv::Point2f>>& views);

/// A rectified pair side by side, left then right, with horizontal lines across both every 30
/// rows: where the rig is calibrated well, a feature lies on the same row in both halves.
cv::Mat drawRectifiedPair(const cv::Mat& left, const cv::Mat& right, const std::string& title);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_PICTURES_HPP
