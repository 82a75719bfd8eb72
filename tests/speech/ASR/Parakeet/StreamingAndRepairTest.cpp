// Window-by-window transcription of a stream and its seam decisions, seam
// gap repair, dual-decode arbitration and the file entry points.

#include "FakeModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "platform/media/MediaError.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace vd::speech::test {
namespace {

namespace fs = std::filesystem;

// The cast is unchecked, so pass only models built by fakeModels, whose decoder is a FakeDecoder.
// Tests use it to read the tokens fed to the prediction network.
FakeDecoder& decoderOf(const AsrModels& models) { return static_cast<FakeDecoder&>(*models.decoder); }

// ---- stream windows -----------------------------------------------------------

TEST(StreamWindows, TheFirstWindowKeepsTheCallersStateAndEmitsEverything) {
    // Each pair is a frame and the token heard there, so {3, 5} puts token 5 at frame 3, sample 3
    // × 1280 = 3840.
    AsrManager manager(ASRConfig(), fakeModels(AsrModelVersion::v3, markerScript));
    const auto audio = markedAudio(48000, {{3, 5}, {7, 6}});

    TdtDecoderState fresh(2);
    const auto all = manager.transcribeChunk(audio, fresh, AsrManager::ChunkRequest::defaults());
    EXPECT_EQ(all.tokens, (std::vector<int>{5, 6}));
    EXPECT_EQ(all.timestamps, (std::vector<int>{3, 7}));
    EXPECT_EQ(all.droppedPreviousTokens, 0);

    // A carried state whose last token is 5 does not emit 5 again.
    TdtDecoderState carried(2);
    // The call writes its last token back into the state, so lastToken moves from 5 to 6 and the
    // next window can continue from it.
    carried.lastToken = 5;
    const auto rest = manager.transcribeChunk(audio, carried, AsrManager::ChunkRequest::defaults());
    EXPECT_EQ(rest.tokens, (std::vector<int>{6}));
    EXPECT_EQ(rest.timestamps, (std::vector<int>{7}));
    EXPECT_EQ(carried.lastToken, 6);
}

// The repeat is found on the global time axis: window frame 5 plus the offset 25 is frame 30,
// exactly where the previous w3 sits. The kept timestamp stays relative to the window, 15 and not
// 40.
TEST(StreamWindows, AReanchoredWindowStartsFreshAndDropsTheRepeatedTrailingWord) {
    const AsrModels models = fakeModels(AsrModelVersion::v3, markerScript);
    AsrManager manager(ASRConfig(), models);
    // Previous: ▁w1 ▁w2 ▁w3 at global frames 10, 20, 30. The window starts at
    // frame 25 and hears w3 again (window frame 5) before the new w4.
    TdtDecoderState state(2);
    // A decoder that went on from this state would suppress w3 by itself and give the same tokens.
    // Only the check on the first fed token below tells a fresh start from a carried one.
    state.lastToken = 3;
    // Cleared so that front() below is the first token fed by this call and not by earlier use of
    // the decoder.
    decoderOf(models).fed.clear();
    const auto chunk = manager.transcribeChunk(markedAudio(240000, {{5, 3}, {15, 4}}), state,
                                               {.previousTokens = {1, 2, 3},
                                                .previousTokenTimestamps = std::vector<int>{10, 20, 30},
                                                .globalFrameOffset = 25});
    EXPECT_EQ(chunk.tokens, (std::vector<int>{4}));
    EXPECT_EQ(chunk.timestamps, (std::vector<int>{15}));
    // Confidences run parallel to tokens, so dropping the repeated word has to shorten both.
    EXPECT_EQ(chunk.confidences.size(), 1u);
    EXPECT_EQ(chunk.droppedPreviousTokens, 0);
    // Must be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_FALSE(decoderOf(models).fed.empty());
    EXPECT_EQ(decoderOf(models).fed.front(), kBlank);  // primed from a zero state
}

// Here the new window wins: "hel" at global frame 30 and "hello" at 6 + 25 = 31 are taken as one
// word. The chunk keeps its own spelling and reports one previous token for the caller to remove.
TEST(StreamWindows, ALongerSpellingOfTheTrailingWordReplacesIt) {
    AsrModels models = fakeModels(AsrModelVersion::v3, markerScript);
    // The spellings are set before the manager receives the models, because the match depends on
    // the text of the tokens and not only on their ids.
    models.vocabulary[1] = kMark + "the";
    models.vocabulary[2] = kMark + "big";
    models.vocabulary[3] = kMark + "hel";
    models.vocabulary[4] = kMark + "hello";
    models.vocabulary[5] = kMark + "there";
    AsrManager manager(ASRConfig(), models);
    TdtDecoderState state(2);
    const auto chunk = manager.transcribeChunk(markedAudio(240000, {{6, 4}, {15, 5}}), state,
                                               {.previousTokens = {1, 2, 3},
                                                .previousTokenTimestamps = std::vector<int>{10, 20, 30},
                                                .globalFrameOffset = 25});
    EXPECT_EQ(chunk.tokens, (std::vector<int>{4, 5}));
    EXPECT_EQ(chunk.timestamps, (std::vector<int>{6, 15}));
    EXPECT_EQ(chunk.droppedPreviousTokens, 1);
    // The caller's side of the contract: {1, 2, 3} loses its last token, then {4, 5} is appended.
    EXPECT_EQ(manager.convertTokensToText({1, 2, 4, 5}), "the big hello there");
}

// ---- seam gap repair ------------------------------------------------------------

TEST(SeamGapRepair, SpeechInAGapIsDecodedAgainAndInsertedInTimeOrder) {
    vd::test::SpeechLogCapture log;
    // 30 s: w1 at frame 50, speech-like noise over frames 51–99 holding w7
    // and w8 that the merge lost, w2 at frame 100.
    auto audio = markedAudio(480000, {{50, 1}, {70, 7}, {80, 8}, {100, 2}});
    // Only zero samples are overwritten, so the markers at frames 70 and 80 survive. Frame starts
    // are even indices and read -0.1, which yields no token, while the alternating sign gives the
    // gap an RMS of about 0.1.
    for (std::size_t i = 51 * 1280; i < 100 * 1280; ++i)
        if (audio[i] == 0.0f) audio[i] = (i % 2 ? 0.1f : -0.1f);
    const auto models = fakeModels(AsrModelVersion::v3, markerScript);
    const ChunkProcessor::Workers workers{std::make_shared<TdtWindowDecoder>(ASRConfig(), models)};
    ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(audio), 480000, AppLogger("ChunkProcessor"), 2.0,
                             1280, 0);

