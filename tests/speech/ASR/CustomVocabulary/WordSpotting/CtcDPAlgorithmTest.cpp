/*
 * Checks the dynamic programme that finds a keyword, given as token ids, in frames of per-id log
 * probabilities. Most tests build frames that spell a known id sequence and compare either the raw
 * curve from terminalStates or the detections that ctcWordSpotMultiple picks from it. In a
 * keyword, -1 is a wildcard. The last test runs random inputs through both functions and through a
 * Python reference, and requires the two to agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "tests/support/PythonReference.hpp"

namespace vd::speech {
namespace {

using Frames = std::vector<std::vector<float>>;
using Detection = CtcDPAlgorithm::Detection;

// Low enough to make a wrong id costly, yet finite, so a forced mismatch stays distinct from
// impossibleScore.
constexpr float kLow = -20.0f;

// Frames over ids 0..WIDTH-1 where each frame's id scores 0 and the rest
// kLow.
Frames spelled(const std::vector<int>& ids, int width) {
    // The ids index the row unchecked and must lie in 0..width-1. Rows are not normalized: a hit
    // costs exactly 0, which keeps the expected scores easy to add up by hand.
    Frames frames;
    for (const int id : ids) {
        std::vector<float> row(static_cast<std::size_t>(width), kLow);
        row[static_cast<std::size_t>(id)] = 0.0f;
        frames.push_back(row);
    }
    return frames;
}

TEST(CtcDPAlgorithm, AnEmptyKeywordGivesZeroStatesAndNoDetection) {
    const Frames frames = spelled({0, 1, 2}, 4);
    const auto states = CtcDPAlgorithm::terminalStates(frames, {}, 3);
    // Three frames give four entries: entry t describes the state after t frames, and entry 0 the
    // state before the first.
    EXPECT_EQ(states.scores, std::vector<float>(4, 0.0f));
    EXPECT_EQ(states.starts, std::vector<int>(4, 0));
    EXPECT_EQ(states.ends, std::vector<int>(4, 0));
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {}, -100.0f, true, 3).empty());
}

TEST(CtcDPAlgorithm, FindsAKeywordWithItsFrames) {
    // blank blank 1 2 2 blank: the keyword [1, 2] occupies frames [2, 5).
    const Frames frames = spelled({3, 3, 1, 2, 2, 3}, 4);
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(frames, {1, 2}, -5.0f, true, 3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].score, 0.0f);
    // The end is exclusive: 5 means that frame 4 is the last one. The second frame of id 2 extends
    // the same symbol at no cost.
    EXPECT_EQ(found[0].startFrame, 2);
    EXPECT_EQ(found[0].endFrame, 5);
}

TEST(CtcDPAlgorithm, TheFirstFrameStartsAtZeroAndAWordEndingInBlankKeepsItsEnd) {
    const Frames frames = spelled({1, 3, 3}, 4);
    const auto states = CtcDPAlgorithm::terminalStates(frames, {1}, 3);
    EXPECT_EQ(states.starts[1], 0);
    EXPECT_EQ(states.ends[1], 1);
    // After two blank frames the best path ends in the trailing blank but
    // keeps the end of the keyword symbol.
    EXPECT_EQ(states.ends[3], 1);
    EXPECT_FLOAT_EQ(states.scores[3], 0.0f);
}

TEST(CtcDPAlgorithm, EqualNeighboursNeedABlankBetweenThem) {
    // 1 1 without a blank cannot spell [1, 1]; 1 blank 1 can.
    const auto without = CtcDPAlgorithm::terminalStates(spelled({1, 1}, 4), {1, 1}, 3);
    // Spelling 1, blank, 1 takes three frames and there are two. The bound accepts both an
    // impossible path and one that pays for a mismatch.
    EXPECT_LE(without.scores[2], kLow);
    const auto with = CtcDPAlgorithm::terminalStates(spelled({1, 3, 1}, 4), {1, 1}, 3);
    EXPECT_FLOAT_EQ(with.scores[3], 0.0f);
    // Two wildcards likewise need a frame between them.
    const auto wildcards = CtcDPAlgorithm::terminalStates(spelled({0, 0, 0}, 4), {-1, -1}, 3);
    // This is a sum, not a mean per id: the two wildcard frames cost 0 and the blank forced
    // between them costs kLow, since those frames hold id 0.
    EXPECT_FLOAT_EQ(wildcards.scores[3], kLow);
}

TEST(CtcDPAlgorithm, ASingleWildcardPeaksOnlyAtTheLastFrame) {
    const Frames frames = spelled({0, 1, 2, 0}, 4);
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(frames, {-1}, -1.0f, false, 3);
    ASSERT_EQ(found.size(), 1u);
    // A wildcard matches each frame for free, so the curve is flat at 0 and its peak is the last
    // frame. The detection spans all four frames, from 0 up to 4.
    EXPECT_EQ(found[0], (Detection{0.0f, 0, 4}));
}

TEST(CtcDPAlgorithm, IdsOutsideTheRowsCanNeverComplete) {
    const Frames frames = spelled({1, 2}, 4);
    const auto states = CtcDPAlgorithm::terminalStates(frames, {9}, 3);
    EXPECT_EQ(states.scores[1], CtcDPAlgorithm::impossibleScore);
    EXPECT_EQ(states.scores[2], CtcDPAlgorithm::impossibleScore);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {9}, -1e30f, false, 3).empty());
    // A blank outside the rows costs nothing.
    const auto freeBlank = CtcDPAlgorithm::terminalStates(spelled({1, 1}, 2), {1}, -1);
    EXPECT_FLOAT_EQ(freeBlank.scores[2], 0.0f);
}

TEST(CtcDPAlgorithm, FewerFramesThanIdsFindNothing) {
    // The minimum lies far below anything these rows can add up to, so the lack of frames is what
    // rules the keyword out.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(spelled({1}, 4), {1, 2}, -1e30f, true, 3).empty());
}

TEST(CtcDPAlgorithm, WithoutAPeakAboveTheMinimumTheEarliestBestFrameIsTheOneDetection) {
    // A plateau of equal values: only its last frame is a peak; a minimum
    // above every value leaves the best frame as the fallback only when it
    // reaches the minimum.
    const Frames flat(5, std::vector<float>{-1.0f, -1.0f});
    const auto plateau = CtcDPAlgorithm::ctcWordSpotMultiple(flat, {-1}, -10.0f, false, 1);
    ASSERT_EQ(plateau.size(), 1u);
    EXPECT_EQ(plateau[0].endFrame, 5);
    // Id 0 costs -1 in each frame, so even the best frame stays under the minimum of 0 and the
    // fallback returns nothing.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(flat, {0}, 0.0f, false, 1).empty());
}

TEST(CtcDPAlgorithm, EachOccurrenceBetweenDipsIsADetection) {
    // [1] at frames 0 and 3 with other ids between: two peaks, apart.
    const Frames frames = spelled({1, 2, 2, 1, 2}, 4);
    // In frames 1 and 2 both id 1 and the blank score kLow, so the curve drops to -20, well under
    // the minimum of -5. Merging is on, but [0, 1) and [3, 4) lie apart and both remain.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {1}, -5.0f, true, 3),
              (std::vector<Detection>{{0.0f, 0, 1}, {0.0f, 3, 4}}));
    // Separated by blanks instead, the curve stays flat: one plateau, one
    // detection at its end, which keeps the first occurrence.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(spelled({1, 3, 3, 1, 3}, 4), {1}, -5.0f, true, 3).size(), 1u);
}

TEST(CtcDPAlgorithm, MatchesTheReferenceOnRandomInputs) {
    // The fixed seed gives the same cases on each run. All draws come from this one generator, so
    // adding or reordering one changes every case after it.
    std::mt19937 random(20261217);
    struct Case {
        Frames frames;
        std::vector<int> keyword;
        int blank;
        float minScore;
        bool merge;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 40; ++i) {
        const int width = 3 + static_cast<int>(random() % 6);
        // Zero frames is a possible draw, as is an empty keyword below, so the edge cases are
        // compared with the reference too.
        const int frames = static_cast<int>(random() % 30);
        Case c;
        for (int t = 0; t < frames; ++t)
            c.frames.push_back(vd::test::randomLogProbabilities(random, static_cast<std::size_t>(width), -8.0f, 4.0f));
        const int length = static_cast<int>(random() % 5);
        for (int k = 0; k < length; ++k) {
            // Wildcards, repeats and ids beyond the rows now and then.
            const int pick = static_cast<int>(random() % (width + 2)) - 1;
            // The pick runs from -1, the wildcard, to width, which is one past the last id of a
            // row.
            c.keyword.push_back(pick);
        }
        // The value width lies outside the rows, which makes blanks free in that case.
        c.blank = static_cast<int>(random() % (width + 1));
        c.minScore = -1.0f - static_cast<float>(random() % 12);
        c.merge = random() % 2 == 0;
        cases.push_back(std::move(c));
    }
    nlohmann::json input;
    for (const auto& c : cases) {
        input["cases"].push_back({{"op", "wordSpot"},
                                  {"logProbs", vd::test::jsonRows(c.frames)},
                                  {"keyword", c.keyword},
                                  {"blankId", c.blank},
                                  {"minScore", c.minScore},
                                  {"merge", c.merge}});
    }
    // All cases go over in one call, and the results are matched to them by position.
    const auto output = test::runPythonReference(VD_REFERENCE_DIR "/wordspotting.py", input);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto& expected = output["results"][i];
        const auto states = CtcDPAlgorithm::terminalStates(cases[i].frames, cases[i].keyword, cases[i].blank);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(states.scores.size(), expected["scores"].size());
        for (std::size_t t = 0; t < states.scores.size(); ++t) {
            // The tolerance grows with the score: up to magnitude 1 it is 0.0001, at -50 it is
            // 0.005.
            EXPECT_NEAR(states.scores[t], expected["scores"][t].get<float>(),
                        1e-4f * std::max(1.0f, std::fabs(states.scores[t])));
        }
        // Frame positions are compared exactly, so paths with equal scores must be resolved the
        // same way as in the reference.
        EXPECT_EQ(states.starts, expected["starts"].get<std::vector<int>>());
        EXPECT_EQ(states.ends, expected["ends"].get<std::vector<int>>());
        const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(cases[i].frames, cases[i].keyword, cases[i].minScore,
                                                               cases[i].merge, cases[i].blank);
        ASSERT_EQ(found.size(), expected["detections"].size());
        for (std::size_t d = 0; d < found.size(); ++d) {
            // The reference encodes a detection as an array of score, start frame and end frame.
            const auto& e = expected["detections"][d];
            EXPECT_NEAR(found[d].score, e[0].get<float>(), 1e-4f * std::max(1.0f, std::fabs(found[d].score)));
            EXPECT_EQ(found[d].startFrame, e[1].get<int>());
            EXPECT_EQ(found[d].endFrame, e[2].get<int>());
        }
    }
}

}  // namespace
}  // namespace vd::speech
