// Feature vectors, filtering by condition and action, and ranking of blob sets.
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/blob.hpp>

namespace {

// Ordered comparisons and == are false for NaN, while != is true. That decides where blob 5 lands
// in the tables below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A feature of the test's own: a value per blob identifier, and a record of the blobs it
// measured, in call order.
class TableFeature : public COperadorBlob {
public:
    explicit TableFeature(std::map<unsigned, double> values) : values_(std::move(values)) {}
    // The call is recorded before the lookup, and at() throws for an identifier without a value,
    // so measuring a blob the test did not plan for cannot go unnoticed.
    double operator()(CBlob& blob) override {
        calls.push_back(blob.GetID());
        return values_.at(blob.GetID());
    }
    const char* GetNom() override { return "TableFeature"; }

    // Grows over the whole life of the feature; a test that checks several steps clears it in
    // between.
    std::vector<unsigned> calls;

private:
    std::map<unsigned, double> values_;
};

// A set of point-less blobs that differ only in their identifiers.
CBlobResult setWithIds(const std::vector<unsigned>& ids) {
    CBlobResult set;
    for (unsigned id : ids) {
        CBlob blob(id, cvPoint(0, 0), cvSize(4, 4));
        // The blob is a local of this pass, so the set has to hold a copy of its own for the
        // identifiers to be readable later.
        set.AddBlob(&blob);
    }
    return set;
}

std::vector<unsigned> idsOf(CBlobResult& set) {
    std::vector<unsigned> ids;
    for (int i = 0; i < set.GetNumBlobs(); ++i) ids.push_back(set.GetBlob(i)->GetID());
    return ids;
}

// Addresses show whether a set still holds the same objects or new copies, which identifiers
// cannot tell. They stay meaningful for dereferencing only while the set keeps those blobs.
std::vector<CBlob*> pointersOf(CBlobResult& set) {
    std::vector<CBlob*> pointers;
    for (int i = 0; i < set.GetNumBlobs(); ++i) pointers.push_back(set.GetBlob(i));
    return pointers;
}

using Ids = std::vector<unsigned>;

// Blob i + 1 has value 1, 2, 3, 4 and NaN.
TableFeature fiveValues() { return TableFeature({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, kNaN}}); }

}  // namespace

// For a known condition the two lists split the five blobs between them. NaN is neither inside nor
// outside: with limits 2 and 3, ConditionInside takes 2 and 3, ConditionOutside takes 1 and 4, and
// blob 5 is in the excluded list of both. ConditionOutside is therefore not the negation of
// ConditionInside.
TEST(BlobFilter, ConditionsUnderBothActions) {
    const struct {
        int condition;
        double low, high;
        Ids included, excluded;
    } cases[] = {
        {ConditionEqual, 2, 3, {2}, {1, 3, 4, 5}},
        {ConditionNotEqual, 2, 3, {1, 3, 4, 5}, {2}},
        {ConditionGreater, 2, 3, {3, 4}, {1, 2, 5}},
        {ConditionLess, 2, 3, {1}, {2, 3, 4, 5}},
        {ConditionGreaterOrEqual, 2, 3, {2, 3, 4}, {1, 5}},
        {ConditionLessOrEqual, 2, 3, {1, 2}, {3, 4, 5}},
        {ConditionInside, 2, 3, {2, 3}, {1, 4, 5}},
        {ConditionOutside, 2, 3, {1, 4}, {2, 3, 5}},
        // The high limit plays no part in conditions 3 to 8.
        {ConditionGreater, 2, -100, {3, 4}, {1, 2, 5}},
        // Both limits equal.
        {ConditionInside, 3, 3, {3}, {1, 2, 4, 5}},
        {ConditionOutside, 3, 3, {1, 2, 4}, {3, 5}},
        // Low above high: nothing is inside, every number is outside.
        {ConditionInside, 3, 2, {}, {1, 2, 3, 4, 5}},
        {ConditionOutside, 3, 2, {1, 2, 3, 4}, {5}},
        // Unknown conditions select nothing under either action.
        {0, 2, 3, {}, {}},
        {FilterExclude, 2, 3, {}, {}},
        {11, 2, 3, {}, {}},
    };
    const CBlobResult source = setWithIds({1, 2, 3, 4, 5});
    for (const auto& c : cases) {
        for (int action : {FilterInclude, FilterExclude}) {
            // A new feature for each run starts with an empty call record.
            TableFeature feature = fiveValues();
            CBlobResult dst;
            source.Filter(dst, action, feature, c.condition, c.low, c.high);
            const Ids& expected = action == FilterInclude ? c.included : c.excluded;
            EXPECT_EQ(idsOf(dst), expected) << "condition " << c.condition << " action " << action
                                            << " low " << c.low << " high " << c.high;
            // Each blob is measured exactly once and in set order, even when the condition is
            // unknown and nothing can be selected.
            EXPECT_EQ(feature.calls, (Ids{1, 2, 3, 4, 5}));
        }
    }
    EXPECT_EQ(source.GetNumBlobs(), 5);
}

