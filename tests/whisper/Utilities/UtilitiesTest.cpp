// The package's utilities: compression ratio and word normalisation, result
// shifting and merging, the result writers, the error type, model
// utilities and the small extensions.

#include "tests/whisper/support/LogCapture.hpp"
#include "platform/paths/Files.hpp"
#include "whisper/Utilities/Extensions.hpp"
#include "whisper/Utilities/ModelUtilities.hpp"
#include "whisper/Utilities/ResultWriter.hpp"
#include "whisper/Utilities/Signposts.hpp"
#include "whisper/Utilities/TextUtilities.hpp"
#include "whisper/Utilities/TranscriptionUtilities.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace vd::whisper {
namespace {

// Feeds small hand-made segments, words and audio buffers to the helpers around transcription and
// compares the text, times, files and log lines with exact values. Two builders supply the input:
// one makes a segment, the other wraps segments in a result with chosen pipeline times. Writer
// tests work in a temporary folder and assert that the write succeeded before reading back, since
// an unreadable file reads as an empty string here. Tests that look for log lines create their
// capture before the call that logs.
std::string readFile(const std::filesystem::path& path) { return vd::paths::readFileIfReadable(path).value_or(""); }

// Leaving out the words gives a segment with no word list at all, which differs from one with an
// empty list; the word cue test uses both.
TranscriptionSegment seg(std::int64_t id, float start, float end, std::string text,
                         std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.words = std::move(words);
    return s;
}

TEST(TextUtilitiesTest, CompressionRatio) {
    EXPECT_TRUE(std::isinf(TextUtilities::compressionRatio(std::string())));
    EXPECT_GT(TextUtilities::compressionRatio(std::vector<Token>(224, 50364)), 20.0f);
    std::vector<Token> varied;
    // The values run 0, 997, 1994 up to 49 × 997 = 48853, so the fifty tokens all differ and there
    // is little to compress.
    for (Token t = 0; t < 50; ++t) varied.push_back(t * 997 % 50000);
    EXPECT_LT(TextUtilities::compressionRatio(varied), 2.4f);
    // 2^40 does not fit in 32 bits, and such a token gives infinity instead of a ratio worked out
    // from a truncated value.
    EXPECT_TRUE(std::isinf(TextUtilities::compressionRatio(std::vector<Token>{1LL << 40})));
    EXPECT_GT(TextUtilities::compressionRatio(std::string(200, 'a')), 10.0f);
}

TEST(TextUtilitiesTest, Normalisation) {
    EXPECT_EQ(normalized("World!"), "world");
    // An apostrophe vanishes and joins its letters, while a hyphen becomes a space and parts the
    // word. Runs of spaces shrink to one and the ends are trimmed.
    EXPECT_EQ(normalized("  Don't  re-enter, "), "dont re enter");
    // Lowercasing has to reach beyond ASCII, or accented words would never match across
    // capitalisation.
    EXPECT_EQ(normalized("ÉCOLE"), "école");
}

TEST(TranscriptionUtilitiesTest, ShiftingSegments) {
    auto s = seg(0, 1, 2, "x", std::vector<WordTiming>{{"x", {1}, 1, 2, 1}});
    s.seek = 100;
    const auto shifted = TranscriptionUtilities::updateSegmentTimings(s, 1.5f);
    // Seek counts samples at 16 kHz while the other times are in seconds: 100 + 1.5 × 16000 =
    // 24100.
    EXPECT_EQ(shifted.seek, 24100);
    EXPECT_FLOAT_EQ(shifted.start, 2.5f);
    EXPECT_FLOAT_EQ((*shifted.words)[0].end, 3.5f);
    // A shift of 0.00001 s is 0.16 of a sample, which adds no whole sample to seek.
    EXPECT_EQ(TranscriptionUtilities::updateSegmentTimings(s, 0.00001f).seek, 100);
    // NaN has no sample count, so it is refused before it can reach the integer seek.
    EXPECT_THROW(TranscriptionUtilities::updateSegmentTimings(s, NAN), std::invalid_argument);
}

TEST(TranscriptionUtilitiesTest, FormattingAndCommonPrefixes) {
    // The text keeps its own leading space after the one the format adds, hence two spaces behind
    // the bracket.
    EXPECT_EQ(TranscriptionUtilities::formatSegments({seg(0, 0, 2.5f, " Hi")}, true),
              std::vector<std::string>{"[0.00 --> 2.50]  Hi"});
    EXPECT_EQ(TranscriptionUtilities::formatSegments({seg(0, 0, 2.5f, " Hi")}, false), std::vector<std::string>{" Hi"});
    const std::vector<WordTiming> a{{"Hello", {}, 0, 1, 1}, {"world", {}, 1, 2, 1}};
    // Times, capitals and punctuation all differ from the first list, so a match here shows that
    // only the normalised words are compared.
    const std::vector<WordTiming> b{{"hello", {}, 5, 6, 1}, {"World!", {}, 6, 7, 1}, {"again", {}, 7, 8, 1}};
    const auto prefix = TranscriptionUtilities::findLongestCommonPrefix(a, b);
    ASSERT_EQ(prefix.size(), 2u);
    // The prefix is taken from the second list, so it carries that list's spelling and times.
    EXPECT_EQ(prefix[1].word, "World!");
    EXPECT_EQ(TranscriptionUtilities::findLongestDifferentSuffix(a, b).front().word, "again");
    EXPECT_TRUE(TranscriptionUtilities::findLongestCommonPrefix({}, b).empty());
}

// The language is "de" so that it can be told apart from the "en" a merge falls back to when it
// has no results.
TranscriptionResultPtr timed(double start, double length, std::vector<TranscriptionSegment> segments,
                             std::string text) {
    TranscriptionTimings t;
    t.pipelineStart = start;
    t.fullPipeline = length;
    t.totalDecodingLoops = 10;
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), "de", t);
}

