// The English and the multilingual Nemotron streaming recognisers over the
// random-weight sets of the real architecture their parity tests export
// with python3-torch (cache-aware conformer encoders, LSTM prediction
// networks, joints), written again as Core ML programs of the same
// weights: both forms stream the same tokens at the same times.

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Each test exports one random-weight set, has writeProgramTwinSet write its twin, streams the
// same audio through both folders and compares the two Timed records whole. The English helper
// feeds blocks shorter than a chunk, the multilingual one blocks of two and a half chunks. The
// fixture gives each test its own folder and audio. The torch run serves as the reference and must
// emit tokens, because two silent runs would agree without proving anything.
struct Timed {
    std::vector<int> tokens;
    std::vector<long long> timesMs;
    std::string text;
    bool operator==(const Timed&) const = default;
};

Timed programTimed(const std::string& text, const std::vector<TokenTiming>& timings) {
    Timed out{{}, {}, text};
    for (const auto& timing : timings) {
        out.tokens.push_back(timing.tokenId);
        // Whole milliseconds make the times integers, so the defaulted operator== can compare them
        // exactly.
        out.timesMs.push_back(std::llround(timing.startTime * 1000.0));
    }
    return out;
}

Timed streamEnglishTimed(const fs::path& folder, const std::vector<float>& audio) {
    StreamingNemotronAsrManager asr({}, NemotronChunkSize::ms560);
    asr.loadModelsFrom(folder);
    // 6000 samples are 375 ms and do not line up with the 8960 samples of a 560 ms chunk, so
    // chunks straddle the blocks. The 128000 samples of a full 8 s give 21 such blocks and a last
    // one of 2000.
    for (std::size_t at = 0; at < audio.size(); at += 6000) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(6000, audio.size() - at));
        auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), count);
        buffer.setFrameLength(count);
        std::copy(audio.data() + at, audio.data() + at + count, buffer.floatChannelData(0));
        asr.appendAudio(buffer);
        asr.processBufferedAudio();
    }
    // The timings returned here cover the whole stream, not just the tail flushed by finishing, so
    // nothing has to be collected inside the loop.
    const auto [text, timings] = asr.finishWithTokenTimings();
    return programTimed(text, timings);
}

Timed streamMultilingualTimed(const fs::path& folder, const std::vector<float>& audio) {
    vd::ml::ModelConfiguration oneThread;
    // Both forms run with the same single thread, which keeps threading out of the comparison.
    oneThread.threadCount = 1;
    StreamingNemotronMultilingualAsrManager asr(oneThread);
    asr.loadModels(folder);
    // The product is taken before the division, so the half chunk survives: 8960 * 5 / 2 is 22400
    // samples, where 5 / 2 on its own would be 2.
    const std::size_t block = static_cast<std::size_t>(asr.config().chunkSamples()) * 5 / 2;
    for (std::size_t at = 0; at < audio.size(); at += block)
        asr.process(std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
    const auto [text, timings] = asr.finishWithTokenTimings();
    return programTimed(text, timings);
}

class NemotronProgramForm : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no export is tried without
        // torch.
        if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
        audio = vd::test::streaming::spokenAudio(dir.path());
        // Cuts the speech to 8 s, 128000 samples. The min matters for a shorter recording, which
        // resize would otherwise pad with zeros.
        audio.resize(std::min<std::size_t>(audio.size(), 8 * 16000));
    }
    vd::test::TempDir dir;
    std::vector<float> audio;
};

TEST_F(NemotronProgramForm, TheEnglishSetStreamsAlikeInBothForms) {
    vd::test::exportTorchFolders(
        vd::test::streaming::parityScript(), dir / "torch",
        nlohmann::json{{"family", "nemotron"}, {"size", "test"}, {"chunk_mel_frames", 56}, {"decoder_layers", 2}});
    // The twin is made from the exported folder, so the export has to be complete before this
    // call.
    vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program");
    const auto reference = streamEnglishTimed(dir / "torch", audio);
    ASSERT_GT(reference.tokens.size(), 5u) << "the set must emit tokens to compare";
    EXPECT_EQ(streamEnglishTimed(dir / "program", audio), reference);
    // A greedy decoder seldom turns on a small error of a kernel: every
    // model gives the same numbers in both forms too.
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-4));
}

TEST_F(NemotronProgramForm, TheMultilingualSetStreamsAlikeInBothForms) {
    vd::test::exportTorchFolders(
        vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_multilingual_parity.py", dir / "torch",
        nlohmann::json{{"size", "small"}, {"half", false}, {"chunk_mel_frames", 56}, {"batch_k", 4}});
    vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program");
    const auto reference = streamMultilingualTimed(dir / "torch", audio);
    ASSERT_GT(reference.tokens.size(), 5u) << "the set must emit tokens to compare";
    // Text, token ids and start times must all be equal; there is no tolerance at this level.
    EXPECT_EQ(streamMultilingualTimed(dir / "program", audio), reference);
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-4));
}

}  // namespace
}  // namespace vd::speech
