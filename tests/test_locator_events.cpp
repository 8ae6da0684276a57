// Tests of the locator's events as data: every failure gives the stage that failed, the name its
// log line shows and its words; correlations give their values; the log string stays as it is.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/target.hpp>

#include "tests/support/calcpoi_access.hpp"
#include "tests/support/synthetic_target.hpp"
#include "tests/support/temp_dir.hpp"

namespace tqcv::test {
namespace {

cv::Mat crossingPatch(int side, double cx, double cy) {
    TargetSpec s = crossingAt(side, side, cx, cy);
    s.angleDeg = 11;
    s.blurSigma = 1;
    return renderTarget(s);
}

// One run of the locator with a log string, inside a recorder: its result, log and events.
struct Located {
    bool ok = false;
    std::string log;
    std::vector<LocatorEvent> events;
    std::vector<std::string> lines;
    const LocatorEvent* failure() const {
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->failure) return &*e;
        return nullptr;
    }
};

Located locate(cv::Mat patch, double ratio, const char* dump = nullptr, bool noPixels = false) {
    Located r;
    CalcPOI locator(ratio);
    double x = 0, y = 0, q = 0;
    LocatorRecorder recorder;
    if (noPixels) {
        r.ok = locator.run(nullptr, 121, 121, 0, 0, x, y, q, 2, nullptr, &r.log);
    } else {
        IplImage ipl = cvIplImage(patch);
        r.ok = locator.run(&ipl, x, y, q, 2, dump, &r.log);
    }
    r.events = recorder.events();
    r.lines = recorder.plainLines();
    return r;
}

TEST(LocatorEvents, EveryFailureNamesItsStageAndWords) {
    TempDir dir;
    const std::string missing = dir / "no-such-folder/dump";
    const struct Case {
        const char* what;
        Located run;
        const char* function;
        const char* name;
        const char* reason;
    } cases[] = {
        {"a flat patch", locate(cv::Mat(121, 121, CV_8U, cv::Scalar(128)), 1.0 / 3), "calcTemplate",
         "calcTemplate", "Bad region of interest meangray"},
        {"a window as large as the patch", locate(crossingPatch(121, 60.3, 59.6), 1.0), "run",
         "run", "Bad region of interest in second function call"},
        {"a crossing far off the middle",
         locate(crossingPatch(363, 181.2, 180.7)(cv::Rect(0, 0, 363, 50)).clone(), 1.0 / 3),
         "calcCorrelation", "CalcCorr", "Center point out of region of interest"},
        {"a ratio that is not a number",
         locate(crossingPatch(121, 60.3, 59.6), std::numeric_limits<double>::quiet_NaN()), "init",
         "init", "Bad ratio"},
        {"a dump into a missing folder",
         locate(crossingPatch(121, 60.3, 59.6), 1.0 / 3, missing.c_str()), "saveImages",
         "SaveImages", "Cannot write file"},
        {"no pixel data", locate(cv::Mat(), 1.0 / 3, nullptr, true), "run", "run", "No pixel data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LocatorEvent* f = c.run.failure();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->function, c.function);
        EXPECT_EQ(f->name, c.name);
        EXPECT_EQ(f->reason, c.reason);
        // The text is the line without markup; the log string holds the fragment itself.
        const std::string named = std::string(c.name) + ": " + c.reason;
        EXPECT_EQ(f->text, std::string(c.name) == "run" && std::string(c.reason) != "No pixel data"
                               ? std::string(c.reason)
                               : named);
        EXPECT_NE(c.run.log.find(c.reason), std::string::npos) << c.run.log;
        EXPECT_EQ(c.run.lines.back(), "error: " + f->text);
    }
}

// The two failures whose log lines are the same bytes: told apart by the stage that failed.
TEST(LocatorEvents, TheSameLineFromTwoStagesIsTwoEvents) {
    CalcPOI locator;
    cv::Mat small(20, 20, CV_8U, cv::Scalar(90)), out(20, 20, CV_8U);
    IplImage image = cvIplImage(small), outImage = cvIplImage(out);
    std::string log;
    LocatorRecorder recorder;
    // A median square larger than the image.
    EXPECT_FALSE(CalcPOITestAccess::eraseNoise(locator, &image, 41, &outImage, &log));
    const Located far =
        locate(crossingPatch(363, 181.2, 180.7)(cv::Rect(0, 0, 363, 50)).clone(), 1.0 / 3);
    ASSERT_EQ(recorder.events().size(), 1u);  // the inner recorder of locate() took the rest
    const LocatorEvent& median = recorder.events()[0];
    EXPECT_EQ(median.function, "eraseNoise");
    EXPECT_EQ(median.reason, "Center point out of region of interest");
    const LocatorEvent* peak = far.failure();
    ASSERT_NE(peak, nullptr);
    EXPECT_EQ(peak->text, median.text);          // one line in the log ...
    EXPECT_NE(peak->function, median.function);  // ... two stages in the events
}

TEST(LocatorEvents, CorrelationsGiveTheValuesTheirLinesPrint) {
    const Located r = locate(crossingPatch(363, 181.35, 180.7), 1.0 / 3);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.events.size(), 8u);  // four correlations a pass
    std::string lines;
    for (const LocatorEvent& e : r.events) {
        EXPECT_FALSE(e.failure);
        EXPECT_EQ(e.function, "calcCorrelation");
        char text[160];
        std::snprintf(text, sizeof text,
                      "CalcCorr Ctr: (%.3f, %.3f) CorrVal: %.3f MinMax (%d,%d,%f)", e.x, e.y,
                      e.quality, e.peakX, e.peakY, e.peakValue);
        EXPECT_EQ(e.text, text);
        lines += std::string("<b>") + e.text.substr(0, 8) + "</b>" + e.text.substr(8) + " <br>";
    }
    // The log string is what it always was, line for line.
    EXPECT_EQ(r.log, lines);
}

TEST(LocatorEvents, RecordersNestAndLeaveLogsAsTheyAre) {
    const cv::Mat patch = crossingPatch(121, 60.3, 59.6);
    IplImage ipl = cvIplImage(patch);
    double x = 0, y = 0, q = 0;
    std::string without, with;
    CalcPOI().run(&ipl, x, y, q, 1, nullptr, &without);
    LocatorRecorder outer;
    {
        LocatorRecorder inner;
        CalcPOI().run(&ipl, x, y, q, 1, nullptr, &with);
        EXPECT_EQ(inner.events().size(), 4u);
    }
    EXPECT_EQ(with, without);
    EXPECT_TRUE(outer.events().empty());
    CalcPOI().run(&ipl, x, y, q, 1, nullptr, nullptr);  // no log string: events all the same
    EXPECT_EQ(outer.events().size(), 4u);
}

}  // namespace
}  // namespace tqcv::test
