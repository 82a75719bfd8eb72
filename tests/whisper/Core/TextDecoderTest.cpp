// The key-value-cache decoder over a scripted model: the prompt layout and
// prefill, the decoding loop with its cache, masks, stop rules and result,
// early stopping from the progress callback, and language detection.

#include "tests/whisper/Core/DecoderTestSupport.hpp"
#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace vd::whisper {
namespace {

using test::DecoderStep;
using test::ScriptedDecoder;
using vd::ml::DataType;
using vd::ml::MultiArray;

// Built once and shared by const reference. The tests never set its values, since the scripts
// decide the scores from the step and not from the audio.
const MultiArray& encoderOutput() {
    static const MultiArray array({1, 1, 1, 100}, DataType::float16);
    return array;
}

// Temperature 0 makes the sampler take the best score, so the decoded tokens follow the script
// without chance. The end token comes from the same vocabulary as the script's.
GreedyTokenSampler greedy(const ScriptedDecoder& s, DecodingOptions o = {}) {
    return GreedyTokenSampler(Half::fromFloat(0.0f), s.v.endToken, std::move(o));
}

TEST(DecoderPromptTest, LayoutsByModelAndOptions) {
    ScriptedDecoder s([](const DecoderStep&) { return 0; });
    const auto& v = s.v;
    struct Case {
        const char* name;
        bool multilingual;
        std::optional<DecodingOptions> options;
        std::vector<Token> expected;
    };
    std::vector<Token> longPrompt;
    for (Token t = 0; t < 150; ++t) longPrompt.push_back(t);
    longPrompt[145] = v.endToken;  // special tokens are dropped
    // The last 111 of the ids 0–149 are 39–149; without the special one at 145, 110 remain behind
    // the start-of-previous marker.
    std::vector<Token> expectedPrevious{v.startOfPrevious};
    for (Token t = 39; t < 150; ++t)
        if (t != 145) expectedPrevious.push_back(t);
    std::vector<Token> prefix;
    // 120 prefix tokens are more than fit: only the last 112, ids 8–119, are expected, which is
    // half of the 224 positions.
    for (Token t = 0; t < 120; ++t) prefix.push_back(t);
    const std::vector<Case> cases{
        {"no options", true, std::nullopt, {v.startOfTranscript}},
        {"English-only", false, DecodingOptions{}, {v.startOfTranscript, v.timeBegin}},
        {"English-only without timestamps",
         false,
         DecodingOptions{.withoutTimestamps = true},
         {v.startOfTranscript, v.noTimestamps}},
        {"multilingual French translation",
         true,
         DecodingOptions{.task = DecodingTask::translate, .language = "fr"},
         {v.startOfTranscript, v.language("fr"), v.translate, v.timeBegin}},
        {"unknown language code",
         true,
         DecodingOptions{.language = "xx"},
         {v.startOfTranscript, v.language("en"), v.transcribe, v.timeBegin}},
    };
    for (const auto& c : cases) {
        // The flag is set before the prefill because it decides the layout: only a multilingual
        // model gets language and task tokens. Each row needs inputs of its own, since the prefill
        // rewrites the initial prompt.
        s.decoder->setModelMultilingual(c.multilingual);
        auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
        s.decoder->prefillDecoderInputs(*inputs, c.options);
        EXPECT_EQ(inputs->initialPrompt, c.expected) << c.name;
    }
    s.decoder->setModelMultilingual(false);
    auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*inputs, DecodingOptions{.promptTokens = longPrompt, .prefixTokens = prefix});
    // The full order is earlier text, start of transcript, timestamp token, prefix. Language and
    // task are absent because the model was just set to English-only.
    std::vector<Token> expected = expectedPrevious;
    expected.push_back(v.startOfTranscript);
    expected.push_back(v.timeBegin);
    for (Token t = 8; t < 120; ++t) expected.push_back(t);
    EXPECT_EQ(inputs->initialPrompt, expected);
}

