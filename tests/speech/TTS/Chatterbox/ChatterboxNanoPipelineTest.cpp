/*
 * Tests the Chatterbox Nano path from text to audio samples, and its token sampler on its own. A
 * fixture writes a small model set to a temporary folder once per suite and loads it again for
 * each test. ScriptedNano copies those models and swaps the four stages for functions, so a test
 * dictates the logits of each step and reads back what the stages were given. The sampler tests
 * call the draw directly on hand-made logits, and the last test uses production array sizes. Many
 * expectations rest on one seeded generator being consumed in a fixed order: token draws first,
 * then flow noise, phases and vocoder noise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxNanoFixtures.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxStageChecks.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::test::failureOf;
namespace fixture = vd::test::chatterbox;
namespace Names = ModelNames::ChatterboxNano;
namespace C = ChatterboxNanoConstants;

// Expected errors are mostly compared as whole strings built on this prefix, so a changed wording
// in the synthesizer has to be matched here.
const std::string kFailed = "Chatterbox synthesis failed: ";
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Only the chosen filter on.
ChatterboxNanoRequest plain(std::uint64_t seed = 1) {
    // Each value is the neutral one for its filter: temperature 1 leaves the logits unscaled, topK
    // 0 and topP 1 keep every token, and penalty 1 leaves repeats alone. The draw then depends on
    // the raw logits and the seed.
    return {.temperature = 1, .topK = 0, .topP = 1, .repetitionPenalty = 1, .seed = seed};
}

// The small Nano set, written once: the one-row transformer and the echo
// stages as TorchScript, tables, a voice of 3 conditioning rows and 4
// prompt tokens, the byte-level tokenizer.
class ChatterboxNanoPipelineTest : public ::testing::Test {
protected:
    // Writing the set is done once because all tests of the suite only read it. GoogleTest calls
    // this before it constructs the first fixture object, which matters because the constructor
    // dereferences folder_.
    static void SetUpTestSuite() {
        folder_ = new vd::test::TempDir();
        fixture::writeNanoRepository(folder_->path(), fixture::smallNanoGeometry());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Each test gets its own models_, so a test can't leave changed models behind for the next
    // one.
    ChatterboxNanoPipelineTest() : models_(fixture::loadNanoModels(folder_->path())) {
        // The tables are checked against the geometry, and the tokenizer against the number of
        // text embedding rows, because token ids are used directly as row indexes. A mismatch
        // throws here, before a test body runs.
        ChatterboxTables::validateNano(*models_.tables, *models_.dadez, g_);
        models_.tokenizer->validate(models_.tables->textEmb.rows);
    }

    // The prefill's input for the conditioning, IDS and the start row,
    // followed by the speech TOKENS fed back (teacher forcing).
    MultiArray prefix(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& tokens) const {
        // Rows are laid end to end: `at` moves on by one block with each copy. Nothing checks the
        // bounds, so conditioning rows + ids + 1 + tokens must not exceed prefillLength. The
        // longest use below is 3 + 4 + 1 + 12 = 20 rows of 32.
        const auto& t = *models_.tables;
        const auto& cond = models_.dadez->condEmb;
        const std::int64_t d = g_.hiddenSize;
        MultiArray embeds({1, g_.prefillLength, d}, DataType::float32);
        float* at = std::copy(cond.values.begin(), cond.values.end(), embeds.dataAs<float>());
        for (const auto id : ids) at = std::copy_n(t.textEmb.row(id), d, at);
        at = std::copy_n(t.speechEmb.row(g_.startSpeechToken()), d, at);
        for (const auto token : tokens) at = std::copy_n(t.speechEmb.row(token), d, at);
        return embeds;
    }

    static inline vd::test::TempDir* folder_ = nullptr;
    // Declared before models_, so it is initialized first, and the constructor body can use both.
    ChatterboxGeometry g_ = fixture::smallNanoGeometry();
    ChatterboxNanoModels models_;
};

// Runs the same token sequence in two ways and compares the logits: step by step on a cache seeded
// from one prefill, and by a new full prefill for each longer prefix. Agreement shows that the
// cache layout, the positions and the one-row input of decode fit what prefill computes.
TEST_F(ChatterboxNanoPipelineTest, DecodeAgainstTheSeededCacheMatchesTheFullPrefill) {
    const auto ids = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm("the cat"));
    ASSERT_EQ(ids, (std::vector<std::int64_t>{65, 63, 19, fixture::kFullStopId}));
    // Conditioning rows, text ids and one start row: 3 + 4 + 1 = 8. This is also the position of
    // the first fed-back token, as positions count from 0.
    const std::int64_t length = models_.dadez->condEmb.rows + static_cast<std::int64_t>(ids.size()) + 1;
    const auto first = models_.prefill->predict(DictionaryFeatureProvider{
        {"inputs_embeds", prefix(ids, {})}, {"input_len", ChatterboxStages::int32Scalar(length)}});
    auto state = models_.decode->makeState();
    ASSERT_EQ(g_.layerElements(), g_.kvHeads * g_.maxContext * g_.headDim);
    // The prefill's keys and values have to be in the decode state before the first decode call,
    // since each step reads the earlier positions from there. The same state object is then passed
    // to all twelve steps, which extend it.
    ChatterboxMLSupport::seedState(*state, *first.multiArray("kv_k"), *first.multiArray("kv_v"), g_.layerCount,
                                   g_.layerElements());
    // A fixed sequence instead of sampled tokens, so both ways see identical input and a
    // difference in logits can't send them down different paths. It includes token 0 and direct
    // repeats.
    const std::vector<std::int64_t> forced = {3, 17, 17, 30, 0, 29, 8, 31, 11, 2, 4, 4};
    MultiArray step({1, 1, g_.hiddenSize}, DataType::float32);
    double worst = 0;
    for (std::size_t k = 0; k < forced.size(); ++k) {
        std::copy_n(models_.tables->speechEmb.row(forced[k]), g_.hiddenSize, step.dataAs<float>());
        const auto decoded = models_.decode->predict(
            DictionaryFeatureProvider{
                {"inputs_embeds", step},
                {"cur_len", ChatterboxStages::int32Scalar(length + static_cast<std::int64_t>(k))}},
            *state);
        // The full prefill gets the tokens up to and including k, hence k + 1 of them and an input
        // length one higher than cur_len. With k = 0 decode gets cur_len 8 and prefill gets
        // input_len 9, and both give the logits that follow the first token.
        const std::vector<std::int64_t> fed(forced.begin(), forced.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        const auto full = models_.prefill->predict(DictionaryFeatureProvider{
            {"inputs_embeds", prefix(ids, fed)},
            {"input_len", ChatterboxStages::int32Scalar(length + static_cast<std::int64_t>(k) + 1)}});
        const auto a = vd::ml::toFloats(*decoded.multiArray("logits"));
        const auto b = vd::ml::toFloats(*full.multiArray("logits"));
        ASSERT_EQ(a.size(), static_cast<std::size_t>(g_.outputVocabSize));
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    }
    // The two can't match exactly, because the cache rounds keys and values to half precision. The
    // bound allows for that rounding, and the next check makes sure that it did take place.
    EXPECT_LT(worst, 2e-2);
    EXPECT_GT(worst, 0.0);  // the cache really is float16
}

TEST_F(ChatterboxNanoPipelineTest, SpeaksReproduciblyWithinTheWindows) {
    const ChatterboxNanoSynthesizer synthesizer(models_, g_);
    ChatterboxNanoRequest request;
    request.topK = 10;
    request.seed = 11;
    // The same request is run twice to show that the result depends only on text, settings and
    // seed, and that a synthesizer keeps no generator state from one call to the next.
    const auto result = synthesizer.synthesize("the cat", request);
    const auto again = synthesizer.synthesize("the cat", request);
    EXPECT_EQ(result.samples, again.samples);
    EXPECT_EQ(result.speechTokens, again.speechTokens);
    request.seed = 12;
    EXPECT_NE(synthesizer.synthesize("the cat", request).samples, result.samples);

    // The generated tokens, then three silence tokens, all counted.
    const auto n = result.speechTokenCount;
    ASSERT_GE(n, 4);
    ASSERT_EQ(n, static_cast<std::int64_t>(result.speechTokens.size()));
    for (std::int64_t i = 0; i < n; ++i) {
        const auto token = result.speechTokens[static_cast<std::size_t>(i)];
        // The last three entries are the silence tokens added after sampling. They are tested
        // apart because the silence token, 4299, lies far outside the small speech vocabulary,
        // which bounds the sampled ones.
        if (i >= n - 3) {
            EXPECT_EQ(token, C::silenceToken);
        } else {
            EXPECT_LT(token, g_.speechVocabSize);
        }
    }
    // The voice's 4 prompt tokens share the flow's token window with the n tokens here, and n
    // already includes the three silence tokens.
    EXPECT_LE(n + 4, g_.flowTokenBucket);
    // decodeSteps counts draws, while n - 3 counts spoken tokens. A drawn stop or start token adds
    // a step but no speech, so the steps can exceed the tokens but never fall below them.
    EXPECT_GE(result.decodeSteps, n - 3);
    // At most melFrames × 480 samples: 480 silent, the ramp from 0, then the vocoder's own.
    ASSERT_LE(result.samples.size(), static_cast<std::size_t>(2 * n * 480));
    // Two frames of 480 samples are taken up by the silence and the ramp, so more than 960 samples
    // means that some of the vocoder's own output is left.
    ASSERT_GT(result.samples.size(), 960u);
    // The bound is inclusive: samples 0 to 479 are the silence, and sample 480 is the first of the
    // ramp, whose factor is still 0.
    for (std::size_t i = 0; i <= 480; ++i) ASSERT_EQ(result.samples[i], 0.0f) << i;
}

// Scripted stages: the logits of each step come from SCRIPT (0 the
// prefill's, then one per decode call); every model records its inputs.
class ScriptedNano {
public:
    using Script = std::function<std::vector<float>(std::int64_t step)>;

    // Copying the model set copies shared pointers, so the tables and tokenizer are shared with
    // the fixture while the stages replaced below change in this object only. The stage functions
    // capture `this`, so the object must stay where it is: the stages of a copy would still call
    // the script and fill the records of the first one.
    ScriptedNano(const ChatterboxGeometry& g, const ChatterboxNanoModels& base, Script script)
        : g_(g), models_(base), script_(std::move(script)) {
        const std::int64_t v = g.outputVocabSize;
        const auto logitsOf = [this, v](std::int64_t step) {
            auto logits = script_(step);
            // A script may return fewer values than the vocabulary has; the rest become 0. Every
            // scripted array therefore has the full size, and too short logits have to be put in
            // with alter.
            logits.resize(static_cast<std::size_t>(v), 0.0f);
            return fixture::floats({1, v}, logits);
        };
        // Step 0 of the script belongs to the prefill. The keys are given as float32 and the
        // values as float16, so a normal run also shows that the cache can be seeded from either
        // type.
        models_.prefill = std::make_shared<fixture::FunctionModel>([=, this](const vd::ml::FeatureProvider& inputs) {
            prefillInputs = fixture::copied(inputs);
            return DictionaryFeatureProvider{
                {"logits", logitsOf(0)},
                {"kv_k", MultiArray({g_.layerCount, g_.layerElements()}, DataType::float32)},
                {"kv_v", MultiArray({g_.layerCount, g_.layerElements()}, DataType::float16)}};
        });
        models_.decode = std::make_shared<fixture::FunctionModel>(
            [=, this](const vd::ml::FeatureProvider& inputs) {
                // Raised before the script is asked, so the first decode call gets step 1 and does
                // not repeat the prefill's step 0.
                ++steps;
                lengths.push_back(fixture::input(inputs, "cur_len").dataAs<std::int32_t>()[0]);
                stepInputs.push_back(vd::ml::toFloats(fixture::input(inputs, "inputs_embeds")));
                return DictionaryFeatureProvider{{"logits", logitsOf(steps)}};
            },
            fixture::cacheState(g));
        models_.flow = fixture::recordingFlow(g, flowInputs);
        models_.vocoder = fixture::recordingVocoder(g, vocoderInputs);
    }

    // Step counts and decode records start afresh with each run, but the call counters inside the
    // models carry on, so calls() can span several runs. A new synthesizer is built each time and
    // so picks up stages or a voice changed since the last run.
    ChatterboxSynthesis run(const std::string& text, const ChatterboxNanoRequest& request = plain()) {
        steps = 0;
        lengths.clear();
        stepInputs.clear();
        return ChatterboxNanoSynthesizer(models_, g_).synthesize(text, request);
    }
    // Gives the error's text, or "no error" if the run succeeds; the result itself is dropped.
    std::string failure(const std::string& text, const ChatterboxNanoRequest& request = plain()) {
        return failureOf([&] { run(text, request); });
    }
    // MODEL's outputs without NAME, or with it replaced by VALUE.
    void alter(std::shared_ptr<vd::ml::Model> ChatterboxNanoModels::*model, const std::string& name,
               std::optional<MultiArray> value = std::nullopt) {
        // The old stage is kept and called from inside the new one, so recording goes on as before
        // while one output is removed or replaced. The new stage starts with its own call count.
        auto inner = models_.*model;
        auto outer = std::make_shared<fixture::FunctionModel>(
            [inner, name, value](const vd::ml::FeatureProvider& inputs) {
                auto outputs = inner->predict(inputs);
                outputs.erase(name);
                if (value) outputs.set(name, *value);
                return outputs;
            },
            model == &ChatterboxNanoModels::decode ? fixture::cacheState(g_) : nullptr);
        models_.*model = outer;
    }
    int calls(std::shared_ptr<vd::ml::Model> ChatterboxNanoModels::*model) const {
        // The cast is unchecked, so the chosen stage must be a FunctionModel. That holds for the
        // prefill and decode set by the constructor and for anything alter puts in place.
        return static_cast<fixture::FunctionModel&>(*(models_.*model)).calls;
    }

    ChatterboxNanoModels& models() { return models_; }
    std::int64_t steps = 0;
    std::vector<std::int64_t> lengths;
    std::vector<std::vector<float>> stepInputs;
    DictionaryFeatureProvider prefillInputs, flowInputs, vocoderInputs;

private:
    ChatterboxGeometry g_;
    ChatterboxNanoModels models_;
    Script script_;
};

// Logits over the small Nano vocabulary that make TOKEN certain.
std::vector<float> nanoCertain(std::int64_t token) {
    return fixture::certain(token, fixture::smallNanoGeometry().outputVocabSize);
}

TEST_F(ChatterboxNanoPipelineTest, ThreadsOneGeneratorThroughTokensFlowAndVocoder) {
    // Tokens 1, 2, 3, then the stop token (31).
    ScriptedNano scripted(g_, models_, [](std::int64_t step) { return nanoCertain(step < 3 ? step + 1 : 31); });
    const auto result = scripted.run("the cat", plain(99));
    EXPECT_EQ(result.speechTokens, (std::vector<std::int32_t>{1, 2, 3, 4299, 4299, 4299}));
    EXPECT_EQ(result.speechTokenCount, 6);
    // Four draws, the stop token included, but only three decode calls: the first draw uses the
    // prefill's logits.
    EXPECT_EQ(result.decodeSteps, 4);

    // The prefill: the conditioning, the text's rows, the start row, zeros.
    const auto& t = *models_.tables;
    const auto& cond = models_.dadez->condEmb;
    const std::vector<std::int64_t> ids = {65, 63, 19, fixture::kFullStopId};
    const std::int64_t d = g_.hiddenSize, length = cond.rows + 4 + 1;
    const auto embeds = vd::ml::toFloats(*scripted.prefillInputs.multiArray("inputs_embeds"));
    ASSERT_EQ(embeds.size(), static_cast<std::size_t>(g_.prefillLength * d));
    // Checks every row of the window, not just the filled ones. With 3 conditioning rows and 4
    // ids, rows 0 to 2 are the voice, 3 to 6 the text, 7 the start row, and 8 to 31 must be zero.
    for (std::int64_t r = 0; r < g_.prefillLength; ++r) {
        const float* expected = r < cond.rows        ? cond.row(r)
                                : r < cond.rows + 4  ? t.textEmb.row(ids[static_cast<std::size_t>(r - cond.rows)])
                                : r == cond.rows + 4 ? t.speechEmb.row(g_.startSpeechToken())
                                                     : nullptr;
        for (std::int64_t i = 0; i < d; ++i)
            ASSERT_EQ(embeds[static_cast<std::size_t>(r * d + i)], expected ? expected[i] : 0.0f) << r << " " << i;
    }
    EXPECT_EQ(vd::ml::toIntegers(*scripted.prefillInputs.multiArray("input_len")), (std::vector<std::int64_t>{length}));
    // Each decode step: the previous token's speech row at position L + step.
    EXPECT_EQ(scripted.lengths, (std::vector<std::int64_t>{length, length + 1, length + 2}));
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(scripted.stepInputs[k], std::vector<float>(t.speechEmb.row(static_cast<std::int64_t>(k) + 1),
                                                             t.speechEmb.row(static_cast<std::int64_t>(k) + 1) + d));

    // The generator: four draws for the tokens, then the flow noise over
    // the 2 × (4 + 6) frames, the phases and the vocoder noise.
    fixture::expectVoiced(g_, *models_.dadez, result.speechTokens, 99, 4, scripted.flowInputs, scripted.vocoderInputs,
                          result.samples);
}

TEST_F(ChatterboxNanoPipelineTest, KeepsWithinTheTextTheBudgetAndTheCache) {
    const std::int64_t c = models_.dadez->condEmb.rows;  // 3
    // One row is kept for the start token: 32 - 1 - 3 = 28.
    const std::int64_t most = g_.prefillLength - 1 - c;  // 28 ids
    // K added tokens and the full stop puncNorm adds: K + 1 ids.
    const auto laughs = [](int k) {
        std::string s;
        for (int i = 0; i < k; ++i) s += "[laugh]";
        return s;
    };
    ScriptedNano scripted(g_, models_, [](std::int64_t) { return nanoCertain(5); });
    ASSERT_EQ(models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(laughs(27))).size(), 28u);
    // 27 laughs and the full stop make 28 ids, exactly the limit; one more laugh makes 29 and is
    // refused.
    EXPECT_EQ(scripted.failure(laughs(27)), "no error");
    EXPECT_EQ(scripted.failure(laughs(28)), ChatterboxError::textTooLong(29, most).what());
    EXPECT_EQ(scripted.failure(laughs(5000)), ChatterboxError::textTooLong(5001, most).what());
    EXPECT_EQ(scripted.steps, 0);
    // The step count is reset by each run, but this counter is not. A value of 1 after three
    // attempts shows that only the fitting text reached the prefill and both long ones were
    // refused before a model ran.
    EXPECT_EQ(scripted.calls(&ChatterboxNanoModels::prefill), 1);

    // With L = 32 the cache leaves S = 63 − 32 = 31 steps: run out, no error.
    const auto full = scripted.run(laughs(27));
    // The script never stops, so the cache ends the loop. The prefill's logits give one token and
    // the first 30 decode calls give 30 more, which makes 31.
    EXPECT_EQ(full.decodeSteps, 31);
    EXPECT_EQ(full.speechTokenCount, 31 + 3);
    EXPECT_EQ(scripted.steps, 31);  // the last step's logits are not sampled

    // The budget is B − P − 3; a sampled start token is fed back but neither
    // spoken nor counted.
    const auto voiceOf = [this](int promptTokens) {
        // Works on a copy of the voice, so the fixture's own stays unchanged. Only the prompt is
        // resized, with two feature frames for each prompt token, the ratio that the flow input
        // relies on.
        auto voice = *models_.dadez;
        voice.promptTokens.assign(static_cast<std::size_t>(promptTokens), 1);
        voice.promptFeat = {2 * promptTokens, g_.melChannels,
                            std::vector<float>(static_cast<std::size_t>(2 * promptTokens * g_.melChannels))};
        return std::make_shared<const ChatterboxTables::Dadez>(voice);
    };
    const std::int64_t start = g_.startSpeechToken(), stop = g_.stopSpeechToken();
    struct Case {
        int promptTokens;
        std::vector<std::int64_t> script;
        std::string outcome;
    };
    // The window holds 64 tokens, so 60 prompt tokens leave 64 - 60 - 3 = 1 to speak and 61 leave
    // 0. In the first case the start token is free and one spoken token just fits. In the last the
    // budget is below zero, yet the error is the one for no speech, since nothing was spoken that
    // could exceed it.
    const std::vector<Case> cases = {
        {60, {start, 1, stop}, "no error"},
        {60, {1, 2, stop}, ChatterboxError::generationTooLong(2, 1).what()},
        {61, {1, stop}, ChatterboxError::generationTooLong(1, 0).what()},
        {64, {start, stop}, kFailed + "no speech tokens generated"},
    };
    for (const auto& [promptTokens, script, outcome] : cases) {
        ScriptedNano budgeted(g_, models_, [script](std::int64_t step) {
            // Steps past the end of the script repeat its last entry, the stop token, so the index
            // stays in range.
            return nanoCertain(script[static_cast<std::size_t>(std::min<std::int64_t>(step, script.size() - 1))]);
        });
        budgeted.models().dadez = voiceOf(promptTokens);
        EXPECT_EQ(budgeted.failure("a"), outcome) << promptTokens;
        if (outcome == "no error") {
            const auto result = budgeted.run("a");
            EXPECT_EQ(result.speechTokens, (std::vector<std::int32_t>{1, 4299, 4299, 4299}));
            // The run just above cleared the records of the earlier one, so these two calls belong
            // to a single run: the start token's row, then the row of token 1.
            ASSERT_EQ(budgeted.stepInputs.size(), 2u);
            EXPECT_EQ(budgeted.stepInputs[0][0], models_.tables->speechEmb.row(start)[0]);
        }
    }

    // The stop token first: one step, no decode call.
    ScriptedNano silent(g_, models_, [stop](std::int64_t) { return nanoCertain(stop); });
    EXPECT_EQ(silent.failure("a"), kFailed + "no speech tokens generated");
    EXPECT_EQ(silent.steps, 0);
}

TEST_F(ChatterboxNanoPipelineTest, RefusesBadSettingsAndModelsThatBreakTheirContract) {
    // Draws token 1 twice and then the stop token, so a run makes two decode calls and goes on to
    // the flow and the vocoder. A fault in any stage can therefore show itself.
    ScriptedNano scripted(g_, models_, [](std::int64_t step) { return nanoCertain(step < 2 ? 1 : 31); });
    struct Bad {
        float ChatterboxNanoRequest::*field;
        const char* name;
    };
    // Three settings with three non-finite values each make nine requests. The prefill count of 0
    // below shows that all are refused before a model runs, and the normal run after that shows
    // that the same object still works.
    for (const auto& [field, name] :
         std::vector<Bad>{{&ChatterboxNanoRequest::temperature, "temperature"},
                          {&ChatterboxNanoRequest::topP, "topP"},
                          {&ChatterboxNanoRequest::repetitionPenalty, "repetitionPenalty"}}) {
        for (const float value : {kNan, kInf, -kInf}) {
            ChatterboxNanoRequest bad;
            bad.*field = value;
            const auto message = scripted.failure("hi", bad);
            EXPECT_TRUE(message.starts_with(kFailed + name + " must be finite (got ")) << message;
        }
    }
    EXPECT_EQ(scripted.calls(&ChatterboxNanoModels::prefill), 0);
    EXPECT_EQ(scripted.failure("hi"), "no error");

    // Logits that let no token be drawn end the call.
    for (const float value : {kNan, -kInf}) {
        // Neither value can be drawn: NaN is no candidate, and minus infinity is how a filtered
        // token is marked.
        ScriptedNano broken(g_, models_, [value](std::int64_t) { return std::vector<float>(32, value); });
        EXPECT_EQ(broken.failure("a"),
                  kFailed + "no token can be drawn: every score was filtered out or is not a number");
    }

    using M = ChatterboxNanoModels;
    const MultiArray shortLogits = fixture::floats({1, 31}, std::vector<float>(31, 0.0f));
    const std::int64_t cache = g_.layerCount * g_.layerElements();
    struct Damage {
        std::shared_ptr<vd::ml::Model> M::*model;
        std::string name;
        std::optional<MultiArray> value;
        std::string message;
    };
    // Each entry damages one output of one stage, by leaving it out, making it too short or giving
    // it another type. The size checks go by the number of values: 4 × 127 = 508 falls short of
    // the 512 that a 4 × 128 mel needs. The float64 audio has only 10 values, yet the error is
    // about its type.
    const std::vector<Damage> damages = {
        {&M::prefill, "logits", std::nullopt, kFailed + "prefill outputs missing"},
        {&M::prefill, "kv_k", std::nullopt, kFailed + "prefill outputs missing"},
        {&M::prefill, "kv_v", std::nullopt, kFailed + "prefill outputs missing"},
        {&M::decode, "logits", std::nullopt, kFailed + "decode outputs missing"},
        {&M::flow, "mel", std::nullopt, kFailed + "flow output missing"},
        {&M::vocoder, "audio", std::nullopt, kFailed + "vocoder output missing"},
        {&M::prefill, "logits", shortLogits, kFailed + "prefill logits holds 31 values, expected at least 32"},
        {&M::decode, "logits", shortLogits, kFailed + "decode logits holds 31 values, expected at least 32"},
        {&M::prefill, "kv_v", MultiArray({cache - 1}, DataType::float32),
         kFailed + "prefill cache kv_v holds " + std::to_string(cache - 1) + " values, expected at least " +
             std::to_string(cache)},
        {&M::prefill, "kv_k", MultiArray({cache}, DataType::int32),
         kFailed + "unexpected MLMultiArray dataType 131104"},
        {&M::flow, "mel", MultiArray({1, 4, 127}, DataType::float32),
         kFailed + "flow mel holds 508 values, expected at least 512"},
        {&M::vocoder, "audio", MultiArray({1, 10}, DataType::float64),
         kFailed + "unexpected MLMultiArray dataType 65600"},
    };
    for (const auto& [model, name, value, message] : damages) {
        // A new object for each entry, so damage doesn't add up from one case to the next.
        ScriptedNano damaged(g_, models_, [](std::int64_t step) { return nanoCertain(step < 2 ? 1 : 31); });
        damaged.alter(model, name, value);
        EXPECT_EQ(damaged.failure("hi"), message) << name;
    }

    // A decode state whose buffers are missing, of another type or size.
    const std::int64_t layer = g_.layerElements();
    // Each entry changes one buffer of a newly made state. The last shows that a buffer must have
    // exactly the layer's size: twice as many values are refused too, unlike stage outputs, which
    // are held to a minimum.
    const std::vector<std::pair<std::function<void(fixture::FunctionModel::State&)>, std::string>> states = {
        {[](auto& s) { s.buffers.erase("kv_k_1"); }, "decode state buffer kv_k_1 unavailable: no buffer kv_k_1"},
        {[layer](auto& s) { s.buffers.at("kv_v_0") = MultiArray({layer}, DataType::float32); },
         "decode state buffer kv_v_0 is float32 [" + std::to_string(layer) + "], expected " + std::to_string(layer) +
             " dense float16 values"},
        {[layer](auto& s) { s.buffers.at("kv_v_1") = MultiArray({2 * layer}, DataType::float16); },
         "decode state buffer kv_v_1 is float16 [" + std::to_string(2 * layer) + "], expected " +
             std::to_string(layer) + " dense float16 values"},
    };
    for (const auto& [damage, message] : states) {
        ScriptedNano damaged(g_, models_, [](std::int64_t step) { return nanoCertain(step < 2 ? 1 : 31); });
        auto inner = damaged.models().decode;
        const auto make = fixture::cacheState(g_);
        // The wrapper keeps the scripted decode and changes only how states are made, so the
        // damage is there when the synthesizer asks for its state.
        damaged.models().decode = std::make_shared<fixture::FunctionModel>(
            [inner](const vd::ml::FeatureProvider& inputs) { return inner->predict(inputs); },
            [make, damage] {
                auto state = make();
                damage(*state);
                return state;
            });
        EXPECT_EQ(damaged.failure("hi"), kFailed + message);
        // The state is checked while it is being seeded, so the error comes before the first
        // decode call.
        EXPECT_EQ(damaged.steps, 0);
    }
}

// LOGITS after the filters, and the token drawn with SEED.
std::vector<float> sampled(std::vector<float> logits, float temperature, int topK, float topP, float penalty,
                           std::vector<std::int64_t> generated = {}, std::int64_t* token = nullptr,
                           std::uint64_t seed = 1) {
    // The sampler filters the logits in place. They are taken by value here, so the caller's list
    // is untouched and the filtered copy can be returned for comparison.
    SplitMix64 rng(seed);
    const auto t = chatterboxNanoSample(logits, generated, temperature, topK, topP, penalty, rng);
    // SplitMix64 adds this constant to its state once per draw, so the sum holds after exactly
    // one. EXPECT is used because the ASSERT macros work only in functions that return void.
    EXPECT_EQ(rng.state(), seed + 0x9E3779B97F4A7C15ull);  // one draw
    if (token) *token = t;
    return logits;
}

TEST(ChatterboxNanoSamplerTest, FiltersInTheirOrderAndDrawsOnce) {
    const float x = -kInf;
    // Temperature 0.5 doubles; 1, 0 and below leave the logits as they are.
    EXPECT_EQ(sampled({2, 1, 0, -1}, 0.5f, 0, 1, 1), (std::vector<float>{4, 2, 0, -2}));
    for (const float t : {1.0f, 0.0f, -2.0f})
        EXPECT_EQ(sampled({2, 1, 0, -1}, t, 0, 1, 1), (std::vector<float>{2, 1, 0, -1}));
    // Top-k keeps the K highest and every tie of the K-th; 0 and the whole
    // vocabulary or more keep all.
    EXPECT_EQ(sampled({1, 3, 3, 2}, 1, 1, 1, 1), (std::vector<float>{x, 3, 3, x}));
    EXPECT_EQ(sampled({1, 3, 2, 2, 0}, 1, 2, 1, 1), (std::vector<float>{x, 3, 2, 2, x}));
    for (const int k : {0, -1, 4, 9})
        EXPECT_EQ(sampled({1, 3, 3, 2}, 1, k, 1, 1), (std::vector<float>{1, 3, 3, 2})) << k;
    // Top-p over 0.5, 0.3, 0.2: 0.7 is first reached at the second; over
    // 0.2, 0.3, 0.5, 0.45 at the largest; equal shares go by index.
    const auto l = [](float p) { return std::log(p); };
    // 0.5 falls short of 0.7, and 0.5 + 0.3 = 0.8 passes it, so two tokens stay and the third
    // goes. The token that crosses the line is kept.
    EXPECT_EQ(sampled({l(0.5f), l(0.3f), l(0.2f)}, 1, 0, 0.7f, 1), (std::vector<float>{l(0.5f), l(0.3f), x}));
    EXPECT_EQ(sampled({l(0.2f), l(0.3f), l(0.5f)}, 1, 0, 0.45f, 1), (std::vector<float>{x, x, l(0.5f)}));
    // Four equal scores have a share of 0.25 each, and the first two reach 0.5, so indexes 0 and 1
    // stay.
    EXPECT_EQ(sampled({0, 0, 0, 0}, 1, 0, 0.5f, 1), (std::vector<float>{0, 0, x, x}));
    // The penalty comes last, divides a non-negative logit, multiplies a
    // negative one (once per distinct token) and never revives a filtered one.
    EXPECT_EQ(sampled({2.4f, -1, 0, 5}, 1, 0, 1, 1.2f, {0, 1, 0, 2}), (std::vector<float>{2.4f / 1.2f, -1.2f, 0, 5}));
    // Top-3 removes token 1 first, and the penalty leaves it removed. The history entries 7 and -3
    // lie outside the four logits and must be passed over, not used as indexes.
    EXPECT_EQ(sampled({2.4f, -1, 0, 5}, 1, 3, 1, 1.2f, {1, 2, 7, -3}), (std::vector<float>{2.4f, x, 0, 5}));
    // Temperature before top-k before the penalty: 0.5 doubles to 4, 2, 0,
    // −2; top-2 keeps 4 and 2; the penalty halves the 4 of token 0.
    EXPECT_EQ(sampled({2, 1, 0, -1}, 0.5f, 2, 1, 2, {0}), (std::vector<float>{2, 2, x, x}));
    // A score that is not a number is no candidate.
    EXPECT_EQ(sampled({kNan, 1, kNan}, 1, 0, 1, 1), (std::vector<float>{x, 1, x}));
}

TEST(ChatterboxNanoSamplerTest, TheUniformScaledByTheMassPicksTheToken) {
    // Logits 0 and ln 3: weights 1/3 and 1 after the largest is taken off,
    // mass 4/3; the walk takes token 0 while Z × u ≤ 1/3.
    const float u = fixture::uniformAfter(1);
    std::int64_t token = -1;
    // The expected weights are worked out in float, like the logits, because a rounding difference
    // could move a draw that lies close to the line.
    const float w0 = std::exp(0.0f - std::log(3.0f));
    const float mass = w0 + 1.0f;
    sampled({0, std::log(3.0f)}, 1, 0, 1, 1, {}, &token);
    EXPECT_EQ(token, mass * u <= w0 ? 0 : 1);
    // Seeds on both sides of the line.
    int zeros = 0, ones = 0;
    // Token 0 has a share of (1/3) / (4/3) = 1/4, so about 16 of the 64 seeds should pick it. The
    // two counts below make sure that both branches were really tested.
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        sampled({0, std::log(3.0f)}, 1, 0, 1, 1, {}, &token, seed);
        const float r = mass * fixture::uniformAfter(seed);
        EXPECT_EQ(token, r - w0 <= 0.0f ? 0 : 1) << seed;
        (token == 0 ? zeros : ones) += 1;
    }
    EXPECT_GT(zeros, 0);
    EXPECT_GT(ones, 0);
    // Filtered tokens are skipped by the walk; an infinite logit wins.
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        // Top-2 keeps the scores 5 and 4, at indexes 0 and 2, so no seed may give 1 or 3.
        sampled({5, 1, 4, 0}, 1, 2, 1, 1, {}, &token, seed);
        EXPECT_TRUE(token == 0 || token == 2) << token;
        // Taking the largest logit off here means infinity minus infinity, which is NaN, so plain
        // weights would not do. The draw must still give token 1 for every seed.
        sampled({1, kInf, 0}, 1, 0, 1, 1, {}, &token, seed);
        EXPECT_EQ(token, 1);
    }

    // Nothing left to draw: an error, never the index −1.
    for (const auto& logits : std::vector<std::vector<float>>{{kNan, kNan}, {-kInf, -kInf, -kInf}, {}}) {
        // The sampler writes into its logits and the listed cases are const, so each is copied
        // first. The empty list is a case too: no scores at all must end in the same error.
        std::vector<float> copy = logits;
        SplitMix64 rng(3);
        EXPECT_EQ(failureOf([&] { chatterboxNanoSample(copy, {}, 0.8f, 1, 0.9f, 1.2f, rng); }),
                  kFailed + "no token can be drawn: every score was filtered out or is not a number");
    }
}

// The published sizes of both capacities, with models that return zeros:
// every array the models get has its production shape, the cache reaches
// the 12 float16 layers, and the vocoder's noise fills its whole window.
TEST(ChatterboxNanoProductionGeometryTest, RunsTheRealSizesWithModelsThatReturnZeros) {
    const auto zeros = [](std::int64_t rows, std::int64_t cols) {
        return ChatterboxTables::Table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols))};
    };
    ChatterboxNanoModels models;
    models.tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
        ChatterboxNanoTokenizer::fromTexts(fixture::nanoVocabJson(), fixture::kNanoMerges, fixture::kNanoAddedTokens));
    auto tables = std::make_shared<ChatterboxTables::Nano>();
    tables->textEmb = zeros(50276, 768);
    tables->speechEmb = zeros(6563, 768);
    models.tables = tables;
    auto dadez = std::make_shared<ChatterboxTables::Dadez>();
    dadez->condEmb = zeros(34, 768);
    // 150 prompt tokens go with 300 feature frames, the same two frames per token as in the small
    // set.
    dadez->promptTokens.assign(150, 7);
    dadez->promptFeat = zeros(300, 80);
    dadez->embedding.assign(192, 0.0f);
    models.dadez = dadez;

    for (const auto capacity : kAllChatterboxNanoOutputCapacities) {
        const ChatterboxGeometry g = C::geometry(capacity);
        // One layer's keys or values: 12 × 1536 × 64 = 1179648, the same sizes as in the
        // five-dimensional array the prefill returns below.
        ASSERT_EQ(g.layerElements(), 1179648);
        ASSERT_EQ(g.startSpeechToken(), C::startSpeechToken);
        ASSERT_EQ(g.stopSpeechToken(), C::stopSpeechToken);
        const std::int64_t b = C::flowTokenBucketOf(capacity), frames = C::melFrameBucketOf(capacity);
        models.capacity = capacity;
        fixture::InputShapes shapes;
        std::int64_t steps = 0;
        // The stage functions capture this pass's locals by reference. The models outlive the
        // pass, so all four stages must be replaced before the next synthesis, as happens at the
        // top of each pass.
        models.prefill = std::make_shared<fixture::FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
            shapes.record("prefill", inputs);
            MultiArray keys({12, 1179648}, DataType::float32);
            // Marks element 9 of layer 11, the last one, so the checks below can tell that the
            // layers were split at the right offsets. 2.5 can be held exactly in half precision
            // and survives the conversion.
            keys.dataAs<float>()[11 * 1179648 + 9] = 2.5f;
            return DictionaryFeatureProvider{{"logits", MultiArray({1, 6563}, DataType::float16)},
                                             {"kv_k", keys},
                                             {"kv_v", MultiArray({12, 1, 12, 1536, 64}, DataType::float16)}};
        });
        models.decode = std::make_shared<fixture::FunctionModel>(
            [&](const vd::ml::FeatureProvider& inputs) {
                shapes.record("decode", inputs);
                // Zeros for three steps, then the stop token.
                MultiArray logits({1, 6563}, DataType::float32);
                // A lead of 1000 leaves every other token a weight of zero, so the stop token is
                // certain from the fourth decode call on.
                if (++steps > 3) logits.dataAs<float>()[6562] = 1000.0f;
                return DictionaryFeatureProvider{{"logits", logits}};
            },
            fixture::cacheState(g));
        models.flow = std::make_shared<fixture::FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
            shapes.record("flow", inputs);
            return DictionaryFeatureProvider{{"mel", MultiArray({1, 80, frames}, DataType::float16)}};
        });
        models.vocoder = std::make_shared<fixture::FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
            shapes.record("vocoder", inputs);
            return DictionaryFeatureProvider{{"audio", MultiArray({1, frames * 480}, DataType::float32)}};
        });

        ChatterboxNanoRequest request;
        request.seed = 5;
        const auto result = ChatterboxNanoSynthesizer(models, g).synthesize("the", request);
        // One draw from the prefill's logits and four from the decode calls, the last of them the
        // stop token. Up to four tokens are spoken; a start token among them would count as a step
        // but not as speech, so the next check is only an upper bound.
        EXPECT_EQ(result.decodeSteps, 5);
        EXPECT_LE(result.speechTokenCount, 4 + 3);
        using Shape = std::vector<std::int64_t>;
        EXPECT_EQ(shapes.seen["prefill.inputs_embeds"], (Shape{1, 512, 768}));
        EXPECT_EQ(shapes.seen["prefill.input_len"], (Shape{1}));
        EXPECT_EQ(shapes.seen["decode.inputs_embeds"], (Shape{1, 1, 768}));
        EXPECT_EQ(shapes.seen["decode.cur_len"], (Shape{1}));
        auto* decode = static_cast<fixture::FunctionModel*>(models.decode.get());
        // Keys and values for each of 12 layers make 24 buffers. The mark has to be in layer 11
        // and not in layer 10, which a wrong layer offset would break.
        EXPECT_EQ(decode->lastState->buffers.size(), 24u);
        EXPECT_EQ(decode->lastState->buffers.at("kv_k_11").get(9), 2.5);
        EXPECT_EQ(decode->lastState->buffers.at("kv_k_10").get(9), 0.0);
        EXPECT_EQ(shapes.seen["flow.tokens"], (Shape{1, b}));
        EXPECT_EQ(shapes.seen["flow.prompt_feat"], (Shape{1, frames, 80}));
        EXPECT_EQ(shapes.seen["flow.z"], (Shape{1, 80, frames}));
        EXPECT_EQ(shapes.seen["flow.embedding"], (Shape{1, 192}));
        EXPECT_EQ(shapes.seen["vocoder.mel"], (Shape{1, 80, frames}));
        // The noise covers all frames × 480 samples, however few tokens were spoken. The result is
        // cut to the spoken part, two frames of 480 samples per token, as the last check shows.
        EXPECT_EQ(shapes.seen["vocoder.noise"], (Shape{1, 9, frames * 480}));
        EXPECT_EQ(shapes.seen["vocoder.phase_vec"], (Shape{1, 9, 1}));
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(2 * result.speechTokenCount * 480));
    }
}

}  // namespace
}  // namespace vd::speech
