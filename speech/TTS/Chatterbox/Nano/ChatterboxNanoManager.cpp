#include <mutex>

#include "speech/Chatterbox.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

namespace vd::speech {

struct ChatterboxNanoManager::Impl {
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    Options options;
    ChatterboxGeometry geometry;
    AppLogger logger{"ChatterboxNanoManager"};
    // One call at a time: a caller arriving during a load waits here and
    // then finds the loaded set (or loads again after a failure).
    std::mutex mutex;
    std::optional<ChatterboxNanoModels> models;

    void load(const std::function<void(const DownloadProgress&)>& progressHandler,
              const vd::exec::CancelToken& cancel) {
        if (models) return;
        models = ChatterboxNanoModels::load(options.directory, capacity, progressHandler, cancel, options.modelLoader,
                                            geometry);
        logger.info("Chatterbox Nano models ready (" + std::string(rawValue(capacity)) + " capacity)");
    }
};

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->capacity = outputCapacity;
    impl_->geometry = options.geometry ? *options.geometry : ChatterboxNanoConstants::geometry(outputCapacity);
    impl_->options = std::move(options);
}

ChatterboxNanoManager::~ChatterboxNanoManager() = default;

void ChatterboxNanoManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                                       const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    impl_->load(progressHandler, cancel);
}

bool ChatterboxNanoManager::isAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->models.has_value();
}

ChatterboxNanoOutputCapacity ChatterboxNanoManager::outputCapacity() const { return impl_->capacity; }

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, const Request& request,
                                                               const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    m.load({}, cancel);
    if (!m.models) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxNanoSynthesizer synthesizer(*m.models, m.geometry);
    auto result = synthesizer.synthesize(text, request, cancel);
    m.logger.info(ChatterboxStages::timingLine(result));
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
