// The window loop of one transcription over scripted models: windows and
// seeks, the temperature ladder, clips, word timings, hooks and callbacks,
// refused options and cancellation.

#include "tests/whisper/Core/DecoderTestSupport.hpp"
#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/TranscribeTask.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace vd::whisper {
namespace {

using test::DecoderStep;
using test::ScriptedDecoder;

// Samples in one full window: 30 s at 16000 samples per second, the rate the tests' seeks imply
// (28 s is sample 448000).
constexpr std::int64_t kWindow = 480000;

// Windows are told apart by a marker in their first sample.
float markerOf(const DecoderStep& step) { return static_cast<float>(step.encoder->get(0)); }

// Keeps hold of the collaborators that a task is given, so a test can read the feature call count
// and the progress after a run. Tasks made from one pipeline share them, and their counts carry
// over from run to run.
struct Pipeline {
    ScriptedDecoder decoder;
    std::shared_ptr<test::PassThroughFeatureExtractor> features =
        std::make_shared<test::PassThroughFeatureExtractor>(kWindow);
    std::shared_ptr<test::PassThroughEncoder> encoder = std::make_shared<test::PassThroughEncoder>();
    std::shared_ptr<SegmentSeeking> seeker = std::make_shared<SegmentSeeker>();
    std::shared_ptr<Progress> progress = Progress::make();

    explicit Pipeline(std::function<Token(const DecoderStep&)> script,
                      std::function<void(const DecoderStep&, std::vector<float>&)> shape = nullptr)
        : decoder(std::move(script), std::move(shape), {.frames = 1500}) {}

    // Takes the members as they are at the call, so a replaced seeker or a changed decoder setting
    // must be in place before this.
    std::shared_ptr<TranscribeTask> task() {
        return std::make_shared<TranscribeTask>(TranscriptionTimings{}, progress, nullptr, encoder, features, seeker,
                                                decoder.decoder, decoder.tokenizer);
    }
};

// The tokens of one window after the prompt [sot, <|0.00|>] (English-only).
std::function<Token(const DecoderStep&)> perWindow(std::map<float, std::vector<Token>> scripts) {
    // The scripts are captured by value because the returned function outlives the argument.
    // Markers are looked up by exact float equality, so they should be values such as 0.5 or 0.25
    // that binary floats hold exactly.
    return [scripts](const DecoderStep& step) {
        const auto it = scripts.find(markerOf(step));
        // A marker without a script gets the script of the smallest key, since the map is ordered:
        // with keys 0.25 and 0.5, a window starting with 0 decodes as 0.25. The map must not be
        // empty.
        const auto& tokens = it == scripts.end() ? scripts.begin()->second : it->second;
        // The prompt fills positions 0 and 1, so position 1 gives k = 0 and yields the script's
        // first token. Position 0 gives -1, which must not be used as an index.
        const std::int64_t k = step.position - 1;
        if (k < 0) return tokens.front();
        // Past its script a window keeps yielding the end token, so decoding stops even where a
        // script leaves that token out.
        if (k >= static_cast<std::int64_t>(tokens.size())) return test::tinyVocabulary().endToken;
        return tokens[static_cast<std::size_t>(k)];
    };
}

// Silence except for the given samples. A marker tells a window apart only if it sits on the
// sample where that window starts, and each index must be below the sample count.
std::vector<float> audioWithMarkers(std::size_t samples, std::vector<std::pair<std::size_t, float>> markers) {
    std::vector<float> audio(samples, 0.0f);
    for (const auto& [at, value] : markers) audio[at] = value;
    return audio;
}

TEST(TranscribeTaskTest, EmptyAndVeryShortAudioRunNoWindow) {
    Pipeline p([](const DecoderStep&) { return 0; });
    // One second of audio still counts as too short to decode; the feature call count of 0 shows
    // that the loop was never entered.
    for (const std::size_t samples : {std::size_t{0}, std::size_t{16000}}) {
        const auto result = p.task()->run(std::vector<float>(samples, 0.1f), std::nullopt);
        EXPECT_EQ(result->text(), "");
        EXPECT_TRUE(result->segments().empty());
        EXPECT_EQ(result->language(), "en");
        EXPECT_EQ(p.features->calls, 0);
    }
    // The total is in samples and is set even when no window runs: 0 from the first run, 16000
    // from the second.
    EXPECT_EQ(p.progress->totalUnitCount(), 16000);
}

TEST(TranscribeTaskTest, ASeekInsideTheWindowDecodesTheRestAgain) {
    const auto& v = test::tinyVocabulary();
    const auto tokenizer = test::makeTinyTokenizer();
    // The word's own token is at index 2, after two tokens that encode puts in front.
    const Token hello = tokenizer->encode(" Hello")[2], world = tokenizer->encode(" world")[2];
    // Window 1 ends with a pair at 28 s and an unfinished segment; window 2
    // (48,000 real samples) closes with one segment.
    Pipeline p(perWindow(
        {{0.5f, {hello, v.time(28.0), v.time(28.0), world, v.endToken}}, {0.25f, {world, v.time(2.0), v.endToken}}}));
    // 31 s of audio. The pair at 28 s moves the seek to 28 * 16000 = 448000, which leaves 48000
    // samples for window 2, where the second marker sits.
    const auto audio = audioWithMarkers(496000, {{0, 0.5f}, {448000, 0.25f}});
    std::vector<std::int64_t> discovered;
    auto task = p.task();
    // Must be set before run. The check on the collected seeks shows that each segment is reported
    // once and in order.
    task->segmentDiscoveryCallback = [&](const std::vector<TranscriptionSegment>& segments) {
        for (const auto& s : segments) discovered.push_back(s.seek);
    };
    const auto result = task->run(audio, DecodingOptions{});
    const auto segments = result->segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].seek, 0);
    EXPECT_FLOAT_EQ(segments[0].end, 28.0f);
    EXPECT_EQ(segments[1].seek, 448000);
    EXPECT_FLOAT_EQ(segments[1].start, 28.0f);
    // Times in a window are relative to its seek: 2 s in window 2 becomes 28 + 2 = 30 s.
    EXPECT_FLOAT_EQ(segments[1].end, 30.0f);
    // The unfinished "world" of window 1 is dropped and decoded again in window 2, so the word
    // appears once.
    EXPECT_EQ(result->text(), "Hello world");
    EXPECT_EQ(discovered, (std::vector<std::int64_t>{0, 448000}));
    EXPECT_EQ(p.features->calls, 2);
    EXPECT_EQ(result->timings().totalDecodingWindows, 2.0);
    EXPECT_EQ(p.progress->completedUnitCount(), p.progress->totalUnitCount());
}

