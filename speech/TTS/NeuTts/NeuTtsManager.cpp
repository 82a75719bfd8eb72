#include <algorithm>
#include <cstdio>
#include <mutex>

#include "speech/NeuTts.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/NeuTts/NeuTtsModels.hpp"
#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace vd::speech {
namespace {

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string milliseconds(double seconds) { return std::to_string(static_cast<long long>(seconds * 1000)); }

}  // namespace

struct NeuTtsManager::Impl {
    Options options;
    AppLogger logger{"NeuTtsManager"};
    // One call at a time: a caller arriving during a load waits here and
    // then finds the loaded set (or loads again after a failure).
    std::mutex mutex;
    std::optional<NeuTtsModels> models;

    void load(const std::function<void(const DownloadProgress&)>& progressHandler,
              const vd::exec::CancelToken& cancel) {
        if (models) return;
        models = NeuTtsModels::load(options.directory, progressHandler, cancel, options.modelLoader);
        logger.info("NeuTTS-2E models ready");
    }
};

NeuTtsManager::NeuTtsManager(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

NeuTtsManager::~NeuTtsManager() = default;

void NeuTtsManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                               const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    impl_->load(progressHandler, cancel);
}

bool NeuTtsManager::isAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->models.has_value();
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const Request& request,
                                               const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    m.load({}, cancel);
    auto result = NeuTtsSynthesizer(*m.models, m.options.geometry).synthesize(text, request, cancel);
    // Fewer than two tokens: the whole decode time stands for one.
    const double perToken = result.decodeSteps < 2 ? 1.0 : static_cast<double>(result.decodeSteps);
    m.logger.info("Synthesized " + formatted("%.2f", static_cast<double>(result.samples.size()) / 24000.0) + "s (" +
                  std::to_string(result.codeCount) + " codes): prefill " + milliseconds(result.prefillSeconds) +
                  "ms, decode " + formatted("%.1f", result.decodeSeconds * 1000 / perToken) + "ms/token, codec " +
                  milliseconds(result.codecSeconds) + "ms");
    return {std::move(result.samples), sampleRate};
}

}  // namespace vd::speech
