// Decoding options with their JSON form and clip preparation, the decoder's
// step state, the fallback rule and the transcription result records.

#include "tests/support/CommaLocale.hpp"
#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Models/DecodingOptions.hpp"
#include "whisper/Core/Models/DecodingRecords.hpp"
#include "whisper/Core/Models/TranscriptionRecords.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"

#include "platform/json/Json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace vd::whisper {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// These tests take the decoding options and the transcription records through their JSON forms and
// back, and check the calculations built on them: clip ranges in samples, the choice of a
// fallback, the decoder's masks and the timing figures. Reading is strict: a missing required key,
// a wrong type or an unknown enum value throws JsonError. Writing leaves out most optional values
// that are unset, so several tests look at which keys are present and not just at their values.
// Expected numbers are mostly exact, which works because inputs such as 0.25 and 0.5 have exact
// binary forms.
TEST(DecodingOptionsTest, DefaultsAndTheirJson) {
    const DecodingOptions o;
    EXPECT_FALSE(o.shouldDetectLanguage());
    EXPECT_TRUE(o.supressTokens.empty());
    EXPECT_EQ(o.concurrentWorkerCount, 16);
    EXPECT_EQ(o.sampleLength, 224);
    const auto j = nlohmann::json::parse(toJsonString(o));
    for (const char* absent :
         {"language", "maxInitialTimestamp", "maxWindowSeek", "promptTokens", "prefixTokens", "chunkingStrategy"})
        EXPECT_FALSE(j.contains(absent)) << absent;
    // The thresholds are optional too, but have default values and so are written. detectLanguage
    // is written although it wasn't set here.
    for (const char* present : {"compressionRatioThreshold", "logProbThreshold", "firstTokenLogProbThreshold",
                                "noSpeechThreshold", "supressTokens", "detectLanguage"})
        EXPECT_TRUE(j.contains(present)) << present;
    EXPECT_EQ(j["task"].dump(), R"({"transcribe":{}})");
    // The float is written in its short form, not with the digits it gains when widened to double.
    EXPECT_EQ(j["temperatureIncrementOnFallback"].dump(), "0.2");
    // Keys come in field order.
    const std::string text = toJsonString(o);
    // The order is checked in the text because the parsed object sorts its keys. Sorted keys would
    // put "task" before "verbose" and "concurrentWorkerCount" before "noSpeechThreshold", so both
    // checks tell field order from sorted order.
    EXPECT_LT(text.find("\"verbose\""), text.find("\"task\""));
    EXPECT_LT(text.find("\"noSpeechThreshold\""), text.find("\"concurrentWorkerCount\""));
}

// The JSON a German user's program writes holds the same numbers: read back
// through strtod, "0.2" became 0 under a comma locale.
TEST(DecodingOptionsTest, TheirJsonKeepsItsNumbersUnderACommaLocale) {
    DecodingOptions o;
    o.temperature = 0.5f;
    o.clipTimestamps = {1.25f, 30.5f};
    // This text is written before the locale changes and serves as the reference.
    const std::string inC = toJsonString(o);
    const vd::test::CommaLocale german;
    if (!german.unavailable().empty()) GTEST_SKIP() << german.unavailable();
    const std::string text = toJsonString(o);
    EXPECT_EQ(text, inC);
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["temperature"].dump(), "0.5");
    EXPECT_EQ(j["temperatureIncrementOnFallback"].dump(), "0.2");
    EXPECT_EQ(j["clipTimestamps"].dump(), "[1.25,30.5]");
}

// An unset detectLanguage follows the opposite of usePrefillPrompt; an explicit value wins over
// that.
TEST(DecodingOptionsTest, DetectionFollowsThePrefillPromptUnlessSet) {
    DecodingOptions o{.usePrefillPrompt = false};
    EXPECT_TRUE(o.shouldDetectLanguage());
    o.detectLanguage = false;
    EXPECT_FALSE(o.shouldDetectLanguage());
}

