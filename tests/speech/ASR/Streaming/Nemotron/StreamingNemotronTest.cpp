// The English Nemotron streaming recogniser over tiny real model folders:
// an encoder whose output tells which call it is (from the carried cache
// length) and what the first carried mel column held, a prediction network
// and joint that emit one scripted token per frame (or never a blank), and
// a fused model of the same behaviour.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/speech/ASR/Streaming/VocabularyIdLoads.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::saveModule;

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// 8 bands, chunks of 4 mel frames (640 samples) behind 2 carried frames;
// 4 word pieces and the blank 4; one LSTM layer of 3 units.
constexpr const char* kMetadata =
    R"({"mel_features": 8, "chunk_mel_frames": 4, "chunk_ms": 40, "pre_encode_cache": 2, "total_mel_frames": 6,
        "vocab_size": 4, "blank_idx": 4, "decoder_hidden": 3, "decoder_layers": 1,
        "cache_channel_shape": [1, 1, 2, 2], "cache_time_shape": [1, 1, 2, 2]})";

// encoded [1, 2, 2]: row 0 twice the call number (the carried cache length)
// plus the frame index, row 1 the first mel column (the carried frames;
// zero after a reset).
constexpr const char* kEncoder =
    "def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor)"
    " -> Dict[str, Tensor]:\n"
    "    calls = cache_len.float().reshape([1])\n"
    "    first = mel[0, 0, 0].reshape([1])\n"
    "    encoded = torch.cat([calls * 2.0, calls * 2.0 + 1.0, first.repeat(2)]).reshape([1, 2, 2])\n"
    "    return {\"encoded\": encoded, \"cache_channel_out\": cache_channel + 1.0, \"cache_time_out\": cache_time,\n"
    "            \"cache_len_out\": cache_len + 1}\n";

constexpr const char* kZeroEncoder =
    "def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor)"
    " -> Dict[str, Tensor]:\n"
    "    return {\"encoded\": torch.zeros([1, 2, 2])}\n";

// decoder_out [1, 3, 2]: the fed token in the first step, -1 in the second
// (a slice of the wrong step would show).
constexpr const char* kDecoder =
    "def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:\n"
    "    t = token.float().reshape([1])\n"
    "    out = torch.cat([t.repeat(3).reshape([1, 3, 1]), torch.zeros([1, 3, 1]) - 1.0], 2)\n"
    "    return {\"decoder_out\": out, \"h_out\": h_in + 1.0, \"c_out\": c_in + 2.0}\n";

// The frame's piece (row 0 mod 4) unless it was just emitted, then blank.
constexpr const char* kJoint =
    "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
    "    calls = int(encoder[0, 0, 0].item())\n"
    "    last = decoder[0, 0, 0].item()\n"
    "    logits = torch.zeros([5])\n"
    "    if last != float(calls % 4):\n"
    "        logits[calls % 4] = 1.0\n"
    "    else:\n"
    "        logits[4] = 1.0\n"
    "    return {\"logits\": logits.reshape([1, 1, 1, 5])}\n";

constexpr const char* kFused =
    "def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor)"
    " -> Dict[str, Tensor]:\n"
    "    calls = int(encoder[0, 0, 0].item())\n"
    "    last = token.float().reshape([1])[0].item()\n"
    "    logits = torch.zeros([5])\n"
    "    if last != float(calls % 4):\n"
    "        logits[calls % 4] = 1.0\n"
    "    else:\n"
    "        logits[4] = 1.0\n"
    "    return {\"logits\": logits, \"h_out\": h_in + 1.0, \"c_out\": c_in + 2.0}\n";

// Never a blank: token 1 always.
constexpr const char* kChattyJoint =
    "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
    "    logits = torch.zeros([5])\n"
    "    logits[1] = 1.0\n"
    "    return {\"logits\": logits}\n";

constexpr const char* kShortJoint =
    "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
    "    return {\"logits\": torch.zeros([3])}\n";

// More scores than the vocabulary holds, the largest past it: id 6 would go
// back to the prediction network as its context.
constexpr const char* kWideJoint =
    "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
    "    logits = torch.zeros([7])\n"
    "    logits[6] = 1.0\n"
    "    return {\"logits\": logits}\n";

struct Folder {
    const char* encoder = kEncoder;
    const char* joint = kJoint;
    const char* fused = nullptr;
    std::string metadata = kMetadata;
};

