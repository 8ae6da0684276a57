// Corner overlays and calibration plots drawn with OpenCV, written as PNG.
#include "pictures.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tqcvtools/calibration.hpp>

#include "errors.hpp"
#include "numbers.hpp"
#include "output.hpp"

namespace tqcv::tool {

namespace {

// Sub-pixel drawing: coordinates in 1/16 pixel, the pixel centre at a whole value.
constexpr int kShift = 4;
// Equals 16. Every coordinate, radius or arm length handed to a drawing call with kShift must be
// multiplied by it; calls without kShift take whole pixels.
constexpr double kOne = 1 << kShift;

// OpenCV orders the channels blue, green, red, so (40, 40, 230) is a red.
const cv::Scalar kGreen(60, 200, 60), kRed(40, 40, 230), kBlue(230, 140, 40), kYellow(40, 220, 240),
    kWhite(255, 255, 255), kBlack(0, 0, 0), kGrey(150, 150, 150);

// Rounds to the nearest sixteenth: 10.3 becomes 164.8, then 165, which is drawn at 10.3125.
cv::Point fixedPoint(cv::Point2f p) {
    return cv::Point(static_cast<int>(std::lround(p.x * kOne)),
                     static_cast<int>(std::lround(p.y * kOne)));
}

// The result has pixels of its own, through cvtColor or clone, so drawing on it leaves the
// caller's image unchanged. Input with more than one channel is taken to be in colour already.
cv::Mat colourOf(const cv::Mat& grey, double brightness = 1.0) {
    cv::Mat colour;
    if (grey.channels() == 1)
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    else
        colour = grey.clone();
    // Type -1 keeps the depth; at brightness 0.55 a value of 200 becomes 110.
    if (brightness != 1.0) colour.convertTo(colour, -1, brightness, 0);
    return colour;
}

// Text with a dark outline, readable on any background.
void label(cv::Mat& picture, const std::string& text, cv::Point at, double scale,
           const cv::Scalar& colour = kWhite) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    // The thick black pass must come first: the thin coloured pass then covers its middle and
    // leaves a dark rim. `at` is the left end of the baseline in whole pixels.
    cv::putText(picture, text, at, font, scale, kBlack, 3, cv::LINE_AA);
    cv::putText(picture, text, at, font, scale, colour, 1, cv::LINE_AA);
}

void cross(cv::Mat& picture, cv::Point2f p, double arm, const cv::Scalar& colour) {
    const cv::Point c = fixedPoint(p);
    // `arm` is the reach along each axis from the centre, so 4 gives diagonals spanning 8 pixels
    // in width and height.
    const int a = static_cast<int>(arm * kOne);
    cv::line(picture, c - cv::Point(a, a), c + cv::Point(a, a), colour, 1, cv::LINE_AA, kShift);
    cv::line(picture, c - cv::Point(a, -a), c + cv::Point(a, -a), colour, 1, cv::LINE_AA, kShift);
}

// Text turned a quarter turn anticlockwise, for labels under narrow bars.
void verticalLabel(cv::Mat& picture, const std::string& text, cv::Point bottomCentre) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = 0.4;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
    // Text height and baseline are added up so that descending letters fit, with a pixel of margin
    // around the text.
    cv::Mat strip(size.height + baseline + 2, size.width + 2, CV_8UC3, kWhite);
    cv::putText(strip, text, cv::Point(1, size.height + 1), font, scale, kBlack, 1, cv::LINE_AA);
    cv::Mat turned;
    cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    // After the anticlockwise turn the text reads upwards, so its first letter lies at
    // `bottomCentre`.
    const cv::Rect at(bottomCentre.x - turned.cols / 2, bottomCentre.y - turned.rows, turned.cols,
                      turned.rows);
    // A long name may reach outside the picture, and a region beyond the matrix bounds makes
    // OpenCV throw. Only the overlap is copied, and subtracting at.tl() turns it into strip
    // coordinates.
    const cv::Rect inside = at & cv::Rect(0, 0, picture.cols, picture.rows);
    if (inside.area() > 0) turned(inside - at.tl()).copyTo(picture(inside));
}

// 1, 2 or 5 times a power of ten, at least the value.
double roundUp(double value) {
    // Written as a negation so that NaN is caught along with zero and negative values. The result
    // is therefore positive, and callers may divide by it.
    if (!(value > 0) || !std::isfinite(value)) return 1;
    // For 0.037 the logarithm is about -1.43, its floor -2 and the decade 0.01; the steps 0.01 and
    // 0.02 are too small, so 0.05 is returned. The tolerance keeps a value that exceeds a step
    // only by rounding error from jumping to the next.
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * decade >= value * (1 - 1e-12)) return step * decade;
    return 10 * decade;
}

}  // namespace

