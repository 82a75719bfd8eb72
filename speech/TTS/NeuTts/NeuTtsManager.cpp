/*
 * Keeps one model set behind a ManagerLife and speaks text with it. initialize and synthesize hand
 * that object the same loader, so loading works alike whether it is asked for up front or happens
 * on the first synthesis. Each synthesis runs a new NeuTtsSynthesizer over the loaded models, logs
 * its timings and moves the samples out.
 */
#include "speech/TTS/NeuTts/NeuTtsManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/NeuTts/NeuTtsModels.hpp"
#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

struct NeuTtsManager::Impl {
    Options options;
    AppLogger logger{"NeuTtsManager"};
    ManagerLife<NeuTtsModels> models;

    // The returned lambda holds both arguments by reference, so it must run before they go out of
    // scope. In synthesize the temporary empty handler lives until the end of the full expression,
    // which covers the whole serve call.
    auto loader(const std::function<void(const DownloadProgress&)>& progressHandler,
                const vd::exec::CancelToken& cancel) {
        return [this, &progressHandler, &cancel] {
            auto loaded = NeuTtsModels::load(options.directory, progressHandler, cancel, options.modelLoader);
            logger.info("NeuTTS-2E models ready");
            return loaded;
        };
    }
};

NeuTtsManager::NeuTtsManager(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

NeuTtsManager::~NeuTtsManager() = default;

void NeuTtsManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                               const vd::exec::CancelToken& cancel) {
    impl_->models.prepare(impl_->loader(progressHandler, cancel));
}

bool NeuTtsManager::isAvailable() const { return impl_->models.isReady(); }

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const Request& request,
                                               const vd::exec::CancelToken& cancel) {
    // Checked before the models are touched, so an overlong text never starts a load.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw NeuTtsPromptError::textTooLong(*tooLong);
    Impl& m = *impl_;
    auto result = m.models.serve(m.loader({}, cancel), [&](const NeuTtsModels& models) {
        return NeuTtsSynthesizer(models, m.options.geometry).synthesize(text, request, cancel);
    });
    const auto ms = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000)); };
    // Fewer than two tokens: the whole decode time stands for one.
    const double perToken = result.decodeSteps < 2 ? 1.0 : static_cast<double>(result.decodeSteps);
    m.logger.info("Synthesized " + formatFixed(static_cast<double>(result.samples.size()) / 24000.0, 2) + "s (" +
                  std::to_string(result.codeCount) + " codes): prefill " + ms(result.prefillSeconds) + "ms, decode " +
                  formatFixed(result.decodeSeconds * 1000 / perToken, 1) + "ms/token, codec " +
                  ms(result.codecSeconds) + "ms");
    // The samples are moved only here, after the log line has read their count.
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
