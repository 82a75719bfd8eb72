// The explicit key/value cache: capacity and counters, snapshots and
// clones, and the conditioning, chunked prefill and flow-LM calls through a
// scripted model that advances the counters as the real ones do.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace S = vd::speech::PocketTtsSynthesizer;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLayerKeys;

// Compares the whole text including its prefix. ADD_FAILURE() records the missing error without
// throwing, and an exception of another type escapes and fails the test.
void expectFailure(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error: " << message;
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.what(), "Processing failed: " + message);
    }
}

MultiArray counter(float value) {
    MultiArray a({1}, DataType::float32);
    a.dataAs<float>()[0] = value;
    return a;
}

// Names the outputs of the layout that keeps keys and values in one array per layer, so vCacheKeys
// stays unset. The names are output names; the inputs keep fixed ones such as cache0 and
// position0.
PocketTtsLayerKeys combinedKeys(int layers) {
    PocketTtsLayerKeys keys;
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("c" + std::to_string(i));
        keys.positionKeys.push_back("p" + std::to_string(i));
    }
    keys.transformerOut = "t";
    keys.eosLogit = "e";
    return keys;
}

// Returns every layer's cache as it came and its counter advanced by the
// tokens of the call; records the inputs of each call.
class CacheModel : public vd::ml::Model {
public:
    // The keys decide the outputs' names and, by whether vCacheKeys is set, which cache inputs
    // predict() looks for. They must match the layout of the state passed to the call.
    explicit CacheModel(PocketTtsLayerKeys keys) : keys_(std::move(keys)) {}
    // Kept in call order, so tests can check both how often the model ran and what each run was
    // given.
    std::vector<DictionaryFeatureProvider> calls;
    float logit = -5.0f;
    const vd::ml::ModelDescription& description() const override { return desc_; }
    const vd::ml::ModelConfiguration& configuration() const override { return config_; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in, const vd::ml::PredictionOptions&) override {
        DictionaryFeatureProvider seen;
        for (const auto& name : in.featureNames()) seen.set(name, *in.featureValue(name));
        calls.push_back(seen);
        // A chunked prefill call carries valid_len and moves the counters by that many tokens.
        // Calls without it handle a single token and move them by one.
        const float advance = seen.contains("valid_len") ? seen.multiArray("valid_len")->dataAs<float>()[0] : 1.0f;
        // The fallback names let the model work with keys that have no transformer or stop output,
        // since value_or() then supplies one.
        DictionaryFeatureProvider out{{keys_.transformerOut.value_or("t"), MultiArray({1, 1, 1024}, DataType::float32)},
                                      {keys_.eosLogit.value_or("e"), counter(logit)}};
        for (std::size_t i = 0; i < keys_.cacheKeys.size(); ++i) {
            const std::string index = std::to_string(i);
            // The input's name follows the layout: k_cache0 with v_cache0 when split, cache0 when
            // combined. Handing the arrays back unchanged is enough, because these tests follow
            // the counters and the inputs, not computed cache contents.
            out.set(keys_.cacheKeys[i], *seen.multiArray(keys_.vCacheKeys ? "k_cache" + index : "cache" + index));
            if (keys_.vCacheKeys) out.set((*keys_.vCacheKeys)[i], *seen.multiArray("v_cache" + index));
            out.set(keys_.positionKeys[i], counter(seen.multiArray("position" + index)->dataAs<float>()[0] + advance));
        }
        return out;
    }

private:
    PocketTtsLayerKeys keys_;
    vd::ml::ModelDescription desc_;
    vd::ml::ModelConfiguration config_;
};

