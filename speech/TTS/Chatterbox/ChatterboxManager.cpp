#include <mutex>

#include "speech/Chatterbox.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace vd::speech {

struct ChatterboxManager::Impl {
    Options options;
    AppLogger logger{"ChatterboxManager"};
    // One call at a time: a caller arriving during a load waits here and
    // then finds the loaded set (or loads again after a failure).
    std::mutex mutex;
    std::optional<ChatterboxModels> models;

    void load(const std::function<void(const DownloadProgress&)>& progressHandler,
              const vd::exec::CancelToken& cancel) {
        if (models) return;
        models =
            ChatterboxModels::load(options.directory, progressHandler, cancel, options.modelLoader, options.geometry);
        logger.info("Chatterbox Multilingual models ready");
    }
};

ChatterboxManager::ChatterboxManager(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

ChatterboxManager::~ChatterboxManager() = default;

void ChatterboxManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                                   const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    impl_->load(progressHandler, cancel);
}

bool ChatterboxManager::isAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->models.has_value();
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const Request& request,
                                                       const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    m.load({}, cancel);
    if (!m.models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxSynthesizer synthesizer(*m.models, m.options.geometry);
    auto result = synthesizer.synthesize(text, request, cancel);
    m.logger.info(ChatterboxStages::timingLine(result));
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
