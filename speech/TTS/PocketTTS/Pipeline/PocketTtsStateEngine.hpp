#pragma once

// The stateful PocketTTS model: one folder whose two functions, "prefill"
// and "generate", share a model state holding every layer's key and value
// cache in float16 ("k_cache<i>", "v_cache<i>", 512 positions × 1024 values
// each). The engine keeps the cache position, feeds conditioning in blocks
// of up to 256 vectors, makes one latent and end-of-speech logit per frame,
// and zeroes, captures and restores the caches as raw float16 snapshots, so
// a voice's conditioning is computed once and restored for every chunk.
//
// One engine serves one session; its calls run one at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

namespace vd::speech {

// The two functions of the stateful model, one folder opened once per name.
struct PocketTtsStateModels {
    std::shared_ptr<vd::ml::Model> prefill;
    std::shared_ptr<vd::ml::Model> generate;
};

class PocketTtsStateEngine {
public:
    // Raw float16 bit patterns of every layer's buffers in row-major order,
    // and the position they hold.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;
        bool operator==(const Fp16Snapshot&) const = default;
    };

    class StateError : public std::runtime_error {
    public:
        enum class Code { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(const std::string& name, const std::string& why);
        static StateError missingOutput(const std::string& name);
        Code code() const noexcept { return code_; }
        const std::string& name() const noexcept { return name_; }

    private:
        StateError(Code code, std::string name, const std::string& message)
            : std::runtime_error(message), code_(code), name_(std::move(name)) {}
        Code code_;
        std::string name_;
    };

    struct Frame {
        std::vector<float> latent;  // 32 values
        float eosLogit = 0;
    };

    // Makes the shared state from the generate function. Throws the model
    // layer's error when the model has no state.
    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);

    // Every buffer from SNAPSHOT, then its position. Stops at the first
    // buffer that fails (earlier ones written, position unchanged).
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    // TOKEN_COUNT vectors of 1024 values from FLAT (zero-padded when short,
    // cut when long), in blocks of at most 256. Capacity checked first.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // One frame from the previous latent and this frame's noise (their
    // first 32 values).
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    float position() const;
    std::int64_t layers() const noexcept { return layers_; }

    // A voice's stored float32 cache as float16 buffers for a model of
    // LAYERS layers, at the first layer's offset.
    static Fp16Snapshot fp16Snapshot(const PocketTtsDadezCacheSnapshot& snapshot, std::int64_t layers);
    // Whether STRIDES are the packed row-major strides of SHAPE.
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    void writeBuffer(std::span<const std::uint16_t> values, const std::string& name);
    std::vector<std::uint16_t> readBuffer(const std::string& name);
    std::int64_t integerPosition() const;

    PocketTtsStateModels models_;
    std::shared_ptr<vd::ml::ModelState> state_;
    std::int64_t layers_;
    float position_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace vd::speech