TEST(PocketTtsKVCache, CapacityAndCounters) {
    // The sum may reach 512 but not pass it, so a full cache still accepts a request for nothing.
    for (auto [p, n] : std::vector<std::pair<std::int64_t, std::int64_t>>{{512, 0}, {511, 1}, {0, 512}}) {
        EXPECT_NO_THROW(S::validateKVCacheCapacity(p, n));
    }
    // The negative pairs are refused although their sums are small: -1 + 0 and 5 - 1 would both
    // pass a check of the sum alone.
    for (auto [p, n] : std::vector<std::pair<std::int64_t, std::int64_t>>{{512, 1}, {0, 513}, {-1, 0}, {5, -1}}) {
        expectFailure([&] { S::validateKVCacheCapacity(p, n); },
                      "PocketTTS KV cache capacity exceeded: position " + std::to_string(p) + ", requested " +
                          std::to_string(n) + " additional position(s), capacity 512");
    }
    S::KVCacheState state;
    expectFailure([&] { S::kvCachePosition(state); }, "PocketTTS KV cache state has no position counters");
    // Counters are cut to whole numbers before they are compared, so 7.0 and 7.9 agree on 7, while
    // the 8.0 added next does not.
    state.positions = {counter(7.0f), counter(7.9f)};
    EXPECT_EQ(S::kvCachePosition(state), 7);
    state.positions.push_back(counter(8.0f));
    expectFailure([&] { S::kvCachePosition(state); }, "PocketTTS KV cache layer positions are inconsistent");
    // Converting NaN to an integer is undefined in C++, so it has to be refused before the
    // conversion. Only the error's type is checked here.
    state.positions = {counter(std::nanf(""))};
    EXPECT_THROW(S::kvCachePosition(state), PocketTTSError);
}