void writePng(const std::string& path, const std::string& option, const cv::Mat& picture) {
    // Encoding goes to memory first, so a failure throws before writeWholeFile is called. The
    // string_view below only refers to this buffer, which must outlive that call.
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", picture, png))
        throw ToolError("cannot write " + option + " file " + inQuotes(path) +
                        ": PNG encoding failed");
    writeWholeFile(path, option,
                   std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

cv::Mat drawCorners(const cv::Mat& grey, const std::vector<cv::Point2f>& corners,
                    const std::vector<bool>& passed, cv::Size pattern) {
    cv::Mat picture = colourOf(grey);
    // The count must match the pattern exactly, because the rows are found by index. Any other
    // number of corners is drawn as a plain list, without row lines.
    const bool board = pattern.width > 0 && corners.size() == std::size_t(pattern.area());
    if (board) {
        // Corners are stored row by row: with a width of 9, column 3 of row 2 is index 21.
        // Stopping at i + 1 < width keeps the end of one row from being joined to the start of the
        // next.
        for (int j = 0; j < pattern.height; ++j)
            for (int i = 0; i + 1 < pattern.width; ++i)
                cv::line(picture, fixedPoint(corners[std::size_t(j) * pattern.width + i]),
                         fixedPoint(corners[std::size_t(j) * pattern.width + i + 1]), kBlue, 1,
                         cv::LINE_AA, kShift);
        cv::circle(picture, fixedPoint(corners[0]), static_cast<int>(6 * kOne), kYellow, 1,
                   cv::LINE_AA, kShift);
    }
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // A corner without an entry in `passed` counts as failed, so a short vector causes no read
        // past its end.
        const bool ok = i < passed.size() && passed[i];
        cross(picture, corners[i], 4, ok ? kGreen : kRed);
        if (!ok)
            cv::circle(picture, fixedPoint(corners[i]), static_cast<int>(7 * kOne), kRed, 1,
                       cv::LINE_AA, kShift);
        if (!board && corners.size() <= 100)
            label(picture, std::to_string(i),
                  cv::Point(static_cast<int>(corners[i].x) + 6, static_cast<int>(corners[i].y) - 6),
                  0.4);
    }
    return picture;
}

cv::Mat drawErrorChart(const std::vector<std::string>& names, const std::vector<double>& errors,
                       double rms) {
    const int n = static_cast<int>(errors.size());
    // The bar slot shrinks with the number of images, within limits: 5 images get 60 pixels, 20
    // get 30, and 100 get 14, for which the chart widens to 1490. max(1, n) avoids dividing by
    // zero for an empty list.
    const int bar = std::clamp(600 / std::max(1, n), 14, 60);
    const int left = 70, right = 20, top = 50, plotHeight = 300, labels = 110;
    const int width = std::max(520, left + right + n * bar);
    const int height = top + plotHeight + labels;
    cv::Mat chart(height, width, CV_8UC3, kWhite);
    // With fewer than three errors the limit is infinite: no bar turns red and the caption leaves
    // the limit out.
    const double limit = errors.size() >= 3 ? outlierLimit(errors) : HUGE_VAL;
    double largest = rms;
    // Errors that are not finite count as zero, so one failed view cannot spoil the axis. Starting
    // from `rms` keeps the dashed line inside the plot as well.
    for (double e : errors) largest = std::max(largest, std::isfinite(e) ? e : 0.0);
    // Leaves at least about a tenth of headroom: 0.42 becomes 0.462 and the axis ends at 0.5. If
    // all values are zero, roundUp gives 1, so yOf does not divide by zero.
    const double axis = roundUp(largest * 1.1);
    const int baseY = top + plotHeight;
    // Rows count downwards, so the height is subtracted from the base line: on an axis to 0.5, a
    // value of 0.25 lands at 350 - 150 = 200. Values above the axis are held at its top.
    auto yOf = [&](double v) {
        return baseY - static_cast<int>(std::lround(plotHeight * std::min(v, axis) / axis));
    };
    // Axis with five ticks.
    for (int t = 0; t <= 5; ++t) {
        const double v = axis * t / 5;
        const int y = yOf(v);
        cv::line(chart, {left, y}, {width - right, y}, cv::Scalar(225, 225, 225), 1);
        cv::putText(chart, formatFixed(v, axis < 0.05 ? 4 : 3), {4, y + 4},
                    cv::FONT_HERSHEY_SIMPLEX, 0.4, kBlack, 1, cv::LINE_AA);
    }
    cv::line(chart, {left, top}, {left, baseY}, kBlack, 1);
    cv::line(chart, {left, baseY}, {width - right, baseY}, kBlack, 1);
    for (int i = 0; i < n; ++i) {
        const int x0 = left + i * bar + 2, x1 = left + (i + 1) * bar - 2;
        // A value that is not finite gives a bar without height, though its label is still drawn.
        const double e = std::isfinite(errors[i]) ? errors[i] : 0.0;
        // Views above the robust limit of the set (median + 3 scaled MAD) are outlying; the
        // scatter of a clean set stays below it.
        const cv::Scalar colour = e > limit ? kRed : kBlue;
        cv::rectangle(chart, {x0, yOf(e)}, {x1, baseY}, colour, cv::FILLED);
        verticalLabel(chart, i < static_cast<int>(names.size()) ? names[i] : std::to_string(i),
                      {(x0 + x1) / 2, height - 4});
    }
    // OpenCV's line has no dash style, so the loop draws 5 pixels of every 10 and cuts the last
    // dash at the plot's edge.
    const int rmsY = yOf(rms);
    for (int x = left; x < width - right; x += 10)
        cv::line(chart, {x, rmsY}, {std::min(x + 5, width - right), rmsY}, kBlack, 1);
    cv::putText(chart, "RMS reprojection error per image, px", {left, 22}, cv::FONT_HERSHEY_SIMPLEX,
                0.5, kBlack, 1, cv::LINE_AA);
    const std::string outlying =
        std::isfinite(limit) ? "; red: outlying, above " + formatFixed(limit, 4) + " px" : "";
    cv::putText(chart, "dashed: all images, " + formatFixed(rms, 4) + " px" + outlying, {left, 40},
                cv::FONT_HERSHEY_SIMPLEX, 0.45, kBlack, 1, cv::LINE_AA);
    return chart;
}

double arrowScale(double largestResidual) {
    // Without a usable residual the scale is 1, which keeps it positive for drawResiduals, where
    // it is a divisor.
    if (!(largestResidual > 0) || !std::isfinite(largestResidual)) return 1;
    // The largest factor of the 1-2-5 series that keeps the longest arrow at most 40 pixels.
    const double wanted = 40.0 / largestResidual;
    const double up = roundUp(wanted);
    // The tolerance accepts a factor that is already round despite rounding error: a largest
    // residual of 0.4 wants 100, and 100 is returned.
    if (up <= wanted * (1 + 1e-12)) return up;
    for (double f : {0.5, 0.4, 0.2})
        if (up * f <= wanted * (1 + 1e-12)) return up * f;
    return up / 10;
}

cv::Mat drawResiduals(const cv::Mat& grey, const std::vector<cv::Point2f>& detected,
                      const std::vector<cv::Point2f>& reprojected, double scale,
                      const std::string& title) {
    cv::Mat picture = colourOf(grey, 0.55);
    // Points are paired by index, and those without a partner in the other list are left out.
    const std::size_t n = std::min(detected.size(), reprojected.size());
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point2f residual = detected[i] - reprojected[i];
        // At scale 100 a residual of (0.1, -0.05) ends 10 pixels to the right of the detected
        // corner and 5 above it.
        const cv::Point2f end = detected[i] + residual * static_cast<float>(scale);
        cv::circle(picture, fixedPoint(detected[i]), static_cast<int>(1.5 * kOne), kYellow,
                   cv::FILLED, cv::LINE_AA, kShift);
        // The last argument, 0.3, is the length of the tip as a fraction of the arrow, so the head
        // grows with the residual.
        cv::arrowedLine(picture, fixedPoint(detected[i]), fixedPoint(end), kGreen, 2, cv::LINE_AA,
                        kShift, 0.3);
    }
    // Scale bar: the length an arrow of a round residual has.
    const double barResidual = roundUp(20.0 / scale);
    // Rounding 20 / scale up makes the bar at least about 20 pixels long: scale 100 gives 0.2 px
    // and 20 pixels, scale 50 gives 0.5 px and 25. `scale` must be positive.
    const int barLength = static_cast<int>(std::lround(barResidual * scale));
    const int y = picture.rows - 14;
    cv::line(picture, {12, y}, {12 + barLength, y}, kGreen, 2, cv::LINE_AA);
    label(picture, formatNumber(barResidual) + " px residual (arrows " + formatNumber(scale) + "x)",
          {20 + barLength, y + 5}, 0.45);
    label(picture, title, {12, 22}, 0.55);
    return picture;
}

