// The end-of-utterance streaming recogniser over tiny real model folders:
// the encoder counts its calls through the carried cache length and hands
// the call number and the carried pre-encode cache to the decoder, whose
// joint follows a script of one entry per chunk (a word piece, the
// end-of-utterance token, or nothing).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::saveModule;

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// encoded_output [1, 2, 3]: row 0 the call number from the carried cache
// length, or 99 when the carried pre-encode cache (one more per call)
// disagrees with it; three frames, of which the recogniser decodes only
// its build's valid count.
constexpr const char* kEncoder =
    "def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,"
    " cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:\n"
    "    calls = cache_last_channel_len.float().reshape([1]) + 1.0\n"
    "    carried = pre_cache[0, 0, 0].reshape([1])\n"
    "    if bool(carried[0] != calls[0] - 1.0):\n"
    "        calls = calls * 0.0 + 99.0\n"
    "    encoded = torch.cat([calls.repeat(3), carried.repeat(3)]).reshape([1, 2, 3])\n"
    "    return {\"encoded_output\": encoded, \"new_pre_cache\": pre_cache + 1.0,\n"
    "            \"new_cache_last_channel\": cache_last_channel, \"new_cache_last_time\": cache_last_time,\n"
    "            \"new_cache_last_channel_len\": cache_last_channel_len + 1}\n";

constexpr const char* kDecoder =
    "def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:\n"
    "    return {\"decoder\": targets.float().reshape([1, 1, 1]), \"h_out\": h_in, \"c_out\": c_in}\n";

// SCRIPT[call - 1]: a word piece (emitted once, at the chunk's first frame),
// 1024 (end of utterance) or 1026 (nothing). Calls past the script: nothing.
std::string jointSource(const std::vector<int>& script) {
    std::string list = "[";
    for (std::size_t i = 0; i < script.size(); ++i) list += (i ? ", " : "") + std::to_string(script[i]);
    list += "]";
    return "def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:\n"
           "    script: List[int] = " +
           list +
           "\n"
           "    calls = int(encoder_step[0, 0, 0].item())\n"
           "    last = int(decoder_step[0, 0, 0].item())\n"
           "    token = 1026\n"
           "    if calls <= len(script):\n"
           "        want = script[calls - 1]\n"
           "        if want == 1024 or want != last:\n"
           "            token = want\n"
           "    return {\"token_id\": (torch.zeros([1]) + float(token)).int()}\n";
}

fs::path writeFolder(const fs::path& folder, const std::vector<int>& script) {
    saveModule(folder / "streaming_encoder.mlmodelc/model.pt", kEncoder);
    saveModule(folder / "decoder.mlmodelc/model.pt", kDecoder);
    saveModule(folder / "joint_decision.mlmodelc/model.pt", jointSource(script));
    writeBytes(folder / "vocab.json", "{\"5\": \"\xE2\x96\x81hello\", \"6\": \"\xE2\x96\x81world\"}");
    return folder;
}

vd::media::PcmBuffer bufferOf(const std::vector<float>& samples) {
    auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1),
                                              static_cast<std::uint32_t>(samples.size()));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    return buffer;
}

std::vector<float> tone(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return out;
}

// Samples that make exactly N chunks of 160 ms (2,560 samples, 1,280 apart).
std::size_t samplesFor160(int chunks) { return 2560 + static_cast<std::size_t>(chunks - 1) * 1280; }

TEST(StreamingEou, NamesAndLogsItsBuild) {
    vd::test::LogCapture log;
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms320, 1280);
    EXPECT_TRUE(log.contains("Initialized with chunk size: 630ms, EOU debounce: 1280ms"));
    EXPECT_EQ(asr.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(StreamingEouAsrManager::frameDurationMs(StreamingChunkSize::ms160), 40);
    EXPECT_EQ(StreamingEouAsrManager::frameDurationMs(StreamingChunkSize::ms320), 80);
    EXPECT_EQ(StreamingEouAsrManager::frameDurationMs(StreamingChunkSize::ms1280), 80);
}

