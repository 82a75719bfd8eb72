/*
 * Runs a clip through two models in turn: the samples go to the preprocessor, its features lose
 * their mean over time, and the network turns them into a vector that is scaled to unit length.
 * One mutex is held from the input copy to the final scaling, so threads sharing an embedder take
 * turns. The file overload only converts the audio and then joins the same path. Since the results
 * have unit length, a plain dot product serves as their cosine similarity.
 */
#include "speech/Speaker/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech {

namespace {

std::vector<float> valuesOf(const vd::ml::MultiArray& array) {
    std::vector<float> out(static_cast<std::size_t>(array.count()));
    // The block copy needs both conditions: with another element type or gaps between elements,
    // the raw memory would not be the values in order.
    if (array.dataType() == vd::ml::DataType::float32 && array.isContiguous()) {
        std::copy_n(array.dataAs<float>(), out.size(), out.begin());
    } else {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(array.get(static_cast<std::int64_t>(i)));
    }
    return out;
}

}  // namespace

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler,
                                                         const vd::exec::CancelToken& cancel) {
    return std::make_unique<CampPlusEmbedder>(
        CampPlusModels::load(CampPlusModels::download(false, progressHandler, cancel)));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    std::lock_guard guard(lock_);
    vd::ml::MultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, vd::ml::DataType::float32);
    auto* samples = waveform.dataAs<float>();
    // Brings samples from −1 … 1 to the scale of 16-bit audio: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * 32768.0f;

    const auto preprocessed = models_.preprocessor->predict(vd::ml::DictionaryFeatureProvider{{"waveform", waveform}});
    auto features = preprocessed.multiArray("features");
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    subtractUtteranceMean(*features);

    const auto output = models_.model->predict(vd::ml::DictionaryFeatureProvider{{"feats", *features}});
    const auto embedding = output.multiArray("embedding");
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    auto values = valuesOf(*embedding);
    double squares = 0;
    for (const float v : values) squares += static_cast<double>(v) * v;
    // The floor keeps the division finite for an all-zero output. Otherwise (3, 4) has squares 25
    // and scale 0.2, giving (0.6, 0.8).
    const float scale = 1.0f / std::max(static_cast<float>(std::sqrt(squares)), 1e-9f);
    for (auto& v : values) v *= scale;
    return values;
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioFile) {
    // Takes no lock itself: the mutex is not recursive and the other overload locks it, so
    // conversion runs outside the lock.
    return embed(AudioConverter().resampleAudioFile(audioFile));
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void CampPlusEmbedder::subtractUtteranceMean(vd::ml::MultiArray& features) {
    // Must come before the raw float pointer and the stride lookups below, which rely on this type
    // and rank.
    if (features.dataType() != vd::ml::DataType::float32 || features.rank() != 3) {
        throw ASRError::processingFailed("CAM++ preprocessor features: expected float32 [1, T, 80], got " +
                                         std::string(vd::ml::toString(features.dataType())) + " " +
                                         vd::ml::shapeDescription(features.shape()));
    }
    const std::int64_t frames = features.shape()[1];
    const std::int64_t bins = features.shape()[2];
    if (frames <= 0) return;
    const auto& strides = features.strides();
    auto* data = features.dataAs<float>();
    for (std::int64_t d = 0; d < bins; ++d) {
        double sum = 0;
        // With strides [240, 80, 1], bin 5 of frame 2 lies at 5 × 1 + 2 × 80 = 165.
        for (std::int64_t t = 0; t < frames; ++t) sum += data[d * strides[2] + t * strides[1]];
        const auto mean = static_cast<float>(sum / static_cast<double>(frames));
        for (std::int64_t t = 0; t < frames; ++t) data[d * strides[2] + t * strides[1]] -= mean;
    }
}

}  // namespace vd::speech
