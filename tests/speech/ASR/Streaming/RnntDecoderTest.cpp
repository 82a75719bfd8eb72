/*
 * Runs the RNNT decoder against scripted prediction, joint and fused models, so that every
 * expected token can be worked out by hand. Encoder frames carry their own index, the scripts
 * choose a token from that index and the last token, and the hidden state counts prediction steps.
 * The tests then read the emitted tokens, their frames, the decoder's remaining state and the
 * models' call records.
 */
#include "speech/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace vd::speech {
namespace {

using test::arrayOf;
using test::ScriptedModel;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

// The prediction network reports the token it was fed in "decoder" and
// counts steps in its state (h = c = previous + 1). The joint answers
// script(frame, last token) where the frame is element 0 of the encoder step.
struct Models {
    // The models' lambdas capture this object and read its fields at call time, so a test may set
    // them after construction but must not copy or move the object and then use the copy's models.
    std::function<std::int32_t(int frame, int lastToken)> script;
    // Time steps in the prediction output. Only the last one holds the token and the others hold
    // -1, so reading the wrong step shows up.
    int decoderWidth = 1;
    bool failJointAtCall = false;
    // Number of the joint call that throws, counted from 1 because the call counter is raised
    // before the script runs, and counted across decode calls. A negative value turns failure off.
    int failAt = -1;

    std::shared_ptr<ScriptedModel> decoder = std::make_shared<ScriptedModel>([this](const vd::ml::FeatureProvider& in) {
        const auto token = arrayOf(in, "targets").get(0);
        MultiArray out({1, 1, decoderWidth}, DataType::float32);
        for (int t = 0; t < decoderWidth; ++t) out.set({0, 0, t}, t == decoderWidth - 1 ? token : -1);
        const auto h = arrayOf(in, "h_in");
        MultiArray next({1, 1, 640}, DataType::float32);
        next.set(0, h.get(0) + 1);
        return DictionaryFeatureProvider{{"decoder", out}, {"h_out", next}, {"c_out", next}};
    });
    std::shared_ptr<ScriptedModel> joint = std::make_shared<ScriptedModel>([this](const vd::ml::FeatureProvider& in) {
        if (failAt >= 0 && joint->calls == failAt) throw std::runtime_error("joint failed");
        const auto frame = static_cast<int>(arrayOf(in, "encoder_step").get(0));
        const auto last = static_cast<int>(arrayOf(in, "decoder_step").get(0));
        return DictionaryFeatureProvider{{"token_id", test::int32Array({1}, script(frame, last))}};
    });
};

// [1, 2, frames]: row 0 holds the frame index; the array is made with
// padded strides so the strided read is exercised.
MultiArray encoderOutput(int frames) {
    // For 5 frames the strides are {16, 8, 1}: each row of 5 values is followed by 3 unused
    // elements, so code that assumes tightly packed rows would read wrong values from the second
    // row on.
    MultiArray out({1, 2, frames}, DataType::float32, {2 * (frames + 3), frames + 3, 1});
    for (int t = 0; t < frames; ++t) out.set({0, 0, t}, t);
    return out;
}

TEST(RnntDecoderTest, EmitsUpToTwoTokensPerFrameWithLocalFrames) {
    Models models;
    // Frame 0 is blank, frame 1 gives 7 and then 9, frame 2 is blank, and frame 3 gives 11 twice
    // before the cap ends it. The 500 passed to the decoder does not shift the reported frames.
    models.script = [](int frame, int last) {
        if (frame == 1 && last == RnntDecoder::blankId) return 7;
        if (frame == 1 && last == 7) return 9;
        if (frame == 3) return 11;  // never a blank: capped at two
        return int(RnntDecoder::blankId);
    };
    RnntDecoder decoder(models.decoder, models.joint);
    const auto result = decoder.decodeWithEOU(encoderOutput(5), 500, 0, std::nullopt);
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{7, 9, 11, 11}));
    EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{1, 1, 3, 3}));
    EXPECT_FALSE(result.eouDetected);
    EXPECT_EQ(decoder.lastToken(), 11);
    EXPECT_EQ(decoder.hState().get(0), 4.0);  // four emissions advanced the state
}

