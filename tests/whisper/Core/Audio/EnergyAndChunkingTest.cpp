// Energy measures, dadez-activity detection, chunking long audio at its
// silences and moving chunk results onto the whole timeline.

#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/Audio/DadezActivity.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::whisper {
namespace {

// These tests feed synthetic sample vectors to the energy measures, the activity detector and the
// chunker, and compare the results with values worked out by hand. The numbers fit 16 kHz audio:
// an energy frame is 1600 samples, or 0.1 s, and a chunk of 480000 samples is 30 s. The later
// tests build on the earlier ones: frame energies give activity flags, flags give silences,
// silences give cut points, and a chunk's start offset then moves its results back onto the whole
// timeline. A constant level is used as input because its RMS equals its amplitude.
std::vector<float> level(std::size_t n, float value) { return std::vector<float>(n, value); }

// The result is the level's place on a decibel scale from the reference up to 0 dB. The cases
// without a reference fit a floor of −60 dB: 0.0316228 is −30 dB, halfway up, so 0.5. A reference
// of zero counts as −160 dB, so 0.01 at −40 dB gives (160 − 40) / 160 = 0.75. Results are held
// within 0 and 1, which the levels 0.0 and 2.0 show, and an infinite reference gives 0.
TEST(EnergyTest, RelativeEnergyPlacesALevelBetweenReferenceAndFullScale) {
    struct Case {
        float rms;
        std::optional<float> reference;
        float expected;
    };
    for (const auto& c : {Case{0.001f, std::nullopt, 0.0f}, Case{0.0316228f, std::nullopt, 0.5f},
                          Case{1.0f, std::nullopt, 1.0f}, Case{0.01f, 0.0f, 0.75f}, Case{0.5f, INFINITY, 0.0f},
                          Case{0.0f, 0.1f, 0.0f}, Case{2.0f, std::nullopt, 1.0f}}) {
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(level(100, c.rms), c.reference), c.expected, 1e-4) << c.rms;
    }
    // Peaks are taken from magnitudes, so −1.0 yields the maximum and 0.25 the minimum, while the
    // average is the root mean square: sqrt(1.3125 / 3), about 0.661.
    const auto energy = AudioProcessor::calculateEnergy({0.5f, -1.0f, 0.25f});
    EXPECT_FLOAT_EQ(energy.max, 1.0f);
    EXPECT_FLOAT_EQ(energy.min, 0.25f);
    EXPECT_NEAR(energy.avg, std::sqrt((0.25 + 1 + 0.0625) / 3), 1e-6);
    const auto silent = AudioProcessor::calculateEnergy(level(10, 0));
    EXPECT_EQ(silent.avg + silent.max + silent.min, 0.0f);
}

// One energy value stands for 0.1 s, so 1.0 s covers ten values and 2.5 s covers 25. With 30
// values the ten examined include index 25. With 100 values and 2.5 s the stretch is 75 to 89,
// which leaves out the newest ten.
TEST(EnergyTest, DadezDetectionLooksAtTheRightWindow) {
    std::vector<float> thirty(30, 0.0f);
    thirty[25] = 0.5f;
    EXPECT_TRUE(AudioProcessor::isDadezDetected(thirty, 1.0f, 0.3f));
    thirty[25] = 0.3f;
    EXPECT_FALSE(AudioProcessor::isDadezDetected(thirty, 1.0f, 0.3f));  // equal is not above
    std::vector<float> hundred(100, 0.0f);
    hundred[95] = 1.0f;  // among the newest ten: not looked at
    EXPECT_FALSE(AudioProcessor::isDadezDetected(hundred, 2.5f, 0.3f));
    hundred[80] = 1.0f;  // the first 15 of the newest 25 start at 75
    EXPECT_TRUE(AudioProcessor::isDadezDetected(hundred, 2.5f, 0.3f));
    // Index 80 is still loud here, so the false results come from the durations: zero and NaN
    // leave no window to look at.
    EXPECT_FALSE(AudioProcessor::isDadezDetected(hundred, 0.0f, 0.3f));
    EXPECT_FALSE(AudioProcessor::isDadezDetected(hundred, NAN, 0.3f));
}

