#pragma once

// How one window of 16 kHz mono samples becomes the unified encoder's
// inputs (normalised log-mel features and their valid length), and the
// three feature providers that hand arrays to the encoder, the prediction
// network and the joint network under the models' input names.

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vd::speech::unified {

struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 0;
    std::int64_t totalFrames = 0;

    // The engine the unified models were trained with: 16 kHz, 512-point
    // FFT, hop 160, symmetric 400-sample Hann window, pre-emphasis 0.97,
    // Slaney mel bank 0–8 kHz, ln(power + 2^-24); totalFrames =
    // windowSamples / 160 + 1.
    static UnifiedMelExtractor make(std::int64_t melFeatures, std::int64_t windowSamples);

    struct Features {
        vd::ml::MultiArray mel;     // [1, nMels, totalFrames] float32
        vd::ml::MultiArray length;  // [1] int32: valid frames
    };

    // WINDOW is windowSamples long with the real samples at its start; the
    // frames past validCount / 160 are padding and come out as 0. Not safe
    // for concurrent calls (the engine keeps scratch buffers).
    Features features(const std::vector<float>& window, std::int64_t validCount) const;

    // Per mel bin over the first VALID_FRAMES frames of a frame-major list:
    // (x - mean) / (unbiased std + 1e-5); later frames become 0.
    static void normalizePerFeature(std::vector<float>& flat, std::int64_t nMels, std::int64_t totalFrames,
                                    std::int64_t validFrames);
};

class UnifiedEncoderFeatureProvider : public vd::ml::FeatureProvider {
public:
    UnifiedEncoderFeatureProvider(vd::ml::MultiArray mel, vd::ml::MultiArray melLength,
                                  std::optional<vd::ml::MultiArray> promptId);
    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

private:
    std::set<std::string> featureNames_;
    vd::ml::MultiArray mel_;
    vd::ml::MultiArray melLength_;
    std::optional<vd::ml::MultiArray> promptId_;
};

class UnifiedDecoderFeatureProvider : public vd::ml::FeatureProvider {
public:
    UnifiedDecoderFeatureProvider(vd::ml::MultiArray hIn, vd::ml::MultiArray cIn, vd::ml::MultiArray targets,
                                  vd::ml::MultiArray targetLength);
    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

private:
    std::set<std::string> featureNames_;
    vd::ml::MultiArray hIn_;
    vd::ml::MultiArray cIn_;
    vd::ml::MultiArray targets_;
    vd::ml::MultiArray targetLength_;
};

class UnifiedJointDecisionFeatureProvider : public vd::ml::FeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(vd::ml::MultiArray encoderStep, vd::ml::MultiArray decoderStep);
    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

private:
    std::set<std::string> featureNames_;
    vd::ml::MultiArray encoderStep_;
    vd::ml::MultiArray decoderStep_;
};

// The prompt-id input of a family that has one: int32 [1] holding the id.
std::optional<vd::ml::MultiArray> makePromptIdArray(std::optional<std::int32_t> promptId);

}  // namespace vd::speech::unified
