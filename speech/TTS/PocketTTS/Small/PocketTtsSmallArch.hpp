#pragma once

// The two descriptions of a small pack, read before any model: arch.json
// (the model's dimensions, sampling, end-of-speech and fade-in settings) and
// pocket_state.json (the stateful model's functions, cache length, prefill
// window and codec phases, with the codec's state buffers by name and
// shape). Immutable values once loaded.
//
// Both files are outside input: a missing or mistyped key fails with
// vd::json::JsonError naming the key, and every size the engine allocates
// from is checked against maxValues before anything is allocated.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace vd::speech {

namespace PocketTtsSmallLimits {
// The most values one array of a pack may hold (a table, a cache buffer, a
// codec state, a model input): what the model layer declares at most.
inline constexpr std::int64_t maxValues = std::int64_t(1) << 28;
// The most values the key/value caches of all layers may hold together.
inline constexpr std::int64_t maxCacheValues = std::int64_t(1) << 30;
// The largest description file read.
inline constexpr std::uintmax_t maxDescriptionBytes = std::uintmax_t(16) << 20;
}  // namespace PocketTtsSmallLimits

struct PocketTtsSmallArch {
    std::string modelId;
    std::int64_t dModel = 0;
    std::int64_t numLayers = 0;
    std::int64_t numHeads = 0;
    std::int64_t numKvHeads = 0;
    std::int64_t headDim = 0;
    std::int64_t attnDim = 0;
    std::int64_t kvDim = 0;
    std::int64_t ffDim = 0;
    std::int64_t zDim = 0;
    std::int64_t ldim = 0;
    std::string flowType;
    double ropeMaxPeriod = 0;
    float eosThreshold = 0;
    float temperature = 0;
    std::int64_t minFramesBeforeEos = 0;
    std::int64_t textVocab = 0;
    std::optional<std::int64_t> textRank;
    bool insertBosBeforeDadez = false;
    std::int64_t sampleRate = 0;
    std::int64_t frameSize = 0;
    std::int64_t upsampleStride = 0;
    std::int64_t mimiDecoderDim = 0;
    std::int64_t mimiDecoderLayers = 0;
    std::int64_t mimiDecoderHeads = 0;
    std::int64_t mimiDecoderHeadDim = 0;
    std::int64_t mimiDecoderContext = 0;
    std::optional<std::int64_t> eosTailExtra;
    std::optional<bool> fadeIn;
    std::optional<double> fadeInMs;
    std::optional<std::string> fadeInShape;

    // PACK/arch.json, decoded and checked. Throws PocketTTSError:
    // modelNotFound "arch.json missing in <path>", processingFailed for a
    // width, layer count, vocabulary, frame size or rate below 1 or beyond
    // the limits; vd::json::JsonError for malformed JSON or a missing or
    // mistyped key; the file system's error when it cannot be read.
    static PocketTtsSmallArch load(const std::filesystem::path& packDirectory);
    // Throws processingFailed unless the sizes above are usable.
    void validate() const;

    // Frames kept after end of speech beyond the text's own: eosTailExtra,
    // else 2.
    std::int64_t framesAfterEosExtra() const { return eosTailExtra.value_or(2); }
    // The gains of the first samples of every chunk (at most frameSize):
    // empty unless fadeIn is true and fadeInMs above 0; a raised cosine for
    // fadeInShape "cosine", else linear; from 0, never reaching 1.
    std::vector<float> fadeInRamp() const;

    bool operator==(const PocketTtsSmallArch&) const = default;
};
VD_JSON_RECORD(PocketTtsSmallArch);

struct PocketTtsSmallStateInfo {
    std::vector<std::string> functions;
    std::int64_t kvCacheLen = 0;
    std::int64_t condPrefillTMax = 0;
    std::int64_t mimiPhases = 0;
    std::int64_t mimiCapacity = 0;
    std::int64_t mimiTokensPerFrame = 0;
    std::map<std::string, std::vector<std::int64_t>> mimiConvIO;
    std::map<std::string, std::vector<std::int64_t>> mimiState;

    // PACK/pocket_state.json, decoded and checked. Throws PocketTTSError:
    // modelNotFound "pocket_state.json missing in <path>", processingFailed
    // "pocket_state.json is inconsistent: capacity C, tokens/frame T,
    // phases P, L K" unless T ≥ 1, C ≥ 1 is a multiple of T, P = 2 × C / T,
    // K ≥ 1 and the prefill window ≥ 1, and processingFailed for a length
    // or buffer shape beyond the limits; vd::json::JsonError for malformed
    // JSON or a missing or mistyped key.
    static PocketTtsSmallStateInfo load(const std::filesystem::path& packDirectory);
    void validate() const;

    bool hasFusedGenerateDecode() const;
    // The codec phase of FRAME (≥ 0) since the utterance began: with F =
    // capacity / tokens per frame, frames 0 … F − 1 fill the ring (phases 0 …
    // F − 1), later frames cycle through F … 2F − 1.
    std::int64_t mimiPhase(std::int64_t frame) const;

    bool operator==(const PocketTtsSmallStateInfo&) const = default;
};
VD_JSON_RECORD(PocketTtsSmallStateInfo);

// The values of a buffer of SHAPE (1 for an empty shape); none when an
// extent is negative or the product passes PocketTtsSmallLimits::maxValues.
std::optional<std::int64_t> pocketTtsSmallElementCount(const std::vector<std::int64_t>& shape);

}  // namespace vd::speech
