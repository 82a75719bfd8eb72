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

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/EouModelFiles.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SmallDisk.hpp"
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

// The prediction network and joint in one model, following its own SCRIPT
// as the joint does.
std::string fusedSource(const std::vector<int>& script) {
    std::string list = "[";
    for (std::size_t i = 0; i < script.size(); ++i) list += (i ? ", " : "") + std::to_string(script[i]);
    list += "]";
    return "def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> "
           "Dict[str, Tensor]:\n"
           "    script: List[int] = " +
           list +
           "\n"
           "    calls = int(encoder_step[0, 0, 0].item())\n"
           "    last = int(targets[0, 0].item())\n"
           "    token = 1026\n"
           "    if calls <= len(script):\n"
           "        want = script[calls - 1]\n"
           "        if want == 1024 or want != last:\n"
           "            token = want\n"
           "    return {\"token_id\": (torch.zeros([1]) + float(token)).int(), \"h_out\": h_in, \"c_out\": c_in}\n";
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
    for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
        const ModelFamily& family = eou::modelFamily(size);
        EXPECT_EQ(family.repo, eou::repo(size));
        EXPECT_EQ(family.repo.subPath(), eou::geometry(size).modelSubdirectory);
        EXPECT_EQ(family.required(), (ModelFamily::NameSet{"streaming_encoder.mlmodelc", "decoder.mlmodelc",
                                                           "joint_decision.mlmodelc", "vocab.json"}));
    }
    EXPECT_EQ(eou::modelFamily(StreamingChunkSize::ms320).folderName(), "parakeet-eou-streaming/320ms");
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

// An encoder whose answer is not [batch, channels, frames] fails the chunk
// naming the output and the shape it had.
TEST(StreamingEou, AnEncoderAnswerOfTheWrongShapeFailsNamingIt) {
    vd::test::TempDir dir;
    const fs::path folder = writeFolder(dir / "set", {5});
    std::string flat = kEncoder;
    const std::string shaped = ".reshape([1, 2, 3])";
    flat.replace(flat.find(shaped), shaped.size(), ".reshape([2, 3])");
    saveModule(folder / "streaming_encoder.mlmodelc/model.pt", flat);
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280);
    asr.loadModelsFrom(folder);
    try {
        asr.appendAudio(bufferOf(tone(samplesFor160(1))));
        asr.finish();
        FAIL() << "no error";
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Model output \"encoded_output\" has an unusable shape [2, 3]");
    }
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

TEST(StreamingEou, TheFusedModelIsTakenOnlyWhenTheSwitchIsExactlyOneAtThatLoad) {
    vd::test::TempDir dir;
    // The joint says "hello", the fused model "world": the text tells which
    // path decoded.
    const auto withFused = writeFolder(dir / "fused", {5});
    saveModule(withFused / ModelNames::ParakeetEOU::fusedFile / "model.pt", fusedSource({6}));
    const auto withoutFused = writeFolder(dir / "plain", {5});
    struct Case {
        const char* value;
        fs::path folder;
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"1", withFused, "world", "CORVEL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"},
        {"true", withFused, "hello", ""},
        {nullptr, withFused, "hello", ""},
        {"1", withoutFused, "hello",
         "CORVEL_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " + withoutFused.string() +
             "; using reference decoder+joint path"},
        // Read again at this load: back on the fused path.
        {"1", withFused, "world", ""},
    };
    // One recogniser for every case: the switch is read at each load.
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms1280, 1280);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        vd::test::ScopedEnv env("CORVEL_EOU_FUSED", c.value);
        vd::test::LogCapture log;
        asr.loadModelsFrom(c.folder);
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        asr.appendAudio(bufferOf(tone(20480)));
        EXPECT_EQ(asr.finish(), c.text);
        asr.reset();
    }

    // A fused model that does not load fails the load: no quiet fallback.
    vd::test::writeFile(withFused / ModelNames::ParakeetEOU::fusedFile / "model.pt", "not a model");
    vd::test::ScopedEnv env("CORVEL_EOU_FUSED", "1");
    EXPECT_THROW(asr.loadModelsFrom(withFused), std::exception);
}

TEST(StreamingEou, RefusesAVocabularyNamingAnIdBeyond32Bits) {
    vd::test::TempDir dir;
    const auto folder = writeFolder(dir / "set", {5});
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms1280, 1280);
    vd::test::expectLoadRefusesIdsBeyond32Bits(folder / "vocab.json", [&] { asr.loadModelsFrom(folder); });
}

