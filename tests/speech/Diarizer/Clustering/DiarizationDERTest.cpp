// The diarization error rate and the optimal assignment beneath it.

#include "speech/Diarizer/Clustering/DiarizationDER.hpp"
#include "speech/Diarizer/Clustering/HungarianAssignment.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vd::speech {
namespace {

using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The rate is confusion, falseAlarm and miss added up and divided by total, the reference speech
// summed over speakers, so A at 0-5 and B at 3-10 total 12. There x shares 7 s with B and 5 s with
// A and maps to B: seconds 0-3 are confusion, one of two speakers is missed in 3-5, and the rate
// is (3 + 2) / 12. Without reference speech the rate is 0, even with 4 s of false alarm.
TEST(DiarizationDERTest, ScoresAgainstTheReference) {
    struct Case {
        const char* name;
        Segments ref, hyp;
        double der, confusion, falseAlarm, miss, total;
        // From hypothesis label to reference label; a label that wins no reference speaker is
        // absent. Where x and y each share 5 s with A, x gets it.
        Mapping mapping;
    } cases[] = {
        {"both empty", {}, {}, 0, 0, 0, 0, 0, {}},
        {"nothing hypothesised", {{"A", 0, 10}}, {}, 1, 0, 0, 10, 10, {}},
        {"no reference", {}, {{"x", 0, 4}}, 0, 0, 4, 0, 0, {}},
        {"same turns, other labels",
         {{"A", 0, 4}, {"B", 4, 9}},
         {{"y", 4, 9}, {"x", 0, 4}},
         0,
         0,
         0,
         0,
         9,
         {{"x", "A"}, {"y", "B"}}},
        {"one reference speaker split in two",
         {{"A", 0, 10}},
         {{"x", 0, 5}, {"y", 5, 10}},
         0.5,
         5,
         0,
         0,
         10,
         {{"x", "A"}}},
        {"overlapping reference against one speaker",
         {{"A", 0, 5}, {"B", 3, 10}},
         {{"x", 0, 10}},
         5.0 / 12.0,
         3,
         0,
         2,
         12,
         {{"x", "B"}}},
        {"a speaker sharing nothing stays unmapped",
         {{"A", 0, 5}},
         {{"x", 0, 5}, {"y", 6, 8}},
         0.4,
         0,
         2,
         0,
         5,
         {{"x", "A"}}},
        {"overlapped speech with one correct speaker",
         {{"A", 0, 1}, {"B", 0, 1}},
         {{"x", 0, 1}},
         0.5,
         0,
         0,
         1,
         2,
         {{"x", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = DiarizationDER::compute(c.ref, c.hyp, 0.01, 0);
        EXPECT_NEAR(r.der, c.der, 1e-9);
        EXPECT_NEAR(r.confusion, c.confusion, 1e-9);
        EXPECT_NEAR(r.falseAlarm, c.falseAlarm, 1e-9);
        EXPECT_NEAR(r.miss, c.miss, 1e-9);
        EXPECT_NEAR(r.totalRefSpeech, c.total, 1e-9);
        EXPECT_EQ(r.mapping, c.mapping);
    }
}

// These values are exact in binary, so the halves are true ties. The segment runs from frame 1 up
// to but not including frame 2; rounding ties to even would put both ends at frame 2 and leave
// nothing to score.
TEST(DiarizationDERTest, FramesRoundHalvesDown) {
    // 0.75 s is 1.5 frames (frame 1) and 1.25 s is 2.5 frames (frame 2).
    const auto r = DiarizationDER::compute({{"A", 0.75, 1.25}}, {}, 0.5, 0);
    EXPECT_DOUBLE_EQ(r.totalRefSpeech, 0.5);
    EXPECT_DOUBLE_EQ(r.miss, 0.5);
}

TEST(DiarizationDERTest, CollarsLeaveReferenceBoundariesUnscored) {
    // A boundary at 3.0 s with a 0.5 s collar leaves frames 275 … 324 out;
    // the boundary at 0 leaves frames 0 … 24 out.
    const auto r = DiarizationDER::compute({{"A", 0, 3}}, {}, 0.01, 0.5);
    EXPECT_NEAR(r.totalRefSpeech, (275 - 25) * 0.01, 1e-9);

    // Neighbouring collars may overlap; hypothesis boundaries make none.
    // Quarter-second frames, a one-second collar: frames 0-1, 14-19 and
    // 30-33 are out, leaving reference frames 2-13 and 20-29 scored.
    const auto close = DiarizationDER::compute({{"A", 0, 4}, {"A", 4.5, 8}}, {{"x", 1, 7}}, 0.25, 1.0);
    // The scored reference frames are 12 + 10 = 22. The hypothesis fills frames 4 to 27, so 2, 3,
    // 28 and 29 are missed, while the reference gap at frames 16 and 17 lies inside the collars
    // and gives no false alarm.
    EXPECT_DOUBLE_EQ(close.totalRefSpeech, 22 * 0.25);
    EXPECT_DOUBLE_EQ(close.miss, 4 * 0.25);
    EXPECT_DOUBLE_EQ(close.falseAlarm, 0);
}

TEST(DiarizationDERTest, RefusesABadFrameStepOrCollar) {
    // NaN compares false with every number, so a plain step <= 0 test does not catch it.
    for (const double step : {0.0, -0.01, nan}) {
        EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1}}, {}, step, 0), DiarizationDERError) << step;
    }
    for (const double collar : {-0.1, nan}) {
        EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1}}, {}, 0.01, collar), DiarizationDERError) << collar;
    }
}

