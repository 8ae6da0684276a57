// Blob sets: labelling into a set, indexing, ownership of copies, joins, and clean failure
// when an allocation fails part-way.
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

#include "tests/support/literal_image.hpp"

// ---- Allocation failure on demand ----------------------------------------------------------
// Every operator new of this program goes through here, so a test can make exactly one
// allocation fail and compare the number of live allocations before and after.

using tqcv::test::Image;
using tqcv::test::imageFrom;

namespace {
// The number of allocations that still succeed before one throws: 0 fails the next one, 2 lets two
// through and fails the third.
long gAllocationsUntilFailure = -1;  // -1: never fail
// Rises with each successful operator new and falls with each delete of a non-null pointer. Memory
// taken straight from malloc is not counted.
long gLiveAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (gAllocationsUntilFailure == 0) {
        // Disarmed before the throw, so the code that handles the exception can allocate again.
        gAllocationsUntilFailure = -1;
        throw std::bad_alloc();
    }
    if (gAllocationsUntilFailure > 0) --gAllocationsUntilFailure;
    // malloc(0) may return null, which would be mistaken for exhausted memory; operator new has to
    // return a non-null pointer even for size 0.
    void* memory = std::malloc(size ? size : 1);
    if (!memory) throw std::bad_alloc();
    ++gLiveAllocations;
    return memory;
}

// GCC sees free() on memory from operator new at inlined call sites; here that is the design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
    // Deleting null is legal and has no matching allocation, so it must not lower the count.
    if (!memory) return;
    --gLiveAllocations;
    std::free(memory);
}

// The sized form has to reach the same counter, or blocks released through it would look like
// leaks.
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Four blobs in labelling order: a block with two one-pixel holes (area 12 - 2 - 2), a bar
// and a single pixel (area 0), and a ring (area 8 - 6).
const std::vector<std::string> kFourBlobs = {
    "..............", ".#######...##.", ".#.###.#......", ".#######..#...",
    "..............", "...#####......", "...#...#......", "...#####......",
};

using Ids = std::vector<unsigned>;

// Takes a non-const set because the pointer-returning form of GetBlob is the one chosen for
// non-const sets.
Ids idsOf(CBlobResult& set) {
    Ids ids;
    for (int i = 0; i < set.GetNumBlobs(); ++i) ids.push_back(set.GetBlob(i)->GetID());
    return ids;
}

// Each blob gets exactly one chain code, which later length checks count on. The local blob dies
// at the end of each turn, so this relies on AddBlob storing a copy.
CBlobResult withIds(const Ids& ids) {
    CBlobResult set;
    for (unsigned id : ids) {
        CBlob blob(id, cvPoint(1, 1), cvSize(8, 8));
        // A chain code is a direction from 0 to 7, hence the remainder: id 10 gets code 2.
        blob.GetExternalContour()->AddChainCode(static_cast<unsigned char>(id % 8));
        set.AddBlob(&blob);
    }
    return set;
}

int chainLength(CBlob* blob) { return blob->GetExternalContour()->GetChainCode()->total; }

