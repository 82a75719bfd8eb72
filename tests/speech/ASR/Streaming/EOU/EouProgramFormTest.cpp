// The end-of-utterance recogniser over the random-weight set of the real
// architecture the parity test exports with python3-torch (cache-aware
// conformer encoder, LSTM prediction network, joint with its decision),
// written again as Core ML programs of the same weights: chunk for chunk,
// the same tokens, times and utterance ends in both forms.

#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

struct Stream {
    std::vector<std::int64_t> tokenTimes, eouTimes;
    std::vector<std::string> pieces;
    std::string text;
};

Stream streamed(const fs::path& folder, const std::vector<float>& audio) {
    StreamingEouAsrManager asr({}, StreamingChunkSize::ms320, 1280);
    asr.loadModelsFrom(folder);
    for (std::size_t at = 0; at < audio.size(); at += 4000) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(4000, audio.size() - at));
        auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), count);
        buffer.setFrameLength(count);
        std::copy(audio.data() + at, audio.data() + at + count, buffer.floatChannelData(0));
        asr.appendAudio(buffer);
        asr.processBufferedAudio();
    }
    Stream out;
    out.tokenTimes = asr.getTokenTimestampsMs();
    out.eouTimes = asr.getEouTimestampsMs();
    out.pieces = asr.getRawTokenStrings();
    out.text = asr.finish();
    return out;
}

TEST(EouProgramForm, BothFormsOfTheRandomWeightSetStreamAlike) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    vd::test::TempDir dir;
    vd::test::exportTorchFolders(vd::test::streaming::parityScript(), dir / "torch",
                                 nlohmann::json{{"family", "eou"}, {"size", "test"}});
    vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program");
    auto audio = vd::test::streaming::spokenAudio(dir.path());
    audio.resize(std::min<std::size_t>(audio.size(), 8 * 16000));
    const auto reference = streamed(dir / "torch", audio);
    const auto program = streamed(dir / "program", audio);
    ASSERT_GT(reference.pieces.size(), 5u) << "the set must emit tokens to compare";
    EXPECT_EQ(program.pieces, reference.pieces);
    EXPECT_EQ(program.tokenTimes, reference.tokenTimes);
    EXPECT_EQ(program.eouTimes, reference.eouTimes);
    EXPECT_EQ(program.text, reference.text);
    // Tokens seldom turn on a small error of a kernel: every model gives
    // the same numbers in both forms too.
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-4));
}

}  // namespace
}  // namespace vd::speech
