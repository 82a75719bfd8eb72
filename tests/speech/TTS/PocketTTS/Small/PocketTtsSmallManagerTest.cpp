// The manager as an embedding program uses it.

#include <gtest/gtest.h>

#include "speech/PocketTts.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::PocketTtsSmallManager;
using vd::speech::PocketTtsSmallMimiPrecision;
using vd::speech::PocketTtsSmallModel;

TEST(PocketTtsSmallManagerSmoke, Speaks) {
    vd::test::TempHome home;
    const auto pack = home.path() / "pack";
    vd::test::small::writePack(pack);
    vd::test::small::writeConditioningVoice(pack, "alba", {}, 5, 3);
    for (auto precision : PocketTtsSmallMimiPrecision::allCases()) {
        auto options = PocketTtsSmallManager::Options::defaults();
        options.mimiPrecision = precision;
        PocketTtsSmallManager tts(PocketTtsSmallModel::english2m, options);
        tts.load(pack);
        const auto samples =
            tts.synthesizeSamples("The quick fox jumps over the lazy dog.", std::nullopt, std::nullopt, 42);
        EXPECT_GT(samples.size(), 0u);
    }
}

}  // namespace