cv::Mat drawCoverage(cv::Size image, const std::vector<std::vector<cv::Point2f>>& views) {
    // Cells about a twelfth of the longer side, square.
    const int cell = std::max(4, std::max(image.width, image.height) / 12);
    // Rounded up so that the cells cover the whole image: 640 by 480 has cells of 53 pixels, hence
    // 13 columns and 10 rows, the last ones only 4 and 3 pixels wide.
    const int cols = (image.width + cell - 1) / cell, rows = (image.height + cell - 1) / cell;
    cv::Mat counts = cv::Mat::zeros(rows, cols, CV_32S);
    std::size_t total = 0;
    for (const auto& view : views)
        for (const cv::Point2f& p : view) {
            // The negated test also rejects NaN, for which every comparison is false. It must come
            // before the indexing below, which needs a cell inside `counts`.
            if (!(p.x >= 0 && p.y >= 0 && p.x < image.width && p.y < image.height)) continue;
            ++counts.at<int>(static_cast<int>(p.y) / cell, static_cast<int>(p.x) / cell);
            ++total;
        }
    double most = 1;
    // Replaces the starting value, with 0 when no corner was counted.
    cv::minMaxLoc(counts, nullptr, &most);
    cv::Mat picture(image, CV_8UC3, cv::Scalar(30, 30, 30));
    int empty = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Cells in the last column and row may stick out of the image; the intersection cuts
            // them to it, so that picture(box) is a valid region.
            const cv::Rect box = cv::Rect(c * cell, r * cell, cell, cell) &
                                 cv::Rect(0, 0, image.width, image.height);
            const int count = counts.at<int>(r, c);
            if (count == 0) {
                ++empty;
                // Hatched inside the cell alone: lines drawn into the cell's own view.
                cv::Mat inside = picture(box);
                inside.setTo(cv::Scalar(25, 25, 70));
                // The lines rise to the right at 45 degrees, 8 pixels apart. Starting one box
                // height left of the cell fills its upper left corner too.
                for (int d = -box.height; d < box.width; d += 8)
                    cv::line(inside, {d, box.height}, {d + box.height, 0}, cv::Scalar(50, 50, 170),
                             1, cv::LINE_8);
                continue;
            }
            // Dark to bright green with the count, a square root to show sparse cells.
            const double level = std::sqrt(count / std::max(1.0, most));
            // Green runs from 60 to 220: when the fullest cell holds 16 corners, a cell with 1 has
            // level 0.25 and green 100, where a linear scale would give only 70.
            cv::rectangle(picture, box, cv::Scalar(40, 60 + 160 * level, 40), cv::FILLED);
        }
    for (int c = 0; c <= cols; ++c)
        cv::line(picture, {c * cell, 0}, {c * cell, image.height}, kGrey, 1);
    for (int r = 0; r <= rows; ++r)
        cv::line(picture, {0, r * cell}, {image.width, r * cell}, kGrey, 1);
    for (const auto& view : views)
        for (const cv::Point2f& p : view)
            cv::circle(picture, fixedPoint(p), static_cast<int>(1.5 * kOne), kWhite, cv::FILLED,
                       cv::LINE_AA, kShift);
    const int covered = rows * cols - empty;
    label(picture,
          std::to_string(total) + " corners in " + std::to_string(views.size()) + " views; " +
              std::to_string(covered) + " of " + std::to_string(rows * cols) +
              " cells covered (red: no corner)",
          {10, 24}, 0.55);
    return picture;
}

