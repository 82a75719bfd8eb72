#pragma once

// The Mimi codec decoder of a PocketTTS pack: 32-value latents in, 1,920
// samples at 24 kHz out per call. The decoder keeps no state of its own:
// every convolution tail and attention cache is an input on each call and
// comes back updated as an output. This finds which output feeds which
// input, loads the pack's initial state, and runs one frame.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

struct PocketTtsMimiKeys {
    class DiscoveryError : public std::runtime_error {
    public:
        enum class Code { unmatchedStateInput, missingAudioOutput };
        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        static DiscoveryError missingAudioOutput();
        Code code() const noexcept { return code_; }

    private:
        DiscoveryError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
        Code code_;
    };

    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };

    std::string audioOutput;                                       // the [1, 1, 1920] output
    std::vector<StatePair> stateMapping;                           // in canonical state order
    std::map<std::string, std::vector<std::int64_t>> stateShapes;  // every multi-array input but "latent"

    bool operator==(const PocketTtsMimiKeys&) const = default;

    // The order in which the decoder's state tensors are paired.
    static const std::vector<std::string>& canonicalStateOrder();
    // Reads only the model's description.
    static PocketTtsMimiKeys discover(const vd::ml::ModelDescription& description);
};

namespace PocketTtsSynthesizer {

// The decoder's carried state, by input name.
struct MimiState {
    std::map<std::string, vd::ml::MultiArray> tensors;
};

// Each state input's initial value from
// PACK/"constants_bin"/"mimi_init_state"/<name>.bin (little-endian float32,
// row-major), zeros when the file is missing; a file of another length also
// gives zeros, with a warning naming it and both sizes.
MimiState loadMimiInitialState(const std::filesystem::path& pack, const PocketTtsMimiKeys& keys);

// One frame: LATENT (at least 32 values) through MODEL with STATE, which
// then holds the model's outputs (adopted, not copied). Returns 1,920
// samples. Throws PocketTTSError (processingFailed) for a missing state
// tensor or output, and for an audio output that is short or not float.
std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, vd::ml::Model& model,
                                  const PocketTtsMimiKeys& keys);

// The first COUNT values of ARRAY as floats (float16 converted). Throws
// PocketTTSError (processingFailed) naming WHAT when ARRAY holds fewer or is
// neither float32 nor float16.
std::vector<float> readFloatArray(const vd::ml::MultiArray& array, std::int64_t count, const std::string& what);

}  // namespace PocketTtsSynthesizer

}  // namespace vd::speech
