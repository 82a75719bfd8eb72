// Diarizing the tone recording end to end with LS-EEND tone models of every
// step: streamed in random pieces and finalized, and in one call; both give
// the same frames, and the speakers match the recording.

#include <gtest/gtest.h>

#include <random>

#include "speech/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"
#include "tests/speech/Diarizer/ToneRecordings.hpp"

namespace vd::speech::test {
namespace {

class LSEENDToneTest : public ::testing::TestWithParam<std::int64_t> {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(fs::temp_directory_path() / "lseend-tone");
        parts = new std::vector<ToneSpan>{{"quiet", 1.0}};
        for (const auto& part : toneMeeting(40)) parts->push_back(part);
        writeToneRecording(*root / "meeting.wav", *parts);
        // At the models' own rate, so that pieces need no conversion each.
        audio = new std::vector<float>(AudioConverter(8000.0).resampleAudioFile(*root / "meeting.wav"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete parts;
        delete audio;
    }

    std::shared_ptr<LSEENDModel> model() {
        const auto folder = *root / ("step" + std::to_string(GetParam()) + ".mlmodelc");
        if (!fs::exists(folder)) writeToneLSEEND(folder, toneMetadata(GetParam(), 3));
        return std::make_shared<LSEENDModel>(folder, vd::ml::ComputeUnits::cpuOnly);
    }

    static double der(const DiarizerTimeline& timeline) {
        return DiarizationDER::compute(toneReference(*parts), timelineSegments(timeline), 0.01, 0.25).der;
    }

    static inline fs::path* root = nullptr;
    static inline std::vector<ToneSpan>* parts = nullptr;
    static inline std::vector<float>* audio = nullptr;
};

TEST_P(LSEENDToneTest, StreamedInRandomPiecesMatchesOneCall) {
    LSEENDDiarizer streamed(model());
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    std::size_t at = 0;
    while (at < audio->size()) {
        const std::size_t n =
            std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(1, 6000)(random), audio->size() - at);
        streamed.process(std::span<const float>(*audio).subspan(at, n), std::nullopt);
        at += n;
    }
    streamed.finalizeSession();

    LSEENDDiarizer whole(model());
    const auto timeline = whole.processComplete(*root / "meeting.wav");
    EXPECT_EQ(streamed.timeline()->finalizedPredictions(), timeline->finalizedPredictions());
    // One frame per 0.1 s of audio at least, the drained tail included.
    EXPECT_GE(timeline->numFinalizedFrames(), static_cast<std::int64_t>(audio->size() / 800));
    EXPECT_LE(der(*timeline), 0.05) << der(*timeline);
    EXPECT_LE(der(*streamed.timeline()), 0.05) << der(*streamed.timeline());
}

INSTANTIATE_TEST_SUITE_P(Steps, LSEENDToneTest, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
}  // namespace vd::speech::test
