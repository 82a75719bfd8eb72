/*
 * Runs the unified recogniser from download through loading to transcription against a fake model
 * hub. Tiny TorchScript modules are served under the file names the manager asks for, and their
 * simple arithmetic makes the transcript predictable. One test downloads a set, transcribes with
 * it and then loads it again from disk. The other loads from an empty folder and compares what the
 * log says for the two encoder precisions.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/support/TinyModels.hpp"
#include "tests/support/FakeModelHub.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vd::speech::unified {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;

// Tiny TorchScript stand-ins of the three unified models: the encoder
// keeps one frame per eight mel frames, the prediction network reports the
// token it was fed, and the joint emits token 0 once after the blank.
std::string moduleBytes(const std::string& source) {
    // The bytes are read into the return value before dir goes out of scope, so callers depend on
    // no file staying behind.
    vd::test::TempDir dir;
    vd::ml::test::saveModule(dir / "model.pt", source);
    return vd::test::readFile(dir / "model.pt");
}

const char* kEncoder =
    "def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:\n"
    "    frames = mel.size(2) // 8\n"
    "    return {\"encoder\": torch.zeros([1, 4, frames]), \"encoder_length\": (mel_length // 8).int()}\n";
const char* kDecoder =
    "def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:\n"
    "    return {\"decoder\": targets.float().reshape([1, 1, 1]), \"h_out\": h_in + 1.0, \"c_out\": c_in}\n";
// Token 0 is given only while the last token fed was the blank, 1024. Once 0 has been fed back the
// answer is 1024 again, so an utterance of any length yields a single token.
const char* kJoint =
    "def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:\n"
    "    token = (torch.zeros([1]) + 1024.0).int()\n"
    "    if bool(decoder_step.reshape([-1])[0] == 1024.0):\n"
    "        token = torch.zeros([1]).int()\n"
    "    return {\"token_id\": token, \"token_prob\": torch.zeros([1]) + 0.75}\n";

TEST(UnifiedDownloadTest, DownloadsAndLoadsTheEnglishModelSet) {
    FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    vd::test::HubEnvironment env{hub};
    hub.put("parakeet_unified_encoder_int8.mlmodelc/model.pt", moduleBytes(kEncoder));
    hub.put("parakeet_unified_decoder.mlmodelc/model.pt", moduleBytes(kDecoder));
    hub.put("parakeet_unified_joint_decision_single_step.mlmodelc/model.pt", moduleBytes(kJoint));
    hub.put("vocab.json", FakeModelHub::File{R"({"0": "▁hello", "1": "▁world"})", false});
    hub.put("metadata.json", FakeModelHub::File{"{}", false});

    vd::test::TempDir base;
    const UnifiedConfig config = UnifiedConfig::defaults();
    UnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    // Atomic, so the count holds whichever thread the progress callback runs on.
    std::atomic<int> progressCalls{0};
    manager.loadModelsTo(base.path(), std::nullopt, [&](const DownloadProgress&) { ++progressCalls; });

    const fs::path folder = base / "parakeet-unified-en-0.6b";
    EXPECT_TRUE(fs::exists(folder / "parakeet_unified_encoder_int8.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_TRUE(env.log().hasMessage("Parakeet Unified 0.6B offline models loaded (15 s window, 2 s overlap)."));

    // 32000 samples make 200 mel frames and so 25 encoder frames, yet one token is expected. It is
    // emitted at frame 0, hence the start time of 0.
    const auto result = manager.transcribeDetailed(std::vector<float>(32000, 0.0f));
    EXPECT_EQ(result.text, "hello");
    EXPECT_FLOAT_EQ(result.confidence, 0.75f);
    ASSERT_EQ(result.tokenTimings->size(), 1u);
    EXPECT_DOUBLE_EQ(result.tokenTimings->front().startTime, 0.0);

    // A second load finds the cached set and asks the hub for nothing.
    const auto requests = hub.server().requestCount();
    // A fresh manager holds nothing from the first load, so an unchanged request count shows that
    // the files on disk were enough.
    UnifiedAsrManager again(std::nullopt, config, UnifiedEncoderPrecision::int8);
    again.loadModelsTo(base.path());
    EXPECT_EQ(hub.server().requestCount(), requests);
    EXPECT_EQ(again.transcribe(std::vector<float>(16000, 0.0f)), "hello");
}

TEST(UnifiedDownloadTest, AMissingEncoderLogsTheInt8Advice) {
    FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    vd::test::HubEnvironment env{hub};
    vd::test::TempDir folder;
    const UnifiedConfig config = UnifiedConfig::defaults();
    UnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    EXPECT_ANY_THROW(manager.loadModelsFrom(folder.path()));
    EXPECT_TRUE(env.log().containsPrefix("int8 unified encoder failed to load."));
    UnifiedAsrManager fp16(std::nullopt, config, UnifiedEncoderPrecision::fp16);
    // The log already holds the int8 advice from the first manager, so only messages from this
    // index on are examined.
    const auto before = env.log().messages().size();
    EXPECT_ANY_THROW(fp16.loadModelsFrom(folder.path()));
    for (std::size_t i = before; i < env.log().messages().size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with this text.
        EXPECT_NE(env.log().messages()[i].rfind("int8 unified", 0), 0u);
    }
}

}  // namespace
}  // namespace vd::speech::unified
