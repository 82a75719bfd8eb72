/*
 * The sampler, the request checks, the generation loop, the cache handover and the codec stage of
 * NeuTtsSynthesizer are checked on three kinds of input. The sampler is called directly with
 * hand-made scores and a seeded generator. The random-weight models of the small repository show
 * that prefill, decode and codec fit together. Scripted models then replace the three stages, so
 * the test decides every score, knows the token sequence in advance and can spoil one output at a
 * time. A synthesis runs prefill, seeds the decode state from its caches, alternates draws with
 * decode steps, and ends in the codec.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/NeuTts/NeuTtsConstants.hpp"
#include "speech/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "tests/speech/TTS/NeuTts/NeuTtsFixtures.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FunctionModel.hpp"
#include "tests/support/RecordingModel.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::test::failureOf;
using vd::test::FunctionModel;
using vd::test::int32One;
namespace fixture = vd::test::neutts;
namespace ids = fixture::ids;
using Ids = std::vector<std::int64_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each call starts a new generator, so a seed stands for one fixed uniform and the expected index
// can be worked out on paper.
std::int64_t draw(const std::vector<float>& logits, int k, float temperature, std::uint64_t seed,
                  std::optional<std::int64_t> excluding = std::nullopt) {
    SplitMix64 rng(seed);
    return NeuTtsSynthesizer::sampleTopK(logits, k, temperature, excluding, rng);
}

// The first uniforms of the seeds used below, as 32-bit floats: 0 → 0.8833,
// 3 → 0.1135, 6 → 0.7398, 10 → 0.0333, 11 → 0.3162.
TEST(NeuTtsSampleTopKTest, DrawsAsWorkedOutByHand) {
    // [1, 3, 2, 0], k 2: slot 0 takes index 0, slot 1 index 1, then index 2
    // replaces the smaller slot 0. Slots (2, 2) and (1, 3); weights e^-1 and
    // 1 over their sum: 0.2689 and 0.7311, walked in slot order.
    const std::vector<float> four = {1, 3, 2, 0};
    // The expected value is an index into the scores, not a slot number: the walk ends in slot 0,
    // which by then holds index 2.
    EXPECT_EQ(draw(four, 2, 1.0f, 3), 2);   // 0.1135 − 0.2689 ≤ 0
    EXPECT_EQ(draw(four, 2, 1.0f, 11), 1);  // 0.3162 − 0.2689 > 0
    // 0.8833 − 0.2689 = 0.6144, still above 0, so the walk goes on to slot 1, which holds index 1.
    EXPECT_EQ(draw(four, 2, 1.0f, 0), 1);
    // k 1 keeps the top; ties never enter, so the first of them stays.
    EXPECT_EQ(draw({0.5f, 0.5f, 0.9f, 0.9f}, 1, 1.0f, 3), 2);
    // [5, NaN, 5, 7, 1], k 3, index 3 excluded, temperature 2: slots (0, 5),
    // (2, 5), (4, 1); weights 1, 1, e^-2 over 2.1353: 0.4683, 0.4683, 0.0634.
    const std::vector<float> five = {5, kNaN, 5, 7, 1};
    EXPECT_EQ(draw(five, 3, 2.0f, 10, 3), 0);  // 0.0333
    EXPECT_EQ(draw(five, 3, 2.0f, 6, 3), 2);   // 0.7398 − 0.4683 − 0.4683 ≤ 0
    // With one slot the seed no longer matters. Excluding index 3 leaves two fives, of which the
    // first stays; in the next line nothing is excluded and the 7 at index 3 wins.
    EXPECT_EQ(draw(five, 1, 2.0f, 6, 3), 0);
    EXPECT_EQ(draw(five, 1, 2.0f, 6), 3);
    // A temperature of 0 or below is 10⁻⁶: the top, whatever the seed.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // The scores differ by about 0.001, which divided by 10⁻⁶ is about 1000; e^-1000 is zero
        // in floating point, so the top holds the whole weight.
        EXPECT_EQ(draw({1.0f, 1.001f, 0.999f}, 3, 0.0f, seed), 1);
        EXPECT_EQ(draw({1.0f, 1.001f, 0.999f}, 3, -5.0f, seed), 1);
    }
    // More slots than scores: the empty ones are never drawn.
    std::set<std::int64_t> seen;
    // The two weights are about 0.475 and 0.525, so 200 seeds reach both indices, and an index
    // from an empty slot would show up as a third member of the set.
    for (std::uint64_t seed = 0; seed < 200; ++seed) seen.insert(draw({0.0f, 0.1f}, 50, 1.0f, seed));
    EXPECT_EQ(seen, (std::set<std::int64_t>{0, 1}));
    // topK has no upper limit: the largest int over a single score still gives that score.
    EXPECT_EQ(draw({2.0f}, std::numeric_limits<int>::max(), 1.0f, 0), 0);
    // A walk that rounding leaves short of the last weight ends at the last
    // slot that holds a candidate, not at an empty one: seed 63433462 draws
    // u = 1, and the weights 0.95256734 and 0.047432646 leave 1.5e-8.
    EXPECT_EQ(draw({0.0f, -2.99985f, kNaN}, 3, 1.0f, 63433462), 1);
}

// The state is compared after every draw, not just at the end, so a draw that takes two numbers or
// none is caught at once. The n-th draw of a request therefore depends on the seed and on n, not
// on what was drawn earlier.
TEST(NeuTtsSampleTopKTest, AdvancesTheGeneratorOncePerDraw) {
    SplitMix64 rng(42);
    SplitMix64 expected(42);
    for (int i = 0; i < 5; ++i) {
        NeuTtsSynthesizer::sampleTopK(std::vector<float>{0.3f, 0.1f, 0.2f}, 2, 0.7f, std::nullopt, rng);
        expected.next();
        EXPECT_EQ(rng.state(), expected.state());
    }
}

TEST(NeuTtsSampleTopKTest, RefusesBadParametersAndScoresThatLetNothingIn) {
    EXPECT_EQ(failureOf([] { draw({1.0f}, 0, 1.0f, 0); }), "Invalid NeuTTS parameter: topK must be at least 1 (got 0)");
    EXPECT_EQ(failureOf([] { draw({1.0f}, -3, 1.0f, 0); }),
              "Invalid NeuTTS parameter: topK must be at least 1 (got -3)");
    EXPECT_EQ(failureOf([] { draw({1.0f}, 1, kNaN, 0); }),
              "Invalid NeuTTS parameter: temperature must be finite (got nan)");
    EXPECT_EQ(failureOf([] { draw({1.0f}, 1, std::numeric_limits<float>::infinity(), 0); }),
              "Invalid NeuTTS parameter: temperature must be finite (got inf)");
    // One message covers the several ways to be left without a candidate: all scores NaN, no
    // scores at all, and the one usable score excluded.
    const std::string none = "No token can be drawn: every score is excluded or not a number";
    EXPECT_EQ(failureOf([] { draw({kNaN, kNaN}, 5, 1.0f, 0); }), none);
    EXPECT_EQ(failureOf([] { draw({}, 5, 1.0f, 0); }), none);
    EXPECT_EQ(failureOf([] { draw({3.0f, kNaN}, 5, 1.0f, 0, 0); }), none);
    // Minus infinity counts as no candidate, even when there is nothing else to take.
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(failureOf([&] { draw({minusInfinity, minusInfinity}, 1, 1.0f, 0); }), none);
    // failureOf compares text, so the error code needs a typed catch of its own.
    try {
        draw({kNaN}, 1, 1.0f, 0);
    } catch (const NeuTtsSynthesisError& e) {
        EXPECT_EQ(e.code(), NeuTtsSynthesisErrorCode::noCandidate);
    }
}

// The models of the small repository, with its random-weight transformer.
class NeuTtsSynthesisTest : public fixture::WrittenRepository {
protected:
    // GoogleTest builds a new fixture for each test, so the models are loaded anew each time. The
    // base class is constructed first, which is why written() can be used here.
    NeuTtsSynthesisTest() {
        const fs::path& root = written();
        models_.prefill = vd::ml::loadModel(root / fixture::kPrefill);
        models_.decode = vd::ml::loadModel(root / fixture::kDecode);
        models_.codec = vd::ml::loadModel(root / fixture::kCodec);
        models_.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(root / "tokenizer.json");
        models_.repoDir = root;
    }

    // Lays a prompt out as the prefill takes it: one row of fixed length with the ids at the
    // front. The model learns where they end from input_len, which the caller passes beside it.
    // The prompt must not be longer than g_.prefillLength, since the copy follows the prompt's
    // length.
    MultiArray window(const Ids& prompt) const {
        MultiArray array({1, g_.prefillLength}, DataType::int32);
        for (std::size_t i = 0; i < prompt.size(); ++i)
            array.dataAs<std::int32_t>()[i] = static_cast<std::int32_t>(prompt[i]);
        return array;
    }

    // Tests that need another limit change a copy of this geometry and leave the member alone.
    NeuTtsGeometry g_ = fixture::smallGeometry();
    NeuTtsModels models_;
};

// Two routes to the same scores are compared. One feeds a token at a time to the decode model over
// a state seeded from the prefill; the other runs the prefill again over the whole prefix. A wrong
// cache layout, layer order or position would make them drift apart.
TEST_F(NeuTtsSynthesisTest, DecodeAgainstTheSeededCacheMatchesThePrefillOfTheSamePrefix) {
    const auto reference = NeuTtsPrompt::readReference(written() / "samples" / "emily.json", g_.codebookSize);
    const Ids prompt = NeuTtsPrompt::buildIds(*models_.tokenizer, "we", reference, "neutral", g_.prefillLength);
    const auto n = static_cast<std::int64_t>(prompt.size());
    const auto first =
        models_.prefill->predict(DictionaryFeatureProvider{{"input_ids", window(prompt)}, {"input_len", int32One(n)}});
    // The state has to be seeded before the first decode step, because that step reads the prompt
    // from the cache and is itself given only one token.
    auto state = models_.decode->makeState();
    NeuTtsSynthesizer::seedState(*state, *first.multiArray("kv_k"), *first.multiArray("kv_v"), g_);
    // The ids are forced, not drawn, so the comparison also covers ids that generation would
    // rarely produce: plain text ids, an emotion, a repeated code. The end of speech in the middle
    // stops nothing, as the model is driven directly here.
    const Ids forced = {ids::speech0 + 4,
                        17,
                        ids::speech0,
                        ids::speech0 + 4,
                        ids::speechEnd,
                        3,
                        ids::speech0 + 31,
                        ids::firstEmotion,
                        0,
                        ids::speech0 + 9,
                        98,
                        ids::speech0 + 2};
    // The prefill is rerun on the grown prefix, so the prompt and all 12 forced ids have to fit
    // its window.
    ASSERT_LE(n + static_cast<std::int64_t>(forced.size()), g_.prefillLength);
    MultiArray token({1, 1}, DataType::int32);
    double worst = 0;
    Ids fed = prompt;
    for (std::size_t k = 0; k < forced.size(); ++k) {
        token.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(forced[k]);
        // cur_len is the number of positions already in the cache, which is also where this token
        // goes: n for the first one, n + 1 for the second.
        const auto decoded = models_.decode->predict(
            DictionaryFeatureProvider{{"input_ids", token}, {"cur_len", int32One(n + static_cast<std::int64_t>(k))}},
            *state);
        // The token joins the prefix after its decode step and before the full pass, so both score
        // what follows the same n + k + 1 ids.
        fed.push_back(forced[k]);
        const auto full = models_.prefill->predict(DictionaryFeatureProvider{
            {"input_ids", window(fed)}, {"input_len", int32One(static_cast<std::int64_t>(fed.size()))}});
        const auto a = NeuTtsSynthesizer::floatBuffer(*decoded.multiArray("logits"));
        const auto b = NeuTtsSynthesizer::floatBuffer(*full.multiArray("logits_last"));
        ASSERT_EQ(a.size(), static_cast<std::size_t>(fixture::vocabularySize(g_)));
        ASSERT_EQ(a.size(), b.size());
        double step = 0;
        for (std::size_t i = 0; i < a.size(); ++i) step = std::max(step, static_cast<double>(std::fabs(a[i] - b[i])));
        // The bound is wide because the state rounds the caches to float16 while the prefill
        // recomputes everything.
        EXPECT_LT(step, 2e-2) << "step " << k;
        worst = std::max(worst, step);
    }
    EXPECT_GT(worst, 0.0);  // the cache really is float16
}

// The result is checked against itself first (same seed, same output; other seed, other tokens),
// then against its parts: the codes are extracted again from the tokens and each block of samples
// is compared with what the fixture's codec gives for that code.
TEST_F(NeuTtsSynthesisTest, SpeaksReproduciblyAsTheCodecDecodesTheDrawnCodes) {
    const NeuTtsSynthesizer synthesizer(models_, g_);
    NeuTtsRequest request;
    request.seed = 5;
    const auto result = synthesizer.synthesize("hello world", request);
    const auto again = synthesizer.synthesize("hello world", request);
    EXPECT_EQ(result.samples, again.samples);
    EXPECT_EQ(result.tokens, again.tokens);
    request.seed = 6;
    EXPECT_NE(synthesizer.synthesize("hello world", request).tokens, result.tokens);

    const auto codes = NeuTtsPrompt::extractCodes(*models_.tokenizer, result.tokens, g_.codebookSize);
    ASSERT_FALSE(codes.empty());
    // codeCount is taken before the codec's limit applies, so it may exceed the number of codes
    // that are heard.
    EXPECT_EQ(result.codeCount, static_cast<std::int64_t>(codes.size()));
    // decodeSteps counts draws, the end of speech included, not runs of the decode model.
    EXPECT_EQ(result.decodeSteps, static_cast<std::int64_t>(result.tokens.size()));
    // Codes past the codec's window are dropped, and each one that is passed gives 480 samples.
    const auto passed = std::min<std::size_t>(codes.size(), static_cast<std::size_t>(g_.maxCodecCodes));
    ASSERT_EQ(result.samples.size(), passed * 480);
    for (std::size_t c = 0; c < passed; ++c) {
        // The first, second and last sample of each block are enough to show a shift by one sample
        // or one code.
        for (int t : {0, 1, 479}) {
            ASSERT_NEAR(result.samples[c * 480 + static_cast<std::size_t>(t)], fixture::codecSample(codes[c], t), 1e-6)
                << c;
        }
    }
    // The end of speech only from the fifth draw on, and only last.
    const auto end = std::find(result.tokens.begin(), result.tokens.end(), ids::speechEnd);
    // If the end was never drawn, find returns tokens.end(), and this line then asks only that at
    // least minNewTokens tokens exist.
    EXPECT_GE(end - result.tokens.begin(), g_.minNewTokens);
    EXPECT_TRUE(end == result.tokens.end() || end + 1 == result.tokens.end());
    const auto prompt =
        NeuTtsPrompt::buildIds(*models_.tokenizer, "hello world",
                               NeuTtsPrompt::readReference(written() / "samples" / "emily.json", g_.codebookSize),
                               "neutral", g_.prefillLength);
    // Generation leaves one cache position unused: with a context of 96, prompt and tokens
    // together come to at most 95.
    EXPECT_LE(static_cast<std::int64_t>(prompt.size() + result.tokens.size()), g_.maxContext - 1);
    EXPECT_GE(result.prefillSeconds, 0.0);

    // Every speaker and emotion speaks.
    for (const auto speaker : NeuTtsConstants::speakers) {
        for (const auto emotion : NeuTtsConstants::emotions) {
            // The fields are given by position: speaker, emotion, temperature, topK, seed.
            const NeuTtsRequest other{std::string(speaker), std::string(emotion), 0.8f, 5, 1};
            EXPECT_FALSE(synthesizer.synthesize("we", other).samples.empty()) << speaker << " " << emotion;
        }
    }
}

// Bad requests have to fail before the expensive stages start. A recording wrapper around the
// prefill, the first model to run, counts its calls to prove it.
TEST_F(NeuTtsSynthesisTest, RefusesARequestBeforeAnyModelRuns) {
    // This copy keeps the fixture's decode, codec and tokenizer; just the prefill is wrapped.
    auto recorded = models_;
    const auto prefill = std::make_shared<vd::test::RecordingModel>(models_.prefill);
    recorded.prefill = prefill;
    const NeuTtsSynthesizer synthesizer(recorded, g_);
    const auto failure = [&](const std::string& text, const NeuTtsRequest& request) {
        return failureOf([&] { synthesizer.synthesize(text, request); });
    };
    EXPECT_EQ(failure("a", {.speaker = "narrator"}),
              "Unknown speaker 'narrator'. Available: emily, paul, sophie, steven");
    // Names are matched with their case, so a capital letter makes a known speaker unknown.
    EXPECT_EQ(failure("a", {.speaker = "Emily"}), "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
    EXPECT_EQ(failure("a", {.emotion = "Happy"}),
              "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_EQ(failure("a", {.topK = 0}), "Invalid NeuTTS parameter: topK must be at least 1 (got 0)");
    EXPECT_EQ(failure("a", {.temperature = kNaN}), "Invalid NeuTTS parameter: temperature must be finite (got nan)");
    // emily's prompt is 1 + "hello" (2) + 2 + 5 codes + 2 framing: 32 ids
    // leave room for a text of 22 ids.
    EXPECT_EQ(failure(std::string(22, 'x'), {}), "Prompt is 33 tokens; prefill window is 32. Use shorter text.");
    // The count stays at zero through all the refusals above, the overlong prompt included, so the
    // length is checked before the prefill runs.
    EXPECT_EQ(prefill->callCount(), 0u);
    // One x fewer fits the window. The single call it makes also shows that the wrapper does
    // count, so the zero above means something.
    EXPECT_NO_THROW(synthesizer.synthesize(std::string(21, 'x'), {}));
    EXPECT_EQ(prefill->callCount(), 1u);

    // A reference that is not there, or not one, fails naming its file.
    vd::test::TempDir empty;
    recorded.repoDir = empty.path();
    EXPECT_THROW(NeuTtsSynthesizer(recorded, g_).synthesize("a", {}), fs::filesystem_error);
    // This is valid JSON but lacks the codes, so the failure comes from reading the reference, and
    // its message has to begin with the file's path.
    vd::test::writeFile(empty / "samples" / "emily.json", R"({"text": "hi"})");
    EXPECT_EQ(failureOf([&] {
                  NeuTtsSynthesizer(recorded, g_).synthesize("a", {});
              }).starts_with((empty / "samples" / "emily.json").string() + ": "),
              true);
    // The small codebook has codes 0 to 31, so 32 is the first one out of range. The message gives
    // the code and its index in the list, here 1.
    vd::test::writeFile(empty / "samples" / "emily.json", fixture::referenceJson({1, 32}, "hi"));
    EXPECT_NE(failureOf([&] { NeuTtsSynthesizer(recorded, g_).synthesize("a", {}); }).find("code 32 at 1"),
              std::string::npos);
    EXPECT_EQ(prefill->callCount(), 1u);
}

// Scripted stages over the small repository's tokenizer and references:
// the prefill's and every decode step's scores come from SCRIPT (step 0 is
// the prefill), the codec returns AUDIO_TYPE samples (480 a code), and
// what each stage is given is recorded.
class ScriptedNeuTts {
public:
    using Script = std::function<std::vector<float>(std::int64_t step)>;

    // Tokenizer and reference folder come from BASE, and the three models are replaced. The
    // lambdas capture this, so the object has to stay where it was built. They read the hooks and
    // types at call time, which lets a test set those after construction and before run().
    ScriptedNeuTts(const NeuTtsGeometry& g, const NeuTtsModels& base, Script script)
        : g_(g), models_(base), script_(std::move(script)) {
        // The stage lambdas capture this helper by value, so it outlives the constructor. The
        // length of the scripted vector sets the width of the scores.
        const auto scores = [this](std::int64_t step) {
            auto values = script_(step);
            return vd::test::floats({1, static_cast<std::int64_t>(values.size())}, values);
        };
        models_.prefill = std::make_shared<FunctionModel>([=, this](const vd::ml::FeatureProvider& inputs) {
            promptLength = vd::test::input(inputs, "input_len").dataAs<std::int32_t>()[0];
            DictionaryFeatureProvider out{{"logits_last", scores(0)},
                                          {"kv_k", MultiArray({g_.layerCount, g_.layerElements()}, DataType::float32)},
                                          {"kv_v", MultiArray({g_.layerCount, g_.layerElements()}, DataType::float32)}};
            // Hooks run once the regular outputs are in place, so a test can alter, drop or
            // replace a single one and leave the rest usable.
            if (prefillHook) prefillHook(out);
            return out;
        });
        auto decode = std::make_shared<FunctionModel>(
            [=, this](const vd::ml::FeatureProvider& inputs) {
                // The position is recorded before the scores are asked for, so the first decode
                // step sees a size of 1 and asks the script for step 1; step 0 belongs to the
                // prefill.
                positions.push_back(vd::test::input(inputs, "cur_len").dataAs<std::int32_t>()[0]);
                fed.push_back(vd::test::input(inputs, "input_ids").dataAs<std::int32_t>()[0]);
                DictionaryFeatureProvider out{{"logits", scores(static_cast<std::int64_t>(positions.size()))}};
                if (decodeHook) decodeHook(out);
                return out;
            },
            [this] { return makeState(); });
        // The pointer is kept in its concrete type as well, because tests read lastState from it
        // after a run.
        decode_ = decode;
        models_.decode = decode;
        models_.codec = std::make_shared<FunctionModel>([this](const vd::ml::FeatureProvider& inputs) {
            const auto codes = vd::test::input(inputs, "codes");
            codecCodes = vd::ml::toIntegers(codes);
            // The codes arrive as one row, so the second axis is their number: 4 codes give 1920
            // samples.
            const std::int64_t m = codes.shape()[1];
            MultiArray audio({1, 1, m * 480}, audioType);
            DictionaryFeatureProvider out{{"audio", audio}};
            if (codecHook) codecHook(out);
            return out;
        });
    }

    // Builds what the synthesizer expects to seed: one key and one value buffer per layer, named
    // by kind and layer number. The hook runs last, so it can replace or erase a finished buffer.
    std::shared_ptr<FunctionModel::State> makeState() const {
        auto state = std::make_shared<FunctionModel::State>();
        for (int i = 0; i < g_.layerCount; ++i) {
            for (const char* kind : {"kv_k_", "kv_v_"}) {
                state->buffers.emplace(kind + std::to_string(i),
                                       MultiArray({1, g_.kvHeads, g_.maxContext, g_.headDim}, stateType));
            }
        }
        if (stateHook) stateHook(*state);
        return state;
    }

    // The default topK of 1 always draws the highest score that is not excluded, so the tokens
    // follow the script whatever the seed.
    NeuTtsSynthesizer::Result run(const NeuTtsRequest& request = {.topK = 1},
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        return NeuTtsSynthesizer(models_, g_).synthesize("we", request, cancel);
    }
    std::string failure(const NeuTtsRequest& request = {.topK = 1}) {
        return failureOf([&] { run(request); });
    }

    // These records are appended to and never cleared, so a test that checks positions or fed ids
    // runs its object once.
    std::int64_t promptLength = 0;
    std::vector<std::int64_t> positions;
    std::vector<std::int64_t> fed;
    std::vector<std::int64_t> codecCodes;
    DataType audioType = DataType::float32;
    DataType stateType = DataType::float16;
    // An empty hook is skipped; each one acts on the outputs of its own stage.
    std::function<void(DictionaryFeatureProvider&)> prefillHook, decodeHook, codecHook;
    std::function<void(FunctionModel::State&)> stateHook;
    std::shared_ptr<FunctionModel> decode_;

private:
    NeuTtsGeometry g_;
    NeuTtsModels models_;
    Script script_;
};

// Scores favouring TOP, then SECOND, over a vocabulary of V.
std::vector<float> favouring(std::int64_t v, std::int64_t top, std::int64_t second) {
    // SECOND matters while TOP is excluded from the draw. If both are the same id the later write
    // leaves it at 5, which is still the highest score.
    std::vector<float> scores(static_cast<std::size_t>(v), 0.0f);
    scores[static_cast<std::size_t>(top)] = 10.0f;
    scores[static_cast<std::size_t>(second)] = 5.0f;
    return scores;
}

// The script favours the end of speech at every step, so whatever else is drawn shows when it is
// held back: steps 0 to 3 fall to the second choice, and step 4 takes the end.
TEST_F(NeuTtsSynthesisTest, TheEndOfSpeechWaitsForTheFirstDrawsAndEndsGeneration) {
    const auto v = fixture::vocabularySize(g_);
    ScriptedNeuTts scripted(g_, models_,
                            [v](std::int64_t step) { return favouring(v, ids::speechEnd, ids::speech0 + step % 32); });
    const auto result = scripted.run();
    EXPECT_EQ(result.tokens, (Ids{ids::speech0, ids::speech0 + 1, ids::speech0 + 2, ids::speech0 + 3, ids::speechEnd}));
    // Five draws but four runs of the decode model, as the positions below show: the first draw
    // uses the prefill's scores, and the end token is not fed back.
    EXPECT_EQ(result.decodeSteps, 5);
    EXPECT_EQ(result.codeCount, 4);
    EXPECT_EQ(scripted.codecCodes, (Ids{0, 1, 2, 3}));
    EXPECT_EQ(result.samples.size(), 4u * 480);
    const auto n = scripted.promptLength;
    EXPECT_EQ(scripted.positions, (Ids{n, n + 1, n + 2, n + 3}));
    EXPECT_EQ(scripted.fed, (Ids{ids::speech0, ids::speech0 + 1, ids::speech0 + 2, ids::speech0 + 3}));

    // Only the end from the start: nothing to speak.
    ScriptedNeuTts silent(g_, models_, [v](std::int64_t step) {
        return favouring(v, step < 4 ? ids::textStart : ids::speechEnd, ids::speechEnd);
    });
    EXPECT_EQ(silent.failure(), "The language model produced no speech tokens");
}

TEST_F(NeuTtsSynthesisTest, GenerationStopsBeforeTheCacheEndsAndTheCodecTakesItsWindow) {
    const auto v = fixture::vocabularySize(g_);
    // The end of speech is only the second choice and topK is 1, so it is never drawn and the
    // cache alone stops the loop.
    ScriptedNeuTts scripted(g_, models_,
                            [v](std::int64_t step) { return favouring(v, ids::speech0 + step % 32, ids::speechEnd); });
    const auto result = scripted.run();
    const auto n = scripted.promptLength;
    // Here the last drawn token is fed to the decode model too, so draws and recorded positions
    // are equal in number: from n up to maxContext − 2, which is 94 for a context of 96.
    const std::int64_t draws = g_.maxContext - 1 - n;
    EXPECT_EQ(result.decodeSteps, draws);
    EXPECT_EQ(result.codeCount, draws);
    ASSERT_EQ(static_cast<std::int64_t>(scripted.positions.size()), draws);
    EXPECT_EQ(scripted.positions.front(), n);
    EXPECT_EQ(scripted.positions.back(), g_.maxContext - 2);
    // More codes than the codec's window: the first 40 reach it.
    ASSERT_GT(draws, g_.maxCodecCodes);
    ASSERT_EQ(scripted.codecCodes.size(), static_cast<std::size_t>(g_.maxCodecCodes));
    // The script counts codes modulo 32, so the code at index 32 is 0 again; the codec has
    // received the start of the sequence in order.
    for (std::size_t i = 0; i < scripted.codecCodes.size(); ++i) EXPECT_EQ(scripted.codecCodes[i], i % 32);
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(g_.maxCodecCodes) * 480);

    // A prompt that fills the cache: nothing is drawn.
    NeuTtsGeometry tight = g_;
    // maxContext − 1 − n is 0 here, so the prefill runs but no token is drawn. One position more,
    // further down, allows exactly one draw, at position n.
    tight.maxContext = static_cast<int>(n) + 1;
    ScriptedNeuTts full(tight, models_, [v](std::int64_t) { return favouring(v, ids::speech0, ids::speechEnd); });
    EXPECT_EQ(full.failure(), "The language model produced no speech tokens");
    EXPECT_TRUE(full.positions.empty());
    tight.maxContext = static_cast<int>(n) + 2;
    ScriptedNeuTts one(tight, models_, [v](std::int64_t) { return favouring(v, ids::speech0 + 7, ids::speechEnd); });
    EXPECT_EQ(one.run().tokens, Ids{ids::speech0 + 7});
    EXPECT_EQ(one.positions, Ids{n});
}

// Each case spoils one output or buffer of an otherwise working run and expects the full message,
// which shows that the misfit is caught where it arises and described there.
TEST_F(NeuTtsSynthesisTest, OutputsAndStatesThatDoNotFitAreRefusedNamingThem) {
    const auto v = fixture::vocabularySize(g_);
    const auto script = [v](std::int64_t step) { return favouring(v, ids::speech0 + step % 32, ids::speechEnd); };
    // A layer holds 1 × 2 × 96 × 8 = 1536 values in the small geometry, and the messages about the
    // state quote that number.
    const auto le = std::to_string(g_.layerElements());
    const struct {
        std::string name;
        std::function<void(ScriptedNeuTts&)> spoil;
        std::string message;
    } cases[] = {
        {"no kv_v",
         [](ScriptedNeuTts& s) {
             // The outputs are copied one by one into a new provider without kv_v, which then
             // takes the place of the old one.
             s.prefillHook = [](DictionaryFeatureProvider& out) {
                 DictionaryFeatureProvider kept;
                 for (const auto& name : out.featureNames())
                     if (name != "kv_v") kept.set(name, *out.featureValue(name));
                 out = kept;
             };
         },
         "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {"short kv_k",
         [](ScriptedNeuTts& s) {
             s.prefillHook = [](DictionaryFeatureProvider& out) {
                 // Both layers have to be present, 3072 values, before anything is copied from the
                 // cache.
                 out.set("kv_k", MultiArray({3}, DataType::float32));
             };
         },
         "NeuTTS model array unusable: prefill cache kv_k holds 3 values, expected at least " +
             std::to_string(2 * g_.layerElements())},
        {"integer logits",
         [](ScriptedNeuTts& s) {
             s.prefillHook = [](DictionaryFeatureProvider& out) {
                 // This refusal gives the element type by its number and does not name the output
                 // it came in.
                 out.set("logits_last", MultiArray({1, 4}, DataType::int32));
             };
         },
         "Model output 'unexpected dataType 131104' missing or has unexpected type"},
        {"float32 state", [](ScriptedNeuTts& s) { s.stateType = DataType::float32; },
         "NeuTTS model array unusable: decode state buffer kv_k_0 is float32 [1, 2, 96, 8], expected " + le +
             " dense float16 values"},
        {"small state",
         [](ScriptedNeuTts& s) {
             s.stateHook = [](FunctionModel::State& state) {
                 // insert_or_assign is needed because the buffer already exists and emplace would
                 // leave the old one in place. With 95 positions instead of 96 it holds 1520
                 // values, 16 too few.
                 state.buffers.insert_or_assign("kv_v_1", MultiArray({1, 2, 95, 8}, DataType::float16));
             };
         },
         "NeuTTS model array unusable: decode state buffer kv_v_1 is float16 [1, 2, 95, 8], expected " + le +
             " dense float16 values"},
        {"missing state",
         [](ScriptedNeuTts& s) { s.stateHook = [](FunctionModel::State& state) { state.buffers.erase("kv_k_1"); }; },
         "NeuTTS model array unusable: decode state buffer kv_k_1 unavailable: no buffer kv_k_1"},
        {"no logits", [](ScriptedNeuTts& s) { s.decodeHook = [](DictionaryFeatureProvider& out) { out = {}; }; },
         "Model output 'logits' missing or has unexpected type"},
        {"NaN logits",
         [v](ScriptedNeuTts& s) {
             s.decodeHook = [v](DictionaryFeatureProvider& out) {
                 // The prefill's scores are still good, so the first draw succeeds and the failure
                 // comes from the draw after the first decode step.
                 out.set("logits", vd::test::floats({1, v}, std::vector<float>(static_cast<std::size_t>(v), kNaN)));
             };
         },
         "No token can be drawn: every score is excluded or not a number"},
        {"float64 audio", [](ScriptedNeuTts& s) { s.audioType = DataType::float64; },
         "Model output 'unexpected dataType 65600' missing or has unexpected type"},
        {"no audio", [](ScriptedNeuTts& s) { s.codecHook = [](DictionaryFeatureProvider& out) { out = {}; }; },
         "Model output 'audio' missing or has unexpected type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own object, so one spoiled stage cannot leak into the next case; the
        // change is made before the run, which is when the stages look at it.
        ScriptedNeuTts scripted(g_, models_, script);
        c.spoil(scripted);
        EXPECT_EQ(scripted.failure(), c.message);
    }
    // A state whose buffers fit is filled from the prefill's caches, layer
    // by layer, as float16.
    ScriptedNeuTts scripted(g_, models_, script);
    // The caches hold the layers one after another, so index 1536 + 5 is value 5 of layer 1, and 2
    // × 1536 − 1 is the last value of layer 1. Both numbers written are exact in float16, which
    // lets the checks below ask for equality.
    scripted.prefillHook = [this](DictionaryFeatureProvider& out) {
        auto k = *out.multiArray("kv_k");
        auto vv = *out.multiArray("kv_v");
        k.dataAs<float>()[g_.layerElements() + 5] = 1.5f;
        vv.dataAs<float>()[2 * g_.layerElements() - 1] = -0.25f;
    };
    scripted.run();
    // lastState gives the state of the run just finished, so the seeded buffers can be read back.
    auto& state = *scripted.decode_->lastState;
    EXPECT_EQ(vd::ml::halfToFloat(vd::ml::stateBuffer(state, "kv_k_1").dataAs<std::uint16_t>()[5]), 1.5f);
    EXPECT_EQ(vd::ml::halfToFloat(vd::ml::stateBuffer(state, "kv_v_1").dataAs<std::uint16_t>()[g_.layerElements() - 1]),
              -0.25f);
    // The same offset in layer 0 is still zero, so the value went to its own layer and not to the
    // first one.
    EXPECT_EQ(vd::ml::halfToFloat(vd::ml::stateBuffer(state, "kv_k_0").dataAs<std::uint16_t>()[5]), 0.0f);
}

TEST_F(NeuTtsSynthesisTest, TheCallersTokenStopsGenerationBetweenDecodeSteps) {
    const auto v = fixture::vocabularySize(g_);
    ScriptedNeuTts scripted(g_, models_,
                            [v](std::int64_t step) { return favouring(v, ids::speech0 + step % 32, ids::speechEnd); });
    vd::exec::CancelToken cancel;
    // The hook cancels during the third decode step, after its position was recorded. That step
    // still completes, and the loop notices the token before a fourth one starts, so three
    // positions remain.
    scripted.decodeHook = [&](DictionaryFeatureProvider&) {
        if (scripted.positions.size() == 3) cancel.cancel();
    };
    EXPECT_THROW(scripted.run({.topK = 1}, cancel), vd::exec::CancelledError);
    EXPECT_EQ(scripted.positions.size(), 3u);
}

// The production geometry once, with models that return zeros: the
// 768-position window, the 28 layers of 1,048,576 values copied into the
// state, the 2047-position cache and the codec's 2000 codes.
TEST_F(NeuTtsSynthesisTest, TheProductionGeometryRunsWithZeroModels) {
    const NeuTtsGeometry g = NeuTtsGeometry::production();
    // Zero scores favour the lowest ids: the speech tokens come first.
    nlohmann::json added = nlohmann::json::array();
    // The ids below 65536 are left to speech codes, and 16 more make room for the five markers and
    // three text symbols numbered from 65536 on.
    const std::int64_t v = 65536 + 16;
    std::int64_t next = 65536;
    for (const char* token : {"<|SPEECH_GENERATION_END|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>",
                              "<|SPEECH_GENERATION_START|>", "<|HAPPY|>"})
        added.push_back({{"content", token}, {"id", next++}});
    // With the first code at id 0, a code and its token id are the same number. This is the only
    // code listed; the others follow from it by offset.
    added.push_back({{"content", "<|speech_0|>"}, {"id", 0}});
    const nlohmann::json vocab = {{"h", next++}, {"i", next++}, {fixture::symbol(' '), next++}};
    vd::test::TempDir repo;
    // 65535 is the last id before the markers, so the reference touches both ends of the code
    // range.
    vd::test::writeFile(repo / "samples" / "emily.json", fixture::referenceJson({65535, 0, 7}, "hi"));
    NeuTtsModels models;
    models.repoDir = repo.path();
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(NeuTtsBpeTokenizer::fromJson(nlohmann::json{
        {"added_tokens", added},
        {"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}}}.dump()));

    // The stages below fill these by reference, and they are read once synthesis has returned.
    std::vector<std::int64_t> inputShape, codecShape, positions;
    models.prefill = std::make_shared<FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
        inputShape = vd::test::input(inputs, "input_ids").shape();
        // The caches have five axes here and two in the scripted models; what counts is that the
        // layers lie one after another.
        MultiArray k({g.layerCount, 1, g.kvHeads, g.maxContext, g.headDim}, DataType::float32);
        MultiArray vv({g.layerCount, 1, g.kvHeads, g.maxContext, g.headDim}, DataType::float32);
        // A marker in the last of the 28 layers, at index 27 × 1,048,576 + 3 = 28,311,555, shows
        // at the end that the copy reached that far.
        k.dataAs<float>()[27 * g.layerElements() + 3] = 2.0f;
        // The prefill's scores are float16 and the decode model's float32, so one run covers both
        // types; the audio is float16 as well.
        return DictionaryFeatureProvider{
            {"logits_last", MultiArray({1, v}, DataType::float16)}, {"kv_k", k}, {"kv_v", vv}};
    });
    auto decode = std::make_shared<FunctionModel>(
        [&](const vd::ml::FeatureProvider& inputs) {
            positions.push_back(vd::test::input(inputs, "cur_len").dataAs<std::int32_t>()[0]);
            return DictionaryFeatureProvider{{"logits", MultiArray({1, v}, DataType::float32)}};
        },
        [&] {
            auto state = std::make_shared<FunctionModel::State>();
            for (int i = 0; i < g.layerCount; ++i)
                for (const char* kind : {"kv_k_", "kv_v_"})
                    state->buffers.emplace(kind + std::to_string(i),
                                           MultiArray({1, g.kvHeads, g.maxContext, g.headDim}, DataType::float16));
            return state;
        });
    models.decode = decode;
    models.codec = std::make_shared<FunctionModel>([&](const vd::ml::FeatureProvider& inputs) {
        codecShape = vd::test::input(inputs, "codes").shape();
        return DictionaryFeatureProvider{{"audio", MultiArray({1, 1, codecShape[1] * 480}, DataType::float16)}};
    });

    const auto result = NeuTtsSynthesizer(models, g).synthesize("hi", {.emotion = "happy", .seed = 3});
    // Start, "hi", the emotion, "hi", end, speech start and three codes.
    const std::int64_t n = 1 + 2 + 1 + 2 + 1 + 1 + 3;
    EXPECT_EQ(inputShape, (std::vector<std::int64_t>{1, 768}));
    EXPECT_EQ(result.decodeSteps, 2047 - n);
    EXPECT_EQ(result.codeCount, 2047 - n);
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(2047 - n));
    EXPECT_EQ(positions.back(), 2046);
    EXPECT_EQ(codecShape, (std::vector<std::int64_t>{1, 2000}));
    EXPECT_EQ(result.samples.size(), 2000u * 480);
    // All scores are equal and a tie never displaces a slot already filled, so the draws stay
    // among the lowest ids, which are all speech codes here.
    for (const auto token : result.tokens) ASSERT_LT(token, 50);
    EXPECT_EQ(vd::ml::halfToFloat(vd::ml::stateBuffer(*decode->lastState, "kv_k_27").dataAs<std::uint16_t>()[3]), 2.0f);
}

}  // namespace
}  // namespace vd::speech
