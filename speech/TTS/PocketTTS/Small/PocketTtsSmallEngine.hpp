#pragma once

// The engine of a small pack: one stateful multifunction model,
// pocket_state.mlmodelc, whose functions "prefill" and "generate" (or the
// fused "generate_decode") share one model state holding every layer's
// float16 key/value cache ("k_cache<i>", "v_cache<i>") and, fused, the
// codec's own buffers; and, for the fp32 precision, the stateless codec
// decoder mimi_decoder.mlmodelc, whose convolution states travel as inputs
// "<name>" and outputs "<name>_out".
//
// The engine owns one such state and offers what a session strings
// together: restore or capture a voice's key/value snapshot, prefill
// conditioning rows in fixed windows, and make one frame (its latent, its
// samples and its end-of-speech logit). Each session makes its own engine
// over the models the manager loaded once; an engine's calls run one at a
// time (a second caller waits).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallConstants.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallTypes.hpp"

namespace vd::speech {

// The models one loaded pack runs, shared by all its engines.
struct PocketTtsSmallModels {
    PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused;
    std::shared_ptr<vd::ml::Model> prefill;         // function "prefill"
    std::shared_ptr<vd::ml::Model> generate;        // function "generate" (fp32)
    std::shared_ptr<vd::ml::Model> generateDecode;  // function "generate_decode" (fp16Fused)
    std::shared_ptr<vd::ml::Model> mimiDecoder;     // mimi_decoder.mlmodelc (fp32)
    std::shared_ptr<vd::ml::Model> stateSource;     // the function whose state the engine uses

    // The models of PACK for PRECISION, each function loaded on its own with
    // COMPUTE_UNITS (the codec decoder on the CPU alone). Throws
    // PocketTTSError (modelNotFound) "pocket_state.mlmodelc missing in
    // <pack>", or for fp32 "mimi_decoder.mlmodelc missing in <pack> (…)";
    // the model layer's errors pass through.
    static PocketTtsSmallModels load(const std::filesystem::path& packDirectory, vd::ml::ComputeUnits computeUnits,
                                     PocketTtsSmallMimiPrecision mimiPrecision);
};

class PocketTtsSmallEngine {
public:
    using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;

    class EngineError : public std::runtime_error {
    public:
        enum class Code {
            missingOutput,
            stateBufferMismatch,
            unsupportedStateLayout,
            perFrameModelMissing,
            unexpectedInput,
            outputShapeMismatch,
            phaseOutOfRange,
        };
        static EngineError missingOutput(const std::string& name);
        static EngineError stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static EngineError unsupportedStateLayout(const std::string& name);
        static EngineError perFrameModelMissing(PocketTtsSmallMimiPrecision precision);
        static EngineError unexpectedInput(const std::string& name);
        static EngineError outputShapeMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static EngineError phaseOutOfRange(std::int64_t phase, std::int64_t phases);

        Code code() const noexcept { return code_; }
        // The buffer, input or output concerned (empty for the others).
        const std::string& name() const noexcept { return name_; }

    private:
        EngineError(Code code, std::string name, const std::string& message)
            : std::runtime_error(message), code_(code), name_(std::move(name)) {}
        Code code_;
        std::string name_;
    };

    struct Frame {
        std::vector<float> latent;  // ldim values, the next step's sequence
        std::vector<float> audio;   // frameSize samples
        float eosLogit = 0;
    };

    // Makes the engine's state from MODELS.stateSource and the codec's zero
    // state. Throws perFrameModelMissing when the precision's models are
    // absent, and, for fp32, unexpectedInput or outputShapeMismatch when the
    // codec's inputs and outputs do not fit the pack.
    PocketTtsSmallEngine(PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants);
    PocketTtsSmallEngine(const PocketTtsSmallEngine&) = delete;
    PocketTtsSmallEngine& operator=(const PocketTtsSmallEngine&) = delete;

    // A new utterance: the codec's state (and, fused, its buffers in the
    // model state) zeroed, the frame count back to 0.
    void beginUtterance();
    // Every layer's key and value buffer from SNAPSHOT, then its position;
    // the first failing write stops it with the position unchanged.
    void reset(const Fp16Snapshot& snapshot);
    // Empty caches at position 0.
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    // TOKEN_COUNT rows of dModel values from FLAT_CONDITIONING into the
    // cache at the position, in windows of condPrefillTMax rows. Nothing
    // for a count below 1; processingFailed, before anything runs, when they
    // do not fit or FLAT_CONDITIONING holds fewer values.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // One frame at the position from the previous latent (the start latent
    // first) and the flow's initial noise (their first ldim values, zeros
    // past a shorter list). processingFailed when the cache is full.
    Frame generateDecodeFrame(std::span<const float> sequence, std::span<const float> noise);
    // A stored voice's float layers as float16 buffers of the cache's size
    // at its prompt length. Touches no state.
    Fp16Snapshot fp16Snapshot(const PocketTtsSmallDadez& dadez) const;

    float position() const;
    std::int64_t mimiFrame() const;
    PocketTtsSmallMimiPrecision mimiPrecision() const noexcept { return models_.mimiPrecision; }
    const PocketTtsSmallArch& arch() const noexcept { return constants_->arch; }
    // kvCacheLen × numKvHeads × headDim: the values of every cache buffer.
    std::int64_t kvBufferElementCount() const noexcept;
    // The codec's state arrays by name, and their order.
    const std::vector<std::string>& convNames() const noexcept { return convNames_; }
    const std::map<std::string, std::vector<std::int64_t>>& convSpec() const noexcept { return convSpec_; }

private:
    void writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    void zeroConvState();
    std::int64_t integerPosition() const;
    void deriveCodecSpec();
    void takeConvOutputs(const vd::ml::DictionaryFeatureProvider& outputs);

    PocketTtsSmallModels models_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
    std::shared_ptr<vd::ml::ModelState> mlState_;
    float position_ = 0;
    std::int64_t mimiFrame_ = 0;
    std::map<std::string, vd::ml::MultiArray> convState_;
    std::map<std::string, std::vector<std::int64_t>> convSpec_;
    std::vector<std::string> convNames_;
    mutable std::mutex mutex_;
};

}  // namespace vd::speech
