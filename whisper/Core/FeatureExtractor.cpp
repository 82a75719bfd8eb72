/*
 * Runs the mel-spectrogram and encoder models through one shared prediction helper, and answers
 * size questions from the loaded model's declared features. The array from logMelSpectrogram has
 * the feature name that encodeFeatures takes as input, so the two calls form consecutive steps for
 * a window.
 */
#include "whisper/Core/FeatureExtractor.hpp"

#include "whisper/Core/Models/ModelRecords.hpp"
#include "whisper/ThessicCore/MLModelExtensions.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"
#include "whisper/Utilities/Signposts.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"

namespace vd::whisper {

namespace {

// One prediction of a loaded model, timed as INTERVAL; the array OUTPUT.
std::optional<vd::ml::MultiArray> predictOne(const std::shared_ptr<vd::ml::Model>& loaded,
                                             const vd::ml::FeatureProvider& input, std::string_view interval,
                                             const Signposter& signposter, const std::string& output) {
    // Both checks come before the timing scope, so a call without a model or from cancelled work
    // opens no interval and starts no prediction.
    if (!loaded) throw WhisperError::modelsUnavailable();
    vd::exec::checkCurrent();
    SignpostScope scope(interval, signposter);
    return asyncPrediction(*loaded, input).multiArray(output);
}

}  // namespace

// The name and dimension index must match the model's declared output; the same name is used to
// fetch the array in logMelSpectrogram.
std::optional<std::int64_t> FeatureExtractor::melCount() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
    return ModelUtilities::getModelInputDimension(model().get(), "audio", 0);
}

std::optional<vd::ml::MultiArray> FeatureExtractor::logMelSpectrogram(const vd::ml::MultiArray& audio) {
    return predictOne(model(), MelSpectrogramInput(audio), "ExtractAudioFeatures", Signposts::featureExtractor(),
                      "melspectrogram_features");
}

std::optional<std::int64_t> AudioEncoder::embedSize() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "encoder_output_embeds", 1);
}

// Reads the same output as embedSize but another axis: dimension 1 is the width, dimension 3 the
// frames.
std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "encoder_output_embeds", 3);
}

std::optional<vd::ml::MultiArray> AudioEncoder::encodeFeatures(const vd::ml::MultiArray& features) {
    return predictOne(model(), AudioEncoderInput(features), "EncodeAudio", Signposts::audioEncoding(),
                      "encoder_output_embeds");
}

}  // namespace vd::whisper