TEST(RnntDecoderTest, ValidLengthAndSkipLimitTheFrames) {
    Models models;
    // Gives 100 + frame once and then blank, so each frame decoded adds exactly one token and the
    // frame list shows which were visited.
    models.script = [](int frame, int last) {
        return last == RnntDecoder::blankId || last != 100 + frame ? 100 + frame : int(RnntDecoder::blankId);
    };
    RnntDecoder decoder(models.decoder, models.joint);
    const auto result = decoder.decodeWithEOU(encoderOutput(5), 0, 0, 2);
    EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{0, 1}));

    // Skipping 2 frames of a valid length of 2 leaves nothing to decode, and neither model may be
    // run for it.
    const int before = models.decoder->calls + models.joint->calls;
    const auto skipped = decoder.decodeWithEOU(encoderOutput(5), 0, 2, 2);
    EXPECT_TRUE(skipped.tokenIds.empty());
    EXPECT_EQ(models.decoder->calls + models.joint->calls, before);
}

TEST(RnntDecoderTest, StopsAtEndOfUtteranceWithoutTouchingTheState) {
    Models models;
    // Frame 0 emits 5, frames 1 and 2 are blank, and frame 3 ends the utterance. The end token is
    // neither listed nor fed back, so the last token stays 5 and the state shows one step.
    models.script = [](int frame, int last) {
        if (frame == 3) return int(RnntDecoder::eouId);
        return last == RnntDecoder::blankId ? 5 : int(RnntDecoder::blankId);
    };
    RnntDecoder decoder(models.decoder, models.joint);
    const auto result = decoder.decodeWithEOU(encoderOutput(6));
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(decoder.lastToken(), 5);
    EXPECT_EQ(decoder.hState().get(0), 1.0);
}

TEST(RnntDecoderTest, PassesOnlyTheLastDecoderStepToTheJoint) {
    Models models;
    models.decoderWidth = 2;
    // If the first decoder step were passed on, the joint would see -1 instead of the blank,
    // answer blank, and no token 3 would appear.
    models.script = [](int, int last) { return last == RnntDecoder::blankId ? 3 : int(RnntDecoder::blankId); };
    RnntDecoder decoder(models.decoder, models.joint);
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput(1)).tokenIds, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(arrayOf(models.joint->inputsSeen.front(), "decoder_step").shape(), (std::vector<std::int64_t>{1, 1, 1}));
    // The first step after construction feeds the blank and zero states.
    EXPECT_EQ(arrayOf(models.decoder->inputsSeen.front(), "targets").get(0), 1026.0);
    EXPECT_EQ(arrayOf(models.decoder->inputsSeen.front(), "h_in").get(0), 0.0);
}

TEST(RnntDecoderTest, AFailedCallLeavesTheStateAsItWas) {
    Models models;
    models.script = [](int frame, int last) { return last != 20 + frame ? 20 + frame : int(RnntDecoder::blankId); };
    // The first decode uses joint calls 1 and 2, for token 20 and a blank. The second gets a blank
    // at frame 0 from call 3 and throws in call 4.
    models.failAt = 4;  // fails on frame 1, after frame 0 emitted a token
    RnntDecoder decoder(models.decoder, models.joint);
    decoder.decodeWithEOU(encoderOutput(1));
    ASSERT_EQ(decoder.lastToken(), 20);
    EXPECT_THROW(decoder.decodeWithEOU(encoderOutput(3)), std::runtime_error);
    EXPECT_EQ(decoder.lastToken(), 20);
    EXPECT_EQ(decoder.hState().get(0), 1.0);
}

TEST(RnntDecoderTest, MissingOutputsAreNamed) {
    auto decoderModel = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{{"h_out", test::floatArray({1, 1, 640}, 0)}};
    });
    RnntDecoder decoder(decoderModel, decoderModel);
    try {
        decoder.decodeWithEOU(encoderOutput(1));
        // Without this the test would pass when nothing is thrown.
        FAIL();
    } catch (const RnntDecoderError& error) {
        EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: decoder");
    }
}

TEST(RnntDecoderTest, FusedModelDoesBothStepsAndResetRestoresTheStart) {
    // Answers 42 after the blank (1026) and blank after anything else, so two frames yield a
    // single 42. The state value 2 differs from the initial zero, which makes the later reset
    // visible.
    auto fused = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider& in) {
        const auto last = arrayOf(in, "targets").get(0);
        MultiArray state({1, 1, 640}, DataType::float32);
        state.set(0, 2);
        return DictionaryFeatureProvider{
            {"token_id", test::int32Array({1}, last == 1026 ? 42 : 1026)}, {"h_out", state}, {"c_out", state}};
    });
    RnntDecoder decoder(nullptr, nullptr, fused);
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput(2)).tokenIds, (std::vector<std::int64_t>{42}));
    EXPECT_TRUE(fused->inputsSeen.front().contains("encoder_step"));
    decoder.resetState();
    EXPECT_EQ(decoder.lastToken(), 1026);
    EXPECT_EQ(decoder.hState().get(0), 0.0);
}

}  // namespace
}  // namespace vd::speech
