#include <algorithm>
#include <cstdio>
#include <mutex>

#include "speech/Chatterbox.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace vd::speech {
namespace {

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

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
    const double steps = static_cast<double>(std::max<std::int64_t>(result.decodeSteps, 1));
    m.logger.info("Synthesized " + formatted("%.2f", static_cast<double>(result.samples.size()) / 24000.0) + "s (" +
                  std::to_string(result.speechTokenCount) + " tokens): prefill " +
                  std::to_string(static_cast<long long>(result.prefillSeconds * 1000)) + "ms, decode " +
                  formatted("%.1f", result.decodeSeconds * 1000 / steps) + "ms/token, flow " +
                  std::to_string(static_cast<long long>(result.flowSeconds * 1000)) + "ms, vocoder " +
                  std::to_string(static_cast<long long>(result.vocoderSeconds * 1000)) + "ms");
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