// Comparing two texts alone would miss a field that neither writing nor reading handles, so some
// fields are also checked directly. The compression threshold matters most here: it has a default,
// and an unset value must come back unset rather than as that default.
TEST(DecodingOptionsTest, RoundTripsEveryField) {
    DecodingOptions o{.verbose = true,
                      .task = DecodingTask::translate,
                      .language = "de",
                      .temperature = 0.4f,
                      .maxInitialTimestamp = 1.0f,
                      .maxWindowSeek = 16000,
                      .clipTimestamps = {1.5f, 3.0f},
                      .promptTokens = std::vector<Token>{1, 2},
                      .prefixTokens = std::vector<Token>{3},
                      .supressTokens = {9},
                      .compressionRatioThreshold = std::nullopt,
                      .chunkingStrategy = ChunkingStrategy::vad};
    const DecodingOptions back = decodingOptionsFromJsonString(toJsonString(o));
    EXPECT_EQ(toJsonString(back), toJsonString(o));
    EXPECT_EQ(back.task, DecodingTask::translate);
    EXPECT_EQ(back.compressionRatioThreshold, std::nullopt);
    EXPECT_EQ(back.chunkingStrategy, ChunkingStrategy::vad);
}

TEST(DecodingOptionsTest, ReadingNeedsEveryRequiredKey) {
    // Each case starts from complete, valid JSON and changes one thing, so an exception can be put
    // down to that change.
    auto j = nlohmann::json::parse(toJsonString(DecodingOptions{}));
    for (const char* key : {"windowClipTime", "detectLanguage", "supressTokens", "task"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<DecodingOptions>(), vd::json::JsonError) << key;
    }
    // The key is spelt with one p, and the usual spelling isn't accepted in its place. Correcting
    // the name would make JSON that is already stored unreadable.
    auto misspelt = j;
    misspelt["suppressTokens"] = misspelt["supressTokens"];
    misspelt.erase("supressTokens");
    EXPECT_THROW(misspelt.get<DecodingOptions>(), vd::json::JsonError);
    // A number in quotes isn't converted.
    auto wrongType = j;
    wrongType["sampleLength"] = "224";
    EXPECT_THROW(wrongType.get<DecodingOptions>(), vd::json::JsonError);
    // For an optional field, null reads the same as no value.
    auto nullOptional = j;
    nullOptional["language"] = nullptr;
    EXPECT_EQ(nullOptional.get<DecodingOptions>().language, std::nullopt);
}

// Just the known case names are counted: "other" beside "transcribe" is ignored, while two known
// names or none are refused. The value must be an object, but what it contains doesn't matter.
TEST(DecodingTaskTest, ExactlyOneCaseKey) {
    struct Case {
        const char* json;
        std::optional<DecodingTask> expected;
    };
    for (const auto& c : {Case{R"({"translate":{}})", DecodingTask::translate},
                          Case{R"({"translate":{"x":1}})", DecodingTask::translate},
                          Case{R"({"transcribe":{},"other":1})", DecodingTask::transcribe}, Case{R"({})", std::nullopt},
                          Case{R"({"transcribe":{},"translate":{}})", std::nullopt},
                          Case{R"("transcribe")", std::nullopt}, Case{R"({"transcribe":1})", std::nullopt}}) {
        const auto j = nlohmann::json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(j.get<DecodingTask>(), *c.expected) << c.json;
        } else {
            EXPECT_THROW(j.get<DecodingTask>(), vd::json::JsonError) << c.json;
        }
    }
    // The table above already establishes that an empty object throws; this part looks at the
    // message and the code.
    try {
        nlohmann::json::parse("{}").get<DecodingTask>();
    } catch (const vd::json::JsonError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        EXPECT_EQ(e.code(), vd::json::JsonError::Code::typeMismatch);
    }
}

// Names are matched with their case, so "VAD" isn't accepted for "vad".
TEST(ChunkingStrategyTest, RawValues) {
    EXPECT_EQ(nlohmann::json("vad").get<ChunkingStrategy>(), ChunkingStrategy::vad);
    EXPECT_THROW(nlohmann::json("VAD").get<ChunkingStrategy>(), vd::json::JsonError);
    EXPECT_EQ(nlohmann::json(ChunkingStrategy::none).dump(), "\"none\"");
    EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
}

