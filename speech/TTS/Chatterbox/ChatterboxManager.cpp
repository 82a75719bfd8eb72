/*
 * Runs synthesis requests against one lazily loaded model set. Both initialize and synthesize hand
 * the same kind of loader to the shared ManagerLife, so a request can load the models itself; each
 * request then gets a synthesizer of its own over them.
 */
#include "speech/TTS/Chatterbox/ChatterboxManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

struct ChatterboxManager::Impl {
    Options options;
    AppLogger logger{"ChatterboxManager"};
    ManagerLife<ChatterboxModels> models;

    auto loader(const std::function<void(const DownloadProgress&)>& progressHandler,
                const vd::exec::CancelToken& cancel) {
        // Captures the handler and the token by reference, so the loader must not be kept beyond
        // the call that made it.
        return [this, &progressHandler, &cancel] {
            auto loaded = ChatterboxModels::load(options.directory, progressHandler, cancel, options.modelLoader,
                                                 options.geometry);
            logger.info("Chatterbox Multilingual models ready");
            return loaded;
        };
    }
};

ChatterboxManager::ChatterboxManager(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
ChatterboxManager::~ChatterboxManager() = default;

void ChatterboxManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                                   const vd::exec::CancelToken& cancel) {
    impl_->models.prepare(impl_->loader(progressHandler, cancel));
}

bool ChatterboxManager::isAvailable() const { return impl_->models.isReady(); }

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const Request& request,
                                                       const vd::exec::CancelToken& cancel) {
    // Checked before serve, so an overlong text is refused without loading any models.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw ChatterboxError::textTooLong(*tooLong);
    Impl& m = *impl_;
    auto result = m.models.serve(m.loader({}, cancel), [&](const ChatterboxModels& models) {
        return ChatterboxSynthesizer(models, m.options.geometry).synthesize(text, request, cancel);
    });
    // Logged while the result is still whole; the next statement moves its samples out.
    m.logger.info(ChatterboxStages::timingLine(result));
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
