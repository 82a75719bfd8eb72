// The streaming front: variants by key, names, the debounce option, and
// a Nemotron folder decoded through it.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/Shared/ASRError.hpp"
#include "speech/StreamingRecognition.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

TEST(StreamingRecognitionFront, VariantsByKey) {
    const auto keys = StreamingRecognizer::variants();
    ASSERT_EQ(keys.size(), 11u);
    EXPECT_EQ(keys.front(), "parakeet-eou-160ms");
    EXPECT_EQ(keys[5], "nemotron-560ms");
    // An unknown key throws from the constructor, before any folder is involved.
    EXPECT_THROW(StreamingRecognizer("nemotron-1000ms"), std::invalid_argument);

    // The capture has to exist before the recognizer, because the line looked for is logged during
    // construction.
    vd::test::LogCapture log;
    StreamingRecognizer eou("parakeet-eou-320ms", {.utteranceEndDebounceMs = 640});
    EXPECT_EQ(eou.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_TRUE(log.contains("Initialized with chunk size: 630ms"));
    // Without a loaded folder the name comes from the variant alone, and its duration is not the
    // number in the key: 1120 gives 2240ms here, as 320 gave 630ms above.
    EXPECT_EQ(StreamingRecognizer("nemotron-1120ms").displayName(), "Nemotron 0.6B (2240ms)");
}

TEST(StreamingRecognitionFront, DecodesANemotronFolderChunkByChunk) {
    vd::test::TempDir dir;
    const auto folder = dir.path() / "set";
    // A geometry of 4 mel frames per chunk; the encoder's two frames say
    // 2 and 3, the joint emits each frame's piece once, then blanks.
    vd::ml::test::saveModule(
        folder / "encoder/encoder_int8.mlmodelc/model.pt",
        "def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, "
        "cache_len: Tensor) -> Dict[str, Tensor]:\n"
        "    return {\"encoded\": torch.tensor([[[2.0, 3.0]]])}\n");
    // The decoder hands back the last token as its output and passes its state through, so the
    // joint can see what was emitted last.
    vd::ml::test::saveModule(folder / "decoder.mlmodelc/model.pt",
                             "def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor)"
                             " -> Dict[str, Tensor]:\n"
                             "    return {\"decoder_out\": token.float().reshape([1, 1, 1]), \"h_out\": h_in, "
                             "\"c_out\": c_in}\n");
    // For frame 2.0 the joint picks 2, then sees decoder output 2 and picks blank 4, which ends
    // the frame. Frame 3.0 then differs from 2, so 3 is emitted once and blank follows. The five
    // logits are the four vocabulary entries plus the blank.
    vd::ml::test::saveModule(folder / "joint.mlmodelc/model.pt",
                             "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
                             "    want = int(encoder[0, 0, 0].item())\n"
                             "    logits = torch.zeros([5])\n"
                             "    if int(decoder[0, 0, 0].item()) != want:\n"
                             "        logits[want] = 1.0\n"
                             "    else:\n"
                             "        logits[4] = 1.0\n"
                             "    return {\"logits\": logits}\n");
    // Each temporary stream closes at the end of its statement, so the data is on disk before
    // loadFrom. A stream creates no directories, so the modules are saved first. A piece starting
    // with a hex digit, such as "a", would be swallowed by the \x81 escape.
    std::ofstream(folder / "tokenizer.json") << "{\"2\": \"\xE2\x96\x81two\", \"3\": \"\xE2\x96\x81three\"}";
    std::ofstream(folder / "metadata.json")
        << R"({"mel_features": 8, "chunk_mel_frames": 4, "chunk_ms": 40, "pre_encode_cache": 2,
              "total_mel_frames": 6, "vocab_size": 4, "blank_idx": 4, "decoder_hidden": 3, "decoder_layers": 1,
              "cache_channel_shape": [1, 1, 2, 2], "cache_time_shape": [1, 1, 2, 2]})";

    StreamingRecognizer asr("nemotron-560ms");
    // 640 samples at 16000 Hz last 40 ms, exactly the one chunk the metadata describes.
    auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), 640);
    buffer.setFrameLength(640);
    for (std::uint32_t i = 0; i < 640; ++i) buffer.floatChannelData(0)[i] = 0.2f * std::sin(0.03f * i);
    // Nothing is loaded yet, so push must throw, while reset must get through in the same state.
    EXPECT_THROW(asr.push(buffer), ASRError);
    asr.reset();
    asr.loadFrom(folder);
    // Loading replaces the variant's duration with chunk_ms from the metadata.
    EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (40ms)");
    std::vector<std::string> partials;
    asr.onPartial([&](const std::string& text) { partials.push_back(text); });
    asr.push(buffer);
    // Both tokens come from one chunk, so they arrive as one partial holding the whole text, not
    // one call per token.
    EXPECT_EQ(partials, (std::vector<std::string>{"two three"}));
    // The tokens sit on encoder frames 0 and 1, which puts the frames 80 ms apart.
    EXPECT_EQ(asr.tokenTimesMs(), (std::vector<std::int64_t>{0, 80}));
    EXPECT_EQ(asr.finish(), "two three");
    EXPECT_TRUE(asr.utteranceEndsMs().empty());
}

}  // namespace
}  // namespace vd::speech
