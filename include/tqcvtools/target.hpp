// Target centre location: the sub-pixel centre of a chequerboard crossing.
//
//   CalcPOI locator;  // one per thread; it keeps its working images between calls
//   double x = 0, y = 0, quality = 0;
//   std::string log;  // HTML fragments, one per stage
//   if (locator.run(patch, x, y, quality, 2, nullptr, &log))
//       use(x, y);  // in the patch's pixel coordinates
#ifndef TQCV_INCLUDE_TQCVTOOLS_TARGET_HPP
#define TQCV_INCLUDE_TQCVTOOLS_TARGET_HPP

#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <tqcvtools/export.hpp>

/// Locates the point where four fields of a black-and-white chequerboard meet in an 8-bit
/// grey patch, to a fraction of a pixel. The locator owns its working images for its whole
/// life and reuses them between calls; one locator serves one call at a time.
///
/// Log strings are optional (null means no log); the locator only appends HTML fragments.
class TQCV_EXPORTS CalcPOI {
public:
    /// ratio: side of the second-pass window relative to the first input's width. A ratio that
    /// is not a number, infinite or not above 0, or for which the first input's width times the
    /// ratio reaches 46339 (a side beyond what an 8-bit image can hold), makes run return false
    /// with the fragment "<font color='red'><b>init:</b> Bad ratio </font><br>" in the log,
    /// before anything is prepared.
    CalcPOI(double ratio = 1.0 / 3.0);
    /// Copies the ratio and the result values; the images are not shared, the new locator
    /// prepares its own on its first pass.
    CalcPOI(const CalcPOI& other);
    ~CalcPOI();
    /// Takes the ratio and the result values; keeps its own images, which the next pass
    /// prepares again.
    CalcPOI& operator=(const CalcPOI& other);

    /// Finds the crossing near the middle of an 8-bit single-channel patch in one or two
    /// passes (levels above 2 count as 2). x, y receive the crossing plus the offsets.
    /// A region of interest on the image is the patch: x, y are then relative to its origin.
    /// The offsets are added in floating point, so offsets near INT_MAX do not overflow.
    /// An image that is not 8-bit single-channel reaches OpenCV's own error (cv::Exception).
    bool run(IplImage* image, int offsetX, int offsetY, double& x, double& y, double& quality,
             int levels, const char* dumpName, std::string* log);
    bool run(IplImage* image, double& x, double& y, double& quality, int levels,
             const char* dumpName, std::string* log);
    /// The patch is a buffer of width x height pixels of 4 bytes each, row after row, the
    /// first byte of each pixel being its grey value. Null data gives false and the fragment
    /// "<font color='red'><b>run:</b> No pixel data </font><br>".
    bool run(unsigned char* data, int width, int height, int offsetX, int offsetY, double& x,
             double& y, double& quality, int levels, const char* dumpName, std::string* log);

    /// Moves the first corner onto the crossing found by the locator, then refines all
    /// corners with OpenCV's sub-pixel corner refinement (half window, no zero zone). With a
    /// region of interest on the image the region is the image, for every channel count: the
    /// corners are given and returned in the region's frame.
    /// False, with every corner as it was, for a null image or corner list, count < 1, a
    /// window that is not square, an image that is not 8-bit with 1, 3 or 4 channels, a window
    /// OpenCV cannot refine with (side below 2, or 2 * (side / 2) + 5 above the image's width
    /// or height), a corner that is not finite or lies 1e9 pixels or more away, and when the
    /// locator fails on both attempts (the first corner is then set back).
    bool tqcvFindCornerSubPix(IplImage* image, CvPoint2D32f* corners, int count, CvSize win,
                              CvSize zeroZone, CvTermCriteria criteria);

private:
    TQCV_TEST_ACCESS(CalcPOITestAccess);  // the stages and working images