TEST(TranscribeTaskTest, EveryAttemptNeedingAFallbackUsesTheLast) {
    const auto& v = test::tinyVocabulary();
    const Token the = test::makeTinyTokenizer()->encode(" the")[2];
    // Repetition: the compression ratio asks for a fallback every time.
    Pipeline p([&](const DecoderStep& step) { return step.position < 120 ? the : v.endToken; });
    test::LogCapture capture(Logging::LogLevel::info);
    std::vector<float> temperatures;
    auto task = p.task();
    const auto result = task->run(audioWithMarkers(100000, {}), DecodingOptions{.withoutTimestamps = true});
    // Six attempts run. The last one also asks for a fallback and logs it, but nothing follows it,
    // so the timings count five.
    EXPECT_TRUE(capture.contains("Fallback #6 (compressionRatioThreshold)"));
    EXPECT_FALSE(capture.contains("Fallback #7"));
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 5.0);
    ASSERT_EQ(result->segments().size(), 1u);
    // The segment kept comes from the final attempt, the one at the highest temperature.
    EXPECT_FLOAT_EQ(result->segments()[0].temperature, 1.0f);
}

TEST(TranscribeTaskTest, ASilentVerdictEndsTheLadderAtOnce) {
    const auto& v = test::tinyVocabulary();
    const Token the = test::makeTinyTokenizer()->encode(" the")[2];
    // The same repetition that climbs the whole ladder in the test above, so a missing fallback
    // here can only come from the silence verdict overruling the compression ratio.
    Pipeline p([&](const DecoderStep& step) { return step.position < 120 ? the : v.endToken; });
    test::LogCapture capture(Logging::LogLevel::info);
    // Silent by the verdict's own rule: no speech above the threshold, with
    // no log-probability test to say the text is sure.
    p.task()->run(audioWithMarkers(100000, {}), DecodingOptions{.withoutTimestamps = true,
                                                                 .logProbThreshold = std::nullopt,
                                                                 .noSpeechThreshold = -1.0f});
    // A probability is at least 0, so it is above a threshold of -1 whatever the model gives.
    EXPECT_FALSE(capture.contains("Fallback #"));
}

