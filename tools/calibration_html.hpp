// tqcv calibrate --html: the calibration report page. The camera matrix and distortion with
// their standard deviations, each view's in-sample and held-out error with the outlier limit,
// every view's status and why a view is flagged or left out, each view's residual arrows over
// its image, the coverage and projection-uncertainty maps, and what the run printed.
#ifndef TQCV_TOOLS_CALIBRATION_HTML_HPP
#define TQCV_TOOLS_CALIBRATION_HTML_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tqcv::tool {

/// A fitted parameter as the summary and the page show it; sd is NaN when there is none.
struct FittedParameter {
    std::string name;
    double value = 0;
    double sd = 0;
};

/// One image of the run on the page.
struct CalibrationPageView {
    std::string name;
    std::string detection;  ///< the detection line the run printed for it
    bool used = false;
    std::string flag;  ///< why it is flagged (an outlying view) or was left out; empty: neither
    double rms = 0, heldOut = 0;  ///< NaN when not known
    std::vector<cv::Point2f> corners, reprojected;
    std::string picture;  ///< data URL of the view's image under its residuals, or empty
};

/// Everything the page shows.
struct CalibrationPageData {
    std::string heading;  ///< "camera from 16 of 16 images (9x6 board, square 25), ..."
    cv::Size size;
    std::string model;
    std::vector<FittedParameter> camera, distortion;
    double rms = 0, heldOut = 0;  ///< heldOut NaN when not measured, with heldOutWhy
    std::string heldOutWhy;
    double outlierLimit = 0;  ///< NaN for fewer than 3 views
    double arrowScale = 1;    ///< residual arrows are drawn this many times as long
    std::vector<CalibrationPageView> views;
    std::string coverage;     ///< data URL of the coverage map
    std::string uncertainty;  ///< data URL of the uncertainty map, or empty with why
    std::string uncertaintyWhy;
    std::string text;  ///< what the run printed
};

/// The page, one self-contained HTML file.
std::string calibrationPage(const CalibrationPageData& data);

}  // namespace tqcv::tool

#endif  // TQCV_TOOLS_CALIBRATION_HTML_HPP