// The 0.01 buffer can reach 0.75 only if a silent buffer is the reference. Measured against the
// first buffer's 0.1, which is louder, it would come out as 0.
TEST(EnergyTest, ProcessedBuffersAreMeasuredAgainstTheQuietestRecentOne) {
    AudioProcessor processor;
    std::vector<std::size_t> delivered;
    processor.setAudioBufferCallback([&](const std::vector<float>& s) { delivered.push_back(s.size()); });
    processor.processBuffer(level(1600, 0.1f));
    EXPECT_EQ(processor.relativeEnergy(), std::vector<float>{0.0f});  // no history yet
    for (int i = 0; i < 20; ++i) processor.processBuffer(level(1600, 0.0f));
    processor.processBuffer(level(1600, 0.01f));  // −40 dB against −160 dB
    EXPECT_NEAR(processor.relativeEnergy().back(), 0.75f, 1e-4);
    EXPECT_EQ(processor.audioSamples().size(), 22u * 1600u);
    EXPECT_EQ(delivered.size(), 22u);
    // The argument is the number of samples to keep, not to drop. The energy history is left
    // alone, so after a purge its length no longer matches the number of samples held.
    processor.purgeAudioSamples(100);
    EXPECT_EQ(processor.audioSamples().size(), 100u);
    EXPECT_EQ(processor.relativeEnergy().size(), 22u);
    processor.purgeAudioSamples(0);
    EXPECT_TRUE(processor.audioSamples().empty());
}

// The audio is five full frames and one half frame, 8800 samples. Frames 1 and 5 are loud, and the
// short last frame still gets its own flag.
TEST(EnergyVadTest, FramesAndActiveRanges) {
    EnergyVAD vad;
    EXPECT_EQ(vad.frameLengthSamples(), 1600);
    EXPECT_FLOAT_EQ(vad.energyThreshold(), 0.02f);
    // The overlap comes from the 0.1 s argument: 0.1 × 16000 = 1600 samples.
    EXPECT_EQ(EnergyVAD::withSeconds(16000, 0.25f, 0.1f, 0.05f).frameOverlapSamples(), 1600);
    std::vector<float> audio(1600 * 5 + 800, 0.0f);
    std::fill(audio.begin() + 1600, audio.begin() + 3200, 0.5f);
    std::fill(audio.begin() + 8000, audio.end(), 0.5f);
    EXPECT_EQ(vad.dadezActivity(audio), (std::vector<bool>{false, true, false, false, false, true}));
    const auto ranges = vad.calculateActiveChunks(audio);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (std::pair<std::int64_t, std::int64_t>{1600, 3200}));
    // A range's end is exclusive and stops at the end of the audio: the last one ends at 8800, not
    // at 9600 where a full sixth frame would end.
    EXPECT_EQ(ranges[1], (std::pair<std::int64_t, std::int64_t>{8000, 8800}));
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(audio), ranges);
    // Frames 1–2 and 4–5 are silent runs of equal length, and the earlier one wins. The pair
    // counts frames rather than samples, with the end exclusive, and there is no pair when no
    // frame is silent.
    EXPECT_EQ(vad.findLongestSilence({true, false, false, true, false, false}),
              (std::pair<std::int64_t, std::int64_t>{1, 3}));
    EXPECT_EQ(vad.findLongestSilence({true, true}), std::nullopt);
    EXPECT_FLOAT_EQ(vad.dadezActivityIndexToSeconds(25), 2.5f);
    // The base detector has no activity rule of its own, so calling it directly throws; EnergyVAD
    // supplies one.
    EXPECT_THROW(DadezActivityDetector(16000, 1600, 0).dadezActivity(audio), std::logic_error);
}

// The first stretch may run to 30 s and its second half is searched for silence. The middle of
// frames 20–29 is frame 25, so the cut falls at 240000 + 25 × 1600 = 280000 samples, or 17.5 s.
// The next chunk starts exactly there, so no sample is lost or repeated at the cut.
TEST(ChunkerTest, CutsAtTheMiddleOfTheLongestSilence) {
    std::vector<float> audio(960000, 0.5f);
    // Silence at 17.0–18.0 s: frames 20–29 of the half searched from 15 s.
    std::fill(audio.begin() + 272000, audio.begin() + 288000, 0.0f);
    VADAudioChunker chunker;
    const auto chunks = chunker.chunkAll(audio, 480000, std::nullopt);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
    EXPECT_EQ(chunks[0].audioSamples.size(), 280000u);
    EXPECT_EQ(chunks[1].seekOffsetIndex, 280000);
    for (const auto& chunk : chunks) EXPECT_LE(chunk.audioSamples.size(), 480000u);
    // Loud throughout: each stretch is cut at its end; the last 0.5 s
    // (within the window padding) is not chunked.
    std::vector<float> loud(1000000, 0.5f);
    const auto plain = chunker.chunkAll(loud, 480000, std::nullopt);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[1].seekOffsetIndex, 480000);
    EXPECT_EQ(plain[2].audioSamples.size(), 40000u);
}