TEST(TranscribeTaskTest, ClipsAndTheSeekCap) {
    const auto& v = test::tinyVocabulary();
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    Pipeline p(perWindow({{0.0f, {hello, v.endToken}}}));
    const std::vector<float> audio(300000, 0.0f);
    // A single clip time is a start without an end: the clip runs from 5 * 16000 = 80000 to the
    // end of the audio, 220000 samples or 13.75 s. Both the progress total and the audio length
    // count only that part.
    const auto clipped = p.task()->run(audio, DecodingOptions{.clipTimestamps = {5.0f}});
    ASSERT_FALSE(clipped->segments().empty());
    EXPECT_EQ(clipped->segments()[0].seek, 80000);
    EXPECT_NEAR(clipped->timings().inputAudioSeconds, 300000 / 16000.0 - 5.0, 1e-9);
    EXPECT_EQ(p.progress->totalUnitCount(), 220000);

    Pipeline capped(perWindow({{0.0f, {hello, v.endToken}}}));
    // Without a closing timestamp a window would move on by its whole length; the cap holds each
    // move to 16000. After 0, 16000 and 32000 the next seek, 48000, would leave just one second,
    // which is too short to decode.
    const auto limited = capped.task()->run(std::vector<float>(64000, 0.0f), DecodingOptions{.maxWindowSeek = 16000});
    std::vector<std::int64_t> seeks;
    for (const auto& s : limited->segments()) seeks.push_back(s.seek);
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{0, 16000, 32000}));
}

// Keeps the segments that the real seeker finds but hands back the current seek, so the loop has
// to advance by itself or it would decode the first window forever.
class StuckSeeker : public SegmentSeeker {
public:
    SeekResult findSeekPointAndSegments(const DecodingResult& result, const DecodingOptions& options,
                                        std::int64_t count, std::int64_t currentSeek, std::int64_t segmentSize,
                                        std::int64_t rate, Token time, Token special,
                                        const WhisperTokenizer& tokenizer) override {
        auto found = SegmentSeeker::findSeekPointAndSegments(result, options, count, currentSeek, segmentSize, rate,
                                                             time, special, tokenizer);
        found.seek = currentSeek;  // proposes no progress at all
        return found;
    }
};

TEST(TranscribeTaskTest, ASeekThatDoesNotAdvanceMovesOnAndBadOptionsAreRefused) {
    const auto& v = test::tinyVocabulary();
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    Pipeline p(perWindow({{0.0f, {hello, v.endToken}}}));
    p.seeker = std::make_shared<StuckSeeker>();
    const auto result = p.task()->run(std::vector<float>(600000, 0.0f), DecodingOptions{});
    ASSERT_EQ(result->segments().size(), 2u);
    // The loop moved on by a full window, to 480000, and the remaining 120000 samples gave the
    // second segment.
    EXPECT_EQ(result->segments()[1].seek, 480000);

    struct Case {
        DecodingOptions options;
        const char* what;
    };
    // Each case spoils one option and names a piece of the message expected, so a refusal for
    // another reason fails the test.
    for (const auto& c : {Case{DecodingOptions{.maxWindowSeek = 0}, "largest window seek"},
                          Case{DecodingOptions{.temperatureFallbackCount = -1}, "fallbacks"},
                          Case{DecodingOptions{.windowClipTime = INFINITY}, "clip time"},
                          Case{DecodingOptions{.clipTimestamps = {NAN}}, "Clip timestamp"}}) {
        try {
            p.task()->run(std::vector<float>(600000, 0.0f), c.options);
            // Reached only when run accepts the bad option.
            ADD_FAILURE() << c.what;
        } catch (const WhisperError& e) {
            EXPECT_EQ(e.code(), WhisperError::Code::transcriptionFailed);
            EXPECT_NE(e.message().find(c.what), std::string::npos) << e.message();
        }
    }
}

