/*
 * Runs the token-and-duration decoder against a scripted joint and a scripted prediction network,
 * so that every expected token, frame and duration can be worked out by hand. encoderFrames writes
 * each frame's index where the fake joint reads it, and the fake prediction network passes on the
 * token it was fed, so a script decides from the frame and the last token. decode() returns the
 * hypothesis with both fakes' call records, while the caller's state is changed in place and shows
 * what the next window would inherit. The last tests call the state, duration and tensor helpers
 * directly.
 */
#include "FakeModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

// Only row 1 is written, the element FakeJoint takes as the frame index. The default of 4 rows has
// to equal encoderHiddenSize in smallConfig.
MultiArray encoderFrames(int frames, int hidden = 4) {
    MultiArray out({1, hidden, frames}, DataType::float32);
    for (int t = 0; t < frames; ++t) out.set({0, 1, t}, t);
    return out;
}

// The default limits lie well above what most scripts emit; tests of a limit pass a small one.
ASRConfig smallConfig(int maxTokens = 150, int maxSymbols = 10) {
    ASRConfigParameters p;
    p.encoderHiddenSize = 4;
    p.tdtConfig.maxTokensPerChunk = maxTokens;
    p.tdtConfig.maxSymbolsPerStep = maxSymbols;
    return ASRConfig(p);
}

// jointFrames has one entry per joint call, so a frame decided twice appears twice. fed lists the
// tokens the prediction network ran on, in order.
struct Run {
    TdtHypothesis hypothesis;
    std::vector<int> jointFrames;
    std::vector<int> fed;
};

// Builds new fakes for each call, so the records cover one window only; whatever passes between
// windows does so through state. A negative actualFrames means that all frames count.
Run decode(FakeJoint::Script script, TdtDecoderState& state, int frames, bool last, ASRConfig config = smallConfig(),
           int offset = 0, std::optional<int> emitAfter = std::nullopt, int actualFrames = -1) {
    FakeDecoder decoder;
    FakeJoint joint(std::move(script));
    TdtDecoderV3 tdt(config);
    const MultiArray encoded = encoderFrames(frames);
    auto h = tdt.decodeWithTimings(
        TdtEncodedWindow{encoded, frames, actualFrames < 0 ? frames : actualFrames}, decoder, joint, state,
        TdtWindowPosition{.isLastChunk = last, .globalFrameOffset = offset, .emitTokensAfterGlobalFrame = emitAfter},
        TdtTokenFilters{});
    return {h, joint.frames, decoder.fed};
}

// A blank with duration 0 would hold the loop at frame 0 for good if it were not moved on by one.
// The ten frames are each decided once, and the jump of 0 says that decoding ended exactly at the
// window's end.
TEST(TdtDecoder, BlankAdvancesOneFrameEvenWithBinZero) {
    TdtDecoderState state(2);
    auto run = decode([](int, float, int) { return JointAnswer{kBlank, 0.9f, 0}; }, state, 10, false);
    EXPECT_TRUE(run.hypothesis.ySequence.empty());
    EXPECT_EQ(run.jointFrames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(state.timeJump.has_value());
    EXPECT_EQ(*state.timeJump, 0);
    EXPECT_EQ(run.fed, (std::vector<int>{kBlank}));  // priming only
}

TEST(TdtDecoder, TokensCarryFramesDurationsAndGlobalOffset) {
    TdtDecoderState state(2);
    // Token 5 at frame 2 lasts 2 frames, so the next decision falls on frame 4 and gives token 6.
    // With the offset of 100 the timestamps become 102 and 104.
    auto script = [](int frame, float, int last) {
        if (frame == 2 && last != 5) return JointAnswer{5, 0.8f, 2};
        if (frame == 4 && last != 6) return JointAnswer{6, 0.6f, 1};
        return JointAnswer{kBlank, 0.9f, 1};
    };
    auto run = decode(script, state, 8, false, smallConfig(), 100);
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<int>{5, 6}));
    EXPECT_EQ(run.hypothesis.timestamps, (std::vector<int>{102, 104}));
    EXPECT_EQ(run.hypothesis.tokenDurations, (std::vector<int>{2, 1}));
    // 0.8 + 0.6: the blanks' probabilities are not added.
    EXPECT_FLOAT_EQ(run.hypothesis.score, 1.4f);
    EXPECT_EQ(run.fed, (std::vector<int>{kBlank, 5, 6}));  // blanks never run the prediction network
    EXPECT_EQ(state.lastToken, 6);
}

// Token 7 with duration 0 keeps the decoder on frame 3, which is decided again with 7 as the last
// token. Token 8 also asks for 0 but is given 1, so a frame cannot hold the loop with zero
// durations; frame 3 therefore appears twice in the joint's record.
TEST(TdtDecoder, SecondZeroDurationTokenAtAFrameGetsDurationOne) {
    TdtDecoderState state(2);
    auto script = [](int frame, float, int last) {
        if (frame == 3 && last == kBlank) return JointAnswer{7, 0.9f, 0};
        if (frame == 3 && last == 7) return JointAnswer{8, 0.9f, 0};
        return JointAnswer{kBlank, 0.9f, 1};
    };
    auto run = decode(script, state, 6, false);
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<int>{7, 8}));
    EXPECT_EQ(run.hypothesis.tokenDurations, (std::vector<int>{0, 1}));
    EXPECT_EQ(run.jointFrames, (std::vector<int>{0, 1, 2, 3, 3, 4, 5}));
}