cv::Mat drawUncertainty(cv::Size image, const cv::Mat& sd, int step, double limit,
                        const std::string& points,
                        const std::vector<std::vector<cv::Point2f>>& views) {
    CV_Assert(sd.type() == CV_64F && step >= 1);
    // Pixel by pixel from the grid, bilinearly: the grid's point (c, r) is pixel (c, r) * step.
    cv::Mat dense;
    // NaN is unequal to itself, so the comparison gives 0 there and 255 everywhere else.
    const cv::Mat finite = sd == sd;  // NaN where no ray passes
    // NaN must go before the bilinear step, where it would spread into every pixel interpolated
    // from it. The zeros put in its place are hidden later through `valid`.
    cv::Mat filled = sd.clone();
    filled.setTo(0, ~finite);
    // remap asks for each output pixel where to read in the grid: with a step of 8, pixel 20 reads
    // at 2.5, halfway between grid points 2 and 3.
    cv::Mat mapX(image, CV_32F), mapY(image, CV_32F);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            mapX.at<float>(y, x) = static_cast<float>(x) / static_cast<float>(step);
            mapY.at<float>(y, x) = static_cast<float>(y) / static_cast<float>(step);
        }
    // Pixels beyond the last grid point repeat the edge value instead of fading to black.
    cv::remap(filled, dense, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat valid;
    // Nearest neighbour keeps the mask at 0 or 255; blended values would confuse the bitwise
    // operations below.
    cv::remap(finite, valid, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE);

    double low = 0, high = 0;
    // The range comes from the grid under the mask, so the zeros filled in for NaN do not pull the
    // minimum down.
    cv::minMaxLoc(sd, &low, &high, nullptr, nullptr, finite);
    // The logarithm needs a positive lower end. Keeping `high` at ten times `low` or more makes
    // the scale span a decade at least, so the division by log(high / low) below is never by zero.
    low = std::max(low, 1e-6);
    high = std::max(high, low * 10);
    cv::Mat logs;
    // Raising values to `low` first keeps the logarithm finite for the filled zeros.
    cv::log(cv::max(dense, low), logs);
    cv::Mat levels;
    // Maps log(low) to 0 and log(high) to 255: from 0.01 to 1 px, a value of 0.1 falls in the
    // middle, near 127.
    logs.convertTo(levels, CV_8U, 255.0 / std::log(high / low),
                   -255.0 * std::log(low) / std::log(high / low));
    cv::Mat picture;
    cv::applyColorMap(levels, picture, cv::COLORMAP_VIRIDIS);
    // Has to follow the colour map, which would otherwise show the places without a ray as the
    // smallest uncertainty.
    picture.setTo(cv::Scalar(20, 20, 90), ~valid);

    // The region within the limit, outlined.
    cv::Mat inside = (dense <= limit) & valid;
    std::vector<std::vector<cv::Point>> outline;
    // RETR_LIST returns the borders of holes as well, so a patch above the limit inside the region
    // gets its own outline.
    cv::findContours(inside, outline, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // The wider black line goes first and leaves a dark rim on both sides of the white one,
    // visible against bright yellow too.
    cv::drawContours(picture, outline, -1, kBlack, 4, cv::LINE_AA);
    cv::drawContours(picture, outline, -1, kWhite, 2, cv::LINE_AA);
    for (const auto& view : views)
        for (const cv::Point2f& p : view)
            cv::circle(picture, fixedPoint(p), static_cast<int>(1.5 * kOne), kWhite, cv::FILLED,
                       cv::LINE_AA, kShift);
    label(picture,
          "projection uncertainty, " + points + ": " + formatFixed(low, 3) + " px (blue) to " +
              formatFixed(high, 3) + " px (yellow)",
          {10, 24}, 0.5);
    label(picture, "white line: " + formatNumber(limit) + " px; dots: the views' corners", {10, 46},
          0.5);
    return picture;
}

cv::Mat drawRectifiedPair(const cv::Mat& left, const cv::Mat& right, const std::string& title) {
    // Both halves need the same height for a row line to mean the same row in each, and the same
    // width for the copies below to fit.
    CV_Assert(left.size() == right.size());
    cv::Mat picture(left.rows, 2 * left.cols, CV_8UC3);
    // colRange is a view into `picture`, and copyTo writes through it only while size and type
    // agree; with another type it would allocate a new matrix and leave this half unfilled. The
    // images must therefore be 8 bits deep.
    colourOf(left).copyTo(picture.colRange(0, left.cols));
    colourOf(right).copyTo(picture.colRange(left.cols, 2 * left.cols));
    // Lines in turn green and yellow, so that neighbouring rows are told apart.
    for (int y = 15, k = 0; y < picture.rows; y += 30, ++k)
        cv::line(picture, {0, y}, {picture.cols - 1, y}, k % 2 ? kYellow : kGreen, 1, cv::LINE_AA);
    // Drawn after the row lines so that the seam between the two halves stays unbroken.
    cv::line(picture, {left.cols, 0}, {left.cols, picture.rows - 1}, kRed, 1);
    label(picture, title, {12, 22}, 0.55);
    return picture;
}

}  // namespace tqcv::tool
