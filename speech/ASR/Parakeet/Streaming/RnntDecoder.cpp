#include "speech/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <algorithm>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

namespace {

MultiArray requireArray(const DictionaryFeatureProvider& output, const std::string& name) {
    auto array = output.multiArray(name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return *array;
}

// Frame T of a [1, D, T'] array as a new float32 [1, D, 1], read through the
// source's strides.

}  // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<vd::ml::Model> decoderModel, std::shared_ptr<vd::ml::Model> jointModel,
                         std::shared_ptr<vd::ml::Model> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      hState_(zeroState()),
      cState_(zeroState()) {}

MultiArray RnntDecoder::zeroState() { return MultiArray({layers, 1, hiddenSize}, DataType::float32); }

void RnntDecoder::resetState() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = blankId;
}

RnntDecoder::Step RnntDecoder::runStep(const MultiArray& encoderStep) {
    MultiArray targets({1, 1}, DataType::int32);
    targets.set(0, lastToken_);
    if (fusedModel_) {
        const DictionaryFeatureProvider input{
            {"targets", targets}, {"h_in", hState_}, {"c_in", cState_}, {"encoder_step", encoderStep}};
        const auto output = fusedModel_->predict(input);
        const auto tokenId = requireArray(output, "token_id");
        return Step{wholeInt32Output(tokenId, "token_id"), requireArray(output, "h_out"),
                    requireArray(output, "c_out")};
    }
    MultiArray targetLength({1}, DataType::int32);
    targetLength.set(0, 1);
    const DictionaryFeatureProvider decoderInput{
        {"targets", targets}, {"target_length", targetLength}, {"h_in", hState_}, {"c_in", cState_}};
    const auto decoderOutput = decoderModel_->predict(decoderInput);
    MultiArray decoderStep = requireArray(decoderOutput, "decoder");
    if (decoderStep.rank() == 3 && decoderStep.shape()[2] >= 2) {
        decoderStep = frameStep(decoderStep, decoderStep.shape()[2] - 1);
    }
    const DictionaryFeatureProvider jointInput{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
    const auto jointOutput = jointModel_->predict(jointInput);
    const auto tokenId = requireArray(jointOutput, "token_id");
    return Step{wholeInt32Output(tokenId, "token_id"), requireArray(decoderOutput, "h_out"),
                requireArray(decoderOutput, "c_out")};
}

DecodeResult RnntDecoder::decodeWithEOU(const MultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                        std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    const std::int64_t frames = encoderOutput.shape().at(2);
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    if (skipFrames >= end) return result;

    // A failed chunk must not leave the stream half-advanced: the caller
    // retries or resets from the state it had before this call.
    const MultiArray savedH = hState_;
    const MultiArray savedC = cState_;
    const std::int32_t savedToken = lastToken_;
    try {
        for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
            const MultiArray step = frameStep(encoderOutput, t);
            for (std::int64_t symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
                Step next = runStep(step);
                if (next.token == eouId) {
                    result.eouDetected = true;
                    return result;
                }
                if (next.token == blankId) break;
                result.tokenIds.push_back(next.token);
                result.tokenFrames.push_back(t);
                lastToken_ = next.token;
                hState_ = std::move(next.h);
                cState_ = std::move(next.c);
            }
        }
    } catch (...) {
        hState_ = savedH;
        cState_ = savedC;
        lastToken_ = savedToken;
        throw;
    }
    return result;
}

}  // namespace vd::speech
