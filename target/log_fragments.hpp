// The locator's log fragments, each named once: the stages append them, the tests compare with
// them and programs that read a log back look for them. Includable on its own.
#ifndef TQCV_TARGET_LOG_FRAGMENTS_HPP
#define TQCV_TARGET_LOG_FRAGMENTS_HPP

namespace tqcv {
namespace detail {

// Failures are a red font element with the failing stage's name in bold, ending in "<br>".
// Every failure fragment starts with this text.
inline constexpr char kLogFailureStart[] = "<font color='red'>";
inline constexpr char kLogLineEnd[] = "<br>";

// eraseNoise: the median square does not fit the working image. The stage name is the
// correlation's, as callers have always seen it.
inline constexpr char kLogMedianSquareOutside[] =
    "<font color='red'><b>CalcCorr:</b> Center point out of region of interest </font><br>";
// eraseNoise: both 2 % points of the histogram on one grey level.
inline constexpr char kLogNoContrast[] =
    "<font color='red'><b>eraseNoise:</b> No contrast in region of interest </font><br>";

// calcTemplate: the template square does not lie in the image.
inline constexpr char kLogTemplateOutside[] =
    "<font color='red'><b>calcTemplate:</b> Bad region of interest </font><br>";
// calcTemplate: the template is flat (mean grey out of range and little contrast).
inline constexpr char kLogTemplateFlat[] =
    "<font color='red'><b>calcTemplate:</b> Bad region of interest meangray </font><br>";

// calcCorrelation: the search window is larger than the image.
inline constexpr char kLogWindowTooLarge[] = "<font color='red'><b>CalcCorr:</b> ???? </font><br>";
// calcCorrelation: the correlation peak lies within 2 pixels of the correlation's border.
inline constexpr char kLogPeakAtBorder[] =
    "<font color='red'><b>CalcCorr:</b> Center point out of region of interest </font><br>";
// calcCorrelation: the information line of a successful correlation, a printf format taking
// x, y, quality (doubles), the peak's column and row (ints) and the peak value (double).
inline constexpr char kLogCorrelationFormat[] =
    "<b>CalcCorr</b> Ctr: (%.3f, %.3f) CorrVal: %.3f MinMax (%d,%d,%f) <br>";
// The start of every information line.
inline constexpr char kLogCorrelationStart[] = "<b>CalcCorr</b> Ctr: (";

// run: the second-pass window does not fit in the first pass's input.
inline constexpr char kLogSecondWindow[] =
    "<font color='red'> Bad region of interest in second function call </font><br>";
// run: a raw buffer without pixel data.
inline constexpr char kLogNoPixelData[] = "<font color='red'><b>run:</b> No pixel data </font><br>";
// init: the ratio gives no usable second-pass window (not a number, infinite, not above 0,
// or a window side beyond what an image can hold).
inline constexpr char kLogBadRatio[] = "<font color='red'><b>init:</b> Bad ratio </font><br>";

// saveImages: no dump name.
inline constexpr char kLogDumpNoName[] =
    "<font color='red'><b>SaveImages:</b> Bad Filename </font><br>";
// saveImages: the montage file could not be written.
inline constexpr char kLogDumpCannotWrite[] =
    "<font color='red'><b>SaveImages:</b> Cannot write file </font><br>";
// saveImages: the montage just written could not be read back to draw the crosses.
inline constexpr char kLogDumpCannotReadBack[] =
    "<font color='red'><b>SaveImages:</b> Cannot read file back </font><br>";

}  // namespace detail
}  // namespace tqcv

#endif  // TQCV_TARGET_LOG_FRAGMENTS_HPP