TEST(ChunkerTest, ShortAudioClipsAndErrors) {
    VADAudioChunker chunker;
    // Audio exactly as long as the limit stays in one piece; the limit is inclusive.
    const auto one = chunker.chunkAll(std::vector<float>(480000, 0.1f), 480000, std::nullopt);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].audioSamples.size(), 480000u);
    std::vector<float> audio(600000, 0.5f);
    // Clip times are seconds: 10 and 20 become samples 160000 and 320000. The chunk's offset
    // counts from the start of the whole audio, not from the start of the clip.
    DecodingOptions clipped{.clipTimestamps = {10.0f, 20.0f}};
    const auto inClip = chunker.chunkAll(audio, 480000, clipped);
    ASSERT_EQ(inClip.size(), 1u);
    EXPECT_EQ(inClip[0].seekOffsetIndex, 160000);
    EXPECT_EQ(inClip[0].audioSamples.size(), 160000u);
    // 50 s is sample 800000, beyond the 600000 given, and that is reported as an error rather than
    // as an empty list.
    DecodingOptions beyond{.clipTimestamps = {50.0f, 60.0f}};
    try {
        chunker.chunkAll(audio, 480000, beyond);
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "startIndex is outside the buffer size");
    }
}

// The segment and its one word share the same times, so a shift applied to one but not the other
// would show.
TranscriptionResultPtr resultWithSegment(float start, float end) {
    TranscriptionSegment s;
    s.start = start;
    s.end = end;
    s.words = std::vector<WordTiming>{{" w", {1}, start, end, 1}};
    return std::make_shared<TranscriptionResult>("x", std::vector<TranscriptionSegment>{s}, "en",
                                                 TranscriptionTimings{});
}

using Chunked = Outcome<std::vector<TranscriptionResultPtr>>;

TEST(ChunkerTest, ResultsMoveOntoTheWholeTimeline) {
    VADAudioChunker chunker;
    // The chunks carry no samples, since merging needs just their offsets: 480000 / 16000 = 30 s
    // is what the second result must move by.
    const std::vector<AudioChunk> chunks{{0, {}}, {480000, {}}, {800000, {}}};
    const auto second = resultWithSegment(0, 2.5f);
    test::LogCapture capture(Logging::LogLevel::error);
    const auto merged = chunker.updateSeekOffsetsForResults(
        {Chunked::success({resultWithSegment(1, 2)}), Chunked::success({second}),
         Chunked::failure(std::make_exception_ptr(WhisperError::decodingFailed("Decoding failed")))},
        chunks);
    ASSERT_EQ(merged.size(), 2u);
    // The result is shifted in place and the same object is handed back, so whoever holds the
    // pointer sees the new times. The expectations below therefore read from second, after the
    // merge.
    EXPECT_EQ(merged[1].get(), second.get());
    const auto segment = second->segments()[0];
    EXPECT_EQ(segment.seek, 480000);
    EXPECT_FLOAT_EQ(segment.start, 30.0f);
    EXPECT_FLOAT_EQ(segment.end, 32.5f);
    EXPECT_FLOAT_EQ((*segment.words)[0].end, 32.5f);
    EXPECT_EQ(second->seekTime(), std::optional<float>(30.0f));
    // A failed chunk is left out of the merged list while others succeed, and leaves just this log
    // line. Its number is the zero-based index.
    EXPECT_TRUE(capture.contains("Error transcribing chunk 2: Decoding failed"));
}

// When no chunk succeeds, the error of the first is thrown: the runtime_error of the second would
// not satisfy this expectation. A cancellation is thrown on even though another chunk has a
// result, so a cancelled run isn't taken for a partly successful one.
TEST(ChunkerTest, AllChunksFailingThrowsTheFirstErrorAndCancellationAlwaysPasses) {
    VADAudioChunker chunker;
    const std::vector<AudioChunk> chunks{{0, {}}, {480000, {}}};
    EXPECT_THROW(chunker.updateSeekOffsetsForResults(
                     {Chunked::failure(std::make_exception_ptr(WhisperError::decodingFailed("first"))),
                      Chunked::failure(std::make_exception_ptr(std::runtime_error("second")))},
                     chunks),
                 WhisperError);
    EXPECT_THROW(
        chunker.updateSeekOffsetsForResults({Chunked::success({resultWithSegment(0, 1)}),
                                             Chunked::failure(std::make_exception_ptr(vd::exec::CancelledError()))},
                                            chunks),
        vd::exec::CancelledError);
    // Succeeding without any result isn't failing: the merged list is empty and nothing is thrown.
    EXPECT_TRUE(chunker.updateSeekOffsetsForResults({Chunked::success({}), Chunked::success({})}, chunks).empty());
}

}  // namespace
}  // namespace vd::whisper
