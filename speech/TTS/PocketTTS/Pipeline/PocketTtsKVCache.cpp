/*
 * Carries a key/value cache through a run of model calls, from an empty or stored start through
 * voice and text conditioning to generation steps. Each call follows one path: check the room
 * left, hand the state's arrays to the model as inputs, offer the same arrays as output storage,
 * then take the returned arrays back into the state. The position counters inside the state decide
 * where the next call continues, so calls on one state must run one after another in token order.
 * Whether the state has a separate value list and whether the layer keys name one must agree,
 * since inputs follow the first and outputs the second.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"

#include <cmath>
#include <cstring>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech::PocketTtsSynthesizer {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t kWidth = PocketTtsConstants::transformerDim;
// Floats for one position in one half of a layer (keys or values): 1024. A full half is therefore
// 512 * 1024 = 524288 floats.
constexpr std::int64_t kPositionFloats = 16 * 64;

const AppLogger& cacheLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

// Element 0 of a counter or logit array, whatever its element type.
float firstValue(const MultiArray& array, const std::string& what) {
    if (array.count() < 1) fail("PocketTTS " + what + " is empty");
    // The common types read one element directly through offsetOf, which respects the array's
    // layout. Float16 leaves the switch and goes through the general conversion, which converts
    // the whole array to get one value.
    switch (array.dataType()) {
        case DataType::float32: return array.dataAs<float>()[array.offsetOf(0)];
        case DataType::float64: return static_cast<float>(array.dataAs<double>()[array.offsetOf(0)]);
        case DataType::int32: return static_cast<float>(array.dataAs<std::int32_t>()[array.offsetOf(0)]);
        case DataType::float16: break;
    }
    return vd::ml::toFloats(array).front();
}

// Makes a separate array on each call. The layers must not share one counter, because a model call
// may write its new counter into the array it was given.
MultiArray positionArray(float value) {
    MultiArray array({1}, DataType::float32);
    array.dataAs<float>()[0] = value;
    return array;
}

}  // namespace

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // Compares against the room left instead of adding, so a huge request cannot overflow. The
    // earlier tests bring the position into range before the subtraction. At position 500, 12 more
    // positions pass and 13 fail.
    if (currentPosition < 0 || currentPosition > kCapacity || additionalPositions < 0 ||
        additionalPositions > kCapacity - currentPosition) {
        fail("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
             std::to_string(additionalPositions) + " additional position(s), capacity " + std::to_string(kCapacity));
    }
}

std::int64_t kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) fail("PocketTTS KV cache state has no position counters");
    std::optional<std::int64_t> position;
    for (const auto& counter : state.positions) {
        const float value = firstValue(counter, "KV cache position counter");
        // Converting a float outside the int64 range is undefined behaviour, so NaN, infinities
        // and magnitudes near 2^63 are turned away before the cast. Negative values pass here and
        // are rejected by validateKVCacheCapacity.
        if (!std::isfinite(value) || std::fabs(value) > 9.0e18f) {
            fail("PocketTTS KV cache position counter is not a finite whole number (" +
                 vd::text::formatC("%f", static_cast<double>(value)) + ")");
        }
        const auto truncated = static_cast<std::int64_t>(value);
        // Layers are compared after truncation, so 12.0 and 12.4 agree while 12 and 13 do not.
        // Differing counters mean that some layers were advanced without the others.
        if (position && *position != truncated) fail("PocketTTS KV cache layer positions are inconsistent");
        position = truncated;
    }
    return *position;
}

KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV) {
    KVCacheState state;
    // Engaged before the loop, so the state counts as split even with zero layers. addCacheInputs
    // picks the input names by this field alone.
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        if (splitKV) {
            state.caches.emplace_back(std::vector<std::int64_t>{1, kCapacity, 16, 64}, DataType::float32);
            state.vCaches->emplace_back(std::vector<std::int64_t>{1, kCapacity, 16, 64}, DataType::float32);
        } else {
            state.caches.emplace_back(std::vector<std::int64_t>{2, 1, kCapacity, 16, 64}, DataType::float32);
        }
        state.positions.push_back(positionArray(0));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsDadezCacheSnapshot& snapshot, std::int64_t layers, bool splitKV) {
    const auto count = static_cast<std::int64_t>(snapshot.layers.size());
    if (count != layers) {
        fail("dadez snapshot layer count " + std::to_string(count) + " != model layer count " + std::to_string(layers));
    }
    const std::int64_t s = snapshot.cacheSeqLen;
    // Bounding the length first keeps the size arithmetic below small and the copies inside the
    // allocated arrays.
    if (s > kCapacity || s < 0) {
        fail("dadez snapshot seqLen " + std::to_string(s) + " exceeds model capacity " + std::to_string(kCapacity));
    }
    KVCacheState state = emptyKVCacheState(layers, splitKV);
    // A snapshot packs its halves tightly: keys for S positions, then values for S positions. With
    // S = 125, a half is 128000 floats and a layer must hold 256000.
    const auto half = static_cast<std::size_t>(s * kPositionFloats);
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto& layer = snapshot.layers[i];
        if (layer.cache.size() != 2 * half) {
            fail("dadez snapshot layer " + std::to_string(i) + " has " + std::to_string(layer.cache.size()) +
                 " floats, expected " + std::to_string(2 * half));
        }
        float* keys = state.caches[i].dataAs<float>();
        // The model's layout reserves full capacity for the keys, so in a combined array the
        // values start at float 524288, not right after the copied keys. Using the snapshot's
        // tight spacing here would put values among the keys.
        float* values = splitKV ? (*state.vCaches)[i].dataAs<float>() : keys + kCapacity * kPositionFloats;
        // One block copy is enough because position is the outermost axis that varies within a
        // half: the first S positions lie together at its start.
        std::memcpy(keys, layer.cache.data(), half * sizeof(float));
        std::memcpy(values, layer.cache.data() + half, half * sizeof(float));
        state.positions[i] = positionArray(static_cast<float>(layer.offset));
    }
    return state;
}

KVCacheState cloneKVCacheState(const KVCacheState& state) {
    // Each array gets storage of its own, because cacheBackings lets later model calls write into
    // a state's arrays. A state that shared them would change along with the other.
    const auto copy = [](const MultiArray& source) {
        MultiArray out(source.shape(), source.dataType());
        vd::ml::copyElements(out, source);
        return out;
    };
    KVCacheState clone;
    for (const auto& a : state.caches) clone.caches.push_back(copy(a));
    if (state.vCaches) {
        clone.vCaches.emplace();
        for (const auto& a : *state.vCaches) clone.vCaches->push_back(copy(a));
    }
    for (const auto& a : state.positions) clone.positions.push_back(copy(a));
    return clone;
}

MultiArray createConditioningToken(std::span<const float> source, std::size_t offset, std::int64_t dim) {
    const auto n = static_cast<std::size_t>(dim);
    // Testing the offset first keeps the unsigned subtraction from wrapping around. With 2048
    // floats and a width of 1024, offset 1024 is the last one accepted.
    if (offset > source.size() || source.size() - offset < n) {
        fail("PocketTTS conditioning source holds " + std::to_string(source.size()) + " floats, fewer than " +
             std::to_string(offset + n));
    }
    MultiArray token({1, 1, dim}, DataType::float32);
    std::memcpy(token.data(), source.data() + offset, n * sizeof(float));
    return token;
}

void addCacheInputs(vd::ml::DictionaryFeatureProvider& inputs, const KVCacheState& state, std::int64_t layers) {
    const auto n = static_cast<std::size_t>(layers);
    // Extra layers in the state are tolerated and simply not sent; missing ones stop the call
    // before any input is set.
    if (state.caches.size() < n || state.positions.size() < n || (state.vCaches && state.vCaches->size() < n)) {
        fail("PocketTTS KV cache state holds fewer layers than the model's " + std::to_string(layers));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::string index = std::to_string(i);
        if (state.vCaches) {
            inputs.set("k_cache" + index, state.caches[i]);
            inputs.set("v_cache" + index, (*state.vCaches)[i]);
        } else {
            inputs.set("cache" + index, state.caches[i]);
        }
        inputs.set("position" + index, state.positions[i]);
    }
}

void extractCacheOutputs(const vd::ml::DictionaryFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& keys, const std::string& modelLabel) {
    // The key list sets the number of layers. Entries are replaced layer by layer, so an exception
    // at layer 3 leaves layers 0 to 2 with their new arrays and later layers with their old
    // entries.
    const std::size_t layers = keys.cacheKeys.size();
    if (state.caches.size() < layers || state.positions.size() < layers) {
        fail("PocketTTS KV cache state holds fewer layers than " + modelLabel + "'s " + std::to_string(layers));
    }
    for (std::size_t i = 0; i < layers; ++i) {
        auto cache = outputs.multiArray(keys.cacheKeys[i]);
        if (!cache) fail("Missing " + modelLabel + " cache output: " + keys.cacheKeys[i]);
        if (i >= keys.positionKeys.size())
            fail("Missing " + modelLabel + " position output for layer " + std::to_string(i));
        auto position = outputs.multiArray(keys.positionKeys[i]);
        if (!position) fail("Missing " + modelLabel + " position output: " + keys.positionKeys[i]);
        // When the model wrote into the offered backing, this puts the same storage back;
        // otherwise the state switches to the model's array. Callers need not know which happened.
        state.caches[i] = std::move(*cache);
        state.positions[i] = std::move(*position);
        if (keys.vCacheKeys) {
            if (i >= keys.vCacheKeys->size())
                fail("Missing " + modelLabel + " v-cache output for layer " + std::to_string(i));
            auto value = outputs.multiArray((*keys.vCacheKeys)[i]);
            if (!value) fail("Missing " + modelLabel + " v-cache output: " + (*keys.vCacheKeys)[i]);
            if (state.vCaches && i < state.vCaches->size()) (*state.vCaches)[i] = std::move(*value);
        }
    }
}

namespace {

// The state's own arrays as the call's cache and counter outputs, where the
// model declares an output of the array's shape and element type: the
// model layer then writes the new caches over the ones it read (a program
// updates each cache where it lies, as the array handed in is also the
// backing of the output made from it), and the state keeps its arrays. Without them every call handed back a fresh set of
// cache arrays (24 MB for six layers), whose pages were faulted in anew
// each step. A model that writes no backing still returns its own arrays,
// which extractCacheOutputs adopts as before.
vd::ml::PredictionOptions cacheBackings(const vd::ml::Model& model, const KVCacheState& state,
                                        const PocketTtsLayerKeys& keys) {
    vd::ml::PredictionOptions options;
    const auto& description = model.description();
    const auto back = [&](const std::string& name, const MultiArray& array) {
        const auto* declared = description.output(name);
        // Anything short of an exact, contiguous match is skipped without an error. That output
        // then comes back in an array supplied by the model layer, which costs memory but not
        // correctness.
        if (!declared || !declared->shape || *declared->shape != array.shape() || !declared->dataType ||
            *declared->dataType != array.dataType() || !array.isContiguous()) {
            return;
        }
        options.outputBackings.insert_or_assign(name, array);
    };
    for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
        // The bounds tests only skip a backing. Reporting a layer mismatch is left to
        // addCacheInputs and extractCacheOutputs, which run on either side of this in each call.
        if (i < state.caches.size()) back(keys.cacheKeys[i], state.caches[i]);
        if (i < keys.positionKeys.size() && i < state.positions.size()) back(keys.positionKeys[i], state.positions[i]);
        if (keys.vCacheKeys && state.vCaches && i < keys.vCacheKeys->size() && i < state.vCaches->size()) {
            back((*keys.vCacheKeys)[i], (*state.vCaches)[i]);
        }
    }
    return options;
}

}  // namespace

void runCondStep(std::span<const float> source, std::size_t offset, KVCacheState& state, vd::ml::Model& model,
                 const PocketTtsLayerKeys& keys) {
    // Built first, so a source that is too short fails before the counters are read or the model
    // runs.
    auto token = createConditioningToken(source, offset, kWidth);
    // Must come before the prediction: the model may update the cache in place, so a refusal
    // afterwards would come too late to keep the state unchanged.
    validateKVCacheCapacity(kvCachePosition(state), 1);
    vd::ml::DictionaryFeatureProvider inputs{{"conditioning", std::move(token)}};
    addCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
    extractCacheOutputs(model.predict(inputs, cacheBackings(model, state, keys)), state, keys, "cond_step");
}

void runCondPrefill(std::span<const float> flat, std::int64_t tokenCount, KVCacheState& state, vd::ml::Model& model,
                    const PocketTtsLayerKeys& keys) {
    if (tokenCount < 1) return;
    // Covers all windows at once, so a request that is too long fails before the first window has
    // touched the cache.
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    for (std::int64_t offset = 0; offset < tokenCount;) {
        // 300 tokens with a window of 256 give two calls, with n = 256 and then n = 44. The input
        // keeps its full window shape both times, and valid_len tells the model how many rows
        // count.
        const std::int64_t n = std::min(tokenCount - offset, window);
        MultiArray conditioning({1, window, kWidth}, DataType::float32);
        const auto start = static_cast<std::int64_t>(offset * kWidth);
        const std::int64_t available = static_cast<std::int64_t>(flat.size()) - start;
        // Limited by what the source still holds, so the copy never reads past its end. The result
        // is negative when the window starts beyond the end, and the test below then skips the
        // copy.
        const std::int64_t copied = std::min(available, n * kWidth);
        if (copied > 0) std::memcpy(conditioning.data(), flat.data() + start, static_cast<std::size_t>(copied) * 4);
        vd::ml::DictionaryFeatureProvider inputs{{"conditioning", std::move(conditioning)},
                                                 {"valid_len", positionArray(static_cast<float>(n))}};
        // Runs anew for each window, because the previous call may have replaced the state's
        // arrays and has moved the counters on.
        addCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
        extractCacheOutputs(model.predict(inputs, cacheBackings(model, state, keys)), state, keys, "cond_prefill");
        offset += n;
    }
}

FlowLMStep runFlowLMStep(const MultiArray& sequence, const MultiArray& bosEmb, KVCacheState& state,
                         vd::ml::Model& model, const PocketTtsLayerKeys& keys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    // Both keys are optional in the key set, so they are checked before the model runs and
    // possibly writes to the cache.
    if (!keys.transformerOut || !keys.eosLogit) fail("flowlm_step layer keys missing transformer/eos outputs");
    vd::ml::DictionaryFeatureProvider inputs{{"sequence", sequence}};
    // The split-layout model gets no bos_emb input; in that case the argument is ignored.
    if (!keys.vCacheKeys) inputs.set("bos_emb", bosEmb);
    addCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
    const auto outputs = model.predict(inputs, cacheBackings(model, state, keys));
    auto transformer = outputs.multiArray(*keys.transformerOut);
    if (!transformer) fail("Missing flowlm_step transformer output");
    const auto eos = outputs.multiArray(*keys.eosLogit);
    if (!eos) fail("Missing flowlm_step EOS logit");
    // Read along with the transformer output before the caches are adopted, so a missing or empty
    // result is reported before any entry of the state is replaced.
    const float logit = firstValue(*eos, "flowlm_step EOS logit");
    extractCacheOutputs(outputs, state, keys, "flowlm_step");
    return {std::move(*transformer), logit};
}

KVCacheState prefillKVCache(const PocketTtsDadezData& dadez, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeDadez, vd::ml::Model& model,
                            const PocketTtsLayerKeys& keys, vd::ml::Model* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillKeys, bool useFastPrefill) {
    // The layout and layer count come from the step model's keys and hold for the whole life of
    // the state. The prefill model's keys must describe the same layout, since both models work on
    // this one cache.
    const bool splitKV = keys.vCacheKeys.has_value();
    const auto layers = static_cast<std::int64_t>(keys.cacheKeys.size());
    // All three are needed; without any one of them the step model handles each token by itself.
    const bool chunked = useFastPrefill && prefillKeys && prefillModel;
    KVCacheState state;
    // A snapshot already contains the voice's conditioning, so the start vector and prompt frames
    // are not needed and are not looked at.
    if (dadez.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*dadez.cacheSnapshot, layers, splitKV);
    } else {
        state = emptyKVCacheState(layers, splitKV);
        // With neither a snapshot nor prompt frames, the text starts at position 0 and the start
        // vector is left out too.
        if (dadez.promptLength >= 1) {
            if (!bosBeforeDadez) {
                fail(
                    "PocketTTS v1 cloned-dadez prefill requires bos_before_dadez constant. Re-download the language "
                    "pack to get constants_bin/bos_before_dadez.bin");
            }
            // The length must match exactly: the chunked path joins this vector to the prompt, and
            // one float more or less would shift every frame after it.
            if (static_cast<std::int64_t>(bosBeforeDadez->size()) != kWidth) {
                fail("bos_before_dadez has " + std::to_string(bosBeforeDadez->size()) + " floats, expected 1024");
            }
            const auto promptFloats = static_cast<std::size_t>(dadez.promptLength * kWidth);
            if (dadez.audioPrompt.size() < promptFloats) {
                fail("PocketTTS dadez prompt holds " + std::to_string(dadez.audioPrompt.size()) +
                     " floats, fewer than " + std::to_string(dadez.promptLength) + " frames of 1024");
            }
            if (chunked) {
                std::vector<float> flat(*bosBeforeDadez);
                flat.insert(flat.end(), dadez.audioPrompt.begin(),
                            dadez.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptFloats));
                // The extra token is the start vector. A prompt of 125 frames gives 126 tokens, or
                // 129024 floats.
                runCondPrefill(flat, dadez.promptLength + 1, state, *prefillModel, *prefillKeys);
            } else {
                runCondStep(*bosBeforeDadez, 0, state, model, keys);
                for (std::int64_t i = 0; i < dadez.promptLength; ++i) {
                    runCondStep(dadez.audioPrompt, static_cast<std::size_t>(i * kWidth), state, model, keys);
                }
            }
        }
    }
    if (!textEmbeddings.empty()) {
        if (chunked) {
            std::vector<float> flat;
            flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(kWidth));
            for (const auto& row : textEmbeddings) {
                // Rows are joined without separators, so each must supply exactly one width.
                // Longer rows are cut to 1024 floats and shorter ones fail, matching what
                // createConditioningToken does on the step path.
                if (static_cast<std::int64_t>(row.size()) < kWidth) {
                    fail("PocketTTS text embedding row holds " + std::to_string(row.size()) +
                         " floats, fewer than 1024");
                }
                flat.insert(flat.end(), row.begin(), row.begin() + kWidth);
            }
            // Continues on the state left by the voice, so the text lands right behind it. This
            // call checks capacity for the text as a whole, and the generation steps later share
            // whatever room remains.
            runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, *prefillModel, *prefillKeys);
        } else {
            // Here capacity is checked per token, so text that is too long fails only after the
            // tokens that did fit have been run.
            for (const auto& row : textEmbeddings) runCondStep(row, 0, state, model, keys);
        }
    }
    const auto position =
        state.positions.empty() ? 0 : static_cast<std::int64_t>(firstValue(state.positions[0], "position"));
    cacheLogger().info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

}  // namespace vd::speech::PocketTtsSynthesizer