TEST(TdtDecoder, TokenCapStopsTheWindowAndFlushStillRuns) {
    TdtDecoderState state(2);
    auto always = [](int, float, int) { return JointAnswer{9, 0.9f, 1}; };
    auto capped = decode(always, state, 20, false, smallConfig(3));
    EXPECT_EQ(capped.hypothesis.ySequence.size(), 3u);
    ASSERT_TRUE(state.timeJump);
    // The jump is the stopping position less the window's length, here -16.
    EXPECT_EQ(*state.timeJump, 4 - 20);  // stopped early: negative jump

    TdtDecoderState fresh(2);
    // The token cap does not bind the flush: 3 tokens from the main loop and 2 from the flush make
    // 5. After a last chunk the jump is cleared, as no window follows.
    auto flushed = decode(always, fresh, 20, true, smallConfig(3, 2));
    // Three from the main loop, then the flush's budget of maxSymbolsPerStep.
    EXPECT_EQ(flushed.hypothesis.ySequence.size(), 5u);
    EXPECT_FALSE(fresh.timeJump.has_value());
}

// The flush could make 10 decisions under smallConfig's default, so ending after 5 shows that the
// run of blanks stopped it.
TEST(TdtDecoder, FlushStopsAfterConsecutiveBlankLimit) {
    TdtDecoderState state(2);
    auto blanks = [](int, float, int) { return JointAnswer{kBlank, 0.9f, 1}; };
    auto run = decode(blanks, state, 6, true);
    // 6 main-loop decisions and 5 flush decisions cycling end, last, last-1.
    ASSERT_EQ(run.jointFrames.size(), 11u);
    EXPECT_EQ(std::vector<int>(run.jointFrames.begin() + 6, run.jointFrames.end()), (std::vector<int>{5, 5, 4, 5, 5}));
}

TEST(TdtDecoder, StartFrameRulesAndCarriedState) {
    auto blanks = [](int, float, int) { return JointAnswer{kBlank, 0.9f, 1}; };
    TdtDecoderState state(2);
    // A carried jump of 0 starts this window at frame 25, whereas a state without a jump starts at
    // frame 0.
    state.timeJump = 0;
    state.lastToken = 5;
    auto run = decode(blanks, state, 30, false);
    ASSERT_FALSE(run.jointFrames.empty());
    EXPECT_EQ(run.jointFrames.front(), 25);
    // A carried last token without projection is fed again first.
    EXPECT_EQ(run.fed, (std::vector<int>{5}));

    TdtDecoderState beyond(2);
    // A jump past the window's 30 frames leaves nothing to decode, and it must survive unchanged.
    beyond.timeJump = 40;
    auto empty = decode(blanks, beyond, 30, false);
    EXPECT_TRUE(empty.jointFrames.empty());
    EXPECT_EQ(beyond.timeJump, 40);
}

// With offset 10, token 5 at frame 2 is global frame 12, before the limit of 14, and is set aside.
// Token 6 at frame 4 is global frame 14 and is kept, so the limit itself counts as emitted. The
// suppressed token is still fed to the prediction network, so later tokens are decided with it as
// context.
TEST(TdtDecoder, EmissionFrameSuppressesEarlierTokens) {
    TdtDecoderState state(2);
    auto script = [](int frame, float, int last) {
        if (frame == 2 && last != 5) return JointAnswer{5, 0.9f, 1};
        if (frame == 4 && last != 6) return JointAnswer{6, 0.9f, 1};
        return JointAnswer{kBlank, 0.9f, 1};
    };
    auto run = decode(script, state, 8, false, smallConfig(), 10, 14);
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<int>{6}));
    EXPECT_EQ(run.hypothesis.suppressedTokens, (std::vector<int>{5}));
    EXPECT_EQ(run.hypothesis.suppressedTimestamps, (std::vector<int>{12}));
    EXPECT_EQ(run.fed, (std::vector<int>{kBlank, 5, 6}));
}

// One frame is too short to decode. The script would emit a token at any call, so the empty record
// and the kept jump show that the decoder returned before using the joint.
TEST(TdtDecoder, ShortEncoderOutputLeavesStateUntouched) {
    TdtDecoderState state(2);
    state.timeJump = 3;
    auto run = decode([](int, float, int) { return JointAnswer{5}; }, state, 1, false);
    EXPECT_TRUE(run.jointFrames.empty());
    EXPECT_EQ(state.timeJump, 3);
}

