/*
 * Hands span requests to a single embedding extractor, built from the stored models and
 * configuration by the first call.
 */
#include "speech/Diarizer/Offline/OfflineSpanEmbedder.hpp"

namespace vd::speech {

OfflineSpanEmbedder::OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config)
    : models_(std::move(models)), config_(std::move(config)) {}

std::vector<std::vector<float>> OfflineSpanEmbedder::embedSpans(const AudioSampleSource& audioSource,
                                                                const std::vector<std::pair<double, double>>& spans) {
    // Held through the embedding as well, so concurrent callers queue and never build two
    // extractors.
    std::lock_guard lock(mutex_);
    if (!extractor_) extractor_.emplace(models_.fbankModel, models_.embeddingModel, std::nullopt, config_);
    return extractor_->embedSpans(audioSource, spans);
}

}  // namespace vd::speech