    // The gap runs from the frame after w1, 51 × 0.08 s = 4.08 s, to w2 at 100 × 0.08 s = 8.00 s,
    // which are the bounds in the logged message.
    const std::vector<TokenTuple> merged{{1, 50, 0.9f, 1}, {2, 100, 0.9f, 1}};
    const auto repaired = processor.repairSeamGaps(
        merged, workers, {.speechRmsThreshold = processor.adaptiveSpeechRmsThreshold()}, models.vocabulary);
    std::vector<std::pair<int, int>> got;
    for (const auto& t : repaired) got.emplace_back(t.token, t.timestamp);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 50}, {7, 70}, {8, 80}, {2, 100}}));
    EXPECT_TRUE(log.hasMessage("Seam-gap repair: recovered 2 tokens in 4.08s\u20138.00s gap"));

    // Quiet gaps are left alone.
    ChunkProcessor quiet(std::make_shared<ArrayAudioSampleSource>(markedAudio(480000, {{50, 1}, {70, 7}, {100, 2}})),
                         480000, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    // Frame 70 still holds w7, so getting the merged list back unchanged shows that the gap was
    // passed over, not that there was nothing in it to find.
    EXPECT_EQ(quiet.repairSeamGaps(merged, workers, ChunkProcessor::SeamRepair::defaults(), models.vocabulary), merged);
}

// ---- dual-decode arbitration ------------------------------------------------------

TEST(DualDecode, OneChunkNeedsNoProbes) {
    vd::test::SpeechLogCapture log;
    AsrManager manager(ASRConfig({.dualDecodeArbitration = true}), fakeModels(AsrModelVersion::v3, markerScript));
    // 200,000 samples at 16 kHz give the 12.5 s checked below, and the handler sees a single
    // window.
    ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(markedAudio(200000, {{10, 5}, {20, 6}})), 200000,
                             AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    std::vector<int> windowCounts;
    manager.setWindowHandler([&](const AsrManager::WindowProgress& p) { windowCounts.push_back(p.windowCount); });
    const auto result = processor.processWithDualDecodeArbitration(manager.longAudioRecogniser(), {}, 2, 240000,
                                                                   ChunkProcessor::Clock::now(), {}, std::nullopt);
    EXPECT_EQ(result.text, "w5 w6");
    EXPECT_DOUBLE_EQ(result.duration, 12.5);
    EXPECT_EQ(windowCounts, (std::vector<int>{1}));
    // The summary is logged even when nothing was probed: counts of zero, confidences of minus
    // infinity, neutral ratios of 1.0, and plan A as the choice.
    EXPECT_TRUE(
        log.hasMessage("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 "
                       "C/A=1.0 C-agree=1.0 -> A"));
}