TEST(TranscribeTaskTest, WordTimingsFollowTheWeights) {
    const auto& v = test::tinyVocabulary();
    const auto tokenizer = test::makeTinyTokenizer();
    const Token hello = tokenizer->encode(" Hello")[2], world = tokenizer->encode(" world")[2];
    // The timestamp token alone would end the segment at 1 s; with word timings on, the end is
    // taken from the last word instead.
    Pipeline p(perWindow({{0.0f, {hello, world, v.time(1.0), v.endToken}}}));
    const auto result = p.task()->run(std::vector<float>(100000, 0.0f), DecodingOptions{.wordTimestamps = true});
    const auto segments = result->segments();
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_TRUE(segments[0].words);
    EXPECT_EQ(segments[0].words->size(), 2u);
    // The segment's times follow its words.
    EXPECT_FLOAT_EQ(segments[0].end, segments[0].words->back().end);
    EXPECT_EQ(result->timings().totalTimestampAlignmentRuns, 1.0);
}

// Overrides both window hooks: one counts windows, the other rewrites the segments, and what it
// returns is what ends up in the result.
class HookedTask : public TranscribeTask {
public:
    using TranscribeTask::TranscribeTask;
    int preprocessed = 0;
    void windowPreprocess(const vd::ml::MultiArray&, std::int64_t, std::int64_t) override { ++preprocessed; }
    std::vector<TranscriptionSegment> windowPostProcess(std::int64_t, std::int64_t,
                                                        std::vector<TranscriptionSegment> segments) override {
        for (auto& s : segments) s.text = "[kept]";
        return segments;
    }
};

TEST(TranscribeTaskTest, HooksAndProgressReports) {
    const auto& v = test::tinyVocabulary();
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    Pipeline p(perWindow({{0.0f, {hello, hello, hello, v.endToken}}}));
    HookedTask task(TranscriptionTimings{}, p.progress, nullptr, p.encoder, p.features, p.seeker, p.decoder.decoder,
                    p.decoder.tokenizer);
    // Atomic because the reports arrive on executor threads while the test thread reads these
    // values. The -1 shows whether any report has stored a window.
    std::atomic<int> reports{0};
    std::atomic<std::int64_t> lastWindow{-1};
    const auto result = task.run(std::vector<float>(600000, 0.0f), DecodingOptions{},
                                 [&](const TranscriptionProgress& progress) -> std::optional<bool> {
                                     ++reports;
                                     lastWindow = progress.windowId;
                                     // No verdict either way, so decoding carries on through both
                                     // windows.
                                     return std::nullopt;
                                 });
    EXPECT_EQ(task.preprocessed, 2);
    EXPECT_EQ(result->segments()[0].text, "[kept]");
    // Progress reports run on the executor: wait for them a while.
    for (int i = 0; i < 500 && reports.load() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above gives up after 500 * 5 ms = 2.5 s, so missing reports fail here instead of
    // hanging the test.
    EXPECT_GE(reports.load(), 6);
    EXPECT_GE(lastWindow.load(), 0);
}

TEST(TranscribeTaskTest, CancellationStopsBeforeTheNextStage) {
    Pipeline p([](const DecoderStep&) { return test::tinyVocabulary().endToken; });
    vd::exec::CancelToken token;
    // Cancelled before run starts. The scope makes the token current for this thread, so run sees
    // it without a parameter and throws before any features are extracted.
    token.cancel();
    vd::exec::CancelScope scope(token);
    EXPECT_THROW(p.task()->run(std::vector<float>(100000, 0.0f), std::nullopt), vd::exec::CancelledError);
    EXPECT_EQ(p.features->calls, 0);
}

TEST(TranscribeTaskTest, DetectsTheLanguageBeforeEachAttemptOfAMultilingualModel) {
    const auto& v = test::tinyVocabulary();
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    // Position 0 with only the start of transcript fed is the detection step.
    Pipeline p([&](const DecoderStep& step) {
        if (step.position == 0) return v.language("fr");
        // Position 3 holds the last token of the multilingual prompt, so this is the first token
        // decoded as text; later positions end the window.
        if (step.position == 3) return hello;
        return step.position < 3 ? hello : v.endToken;
    });
    p.decoder.decoder->setModelMultilingual(true);
    const auto result = p.task()->run(std::vector<float>(100000, 0.0f),
                                      DecodingOptions{.usePrefillPrompt = true, .detectLanguage = true});
    EXPECT_EQ(result->language(), "fr");
    ASSERT_FALSE(result->segments().empty());
    // The detected language also goes into the decoding prompt, whose special tokens are kept in
    // the segment text.
    EXPECT_NE(result->segments()[0].text.find("<|fr|>"), std::string::npos);
}

}  // namespace
}  // namespace vd::whisper