    bool init(IplImage* image, std::string* log);
    bool eraseNoise(IplImage* image, int size, IplImage* out, std::string* log);
    bool segmChessPattern(IplImage* in, IplImage* mask, IplImage* out, std::string* log);
    bool calcTemplate(IplImage* image, IplImage* tmpl, IplImage* rot, int cx, int cy,
                      std::string* log);
    bool CalcLocalContrastGray(IplImage* image, double& contrast, double& meanGray);
    bool calc180DegRotImage(IplImage* src, IplImage* dst);
    bool calcCorrelation(IplImage* image, IplImage* tmpl, int cx, int cy, IplImage* corr,
                         IplImage* view, double& x, double& y, double& quality, std::string* log);
    bool saveImages(const char* dumpName, int level, std::string* log);

    /// The first attempt of the corner refinement counts only above this quality.
    static bool firstAttemptAccepted(bool ok, double quality);
    void releaseImages();
    void copyValues(const CalcPOI& other);

    double m_estimateX;
    double m_estimateY;
    double m_resultX;
    double m_resultY;
    double m_quality;
    double m_threshold;
    double m_ratio;
    IplImage* m_imgInput;
    IplImage* m_imgZoom;
    IplImage* m_imgWork;
    IplImage* m_imgStretched;
    IplImage* m_imgMask;
    IplImage* m_imgSegmented;
    IplImage* m_imgTemplate1;
    IplImage* m_imgTemplate1Rot;
    IplImage* m_imgCorr1;
    IplImage* m_imgCorr2;
    IplImage* m_imgCorrView1;
    IplImage* m_imgCorrView2;
    IplImage* m_imgTemplate2;
    IplImage* m_imgTemplate2Rot;
    IplImage* m_imgCorr3;
    IplImage* m_imgCorr4;
    IplImage* m_imgCorrView3;
    IplImage* m_imgCorrView4;
};

namespace tqcv {

/// The locator quality above which CalcPOI::tqcvFindCornerSubPix's first attempt takes the
/// result of its window round the first corner; the corner methods that start from the locator
/// (refineCorners) take it on the same terms.
constexpr double kLocatorAcceptance = 0.6;

/// One thing the locator logged, as data: each fragment a CalcPOI appends to its log string.
struct LocatorEvent {
    bool failure = false;  ///< a failure fragment; otherwise a correlation's information line
    /// The CalcPOI stage that appended it: "init", "run", "eraseNoise", "calcTemplate",
    /// "calcCorrelation" or "saveImages". Two failures whose log lines read alike (the median
    /// square of eraseNoise and the peak at the border of calcCorrelation) differ here.
    std::string function;
    /// The stage name the log line shows ("CalcCorr", "calcTemplate", "SaveImages", ...);
    /// "run" for the driver's own failure, whose line shows none.
    std::string name;
    std::string reason;  ///< a failure's words after the name; empty for a correlation
    std::string text;    ///< the line as a person reads it: the fragment without its markup
    /// A correlation's values, as its line prints them (here unrounded): the matched centre,
    /// the quality, the peak's column and row in the correlation image and its value.
    double x = 0, y = 0, quality = 0, peakValue = 0;
    int peakX = 0, peakY = 0;
};

/// Records, while it lives, what every CalcPOI call in this thread logs, whether or not the
/// call has a log string (which stays exactly as it was). Recorders nest: the innermost one
/// of the thread receives the events.
///
///   tqcv::LocatorRecorder recorder;
///   if (!locator.run(patch, 0, 0, x, y, quality, 2, nullptr, nullptr))
///       std::cerr << recorder.lastFailure()->text << "\n";  // "calcTemplate: Bad region ..."
class TQCV_EXPORTS LocatorRecorder {
public:
    LocatorRecorder();
    ~LocatorRecorder();
    LocatorRecorder(const LocatorRecorder&) = delete;
    LocatorRecorder& operator=(const LocatorRecorder&) = delete;

    const std::vector<LocatorEvent>& events() const { return m_events; }
    /// The last failure recorded, or null.
    const LocatorEvent* lastFailure() const;
    /// The events as lines a person reads, failures starting with "error: ".
    std::vector<std::string> plainLines() const;

    /// Used by the library's stages: the recorder of this thread, or null.
    static LocatorRecorder* current();
    void add(LocatorEvent event) { m_events.push_back(std::move(event)); }

private:
    std::vector<LocatorEvent> m_events;
    LocatorRecorder* m_outer;
};

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_TARGET_HPP