TEST(DecoderInputsTest, ArraysAreSizedFromTheModel) {
    ScriptedDecoder s([](const DecoderStep&) { return 0; });
    const auto inputs = s.decoder->prepareDecoderInputs({1});
    // The scripted model has a cache width of 4 and 224 positions; the alignment weights keep one
    // row of 100 frames per position.
    EXPECT_EQ(inputs->keyCache.shape(), (std::vector<std::int64_t>{1, 4, 1, 224}));
    EXPECT_EQ(inputs->alignmentWeights.shape(), (std::vector<std::int64_t>{224, 100}));
    // The update mask holds a single 1 at the position to be written next. The padding mask works
    // by addition to the attention scores: 0 leaves a position visible, -10000 hides it.
    EXPECT_EQ(inputs->kvCacheUpdateMask.get(0), 1.0);
    EXPECT_EQ(inputs->kvCacheUpdateMask.get(1), 0.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.get(0), 0.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.get(1), -10000.0);
    // A decoder without a model has no cache width to size the arrays from. FAIL() records a
    // failure and returns, so the catch block sees only what the call throws.
    TextDecoder empty;
    try {
        empty.prepareDecoderInputs({1});
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "Unable to determine kvCacheEmbedDim");
    }
    // A cache shorter than a window is refused, not written past.
    ScriptedDecoder shortCache([](const DecoderStep&) { return 0; }, nullptr, {.cacheLength = 64});
    EXPECT_THROW(shortCache.decoder->prepareDecoderInputs({1}), WhisperError);
}

// Stands in for the prefill model: it records the task and language it was asked for and answers
// with constant caches. Keys are 7 and values 8, so a mix-up of the two would show.
class FakePrefillModel : public vd::ml::Model {
public:
    explicit FakePrefillModel(std::int64_t positions) : positions_(positions) {}
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions&) override {
        lastTask = inputs.featureValue("task")->multiArrayValue()->get(0);
        lastLanguage = inputs.featureValue("language")->multiArrayValue()->get(0);
        // The length of the last dimension tells the decoder how many cache positions come
        // prefilled.
        return vd::ml::DictionaryFeatureProvider(
            {{"key_cache_prefill", makeMultiArray({1, 4, 1, positions_}, DataType::float16, 7.0)},
             {"value_cache_prefill", makeMultiArray({1, 4, 1, positions_}, DataType::float16, 8.0)}});
    }
    // Neither a task nor a language id is negative, so -1 shows that predict was not called.
    double lastTask = -1, lastLanguage = -1;

private:
    std::int64_t positions_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

TEST(DecoderPromptTest, PrefillFillsTheFirstCachePositions) {
    ScriptedDecoder s([](const DecoderStep&) { return 0; });
    s.decoder->setModelMultilingual(true);
    auto holder = std::make_shared<TextDecoderContextPrefill>();
    auto fake = std::make_shared<FakePrefillModel>(3);
    holder->setModel(fake);
    s.decoder->setPrefillData(holder);
    auto inputs = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    // The multilingual prompt has four tokens: start of transcript, language, task and timestamp.
    // The three prefilled positions cover all but the last, which is where decoding begins.
    s.decoder->prefillDecoderInputs(*inputs, DecodingOptions{.task = DecodingTask::translate, .language = "de"});
    EXPECT_EQ(inputs->cacheLength.get(0), 3.0);
    // The mask opens one position more than was prefilled, because the step about to run also
    // attends to its own slot, 3. The update mask's single 1 moves from 0 to 3 for the same
    // reason.
    for (std::int64_t j = 0; j <= 3; ++j) EXPECT_EQ(inputs->decoderKeyPaddingMask.get(j), 0.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.get(4), -10000.0);
    EXPECT_EQ(inputs->kvCacheUpdateMask.get(3), 1.0);
    EXPECT_EQ(inputs->kvCacheUpdateMask.get(0), 0.0);
    EXPECT_EQ(inputs->keyCache.get({0, 0, 0, 2}), 7.0);
    EXPECT_EQ(inputs->valueCache.get({0, 3, 0, 0}), 8.0);
    // The model receives translation as 1, and the language as its token id.
    EXPECT_EQ(fake->lastTask, 1.0);
    EXPECT_EQ(fake->lastLanguage, static_cast<double>(s.v.language("de")));

    // With a previous-text prompt no prefill runs; an empty holder logs.
    auto withPrompt = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*withPrompt, DecodingOptions{.promptTokens = std::vector<Token>{5}});
    EXPECT_EQ(withPrompt->cacheLength.get(0), 0.0);
    // The holder stays attached to the decoder but has no model any more. That must be logged and
    // leave the cache length at 0, without an exception, so decoding can still start from position
    // 0.
    holder->unloadModel();
    test::LogCapture capture(Logging::LogLevel::error);
    auto none = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*none, DecodingOptions{});
    EXPECT_EQ(none->cacheLength.get(0), 0.0);
    EXPECT_TRUE(capture.contains("Unable to prefill cache"));
}