TEST(StreamingEou, DownloadsEachBuildIntoItsOwnFolder) {
    constexpr const char* kRepo = "CorvelInference/parakeet-realtime-eou-120m-coreml";
    vd::test::FakeModelHub hub(kRepo);
    vd::test::HubEnvironment env(hub);
    vd::test::TempDir dir;
    // Each build's folder on the hub says its own word.
    hub.putAll(kRepo, vd::test::repositoryFiles(writeFolder(dir / "160", {5}), "160ms"));
    hub.putAll(kRepo, vd::test::repositoryFiles(writeFolder(dir / "1280", {6}), "1280ms"));

    // No folder: the default cache, where the repository's name stands twice.
    StreamingEouAsrManager small({}, StreamingChunkSize::ms160, 1280);
    small.loadModels();
    const auto cache = ModelLocation::defaultRoot() / "parakeet-eou-streaming" / "parakeet-eou-streaming";
    EXPECT_TRUE(fs::exists(cache / "160ms" / "vocab.json"));
    EXPECT_FALSE(fs::exists(cache / "1280ms"));
    small.appendAudio(bufferOf(tone(2560)));
    EXPECT_EQ(small.finish(), "hello");

    // A given folder and configuration, with progress reported.
    StreamingEouAsrManager large({}, StreamingChunkSize::ms1280, 1280);
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    double last = -1;
    large.loadModelsTo(dir / "models", configuration, [&](const DownloadProgress& p) { last = p.fractionCompleted; });
    EXPECT_GT(last, 0.0);
    EXPECT_EQ(large.configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(dir / "models" / "parakeet-eou-streaming" / "1280ms" / "joint_decision.mlmodelc"));
    large.appendAudio(bufferOf(tone(20480)));
    EXPECT_EQ(large.finish(), "world");

    // A build the hub lacks fails the load and leaves the recogniser unloaded.
    StreamingEouAsrManager missing({}, StreamingChunkSize::ms320, 1280);
    EXPECT_THROW(missing.loadModelsTo(dir / "models"), std::exception);
    missing.appendAudio(bufferOf(tone(10080)));
    EXPECT_THROW(missing.processBufferedAudio(), ASRError);
}

TEST(StreamingEou, DebugFeaturesAreTheChunksMelValues) {
    vd::test::TempDir dir;
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280, true);
    asr.loadModelsFrom(writeFolder(dir / "set", {5}));
    // Two chunks of digital silence: every band of every frame is the log
    // of the floor alone.
    asr.injectSilence(0.24);
    asr.processBufferedAudio();
    const auto file = dir / "features.json";
    asr.saveDebugFeatures(file);
    const std::string bytes = vd::test::readFile(file);
    EXPECT_NE(bytes.find("\n  \""), std::string::npos) << "pretty-printed";
    const auto json = nlohmann::json::parse(bytes);
    ASSERT_EQ(json["count"], 2 * 128 * 17);
    ASSERT_EQ(json["mel_features"].size(), 2u * 128u * 17u);
    const float floorLog = std::log(std::ldexp(1.0f, -24));
    for (const auto& value : json["mel_features"]) ASSERT_NEAR(value.get<float>(), floorLog, 1e-4f);
    // reset() empties the collection.
    asr.reset();
    asr.saveDebugFeatures(file);
    EXPECT_EQ(nlohmann::json::parse(vd::test::readFile(file))["count"], 0);
}

TEST(StreamingEou, ADebugDumpThatDoesNotFitKeepsTheOldFile) {
    vd::test::SmallDisk disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    vd::test::TempDir dir;
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280, true);
    asr.loadModelsFrom(writeFolder(dir / "set", {5}));
    const auto file = disk / "features.json";
    asr.saveDebugFeatures(file);
    const std::string before = vd::test::readFile(file);
    const auto entries = vd::test::entryCount(disk.path());

    asr.injectSilence(1.0);
    asr.processBufferedAudio();
    disk.fill(1024);
    EXPECT_THROW(asr.saveDebugFeatures(file), std::exception);
    disk.release();
    EXPECT_EQ(vd::test::readFile(file), before);
    EXPECT_EQ(vd::test::entryCount(disk.path()), entries);
}

}  // namespace
}  // namespace vd::speech
