#pragma once

// The explicit key/value cache of the step-by-step PocketTTS pipeline and
// the model calls that advance it. The conditioning and flow-LM models keep
// no cache of their own: each call takes every layer's cache and position
// counter as inputs and returns them updated. The cache holds 512
// positions per layer, in the combined layout ([2, 1, 512, 16, 64], keys
// then values) or the split one (keys and values [1, 512, 16, 64] each).
//
// Output arrays are adopted by reference; only snapshots and clones copy.
// A state belongs to one caller at a time; clone it to diverge.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

namespace vd::speech::PocketTtsSynthesizer {

struct KVCacheState {
    std::vector<vd::ml::MultiArray> caches;                  // per layer
    std::optional<std::vector<vd::ml::MultiArray>> vCaches;  // split layout only
    std::vector<vd::ml::MultiArray> positions;               // per layer, [1]: the next write position
};

// Throws PocketTTSError (processingFailed) unless 0 ≤ CURRENT ≤ 512,
// ADDITIONAL ≥ 0 and CURRENT + ADDITIONAL ≤ 512.
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
// The layers' common position (counters truncated); an error when there are
// none, when they differ, or when one is not a finite whole-number value.
std::int64_t kvCachePosition(const KVCacheState& state);
KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
// A cache holding a voice's stored conditioning, each layer's counter at its
// offset.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsDadezCacheSnapshot& snapshot, std::int64_t layers, bool splitKV);
// A deep copy.
KVCacheState cloneKVCacheState(const KVCacheState& state);
// [1, 1, DIM] float32 of SOURCE[OFFSET …]; processingFailed when SOURCE is
// too short.
vd::ml::MultiArray createConditioningToken(std::span<const float> source, std::size_t offset, std::int64_t dim);
// "cache<i>"/"position<i>", or "k_cache<i>"/"v_cache<i>"/"position<i>".
void addCacheInputs(vd::ml::DictionaryFeatureProvider& inputs, const KVCacheState& state, std::int64_t layers);
// The updated caches and counters of a prediction taken into STATE.
void extractCacheOutputs(const vd::ml::DictionaryFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& keys, const std::string& modelLabel);

// One conditioning token (1024 floats of SOURCE at OFFSET) through the
// conditioning-step model.
void runCondStep(std::span<const float> source, std::size_t offset, KVCacheState& state, vd::ml::Model& model,
                 const PocketTtsLayerKeys& keys);
// TOKEN_COUNT conditioning vectors through the chunked prefill model, at
// most 256 per call; capacity checked once, before the first call.
void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    vd::ml::Model& model, const PocketTtsLayerKeys& keys);

struct FlowLMStep {
    vd::ml::MultiArray transformerOut;
    float eosLogit = 0;
};
// One generation step: SEQUENCE (and, in the combined layout, BOS_EMB) in,
// the transformer vector and the end-of-speech logit out.
FlowLMStep runFlowLMStep(const vd::ml::MultiArray& sequence, const vd::ml::MultiArray& bosEmb, KVCacheState& state,
                         vd::ml::Model& model, const PocketTtsLayerKeys& keys);

// A fresh cache conditioned on the voice (its snapshot, or the start token
// and prompt frames) and then the text embeddings; through the chunked
// prefill model when USE_FAST_PREFILL and its keys are given, else one
// conditioning step per token.
KVCacheState prefillKVCache(const PocketTtsDadezData& dadez, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeDadez, vd::ml::Model& model,
                            const PocketTtsLayerKeys& keys, vd::ml::Model* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillKeys, bool useFastPrefill);

}  // namespace vd::speech::PocketTtsSynthesizer
