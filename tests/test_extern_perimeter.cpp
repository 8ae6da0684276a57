// The external perimeter's run rule: consecutive selected boundary points belong to one run when
// they are at most 2 apart in city-block distance, and a larger jump starts a new run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

#include "tests/support/literal_image.hpp"

namespace {

// Each fixture is a thin blob along the left image border; with the x-border flag its points in
// column 0 are the selected ones. Walking the closed boundary once, the selected points follow
// each other at the city-block distance in the name.
struct Case {
    const char* name;
    std::vector<std::string> rows;
    double expected;
};

TEST(ExternPerimeter, RunsSplitAtJumpsOfMoreThanTwo) {
    const Case cases[] = {
        // (0,0) ... (0,3) ... (0,0): both jumps are 3, so no two selected points share a run.
        {"jumps of 3", {"#..", ".#.", ".#.", "#.."}, 0.0},
        // (0,2) ... (0,0): a jump of 2 stays in the run, whose length 2 counts twice, halved.
        {"jumps of 2", {"#..", ".#.", "#.."}, 1.0},
        // The whole boundary is selected: down and up the column, 6 steps of 1, halved.
        {"steps of 1", {"#..", "#..", "#..", "#.."}, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tqcv::test::Image image = tqcv::test::imageFrom(c.rows);
        CBlobResult blobs(image.get(), nullptr, 0);
        ASSERT_EQ(blobs.GetNumBlobs(), 1);
        CBlob blob = *blobs.GetBlob(0);
        EXPECT_EQ(blob.ExternPerimeter(nullptr, true, false), c.expected);
        EXPECT_EQ(CBlobGetExterior(nullptr, true, false)(*blobs.GetBlob(0)),
                  c.expected > 0 ? 1.0 : 0.0);
    }
}

}  // namespace