TEST(PocketTtsKVCache, SnapshotsAndClones) {
    vd::speech::PocketTtsDadezCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 3;
    for (int i = 0; i < 2; ++i) {
        // Three positions of 2,048 floats: 1,024 for keys and 1,024 for values, stored as all keys
        // and then all values. Each element holds its own index, so a value found in the built
        // cache tells where it came from.
        std::vector<float> cache(3 * 2048);
        for (std::size_t j = 0; j < cache.size(); ++j) cache[j] = static_cast<float>(j);
        snapshot.layers.push_back({cache, 40 + i});
    }
    const auto combined = S::kvCacheStateFromSnapshot(snapshot, 2, false);
    EXPECT_FALSE(combined.vCaches);
    EXPECT_EQ(combined.caches[1].shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
    // The keys of three positions fill elements 0 to 3,071, and the next one belongs to the unused
    // position 3 and must be zero. The values cannot simply follow the keys: they start after room
    // for all 512 positions, at 512 * 1,024.
    EXPECT_EQ(combined.caches[1].dataAs<float>()[3071], 3071.0f);
    EXPECT_EQ(combined.caches[1].dataAs<float>()[3072], 0.0f);
    EXPECT_EQ(combined.caches[1].dataAs<float>()[512 * 1024], 3072.0f);  // values start the second half
    EXPECT_EQ(combined.positions[1].dataAs<float>()[0], 41.0f);          // the offset, not the length
    const auto split = S::kvCacheStateFromSnapshot(snapshot, 2, true);
    ASSERT_TRUE(split.vCaches);
    // In the split layout the values have an array of their own, so source element 3,072 lands at
    // index 0.
    EXPECT_EQ((*split.vCaches)[0].dataAs<float>()[0], 3072.0f);

    // The clone must own its arrays. If they were shared, the -1 written below would show up in
    // the source, whose first element is 0.
    auto clone = S::cloneKVCacheState(split);
    clone.caches[0].dataAs<float>()[0] = -1.0f;
    EXPECT_EQ(split.caches[0].dataAs<float>()[0], 0.0f);
    EXPECT_TRUE(clone.vCaches);

    expectFailure([&] { S::kvCacheStateFromSnapshot(snapshot, 3, false); },
                  "dadez snapshot layer count 2 != model layer count 3");
    // Each faulty snapshot is a changed copy of the good one, so the message can be traced to that
    // single change.
    auto tooLong = snapshot;
    tooLong.cacheSeqLen = 513;
    expectFailure([&] { S::kvCacheStateFromSnapshot(tooLong, 2, false); },
                  "dadez snapshot seqLen 513 exceeds model capacity 512");
    auto short1 = snapshot;
    // One float short of 3 * 2,048 = 6,144. The message names the layer, counted from 0, as well
    // as both sizes.
    short1.layers[1].cache.pop_back();
    expectFailure([&] { S::kvCacheStateFromSnapshot(short1, 2, false); },
                  "dadez snapshot layer 1 has 6143 floats, expected 6144");
    // The largest snapshot that fits: 512 positions are accepted and leave no room for another
    // token.
    vd::speech::PocketTtsDadezCacheSnapshot full{{{std::vector<float>(512 * 2048), 512}}, 512};
    EXPECT_EQ(S::kvCachePosition(S::kvCacheStateFromSnapshot(full, 1, false)), 512);
}

TEST(PocketTtsKVCache, ChunkedPrefillWindowsTheTokens) {
    const auto keys = combinedKeys(2);
    CacheModel model(keys);
    auto state = S::emptyKVCacheState(2, false);
    // With no tokens the model is not run at all, since even an empty window would cost a call.
    S::runCondPrefill({}, 0, state, model, keys);
    EXPECT_TRUE(model.calls.empty());
    std::vector<float> flat(300 * 1024);
    // Fills each token's 1,024 values with the token's index, so any row in a window shows which
    // token it holds.
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<float>(i / 1024);
    S::runCondPrefill(flat, 300, state, model, keys);
    // 300 tokens are split into windows of 256 and 44. The second still has the full 256-row
    // shape: row 0 is token 256, row 43 is token 299 and the rows after it are zero.
    ASSERT_EQ(model.calls.size(), 2u);
    EXPECT_EQ(model.calls[0].multiArray("valid_len")->dataAs<float>()[0], 256.0f);
    EXPECT_EQ(model.calls[1].multiArray("valid_len")->dataAs<float>()[0], 44.0f);
    const auto second = *model.calls[1].multiArray("conditioning");
    EXPECT_EQ(second.shape(), (std::vector<std::int64_t>{1, 256, 1024}));
    EXPECT_EQ(second.dataAs<float>()[0], 256.0f);
    EXPECT_EQ(second.dataAs<float>()[43 * 1024], 299.0f);
    EXPECT_EQ(second.dataAs<float>()[44 * 1024], 0.0f);
    // The counters advance by the valid tokens, 256 + 44, and not by two full windows, which would
    // give 512.
    EXPECT_EQ(S::kvCachePosition(state), 300);
    // The whole request is checked before the first call.
    expectFailure([&] { S::runCondPrefill(flat, 213, state, model, keys); },
                  "PocketTTS KV cache capacity exceeded: position 300, requested 213 additional position(s), capacity "
                  "512");
    EXPECT_EQ(model.calls.size(), 2u);
}

TEST(PocketTtsKVCache, PrefillOrdersVoiceThenTextOnBothPaths) {
    const auto keys = combinedKeys(2);
    // The three sources hold different constants, 9 for the start embedding, 1 for the voice and 2
    // for the text, so the recorded inputs reveal the order in which they were sent.
    const std::vector<std::vector<float>> text(3, std::vector<float>(1024, 2.0f));
    vd::speech::PocketTtsDadezData prompt{std::vector<float>(2 * 1024, 1.0f), 2, std::nullopt};
    const std::vector<float> bos(1024, 9.0f);
    {
        CacheModel step(keys);
        vd::test::SpeechLogCapture log;
        // With no prefill model given, the tokens go through the step model one at a time: call 0
        // is the start token, calls 1 and 2 the voice and calls 3 to 5 the text.
        const auto state = S::prefillKVCache(prompt, text, bos, step, keys, nullptr, std::nullopt, true);
        ASSERT_EQ(step.calls.size(), 6u);  // start token, 2 prompt frames, 3 text tokens
        EXPECT_EQ(step.calls[0].multiArray("conditioning")->dataAs<float>()[0], 9.0f);
        EXPECT_EQ(step.calls[2].multiArray("conditioning")->dataAs<float>()[1023], 1.0f);
        EXPECT_EQ(step.calls[3].multiArray("conditioning")->dataAs<float>()[0], 2.0f);
        EXPECT_EQ(S::kvCachePosition(state), 6);
        EXPECT_EQ(log.count("KV cache prefilled to position 6"), 1u);
    }
    {
        CacheModel step(keys), prefill(keys);
        // With a prefill model the step model stays idle. The start token joins the voice in one
        // call, 1 + 2 = 3 tokens, and the text goes in a second one, yet the final position is the
        // same 6.
        const auto state = S::prefillKVCache(prompt, text, bos, step, keys, &prefill, keys, true);
        EXPECT_TRUE(step.calls.empty());
        ASSERT_EQ(prefill.calls.size(), 2u);  // voice (3 tokens), then text (3 tokens)
        EXPECT_EQ(prefill.calls[0].multiArray("valid_len")->dataAs<float>()[0], 3.0f);
        EXPECT_EQ(S::kvCachePosition(state), 6);
    }
    {
        CacheModel step(keys);
        vd::test::SpeechLogCapture log;
        // Without a voice no start embedding is needed, so leaving it out is no error here, unlike
        // in the first failure below.
        const auto state = S::prefillKVCache({}, {}, std::nullopt, step, keys, nullptr, std::nullopt, false);
        EXPECT_TRUE(step.calls.empty());
        EXPECT_EQ(log.count("KV cache prefilled to position 0"), 1u);
    }
    // Shared by all the refusals that follow. The empty call list at the end shows that the inputs
    // are checked before the model is first run.
    CacheModel step(keys);
    expectFailure([&] { S::prefillKVCache(prompt, text, std::nullopt, step, keys, nullptr, std::nullopt, false); },
                  "PocketTTS v1 cloned-dadez prefill requires bos_before_dadez constant. Re-download the language pack "
                  "to get constants_bin/bos_before_dadez.bin");
    expectFailure(
        [&] { S::prefillKVCache(prompt, text, std::vector<float>(1023), step, keys, nullptr, std::nullopt, false); },
        "bos_before_dadez has 1023 floats, expected 1024");
    // Claims two frames but holds values for one. Reading by the frame count would run past the
    // end of the vector.
    vd::speech::PocketTtsDadezData shortPrompt{std::vector<float>(1024), 2, std::nullopt};
    expectFailure([&] { S::prefillKVCache(shortPrompt, text, bos, step, keys, nullptr, std::nullopt, false); },
                  "PocketTTS dadez prompt holds 1024 floats, fewer than 2 frames of 1024");
    expectFailure(
        [&] { S::prefillKVCache({}, {std::vector<float>(1000)}, bos, step, keys, nullptr, std::nullopt, false); },
        "PocketTTS conditioning source holds 1000 floats, fewer than 1024");
    EXPECT_TRUE(step.calls.empty());
}

TEST(PocketTtsKVCache, FlowStepsSendTheStartEmbeddingOnlyInTheCombinedLayout) {
    const MultiArray sequence({1, 1, 32}, DataType::float32), bos({32}, DataType::float32);
    const auto keys = combinedKeys(2);
    CacheModel model(keys);
    auto state = S::emptyKVCacheState(2, false);
    const auto step = S::runFlowLMStep(sequence, bos, state, model, keys);
    // The logit is the value the scripted model returns by default, which shows that it is read
    // from the output named by eosLogit and passed on unchanged.
    EXPECT_EQ(step.eosLogit, -5.0f);
    EXPECT_EQ(step.transformerOut.shape(), (std::vector<std::int64_t>{1, 1, 1024}));
    EXPECT_TRUE(model.calls.back().contains("bos_emb"));
    EXPECT_EQ(S::kvCachePosition(state), 1);

    const auto ane = PocketTtsLayerKeys::aneKeys(2, PocketTtsLayerKeys::ModelKind::flowLM);
    CacheModel split(ane);
    // The state must be made split to match the keys, because the call names its cache inputs by
    // the layout. v_cache1 below shows that the second layer's values were sent.
    auto splitState = S::emptyKVCacheState(2, true);
    S::runFlowLMStep(sequence, bos, splitState, split, ane);
    EXPECT_FALSE(split.calls.back().contains("bos_emb"));
    EXPECT_TRUE(split.calls.back().contains("v_cache1"));
    EXPECT_EQ(S::kvCachePosition(splitState), 1);

    auto noEos = keys;
    noEos.eosLogit.reset();
    expectFailure([&] { S::runFlowLMStep(sequence, bos, state, model, noEos); },
                  "flowlm_step layer keys missing transformer/eos outputs");
    auto renamed = keys;
    // The model still returns p1, so asking for a name it does not return must give an error that
    // contains the missing name.
    renamed.positionKeys[1] = "gone";
    expectFailure([&] { S::runFlowLMStep(sequence, bos, state, model, renamed); },
                  "Missing flowlm_step position output: gone");
    auto full = S::emptyKVCacheState(2, false);
    // Both counters say the cache is full. A step takes one position, so 512 + 1 is refused.
    full.positions = {counter(512), counter(512)};
    expectFailure(
        [&] { S::runFlowLMStep(sequence, bos, full, model, keys); },
        "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
}

}  // namespace