TEST(DualDecode, LongAudioIsProbedThenDecodedUnderTheChosenPlan) {
    vd::test::SpeechLogCapture log;
    std::vector<std::pair<int, int>> marks;
    std::vector<int> expected;
    // Frames 10, 18, … 466 give 58 marks with tokens 2 to 59. Neighbours must differ, since a
    // token equal to the last one is not emitted again; the modulo does not wrap in this range.
    for (int frame = 10; frame < 470; frame += 8) {
        const int token = 1 + (frame / 8) % 60;
        marks.emplace_back(frame, token);
        expected.push_back(token);
    }
    auto audio = markedAudio(640000, marks);
    // Faint noise replaces only the zero samples of frames 0–479, so the markers stay intact. The
    // audio is 500 frames long, and the last 20 remain silent.
    for (std::size_t i = 0; i < 480 * 1280; ++i)
        if (audio[i] == 0.0f) audio[i] = (i % 2 ? 0.001f : -0.001f);
    AsrManager manager(ASRConfig({.dualDecodeArbitration = true}), fakeModels(AsrModelVersion::v3, markerScript));
    std::vector<int> indices;
    // Indices must run 0, 1, 2, … without a break, so windows decoded as probes must not disturb
    // the numbering the handler sees.
    manager.setWindowHandler([&](const AsrManager::WindowProgress& p) { indices.push_back(p.index); });
    TdtDecoderState state(2);
    const auto result = manager.transcribe(audio, state);

    std::vector<int> ids;
    for (const auto& t : *result.tokenTimings) ids.push_back(t.tokenId);
    EXPECT_EQ(ids, expected);
    ASSERT_GE(indices.size(), 3u);
    for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], static_cast<int>(i));
    // Exactly one arbitration summary is expected per transcription. The test accepts whichever
    // plan is chosen, as the transcript must be complete under each.
    const auto probes = log.withPrefix("[dual-decode probe] A=(n=");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_NE(probes[0].find(" -> "), std::string::npos);
}

// ---- files ---------------------------------------------------------------------------

class AudioFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so files written by one test are not seen by
    // another.
    vd::test::TempDir dir;

    // Markers are written as k / 64 so 16-bit samples can hold them.
    static AsrModels scaledModels() {
        // A raw marker such as 5.0 would lie outside the -1 to 1 range of WAV samples. After
        // scaling back by 64, one 16-bit step is only about 0.002, far too small to turn one token
        // into another; tokens must stay below 64.
        return fakeModels(AsrModelVersion::v3,
                          [](int frame, float marker, int last) { return markerScript(frame, marker * 64.0f, last); });
    }

    // The stream is closed when the function returns, so the file is complete before a caller
    // opens it.
    fs::path writeWav(const std::string& name, const std::vector<float>& samples, double rate = 16000) {
        const auto bytes = AudioWAV::data(samples, rate, false);
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(AudioFiles, AWavFileIsTranscribedInMemoryOrFromDisk) {
    std::vector<float> samples(24000, 0.0f);
    samples[3 * 1280] = 5.0f / 64;
    samples[7 * 1280] = 6.0f / 64;
    const fs::path file = writeWav("clip.wav", samples);

    // The clip has 24,000 samples, below the first threshold and above the second, so the loop
    // covers both routes. Text and duration must not depend on the route.
    for (const int threshold : {480000, 16000}) {
        SCOPED_TRACE(threshold);
        AsrManager manager(ASRConfig({.streamingThreshold = threshold}), scaledModels());
        TdtDecoderState state(2);
        const auto result = manager.transcribe(file, state);
        EXPECT_EQ(result.text, "w5 w6");
        EXPECT_DOUBLE_EQ(result.duration, 1.5);
    }
}

TEST_F(AudioFiles, AFileWithoutFramesIsAFileError) {
    const fs::path empty = writeWav("empty.wav", {});
    AsrManager manager(ASRConfig(), scaledModels());
    TdtDecoderState state(2);
    // A try block is used because both the code and the full message are checked. An exception of
    // another type is not caught here and fails the test.
    try {
        manager.transcribe(empty, state);
        FAIL() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.code(), ASRError::Code::fileAccessFailed);
        EXPECT_EQ(std::string(e.what()),
                  "Failed to access audio file at " + empty.string() + ": The file holds no audio frames.");
    }

    // A header that declares no sample rate cannot be opened at all.
    auto bytes = AudioWAV::data(std::vector<float>(8000, 0.0f), 16000, false);
    // The offsets rely on the 44-byte canonical WAV header, with the sample rate at bytes 24–27
    // and the byte rate at 28–31. The 8,000 samples after it are left as they were.
    std::fill(bytes.begin() + 24, bytes.begin() + 32, 0);  // sample rate and byte rate
    const fs::path rateless = dir / "rateless.wav";
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before it is opened below.
    std::ofstream(rateless, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // An unreadable header surfaces as the media layer's own error type, unlike the empty file
    // above, which is reported as an ASRError.
    EXPECT_THROW(manager.transcribe(rateless, state), vd::media::MediaError);
}

}  // namespace
}  // namespace vd::speech::test
