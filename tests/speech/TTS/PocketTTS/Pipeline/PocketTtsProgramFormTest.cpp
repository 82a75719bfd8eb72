// PocketTTS over its tiny pack of random-weight models of the real
// architecture (TinyFlowLm.hpp: the flow language model's step, its
// chunked prefill, the stateful model of two functions over float16 cache
// states, the flow decoder), written again as Core ML programs of the same weights: sessions from a store loaded on
// either placement speak the same latents from both packs.

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesis.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/TinyFlowLm.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace S = vd::speech::PocketTtsSynthesizer;
using vd::speech::PocketTtsLanguage;
using vd::speech::PocketTtsModelPlacement;

std::vector<std::vector<float>> speak(const fs::path& home, const fs::path& pack, PocketTtsModelPlacement placement) {
    vd::speech::PocketTtsModelStore::Sources sources;
    sources.ensureModels = [pack](auto, const auto&, auto, auto, const auto&) { return pack; };
    vd::speech::PocketTtsModelStore store(PocketTtsLanguage::english, home, vd::speech::PocketTtsPrecision::fp16,
                                          placement, {}, sources);
    store.loadIfNeeded();
    const S::Context context{&store};
    vd::speech::PocketTtsDadezData voice;
    voice.promptLength = 3;
    voice.audioPrompt = vd::test::pocket::gaussian(3 * 1024, 4);
    auto session = placement == PocketTtsModelPlacement::aneState
                       ? S::makeStateSession(context, voice, std::nullopt, 42, PocketTtsLanguage::english, 50)
                       : S::makeSession(context, voice, std::nullopt, 42, PocketTtsLanguage::english, 50);
    session->enqueue("Ab ab.");
    session->finish();
    std::vector<std::vector<float>> latents;
    while (auto frame = session->next()) latents.emplace_back(frame->samples.begin(), frame->samples.begin() + 33);
    return latents;
}

TEST(PocketTtsProgramForm, BothPacksSpeakTheSameLatentsOnBothPlacements) {
    vd::test::TempHome home;
    const fs::path torch = home.path() / "Models" / "pocket-tts" / "v2.1" / "english";
    vd::test::pocket::writeTinyPack(torch);
    const fs::path program = home.path() / "program" / "english";
    // The echo Mimi decoder (a stand-in whose carried state comes back under
    // its input's name) stays in TorchScript.
    vd::ml::test::ProgramTwinOptions options;
    options.keepAsTorchScript = {"mimi_decoder.mlmodelc"};
    ASSERT_GE(vd::ml::test::writeProgramTwinSet(torch, program, options), 4);
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        SCOPED_TRACE(placement == PocketTtsModelPlacement::gpu ? "key/value steps" : "stateful model");
        const auto reference = speak(home.path(), torch, placement);
        const auto ours = speak(home.path(), program, placement);
        ASSERT_GE(reference.size(), 3u);
        ASSERT_EQ(ours.size(), reference.size());
        double worst = 0;
        for (std::size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, vd::test::maxAbsDifference(ours[i], reference[i]));
        // Float16 caches on both sides: within their precision.
        EXPECT_LE(worst, 1e-3);
    }
}

}  // namespace