TEST(BlobFilter, UnknownActionOrNullEvaluatorSelectsNothing) {
    const CBlobResult source = setWithIds({1, 2, 3, 4, 5});
    for (int action : {0, 3, -1}) {
        TableFeature feature = fiveValues();
        CBlobResult dst;
        // Not equal to 2 would select blobs 1, 3, 4 and 5 if the action were taken as include, and
        // blob 2 if taken as exclude, so either fallback would leave dst non-empty.
        source.Filter(dst, action, feature, ConditionNotEqual, 2, 0);
        EXPECT_EQ(dst.GetNumBlobs(), 0) << "action " << action;
    }
    CBlobResult dst;
    source.Filter(dst, FilterInclude, nullptr, ConditionGreater, 0, 0);
    EXPECT_EQ(dst.GetNumBlobs(), 0);

    CBlobResult self = setWithIds({1, 2});
    // Filtering into itself replaces the contents, so selecting nothing empties the set instead of
    // leaving it alone.
    self.Filter(self, FilterInclude, nullptr, ConditionGreater, 0, 0);
    EXPECT_EQ(self.GetNumBlobs(), 0);
}

TEST(BlobFilter, IntoAnotherSetAppendsAfterItsBlobs) {
    CBlobResult source = setWithIds({1, 2, 3, 4, 5});
    CBlobResult dst = setWithIds({7, 8});
    const std::vector<CBlob*> before = pointersOf(dst);
    TableFeature feature = fiveValues();
    // Values 2, 3 and 4 exceed 1.5 and NaN does not. Identifiers 7 and 8 have no value in the
    // feature, so measuring the destination's blobs would throw.
    source.Filter(dst, FilterInclude, feature, ConditionGreater, 1.5, 0);  // non-const form
    EXPECT_EQ(idsOf(dst), (Ids{7, 8, 2, 3, 4}));
    // Appending must not copy or move the blobs already there: pointers a caller took earlier
    // still match.
    EXPECT_EQ(dst.GetBlob(0), before[0]);
    EXPECT_EQ(dst.GetBlob(1), before[1]);
    EXPECT_EQ(idsOf(source), (Ids{1, 2, 3, 4, 5}));
}

TEST(BlobFilter, IntoItselfKeepsFreshCopiesOfTheSelected) {
    CBlobResult set = setWithIds({1, 2, 3, 4, 5});
    const std::vector<CBlob*> before = pointersOf(set);
    TableFeature feature = fiveValues();
    // Values 2 and 3 are inside and dropped; 1 and 4 stay, and so does NaN, which is not inside.
    set.Filter(set, FilterExclude, feature, ConditionInside, 2, 3);
    EXPECT_EQ(idsOf(set), (Ids{1, 4, 5}));
    // The old pointers are compared, not dereferenced. The comparison relies on the copies being
    // made before the old blobs are freed, as an allocator could otherwise hand out an old address
    // again.
    for (CBlob* blob : pointersOf(set))
        for (CBlob* old : before) EXPECT_NE(blob, old);

    // Everything selected: the same blobs, in order, as new copies.
    CBlobResult all = setWithIds({3, 1, 2});
    // The identifiers run 3, 1, 2 and the values are all 0, so a result sorted by identifier would
    // differ from the set order expected next.
    TableFeature anyValue({{1, 0}, {2, 0}, {3, 0}});
    all.Filter(all, FilterInclude, anyValue, ConditionEqual, 0, 0);
    EXPECT_EQ(idsOf(all), (Ids{3, 1, 2}));

    // An unknown condition empties the set.
    all.Filter(all, FilterInclude, anyValue, 0, 0, 0);
    EXPECT_EQ(all.GetNumBlobs(), 0);
}

TEST(BlobFilter, ConstFormIntoItselfOnlyAppends) {
    CBlobResult set = setWithIds({1, 2, 3, 4, 5});
    // The const reference selects the const overload, which appends even when source and
    // destination are one object. Only the five original blobs may be visited: the appended 1 and
    // 2 also satisfy the condition and would otherwise be selected again.
    const CBlobResult& constSet = set;
    TableFeature feature = fiveValues();
    constSet.Filter(set, FilterInclude, feature, ConditionLessOrEqual, 2, 0);
    EXPECT_EQ(idsOf(set), (Ids{1, 2, 3, 4, 5, 1, 2}));
}