TEST(TextDecoderTest, DecodesAScriptedWindow) {
    const auto& v = test::tinyVocabulary();
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    // The script begins at position 1, since the step at position 0 is followed by the prompt's
    // own second token, the timestamp. Position 1 gives " Hello", 2 the timestamp, 3 the end of
    // text.
    ScriptedDecoder s(ScriptedDecoder::sequence(1, {hello, v.time(2.5), v.endToken}, v.endToken));
    auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*inputs, DecodingOptions{});
    auto sampler = greedy(s);
    const auto result = s.decoder->decodeText(encoderOutput(), *inputs, sampler, DecodingOptions{}, nullptr);
    EXPECT_EQ(result.tokens, (std::vector<Token>{v.startOfTranscript, v.timeBegin, hello, v.time(2.5), v.endToken}));
    EXPECT_EQ(result.text, "<|startoftranscript|><|0.00|> Hello<|2.50|><|endoftext|>");
    EXPECT_EQ(result.language, "en");
    // Later steps cut both lists with the same bounds, so the forced prompt tokens need entries
    // too.
    EXPECT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    // The scripted token takes nearly all the probability, so its logarithm is close to 0.
    EXPECT_NEAR(result.tokenLogProbs[2].at(hello), 0.0f, 1e-3);
    EXPECT_FALSE(result.fallback.has_value());
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    // Positions 0–2 were written (value = position + 1); masks moved on.
    EXPECT_EQ(inputs->keyCache.get({0, 0, 0, 0}), 1.0);
    EXPECT_EQ(inputs->keyCache.get({0, 3, 0, 2}), 3.0);
    EXPECT_EQ(inputs->keyCache.get({0, 0, 0, 3}), 0.0);
    EXPECT_EQ(inputs->kvCacheUpdateMask.get(3), 1.0);
    EXPECT_EQ(inputs->kvCacheUpdateMask.get(2), 0.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.get(3), 0.0);
    EXPECT_EQ(inputs->decoderKeyPaddingMask.get(4), -10000.0);
    EXPECT_EQ(inputs->alignmentWeights.get({1, 0}), 1.0);  // weights of position p land in row p + 1
    ASSERT_TRUE(result.timings);
    // Four steps run, at positions 0–3, but the one that produces the end of text writes no cache;
    // that leaves three updates and position 3 still zero.
    EXPECT_EQ(result.timings->totalDecodingLoops, 4.0);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 3.0);
    // A language named by the options wins.
    inputs->reset(0, 224);
    auto again = greedy(s);
    const auto german =
        s.decoder->decodeText(encoderOutput(), *inputs, again, DecodingOptions{.language = "de"}, nullptr);
    EXPECT_EQ(german.language, "de");
    // A language that was given counts as certain, and log 1 is 0.
    EXPECT_EQ(german.languageProbs.at("de"), 0.0f);
}

