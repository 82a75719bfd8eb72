// The small PocketTTS packs over their random-weight models of the real
// architecture (SmallPack.hpp: rotary grouped-query attention over float16
// state buffers with prefill, generate and fused generate-and-decode
// functions, and the streaming codec decoder), written again as Core ML
// programs of the same weights: a session speaks the same frames from both
// packs.

#include "speech/PocketTts.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace small = vd::test::small;

std::vector<std::vector<float>> speak(const fs::path& pack) {
    vd::speech::PocketTtsSmallManager tts(vd::speech::PocketTtsSmallModel::english2m);
    tts.load(pack);
    auto session = tts.makeSession("alba", 0.5f, 42);
    session->enqueue("The quick fox jumps over the lazy dog near the river.");
    session->finish();
    std::vector<std::vector<float>> frames;
    while (auto frame = session->next()) frames.push_back(frame->samples);
    return frames;
}

TEST(PocketTtsSmallProgramForm, BothPacksSpeakTheSameFrames) {
    vd::test::TempHome home;
    const auto pack = home.path() / "pack";
    small::Geometry g;
    small::writeSpeakingPack(pack, g);
    ASSERT_GE(vd::ml::test::writeProgramTwinSet(pack, home.path() / "program"), 2);

    const auto reference = speak(pack);
    const auto program = speak(home.path() / "program");
    ASSERT_GT(reference.size(), 3u);
    ASSERT_EQ(program.size(), reference.size());
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, vd::test::maxAbsDifference(program[i], reference[i]));
    // Float16 state buffers on both sides: within their precision.
    EXPECT_LE(worst, 1e-3);
}

}  // namespace
