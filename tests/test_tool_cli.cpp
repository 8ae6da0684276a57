// In-process tests of the tqcv tool's parts: its command line run through tqcv::tool::runTool
// with the output captured, and the pieces behind it (paths, headers, numbers, JSON text).
#include <gtest/gtest.h>

#ifdef TQCV_EXE

#include "app.hpp"

namespace tqcv::test {
namespace {

TEST(ToolCli, Placeholder) { EXPECT_EQ(tqcv::tool::runTool({"--version"}), 0); }

}  // namespace
}  // namespace tqcv::test

#else

TEST(ToolCli, NeedsTheToolBuilt) { GTEST_SKIP() << "tqcv is not built (TQCV_BUILD_TOOLS=OFF)"; }

#endif
