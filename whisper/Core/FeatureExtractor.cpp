#include "whisper/Core/FeatureExtractor.hpp"

#include "whisper/Core/Models/ModelRecords.hpp"
#include "whisper/ThessicCore/MLModelExtensions.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"
#include "whisper/Utilities/Signposts.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"

namespace vd::whisper {

std::optional<std::int64_t> FeatureExtractor::melCount() const {
    const auto loaded = model();
    return ModelUtilities::getModelOutputDimension(loaded.get(), "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
    const auto loaded = model();
    return ModelUtilities::getModelInputDimension(loaded.get(), "audio", 0);
}

std::optional<vd::ml::MultiArray> FeatureExtractor::logMelSpectrogram(const vd::ml::MultiArray& audio) {
    const auto loaded = model();
    if (!loaded) throw WhisperError::modelsUnavailable();
    vd::exec::checkCurrent();
    SignpostScope interval("ExtractAudioFeatures", Signposts::featureExtractor());
    const auto output = asyncPrediction(*loaded, MelSpectrogramInput(audio));
    return output.multiArray("melspectrogram_features");
}

std::optional<std::int64_t> AudioEncoder::embedSize() const {
    const auto loaded = model();
    return ModelUtilities::getModelOutputDimension(loaded.get(), "encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
    const auto loaded = model();
    return ModelUtilities::getModelOutputDimension(loaded.get(), "encoder_output_embeds", 3);
}

std::optional<vd::ml::MultiArray> AudioEncoder::encodeFeatures(const vd::ml::MultiArray& features) {
    const auto loaded = model();
    if (!loaded) throw WhisperError::modelsUnavailable();
    vd::exec::checkCurrent();
    SignpostScope interval("EncodeAudio", Signposts::audioEncoding());
    const auto output = asyncPrediction(*loaded, AudioEncoderInput(features));
    return output.multiArray("encoder_output_embeds");
}

}  // namespace vd::whisper
