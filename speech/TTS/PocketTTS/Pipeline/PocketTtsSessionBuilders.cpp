/*
 * Builds streaming sessions from what a model store has loaded and starts them. The store's
 * placement chooses the back end: for the explicit cache, the models are gathered and the voice is
 * conditioned here, before the session exists; for the state placement, the voice is handed over
 * as data and conditioned by the session's first chunk. Either way the voice's position in the
 * cache limits the tokens per chunk, and the fields must be complete before they are moved into
 * the session, which then starts at once.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionBuilders.hpp"

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionFields.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech::PocketTtsSynthesizer {
namespace {

const AppLogger& synthLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Layer 0's counter, checked as every counter is.
std::int64_t firstLayerPosition(const KVCacheState& cache) {
    // An empty cache goes through unchanged, so kvCachePosition() decides what that means.
    // Otherwise a cache holding just the first counter is passed, which applies the same checks
    // without involving the other layers.
    if (cache.positions.empty()) return kvCachePosition(cache);
    KVCacheState first;
    first.positions = {cache.positions.front()};
    return kvCachePosition(first);
}

// Works for shared pointers and optionals alike and returns its argument by reference, so callers
// can dereference the result directly. The argument has to outlive that use, which is why the
// builders read from a local copy of the store's contents. The flag picks the kind of error
// thrown.
template <typename T>
const T& present(const T& value, const std::string& message, bool processing = false) {
    if (!value) throw processing ? PocketTTSError::processingFailed(message) : PocketTTSError::modelNotFound(message);
    return value;
}

}  // namespace

PocketTtsModelStore& modelStoreOf(const Context& context) {
    if (context.modelStore == nullptr)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *context.modelStore;
}

// Collects what the explicit cache path needs and throws at the first piece missing, so the order
// of the checks decides which one is reported.
ModelResources gatherModelResources(const Context& context, std::optional<float> temperature,
                                    std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    auto& store = modelStoreOf(context);
    // One copy serves all the reads below, so the models and their keys belong together even if
    // the store changes meanwhile.
    const auto loaded = store.loaded();
    ModelResources r;
    r.constants = present(loaded.constants, "PocketTTS constants not loaded");
    r.condModel = present(loaded.condStep, "PocketTTS cond_step model not loaded");
    r.stepModel = present(loaded.flowlmStep, "PocketTTS flowlm_step model not loaded");
    r.flowModel = present(loaded.flowDecoder, "PocketTTS flow_decoder model not loaded");
    r.mimiModel = present(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    r.condLayerKeys = *present(loaded.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    r.condPrefillLayerKeys = loaded.condPrefillLayerKeys;
    // Batched prefill needs the model and its keys; with just one of them the conditioner takes
    // its place and tokens go in singly.
    r.useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    r.condPrefillModel = r.useCondPrefill ? loaded.condPrefill : r.condModel;
    r.flowlmLayerKeys = *present(loaded.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    r.mimiKeys = *present(loaded.mimiKeys, "PocketTTS mimi_decoder keys not discovered");
    r.packFolder = *present(loaded.languageRoot, "PocketTTS repository not loaded");
    // Read anew for each call, because decoding changes this state and a session must not begin
    // with what another left.
    r.mimiState = loadMimiInitialState(r.packFolder, r.mimiKeys);
    r.bosEmb = createBosEmbedding(r.constants->bosEmbedding);
    r.rng = SeededRNG(seedOrRandom(seed));
    // A temperature of 0 counts as given; the language's default applies only when there is none.
    r.temperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    return r;
}

// Copies the parts that sessions can share. The Mimi state and the noise generator are left out,
// since they change while generating; the caller hands them over itself.
void takeModelResources(PocketTtsSession::Fields& f, const ModelResources& r, PocketTtsLanguage language) {
    f.condModel = r.condModel;
    f.condPrefillModel = r.condPrefillModel;
    f.useCondPrefill = r.useCondPrefill;
    f.stepModel = r.stepModel;
    f.flowModel = r.flowModel;
    f.mimiModel = r.mimiModel;
    f.condLayerKeys = r.condLayerKeys;
    f.condPrefillLayerKeys = r.condPrefillLayerKeys;
    f.flowlmLayerKeys = r.flowlmLayerKeys;
    f.mimiKeys = r.mimiKeys;
    f.constants = r.constants;
    f.bosEmb = r.bosEmb;
    f.temperature = r.temperature;
    f.language = language;
}

std::unique_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsDadezData& dadez,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language, std::int64_t maxTokensPerChunk) {
    // Called for its null check alone, as the next line dereferences the store directly.
    modelStoreOf(context);
    // The state placement goes its own way before anything is gathered, since
    // gatherModelResources() would throw for lack of the separate models.
    if (context.modelStore->placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(context, dadez, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    auto r = gatherModelResources(context, temperature, seed, language);
    PocketTtsSession::Fields f;
    // The voice is conditioned once; every chunk starts from a copy.
    f.dadezKVSnapshot = prefillKVCache(dadez, {}, r.constants->bosBeforeDadez, *r.condModel, r.condLayerKeys,
                                       r.condPrefillModel.get(), r.condPrefillLayerKeys, r.useCondPrefill);
    // The prefill above was given no text, so this is the number of positions the voice takes up,
    // and each chunk's text and frames have to fit behind it.
    const auto position = firstLayerPosition(*f.dadezKVSnapshot);
    synthLogger().info("Session dadez prefill at position " + std::to_string(position));
    f.maxTokensPerChunk = effectiveMaxTokensPerChunk(maxTokensPerChunk, position, PocketTtsConstants::kvCacheMaxLen);
    takeModelResources(f, r, language);
    f.dadezCachePosition = position;
    // Moved after the other resources were taken, as nothing here reads it again.
    f.mimiState = std::move(r.mimiState);
    f.rng = r.rng;
    auto session = PocketTtsSession::create(std::move(f));
    session->start();
    return session;
}

// Runs no model for the voice, so its cache position is worked out from the voice data, not read
// from a filled cache. Missing pieces are reported as processing errors here, unlike in the
// explicit cache path.
std::unique_ptr<PocketTtsSession> makeStateSession(const Context& context, const PocketTtsDadezData& dadez,
                                                   std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, std::int64_t maxTokensPerChunk) {
    auto& store = modelStoreOf(context);
    // This model layer always has states and functions: no system check.
    const auto loaded = store.loaded();
    PocketTtsSession::Fields f;
    f.constants = present(loaded.constants, "PocketTTS constants not loaded", true);
    // Setting this is what makes the session take the stateful path; the separate conditioner and
    // flow models stay unset.
    f.stateModels = *present(loaded.stateModels, "PocketTTS state models not loaded", true);
    f.mimiModel = present(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded", true);
    f.mimiKeys = *present(loaded.mimiKeys, "PocketTTS mimi_decoder keys not discovered", true);
    const auto root = *present(loaded.languageRoot, "PocketTTS repository not loaded", true);
    f.mimiState = loadMimiInitialState(root, f.mimiKeys);
    f.bosEmb = createBosEmbedding(f.constants->bosEmbedding);
    f.rng = SeededRNG(seedOrRandom(seed));
    f.temperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    f.language = language;
    f.dadezCachePosition = dadezCachePosition(dadez);
    f.maxTokensPerChunk =
        effectiveMaxTokensPerChunk(maxTokensPerChunk, f.dadezCachePosition, PocketTtsConstants::kvCacheMaxLen);
    // The session keeps its own copy, because the voice is first used when the task generates a
    // chunk, possibly after this call has returned.
    f.stateDadezData = dadez;
    auto session = PocketTtsSession::create(std::move(f));
    session->start();
    return session;
}

}  // namespace vd::speech::PocketTtsSynthesizer
