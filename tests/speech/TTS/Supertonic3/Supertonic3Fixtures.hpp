#pragma once

// A tiny Supertonic-3 model set written as TorchScript, each model showing
// what the host fed it:
// - the duration predictor gives (sum of the real characters' ids, negative
//   ids as 0) x style_dp[0] seconds; the indexer gives capitals id 1 and
//   everything else 0, so a chunk lasts 0.1 s per capital with dp[0] = 0.1;
// - the text encoder's embedding is style_ttl[0], as [1, 1, 1];
// - the vector estimator drops the noise on step 0 and adds, on frames
//   inside latent_mask, (step + 1) x total_step every step plus, on step 0,
//   channel x 1000 + frame + text_emb + style_ttl[1]; after N steps a frame
//   holds N^2 (N + 1) / 2 + that pattern;
// - the vocoder returns the latent flattened, then latent[0, 0, :] with each
//   frame repeated 3,072 times (or, as the short vocoder, the flat latent alone).
// A bucketed build's estimators declare their fixed latent length, so a
// latent that is not padded to it is refused.

#include <filesystem>
#include <string>
#include <vector>

#include "speech/Supertonic3.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test::supertonic3 {

inline const std::string kRepo = "CorvelInference/supertonic-3-coreml";
inline const std::string kNotInitialized = "Supertonic3 manager has not been initialized. Call initialize() first.";

inline const char* const kDurationPredictor = R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_dp: Tensor) -> Dict[str, Tensor]:
    n = (text_ids.float().clamp(min=0.0) * text_mask.reshape([1, -1])).sum()
    return {"duration": (n * style_dp[0, 0, 0]).reshape([1])}
)";

inline const char* const kTextEncoder = R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_ttl: Tensor) -> Dict[str, Tensor]:
    return {"text_emb": style_ttl[0, 0, 0].reshape([1, 1, 1])}
)";

inline const char* const kVectorEstimator = R"(
def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor,
            text_mask: Tensor, current_step: Tensor, total_step: Tensor) -> Dict[str, Tensor]:
    c = noisy_latent.size(1)
    p = noisy_latent.size(2)
    first = (current_step[0] == 0.0).float()
    layout = (torch.arange(c).float().reshape([1, c, 1]) * 1000.0 + torch.arange(p).float().reshape([1, 1, p])
              + text_emb[0, 0, 0] + style_ttl[0, 0, 1])
    out = noisy_latent * (1.0 - first) + latent_mask * ((current_step[0] + 1.0) * total_step[0] + first * layout)
    return {"denoised_latent": out}
)";

inline const char* const kVocoder = R"(
def forward(self, latent: Tensor) -> Dict[str, Tensor]:
    return {"wav": torch.cat([latent.flatten(), latent[0, 0, :].repeat_interleave(3072)])}
)";

inline const char* const kShortVocoder = R"(
def forward(self, latent: Tensor) -> Dict[str, Tensor]:
    return {"wav": latent.flatten()}
)";

inline void writeModel(const std::filesystem::path& folder, const std::string& source) {
    std::filesystem::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", source);
}

// An estimator that takes latents of exactly FRAMES frames.
inline void writeBucketEstimator(const std::filesystem::path& folder, int frames) {
    writeModel(folder, kVectorEstimator);
    const std::string p = std::to_string(frames);
    vd::ml::test::writeMetadata(folder, R"({"inputs": [
        {"name": "noisy_latent", "dataType": "float32", "shape": [1, 144, )" +
                                            p + R"(]},
        {"name": "text_emb", "dataType": "float32", "shape": [-1, -1, -1]},
        {"name": "style_ttl", "dataType": "float32", "shape": [1, 50, 256]},
        {"name": "latent_mask", "dataType": "float32", "shape": [1, 1, )" +
                                            p + R"(]},
        {"name": "text_mask", "dataType": "float32", "shape": [1, 1, 128]},
        {"name": "current_step", "dataType": "float32", "shape": [1]},
        {"name": "total_step", "dataType": "float32", "shape": [1]}]})");
}

// Capitals 1, everything else below U+0080 0.
inline std::string indexerJson() {
    std::string json = "[";
    for (int v = 0; v < 128; ++v) json += std::string(v ? "," : "") + (v >= 'A' && v <= 'Z' ? "1" : "0");
    return json + "]";
}

struct ModelSet {
    // Which estimator builds to write: the bucketed int4 three, the
    // dynamic int8 one, the float16 one at the root.
    bool buckets = true;
    bool dynamicInt8 = false;
    bool fp16 = false;
    bool shortVocoder = false;
    std::string config = R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                             "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
};

// The repository's files below FOLDER ("…/supertonic-3" or a hub source).
inline void writeModelSet(const std::filesystem::path& folder, const ModelSet& set = {}) {
    writeModel(folder / "TextEncoder_v2.mlmodelc", kTextEncoder);
    writeModel(folder / "DurationPredictor_v2.mlmodelc", kDurationPredictor);
    writeModel(folder / "Vocoder.mlmodelc", set.shortVocoder ? kShortVocoder : kVocoder);
    writeFile(folder / "tts.json", set.config);
    writeFile(folder / "unicode_indexer.json", indexerJson());
    const auto variants = folder / "VectorEstimatorVariants";
    if (set.buckets)
        for (const int frames : {128, 256, 512})
            writeBucketEstimator(variants / ("VectorEstimator_v2_L" + std::to_string(frames) + "_int4.mlmodelc"),
                                 frames);
    if (set.dynamicInt8) writeModel(variants / "VectorEstimator_v2_int8.mlmodelc", kVectorEstimator);
    if (set.fp16) writeModel(folder / "VectorEstimator_v2.mlmodelc", kVectorEstimator);
}

// A style in memory: chunks last DP_SCALE seconds per capital; the
// estimator's pattern carries TTL0 + TTL1.
inline vd::speech::Supertonic3DadezStyle style(float dpScale = 0.1f, float ttl0 = 0.5f, float ttl1 = 0.25f) {
    vd::speech::Supertonic3DadezStyle s{
        "test", std::vector<float>(50 * 256, 0.0f), {1, 50, 256}, std::vector<float>(8 * 16, 0.0f), {1, 8, 16}};
    s.ttlValues[0] = ttl0;
    s.ttlValues[1] = ttl1;
    s.dpValues[0] = dpScale;
    return s;
}

// A voice-style file whose style_dp[0] is DP_SCALE.
inline std::string styleJson(float dpScale) {
    const auto rows = [](int count, int width, float first) {
        std::string out = "[[";
        for (int r = 0; r < count; ++r) {
            out += r ? ",[" : "[";
            for (int k = 0; k < width; ++k) out += (k ? "," : "") + std::to_string(r == 0 && k == 0 ? first : 0.0f);
            out += "]";
        }
        return out + "]]";
    };
    return R"({"style_ttl": {"data": )" + rows(50, 256, 0.5f) + R"(, "dims": [1, 50, 256], "type": "float32"},
               "style_dp": {"data": )" +
           rows(8, 16, dpScale) + R"(, "dims": [1, 8, 16], "type": "float32"}})";
}

// The value the estimator leaves at channel C, frame T after N steps with
// the default style.
inline float patternValue(int steps, int channel, int frame, float ttl = 0.75f) {
    const float n = static_cast<float>(steps);
    return (steps ? n * n * (n + 1) / 2 : 0.0f) + static_cast<float>(channel * 1000 + frame) + ttl;
}

}  // namespace vd::test::supertonic3
