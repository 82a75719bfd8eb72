/*
 * Wraps one model set and one geometry behind a small interface. The constructor settles capacity,
 * geometry and options and touches no model. initialize and synthesize hand ManagerLife the same
 * kind of loader, so a synthesis can do the loading itself when initialize was not called. Each
 * synthesis builds a short-lived synthesizer over the models it is served and pairs its samples
 * with the fixed sample rate.
 */
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

struct ChatterboxNanoManager::Impl {
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    Options options;
    ChatterboxGeometry geometry;
    AppLogger logger{"ChatterboxNanoManager"};
    ManagerLife<ChatterboxNanoModels> models;

    // The closure keeps references to both arguments, so it must run before they go out of scope;
    // it is not to be stored.
    auto loader(const std::function<void(const DownloadProgress&)>& progressHandler,
                const vd::exec::CancelToken& cancel) {
        return [this, &progressHandler, &cancel] {
            auto loaded = ChatterboxNanoModels::load(options.directory, capacity, progressHandler, cancel,
                                                     options.modelLoader, geometry);
            logger.info("Chatterbox Nano models ready (" + std::string(rawValue(capacity)) + " capacity)");
            return loaded;
        };
    }
};

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->capacity = outputCapacity;
    // Must come before the move below, which may leave the caller's geometry empty.
    impl_->geometry = options.geometry ? *options.geometry : ChatterboxNanoConstants::geometry(outputCapacity);
    impl_->options = std::move(options);
}

ChatterboxNanoManager::~ChatterboxNanoManager() = default;

void ChatterboxNanoManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                                       const vd::exec::CancelToken& cancel) {
    impl_->models.prepare(impl_->loader(progressHandler, cancel));
}

bool ChatterboxNanoManager::isAvailable() const { return impl_->models.isReady(); }

ChatterboxNanoOutputCapacity ChatterboxNanoManager::outputCapacity() const { return impl_->capacity; }

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, const Request& request,
                                                               const vd::exec::CancelToken& cancel) {
    // Checked first, so an overlong text is refused without loading or downloading models.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw ChatterboxError::textTooLong(*tooLong);
    Impl& m = *impl_;
    // The empty handler is a temporary that lives to the end of this statement, long enough for a
    // load inside serve.
    auto result = m.models.serve(m.loader({}, cancel), [&](const ChatterboxNanoModels& models) {
        return ChatterboxNanoSynthesizer(models, m.geometry).synthesize(text, request, cancel);
    });
    m.logger.info(ChatterboxStages::timingLine(result));
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
