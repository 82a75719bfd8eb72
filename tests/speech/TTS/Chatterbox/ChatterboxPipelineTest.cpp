/*
 * Tests the synthesis pipeline on three levels: decode against the prefill it continues, the
 * synthesizer over small TorchScript models, and the synthesizer over function-backed stages whose
 * logits a test chooses. Prefill gives the first logits and the key/value cache, decode runs
 * against that cache for the further tokens, and the speech tokens then pass through flow and
 * vocoder. The fixture's tests share one model folder but load their own models, so a test may
 * swap stages in its copy. The last test uses production sizes and checks the shapes that reach
 * the stages.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxStageChecks.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::test::failureOf;
using vd::test::int32One;
namespace fixture = vd::test::chatterbox;

// The small model set, written once: the transformer and echo stages as
// TorchScript, tables, a voice of 3 conditioning rows and 4 prompt tokens.
class ChatterboxPipelineTest : public ::testing::Test {
protected:
    // Runs once, before the fixture's first test, so the tests share these files and must not
    // change them.
    static void SetUpTestSuite() {
        folder_ = new vd::test::TempDir();
        fixture::writeRepository(folder_->path(), fixture::smallGeometry());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // googletest builds a new fixture object for each test, so the models are loaded anew. The
    // closing validate checks tables and voice against g_ before the tests index rows in them.
    ChatterboxPipelineTest() {
        const fs::path root = folder_->path();
        models_.prefill = vd::ml::loadModel(root / "T3-Prefill-T256-M1024-fp16.mlmodelc");
        models_.decode = vd::ml::loadModel(root / "T3-Decode-M1024-fp16-stateful.mlmodelc");
        models_.flow = vd::ml::loadModel(root / "Flow-N500-fp16.mlmodelc");
        models_.vocoder = vd::ml::loadModel(root / "HiFT-T1000-fp16.mlmodelc");
        models_.tokenizer =
            std::make_shared<const ChatterboxTokenizer>(root / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
        models_.tables =
            std::make_shared<const ChatterboxTables>(ChatterboxTables::load(root / "tables" / "tables.safetensors"));
        models_.dadez = std::make_shared<const ChatterboxTables::Dadez>(
            ChatterboxTables::loadDadez(root / "tables" / "dadez-default.safetensors"));
        ChatterboxTables::validate(*models_.tables, *models_.dadez, g_);
    }

    // The prefill's input for the conditioning, IDS and the start rows,
    // followed by the speech TOKENS fed back (teacher forcing).
    MultiArray prefix(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& tokens) const {
        const auto& t = *models_.tables;
        const auto& cond = models_.dadez->condEmb;
        const std::int64_t d = g_.hiddenSize;
        // Batch row 0 is the conditional side, row 1 the unconditional one. Nothing here checks
        // the length: conditioning rows + ids + 2 + tokens must stay within prefillLength. The
        // longest use below takes 3 + 8 + 2 + 10 = 23 of 32.
        MultiArray embeds({2, g_.prefillLength, d}, DataType::float32);
        for (int b = 0; b < 2; ++b) {
            float* row = embeds.dataAs<float>() + b * g_.prefillLength * d;
            std::int64_t at = 0;
            // Writes x, plus y if given, at the current position and moves on, so the order of the
            // put calls is the order of the sequence.
            const auto put = [&](const float* x, const float* y) {
                for (std::int64_t i = 0; i < d; ++i) row[at * d + i] = x[i] + (y ? y[i] : 0.0f);
                ++at;
            };
            for (std::int64_t r = 0; r < cond.rows; ++r) put(cond.row(r), nullptr);
            // The conditional side gets token plus position, the other the position alone: its
            // text is blank but equally long, which keeps later positions aligned.
            for (std::size_t j = 0; j < ids.size(); ++j)
                put(b == 0 ? t.textEmb.row(ids[j]) : t.textPos.row(static_cast<std::int64_t>(j)),
                    b == 0 ? t.textPos.row(static_cast<std::int64_t>(j)) : nullptr);
            // The start token goes in twice, both times with speech position 0, so the first
            // spoken token takes speech position 1.
            for (int s = 0; s < 2; ++s) put(t.speechEmb.row(g_.startSpeechToken()), t.speechPos.row(0));
            for (std::size_t k = 0; k < tokens.size(); ++k)
                put(t.speechEmb.row(tokens[k]), t.speechPos.row(static_cast<std::int64_t>(k) + 1));
        }
        return embeds;
    }

    static inline vd::test::TempDir* folder_ = nullptr;
    ChatterboxGeometry g_ = fixture::smallGeometry();
    ChatterboxModels models_;
};

// The same fixed tokens go one by one through decode with its cache and, as a whole, through a
// fresh prefill. Equal logits at the last position show that seeding, cache layout and cur_len fit
// together.
TEST_F(ChatterboxPipelineTest, DecodeAgainstTheSeededCacheMatchesTheFullPrefill) {
    const std::vector<std::int64_t> ids = {255, 43, 17, 14, 21, 21, 24, 0};
    // 3 conditioning rows + 8 ids + 2 start rows = 13, so the first forced token sits at index 13,
    // counted from 0.
    const std::int64_t length = models_.dadez->condEmb.rows + static_cast<std::int64_t>(ids.size()) + 2;
    const auto first = models_.prefill->predict(
        DictionaryFeatureProvider{{"inputs_embeds", prefix(ids, {})}, {"input_len", int32One(length)}});
    auto state = models_.decode->makeState();
    // Seeded once, from the prefill without forced tokens. After that decode has to add its own
    // keys and values to the state, or later steps would miss the earlier tokens.
    ChatterboxMLSupport::seedState(*state, *first.multiArray("kv_k"), *first.multiArray("kv_v"), g_.layerCount,
                                   g_.layerElements());
    const std::vector<std::int64_t> forced = {3, 17, 17, 31 + 5, 0, 29, 8, 32, 11, 2};
    MultiArray step({2, 1, g_.hiddenSize}, DataType::float32);
    double worst = 0;
    for (std::size_t k = 0; k < forced.size(); ++k) {
        const auto& t = *models_.tables;
        // Both batch rows are fed the same embedding; past the text the two sides differ through
        // their cache alone.
        for (int b = 0; b < 2; ++b)
            for (std::int64_t i = 0; i < g_.hiddenSize; ++i)
                step.dataAs<float>()[b * g_.hiddenSize + i] =
                    t.speechEmb.row(forced[k])[i] + t.speechPos.row(static_cast<std::int64_t>(k) + 1)[i];
        // cur_len counts the positions already cached, which is the index of the new one: 13 for k
        // = 0. The prefill's input_len includes the new token and is 14.
        const auto decoded = models_.decode->predict(
            DictionaryFeatureProvider{{"inputs_embeds", step},
                                      {"cur_len", int32One(length + static_cast<std::int64_t>(k))}},
            *state);
        const std::vector<std::int64_t> fed(forced.begin(), forced.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        const auto full = models_.prefill->predict(DictionaryFeatureProvider{
            {"inputs_embeds", prefix(ids, fed)}, {"input_len", int32One(length + static_cast<std::int64_t>(k) + 1)}});
        const auto a = vd::ml::toFloats(*decoded.multiArray("logits"));
        const auto b = vd::ml::toFloats(*full.multiArray("logits"));
        ASSERT_EQ(a.size(), static_cast<std::size_t>(2 * g_.outputVocabSize));
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
        // The attention of the new position, against the prefill's last row.
        const auto da = vd::ml::toFloats(*decoded.multiArray("align_attn"));
        const auto pa = vd::ml::toFloats(*full.multiArray("align_attn"));
        // One of the three attention maps is compared. The prefill holds two rows per map, so
        // maxContext + p is position p in the second row of the first map. Positions beyond the
        // current sequence are left out.
        for (std::int64_t p = 0; p < length + static_cast<std::int64_t>(k) + 1; ++p)
            ASSERT_NEAR(da[static_cast<std::size_t>(p)], pa[static_cast<std::size_t>(g_.maxContext + p)], 2e-2);
    }
    EXPECT_LT(worst, 2e-2);
    EXPECT_GT(worst, 0.0);  // the cache really is float16
}

TEST_F(ChatterboxPipelineTest, SpeaksReproduciblyWithinTheWindows) {
    const ChatterboxSynthesizer synthesizer(models_, g_);
    ChatterboxRequest request;
    request.language = "EN";
    request.seed = 11;
    const auto result = synthesizer.synthesize("the cat", request);
    const auto again = synthesizer.synthesize("the cat", request);
    // Exact equality: the seed decides the token draws and the noise, and a first call must leave
    // nothing behind in the synthesizer or models that changes the second.
    EXPECT_EQ(result.samples, again.samples);
    EXPECT_EQ(result.speechTokens, again.speechTokens);
    request.seed = 12;
    const auto other = synthesizer.synthesize("the cat", request);
    EXPECT_NE(result.samples, other.samples);

    const auto n = result.speechTokenCount;
    ASSERT_GE(n, 1);
    EXPECT_EQ(n, static_cast<std::int64_t>(result.speechTokens.size()));
    // The voice's 4 prompt tokens share the flow window with the spoken ones.
    EXPECT_LE(n + 4, g_.flowTokenBucket);
    // Ids past the speech vocabulary can be drawn but are not spoken. They count as decode steps,
    // as the stop token does, so decodeSteps may exceed n.
    for (const auto token : result.speechTokens) EXPECT_LT(token, g_.speechVocabSize);
    // A token gives at most 2 * 480 = 960 samples.
    ASSERT_LE(result.samples.size(), static_cast<std::size_t>(2 * n * 480));
    ASSERT_GT(result.samples.size(), 960u);
    // The bound is inclusive: the 481 samples from index 0 to 480 are exactly 0. The size check
    // above keeps these reads inside the array.
    for (std::size_t i = 0; i <= 480; ++i) ASSERT_EQ(result.samples[i], 0.0f) << i;
    EXPECT_GE(result.decodeSteps, n);
    EXPECT_GE(result.prefillSeconds, 0.0);

    // "EN" is "en"; a language outside the list is refused before any model runs.
    request.language = "en";
    request.seed = 11;
    EXPECT_EQ(synthesizer.synthesize("the cat", request).samples, result.samples);
    // The error carries the lowered code, so "ZH" is reported as "zh".
    for (const std::string code : {"zh", "ja", "he", "ko", "ru", "xx", "ZH"}) {
        request.language = code;
        EXPECT_EQ(failureOf([&] { synthesizer.synthesize("the cat", request); }),
                  ChatterboxError::unsupportedLanguage(vd::text::lowerAscii(code)).what());
    }
}

// Scripted stages: the decode's logits come from SCRIPT (step → the
// conditional row; the unconditional row is 0), the flow and vocoder
// record what they are given.
class ScriptedChatterbox {
public:
    using Script = std::function<std::vector<float>(std::int64_t step)>;

    // Keeps the base's tokenizer, tables and voice and replaces the four model stages. The prefill
    // and decode lambdas hold this, so the object must not be copied or moved while its models are
    // in use.
    ScriptedChatterbox(const ChatterboxGeometry& g, const ChatterboxModels& base, Script script)
        : g_(g), models_(base), script_(std::move(script)) {
        const std::int64_t v = g.outputVocabSize, m = g.maxContext;
        const auto logitsOf = [this, v](std::int64_t step) {
            auto conditional = script_(step);
            // Pads with zeros to two rows: 40 scripted values become 80, and the added 40 are the
            // unconditional side. A script that returns too few values is padded as well, so it
            // cannot produce a short output.
            conditional.resize(static_cast<std::size_t>(2 * v), 0.0f);
            return fixture::floats({2, v}, conditional);
        };
        // Attention spread evenly, 1 / m at each position, so the maps show no peak at a text
        // position.
        const auto even = [m](std::vector<std::int64_t> shape) {
            std::int64_t count = 1;
            for (auto d : shape) count *= d;
            return fixture::floats(std::move(shape), std::vector<float>(static_cast<std::size_t>(count), 1.0f / m));
        };
        // The prefill asks the script for step 0. Decode raises steps before it asks, so its first
        // call is step 1.
        models_.prefill = std::make_shared<fixture::FunctionModel>([=, this](const vd::ml::FeatureProvider&) {
            return DictionaryFeatureProvider{
                {"logits", logitsOf(0)},
                {"align_attn", even({3, 2, m})},
                {"kv_k", MultiArray({g_.layerCount, g_.layerElements()}, DataType::float32)},
                {"kv_v", MultiArray({g_.layerCount, g_.layerElements()}, DataType::float32)}};
        });
        models_.decode = std::make_shared<fixture::FunctionModel>(
            [=, this](const vd::ml::FeatureProvider& inputs) {
                ++steps;
                lastLength = fixture::input(inputs, "cur_len").dataAs<std::int32_t>()[0];
                return DictionaryFeatureProvider{{"logits", logitsOf(steps)}, {"align_attn", even({3, m})}};
            },
            fixture::cacheState(g));
        // The recorders fill the two public members, which a test can read once run has returned.
        models_.flow = fixture::recordingFlow(g, flowInputs);
        models_.vocoder = fixture::recordingVocoder(g, vocoderInputs);
    }

    ChatterboxSynthesizer::Result run(const std::string& text, ChatterboxRequest request = {}) {
        // The script is indexed by steps, so a second run has to start from 0 again. A request
        // refused before decoding leaves the count at 0.
        steps = 0;
        return ChatterboxSynthesizer(models_, g_).synthesize(text, request);
    }
    std::string failure(const std::string& text, ChatterboxRequest request = {}) {
        return failureOf([&] { run(text, request); });
    }

    // Lets a test exchange a stage or the voice before run, which builds its synthesizer from
    // models_ at that moment.
    ChatterboxModels& models() { return models_; }
    std::int64_t steps = 0;
    std::int64_t lastLength = 0;
    DictionaryFeatureProvider flowInputs;
    DictionaryFeatureProvider vocoderInputs;

private:
    ChatterboxGeometry g_;
    ChatterboxModels models_;
    Script script_;
};

TEST_F(ChatterboxPipelineTest, ThreadsOneGeneratorThroughTokensFlowAndVocoder) {
    // Tokens 1, 2, 3, then the stop token; penalty 1 so nothing repeats.
    // "A." is five ids framed: too short for the end to be forbidden.
    ScriptedChatterbox scripted(g_, models_,
                                [](std::int64_t step) { return fixture::certain(step < 3 ? step + 1 : 31); });
    ChatterboxRequest request;
    request.repetitionPenalty = 1;
    request.seed = 99;
    const auto result = scripted.run("a", request);
    // Steps 0, 1 and 2 give tokens 1, 2 and 3, and step 3 gives 31. The stop is drawn but not
    // spoken, hence three tokens and four decode steps.
    EXPECT_EQ(result.speechTokens, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(result.decodeSteps, 4);

    // The generator as the engine defines it: four draws for the tokens,
    // then the flow noise, the phases and the vocoder noise.
    fixture::expectVoiced(g_, *models_.dadez, result.speechTokens, 99, 4, scripted.flowInputs, scripted.vocoderInputs,
                          result.samples);
}

TEST_F(ChatterboxPipelineTest, RefusesWhatDoesNotFitOrCannotBeRead) {
    const std::int64_t c = models_.dadez->condEmb.rows;    // 3
    // The two start rows and the conditioning share the prefill with the text: 32 - 2 - 3 = 27.
    const std::int64_t budget = g_.prefillLength - 2 - c;  // 27 ids, frame tokens included
    // "a a … a" of K letters: [en], 2K − 1 letters and spaces, ".", the
    // frame tokens: 2K + 3 ids; a trailing "b" adds one.
    const auto text = [](int letters) {
        std::string s = "a";
        for (int i = 1; i < letters; ++i) s += " a";
        return s;
    };
    // Token 5 twice: the repetition ends the speech.
    ScriptedChatterbox scripted(g_, models_, [](std::int64_t) { return fixture::certain(5); });
    // Twelve letters fill the budget exactly, so a single further id must be refused.
    ASSERT_EQ(2 * 12 + 3, budget);
    EXPECT_EQ(scripted.failure(text(12)), "no error");
    EXPECT_EQ(scripted.failure(text(12) + "b"), ChatterboxError::textTooLong(28, budget).what());
    // The error reports the full count of ids, 2 * 50000 + 3, even when it is far over the budget.
    EXPECT_EQ(scripted.failure(text(50000)), ChatterboxError::textTooLong(100003, budget).what());
    EXPECT_EQ(scripted.steps, 0);

    const std::string failed = "Chatterbox synthesis failed: ";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The pointer to member lets one loop set five different fields; name is the word expected in
    // the message.
    struct Bad {
        float ChatterboxRequest::*field;
        const char* name;
    };
    for (const auto& [field, name] : std::vector<Bad>{{&ChatterboxRequest::cfgWeight, "cfgWeight"},
                                                      {&ChatterboxRequest::temperature, "temperature"},
                                                      {&ChatterboxRequest::repetitionPenalty, "repetitionPenalty"},
                                                      {&ChatterboxRequest::minP, "minP"},
                                                      {&ChatterboxRequest::topP, "topP"}}) {
        for (const float value : {nan, inf}) {
            ChatterboxRequest bad;
            bad.*field = value;
            const auto message = scripted.failure("hi", bad);
            // Compared up to the bracket, so the printed form of nan or inf is not pinned.
            EXPECT_TRUE(message.starts_with(failed + name + " must be finite (got ")) << message;
        }
    }
    // Only the one call that fitted reached the prefill.
    EXPECT_EQ(static_cast<fixture::FunctionModel&>(*scripted.models().prefill).calls, 1);

    // The stop token first: nothing to speak.
    ScriptedChatterbox silent(g_, models_, [](std::int64_t) { return fixture::certain(31); });
    EXPECT_EQ(silent.failure("a"), failed + "no speech tokens generated");
    // NaN logits end the call instead of speaking token 0.
    ScriptedChatterbox broken(g_, models_, [](std::int64_t) { return std::vector<float>(40, NAN); });
    EXPECT_EQ(broken.failure("a"), failed + "no token keeps a probability above 0 (the logits are not numbers)");

    // The flow's window: with 40 prompt tokens 24 speech tokens fit, 25 do not.
    auto voice = *models_.dadez;
    voice.promptTokens.assign(40, 1);
    voice.promptFeat = {80, g_.melChannels, std::vector<float>(static_cast<std::size_t>(80 * g_.melChannels))};
    ChatterboxRequest plain;
    plain.repetitionPenalty = 1;
    for (const auto& [tokens, fits] : std::vector<std::pair<std::int64_t, bool>>{{24, true}, {25, false}}) {
        // A plain variable, because some compilers do not accept a structured binding in a
        // lambda's capture.
        const auto count = tokens;
        // With at most 25 speech tokens, step % 29 gives distinct ids, so the repetition rule
        // cannot end the speech before count is reached.
        ScriptedChatterbox long_(
            g_, models_, [count](std::int64_t step) { return fixture::certain(step < count ? step % 29 : 31); });
        long_.models().dadez = std::make_shared<const ChatterboxTables::Dadez>(voice);
        EXPECT_EQ(long_.failure("a", plain), fits ? "no error" : ChatterboxError::generationTooLong(25, 24).what());
    }
    // Reaching the step limit without a stop token is no error in itself:
    // 63 − L decode calls (L = 3 + 5 + 2), here with no speech token among them.
    ScriptedChatterbox endless(g_, models_, [](std::int64_t step) { return fixture::certain(step % 2 ? 32 : 33); });
    EXPECT_EQ(endless.failure("a", plain), failed + "no speech tokens generated");
    EXPECT_EQ(endless.steps, 63 - (c + 5 + 2));

    // Outputs missing or shorter than read.
    const auto only = [](DictionaryFeatureProvider outputs, const std::string& drop) {
        outputs.erase(drop);
        return outputs;
    };
    for (const auto& name : {"logits", "align_attn", "kv_k", "kv_v"}) {
        ScriptedChatterbox missing(g_, models_, [](std::int64_t) { return fixture::certain(1); });
        // Holds the first prefill by its own pointer; a wrapper that looked it up through models()
        // would find and call itself.
        auto inner = missing.models().prefill;
        missing.models().prefill = std::make_shared<fixture::FunctionModel>(
            [inner, name, only](const vd::ml::FeatureProvider& inputs) { return only(inner->predict(inputs), name); });
        EXPECT_EQ(missing.failure("hi"), failed + "prefill outputs missing") << name;
    }
    // The script's 10 values are padded to 80, so the short output comes from the wrapper below:
    // 79 is one less than 2 * 40.
    ScriptedChatterbox shortLogits(g_, models_, [](std::int64_t) { return std::vector<float>(10, 0.0f); });
    auto inner = shortLogits.models().prefill;
    shortLogits.models().prefill = std::make_shared<fixture::FunctionModel>([inner](const vd::ml::FeatureProvider& in) {
        auto out = inner->predict(in);
        out.set("logits", fixture::floats({79}, std::vector<float>(79, 0.0f)));
        return out;
    });
    EXPECT_EQ(shortLogits.failure("hi"), failed + "prefill logits holds 79 values, expected at least 80");
}

TEST(ChatterboxProductionGeometryTest, RunsTheRealSizesWithModelsThatReturnZeros) {
    const ChatterboxGeometry g = ChatterboxGeometry::production();
    ASSERT_EQ(g.layerElements(), 2097152);
    ASSERT_EQ(g.startSpeechToken(), ChatterboxConstants::startSpeechToken);
    ASSERT_EQ(g.stopSpeechToken(), ChatterboxConstants::stopSpeechToken);
    ChatterboxModels models;
    models.tokenizer =
        std::make_shared<const ChatterboxTokenizer>(ChatterboxTokenizer::fromJson(fixture::tokenizerJson()));
    auto tables = std::make_shared<ChatterboxTables>();
    const auto zeros = [](std::int64_t rows, std::int64_t cols) {
        return ChatterboxTables::Table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols))};
    };
    tables->textEmb = zeros(2454, 1024);
    tables->speechEmb = zeros(8194, 1024);
    tables->textPos = zeros(256, 1024);
    tables->speechPos = zeros(1024, 1024);
    auto dadez = std::make_shared<ChatterboxTables::Dadez>();
    dadez->condEmb = zeros(34, 1024);
    dadez->promptTokens.assign(150, 7);
    dadez->promptFeat = zeros(300, 80);
    dadez->embedding.assign(192, 0.0f);
    // No geometry is passed here, and the production-sized tables must be accepted; the features
    // again have two rows per prompt token, 300 for 150.
    ChatterboxTables::validate(*tables, *dadez);
    models.tables = tables;
    models.dadez = dadez;

    // The stage lambdas refer to shapes and steps, so the models must not be called after these
    // are gone.
    fixture::InputShapes shapes;
    std::int64_t steps = 0;
    models.prefill = std::make_shared<fixture::FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
        shapes.record("prefill", inputs);
        MultiArray cache({30, 2097152}, DataType::float32);
        // Marks layer 1, element 5: a row holds one layer, so the flat index is 1 * 2097152 + 5.
        // The value 1.5 has an exact float16 form and can be compared for equality after the copy.
        cache.dataAs<float>()[2097152 + 5] = 1.5f;
        // Outputs mix float16 and float32, even between the two caches, so the pipeline has to
        // read an array by its own type.
        return DictionaryFeatureProvider{{"logits", MultiArray({2, 8194}, DataType::float16)},
                                         {"align_attn", MultiArray({3, 2, 1024}, DataType::float16)},
                                         {"kv_k", cache},
                                         {"kv_v", MultiArray({30, 2097152}, DataType::float16)}};
    });
    models.decode = std::make_shared<fixture::FunctionModel>(
        [&](const vd::ml::FeatureProvider& inputs) {
            shapes.record("decode", inputs);
            // Zeros for three steps, then the stop token.
            MultiArray logits({2, 8194}, DataType::float32);
            // The index lies in the first, conditional row. Calls 1 to 3 return zeros and call 4
            // the stop token; with the draw from the prefill's logits that makes 5 decode steps.
            if (++steps > 3) logits.dataAs<float>()[6562] = 1000.0f;
            return DictionaryFeatureProvider{{"logits", logits},
                                             {"align_attn", MultiArray({3, 1024}, DataType::float32)}};
        },
        fixture::cacheState(g));
    models.flow = std::make_shared<fixture::FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
        shapes.record("flow", inputs);
        return DictionaryFeatureProvider{{"mel", MultiArray({1, 80, 1000}, DataType::float16)}};
    });
    models.vocoder = std::make_shared<fixture::FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
        shapes.record("vocoder", inputs);
        return DictionaryFeatureProvider{{"audio", MultiArray({1, 480000}, DataType::float32)}};
    });

    // Zero logits: every token equally likely for the first steps.
    ChatterboxRequest request;
    request.minP = 0;
    request.repetitionPenalty = 1;
    request.seed = 5;
    const auto result = ChatterboxSynthesizer(models, g).synthesize("the", request);
    EXPECT_EQ(result.decodeSteps, 5);
    // Four draws come before the stop, but with equal odds over 8194 ids one may land past the
    // speech vocabulary and not be spoken.
    EXPECT_LE(result.speechTokenCount, 4);
    using Shape = std::vector<std::int64_t>;
    EXPECT_EQ(shapes.seen["prefill.inputs_embeds"], (Shape{2, 256, 1024}));
    EXPECT_EQ(shapes.seen["prefill.input_len"], (Shape{1}));
    EXPECT_EQ(shapes.seen["decode.inputs_embeds"], (Shape{2, 1, 1024}));
    EXPECT_EQ(shapes.seen["decode.cur_len"], (Shape{1}));
    // The float16 copy of layer 1's keys.
    auto* decode = static_cast<fixture::FunctionModel*>(models.decode.get());
    // The mark must arrive in its own layer's buffer and leave the same place in layer 0 at zero.
    EXPECT_EQ(decode->lastState->buffers.at("kv_k_1").get(5), 1.5);
    EXPECT_EQ(decode->lastState->buffers.at("kv_k_0").get(5), 0.0);
    // The stages get full windows however short the speech is: 150 prompt tokens and at most 4
    // spoken ones go in as 500, and 300 feature rows as 1000.
    EXPECT_EQ(shapes.seen["flow.tokens"], (Shape{1, 500}));
    EXPECT_EQ(shapes.seen["flow.prompt_feat"], (Shape{1, 1000, 80}));
    EXPECT_EQ(shapes.seen["flow.z"], (Shape{1, 80, 1000}));
    EXPECT_EQ(shapes.seen["flow.embedding"], (Shape{1, 192}));
    EXPECT_EQ(shapes.seen["vocoder.mel"], (Shape{1, 80, 1000}));
    EXPECT_EQ(shapes.seen["vocoder.noise"], (Shape{1, 9, 480000}));
    EXPECT_EQ(shapes.seen["vocoder.phase_vec"], (Shape{1, 9, 1}));
    // The vocoder returns 480000 samples, but the result is cut to the speech, here at most 4 *
    // 960 = 3840.
    EXPECT_LE(result.samples.size(), static_cast<std::size_t>(2 * result.speechTokenCount * 480));
}

}  // namespace
}  // namespace vd::speech