TEST(TextDecoderTest, StopsAtTheBoundAndWhenTheSamplerCompletesAtOnce) {
    std::vector<std::int64_t> positions;
    ScriptedDecoder endless([&](const DecoderStep& step) {
        // Records each position the model was run at, so that the last one shows where the loop
        // stopped.
        positions.push_back(step.position);
        return static_cast<Token>(step.position % 50);
    });
    auto inputs = endless.decoder->prepareDecoderInputs({endless.v.startOfTranscript});
    auto sampler = greedy(endless);
    // The sample length of 1000 exceeds the window, so the window must be the bound. The ids
    // repeat every 50 positions and compress well; without its threshold the compression rule
    // cannot end the run first.
    const DecodingOptions longWindow{
        .sampleLength = 1000, .withoutTimestamps = true, .compressionRatioThreshold = std::nullopt};
    const auto result = endless.decoder->decodeText(encoderOutput(), *inputs, sampler, longWindow, nullptr);
    EXPECT_EQ(positions.back(), 222);
    EXPECT_EQ(result.tokens.size(), 224u);  // 223 kept, end of text appended
    EXPECT_EQ(result.tokens.back(), endless.v.endToken);

    ScriptedDecoder done([](const DecoderStep&) { return test::tinyVocabulary().endToken; });
    auto fresh = done.decoder->prepareDecoderInputs({done.v.startOfTranscript});
    auto doneSampler = greedy(done);
    const auto ended = done.decoder->decodeText(encoderOutput(), *fresh, doneSampler, DecodingOptions{}, nullptr);
    // The first step already yields the end of text, so nothing is written to the cache and the
    // first-token time keeps its initial DBL_MAX.
    EXPECT_EQ(ended.timings->totalDecodingLoops, 1.0);
    EXPECT_EQ(ended.timings->totalKVUpdateRuns, 0.0);
    EXPECT_EQ(ended.timings->firstTokenTime, DBL_MAX);
    EXPECT_EQ(fresh->keyCache.get({0, 0, 0, 0}), 0.0);

    // A sample length equal to the prefilled length runs no step.
    auto none = done.decoder->prepareDecoderInputs({done.v.startOfTranscript});
    // The loop would run from position 5 up to 5, an empty range. The result is then just the
    // prompt with the end of text that finalising appends.
    none->cacheLength.set(0, 5);
    auto noneSampler = greedy(done);
    const auto empty =
        done.decoder->decodeText(encoderOutput(), *none, noneSampler, DecodingOptions{.sampleLength = 5}, nullptr);
    EXPECT_EQ(empty.tokens, (std::vector<Token>{done.v.startOfTranscript, done.v.endToken}));
}

TEST(TextDecoderTest, ALowFirstTokenEndsTheWindowWithAFallback) {
    // Twenty tokens share the probability at the first step (the first
    // position computed, here the forced start of transcript): log(1/20) < −1.5.
    auto spread = [](const DecoderStep& step, std::vector<float>& scores) {
        // Only the first position is flattened. The scripted token 3 is one of the twenty, so it
        // is still a best choice there, but with a log-probability of about -3.0.
        if (step.position == 0)
            for (int t = 0; t < 20; ++t) scores[static_cast<std::size_t>(t)] = 10.0f;
    };
    ScriptedDecoder s([](const DecoderStep&) { return 3; }, spread);
    auto inputs = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*inputs, DecodingOptions{});
    auto sampler = greedy(s);
    const auto result = s.decoder->decodeText(encoderOutput(), *inputs, sampler, DecodingOptions{}, nullptr);
    ASSERT_TRUE(result.fallback);
    EXPECT_TRUE(result.fallback->needsFallback);
    EXPECT_EQ(result.fallback->fallbackReason, "firstTokenLogProbThreshold");
    // The window ends within the first step, before any further token is computed.
    EXPECT_EQ(result.timings->totalDecodingLoops, 1.0);
    EXPECT_EQ(result.tokens.size(), 3u);  // the prompt and the end of text
}