fs::path writeFolder(const fs::path& folder, const Folder& spec) {
    saveModule(folder / "encoder/encoder_int8.mlmodelc/model.pt", spec.encoder);
    saveModule(folder / "decoder.mlmodelc/model.pt", kDecoder);
    saveModule(folder / "joint.mlmodelc/model.pt", spec.joint);
    if (spec.fused) saveModule(folder / "decoder_joint.mlmodelc/model.pt", spec.fused);
    writeBytes(folder / "tokenizer.json",
               "{\"0\": \"\xE2\x96\x81zero\", \"1\": \"\xE2\x96\x81one\", \"2\": \"\xE2\x96\x81two\", \"3\": "
               "\"\xE2\x96\x81three\"}");
    writeBytes(folder / "metadata.json", spec.metadata);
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

TEST(StreamingNemotron, CarriesCachesAndMelFramesAndTimesTokensOnTheStreamClock) {
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "separate");
        vd::test::TempDir dir;
        Folder spec;
        if (fused) spec.fused = kFused;
        StreamingNemotronAsrManager asr;
        asr.loadModelsFrom(writeFolder(dir / "set", spec));
        EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (40ms)");
        std::vector<std::string> partials;
        asr.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
        std::vector<double> firstColumns;
        std::vector<std::int64_t> bases;
        asr.setEncoderOutputCallback([&](const std::map<std::string, vd::ml::MultiArray>& outputs, std::int64_t begin,
                                         std::int64_t end, std::int64_t base) {
            EXPECT_EQ(outputs.count("cache_len_out"), 0u);
            EXPECT_EQ(begin, 0);
            EXPECT_EQ(end, 2);
            firstColumns.push_back(outputs.at("encoded").get({0, 1, 0}));
            bases.push_back(base);
        });

        // Two whole chunks; 100 more samples stay buffered.
        asr.appendAudio(bufferOf(tone(640 * 2 + 100)));
        asr.processBufferedAudio();
        EXPECT_EQ(asr.processedChunks(), 2);
        // Call 1 emits pieces 2 and 3 at its two frames, call 2 pieces 0
        // and 1: the cache length came back from the encoder.
        EXPECT_EQ(asr.getPartialTranscript(), "two three zero one");
        EXPECT_EQ(partials, (std::vector<std::string>{"two three", "two three zero one"}));
        // No carried frames after the reset; the second chunk sees the
        // first's last mel frames in front.
        ASSERT_EQ(firstColumns.size(), 2u);
        EXPECT_EQ(firstColumns[0], 0.0);
        EXPECT_NE(firstColumns[1], 0.0);
        EXPECT_EQ(bases, (std::vector<std::int64_t>{0, 2}));
        const auto timings = asr.getTokenTimings();
        ASSERT_EQ(timings.size(), 4u);
        EXPECT_DOUBLE_EQ(timings[2].startTime, 2 * 0.08);
        EXPECT_DOUBLE_EQ(timings[3].startTime, 3 * 0.08);
        EXPECT_DOUBLE_EQ(timings[3].endTime, 4 * 0.08);
        EXPECT_EQ(timings[0].token, "\xE2\x96\x81two");
        EXPECT_EQ(timings[0].confidence, 1.0f);

        // finish() decodes the padded rest (call 3) and closes the utterance;
        // the next one continues the stream's clock.
        const auto finished = asr.finishWithTokenTimings();
        EXPECT_EQ(finished.text, "two three zero one two three");
        EXPECT_EQ(finished.timings.size(), 6u);
        EXPECT_TRUE(asr.getTokenTimings().empty());
        EXPECT_EQ(asr.finish(), "");
        asr.appendAudio(bufferOf(tone(640)));
        asr.processBufferedAudio();
        ASSERT_EQ(asr.getTokenTimings().size(), 2u);
        EXPECT_DOUBLE_EQ(asr.getTokenTimings()[0].startTime, 6 * 0.08);
        EXPECT_EQ(asr.getPartialTranscript(), "zero one");

        // reset() starts the clock and the caches afresh.
        asr.reset();
        asr.appendAudio(bufferOf(tone(640)));
        asr.processBufferedAudio();
        EXPECT_EQ(asr.getPartialTranscript(), "two three");
        EXPECT_DOUBLE_EQ(asr.getTokenTimings()[0].startTime, 0.0);
    }
}

TEST(StreamingNemotron, FinishDecodesEveryBufferedChunkBeforeTheRest) {
    vd::test::TempDir dir;
    StreamingNemotronAsrManager asr;
    asr.loadModelsFrom(writeFolder(dir / "set", {}));
    // Three whole chunks and a bit, never passed through processBufferedAudio().
    asr.appendAudio(bufferOf(tone(640 * 3 + 10)));
    EXPECT_EQ(asr.finish(), "two three zero one two three zero one");
    EXPECT_EQ(asr.processedChunks(), 4);
}

TEST(StreamingNemotron, AFrameEmitsAtMostTenTokens) {
    vd::test::TempDir dir;
    Folder spec;
    spec.joint = kChattyJoint;
    StreamingNemotronAsrManager asr;
    asr.loadModelsFrom(writeFolder(dir / "set", spec));
    asr.appendAudio(bufferOf(tone(640)));
    asr.processBufferedAudio();
    const auto timings = asr.getTokenTimings();
    ASSERT_EQ(timings.size(), 20u);
    EXPECT_DOUBLE_EQ(timings[9].startTime, 0.0);
    EXPECT_DOUBLE_EQ(timings[10].startTime, 0.08);
}