// Times are paired up as start and end and multiplied by 16000; a start without an end runs to the
// end of the audio. So {0, 2, 5} gives 0–32000 and 80000–100000. Without any times the whole audio
// is one clip. Reversed and negative times pass through unchanged, so a caller can receive a clip
// whose end lies before its start.
TEST(DecodingOptionsTest, SeekClips) {
    using Clips = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::vector<float> times;
        Clips expected;
    };
    for (const auto& c :
         {Case{{}, {{0, 100000}}}, Case{{1.5f}, {{24000, 100000}}}, Case{{0, 2, 5}, {{0, 32000}, {80000, 100000}}},
          Case{{2.0f, 1.0f}, {{32000, 16000}}}, Case{{0.5f, -1.0f}, {{8000, -16000}}}}) {
        DecodingOptions o{.clipTimestamps = c.times};
        EXPECT_EQ(o.prepareSeekClips(100000), c.expected);
    }
    // Infinity has no integer sample index, so it is refused before any conversion.
    DecodingOptions bad{.clipTimestamps = {std::numeric_limits<float>::infinity()}};
    EXPECT_THROW(bad.prepareSeekClips(10), std::invalid_argument);
}

TEST(DecodingFallbackTest, FirstMatchingRuleDecides) {
    const DecodingOptions o;
    struct Case {
        bool firstTooLow;
        float noSpeech, ratio, avg;
        std::optional<std::pair<bool, std::string>> expected;
    };
    // A comparison with NaN is false, so a NaN figure never triggers its own rule and the
    // remaining rules still apply.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c : std::vector<Case>{
             {true, 0.9f, 0, 0, std::pair{true, "firstTokenLogProbThreshold"}},
             {false, 0.7f, 3.0f, -2.0f, std::pair{false, "silence"}},
             // What the seeker drops as silence is not decoded again, also
             // after a first token too unlikely; confident text is no silence.
             {true, 0.7f, 0, -2.0f, std::pair{false, "silence"}},
             {false, 0.7f, 3.0f, -0.5f, std::pair{true, "compressionRatioThreshold"}},
             {false, 0.6f, 2.4f, -1.0f, std::nullopt},
             {false, 0.1f, 2.5f, -0.5f, std::pair{true, "compressionRatioThreshold"}},
             {false, 0.1f, nan, -1.5f, std::pair{true, "logProbThreshold"}},
             {false, 0.1f, 1.0f, nan, std::nullopt},
         }) {
        const auto fallback = DecodingFallback::make(o, c.firstTooLow, c.noSpeech, c.ratio, c.avg);
        // Ending the test on a mismatch here keeps the lines below from reading an empty expected
        // value.
        ASSERT_EQ(fallback.has_value(), c.expected.has_value());
        if (fallback) {
            EXPECT_EQ(fallback->needsFallback, c.expected->first);
            EXPECT_EQ(fallback->fallbackReason, c.expected->second);
        }
    }
    // With every threshold switched off, even extreme figures give no fallback.
    const DecodingOptions none{
        .compressionRatioThreshold = std::nullopt, .logProbThreshold = std::nullopt, .noSpeechThreshold = std::nullopt};
    EXPECT_FALSE(DecodingFallback::make(none, false, 1.0f, 100.0f, -100.0f));
}

// The padding mask starts fully blocked at −10000 and the update mask at zero, the state before
// any token has been decoded. LENGTH sets the width of both.
DecodingInputs inputsWithMasks(std::int64_t length) {
    return DecodingInputs(
        {1}, MultiArray({1}, DataType::int32), MultiArray({1}, DataType::int32),
        MultiArray({1, 2, 1, length}, DataType::float16), MultiArray({1, 2, 1, length}, DataType::float16),
        MultiArray({length, 3}, DataType::float16), makeMultiArray({1, length}, DataType::int32, 0.0),
        makeMultiArray({1, length}, DataType::float16, kHalfMinusTenThousand),
        MultiArray({1, 2, 1, length}, DataType::float16), MultiArray({1, 2, 1, length}, DataType::float16));
}

// Reading everything as double lets the int32 and float16 masks be compared in the same way.
// −10000 is a multiple of 8, the spacing of half floats at that size, so it is held exactly.
std::vector<double> values(const MultiArray& array) {
    std::vector<double> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(array.get(i));
    return out;
}