// The model's own estimate that a window holds no speech is its
// probability of the no-speech token right after the start of the
// transcript, among all tokens (before any filter suppresses it); the
// silence rules stand on it.
TEST(TextDecoderTest, TheNoSpeechProbabilityIsTheModelsAfterTheStartOfTranscript) {
    const auto& v = test::tinyVocabulary();
    // After the start of transcript the no-speech token and three others
    // share nearly all the probability evenly; at every other step the
    // no-speech token has a larger share, which must not count.
    auto shape = [&](const DecoderStep& step, std::vector<float>& scores) {
        // Tests the token fed and not the position, because the second row has the start of
        // transcript at index 2, behind earlier text.
        if (step.fed == v.startOfTranscript) {
            for (const Token t : {v.noSpeech, Token(3), Token(4), Token(5)}) scores[static_cast<std::size_t>(t)] = 10.0f;
        } else {
            scores[static_cast<std::size_t>(v.noSpeech)] = 9.5f;
        }
    };
    // The prompt to force and the probability expected from it; both rows expect the same value
    // although the start of transcript stands at different places.
    struct Row {
        std::vector<Token> prompt;
        float noSpeech;
    };
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    for (const Row& row : {Row{{v.startOfTranscript, v.language("en"), v.transcribe, v.noTimestamps}, 0.25f},
                           // A prompt of earlier text before the start of transcript.
                           Row{{v.startOfPrevious, hello, v.startOfTranscript, v.noTimestamps}, 0.25f}}) {
        SCOPED_TRACE(row.prompt.size());
        ScriptedDecoder s(ScriptedDecoder::sequence(0, {3, 4, v.endToken}, v.endToken), shape);
        auto inputs = s.decoder->prepareDecoderInputs(row.prompt);
        s.decoder->prefillDecoderInputs(*inputs, DecodingOptions{});
        auto sampler = greedy(s);
        // The expected 0.25 exceeds the threshold of 0.2. The average log-probability rule is off,
        // so it can neither ask for a retry nor keep the silence rule from applying.
        DecodingOptions options{.withoutTimestamps = true, .logProbThreshold = std::nullopt, .noSpeechThreshold = 0.2f};
        const auto result = s.decoder->decodeText(encoderOutput(), *inputs, sampler, options, nullptr);
        EXPECT_NEAR(result.noSpeechProb, row.noSpeech, 1e-3);
        // A fallback entry is present, yet it asks for no retry: it only names silence as the
        // reason.
        ASSERT_TRUE(result.fallback);
        EXPECT_FALSE(result.fallback->needsFallback);
        EXPECT_EQ(result.fallback->fallbackReason, "silence");
    }
}

// How sure the model was of a window: the mean log-probability of what it
// chose, the end of text that closed the window included; the forced prompt
// (certain by construction) would make every window look surer than it
// was, and the quality and silence rules would pass it.
TEST(TextDecoderTest, TheAverageLogProbabilityIsOverTheTokensTheModelChose) {
    const auto& v = test::tinyVocabulary();
    const Token hello = test::makeTinyTokenizer()->encode(" Hello")[2];
    const Token world = test::makeTinyTokenizer()->encode(" world")[2];
    // From the prompt's last position on, the chosen token and one other
    // share the probability: each choice, the end of text too, has log(1/2).
    std::int64_t first = 0;
    auto script = [&](const DecoderStep& step) {
        const std::int64_t k = step.position - first;
        // Steps at or before the prompt's last position answer " Hello"; for the earlier ones the
        // forced prompt token is used in its place. The next two steps give " world" and the end
        // of text.
        return k <= 0 ? hello : k == 1 ? world : v.endToken;
    };
    auto even = [&](const DecoderStep& step, std::vector<float>& scores) {
        // The start-of-LM token serves as the equal rival. Half the probability is about -0.69,
        // which stays above the first-token limit of -1.5, so the window is not given up at once.
        if (step.position >= first) scores[static_cast<std::size_t>(v.startOfLm)] = 10.0f;
    };
    ScriptedDecoder s(script, even);
    s.decoder->setModelMultilingual(true);
    const DecodingOptions options{
        .language = "en", .withoutTimestamps = true, .compressionRatioThreshold = std::nullopt};
    auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*inputs, options);
    // The script starts at the position fed with the last prompt token, since that step makes the
    // first real choice.
    first = static_cast<std::int64_t>(inputs->initialPrompt.size()) - 1;
    ASSERT_EQ(first, 3);  // start of transcript, language, task, no timestamps
    auto sampler = greedy(s);
    const auto result = s.decoder->decodeText(encoderOutput(), *inputs, sampler, options, nullptr);
    EXPECT_EQ(result.tokens.back(), v.endToken);
    EXPECT_EQ(result.tokens.size(), inputs->initialPrompt.size() + 3);
    // Three choices of ln 0.5 average to -0.693. Counting the four prompt tokens at 0 would give 3
    // × -0.693 / 7, about -0.297.
    EXPECT_NEAR(result.avgLogProb, std::log(0.5f), 1e-3);
}