TEST(StreamingEou, ConfirmsAnUtteranceEndAfterTheDebounceOnce) {
    vd::test::TempDir dir;
    vd::test::LogCapture log;
    // Chunk 0 says hello, chunk 1 signals the end, then nothing.
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280);
    asr.loadModelsFrom(writeFolder(dir / "set", {5, 1024}));
    std::vector<std::string> partials, ends;
    asr.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    asr.setEouCallback([&](const std::string& text) { ends.push_back(text); });

    // Chunks 0 to 16: the end waits (16 x 80 ms after chunk 1 is not yet
    // reached before chunk 17).
    asr.appendAudio(bufferOf(tone(samplesFor160(17))));
    asr.processBufferedAudio();
    EXPECT_FALSE(asr.eouDetected());
    EXPECT_TRUE(asr.getEouTimestampsMs().empty());
    // Chunk 17 confirms it at the stream position after it: 18 x 80 ms.
    asr.appendAudio(bufferOf(tone(1280)));
    asr.processBufferedAudio();
    EXPECT_TRUE(asr.eouDetected());
    EXPECT_EQ(asr.getEouTimestampsMs(), (std::vector<std::int64_t>{1440}));
    EXPECT_TRUE(log.contains("EOU confirmed at chunk 17 (1440ms)"));
    EXPECT_EQ(ends, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(partials, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(asr.getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(asr.getRawTokenStrings(), (std::vector<std::string>{"\xE2\x96\x81hello"}));

    // Later chunks confirm nothing more until reset().
    asr.appendAudio(bufferOf(tone(1280 * 20)));
    asr.processBufferedAudio();
    EXPECT_EQ(asr.getEouTimestampsMs().size(), 1u);
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_EQ(asr.finish(), "hello");
    EXPECT_TRUE(asr.eouDetected());
    asr.reset();
    EXPECT_FALSE(asr.eouDetected());
}

TEST(StreamingEou, ATokenCancelsAPendingEndAndZeroDebounceConfirmsAtOnce) {
    vd::test::TempDir dir;
    // The end at chunk 1 is cancelled by the word at chunk 3.
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280);
    asr.loadModelsFrom(writeFolder(dir / "a", {5, 1024, 1026, 6}));
    asr.appendAudio(bufferOf(tone(samplesFor160(30))));
    asr.processBufferedAudio();
    EXPECT_FALSE(asr.eouDetected());
    EXPECT_EQ(asr.getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 3 * 2 * 40}));

    StreamingEouAsrManager immediate({}, StreamingChunkSize::ms160, 0);
    immediate.loadModelsFrom(writeFolder(dir / "b", {5, 1024}));
    immediate.appendAudio(bufferOf(tone(samplesFor160(2))));
    immediate.processBufferedAudio();
    EXPECT_EQ(immediate.getEouTimestampsMs(), (std::vector<std::int64_t>{160}));
}

TEST(StreamingEou, CarriesThePreEncodeCacheAndKeepsUnknownIdsRaw) {
    vd::test::TempDir dir;
    // Chunk 0 emits the piece-less id 7, chunk 1 the word 6: both caches
    // came back from the encoder in step (a lost one would silence chunk 1).
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms1280, 1280);
    asr.loadModelsFrom(writeFolder(dir / "set", {7, 6}));
    asr.appendAudio(bufferOf(tone(20480 * 2)));
    asr.processBufferedAudio();
    EXPECT_EQ(asr.processedChunks(), 2);
    EXPECT_EQ(asr.getRawTokenStrings(), (std::vector<std::string>{"<id:7>", "\xE2\x96\x81world"}));
    // The second chunk's token at frame 0: (16 + 0) x 80 ms.
    EXPECT_EQ(asr.getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 1280}));
    EXPECT_EQ(asr.getPartialTranscript(), "world");
}

TEST(StreamingEou, FinishDecodesEveryBufferedChunkFirst) {
    vd::test::TempDir dir;
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms1280, 1280);
    asr.loadModelsFrom(writeFolder(dir / "set", {5, 1026, 6}));
    asr.appendAudio(bufferOf(tone(20480 * 3)));
    EXPECT_EQ(asr.finish(), "hello world");
    EXPECT_EQ(asr.processedChunks(), 3);
    EXPECT_EQ(asr.finish(), "");
}

TEST(StreamingEou, SilenceAndDebugFeatures) {
    vd::test::TempDir dir;
    vd::test::LogCapture log;
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280, true);
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        asr.injectSilence(bad);
    }
    asr.injectSilence(0.00001);
    asr.injectSilence(0.08);
    EXPECT_TRUE(log.contains("Ignoring silence of -1 seconds"));
    EXPECT_TRUE(log.contains("Ignoring silence of inf seconds"));
    // 0.08 s is 1,280 samples: half a chunk, so no decode yet, and before a
    // load finish() with samples fails.
    EXPECT_THROW(asr.finish(), ASRError);

    asr.loadModelsFrom(writeFolder(dir / "set", {5}));
    asr.injectSilence(0.16);
    asr.processBufferedAudio();
    const auto file = dir / "features.json";
    asr.saveDebugFeatures(file);
    std::ifstream in(file);
    const auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["count"], 128 * 17);
    EXPECT_EQ(json["mel_features"].size(), 128u * 17u);
    EXPECT_THROW(asr.saveDebugFeatures(dir / "missing" / "features.json"), std::exception);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace vd::speech