// After a reset, the padding mask is open up to and including the prefilled position, and the
// update mask marks that position. With 3 prefilled, entries 0 to 3 are open and entry 3 is
// marked. A position past the end, such as 9 of 8, opens everything and marks the last entry; −1
// opens and marks nothing. The cache length takes the given number as it is, even then.
TEST(DecodingInputsTest, ResetRewindsTheMasks) {
    struct Case {
        std::int64_t prefilled, context;
        std::vector<double> padding, update;
    };
    const double m = -10000;
    for (const auto& c : std::vector<Case>{
             {3, 8, {0, 0, 0, 0, m, m, m, m}, {0, 0, 0, 1, 0, 0, 0, 0}},
             {9, 8, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}},
             {-1, 8, {m, m, m, m, m, m, m, m}, {0, 0, 0, 0, 0, 0, 0, 0}},
             // A context longer than the masks stops at their end.
             {2, 224, {0, 0, 0, m, m, m, m, m}, {0, 0, 1, 0, 0, 0, 0, 0}},
         }) {
        auto inputs = inputsWithMasks(8);
        // One entry is opened beforehand, so the rows expecting −10000 there show that reset
        // blocks positions again and doesn't merely open them.
        inputs.decoderKeyPaddingMask.set(7, 0.0);
        inputs.reset(c.prefilled, c.context);
        EXPECT_EQ(inputs.cacheLength.get(0), static_cast<double>(c.prefilled));
        EXPECT_EQ(values(inputs.decoderKeyPaddingMask), c.padding) << c.prefilled << "/" << c.context;
        EXPECT_EQ(values(inputs.kvCacheUpdateMask), c.update) << c.prefilled << "/" << c.context;
    }
    // A context of zero still sets the cache length but leaves the padding mask alone.
    auto untouched = inputsWithMasks(4);
    untouched.reset(2, 0);
    EXPECT_EQ(untouched.cacheLength.get(0), 2.0);
    EXPECT_EQ(values(untouched.decoderKeyPaddingMask), (std::vector<double>{m, m, m, m}));
}

TranscriptionSegment segment(std::int64_t id, float start, float end, std::string text) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.tokens = {50364, 10};
    // There is one map per token, from token id to log probability.
    s.tokenLogProbs = {{{50364, -0.25f}}, {{10, -0.5f}}};
    return s;
}

// A result writes seekTime as null when it is unset and needs the key when read. The plain struct
// omits the key and accepts its absence, so the two forms can't be swapped freely. Unset words are
// left out in both directions.
TEST(TranscriptionResultTest, JsonForms) {
    TranscriptionResult result(" Hello", {segment(0, 0, 2.5f, " Hello")}, "en", TranscriptionTimings{});
    const nlohmann::json j = result;
    EXPECT_TRUE(j.contains("seekTime"));
    EXPECT_TRUE(j["seekTime"].is_null());
    EXPECT_FALSE(j["segments"][0].contains("words"));
    // JSON object keys are strings, so the token id is written as text and has to be parsed back;
    // a key such as "x1" therefore fails below.
    EXPECT_EQ(j["segments"][0]["tokenLogProbs"][0].dump(), R"({"50364":-0.25})");
    EXPECT_TRUE(j["segments"][0].contains("avgLogprob"));
    const auto back = transcriptionResultFromJson(j);
    EXPECT_EQ(back->segments(), result.segments());
    EXPECT_EQ(back->seekTime(), std::nullopt);
    EXPECT_EQ(back->timings(), TranscriptionTimings{});

    auto noSeek = j;
    noSeek.erase("seekTime");
    EXPECT_THROW(transcriptionResultFromJson(noSeek), vd::json::JsonError);
    EXPECT_NO_THROW(noSeek.get<TranscriptionResultStruct>());
    const nlohmann::json structJson = TranscriptionResultStruct{" Hello", {}, "en", {}, std::nullopt};
    EXPECT_FALSE(structJson.contains("seekTime"));

    auto badKey = j;
    badKey["segments"][0]["tokenLogProbs"][0] = {{"x1", -0.25}};
    EXPECT_THROW(transcriptionResultFromJson(badKey), vd::json::JsonError);
    // Timings have no optional entries to fall back on here: one missing figure makes the whole
    // result unreadable.
    auto missingTiming = j;
    missingTiming["timings"].erase("fullPipeline");
    EXPECT_THROW(transcriptionResultFromJson(missingTiming), vd::json::JsonError);
}

