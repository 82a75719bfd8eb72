// Parity of a small pack's session with a python3-torch reference that
// drives the same TorchScript functions by the session's rules as written
// (small_session_reference.py): for one voice, text and seed, every frame's
// samples agree, chunk by chunk, though the reference prefills the voice
// from zero for every chunk where the session restores its snapshot.

#include <gtest/gtest.h>

#include "platform/text/Text.hpp"
#include "speech/PocketTts.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallConstants.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace small = vd::test::small;
namespace S = vd::speech::PocketTtsSynthesizer;

TEST(PocketTtsSmallParity, SessionFramesMatchTheReferenceChunkByChunk) {
    if (!vd::test::pythonHas({"numpy", "torch"})) GTEST_SKIP() << "python3-torch is not installed for the reference";
    vd::test::TempHome home;
    const auto pack = home.path() / "pack";
    small::Geometry g;
    small::writeSpeakingPack(pack, g);

    std::string text;
    for (int i = 0; i < 5; ++i) text += "The quick fox jumps over the lazy dog near the river. ";
    vd::speech::PocketTtsSmallManager tts(vd::speech::PocketTtsSmallModel::english2m);
    tts.load(pack);
    auto session = tts.makeSession("alba", 0.5f, 42);
    session->enqueue(text);
    session->finish();
    std::vector<std::vector<float>> frames;
    std::vector<std::int64_t> chunkFrames;
    while (auto frame = session->next()) {
        if (frame->frameIndex == 0) chunkFrames.push_back(0);
        ++chunkFrames.back();
        frames.push_back(frame->samples);
    }
    ASSERT_GT(chunkFrames.size(), 1u);

    // The chunks as the session cut them, through the shared text front end.
    const auto constants = vd::speech::PocketTtsSmallConstants::load(pack);
    const auto [voice, rows] = constants.loadDadezConditioning("alba");
    const auto maxTokens = S::effectiveMaxTokensPerChunk(512, rows, g.kvCacheLen);
    const auto chunks = S::chunkTextWithMetadata(std::string(vd::text::trimWhitespace(text)), constants.tokenizer,
                                                 maxTokens, std::min<std::int64_t>(maxTokens, 50), rows,
                                                 vd::speech::PocketTtsLanguage::english, g.kvCacheLen);
    nlohmann::json request = {{"pack", pack.string()},
                              {"voice", voice},
                              {"seed", 42},
                              {"temperature", 0.5},
                              {"chunks", nlohmann::json::array()}};
    for (const auto& chunk : chunks) {
        const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, vd::speech::PocketTtsLanguage::english);
        request["chunks"].push_back(nlohmann::json{{"ids", constants.tokenizer.encode(prepared.text)},
                                                   {"frames_after_eos", prepared.framesAfterEos},
                                                   {"estimate", S::estimateMaxFrames(prepared.text)}});
    }
    const auto reference = vd::test::runPythonReference(
        vd::test::sourceRoot() / "tests/speech/TTS/PocketTTS/Small/small_session_reference.py", request);
    EXPECT_EQ(reference["chunk_frames"].get<std::vector<std::int64_t>>(), chunkFrames);
    const auto expected = vd::test::floatRows(reference["frames"]);
    ASSERT_EQ(expected.size(), frames.size());
    double worst = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
        worst = std::max(worst, vd::test::maxAbsDifference(frames[i], expected[i]));
    EXPECT_LT(worst, 1e-4);
    // Not silence: the frames carry the model's audio.
    double loudest = 0;
    for (const auto& frame : frames)
        for (const float v : frame) loudest = std::max(loudest, static_cast<double>(std::fabs(v)));
    EXPECT_GT(loudest, 0.1);
}

}  // namespace