TEST(TextDecoderTest, APredictedTimestampTakesThePromptTimestampsPlace) {
    const auto& v = test::tinyVocabulary();
    // Position 0 predicts a timestamp; the prompt's last token is one too.
    ScriptedDecoder s([&](const DecoderStep& step) { return step.position == 0 ? v.time(0.4) : v.endToken; });
    auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
    // Sets the prompt by hand, without a prefill call, so that the timestamp is certain to be its
    // last token.
    inputs->initialPrompt = {v.startOfTranscript, v.timeBegin};
    auto sampler = greedy(s);
    // The first-token rule is off, so the first step cannot end the window before the replaced
    // token is fed.
    const auto result = s.decoder->decodeText(encoderOutput(), *inputs, sampler,
                                              DecodingOptions{.firstTokenLogProbThreshold = std::nullopt}, nullptr);
    const auto steps = s.model->steps();
    // steps() lists position and fed token for each model run; the size check guards the index
    // that follows.
    ASSERT_GE(steps.size(), 2u);
    // The replacement must reach both the next model input and the returned tokens, or the text
    // would not match what the model was conditioned on.
    EXPECT_EQ(steps[1].second, v.time(0.4));  // fed instead of <|0.00|>
    EXPECT_EQ(result.tokens[1], v.time(0.4));
}

TEST(TextDecoderTest, ACallbackThatAnswersFalseStopsTheWindowEarly) {
    // Atomic because the callback sets it on another thread while the model's hook polls it.
    std::atomic<bool> stopAsked{false};
    // The ids stay between 5 and 44, so no step chooses the end of text and only the callback or
    // the window's bound can stop the run.
    ScriptedDecoder s([](const DecoderStep& step) { return static_cast<Token>(5 + step.position % 40); });
    s.model->beforeStep = [&](const DecoderStep& step) {
        // The first steps run without delay, so the eight tokens that trigger the stop are reached
        // before any step waits.
        if (step.position <= 10) return;
        // The progress callbacks run apart from the decoding, so a busy
        // machine may hold the eighth token's answer back: later steps wait
        // for it (a few seconds at most), then take a while, so that it
        // lands in time.
        for (int i = 0; i < 500 && !stopAsked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The flag is set just before the callback returns. This pause gives the returned false
        // time to reach the decoding loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    auto inputs = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    auto sampler = greedy(s);
    std::atomic<int> calls{0};
    const ProgressCallback callback = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        ++calls;
        EXPECT_FALSE(progress.text.empty());
        // The answer is tied to one exact length, so a single progress report asks for the stop.
        if (progress.tokens.size() == 8) {
            stopAsked = true;
            return false;
        }
        // An empty optional expresses no wish, and decoding goes on.
        return std::nullopt;
    };
    const DecodingOptions options{.withoutTimestamps = true, .compressionRatioThreshold = std::nullopt};
    const auto result = s.decoder->decodeText(encoderOutput(), *inputs, sampler, options, callback);
    EXPECT_TRUE(stopAsked);
    // Without the stop the run would fill the window with 224 tokens, so fewer than 100 shows that
    // the answer took effect.
    EXPECT_LT(result.tokens.size(), 100u);
    EXPECT_GT(calls.load(), 0);
}

TEST(TextDecoderTest, ReturnsOnlyOnceEveryProgressCallbackHasRun) {
    // The callbacks reach the caller's state, so none may run after the call.
    const auto& v = test::tinyVocabulary();
    ScriptedDecoder s(ScriptedDecoder::sequence(1, {v.time(0.5), v.time(1.0), v.time(1.5), v.endToken}, v.endToken));
    auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
    s.decoder->prefillDecoderInputs(*inputs, DecodingOptions{});
    auto sampler = greedy(s);
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    const ProgressCallback slow = [&](const TranscriptionProgress&) -> std::optional<bool> {
        ++started;
        // The delay far outlasts a scripted step, so callbacks are likely still running when the
        // last token is decoded. A return without waiting would then leave finished behind
        // started.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++finished;
        return std::nullopt;
    };
    s.decoder->decodeText(encoderOutput(), *inputs, sampler, DecodingOptions{}, slow);
    // Rules out a trivial pass with both counters at 0.
    EXPECT_GT(finished.load(), 0);
    EXPECT_EQ(finished.load(), started.load());
}

TEST(TextDecoderTest, RefusesWhatItCannotDecode) {
    ScriptedDecoder s([](const DecoderStep&) { return 0; });
    auto inputs = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    auto sampler = greedy(s);
    // Implements the interface but is not the concrete DecodingInputs, whose caches and masks the
    // loop needs. The values it returns are placeholders: the type is refused with a message of
    // its own.
    class OtherInputs : public DecodingInputsType {
    public:
        std::vector<Token> getInitialPrompt() const override { return {}; }
        void setInitialPrompt(std::vector<Token>) override {}
        MultiArray getInputIds() const override { return MultiArray({1}, DataType::int32); }
        void setInputIds(MultiArray) override {}
        MultiArray getCacheLength() const override { return MultiArray({1}, DataType::int32); }
        void setCacheLength(MultiArray) override {}
        void reset(std::int64_t, std::int64_t) override {}
    } other;
    try {
        s.decoder->decodeText(encoderOutput(), other, sampler, DecodingOptions{}, nullptr);
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "DecodingInputsType must be DecodingInputs");
    }
    // A decoder without a tokenizer must report an error through WhisperError and not dereference
    // the null pointer.
    s.decoder->setTokenizer(nullptr);
    EXPECT_THROW(s.decoder->decodeText(encoderOutput(), *inputs, sampler, DecodingOptions{}, nullptr), WhisperError);
}