TEST(TranscriptionUtilitiesTest, MergingResults) {
    const auto overlapping = TranscriptionUtilities::mergeTranscriptionResults(
        {timed(0, 10, {seg(7, 0, 1, "a"), seg(8, 1, 2, "b"), seg(9, 2, 3, "c")}, "one"), nullptr,
         timed(5, 7, {seg(0, 0, 1, "d"), seg(1, 1, 2, "e"), seg(2, 2, 3, "f")}, "two")});
    // The null result adds no text but keeps its place in the join, so two separators stand
    // between the words.
    EXPECT_EQ(overlapping->text(), "one  two");
    // The runs cover 0 to 10 and 5 to 12, so the merged length is the span of 12 and not the sum
    // of 17. Counters such as the decoding loops are simply added.
    EXPECT_DOUBLE_EQ(overlapping->timings().fullPipeline, 12.0);
    EXPECT_DOUBLE_EQ(overlapping->timings().totalDecodingLoops, 20.0);
    EXPECT_EQ(overlapping->language(), "de");
    std::vector<std::int64_t> ids;
    for (const auto& s : overlapping->segments()) ids.push_back(s.id);
    // Incoming ids are dropped. The new id is the segment's position plus its result's position
    // among the non-null ones: 7, 8, 9 become 0, 1, 2, and the second result's 0, 1, 2 become 1,
    // 2, 3.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2, 1, 2, 3}));

    const auto apart =
        TranscriptionUtilities::mergeTranscriptionResults({timed(0, 10, {}, "a"), timed(20, 5, {}, "b")});
    // The idle gap from 10 to 20 is left out: 10 + 5 = 15, where the whole span would be 25.
    EXPECT_DOUBLE_EQ(apart->timings().fullPipeline, 15.0);

    const auto empty = TranscriptionUtilities::mergeTranscriptionResults({nullptr, nullptr, nullptr});
    EXPECT_EQ(empty->text(), "  ");
    EXPECT_EQ(empty->language(), "en");
    EXPECT_EQ(empty->timings().pipelineStart, 0.0);
    const auto confirmed = TranscriptionUtilities::mergeTranscriptionResults(
        {timed(0, 1, {}, "ignored")}, std::vector<WordTiming>{{" a", {}, 0, 1, 1}, {" b", {}, 1, 2, 1}});
    // Confirmed words replace the results' own text and are joined without a separator, because
    // each word brings its leading space.
    EXPECT_EQ(confirmed->text(), " a b");
}