// Returns the int the operation throws, or 0 if it returns normally. Exceptions of other types
// pass through. The plain function pointer admits only lambdas without captures.
int thrownBy(void (*operation)(CBlobResult&), CBlobResult& set) {
    try {
        operation(set);
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

// ---- Construction by labelling -------------------------------------------------------------

TEST(CBlobResult, LabellingFillsTheSetInLabellingOrder) {
    Image image = imageFrom(kFourBlobs);
    CBlobResult set(image.get(), nullptr, 0);
    EXPECT_EQ(idsOf(set), (Ids{1, 2, 3, 4}));
    CBlobGetArea area;
    // Outer areas run between pixel centres: the 7 by 3 block gives 6 * 2 = 12 and the 5 by 3 ring
    // 4 * 2 = 8, before the holes are taken off.
    EXPECT_EQ(set.GetSTLResult(area), (std::vector<double>{8, 0, 0, 2}));

    Image blank(cvCreateImage(cvSize(5, 4), IPL_DEPTH_8U, 1));
    // cvCreateImage leaves the pixels undefined, so a blank image has to be cleared. No foreground
    // gives an empty set, not an exception.
    cvSetZero(blank.get());
    EXPECT_EQ(CBlobResult(blank.get(), nullptr, 0).GetNumBlobs(), 0);

    Image zeroMask(cvCreateImage(cvGetSize(image.get()), IPL_DEPTH_8U, 1));
    cvSetZero(zeroMask.get());
    EXPECT_EQ(CBlobResult(image.get(), zeroMask.get(), 0).GetNumBlobs(), 0);
}

TEST(CBlobResult, RejectedImagesThrowLabellingFailed) {
    Image image = imageFrom(kFourBlobs);
    Image smallMask(cvCreateImage(cvSize(3, 3), IPL_DEPTH_8U, 1));
    // Filled with ones, so that the mask's size is what gets it rejected, not its content.
    cvSet(smallMask.get(), cvScalarAll(1));
    // A plain copy of the header: it still points at the pixels of image, which keeps ownership.
    // Only nSize differs.
    IplImage otherHeader = *image;
    otherHeader.nSize = 100;
    const struct {
        const char* what;
        IplImage* source;
        IplImage* mask;
    } cases[] = {
        {"null image", nullptr, nullptr},
        {"header of another size", &otherHeader, nullptr},
        {"mask of another size", image.get(), smallMask.get()},
    };
    for (const auto& c : cases) {
        int code = 0;
        try {
            CBlobResult set(c.source, c.mask, 0);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, LabellingFailed) << c.what;
    }
    EXPECT_EQ(LabellingFailed, 1001);
}

// ---- Indexing ------------------------------------------------------------------------------

TEST(CBlobResult, IndexOutsideTheSetThrowsInBothForms) {
    CBlobResult set = withIds({5, 6, 7});
    const CBlobResult& constSet = set;
    // Three blobs make 0 to 2 valid; 3, equal to the count, is the first index past the end.
    const struct {
        int index;
        int code;
    } cases[] = {{-1, BlobIndexOutOfRange}, {3, BlobIndexOutOfRange}, {2, 0}, {0, 0}};
    for (const auto& c : cases) {
        int mutableCode = 0, constCode = 0;
        try {
            set.GetBlob(c.index);
        } catch (int thrown) {
            mutableCode = thrown;
        }
        try {
            constSet.GetBlob(c.index);
        } catch (int thrown) {
            constCode = thrown;
        }
        EXPECT_EQ(mutableCode, c.code) << "index " << c.index;
        EXPECT_EQ(constCode, c.code) << "index " << c.index;
    }
    EXPECT_EQ(set.GetBlob(2)->GetID(), 7u);
    EXPECT_EQ(constSet.GetBlob(2).GetID(), 7u);
    // The const form hands out a blob with storage of its own, so it is a copy and not the blob
    // held by the set.
    EXPECT_NE(constSet.GetBlob(2).GetStorage(), set.GetBlob(2)->GetStorage());

    CBlobResult empty;
    EXPECT_EQ(empty.GetNumBlobs(), 0);
    EXPECT_EQ(thrownBy([](CBlobResult& s) { s.GetBlob(0); }, empty), BlobIndexOutOfRange);
}

// ---- Ownership of copies -------------------------------------------------------------------

TEST(CBlobResult, CopiesAndAssignmentsShareNoBlob) {
    Image image = imageFrom(kFourBlobs);
    // On the heap, so that the test can destroy it while the copies live on.
    std::unique_ptr<CBlobResult> source(new CBlobResult(image.get(), nullptr, 0));
    CBlobResult copy(*source);
    // Starts with a blob of its own, so the assignment has to replace the content rather than
    // append to it.
    CBlobResult assigned = withIds({9});
    assigned = *source;
    for (CBlobResult* set : {&copy, &assigned}) {
        ASSERT_EQ(idsOf(*set), (Ids{1, 2, 3, 4}));
        for (int i = 0; i < 4; ++i) EXPECT_NE(set->GetBlob(i), source->GetBlob(i));
    }
    // Changing a blob of the source leaves the copies alone.
    const int before = chainLength(copy.GetBlob(0));
    source->GetBlob(0)->GetExternalContour()->AddChainCode(0);
    EXPECT_EQ(chainLength(copy.GetBlob(0)), before);
    EXPECT_EQ(chainLength(assigned.GetBlob(0)), before);

    // The copies outlive their source.
    source.reset();
    CBlobGetArea area;
    EXPECT_EQ(copy.GetSTLResult(area), (std::vector<double>{8, 0, 0, 2}));
    EXPECT_EQ(assigned.GetSTLResult(area), (std::vector<double>{8, 0, 0, 2}));
}

TEST(CBlobResult, SelfAssignmentKeepsTheBlobs) {
    CBlobResult set = withIds({1, 2});
    CBlob* first = set.GetBlob(0);
    CBlobResult& alias = set;
    set = alias;
    // The same pointer, not just the same id: pointers lent earlier stay valid across a
    // self-assignment.
    EXPECT_EQ(set.GetBlob(0), first);
    EXPECT_EQ(idsOf(set), (Ids{1, 2}));
}

TEST(CBlobResult, AddBlobStoresACopyAndIgnoresNull) {
    CBlobResult set = withIds({1, 2});
    set.AddBlob(nullptr);
    EXPECT_EQ(set.GetNumBlobs(), 2);

    set.AddBlob(set.GetBlob(0));  // a blob lent by the set itself
    ASSERT_EQ(idsOf(set), (Ids{1, 2, 1}));
    EXPECT_NE(set.GetBlob(2), set.GetBlob(0));
    set.GetBlob(0)->GetExternalContour()->AddChainCode(3);
    // The copy keeps the single code that withIds gave it, while blob 0 now has two.
    EXPECT_EQ(chainLength(set.GetBlob(2)), 1);

    CBlob local(7, cvPoint(0, 0), cvSize(4, 4));
    set.AddBlob(&local);
    EXPECT_NE(set.GetBlob(3), &local);
    EXPECT_EQ(local.GetID(), 7u);
}

TEST(CBlobResult, ClearBlobsEmptiesForReuse) {
    CBlobResult empty;
    empty.ClearBlobs();
    EXPECT_EQ(empty.GetNumBlobs(), 0);

    CBlobResult set = withIds({1, 2, 3});
    set.ClearBlobs();
    EXPECT_EQ(set.GetNumBlobs(), 0);
    CBlob blob(4, cvPoint(0, 0), cvSize(4, 4));
    set.AddBlob(&blob);
    EXPECT_EQ(idsOf(set), (Ids{4}));
}

// ---- Join ----------------------------------------------------------------------------------

TEST(CBlobResult, JoinAppendsTheRightOperandReversed) {
    const CBlobResult left = withIds({1, 2});
    const CBlobResult right = withIds({10, 11, 12});
    const CBlobResult empty;
    const struct {
        const char* what;
        const CBlobResult& a;
        const CBlobResult& b;
        Ids expected;
    } cases[] = {
        {"L0 L1 + R0 R1 R2", left, right, {1, 2, 12, 11, 10}},
        {"left + empty", left, empty, {1, 2}},
        {"empty + right", empty, right, {12, 11, 10}},
        {"with itself", left, left, {1, 2, 2, 1}},
        {"empty + empty", empty, empty, {}},
    };
    for (const auto& c : cases) {
        CBlobResult joined = c.a + c.b;
        EXPECT_EQ(idsOf(joined), c.expected) << c.what;
    }
    CBlobResult joined = left + right;
    // The casts only give access to the pointer form of GetBlob; nothing is changed through them.
    CBlobResult& leftSet = const_cast<CBlobResult&>(left);
    CBlobResult& rightSet = const_cast<CBlobResult&>(right);
    EXPECT_NE(joined.GetBlob(0), leftSet.GetBlob(0));
    // Index 4 holds the copy of right's first blob, id 10, because right was appended from its
    // end.
    EXPECT_NE(joined.GetBlob(4), rightSet.GetBlob(0));
    EXPECT_EQ(idsOf(leftSet), (Ids{1, 2}));
    EXPECT_EQ(idsOf(rightSet), (Ids{10, 11, 12}));
}

// ---- Failure part-way ----------------------------------------------------------------------

namespace {

// Runs the operation once to warm up, then again with its n-th allocation failing for n = 0,
// 1, ... until a run succeeds. The operation calls arm() right before the step under test.
// Every run must leave as many live allocations as it found.
template <typename Operation>
void failEachAllocation(const char* what, Operation operation) {
    // Caches and function-local statics filled on first use stay allocated; without this run they
    // would count as leaks below.
    operation([] {});
    // With three allocations under test, n = 0, 1 and 2 fail and n = 3 completes and returns. The
    // upper limit only stops an operation that never succeeds.
    for (long n = 0; n < 100000; ++n) {
        const long liveBefore = gLiveAllocations;
        bool failed = false;
        try {
            operation([n] { gAllocationsUntilFailure = n; });
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // A run that needs fewer than n allocations leaves the counter armed, and the next
        // unrelated allocation could then fail.
        gAllocationsUntilFailure = -1;
        EXPECT_EQ(gLiveAllocations, liveBefore) << what << ", allocation " << n << " failing";
        if (!failed) {
            // Success at n = 0 means that nothing was allocated after arm(), so no failure was
            // exercised.
            EXPECT_GT(n, 0) << what << " allocates nothing";
            return;
        }
    }
    ADD_FAILURE() << what << " never completes";
}

}  // namespace

TEST(CBlobResult, FailedAllocationsLeakNothing) {
    Image image = imageFrom(kFourBlobs);
    const CBlobResult source(image.get(), nullptr, 0);
    CBlobGetArea area;

    // The parameter is generic because arm has one closure type in the warm-up run and another in
    // the counted runs.
    failEachAllocation("labelling", [&](auto arm) {
        arm();
        // When a constructor throws, the object's destructor does not run, so the constructor
        // itself has to release the blobs made so far.
        CBlobResult set(image.get(), nullptr, 0);
    });
    failEachAllocation("copy", [&](auto arm) {
        arm();
        CBlobResult copy(source);
    });
    failEachAllocation("assignment", [&](auto arm) {
        CBlobResult target = withIds({7, 8});
        arm();
        try {
            target = source;
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(idsOf(target), (Ids{7, 8}));  // the former blobs stay
            // Rethrown so that failEachAllocation counts the run as failed and goes on to the next
            // n.
            throw;
        }
        // The counter may still be armed here, so the vectors of this check can be what fails;
        // such a run counts as failed too and must balance as well.
        EXPECT_EQ(idsOf(target), (Ids{1, 2, 3, 4}));
    });
    failEachAllocation("join", [&](auto arm) {
        arm();
        CBlobResult joined = source + source;
    });
    failEachAllocation("add", [&](auto arm) {
        CBlobResult target = withIds({7});
        // Made before arm(), so that only the allocations of AddBlob can fail.
        CBlob blob(source.GetBlob(0));
        arm();
        target.AddBlob(&blob);
    });
    failEachAllocation("filter into another set", [&](auto arm) {
        CBlobResult target = withIds({7});
        arm();
        try {
            // The areas are 8, 0, 0 and 2, so "greater than 0.5" picks blobs 1 and 4 and appends
            // them after 7.
            source.Filter(target, FilterInclude, area, ConditionGreater, 0.5, 0);
        } catch (const std::bad_alloc&) {
            // The copies appended before the failure stay, after the former blob.
            const Ids ids = idsOf(target);
            EXPECT_EQ(ids.front(), 7u);
            EXPECT_LE(ids.size(), 3u);
            throw;
        }
        EXPECT_EQ(idsOf(target), (Ids{7, 1, 4}));
    });
    failEachAllocation("filter into itself", [&](auto arm) {
        CBlobResult set(source);
        arm();
        // With the set as its own destination the result replaces the content: the two blobs of
        // area 0 go, and 1 and 4 remain.
        set.Filter(set, FilterExclude, area, ConditionEqual, 0, 0);
        EXPECT_EQ(idsOf(set), (Ids{1, 4}));
    });
    failEachAllocation("ranking", [&](auto arm) {
        CBlob out;
        arm();
        // Rank 0 is the largest area, 8, which belongs to blob 1.
        source.GetNthBlob(area, 0, out);
        EXPECT_EQ(out.GetID(), 1u);
    });
}