TEST(BlobFilter, FeatureVectorAndSingleNumbers) {
    const CBlobResult empty;
    EXPECT_TRUE(empty.GetSTLResult(nullptr).empty());

    const CBlobResult set = setWithIds({3, 1, 2});
    TableFeature feature({{1, 10}, {2, 20}, {3, 30}});
    EXPECT_EQ(set.GetSTLResult(feature), (std::vector<double>{30, 10, 20}));
    EXPECT_EQ(feature.calls, (Ids{3, 1, 2}));

    feature.calls.clear();
    // The argument is a position counted from 0, not an identifier: position 2 is the third blob,
    // whose value is 20.
    EXPECT_EQ(set.GetNumber(2, feature), 20.0);
    EXPECT_EQ(feature.calls, (Ids{2}));
    for (int index : {-1, 3}) {
        feature.calls.clear();
        int code = 0;
        // The error is thrown as a plain int. If nothing is thrown, code stays 0 and the
        // comparison below fails.
        try {
            set.GetNumber(index, feature);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, BlobIndexOutOfRange) << "index " << index;
        // The index is checked before the evaluator is called.
        EXPECT_TRUE(feature.calls.empty());
    }
    EXPECT_EQ(BlobIndexOutOfRange, 1000);
}

// Ranks count from 0 at the largest value: 7, 7, 5. Ranks 0 and 1 both mean the value 7 and give
// its first blob, 2, so blob 3 is never returned; rank 2 gives blob 1.
TEST(BlobRanking, TieBreakGivesTheFirstBlobOfAValue) {
    const CBlobResult set = setWithIds({1, 2, 3});
    TableFeature feature({{1, 5}, {2, 7}, {3, 7}});
    const struct {
        int rank;
        unsigned id;
    } cases[] = {{0, 2}, {1, 2}, {2, 1}};
    for (const auto& c : cases) {
        CBlob out;
        set.GetNthBlob(feature, c.rank, out);
        EXPECT_EQ(out.GetID(), c.id) << "rank " << c.rank;
    }
}

TEST(BlobRanking, RankOutsideTheSetGivesAnEmptyBlob) {
    const CBlobResult set = setWithIds({1, 2, 3});
    TableFeature feature({{1, 5}, {2, 7}, {3, 7}});
    for (int rank : {-1, 3}) {
        CBlob out(42, cvPoint(1, 1), cvSize(4, 4));
        // The identifier 42 and one chain code make it visible that the output is reset and not
        // merely left alone.
        out.GetExternalContour()->AddChainCode(0);
        set.GetNthBlob(feature, rank, out);
        EXPECT_EQ(out.GetID(), 0xFFFFFFFFu) << "rank " << rank;
        // Assigned from a default blob: a storage and an empty chain, but no points.
        EXPECT_EQ(out.GetExternalContour()->GetContourPoints(), nullptr);
    }
    // A rank outside the set is settled without measuring a single blob.
    EXPECT_TRUE(feature.calls.empty());
}

TEST(BlobRanking, NaNValuesRankLast) {
    const CBlobResult set = setWithIds({1, 2, 3, 4, 5, 6});
    // From the largest value down the order is 5, 3, 3, 1, NaN, NaN. Ranks 1 and 2 share the value
    // 3 and give blob 2. Ranks 4 and 5 fall on NaN, which equals no blob's value, so the output is
    // untouched, unlike for a rank outside the set.
    TableFeature feature({{1, kNaN}, {2, 3}, {3, kNaN}, {4, 5}, {5, 1}, {6, 3}});
    const struct {
        int rank;
        unsigned id;  // 42: the output blob stays as it was
    } cases[] = {{0, 4}, {1, 2}, {2, 2}, {3, 5}, {4, 42}, {5, 42}};
    for (const auto& c : cases) {
        CBlob out(42, cvPoint(1, 1), cvSize(4, 4));
        set.GetNthBlob(feature, c.rank, out);
        EXPECT_EQ(out.GetID(), c.id) << "rank " << c.rank;
    }
}

TEST(BlobRanking, OutputIsACopy) {
    CBlobResult set = setWithIds({1, 2});
    TableFeature feature({{1, 1}, {2, 2}});
    {
        CBlob out;
        set.GetNthBlob(feature, 0, out);
        EXPECT_EQ(out.GetID(), 2u);
        // Separate storages let the copy be destroyed at the end of this block without freeing the
        // contours of the blob in the set.
        EXPECT_NE(out.GetStorage(), set.GetBlob(1)->GetStorage());
    }
    EXPECT_EQ(set.GetBlob(1)->GetID(), 2u);  // still usable after the copy is gone
}
