/*
 * Puts a small public class in front of the Cohere pipeline. load() resolves the decoder version
 * and the folders, fills an Impl with the models and the mel extractor, and returns a shared
 * pointer to a const object; transcribe() then runs on those shared parts.
 */
#include "speech/CohereTranscribe.hpp"

#include "speech/ASR/Cohere/CoherePipeline.hpp"

namespace vd::speech {

// Filled by load() and only read afterwards. The const methods could still write through impl_,
// since unique_ptr does not pass constness on, so keep them from changing what concurrent callers
// share.
struct CohereTranscribe::Impl {
    CoherePipeline::LoadedModels models;
    std::shared_ptr<const CohereMelSpectrogram> mel;
};

CohereTranscribe::CohereTranscribe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
CohereTranscribe::~CohereTranscribe() = default;

std::vector<std::string> CohereTranscribe::languageCodes() {
    std::vector<std::string> codes;
    for (auto language : CohereAsrConfig::Language::allCases()) codes.emplace_back(language.rawValue());
    return codes;
}

std::shared_ptr<const CohereTranscribe> CohereTranscribe::load(const LoadOptions& options) {
    // Checked first, so an unknown version fails before any model is loaded.
    const auto variant = CoherePipeline::DecoderVariant::fromName(options.decoderVersion);
    if (!variant) {
        throw CohereAsrError::invalidInput("Unknown decoder version \"" + options.decoderVersion + "\" (v3, v2 or v1)");
    }
    auto impl = std::make_unique<Impl>();
    // Each part falls back to the common folder on its own: with only decoderFolder set, the
    // encoder and vocabulary still come from folder.
    impl->models = CoherePipeline::loadModels(
        options.encoderFolder.value_or(options.folder), options.decoderFolder.value_or(options.folder),
        options.vocabularyFolder.value_or(options.folder), *variant, options.computeUnits);
    impl->mel = std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere());
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<const CohereTranscribe>(new CohereTranscribe(std::move(impl)));
}

int CohereTranscribe::cacheLength() const { return impl_->models.cacheLength; }

CohereTranscribe::Result CohereTranscribe::transcribe(std::span<const float> samples, const Options& options,
                                                      const vd::exec::CancelToken& cancel) const {
    const auto language = CohereAsrConfig::Language::fromRawValue(options.language);
    if (!language) throw CohereAsrError::invalidInput("Unsupported language \"" + options.language + "\"");
    // A pipeline per call: the loaded models and the mel extractor are
    // shared, the decoding state is the call's own.
    CoherePipeline pipeline(impl_->mel);
    return pipeline.transcribeLong(samples, impl_->models, *language, options.maxNewTokens, options.repetitionPenalty,
                                   options.noRepeatNgram, cancel);
}

}  // namespace vd::speech
