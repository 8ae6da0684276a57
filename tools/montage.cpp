// The locator's montage for a screen: scaled, titled and with a caption under each tile.
#include "montage.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "errors.hpp"

namespace tqcv::tool {

namespace {

// What each tile of the dump shows, row by row, in the dump's layout: five cells a row, each
// six working widths square; the first stage works on the segmented image, the second on the
// stretched grey image round the first estimate.
const char* const kTiles[3][5] = {
    {"input patch (own size)", "working image", "stretched", "mask", "segmented"},
    {"template 1 (segmented)", "template 1 turned 180", "correlation, template 1",
     "correlation, turned template 1", ""},
    {"template 2 (stretched)", "template 2 turned 180", "correlation, template 2",
     "correlation, turned template 2", ""},
};

constexpr int kTitle = 52;    // the title band's height
constexpr int kCaption = 24;  // the caption strip under each row

void text(cv::Mat& picture, const std::string& s, cv::Point at, double scale) {
    cv::putText(picture, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar::all(235), 1,
                cv::LINE_AA);
}

}  // namespace

std::string passName(int level, int levels) {
    if (levels <= 1) return "one pass";
    return level >= 2 ? "pass 1 of 2 (whole patch)" : "pass 2 of 2 (window round pass 1)";
}

cv::Mat captionedMontage(const cv::Mat& dump, int level, int levels) {
    const int b = dump.cols / 30;
    if (b <= 0 || dump.cols != 30 * b || dump.rows != 18 * b || dump.type() != CV_8UC3)
        throw ToolError("the locator's montage is " + std::to_string(dump.cols) + "x" +
                        std::to_string(dump.rows) + ", not 30 by 18 working widths in colour");
    const int u = 6 * b;
    const int cell = std::max(1, static_cast<int>(std::lround(kMontageWidth / 5.0)));
    cv::Mat out(kTitle + 3 * (cell + kCaption), 5 * cell, CV_8UC3, cv::Scalar::all(40));
    text(out, "locator montage, level " + std::to_string(level) + ": " + passName(level, levels),
         {8, 22}, 0.6);
    text(out,
         "crosses on the working image: blue the first estimate, green the result; every tile "
         "scaled to " +
             std::to_string(cell) + " px for " + std::to_string(u) + " px",
         {8, 44}, 0.45);
    for (int r = 0; r < 3; ++r) {
        const int top = kTitle + r * (cell + kCaption);
        cv::Mat row;
        cv::resize(dump(cv::Rect(0, r * u, 5 * u, u)), row, cv::Size(5 * cell, cell), 0, 0,
                   cv::INTER_AREA);
        row.copyTo(out(cv::Rect(0, top, 5 * cell, cell)));
        for (int c = 0; c < 5; ++c) text(out, kTiles[r][c], {c * cell + 6, top + cell + 17}, 0.45);
    }
    return out;
}

}  // namespace tqcv::tool
