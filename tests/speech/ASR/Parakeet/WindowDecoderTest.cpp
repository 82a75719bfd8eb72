// Window decoding: the installed model set, one window's pipeline, and the
// length declarations the empty-decode recovery tries.

#include "FakeModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/WindowDecoder.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

TEST(WindowDecoder, PolicyDescriptionsAndFrameAlignment) {
    using P = TdtWindowDecoder::InferenceLengthPolicy;
    EXPECT_EQ(P{}.description(), "actual");
    // 7 sets the three lowest bits, which gives three names joined by plus signs.
    EXPECT_EQ(P{7}.description(), "encoderFull+preprocessorFull+trimmedTail");
    // 1000 samples round up to one whole frame of 1280.
    EXPECT_EQ(TdtWindowDecoder::frameAlignedAudio(std::vector<float>(1000), true).second, 1280);
    // One sample past 187 frames (239360). The next multiple, 240640, would exceed the 240000
    // samples of a 15 s window, and the length stays as it is.
    EXPECT_EQ(TdtWindowDecoder::frameAlignedAudio(std::vector<float>(239361), true).second, 239361);
    // Silence is not worth a second try, however long. Audible audio is, from 32000 samples, which
    // is 2 s at 16 kHz.
    EXPECT_FALSE(TdtWindowDecoder::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.0f), 40000));
    EXPECT_FALSE(TdtWindowDecoder::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.1f), 31999));
    EXPECT_TRUE(TdtWindowDecoder::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.1f), 32000));
}

TEST(WindowDecoder, DecodesAWindowAtItsPlaceInTheStream) {
    TdtWindowDecoder decoder{ASRConfig()};
    EXPECT_FALSE(decoder.isAvailable());
    EXPECT_EQ(decoder.decoderLayerCount(), 2);
    decoder.install(fakeModels(AsrModelVersion::v3, markerScript));
    ASSERT_TRUE(decoder.isAvailable());
    EXPECT_EQ(decoder.modelVersion(), AsrModelVersion::v3);

    // The pairs are frame and token: token 5 at frame 3 and token 6 at frame 7, both within the
    // 16000 samples declared below.
    auto audio = markedAudio(ASRConstants::maxModelSamples, {{3, 5}, {7, 6}});
    TdtDecoderState state(2);
    const auto whole = decoder.decode(audio, {.originalLength = 16000, .position = {.isLastChunk = true}}, state);
    EXPECT_EQ(whole.hypothesis.ySequence, (std::vector<int>{5, 6}));
    EXPECT_EQ(whole.hypothesis.timestamps, (std::vector<int>{3, 7}));

    // Later in the stream, with the first token before the emission point.
    TdtDecoderState later(2);
    // The offset moves frames 3 and 7 to 103 and 107. With emission starting after 105, token 5 is
    // held back but still reported as suppressed, and token 6 keeps its stream-wide time.
    const auto shifted =
        decoder.decode(audio,
                       {.originalLength = 16000,
                        .position = {.isLastChunk = true, .globalFrameOffset = 100, .emitTokensAfterGlobalFrame = 105}},
                       later);
    EXPECT_EQ(shifted.hypothesis.ySequence, (std::vector<int>{6}));
    EXPECT_EQ(shifted.hypothesis.timestamps, (std::vector<int>{107}));
    EXPECT_EQ(shifted.hypothesis.suppressedTokens, (std::vector<int>{5}));

    EXPECT_EQ(decoder.tokens().convertTokensToText(whole.hypothesis.ySequence), "w5 w6");
    decoder.clear();
    EXPECT_FALSE(decoder.isAvailable());
    // Once cleared, decoding must fail with an error, even with the audio and state that worked
    // before.
    EXPECT_THROW(decoder.decode(audio, TdtWindowDecoder::Window::defaults(), state), ASRError);
}

}  // namespace
}  // namespace vd::speech::test
