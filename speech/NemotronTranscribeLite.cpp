/*
 * Puts a small public face on the transcription manager: loading builds the manager once and hands
 * out a shared const object, and each transcription then takes the path with or without speakers,
 * by whether the options held a diarizer. Files are turned into samples first and then take the
 * same path.
 */
#include "speech/NemotronTranscribeLite.hpp"

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "speech/Shared/AudioConverter.hpp"

namespace vd::speech {

struct NemotronTranscribeLite::Impl {
    Options options;
    std::unique_ptr<NemotronTranscribeLiteManager> manager;
};

NemotronTranscribeLite::NemotronTranscribeLite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NemotronTranscribeLite::~NemotronTranscribeLite() = default;

std::shared_ptr<const NemotronTranscribeLite> NemotronTranscribeLite::load(const Options& options,
                                                                           const Progress& progress,
                                                                           const vd::exec::CancelToken& cancel) {
    DownloadProgressHandler handler;
    // An empty std::function throws when called, so the handler is filled only when there is a
    // PROGRESS to pass on to. It holds a copy, not the caller's reference.
    if (progress) handler = [progress](const DownloadProgress& p) { progress(p.fractionCompleted); };
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->manager = NemotronTranscribeLiteManager::load(
        options.computeUnits, handler, options.modelsRoot.value_or(ModelLocation::defaultRoot()), cancel);
    // Reached only when loading did not throw.
    if (progress) progress(1.0);
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const NemotronTranscribeLite>(new NemotronTranscribeLite(std::move(impl)));
}

NemotronTranscribeLiteResult NemotronTranscribeLite::transcribe(std::span<const float> samples,
                                                                const vd::exec::CancelToken& cancel) const {
    if (impl_->options.diarizer) {
        return impl_->manager->transcribeWithSpeakers(samples, impl_->options.diarizerComputeUnits,
                                                      *impl_->options.diarizer, cancel);
    }
    return impl_->manager->transcribe(samples, cancel);
}

NemotronTranscribeLiteResult NemotronTranscribeLite::transcribeFile(const std::filesystem::path& file,
                                                                    const vd::exec::CancelToken& cancel) const {
    // The span handed on only views this vector, which must live until transcribe() returns.
    const std::vector<float> samples = AudioConverter().resampleAudioFile(file);
    return transcribe(samples, cancel);
}

}  // namespace vd::speech