TEST(TextDecoderTest, FilterListFollowsTheOptions) {
    ScriptedDecoder s([](const DecoderStep&) { return 0; });
    const auto& tokenizer = *s.tokenizer;
    // With timestamps off and nothing to suppress, no filter is added; the timestamp rules in
    // particular would contradict the option.
    EXPECT_EQ(s.decoder->createLogitsFilters(DecodingOptions{.withoutTimestamps = true}, 0, 1, tokenizer).size(), 0u);
    const auto all = s.decoder->createLogitsFilters(
        DecodingOptions{.maxInitialTimestamp = 1.0f, .suppressBlank = true, .supressTokens = {s.v.endToken}}, 0, 4,
        tokenizer);
    ASSERT_EQ(all.size(), 3u);
    // The filter is still created, but its list is empty: the end token was the only entry and, as
    // a special token, is dropped. Suppressing it would leave the model no way to close a window.
    EXPECT_TRUE(std::dynamic_pointer_cast<SuppressTokensFilter>(all[1])->suppressTokens().empty());
    // The limit is kept as an index into the timestamp tokens, which are 0.02 s apart: 1.0 s
    // becomes 50.
    EXPECT_EQ(std::dynamic_pointer_cast<TimestampRulesFilter>(all[2])->maxInitialTimestampIndex(),
              std::optional<std::int64_t>(50));
}

TEST(LanguageDetectionTest, PicksTheBestLanguageToken) {
    const auto& v = test::tinyVocabulary();
    // The script favours an ordinary word, so the test also shows that the choice is confined to
    // language tokens; among those German leads with 5 against 4.
    ScriptedDecoder s([&](const DecoderStep&) { return s.word(" Hello"); },
                      [&](const DecoderStep&, std::vector<float>& scores) {
                          scores[static_cast<std::size_t>(v.language("de"))] = 5.0f;
                          scores[static_cast<std::size_t>(v.language("fr"))] = 4.0f;
                      });
    auto inputs = s.decoder->prepareDecoderInputs({v.startOfTranscript});
    auto sampler = greedy(s);
    const auto result = s.decoder->detectLanguage(encoderOutput(), *inputs, sampler, DecodingOptions{}, Half{});
    EXPECT_EQ(result.language, "de");
    // Only the detected language is reported, with a logarithm, hence a negative value.
    ASSERT_EQ(result.languageProbs.size(), 1u);
    EXPECT_LT(result.languageProbs.at("de"), 0.0f);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_TRUE(result.text.empty());
    // Detection feeds the start of transcript at position 0 and leaves the cache length at 0, so
    // the window can be decoded from its beginning afterwards.
    EXPECT_EQ(inputs->inputIds.get(0), static_cast<double>(v.startOfTranscript));
    EXPECT_EQ(inputs->cacheLength.get(0), 0.0);
}

