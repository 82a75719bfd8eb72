#pragma once

// A multilingual Nemotron model set loaded once and handed, by value, to any
// number of recognisers. The record is immutable: its models, tokenizer and
// configuration are shared read-only, while everything a stream changes
// (caches, recurrent state, model state, input and output buffers) is made
// per recogniser when it adopts the record. A model object runs one
// prediction at a time, so recognisers on one set take turns at each model.

#include <memory>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

namespace vd::speech {

// The seven models of a multilingual set; any but the encoder may be absent.
// Of the three fused models at most one is loaded (arg-max, then
// no-projection, then plain).
struct NemotronMultilingualModelSlots {
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> decoder;
    std::shared_ptr<vd::ml::Model> joint;
    std::shared_ptr<vd::ml::Model> decoderJoint;
    std::shared_ptr<vd::ml::Model> decoderJointArgmax;
    std::shared_ptr<vd::ml::Model> decoderJointNoEncProj;
    std::shared_ptr<vd::ml::Model> jointNoEncProjBatched;

    // A fused model, or both bare models.
    bool hasDecodePath() const noexcept {
        return decoderJoint || decoderJointArgmax || decoderJointNoEncProj || (decoder && joint);
    }
};

class StreamingNemotronMultilingualAsrManager;

class SharedNemotronMultilingualModels {
public:
    const std::shared_ptr<vd::ml::Model>& encoder() const noexcept { return models_.encoder; }
    const std::shared_ptr<vd::ml::Model>& decoder() const noexcept { return models_.decoder; }
    const std::shared_ptr<vd::ml::Model>& joint() const noexcept { return models_.joint; }
    const std::shared_ptr<vd::ml::Model>& decoderJoint() const noexcept { return models_.decoderJoint; }
    const std::shared_ptr<vd::ml::Model>& decoderJointArgmax() const noexcept { return models_.decoderJointArgmax; }
    const std::shared_ptr<vd::ml::Model>& decoderJointNoEncProj() const noexcept {
        return models_.decoderJointNoEncProj;
    }
    const std::shared_ptr<vd::ml::Model>& jointNoEncProjBatched() const noexcept {
        return models_.jointNoEncProjBatched;
    }
    const NemotronMultilingualModelSlots& models() const noexcept { return models_; }
    // The encoder declares state, kept per recogniser.
    bool encoderIsStateful() const noexcept { return encoderIsStateful_; }
    const NemotronMultilingualStreamingConfig& config() const noexcept { return config_; }
    const NemotronMultilingualTokenizer& tokenizer() const noexcept { return *tokenizer_; }
    const std::shared_ptr<const NemotronMultilingualTokenizer>& sharedTokenizer() const noexcept { return tokenizer_; }
    // What the set was loaded with (the batched joint may run on other units).
    const vd::ml::ModelConfiguration& mlConfiguration() const noexcept { return mlConfiguration_; }

private:
    friend class StreamingNemotronMultilingualAsrManager;
    SharedNemotronMultilingualModels(NemotronMultilingualModelSlots models, bool encoderIsStateful,
                                     NemotronMultilingualStreamingConfig config,
                                     std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                                     vd::ml::ModelConfiguration mlConfiguration)
        : models_(std::move(models)),
          encoderIsStateful_(encoderIsStateful),
          config_(std::move(config)),
          tokenizer_(std::move(tokenizer)),
          mlConfiguration_(std::move(mlConfiguration)) {}

    NemotronMultilingualModelSlots models_;
    bool encoderIsStateful_ = false;
    NemotronMultilingualStreamingConfig config_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    vd::ml::ModelConfiguration mlConfiguration_;
};

}  // namespace vd::speech