TEST(ResultWriterTest, SubtitlesOfOneSegment) {
    vd::test::TempDir dir;
    TranscriptionResult result(" Hello", {seg(0, 0, 2.5f, " Hello")}, "en", TranscriptionTimings{});
    const auto srt = WriteSRT(dir.path().string()).write(result, "talk");
    ASSERT_TRUE(srt.isSuccess()) << srt.errorMessage();
    EXPECT_EQ(srt.value(), "file://" + (dir.path() / "talk.srt").string());
    // SRT numbers its cues, always shows hours and uses a comma before the milliseconds; VTT below
    // has a header, no numbers, a dot, and no hours for short times.
    EXPECT_EQ(readFile(dir.path() / "talk.srt"), "1\n00:00:00,000 --> 00:00:02,500\n Hello\n\n");
    ASSERT_TRUE(WriteVTT(dir.path().string()).write(result, "talk").isSuccess());
    EXPECT_EQ(readFile(dir.path() / "talk.vtt"), "WEBVTT\n\n00:00.000 --> 00:02.500\n Hello\n\n");
}

TEST(ResultWriterTest, WordCuesNumberOnAcrossSegments) {
    vd::test::TempDir dir;
    const std::vector<WordTiming> words{{" a", {}, 0, 1, 1}, {" b", {}, 1, 2, 1}, {" c", {}, 2, 3, 1}};
    // The three words take cues 1 to 3. The segment without words and the one with an empty list
    // each fall back to a single cue for the whole segment, numbered 4 and 5.
    TranscriptionResult result(
        "", {seg(0, 0, 3, " a b c", words), seg(1, 3, 4, " d"), seg(2, 4, 5, " e", std::vector<WordTiming>{})}, "en",
        TranscriptionTimings{});
    ASSERT_TRUE(WriteSRT(dir.path().string()).write(result, "w").isSuccess());
    const std::string srt = readFile(dir.path() / "w.srt");
    EXPECT_NE(srt.find("4\n00:00:03,000 --> 00:00:04,000\n d\n\n"), std::string::npos);
    EXPECT_NE(srt.find("5\n00:00:04,000 --> 00:00:05,000\n e\n\n"), std::string::npos);
    TranscriptionResult none("", {}, "en", TranscriptionTimings{});
    ASSERT_TRUE(WriteSRT(dir.path().string()).write(none, "none").isSuccess());
    EXPECT_EQ(readFile(dir.path() / "none.srt"), "");
    ASSERT_TRUE(WriteVTT(dir.path().string()).write(none, "none").isSuccess());
    EXPECT_EQ(readFile(dir.path() / "none.vtt"), "WEBVTT\n\n");
    ASSERT_TRUE(WriteJSON(dir.path().string()).write(none, "none").isSuccess());
    // With no segments the key still holds an empty array, so a reader can loop over it without a
    // special case.
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path() / "none.json"))["segments"], nlohmann::json::array());
}

TEST(ResultWriterTest, TimeFormats) {
    WriteSRT writer("/tmp");
    struct Case {
        float seconds;
        bool hours;
        const char* marker;
        const char* expected;
    };
    // Hours appear when asked for or when they are not zero, so 36000 s shows them even with the
    // flag off. Milliseconds are cut, not rounded: 59.9999 stays at 59,999 and never carries into
    // the next minute. 2.3 as a float lies just below 2.3, so it gives 299.
    for (const auto& c :
         {Case{725.5f, true, ",", "00:12:05,500"}, Case{65.25f, false, ".", "01:05.250"},
          Case{0, true, ",", "00:00:00,000"}, Case{0, false, ".", "00:00.000"}, Case{36000, false, ".", "10:00:00.000"},
          Case{59.9999f, true, ",", "00:00:59,999"}, Case{2.3f, true, ",", "00:00:02,299"}}) {
        EXPECT_EQ(writer.formatTime(c.seconds, c.hours, c.marker), c.expected) << c.seconds;
    }
    EXPECT_THROW(writer.formatTime(NAN, true, ","), std::domain_error);
}