// A file's bad value is quoted short and printable, however long it is.
TEST(TranscriptionResultTest, BadValuesAreQuotedShort) {
    // The control character checks the escaping and the 100000 letters check the shortening.
    const std::string huge = "x\x01" + std::string(100'000, 'y');
    nlohmann::json badKey = TranscriptionSegment{};
    badKey["tokenLogProbs"] = {{{huge, -0.25}}};
    auto options = nlohmann::json::parse(toJsonString(DecodingOptions{}));
    options["chunkingStrategy"] = huge;
    // The bad value enters once as an object key and once as an enum name, and both readers must
    // treat it alike: dataCorrupted, a message under 120 characters, and the control byte shown as
    // visible text.
    for (const auto& read : std::vector<std::function<void()>>{[&] { (void)badKey.get<TranscriptionSegment>(); },
                                                               [&] { (void)options.get<DecodingOptions>(); }}) {
        try {
            read();
            ADD_FAILURE() << "accepted";
        } catch (const vd::json::JsonError& e) {
            EXPECT_EQ(e.code(), vd::json::JsonError::Code::dataCorrupted);
            const std::string message = e.what();
            EXPECT_LT(message.size(), 120u);
            EXPECT_NE(message.find("x\\x01yyy"), std::string::npos) << message;
        }
    }
}

// Left to itself, the JSON library would write infinity as null, and the value would be lost
// without notice. Writing therefore has to fail with a domain_error.
TEST(TranscriptionResultTest, NonFiniteNumbersCannotBeWritten) {
    auto s = segment(0, 0, 1, "x");
    s.compressionRatio = std::numeric_limits<float>::infinity();
    TranscriptionResult result("x", {s}, "en", TranscriptionTimings{});
    EXPECT_THROW((void)nlohmann::json(result).dump(), std::domain_error);
}

// Words are gathered in segment order, and the middle segment, which has none, adds nothing: 2 + 0
// + 1 = 3.
TEST(TranscriptionResultTest, WordsAndLogs) {
    auto a = segment(5, 0, 1, " a");
    a.words = std::vector<WordTiming>{{" a", {1}, 0, 0.5f, 0.9f}, {" b", {2}, 0.5f, 1, 0.8f}};
    auto b = segment(6, 2.5f, 7, " c");
    b.words = std::vector<WordTiming>{{" c", {3}, 2.5f, 7, 0.7f}};
    TranscriptionResult result(" a c", {a, segment(9, 1, 2, " none"), b}, "en", TranscriptionTimings{});
    ASSERT_EQ(result.allWords().size(), 3u);
    EXPECT_EQ(result.allWords()[2].word, " c");

    test::LogCapture capture;
    result.logSegments();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The number is the segment's position in the list, not its id, which is 6 here. The second
    // space before the c belongs to the segment's own text.
    EXPECT_EQ(lines[2], "[Segment 2] [2.50 --> 7.00]  c");
}

// Fresh timings hold DBL_MAX as the start, yet the report must show 0.00 for the first token
// rather than a huge number. The audio length starts at 0.001 instead of 0, so dividing by it
// stays defined and the real-time factor comes out as 0.
TEST(TranscriptionTimingsTest, FreshReportAndDerivedFigures) {
    TranscriptionTimings t;
    EXPECT_EQ(t.pipelineStart, DBL_MAX);
    EXPECT_EQ(t.inputAudioSeconds, 0.001);
    TranscriptionResult fresh("", {}, "en", t);
    const std::string report = fresh.timingsReport();
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 30);
    EXPECT_NE(report.find("Time to first token:           0.00 seconds"), std::string::npos);
    EXPECT_NE(report.find("Real Time Factor:              0.000"), std::string::npos);
    EXPECT_NE(report.find("Fallbacks:                     0.0"), std::string::npos);
    t.fullPipeline = 2;
    t.inputAudioSeconds = 10;
    // Ten seconds of audio processed in two gives a speed factor of 10 / 2 = 5; the real-time
    // factor is the inverse, 0.2.
    EXPECT_DOUBLE_EQ(t.speedFactor(), 5.0);
    EXPECT_DOUBLE_EQ(t.realTimeFactor(), 0.2);
}

TEST(TranscriptionSegmentTest, EqualityIsFieldByField) {
    auto a = segment(0, 0, 1, "x");
    auto b = a;
    EXPECT_EQ(a, b);
    b.noSpeechProb = 0.1f;
    EXPECT_NE(a, b);
    // Floats are compared directly, so a segment holding NaN isn't equal even to itself. Code that
    // looks for a segment by equality can't find such a one.
    a.avgLogprob = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(a, a);
}

}  // namespace
}  // namespace vd::whisper
