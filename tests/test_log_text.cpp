// Tests of the shared log reader: every failure fragment of the locator gives its stage and
// reason, information lines stay lines, and markup never leaks into the text.
#include <gtest/gtest.h>

#include "target/log_fragments.hpp"
#include "target/log_text.hpp"

namespace tqcv::test {
namespace {

using detail::LogLine;
using detail::parseLog;

TEST(LogText, FailureFragmentsGiveTheirStageAndReason) {
    struct Case {
        const char* fragment;
        const char* stage;
        const char* reason;
    } cases[] = {
        {detail::kLogNoContrast, "eraseNoise", "No contrast in region of interest"},
        {detail::kLogTemplateFlat, "calcTemplate", "Bad region of interest meangray"},
        {detail::kLogWindowTooLarge, "CalcCorr", "????"},
        {detail::kLogSecondWindow, "run", "Bad region of interest in second function call"},
        {detail::kLogBadRatio, "init", "Bad ratio"},
        {detail::kLogDumpCannotWrite, "SaveImages", "Cannot write file"},
    };
    for (const Case& c : cases) {
        const std::vector<LogLine> lines = parseLog(c.fragment);
        ASSERT_EQ(lines.size(), 1u) << c.fragment;
        EXPECT_TRUE(lines[0].failure);
        EXPECT_EQ(lines[0].stage, c.stage);
        EXPECT_EQ(lines[0].reason, c.reason);
    }
}

TEST(LogText, InformationLinesAndEntities) {
    const std::string markup =
        std::string("<b>CalcCorr</b> Ctr: (60.000, 59.000) CorrVal: 0.998 ") +
        "MinMax (40,39,1.000000) <br><br>a &lt;b&gt; &amp; c<br>" + detail::kLogTemplateOutside;
    const std::vector<LogLine> lines = parseLog(markup);
    ASSERT_EQ(lines.size(), 3u);  // the empty fragment between two <br> is left out
    EXPECT_FALSE(lines[0].failure);
    EXPECT_EQ(lines[0].text,
              "CalcCorr Ctr: (60.000, 59.000) CorrVal: 0.998 MinMax (40,39,1.000000)");
    EXPECT_EQ(lines[1].text, "a <b> & c");
    EXPECT_EQ(detail::plainLogLines(lines)[2], "error: calcTemplate: Bad region of interest");
}

}  // namespace
}  // namespace tqcv::test