TEST(ResultWriterTest, FailuresAreReportedNotThrown) {
    vd::test::TempDir dir;
    TranscriptionResult result("x", {seg(0, 0, 1, "x")}, "en", TranscriptionTimings{});
    EXPECT_FALSE(WriteSRT((dir.path() / "missing").string()).write(result, "x").isSuccess());
    // The writer must not create the folder it was given.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    auto bad = seg(0, 0, 1, "x");
    // JSON has no way to write infinity, so the writer has to report failure, and it must leave no
    // file behind.
    bad.compressionRatio = INFINITY;
    TranscriptionResult infinite("x", {bad}, "en", TranscriptionTimings{});
    const auto json = WriteJSON(dir.path().string()).write(infinite, "bad");
    EXPECT_FALSE(json.isSuccess());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.json"));
    // Slashes stay as they are while the space and the # are percent-encoded; a bare # would start
    // a URL fragment.
    EXPECT_EQ(fileURLText("/tmp/a b/c#d.srt"), "file:///tmp/a%20b/c%23d.srt");
}

TEST(WhisperErrorTest, EqualityAndLoggedDescription) {
    EXPECT_EQ(WhisperError::tokenizerUnavailable(), WhisperError::tokenizerUnavailable());
    EXPECT_FALSE(WhisperError::tokenizerUnavailable("a") == WhisperError::tokenizerUnavailable("b"));
    // Equality takes in both the case and the message, so the same text under another case is a
    // different error.
    EXPECT_FALSE(WhisperError::tokenizerUnavailable("a") == WhisperError::modelsUnavailable("a"));
    test::LogCapture capture(Logging::LogLevel::error);
    const auto error = WhisperError::modelsUnavailable();
    EXPECT_EQ(error.errorDescription(), "Models are unavailable");
    error.errorDescription();
    // Each request for the description logs it once, and creating the error logs nothing: two
    // calls, two lines.
    EXPECT_EQ(capture.count("Models are unavailable"), 2u);
    EXPECT_EQ(caseName(error.code()), "modelsUnavailable");
}

TEST(ModelUtilitiesTest, VariantFromDimensions) {
    struct Case {
        std::int64_t logits, encoder;
        ModelVariant variant;
    };
    // The vocabulary size is looked at first: 51864 means English-only and 51866 means large-v3
    // whatever the width. The encoder width then picks the size, and a width with no match, such
    // as 999 or 1280 for English-only, ends at base.
    for (const auto& c : {Case{51865, 1280, ModelVariant::largev2}, Case{51866, 384, ModelVariant::largev3},
                          Case{51864, 1280, ModelVariant::baseEn}, Case{51864, 384, ModelVariant::tinyEn},
                          Case{51865, 768, ModelVariant::small}, Case{51865, 999, ModelVariant::base}}) {
        EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.encoder), c.variant) << c.logits << "/" << c.encoder;
    }
    test::LogCapture capture(Logging::LogLevel::error);
    EXPECT_EQ(ModelUtilities::detectVariant(50000, 512), ModelVariant::base);
    EXPECT_TRUE(capture.contains("Unrecognized vocabulary size: 50000, defaulting to base variant"));
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev3), "openai/whisper-large-v3");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::smallEn), "openai/whisper-small.en");
}

