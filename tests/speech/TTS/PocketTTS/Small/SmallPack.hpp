#pragma once

// Small PocketTTS packs written by the tests: arch.json and
// pocket_state.json for a geometry, seeded constants, a tokenizer trained by
// spm_train, voices through the safetensors writer, and the models as
// TorchScript folders beside the published file names.
//
// The models are a random-weight flow language model of the real
// architecture: pre-norm layers of rotary grouped-query attention over
// float16 key/value state buffers ("k_cache<i>", "v_cache<i>" of
// [1, kv_cache_len, num_kv_heads, head_dim]) with a GELU MLP, an
// end-of-speech head and a few-step flow decoder from the noise; and a
// streaming codec decoder whose tokens attend over a ring of
// mimi_capacity tokens written at the phase's slot and then pass a causal
// convolution whose state is the input "conv" and the output "conv_out".
// The stateful model has the functions "prefill", "generate" and the fused
// "generate_decode" (which keeps the ring in the float16 state buffer
// "mimi_ring"); mimi_decoder.mlmodelc is the stateless float32 codec (the
// ring an input "ring" and output "ring_out").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vd::test::small {

// The repository the packs are published in.
inline constexpr const char* kRepository = "CorvelInference/pocket-tts-coreml";

struct Geometry {
    int dModel = 64;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 16;
    int ff = 128;
    int ldim = 8;
    int kvCacheLen = 160;
    int prefillWindow = 16;
    int frameSize = 240;
    int mimiDim = 16;
    int mimiCapacity = 8;
    int tokensPerFrame = 2;
    int convKernel = 3;
    int flowSteps = 2;
    int flowHidden = 32;
    double ropeMaxPeriod = 10000;
    std::uint64_t seed = 1;
    // The end-of-speech head's bias; none: seeded like the rest. A large one
    // ends speech at the first step allowed.
    std::optional<double> eosBias = 40.0;

    int phases() const { return 2 * (mimiCapacity / tokensPerFrame); }
};

// The bytes of a SentencePiece model trained by spm_train on English
// sentences (trained once per process).
const std::string& trainedTokenizer();
// Its piece count.
int trainedVocabularySize();

// arch.json of G (with TEXT_VOCAB rows), as a JSON object the tests may edit.
nlohmann::json archJson(const Geometry& g, int textVocab);
nlohmann::json stateJson(const Geometry& g);

// The descriptions, constants, tokenizer and models of G at PACK; voices
// are written separately. The models take longest: MODELS false leaves them
// out.
void writePack(const std::filesystem::path& pack, const Geometry& g = Geometry(), bool models = true);
// Only the two model folders.
void writeModels(const std::filesystem::path& pack, const Geometry& g);

// A conditioning voice voices/NAME.safetensors of ROWS seeded rows.
void writeConditioningVoice(const std::filesystem::path& pack, const std::string& name, const Geometry& g, int rows,
                            std::uint32_t seed);
// A whole pack of G that speaks a few frames a chunk and ends soon after
// (end of speech after 4 frames, one frame of tail), with the conditioning
// voice "alba"; what a session's parity tests speak from.
void writeSpeakingPack(const std::filesystem::path& pack, const Geometry& g);
// A key/value snapshot voice constants_bin/NAME.safetensors: per layer the
// keys and values of LENGTH positions (LENGTH × kvHeads × headDim each).
void writeSnapshotVoice(const std::filesystem::path& pack, const std::string& name, const Geometry& g,
                        const std::vector<std::vector<float>>& keys, const std::vector<std::vector<float>>& values,
                        std::int64_t length);
// The same with seeded values.
void writeSeededSnapshotVoice(const std::filesystem::path& pack, const std::string& name, const Geometry& g,
                              std::int64_t length, std::uint32_t seed);

}  // namespace vd::test::small
