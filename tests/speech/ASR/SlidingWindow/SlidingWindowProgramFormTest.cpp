// The sliding-window recogniser over the random-weight Parakeet set
// (writeRandomParakeetSet), written once as TorchScript and once as Core ML
// programs from the same weights: a live stream of 20 s gives the same
// tokens and text in both forms.

#include "SlidingWindowTestSupport.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"

#include <cmath>

namespace vd::speech::test {
namespace {

struct Streamed {
    std::string text;
    std::vector<int> tokens;
};

Streamed streamed(const fs::path& folder, const std::vector<float>& audio) {
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
    manager.loadModels(AsrModels::loadLocal(folder, AsrModelVersion::v3));
    manager.startStreaming(AudioSource::microphone);
    for (std::size_t at = 0; at < audio.size(); at += 16000) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(16000, audio.size() - at));
        auto buffer = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), count);
        buffer.setFrameLength(count);
        std::copy(audio.data() + at, audio.data() + at + count, buffer.floatChannelData(0));
        manager.streamAudio(std::move(buffer));
    }
    Streamed out;
    out.text = manager.finish();
    out.tokens = manager.accumulatedTokens();
    return out;
}

TEST(SlidingWindowProgramForm, BothFormsOfARandomWeightSetStreamTheSameText) {
    vd::test::TempDir dir;
    writeRandomParakeetSet(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 4);
    std::vector<float> audio(20 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 60 * std::sin(1.3 * t)) * t) *
                                      (0.5 + 0.5 * std::sin(2.1 * t)));
    }
    const auto reference = streamed(dir / "torch", audio);
    ASSERT_GT(reference.tokens.size(), 5u) << "the set must emit tokens to compare";
    const auto program = streamed(dir / "program", audio);
    EXPECT_EQ(program.tokens, reference.tokens);
    EXPECT_EQ(program.text, reference.text);
    // Tokens seldom turn on a small error of a kernel: every model gives
    // the same numbers in both forms too.
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-4));
}

}  // namespace
}  // namespace vd::speech::test