TEST(TdtDecoder, JointWithoutDurationFails) {
    FakeDecoder decoder;
    // false makes the fake leave out its "duration" output.
    FakeJoint joint([](int, float, int) { return JointAnswer{kBlank}; }, false);
    TdtDecoderState state(2);
    TdtDecoderV3 tdt(smallConfig());
    try {
        const MultiArray encoded = encoderFrames(5);
        tdt.decodeWithTimings(TdtEncodedWindow{encoded, 5, 5}, decoder, joint, state, TdtWindowPosition::defaults(),
                              TdtTokenFilters{});
        // Reached only when nothing was thrown; without it a silent success would pass.
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Joint decision output missing duration");
    }
}

TEST(TdtDecoder, PunctuationLastTokenClearsProjection) {
    TdtDecoderState state(2);
    auto script = [](int frame, float, int last) {
        if (frame == 1 && last != 7883) return JointAnswer{7883, 0.9f, 1};
        return JointAnswer{kBlank, 0.9f, 1};
    };
    // A projection is put in beforehand, so its absence at the end shows that decode dropped it.
    // lastToken stays, and a state in that form has its token fed again first, as the
    // carried-state test shows.
    state.predictorOutput = MultiArray({1, 640, 1}, DataType::float32);
    state.lastToken = 3;
    decode(script, state, 4, false);
    EXPECT_EQ(state.lastToken, 7883);
    EXPECT_FALSE(state.predictorOutput.has_value());
}

// The copy needs storage of its own: writing 2.0 into it must leave the original's 1.5. The last
// token is kept, which is enough to compute the dropped projection again.
TEST(TdtDecoderState, DeepCopyIsIndependentAndDropsProjection) {
    TdtDecoderState state(2);
    state.hiddenState.set(0, 1.5);
    state.predictorOutput = MultiArray({1, 640, 1}, DataType::float32);
    state.lastToken = 4;
    TdtDecoderState copy = TdtDecoderState::copyOf(state);
    EXPECT_FALSE(copy.predictorOutput.has_value());
    EXPECT_EQ(copy.lastToken, 4);
    EXPECT_DOUBLE_EQ(copy.hiddenState.get(0), 1.5);
    copy.hiddenState.set(0, 2.0);
    EXPECT_DOUBLE_EQ(state.hiddenState.get(0), 1.5);
}

TEST(TdtDecoderState, DurationBinsAndV2Adapter) {
    const std::vector<int> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    // Indexes just past either end must throw and not be clamped to a neighbouring bin.
    EXPECT_THROW(TdtDurationMapping::mapDurationBin(5, bins), ASRError);
    EXPECT_THROW(TdtDurationMapping::mapDurationBin(-1, bins), ASRError);
    const ASRConfig adapted = TdtDecoderV2::adaptConfigForV2(ASRConfig());
    EXPECT_EQ(adapted.tdtConfig.blankId, 1024);
    // Adapting an adapted configuration changes nothing, so it may be applied more than once.
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(adapted), adapted);
}

TEST(TdtModelInference, TopKReadsHonourStrides) {
    // A padded [1, 3] int32 layout: elements at offsets 0, 2, 4.
    MultiArray ids({1, 3}, DataType::int32, {6, 2});
    ids.set(0, 11);
    ids.set(1, 12);
    ids.set(2, 13);
    DictionaryFeatureProvider output{{"top_k_ids", ids}};
    auto values = TdtModelInference::extractInt32Array(output, "top_k_ids");
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (std::vector<int>{11, 12, 13}));
    // A missing output gives an empty result, while one of the wrong type throws.
    EXPECT_FALSE(TdtModelInference::extractFloat32Array(output, "top_k_logits"));
    try {
        TdtModelInference::extractFloat32Array(output, "top_k_ids");
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Expected Float32 for top_k_ids, got 131104");
    }
}

TEST(TdtModelInference, FrameViewAndProjectionLayouts) {
    MultiArray a({1, 4, 6}, DataType::float32);
    // The hidden axis is found by its size of 4, so the layout with the axes swapped below gives
    // axis 2. The count is the 5 passed in, not the 6 the array holds, which is why copying frame
    // 5 throws.
    EncoderFrameView view(a, 5, 4);
    EXPECT_EQ(view.hiddenAxis, 1);
    EXPECT_EQ(view.count, 5);
    float dest[4];
    EXPECT_THROW(view.copyFrame(5, dest, 1), ASRError);
    MultiArray b({1, 6, 4}, DataType::float32);
    EXPECT_EQ(EncoderFrameView(b, 6, 4).hiddenAxis, 2);
    try {
        EncoderFrameView(a, 0, 4);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Encoder output has no frames");
    }
    MultiArray p({1, 1, 640}, DataType::float32);
    p.set(7, 3.0);
    // A projection with its last two axes swapped is accepted, and its values keep their order.
    auto step = TdtModelInference::normalizeDecoderProjection(p, std::nullopt);
    EXPECT_DOUBLE_EQ(step.get(7), 3.0);
    try {
        // A prepared destination of the wrong shape is refused, with that shape in the message.
        TdtModelInference::normalizeDecoderProjection(p, MultiArray({1, 640, 2}, DataType::float32));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Prepared decoder step shape mismatch: 1x640x2");
    }
}

}  // namespace
}  // namespace vd::speech::test
