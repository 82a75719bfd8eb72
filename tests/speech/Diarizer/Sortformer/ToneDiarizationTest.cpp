// Diarizing a recording of two tone "speakers" end to end, with the tone
// models: streamed in pieces and finalized, in one streaming call, and with
// the offline model whose windows are stitched; the same speech as WAV, FLAC
// and MP3 gives the same timeline.

#include <gtest/gtest.h>

#include "speech/Diarizer/Sortformer/OfflineSortformer.hpp"
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/speech/Diarizer/Sortformer/ToneSpeakerModels.hpp"
#include "tests/support/ChildProcess.hpp"

namespace vd::speech::test {
namespace {

class ToneDiarizationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(fs::temp_directory_path() / "tone-diarization");
        writeToneSortformer(*root / "Sortformer.mlmodelc", SortformerConfig::fastV2_1());
        writeToneOfflineSortformer(*root / "SortformerOffline.mlmodelc");
        parts = new std::vector<ToneSpan>(toneMeeting(40));
        writeToneRecording(*root / "meeting.wav", *parts);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete parts;
    }

    static std::vector<float> samples() { return AudioConverter(16000.0).resampleAudioFile(*root / "meeting.wav"); }

    static double der(const DiarizerTimeline& timeline) {
        return DiarizationDER::compute(toneReference(*parts), timelineSegments(timeline), 0.01, 0.25).der;
    }

    static inline fs::path* root = nullptr;
    static inline std::vector<ToneSpan>* parts = nullptr;
};

TEST_F(ToneDiarizationTest, StreamedInPiecesAndFinalized) {
    SortformerDiarizer diarizer;
    diarizer.initialize(*root / "Sortformer.mlmodelc");
    const auto audio = samples();
    // Pieces of uneven sizes, processed as they arrive.
    std::size_t at = 0;
    std::size_t piece = 1234;
    int updates = 0;
    while (at < audio.size()) {
        const std::size_t n = std::min(piece, audio.size() - at);
        if (diarizer.process(std::span<const float>(audio).subspan(at, n), std::nullopt)) ++updates;
        at += n;
        piece = piece * 7 % 5003 + 200;
    }
    EXPECT_GT(updates, 50);
    diarizer.finalizeSession();
    const auto timeline = diarizer.timeline();
    // Every mel frame is confirmed: ⌈(samples + 112) ÷ 160 + 1) ÷ 8⌉ frames.
    const auto melFrames = static_cast<std::int64_t>((audio.size() + 112) / 160 + 1);
    EXPECT_EQ(diarizer.numFramesProcessed(), (melFrames + 7) / 8);
    EXPECT_EQ(timeline->numFinalizedFrames(), (melFrames + 7) / 8);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_LE(der(*timeline), 0.05) << der(*timeline);
}

TEST_F(ToneDiarizationTest, WholeRecordingInOneStreamingCall) {
    SortformerDiarizer diarizer;
    diarizer.initialize(*root / "Sortformer.mlmodelc");
    const auto timeline = diarizer.processComplete(samples());
    EXPECT_LE(der(*timeline), 0.05) << der(*timeline);
    for (const auto& [slot, speaker] : timeline->speakers()) EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
}

TEST_F(ToneDiarizationTest, OfflineWindowsAreStitched) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(*root / "SortformerOffline.mlmodelc", vd::ml::ComputeUnits::cpuOnly);
    const auto timeline = diarizer.processComplete(samples());
    EXPECT_LE(der(*timeline), 0.05) << der(*timeline);
    // The short last window answered in other slots; stitching put its
    // speech back on the slots the first window found.
    for (const auto& [slot, speaker] : timeline->speakers()) EXPECT_LT(slot, 2);
}

TEST_F(ToneDiarizationTest, WavFlacAndMp3GiveTheSameTimeline) {
    const fs::path wav = *root / "meeting.wav";
    vd::test::runCommand("ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' '" +
                         (*root / "meeting.flac").string() + "'");
    vd::test::runCommand("ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' -b:a 128k '" +
                         (*root / "meeting.mp3").string() + "'");
    SortformerDiarizer diarizer;
    diarizer.initialize(*root / "Sortformer.mlmodelc");
    const auto segmentsOf = [&](const char* name) { return timelineSegments(*diarizer.processComplete(*root / name)); };
    const auto fromWav = segmentsOf("meeting.wav");
    ASSERT_FALSE(fromWav.empty());
    EXPECT_EQ(segmentsOf("meeting.flac"), fromWav);
    const auto fromMp3 = segmentsOf("meeting.mp3");
    ASSERT_EQ(fromMp3.size(), fromWav.size());
    for (std::size_t i = 0; i < fromWav.size(); ++i) {
        // A lossy coder may move a boundary by a frame.
        EXPECT_EQ(fromMp3[i].speaker, fromWav[i].speaker);
        EXPECT_NEAR(fromMp3[i].start, fromWav[i].start, 0.081);
        EXPECT_NEAR(fromMp3[i].end, fromWav[i].end, 0.081);
    }

    OfflineSortformerDiarizer offline;
    offline.initialize(*root / "SortformerOffline.mlmodelc", vd::ml::ComputeUnits::all);
    EXPECT_EQ(timelineSegments(*offline.processComplete(*root / "meeting.flac")),
              timelineSegments(*offline.processComplete(wav)));
}

}  // namespace
}  // namespace vd::speech::test
