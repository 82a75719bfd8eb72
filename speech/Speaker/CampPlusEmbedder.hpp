#pragma once

// A second speaker embedder beside the diarizer's own: the CAM++ network
// turns a clip of 16 kHz speech into one unit-length 192-value embedding.
// Calls are serialised; every call is independent of the others.

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/Speaker/CampPlusModels.hpp"

namespace vd::speech {

class CampPlusEmbedder {
public:
    static constexpr std::size_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    // Downloads when needed and loads the models.
    static std::unique_ptr<CampPlusEmbedder> load(const DownloadProgressHandler& progressHandler = {},
                                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Samples in −1 … 1 to a unit-length embedding (zeros stay zeros).
    // Throws ASRError processingFailed for a missing model output or
    // unexpected features, and the model layer's errors.
    std::vector<float> embed(std::span<const float> audio);
    // Any readable audio file, converted to 16 kHz mono first; conversion
    // errors pass through.
    std::vector<float> embed(const std::filesystem::path& audioFile);

    // The sum of products over the shorter length; 0 when A is empty. No
    // normalisation: embeddings are already unit length.
    static float cosine(std::span<const float> a, std::span<const float> b);

    // Removes each feature bin's mean over time, in place, from a float32
    // array of three dimensions [1, T, D] (honouring its strides; only the
    // first item of the leading dimension). Throws ASRError
    // processingFailed for any other array.
    static void subtractUtteranceMean(vd::ml::MultiArray& features);

    const CampPlusModels& models() const noexcept { return models_; }

private:
    CampPlusModels models_;
    std::mutex lock_;
};

}  // namespace vd::speech
