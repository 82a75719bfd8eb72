// The LS-EEND diarizer over its tone model (states carried as inputs and
// outputs, band levels smoothed through the convolution cache and delayed
// through the CNN window), written again as a Core ML program: diarizing
// the tone meeting gives the same finalized probabilities in both forms.

#include "speech/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"
#include "tests/speech/Diarizer/ToneRecordings.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech::test {
namespace {

TEST(LSEENDProgramForm, BothFormsOfTheToneModelGiveTheSameProbabilities) {
    vd::test::TempDir dir;
    std::vector<ToneSpan> parts{{"quiet", 1.0}};
    for (const auto& part : toneMeeting(20)) parts.push_back(part);
    writeToneRecording(dir / "meeting.wav", parts);
    writeToneLSEEND(dir / "torch.mlmodelc", toneMetadata(3, 3));
    vd::ml::test::writeProgramTwin(dir / "torch.mlmodelc", dir / "program.mlmodelc");

    const auto diarize = [&](const fs::path& folder) {
        LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(folder, vd::ml::ComputeUnits::cpuOnly));
        return diarizer.processComplete(dir / "meeting.wav")->finalizedPredictions();
    };
    const auto reference = diarize(dir / "torch.mlmodelc");
    const auto program = diarize(dir / "program.mlmodelc");
    ASSERT_GT(reference.size(), 400u);
    ASSERT_EQ(program.size(), reference.size());
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, double(std::fabs(program[i] - reference[i])));
    EXPECT_LE(worst, 1e-5);
    const auto speaking = std::count_if(reference.begin(), reference.end(), [](float p) { return p > 0.5f; });
    EXPECT_GT(speaking, 50) << "the tones must be heard";
}

}  // namespace
}  // namespace vd::speech::test
