// The Sortformer speaker-cache update: when frames move from the FIFO into
// the cache and when the cache is compressed, what a compressed cache holds,
// ties, and the size errors with their counts.

#include <random>

#include <gtest/gtest.h>

#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "speech/Diarizer/Sortformer/SpeakerCacheSelection.hpp"
#include "tests/speech/Diarizer/SpeakerCacheReference.hpp"

namespace vd::speech {
namespace {

// Drives the updater with random embeddings and synthetic speaker probabilities, and checks the
// streaming state that each call changes in place. The state carries everything from one chunk to
// the next, so a chunk's prediction rows must be sized from the cache and FIFO lengths as they
// stand just before the update. Prediction rows run in the order cache, FIFO, left context, core,
// right context, and the expected slices and error counts follow from that order. The selection
// tests call the compression helpers directly on small inputs whose result can be worked out by
// hand.
constexpr std::int64_t dims = 512;
constexpr std::int64_t speakers = 4;

struct Chunk {
    std::vector<float> embeddings;
    std::vector<float> preds;
};

// A fast-preset chunk (left 1 but the first, core 6, right 7) for STATE.
Chunk nextChunk(std::mt19937& random, const SortformerStreamingState& state, bool first, std::int64_t position) {
    // The first chunk has no left context, so it has 13 frames and later ones have 14. The
    // predictions also cover the rows already held: with 36 FIFO frames and an empty cache, a
    // later chunk needs 36 + 14 = 50 rows.
    const std::int64_t frames = (first ? 0 : 1) + 6 + 7;
    return {test::randomValues(random, static_cast<std::size_t>(frames * dims)),
            test::meetingProbabilities(random, state.spkcacheLength + state.fifoLength + frames, speakers, position)};
}

TEST(SortformerStateUpdaterTest, FifoOverflowsIntoTheCacheWhichIsCompressed) {
    const auto config = SortformerConfig::fastV2_1();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::mt19937 random(5);
    int moves = 0;
    for (int k = 0; k < 60; ++k) {
        const auto chunk = nextChunk(random, state, k == 0, 6 * k);
        // Taken before the update, because the call changes the length that decides whether this
        // chunk causes a move.
        const auto fifoBefore = state.fifoLength;
        const auto result = updater.streamingUpdate(state, chunk.embeddings, chunk.preds, k == 0 ? 0 : 1, 7);
        EXPECT_EQ(result.confirmedFrameCount(), 6);
        EXPECT_EQ(result.tentativeFrameCount(), 7);
        if (k < 6) {
            EXPECT_EQ(state.fifoLength, 6 * (k + 1));
            EXPECT_EQ(state.spkcacheLength, 0);
        }
        if (k == 6) {
            // 42 frames: 31 move, 11 stay.
            EXPECT_EQ(state.fifoLength, 11);
            EXPECT_EQ(state.spkcacheLength, 31);
        }
        // The comparison is strict: a FIFO of exactly 40 frames stays whole. After the second move
        // leaves 10 frames, five chunks fill it to 40 and only the sixth, reaching 46, moves 31
        // out.
        if (fifoBefore + 6 > 40) ++moves;
        // Six moves give 186 frames, which still fit in 188, so the cache is plain concatenation
        // and has no stored predictions yet. The seventh move comes at k = 37.
        if (moves < 7) {
            EXPECT_FALSE(state.spkcachePreds) << k;
            EXPECT_EQ(state.spkcacheLength, 31 * moves) << k;
        } else {
            // The seventh move makes 217 frames, compressed back to 188.
            ASSERT_TRUE(state.spkcachePreds) << k;
            EXPECT_EQ(state.spkcacheLength, 188);
            EXPECT_EQ(state.spkcachePreds->size(), 188u * speakers);
        }
        EXPECT_LE(state.fifoLength, 40);
        EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(state.fifoLength * speakers));
        EXPECT_EQ(state.spkcache.size(), static_cast<std::size_t>(state.spkcacheLength * dims));
    }
    // Eight moves mean that a cache which was already compressed has taken in more frames and been
    // cut back to 188 again.
    EXPECT_GE(moves, 8);
    EXPECT_GT(state.silenceFrameCount, 0);
}

TEST(SortformerStateUpdaterTest, ConfirmedAndTentativeAreSlicedAfterCacheFifoAndLeftContext) {
    const auto config = SortformerConfig::fastV2_1();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Two FIFO rows with all-zero predictions, and no cache, so each later row offset is shifted
    // by 2.
    state.fifo.assign(2 * dims, 0.5f);
    state.fifoLength = 2;
    state.fifoPreds = std::vector<float>(2 * speakers, 0.0f);
    std::vector<float> preds((2 + 14) * speakers);
    // Each prediction value encodes its own index, so a slice taken one row off would differ by
    // 0.04 in each value.
    for (std::size_t i = 0; i < preds.size(); ++i) preds[i] = static_cast<float>(i) / 100;
    std::vector<float> chunk(14 * dims);
    // Each embedding row holds its chunk frame number, which shows below which frames were stored.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i / dims);
    const auto result = updater.streamingUpdate(state, chunk, preds, 1, 7);
    // FIFO rows 0–1 refreshed from prediction rows 0–1 (no cache).
    EXPECT_FLOAT_EQ((*state.fifoPreds)[0], 0.0f);
    // This value was 0 before the call, so 0.07 shows that the old FIFO predictions were replaced
    // by the new rows.
    EXPECT_FLOAT_EQ((*state.fifoPreds)[7], 0.07f);
    // Core rows 3 ..< 9, right context 9 ..< 16.
    EXPECT_EQ(result.confirmed, std::vector<float>(preds.begin() + 3 * speakers, preds.begin() + 9 * speakers));
    EXPECT_EQ(result.tentative, std::vector<float>(preds.begin() + 9 * speakers, preds.end()));
    // Only the 14 - 1 - 7 = 6 core frames join the 2 already there. The context frames, 0 and 7 to
    // 13, are not stored.
    EXPECT_EQ(state.fifoLength, 8);
    EXPECT_FLOAT_EQ(state.fifo[2 * dims], 1.0f);  // chunk frame 1, the first core frame
    EXPECT_FLOAT_EQ(state.fifo[7 * dims], 6.0f);
    // The rows appended to the FIFO predictions are the confirmed ones, so embeddings and
    // predictions stay aligned frame by frame.
    EXPECT_EQ(std::vector<float>(state.fifoPreds->begin() + 2 * speakers, state.fifoPreds->end()), result.confirmed);
}

TEST(SortformerStateUpdaterTest, SizeErrorsCarryTheirCounts) {
    const auto config = SortformerConfig::fastV2_1();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState start(config);
    // With 3 cache and 2 FIFO frames, a 14-frame chunk needs 3 + 2 + 14 = 19 prediction rows, or
    // 76 values. The cases below vary these sizes one at a time.
    start.spkcache.assign(3 * dims, 0.1f);
    start.spkcacheLength = 3;
    start.fifo.assign(2 * dims, 0.2f);
    start.fifoLength = 2;
    start.fifoPreds = std::vector<float>(2 * speakers, 0.3f);
    const std::vector<float> chunk(14 * dims, 0.0f);
    struct Case {
        std::size_t chunkValues;
        std::size_t predValues;
        std::int64_t lc, rc;
        SortformerError::Code code;
        std::string message;
        // True where the error is raised after the FIFO predictions have been overwritten from the
        // new rows, false where it comes before.
        bool fifoRefreshed;
    };
    // The counts in the messages are values, not frames. The FIFO check needs (3 + 2) * 4 = 20,
    // the core (3 + 2 + 1 + 6) * 4 = 48 and the tentative part 76. With 40 values both of the last
    // two fall short and the core is the one reported, so it is checked first. Five chunk frames
    // fail because the contexts alone take 1 + 7 = 8 frames, or 4096 values.
    const std::vector<Case> cases = {
        {14 * dims + 1, 19 * 4, 1, 7, SortformerError::Code::insufficientChunkLength,
         "Insufficient chunk length: Chunk embeddings are not whole frames in streaming update: 7169 values, 512 per "
         "frame",
         false},
        {14 * dims, 19 * 4 + 3, 1, 7, SortformerError::Code::insufficientPredsLength,
         "Insufficient preds length: Predictions are not whole frames in streaming update: 79 values, 4 per frame",
         false},
        {14 * dims, 4 * 4, 1, 7, SortformerError::Code::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 20 > 16", false},
        {5 * dims, 19 * 4, 1, 7, SortformerError::Code::insufficientChunkLength,
         "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 2560", true},
        {14 * dims, 18 * 4, 1, 7, SortformerError::Code::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 76 > 72",
         true},
        {14 * dims, 10 * 4, 1, 7, SortformerError::Code::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 48 > 40", true},
        {14 * dims, 19 * 4, -1, 7, SortformerError::Code::invalidState,
         "Invalid state: Negative context in streaming update: left -1, right 7", false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, since a failed update may already have changed the FIFO
        // predictions.
        auto state = start;
        const std::vector<float> preds(c.predValues, 0.9f);
        const std::vector<float> embeddings(c.chunkValues, 0.0f);
        try {
            updater.streamingUpdate(state, embeddings, preds, c.lc, c.rc);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.code(), c.code);
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(state.fifo, start.fifo);
        EXPECT_EQ(state.fifoLength, 2);
        EXPECT_EQ(state.spkcache, start.spkcache);
        // The predictions are all 0.9, so a refreshed FIFO shows as 2 rows of 4 such values. The
        // embeddings and lengths checked above stay as they were in either case.
        EXPECT_EQ(*state.fifoPreds, c.fifoRefreshed ? std::vector<float>(8, 0.9f) : *start.fifoPreds) << c.message;
    }
    // A state whose arrays disagree with its lengths.
    auto broken = start;
    // The FIFO claims 3 frames but holds 2. The 20 prediction rows fit the claimed lengths, 3 + 3
    // + 14, so the predictions are not what is wrong here.
    broken.fifoLength = 3;
    EXPECT_THROW(updater.streamingUpdate(broken, chunk, std::vector<float>(20 * 4), 1, 7), SortformerError);
}

TEST(SortformerStateUpdaterTest, FirstOverflowWithAnEmptyCacheKeepsThePoppedPredictions) {
    auto config = SortformerConfig::fastV2_1();
    // Each speaker needs its 3 silence slots and at least one more: 4 * (3 + 1) = 16. The first
    // move brings 31 frames, more than 16, so the cache is compressed at once and not after seven
    // moves.
    config.spkcacheLen = 16;  // the least four speakers with 3 silence slots allow
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::mt19937 random(9);
    std::vector<float> poppedPreds;
    for (int k = 0; k < 7; ++k) {
        const auto chunk = nextChunk(random, state, k == 0, 6 * k);
        if (k == 6) {
            // The FIFO's 36 frames are refreshed from these rows; 31 of the 42 move.
            poppedPreds.assign(chunk.preds.begin(), chunk.preds.begin() + 31 * speakers);
        }
        updater.streamingUpdate(state, chunk.embeddings, chunk.preds, k == 0 ? 0 : 1, 7);
    }
    ASSERT_TRUE(state.spkcachePreds);
    EXPECT_EQ(state.spkcacheLength, 16);
    // Every kept row is one of the popped rows; the others are silence.
    for (std::int64_t j = 0; j < 16; ++j) {
        const auto row = std::vector<float>(state.spkcachePreds->begin() + j * speakers,
                                            state.spkcachePreds->begin() + (j + 1) * speakers);
        // Silence slots carry all-zero predictions. Other rows are copied unchanged, so exact
        // equality is enough.
        bool found = row == std::vector<float>(4, 0.0f);
        for (std::size_t t = 0; !found && t < 31; ++t) {
            found = std::equal(row.begin(), row.end(), poppedPreds.begin() + static_cast<std::ptrdiff_t>(t * 4));
        }
        EXPECT_TRUE(found) << "slot " << j;
    }
}

TEST(SpeakerCacheSelectionTest, CompressedCacheRunsSpeakerBySpeakerThenLeftovers) {
    // 190 frames of 2 values, K 188: speaker 0 speaks in 10 frames, speaker
    // 1 in 5, speakers 2 and 3 never.
    constexpr std::int64_t frames = 190;
    std::vector<float> embeddings(frames * 2), preds(frames * 4, 0.05f);
    // Each embedding holds its frame number, so the output shows which frame fills each slot.
    for (std::int64_t t = 0; t < frames; ++t) embeddings[t * 2] = embeddings[t * 2 + 1] = static_cast<float>(t);
    std::vector<std::int64_t> zero, one;
    // Speaker 0 gets frames 20, 30 up to 110 and speaker 1 gets 25, 35 up to 65. They interleave
    // in time, so the grouping in the output can only come from the ordering by speaker.
    for (std::int64_t t = 20; t < 120; t += 10) zero.push_back(t);
    for (std::int64_t t = 25; t < 75; t += 10) one.push_back(t);
    for (auto t : zero) preds[t * 4] = 0.9f;
    for (auto t : one) preds[t * 4 + 1] = 0.8f;
    // A value no frame has, so a silence slot cannot be mistaken for a real frame.
    const std::vector<float> silence = {-1, -1};
    const auto out = speakercache::compress(embeddings, preds, frames, 2, silence,
                                            {.numSpeakers = 4, .spkcacheLen = 188, .spkcacheSilFramesPerSpk = 3});
    ASSERT_EQ(out.embeddings.size(), 188u * 2);
    std::vector<float> expected;
    const auto frame = [&](std::int64_t t) { expected.insert(expected.end(), {float(t), float(t)}); };
    const auto silent = [&](int n) {
        for (int i = 0; i < n; ++i) expected.insert(expected.end(), {-1.0f, -1.0f});
    };
    for (auto t : zero) frame(t);
    silent(3);
    for (auto t : one) frame(t);
    // Slots used so far are 10 + 3 for speaker 0, 5 + 3 for speaker 1 and 3 each for speakers 2
    // and 3, 27 in all. The other 161 are silence too: the 175 frames at 0.05 are not used to fill
    // them.
    silent(3 + 3 + 3 + 188 - 27);  // speakers 2 and 3: silence only; then the leftovers
    EXPECT_EQ(out.embeddings, expected);
    EXPECT_FLOAT_EQ(out.predictions[0], 0.9f);
    // Speaker 1 starts at slot 13, after the 10 frames and 3 silence slots of speaker 0.
    EXPECT_FLOAT_EQ(out.predictions[13 * 4 + 1], 0.8f);
    EXPECT_EQ(std::vector<float>(out.predictions.begin() + 10 * 4, out.predictions.begin() + 13 * 4),
              std::vector<float>(12, 0.0f));
    EXPECT_EQ(std::vector<float>(out.predictions.begin() + 18 * 4, out.predictions.end()),
              std::vector<float>((188 - 18) * 4, 0.0f));
}

TEST(SpeakerCacheSelectionTest, EqualScoresGoToTheEarlierFrame) {
    // Frames 0 and 1 of one speaker tie; only one fits.
    std::vector<float> scores = {0.5f, 0.5f, 0.2f};
    // The arguments after the scores are 3 frames, 1 speaker, 1 score to boost and 1.0 to add, so
    // only frame 0 goes from 0.5 to 1.5.
    speakercache::boostTopKScores(scores, 3, 1, 1, 1.0f);
    EXPECT_EQ(scores, (std::vector<float>{1.5f, 0.5f, 0.2f}));
    const auto top = speakercache::topKIndices(std::vector<float>{0.5f, 0.5f, 0.2f}, 3, 1, 1, 0, 99999);
    EXPECT_EQ(top.indices, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(top.isDisabled, (std::vector<bool>{false}));
    // −∞ scores are never boosted, and make disabled slots.
    std::vector<float> dropped = {-INFINITY, 0.1f};
    speakercache::boostTopKScores(dropped, 2, 1, 2, 1.0f);
    EXPECT_EQ(dropped[0], -INFINITY);
    const auto none = speakercache::topKIndices(std::vector<float>{-INFINITY, -INFINITY}, 2, 1, 2, 0, 99999);
    // Both slots are still returned, marked as disabled, so the number of slots does not depend on
    // how many scores are usable.
    EXPECT_EQ(none.isDisabled, (std::vector<bool>{true, true}));
    EXPECT_TRUE(speakercache::topKIndices(std::vector<float>{1.0f}, 1, 1, 0, 0, 99999).indices.empty());
}

TEST(SpeakerCacheSelectionTest, NotANumberNeverEntersTheOrdering) {
    // Two frames of two speakers, row by row: frame 0 is (NaN, 0.9) and frame 1 is (0.9, 0.1).
    // Comparisons with NaN are false, which would break the strict ordering a sort relies on, so
    // such scores have to become −∞ first.
    std::vector<float> preds = {NAN, 0.9f, 0.9f, 0.1f};
    auto scores = speakercache::logPredScores(preds, 2, 2, 0.25f);
    speakercache::disableLowScores(preds, scores, 2, 2, 100);
    EXPECT_EQ(scores[0], -INFINITY);
    EXPECT_EQ(scores[1], -INFINITY);  // its frame's other score is not a number either
    EXPECT_GT(scores[2], 0);
}

TEST(SortformerStateUpdaterTest, Sigmoid) {
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
    EXPECT_TRUE(SortformerStateUpdater::applySigmoid({}).empty());
    // 1 / (1 + e^-2) is about 0.880797.
    EXPECT_NEAR(SortformerStateUpdater::applySigmoid(std::vector<float>{2.0f})[0], 0.880797f, 1e-6);
}

}  // namespace
}  // namespace vd::speech