TEST(LanguageDetectionTest, AnUnsupportedCodeFallsBackToEnglish) {
    // A vocabulary whose "<|en|>" slot is taken by an unknown code.
    ScriptedDecoder s([](const DecoderStep&) { return 0; });
    // Forwards everything to the real tokenizer except two answers: the set of language tokens,
    // and the text of the single id in it.
    class OddLanguages : public WhisperTokenizer {
    public:
        explicit OddLanguages(std::shared_ptr<WhisperTokenizerWrapper> inner) : inner_(std::move(inner)) {
            // With one language token in the set, detection has no other choice, whatever the
            // scores are.
            languages_ = {test::tinyVocabulary().language("en")};
        }
        std::vector<Token> encode(const std::string& t) const override { return inner_->encode(t); }
        std::string decode(const std::vector<Token>& tokens) const override {
            // Only a list of exactly this one token is changed; longer lists decode as usual.
            if (tokens.size() == 1 && tokens[0] == test::tinyVocabulary().language("en")) return "<|zz|>";
            return inner_->decode(tokens);
        }
        std::optional<Token> convertTokenToId(const std::string& t) const override {
            return inner_->convertTokenToId(t);
        }
        std::optional<std::string> convertIdToToken(Token id) const override { return inner_->convertIdToToken(id); }
        const SpecialTokens& specialTokens() const override { return inner_->specialTokens(); }
        const std::set<Token>& allLanguageTokens() const override { return languages_; }
        WordSplit splitToWordTokens(const std::vector<Token>& ids) const override {
            return inner_->splitToWordTokens(ids);
        }

    private:
        std::shared_ptr<WhisperTokenizerWrapper> inner_;
        // A member, because allLanguageTokens returns a reference that must outlive the call.
        std::set<Token> languages_;
    };
    s.decoder->setTokenizer(std::make_shared<OddLanguages>(s.tokenizer));
    auto inputs = s.decoder->prepareDecoderInputs({s.v.startOfTranscript});
    auto sampler = greedy(s);
    // Must exist before the call, so that the error logged during detection is captured.
    test::LogCapture capture(Logging::LogLevel::error);
    const auto result = s.decoder->detectLanguage(encoderOutput(), *inputs, sampler, DecodingOptions{}, Half{});
    EXPECT_EQ(result.language, "en");
    // The probability stays under the code that was really detected, while the language itself is
    // replaced by a supported one.
    EXPECT_TRUE(result.languageProbs.contains("zz"));
    EXPECT_TRUE(capture.contains("Detected language zz is not supported, defaulting to en"));
}

TEST(CacheCopyTest, EachSliceIsReadWithItsOwnStrides) {
    MultiArray keys({1, 2, 1, 8}, DataType::float16), values({1, 2, 1, 8}, DataType::float16);
    MultiArray keySlice({1, 2, 1, 1}, DataType::float16);
    keySlice.set({0, 0, 0, 0}, 1);
    keySlice.set({0, 1, 0, 0}, 2);
    // A value slice laid out with other strides (padding between rows).
    MultiArray valueSlice({1, 2, 1, 1}, DataType::float16, {8, 4, 1, 1});
    valueSlice.set({0, 0, 0, 0}, 3);
    valueSlice.set({0, 1, 0, 0}, 4);
    // Writes one column: each slice's rows land at position 5 of the matching cache rows.
    TextDecoding::updateKVCache(keys, keySlice, values, valueSlice, 5);
    EXPECT_EQ(keys.get({0, 1, 0, 5}), 2.0);
    EXPECT_EQ(values.get({0, 0, 0, 5}), 3.0);
    EXPECT_EQ(values.get({0, 1, 0, 5}), 4.0);
    // The cache has positions 0–7, so 8 is the first one outside and is refused.
    EXPECT_THROW(TextDecoding::updateKVCache(keys, keySlice, values, valueSlice, 8), WhisperError);
    // Three rows cannot go into a cache of two, even though the position is valid.
    MultiArray wide({1, 3, 1, 1}, DataType::float16);
    EXPECT_THROW(TextDecoding::updateKVCache(keys, wide, values, valueSlice, 0), WhisperError);
    MultiArray alignment({4, 3}, DataType::float16), row({1, 3}, DataType::float16);
    row.set({0, 2}, 1);
    // The row for position 1 is stored at index 2. By the same shift position 3 would need index 4
    // in an array of four rows, which is why the last call throws.
    TextDecoding::updateAlignmentWeights(alignment, row, 1);
    EXPECT_EQ(alignment.get({2, 2}), 1.0);
    EXPECT_THROW(TextDecoding::updateAlignmentWeights(alignment, row, 3), WhisperError);
}

}  // namespace
}  // namespace vd::whisper
