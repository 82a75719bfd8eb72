#pragma once

// What a PocketTTS session is built from: the models, their feature names,
// the pack's constants, the voice and the per-session values. Filled by the
// session builders and the streaming synthesis.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech {

// What a builder fills. The key/value path needs the conditioner, flow
// and flow-decoder models with their keys and the voice's conditioned
// cache; the stateful path the state models and the voice.
struct PocketTtsSession::Fields {
    std::shared_ptr<vd::ml::Model> condModel;
    std::shared_ptr<vd::ml::Model> condPrefillModel;
    bool useCondPrefill = false;
    std::shared_ptr<vd::ml::Model> stepModel;
    std::shared_ptr<vd::ml::Model> flowModel;
    std::shared_ptr<vd::ml::Model> mimiModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::optional<PocketTtsSynthesizer::KVCacheState> dadezKVSnapshot;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    std::optional<vd::ml::MultiArray> bosEmb;
    float temperature = 0.7f;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk;
    std::int64_t dadezCachePosition = 0;
    PocketTtsSynthesizer::MimiState mimiState;
    SeededRNG rng{0};
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsDadezData> stateDadezData;

    // Set for the frames of one whole text: its chunks, each conditioned
    // afresh on this voice and then its text (nothing of an earlier chunk's
    // cache carries over). Such a session takes no texts; its frames carry
    // no utterance index.
    struct Stream {
        PocketTtsDadezData dadez;
        std::vector<PocketTtsSynthesizer::TextChunk> chunks;
    };
    std::optional<Stream> stream;
};

}  // namespace vd::speech