TEST(StreamingNemotron, RefusesUnusableFoldersAndOutputs) {
    const auto failure = [](const Folder& spec) -> std::string {
        vd::test::TempDir dir;
        StreamingNemotronAsrManager asr;
        try {
            asr.loadModelsFrom(writeFolder(dir / "set", spec));
            asr.appendAudio(bufferOf(tone(640)));
            asr.processBufferedAudio();
        } catch (const ASRError& e) {
            return e.what();
        }
        return "no error";
    };
    const std::string base = kMetadata;
    const auto withKey = [&](const std::string& extra) {
        Folder spec;
        spec.metadata = base.substr(0, base.size() - 1) + ", " + extra + "}";
        return spec;
    };
    const std::pair<Folder, std::string> cases[] = {
        {withKey(R"("chunk_mel_frames": 0)"), "\"chunk_mel_frames\" value 0"},
        {withKey(R"("chunk_mel_frames": -4)"), "\"chunk_mel_frames\" value -4"},
        {withKey(R"("pre_encode_cache": 7)"), "\"pre_encode_cache\" value 7"},
        {withKey(R"("blank_idx": 1099511627776)"), "\"blank_idx\" value 1099511627776"},
        {withKey(R"("vocab_size": -1)"), "\"vocab_size\" value -1"},
        {withKey(R"("cache_time_shape": [1, 2])"), "\"cache_time_shape\" value [1, 2]"},
        {withKey(R"("cache_channel_shape": [1, 0, 2, 2])"), "\"cache_channel_shape\" value [1, 0, 2, 2]"},
        {Folder{kZeroEncoder}, "returned all-zero output"},
        {Folder{kEncoder, kShortJoint}, "\"logits\" has an unusable shape [3]"},
        {Folder{kEncoder, kWideJoint}, "Model output \"logits\" holds 6, outside the vocabulary of 5 ids"},
    };
    for (const auto& [spec, expected] : cases) {
        const auto message = failure(spec);
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    vd::test::TempDir dir;
    Folder array;
    array.metadata = "[]";
    StreamingNemotronAsrManager asr;
    try {
        asr.loadModelsFrom(writeFolder(dir / "set", array));
        ADD_FAILURE() << "a top-level array was read";
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Invalid metadata.json format");
    }
}

TEST(StreamingNemotron, RefusesAVocabularyNamingAnIdBeyond32Bits) {
    vd::test::TempDir dir;
    const auto folder = writeFolder(dir / "set", {});
    StreamingNemotronAsrManager asr;
    vd::test::expectLoadRefusesIdsBeyond32Bits(folder / "tokenizer.json", [&] { asr.loadModelsFrom(folder); });
}

TEST(StreamingNemotron, DecodingBeforeALoadOrAfterCleanupIsRefused) {
    StreamingNemotronAsrManager asr;
    EXPECT_EQ(asr.getPartialTranscript(), "");
    EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (2240ms)");
    asr.appendAudio(bufferOf(tone(10)));
    EXPECT_THROW(asr.processBufferedAudio(), ASRError);
    EXPECT_THROW(asr.finish(), ASRError);
    vd::test::TempDir dir;
    asr.loadModelsFrom(writeFolder(dir / "set", {}));
    asr.cleanup();
    asr.appendAudio(bufferOf(tone(640)));
    EXPECT_THROW(asr.processBufferedAudio(), ASRError);
}

TEST(StreamingNemotron, DownloadsTheRequestedBuildOrThe2240msOne) {
    constexpr const char* kRepo = "CorvelInference/nemotron-speech-streaming-en-0.6b-coreml";
    vd::test::FakeModelHub hub(kRepo);
    vd::test::HubEnvironment env(hub);
    vd::test::TempDir dir;
    // A published build holds the preprocessor and the fused model too.
    for (const auto& [local, remote] :
         {std::pair<std::string, std::string>{"2240", "nemotron_coreml_2240ms"}, {"560", "nemotron_coreml_560ms"}}) {
        const auto folder = writeFolder(dir / local, Folder{.fused = kFused});
        saveModule(folder / "preprocessor.mlmodelc/model.pt",
                   "def forward(self, audio: Tensor) -> Dict[str, Tensor]:\n    return {\"mel\": audio}\n");
        hub.putAll(kRepo, vd::test::repositoryFiles(folder, remote));
    }

    // No chunk size and no configuration: the 2240 ms build in the default
    // cache, compute units recorded as asked for on the other platform.
    StreamingNemotronAsrManager unsized;
    EXPECT_EQ(unsized.mlConfiguration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(unsized.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    unsized.loadModels();
    const auto cache = ModelLocation::defaultRoot() / "nemotron-streaming";
    EXPECT_TRUE(fs::exists(cache / "2240ms" / "encoder" / "encoder_int8.mlmodelc"));
    EXPECT_FALSE(fs::exists(cache / "560ms"));

    // A requested size and a configuration given to the load, which stays.
    StreamingNemotronAsrManager small({}, NemotronChunkSize::ms560);
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    small.loadModelsTo(dir / "models", configuration);
    EXPECT_EQ(small.mlConfiguration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(dir / "models" / "nemotron-streaming" / "560ms" / "tokenizer.json"));
    small.appendAudio(bufferOf(tone(640)));
    small.processBufferedAudio();
    EXPECT_EQ(small.processedChunks(), 1);
}

}  // namespace
}  // namespace vd::speech