TEST(ModelUtilitiesTest, ModelNamesFromRepositoryFiles) {
    // Only the model folder in front of the slash counts, so top-level files drop out. The order
    // goes by model size and not by alphabet.
    EXPECT_EQ(ModelUtilities::formatModelFiles({"openai_whisper-large-v3/AudioEncoder.mlmodelc/model.mil",
                                                "openai_whisper-base/config.json", "openai_whisper-base.en/x",
                                                "distil-whisper_distil-large-v3/y", "README.md", "config.json"}),
              (std::vector<std::string>{"openai_whisper-base", "openai_whisper-base.en",
                                        "distil-whisper_distil-large-v3", "openai_whisper-large-v3"}));
    EXPECT_EQ(ModelUtilities::formatModelFiles({"openai_whisper-medium/x", "openai_whisper-tiny/x"}),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-medium"}));
    EXPECT_TRUE(ModelUtilities::formatModelFiles({}).empty());
    EXPECT_EQ(ModelUtilities::modelSupport("Mac14,2").defaultModel, "openai_whisper-large-v3-v20240930");
    EXPECT_EQ(ModelUtilities::defaultAndDisabledModels("iPad13,1").second.size(), 16u);
}

TEST(ExtensionsTest, AppendingFrames) {
    const auto mono = *vd::media::AudioFormat::makeFloat(16000, 1);
    auto source = *vd::media::PcmBuffer::make(mono, 200);
    source.setFrameLength(200);
    // Each sample holds its own index, so a copied value tells which source frame it came from.
    for (int i = 0; i < 200; ++i) source.floatChannelData(0)[i] = static_cast<float>(i);
    auto receiver = *vd::media::PcmBuffer::make(mono, 100);
    receiver.setFrameLength(40);
    test::LogCapture capture;
    // The receiver has 100 - 40 = 60 frames left, so the 100 asked for are cut to 60 and the call
    // still succeeds. Source frames 10 to 69 land at 40 to 99.
    EXPECT_TRUE(appendContents(receiver, source, 10, 100));
    EXPECT_EQ(receiver.frameLength(), 100u);
    EXPECT_EQ(receiver.floatChannelData(0)[40], 10.0f);
    EXPECT_EQ(receiver.floatChannelData(0)[99], 69.0f);
    EXPECT_TRUE(capture.contains("Insufficient space in buffer, reducing frame count to fit"));
    auto room = *vd::media::PcmBuffer::make(mono, 300);
    // 100 + 100 reaches exactly the source's 200 frames and is allowed; starting at 101 would need
    // 201. The receiver still has room then, so the refusal comes from the source alone.
    EXPECT_TRUE(appendContents(room, source, 100, 100));
    EXPECT_FALSE(appendContents(room, source, 101, 100));
    EXPECT_TRUE(capture.contains("Insufficient audio in buffer"));
    auto stereo = *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 2), 10);
    EXPECT_FALSE(appendContents(stereo, source, 0, 1));
    EXPECT_TRUE(capture.contains("Format mismatch"));
}

TEST(ExtensionsTest, SmallHelpers) {
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|a|b|>"), "a|b");
    // The start time alone decides: a different id, end and text still match, while a start of 1.5
    // instead of 1 does not.
    EXPECT_TRUE(containsSegment({seg(0, 1, 2, "x")}, seg(5, 1, 9, "other")));
    EXPECT_FALSE(containsSegment({seg(0, 1, 2, "x")}, seg(0, 1.5f, 2, "x")));
    const auto optional =
        toOptionalArrays({TranscriptionOutcome::success({}),
                          TranscriptionOutcome::failure(std::make_exception_ptr(std::runtime_error("x")))});
    // A failure keeps its place as an empty optional, so indexes still line up with the inputs; a
    // success with no results still holds a value.
    ASSERT_EQ(optional.size(), 2u);
    EXPECT_TRUE(optional[0].has_value());
    EXPECT_FALSE(optional[1].has_value());
    // Signposts are cheap when off and never fail.
    SignpostIntervalState state = beginSignpost("Decode", Signposts::transcribeTask());
    endSignpost("Decode", state, Signposts::transcribeTask());
    // Ending the same interval a second time must do no harm; the test passes by getting through
    // the call.
    endSignpost("Decode", state, Signposts::transcribeTask());
}

}  // namespace
}  // namespace vd::whisper
