#pragma once

// Embeddings of arbitrary spans of a recording on request, one call at a
// time; the extractor is made on first use and kept.

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

class OfflineSpanEmbedder {
public:
    OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config);

    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans);

private:
    std::mutex mutex_;
    OfflineDiarizerModels models_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineEmbeddingExtractor> extractor_;
};

}  // namespace vd::speech
