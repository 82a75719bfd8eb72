/*
 * Turns a window of samples into the encoder's input arrays and wraps arrays under the names the
 * models ask for. make fixes the frame count for one window length; features then runs the mel
 * engine, normalises the frame-major result in place and transposes it into the bin-major array.
 * The three providers take ownership of their arrays and answer lookups by name, giving none for a
 * name they don't know.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedFeatures.hpp"

#include <algorithm>
#include <cmath>

namespace vd::speech::unified {

using vd::ml::DataType;
using vd::ml::MultiArray;

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t melFeatures, std::int64_t windowSamples) {
    auto engine =
        std::make_shared<AudioMelSpectrogram>(AudioMelSpectrogram::Config{.nMels = static_cast<int>(melFeatures)});
    // The hop of 160 stands here twice and must stay the same, because features divides by
    // hopLength to count valid frames. A 122880-sample window gives 768 + 1 = 769 frames.
    return UnifiedMelExtractor{std::move(engine), melFeatures, 160, windowSamples, windowSamples / 160 + 1};
}

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& flat, std::int64_t nMels, std::int64_t totalFrames,
                                              std::int64_t validFrames) {
    // Without a valid frame there is no mean to take, so the whole list becomes 0 and the division
    // by n below is never reached.
    if (validFrames <= 0) {
        std::fill(flat.begin(), flat.end(), 0.0f);
        return;
    }
    // Sums are accumulated in double so that a constant bin has a mean equal
    // to its value: the tiny epsilon would otherwise magnify rounding error.
    const auto n = static_cast<double>(validFrames);
    // A single valid frame would make the unbiased divisor 0; with 1 instead, its deviation is 0
    // and the frame comes out as 0.
    const double divisor = validFrames == 1 ? 1.0 : static_cast<double>(validFrames - 1);
    for (std::int64_t m = 0; m < nMels; ++m) {
        double sum = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) sum += flat[static_cast<std::size_t>(t * nMels + m)];
        const auto mean = static_cast<float>(sum / n);
        double squares = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) {
            const float d = flat[static_cast<std::size_t>(t * nMels + m)] - mean;
            squares += static_cast<double>(d) * d;
        }
        // Mean and deviation are complete before the next loop overwrites the bin in place. Valid
        // values 1, 2, 3 give mean 2 and deviation 1, so they become about -1, 0 and 1.
        const float stdev = std::sqrt(static_cast<float>(squares / divisor)) + 1e-5f;
        for (std::int64_t t = 0; t < totalFrames; ++t) {
            float& value = flat[static_cast<std::size_t>(t * nMels + m)];
            value = t < validFrames ? (value - mean) / stdev : 0.0f;
        }
    }
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(const std::vector<float>& window,
                                                            std::int64_t validCount) const {
    auto result = mel->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                             static_cast<int>(totalFrames));
    std::vector<float>& flat = result.mel;
    // Normalising and transposing index totalFrames * nMels values, so the list is brought to
    // exactly that size whatever the engine returned.
    flat.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
    // A negative count is treated as 0, and a partial hop doesn't count: 16000 samples give 100
    // valid frames, 16100 also 100. A full 122880-sample window gives 768, so its 769th frame is
    // zeroed.
    const std::int64_t validFrames = std::min(totalFrames, std::max<std::int64_t>(validCount, 0) / hopLength);
    normalizePerFeature(flat, nMels, totalFrames, validFrames);

    MultiArray melArray({1, nMels, totalFrames}, DataType::float32);
    float* out = melArray.dataAs<float>();
    for (std::int64_t m = 0; m < nMels; ++m) {
        for (std::int64_t t = 0; t < totalFrames; ++t) {
            // With 128 bins and 769 frames, bin 1 of frame 2 moves from index 257 to index 771.
            out[m * totalFrames + t] = flat[static_cast<std::size_t>(t * nMels + m)];
        }
    }
    MultiArray length({1}, DataType::int32);
    length.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return Features{std::move(melArray), std::move(length)};
}

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(MultiArray mel, MultiArray melLength,
                                                             std::optional<MultiArray> promptId)
    : mel_(std::move(mel)), melLength_(std::move(melLength)), promptId_(std::move(promptId)) {
    featureNames_ = {"mel", "mel_length"};
    // Tests the member, as the parameter has already been moved from. The name is listed only when
    // featureValue can answer it.
    if (promptId_) featureNames_.insert("prompt_id");
}

std::optional<vd::ml::FeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& name) const {
    if (name == "mel") return vd::ml::FeatureValue(mel_);
    if (name == "mel_length") return vd::ml::FeatureValue(melLength_);
    if (name == "prompt_id" && promptId_) return vd::ml::FeatureValue(*promptId_);
    return std::nullopt;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(MultiArray hIn, MultiArray cIn, MultiArray targets,
                                                             MultiArray targetLength)
    : featureNames_{"targets", "target_length", "h_in", "c_in"},
      hIn_(std::move(hIn)),
      cIn_(std::move(cIn)),
      targets_(std::move(targets)),
      targetLength_(std::move(targetLength)) {}

std::optional<vd::ml::FeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& name) const {
    if (name == "targets") return vd::ml::FeatureValue(targets_);
    if (name == "target_length") return vd::ml::FeatureValue(targetLength_);
    if (name == "h_in") return vd::ml::FeatureValue(hIn_);
    if (name == "c_in") return vd::ml::FeatureValue(cIn_);
    return std::nullopt;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(MultiArray encoderStep, MultiArray decoderStep)
    : featureNames_{"encoder_step", "decoder_step"},
      encoderStep_(std::move(encoderStep)),
      decoderStep_(std::move(decoderStep)) {}

std::optional<vd::ml::FeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return vd::ml::FeatureValue(encoderStep_);
    if (name == "decoder_step") return vd::ml::FeatureValue(decoderStep_);
    return std::nullopt;
}

// An empty id gives no array, and the encoder provider then leaves out "prompt_id".
std::optional<MultiArray> makePromptIdArray(std::optional<std::int32_t> promptId) {
    if (!promptId) return std::nullopt;
    MultiArray array({1}, DataType::int32);
    array.dataAs<std::int32_t>()[0] = *promptId;
    return array;
}

}  // namespace vd::speech::unified
