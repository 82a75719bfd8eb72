// Finding a step model's cache outputs by shape, the seeded noise (checked
// against an independent xoshiro256** and numpy float32 reference computed
// from the published algorithms), and one flow-decoder call on a scripted
// model.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::FeatureDescription;
using vd::ml::MultiArray;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLayerKeys;
using vd::speech::SeededRNG;
using Kind = PocketTtsLayerKeys::ModelKind;
using Strings = std::vector<std::string>;

// A model that answers with whatever the test scripts.
class ScriptedModel : public vd::ml::Model {
public:
    vd::ml::ModelDescription desc;
    vd::ml::ModelConfiguration config;
    // Must be set before the model is used: predict() calls it unconditionally, and an empty
    // std::function throws std::bad_function_call.
    std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&)> answer;
    const vd::ml::ModelDescription& description() const override { return desc; }
    const vd::ml::ModelConfiguration& configuration() const override { return config; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                      const vd::ml::PredictionOptions&) override {
        return answer(inputs);
    }
};

FeatureDescription out(std::string name, std::vector<std::int64_t> shape) {
    FeatureDescription f;
    f.name = std::move(name);
    f.dataType = DataType::float32;
    f.shape = std::move(shape);
    return f;
}

// Discovery sorts outputs by shape. This five-axis shape marks a cache, {1} a position, {1, 1,
// 1024} the transformer output and {1, 1, 1} the end-of-speech logit. The {1, 2} output in the
// first test matches none of them and is passed over.
const std::vector<std::int64_t> kCache = {2, 1, 512, 16, 64};

