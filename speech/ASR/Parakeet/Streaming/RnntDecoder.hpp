#pragma once

// Greedy transducer decoding for the cache-aware end-of-utterance model:
// per encoder chunk it emits tokens with their local frame indices and
// reports whether the model chose its end-of-utterance token. The
// prediction network's state and last token carry over between chunks
// until resetState(). Runs over a prediction network plus a joint network
// that returns the chosen token, or over one fused model doing both.
// Not synchronised: its owner calls it from one thread at a time.

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech {

class RnntDecoderError : public std::runtime_error {
public:
    enum class Code { missingOutput };

    static RnntDecoderError missingOutput(const std::string& name) {
        return RnntDecoderError(Code::missingOutput, name);
    }
    Code code() const noexcept { return code_; }
    const std::string& outputName() const noexcept { return name_; }

private:
    RnntDecoderError(Code code, const std::string& name)
        : std::runtime_error("RNNT decoder missing expected output: " + name), code_(code), name_(name) {}
    Code code_;
    std::string name_;
};

struct DecodeResult {
    std::vector<std::int64_t> tokenIds;
    // Frame of each token within the chunk's encoder output.
    std::vector<std::int64_t> tokenFrames;
    bool eouDetected = false;

    friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
};

class RnntDecoder {
public:
    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr std::int64_t maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    RnntDecoder(std::shared_ptr<vd::ml::Model> decoderModel, std::shared_ptr<vd::ml::Model> jointModel,
                std::shared_ptr<vd::ml::Model> fusedModel = nullptr);

    void resetState();

    // ENCODER_OUTPUT is float32 [1, H, T]. TIME_OFFSET does not influence
    // the result (frames stay local). A failure leaves the decoder state as
    // it was when the call began.
    DecodeResult decodeWithEOU(const vd::ml::MultiArray& encoderOutput, std::int64_t timeOffset = 0,
                               std::int64_t skipFrames = 0, std::optional<std::int64_t> validOutLen = std::nullopt);

    std::int32_t lastToken() const noexcept { return lastToken_; }
    const vd::ml::MultiArray& hState() const noexcept { return hState_; }
    const vd::ml::MultiArray& cState() const noexcept { return cState_; }

private:
    struct Step {
        std::int32_t token;
        vd::ml::MultiArray h;
        vd::ml::MultiArray c;
    };

    static vd::ml::MultiArray zeroState();
    Step runStep(const vd::ml::MultiArray& encoderStep);

    std::shared_ptr<vd::ml::Model> decoderModel_;
    std::shared_ptr<vd::ml::Model> jointModel_;
    std::shared_ptr<vd::ml::Model> fusedModel_;
    vd::ml::MultiArray hState_;
    vd::ml::MultiArray cState_;
    std::int32_t lastToken_ = blankId;
};

}  // namespace vd::speech
