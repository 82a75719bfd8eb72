#pragma once

// Building PocketTTS sessions from a loaded model store: the pipeline's
// context (the store a call works on, passed explicitly), the gathering of
// the loaded models, keys, constants and per-session values with the error
// each missing piece gives, and the two session builders: the key/value
// path (the voice conditioned once into a cache every chunk copies) and the
// stateful path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

namespace vd::speech::PocketTtsSynthesizer {

// The model store a pipeline call works on. A call without one fails with
// PocketTTSError (processingFailed) "PocketTtsSynthesizer requires a model
// store context.". Each call has its own, so concurrent calls on different
// stores never share one.
struct Context {
    PocketTtsModelStore* modelStore = nullptr;
};

// The context's store; PocketTTSError (processingFailed) "PocketTtsSynthesizer
// requires a model store context." without one.
PocketTtsModelStore& modelStoreOf(const Context& context);

// Everything a key/value-path generation needs, read from the store.
struct ModelResources {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    std::shared_ptr<vd::ml::Model> condModel;
    std::shared_ptr<vd::ml::Model> condPrefillModel;  // the conditioner itself when prefill is off
    bool useCondPrefill = false;
    std::shared_ptr<vd::ml::Model> stepModel;
    std::shared_ptr<vd::ml::Model> flowModel;
    std::shared_ptr<vd::ml::Model> mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::filesystem::path packFolder;
    MimiState mimiState;
    vd::ml::MultiArray bosEmb{{32}, vd::ml::DataType::float32};
    SeededRNG rng{0};
    float temperature = 0;
};

// Reads the store's loaded state in a fixed order; the first missing piece
// fails with PocketTTSError (modelNotFound) naming it. Without SEED the
// generator is seeded from the system's random source; without TEMPERATURE
// the language's default is taken.
ModelResources gatherModelResources(const Context& context, std::optional<float> temperature,
                                    std::optional<std::uint64_t> seed, PocketTtsLanguage language);

// Hands a session the store's models, keys, constants and sampling settings
// read by gatherModelResources; the voice, chunking and state stay the
// caller's to set.
void takeModelResources(PocketTtsSession::Fields& fields, const ModelResources& resources,
                        PocketTtsLanguage language);

// A started session on DADEZ: the voice conditioned once (logged as
// "Session dadez prefill at position N"), chunks of at most
// MAX_TOKENS_PER_CHUNK tokens within the room it leaves. Under the
// stateful placement, the stateful session with a limit of 512.
std::unique_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsDadezData& dadez,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language, std::int64_t maxTokensPerChunk);

// A started stateful-path session on DADEZ. Fails with PocketTTSError
// (processingFailed) naming the first missing piece of the store.
std::unique_ptr<PocketTtsSession> makeStateSession(const Context& context, const PocketTtsDadezData& dadez,
                                                   std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, std::int64_t maxTokensPerChunk);

}  // namespace vd::speech::PocketTtsSynthesizer