TEST(PocketTtsLayerKeys, FindsAndOrdersOutputsByShapeAndName) {
    vd::ml::ModelDescription d;
    // Caches and positions are listed out of order and mixed, so the sorted results below cannot
    // come from the order of the description.
    d.outputs = {out("new_cache_5_x", kCache),
                 out("pos_10", {1}),
                 out("new_cache_1_x", kCache),
                 out("pos", {1}),
                 out("hidden", {1, 1, 1024}),
                 out("new_cache_3_x", kCache),
                 out("pos_2", {1}),
                 out("eos", {1, 1, 1}),
                 out("other", {1, 2})};
    // An output without a shape must be skipped and not mistaken for one of the known kinds.
    d.outputs.push_back({.name = "unshaped"});
    const auto keys = PocketTtsLayerKeys::discover(d, Kind::flowLM, 3, "flowlm_step");
    // Caches are ordered by the number inside the name, which here runs 1, 3, 5 with gaps. Only
    // the order matters, not that the numbers are consecutive.
    EXPECT_EQ(keys.cacheKeys, (Strings{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x"}));
    // Numbers compare as numbers: 2 comes before 10, although as text "pos_10" would sort first. A
    // name without a trailing number goes last.
    EXPECT_EQ(keys.positionKeys, (Strings{"pos_2", "pos_10", "pos"}));
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "eos");
    // Each cache is a single output in these models, so there is no separate list of value caches.
    // The fixed names of aneKeys() do fill that list.
    EXPECT_FALSE(keys.vCacheKeys);
    // A conditioning model keeps no flow-LM outputs.
    const auto cond = PocketTtsLayerKeys::discover(d, Kind::cond, 3, "cond_step");
    EXPECT_FALSE(cond.transformerOut);
    EXPECT_FALSE(cond.eosLogit);

    vd::ml::ModelDescription unindexed;
    // Only new_cache_2_a has its number followed by an underscore, and it comes first. The other
    // two count as having no index and sort by name, "b" before "new_cache_7", the reverse of
    // their order in the description.
    unindexed.outputs = {out("new_cache_7", kCache), out("new_cache_2_a", kCache), out("b", kCache)};
    // Three positions are needed to match the three caches, or discovery would fail before the
    // order could be looked at.
    unindexed.outputs.insert(unindexed.outputs.end(), {out("p1", {1}), out("p2", {1}), out("p3", {1})});
    EXPECT_EQ(PocketTtsLayerKeys::discover(unindexed, Kind::cond, 3, "m").cacheKeys,
              (Strings{"new_cache_2_a", "b", "new_cache_7"}));

    // The last character is a digit in Unicode but not in ASCII, and only ASCII digits count.
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x\u0663"), std::nullopt);
    // Twenty nines do not fit in 64 bits. The name is then treated as having no number, so no
    // wrapped value can upset the order.
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("a99999999999999999999"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("state_007"), 7);
}

TEST(PocketTtsLayerKeys, RefusesModelsWithoutTheirOutputs) {
    vd::ml::ModelDescription five;
    // Steps through 1, 3, 5, 7 and 9, which makes five caches where six are asked for.
    for (int i = 1; i <= 9; i += 2) five.outputs.push_back(out("new_cache_" + std::to_string(i) + "_k", kCache));
    vd::ml::ModelDescription positions = five;
    // Each description extends the one before and so passes its check: this one has the sixth
    // cache but only five positions.
    positions.outputs.push_back(out("new_cache_11_k", kCache));
    for (int i = 0; i < 5; ++i) positions.outputs.push_back(out("p" + std::to_string(i), {1}));
    vd::ml::ModelDescription noEos = positions;
    // The sixth position and the transformer output are added, so the logit is all that is
    // lacking. The message reports both flags to show which one it is.
    noEos.outputs.push_back(out("p5", {1}));
    noEos.outputs.push_back(out("t", {1, 1, 1024}));
    const std::vector<std::pair<vd::ml::ModelDescription, std::string>> cases = {
        {five, "PocketTTS layer-key discovery on m: expected 6 cache outputs, found 5"},
        {positions, "PocketTTS layer-key discovery on m: 6 cache outputs but 5 position outputs"},
        {noEos, "PocketTTS m missing flowlm outputs (transformer=true, eos=false)"},
    };
    for (const auto& [d, message] : cases) {
        try {
            PocketTtsLayerKeys::discover(d, Kind::flowLM, 6, "m");
            ADD_FAILURE() << message;
        } catch (const PocketTtsLayerKeys::DiscoveryError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // These names come from the layer count and the kind alone, with no model description to
    // search. Zero layers empty the lists but keep the two flow-LM names.
    const auto ane = PocketTtsLayerKeys::aneKeys(0, Kind::flowLM);
    EXPECT_TRUE(ane.cacheKeys.empty());
    EXPECT_EQ(ane.transformerOut, "transformer_out");
    EXPECT_EQ(ane.eosLogit, "is_eos");
    // The numbered names count from 0 up to the layer count less one. A conditioning model has no
    // logit here either.
    const auto two = PocketTtsLayerKeys::aneKeys(2, Kind::cond);
    EXPECT_EQ(two.vCacheKeys, (Strings{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(two.positionKeys, (Strings{"new_position0", "new_position1"}));
    EXPECT_FALSE(two.eosLogit);
}

TEST(SeededRNG, FollowsXoshiroAndItsBoundedDraws) {
    SeededRNG rng(42);
    // Successive words from one seed are compared exactly, so any change to the seeding or to the
    // step shows at once.
    EXPECT_EQ(rng.next(), 0x15780b2e0c2ec716ull);
    EXPECT_EQ(rng.next(), 0x6104d9866d113a7eull);
    EXPECT_EQ(rng.next(), 0xae17533239e499a1ull);

    SeededRNG noiseRng(7);
    const auto noise = vd::speech::PocketTtsSynthesizer::flowNoise(0.7f, noiseRng);
    const std::vector<float> want = {-0.4700722098350525f, 0.6370437145233154f, -0.2385137379169464f,
                                     -0.41611751914024353f};
    // The samples pass through floating-point functions whose last bits may differ between math
    // libraries, hence a tolerance and not equality.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(noise[i], want[i], 2e-6f) << i;
    EXPECT_NEAR(noise[31], -0.04491352289915085f, 2e-6f);
    // The end state is exact and shows how many draws the 32 samples used up. One draw more or
    // less could leave these samples correct and still shift every later frame.
    EXPECT_EQ(noiseRng.state(), (std::array<std::uint64_t, 4>{0xbfb4688dfb0f33bdull, 0xce041610e142150full,
                                                              0x50f9fe42c17358c1ull, 0xf3db4148938caec1ull}));

    SeededRNG zero(1);
    // Temperature zero is valid and gives all zeros; only negative values and NaN are refused.
    for (float v : vd::speech::PocketTtsSynthesizer::flowNoise(0.0f, zero)) EXPECT_EQ(v, 0.0f);
    SeededRNG untouched(3);
    const SeededRNG before = untouched;
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for being below zero would let it pass.
    for (float bad : {-0.1f, std::nanf("")}) {
        EXPECT_THROW(vd::speech::PocketTtsSynthesizer::flowNoise(bad, untouched), PocketTTSError);
    }
    // The temperature is checked before the first draw, so a refused call does not shift the
    // caller's noise sequence.
    EXPECT_EQ(untouched, before);
}

MultiArray filled(std::vector<std::int64_t> shape, float start, DataType type = DataType::float32) {
    MultiArray a(std::move(shape), type);
    // The loop writes through a float pointer, which fits only four-byte elements. Arrays of other
    // types are left as constructed, which is enough for the half-precision case, where only type
    // and count matter.
    if (type == DataType::float32) {
        for (std::int64_t i = 0; i < a.count(); ++i) a.dataAs<float>()[i] = start + static_cast<float>(i);
    }
    return a;
}

TEST(PocketTtsFlowDecode, FeedsTheNoiseAndReadsTheLatent) {
    ScriptedModel decoder;
    // A stand-by array to give the variable a valid value; the script replaces it with the noise
    // the decoder receives.
    MultiArray seenInit({1}, DataType::float32);
    decoder.answer = [&](const vd::ml::FeatureProvider& in) {
        const auto t = in.featureValue("transformer_out")->multiArrayValue();
        seenInit = *in.featureValue("latent_init")->multiArrayValue();
        // The caller passes 2048 values in three axes, and the decoder gets the first 1024 in two.
        // Element 1023 holding 1023 shows that they were copied from the start without gaps.
        EXPECT_EQ(t->shape(), (std::vector<std::int64_t>{1, 1024}));
        EXPECT_EQ(t->dataAs<float>()[1023], 1023.0f);
        // 40 values are more than a latent needs. The first 32 are taken, the last of them being
        // 0.5 + 31 = 31.5.
        return DictionaryFeatureProvider{{"latent_final", filled({1, 40}, 0.5f)}};
    };
    // Two generators with the same seed: one is used up by the decode call, the other replays the
    // noise to say what the decoder should have been given.
    SeededRNG a(9), b(9);
    const auto latent = vd::speech::PocketTtsSynthesizer::flowDecode(filled({1, 1, 2048}, 0.0f), 0.7f, decoder, a);
    ASSERT_EQ(latent.size(), 32u);
    EXPECT_EQ(latent[31], 31.5f);
    const auto noise = vd::speech::PocketTtsSynthesizer::flowNoise(0.7f, b);
    EXPECT_EQ(seenInit.shape(), (std::vector<std::int64_t>{1, 32}));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(seenInit.dataAs<float>()[i], noise[static_cast<std::size_t>(i)]);
    // Equal states show that decoding draws exactly one frame of noise and nothing else.
    EXPECT_EQ(a, b);

    // Another single output name is read; no output, a short or a
    // half-precision one fails without reading past it.
    decoder.answer = [](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{{"x", filled({32}, 1.0f)}};
    };
    // The input may also be a flat array of 1024 values, as it is read by element and not by its
    // axes.
    EXPECT_EQ(vd::speech::PocketTtsSynthesizer::flowDecode(filled({1024}, 0), 1.0f, decoder, a)[0], 1.0f);
    // The half-precision case has the right count, 32, but reading it as four-byte floats would
    // run to twice its storage. The message gives count and type so that the two faults can be
    // told apart.
    const std::vector<std::pair<DictionaryFeatureProvider, std::string>> bad = {
        {DictionaryFeatureProvider{}, "Processing failed: Missing fused flow decoder latent_final output"},
        {DictionaryFeatureProvider{{"latent_final", filled({31}, 0)}},
         "Processing failed: PocketTTS flow decoder output latent_final must hold at least 32 float32 values, not 31 "
         "float32 values"},
        {DictionaryFeatureProvider{{"latent_final", filled({32}, 0, DataType::float16)}},
         "Processing failed: PocketTTS flow decoder output latent_final must hold at least 32 float32 values, not 32 "
         "float16 values"},
    };
    for (const auto& [answer, message] : bad) {
        decoder.answer = [&](const vd::ml::FeatureProvider&) { return answer; };
        try {
            vd::speech::PocketTtsSynthesizer::flowDecode(filled({1024}, 0), 1.0f, decoder, a);
            ADD_FAILURE() << message;
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(vd::speech::PocketTtsSynthesizer::flowDecode(filled({1000}, 0), 1.0f, decoder, a), PocketTTSError);
}

}  // namespace