// The reversed segment adds nothing, and overlapping segments of the same speaker count once per
// frame, which makes 301 frames of 0.01 s. The end at 3 that sets the frame count comes from the
// segment whose start is NaN.
TEST(DiarizationDERTest, OddTimesNeitherCrashNorCount) {
    const auto r =
        DiarizationDER::compute({{"A", 0, 1}, {"A", 2, 1}, {"A", nan, 3}, {"A", -5, inf}}, {{"x", 0, 1}}, 0.01, 0);
    // The infinite segment covers every frame: ceil(3 / 0.01) + 1 of them.
    EXPECT_NEAR(r.totalRefSpeech, 3.01, 1e-9);
    EXPECT_EQ(r.mapping, (Mapping{{"x", "A"}}));
}

// Costs are listed row by row, and entry i of the result is the column chosen for row i. In the 3
// by 3 case 1 + 2 + 2 = 5 wins; giving row 1 its zero-cost column first would bring the total to
// 6.
TEST(HungarianAssignmentTest, SolvesSquareCosts) {
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{5, 5, 5, 5}, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{4, 1, 3, 2, 0, 5, 3, 2, 2}, 3),
              (std::vector<int>{1, 0, 2}));
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
    EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1, 2, 3}, 2), DiarizationDERError);
}

// Here the largest total wins and the matrix need not be square: a row left without a column gets
// -1, as row 2 does when 0.9 + 0.7 is taken. Rows of unequal length are refused.
TEST(HungarianAssignmentTest, MaximisesScores) {
    using Rows = std::vector<std::vector<double>>;
    struct Case {
        Rows scores;
        std::vector<int> expected;
    } cases[] = {
        {{{0.9, 0.1}, {0.8, 0.7}, {0.2, 0.3}}, {0, 1, -1}},
        {{{nan, 0.2}, {0.9, 0.1}}, {1, 0}},
        {{{0.1, 0.9, 0.5}}, {1}},
        {{{inf, 0.0}, {-inf, 1.0}}, {0, 1}},
        {{{nan}, {nan}}, {-1, 0}},
        {{}, {}},
        {{{}, {}}, {-1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1, 2}, {3}}), DiarizationDERError);
}

TEST(HungarianAssignmentTest, AgreesWithExhaustiveSearch) {
    // Small random matrices: the assignment's total equals the best of all
    // permutations.
    std::uint32_t state = 7;
    const auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^32, so each run sees the same matrices; the top eight
        // bits give costs from 0 to 255.
        state = state * 1664525u + 1013904223u;
        return static_cast<std::int64_t>(state >> 24);
    };
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + trial % 5;
        std::vector<std::int64_t> cost(static_cast<std::size_t>(n * n));
        for (auto& c : cost) c = next();
        const auto assigned = HungarianAssignment::solve(cost, n);
        std::int64_t total = 0;
        for (int i = 0; i < n; ++i)
            total += cost[static_cast<std::size_t>(i * n + assigned[static_cast<std::size_t>(i)])];
        std::vector<int> permutation(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) permutation[static_cast<std::size_t>(i)] = i;
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        // next_permutation returns false after the last ordering, so starting from the ascending
        // one visits all n! of them, at most 120. Totals are compared, not assignments, because
        // several assignments can tie for the best.
        do {
            std::int64_t sum = 0;
            for (int i = 0; i < n; ++i)
                sum += cost[static_cast<std::size_t>(i * n + permutation[static_cast<std::size_t>(i)])];
            best = std::min(best, sum);
        } while (std::next_permutation(permutation.begin(), permutation.end()));
        EXPECT_EQ(total, best) << "trial " << trial;
    }
}

}  // namespace
}  // namespace vd::speech
