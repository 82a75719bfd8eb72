// The Nemotron-3 diarizer over its tone bundles (the full form with its
// projection table inside the model, and the split form that leaves it to
// the host), written again as Core ML programs: diarizing the tone meeting
// gives the same probabilities in both forms of each bundle.

#include "speech/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/speech/Diarizer/Nemotron3/ToneNemotron3Models.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech::test {
namespace {

TEST(Nemotron3ProgramForm, BothFormsOfEachToneBundleGiveTheSameProbabilities) {
    vd::test::TempDir dir;
    writeToneRecording(dir / "meeting.wav", toneMeeting(20));
    const auto audio = AudioConverter(16000.0).resampleAudioFile(dir / "meeting.wav");
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "full");
        const Nemotron3Config config(25, 4, 4, 20, 32, 10, "Tone.mlmodelc", split);
        const fs::path torch = dir / (split ? "split" : "full");
        const fs::path program = dir / (split ? "split-program" : "full-program");
        writeToneNemotron3(torch, config);
        ASSERT_EQ(vd::ml::test::writeProgramTwinSet(torch, program), 1);
        const auto diarize = [&](const fs::path& folder) {
            Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, folder, vd::ml::ComputeUnits::cpuOnly));
            return diarizer.processComplete(audio);
        };
        const auto reference = diarize(torch);
        const auto ours = diarize(program);
        ASSERT_GT(reference.frameCount, 1000);
        ASSERT_EQ(ours.frameCount, reference.frameCount);
        ASSERT_EQ(ours.probabilities.size(), reference.probabilities.size());
        double worst = 0;
        for (std::size_t i = 0; i < reference.probabilities.size(); ++i)
            worst = std::max(worst, double(std::fabs(ours.probabilities[i] - reference.probabilities[i])));
        EXPECT_LE(worst, 1e-5);
        const auto speaking = std::count_if(reference.probabilities.begin(), reference.probabilities.end(),
                                            [](float p) { return p > 0.5f; });
        EXPECT_GT(speaking, 200) << "the tones must be heard";
    }
}

}  // namespace
}  // namespace vd::speech::test
