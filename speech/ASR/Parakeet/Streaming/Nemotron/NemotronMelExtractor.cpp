/*
 * Turns a chunk of samples into mel features and builds the fixed-width encoder input from them.
 * For each chunk a caller runs melSpectrogram, joins the result with the previous chunk's carried
 * frames in spliceNemotronMel, and takes the frames for the next chunk with carriedNemotronMel.
 * Both joining functions copy through copyFrames, which copes with strided or non-float32 sources.
 * The carried mel belongs to the caller.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/ASRError.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vd::speech {

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
    // A band count from a downloaded metadata file: keep it in a range a
    // 512-point transform can fill, so a wild value cannot ask for gigabytes.
    if (melFeatures < 1 || melFeatures > 1024) {
        throw std::invalid_argument("mel band count out of range: " + std::to_string(melFeatures));
    }
    AudioMelSpectrogram::Config config = AudioMelSpectrogram::Config::defaults();
    config.sampleRate = 16000;
    config.nFFT = 512;
    config.hopLength = 160;
    config.winLength = 400;
    config.windowPeriodic = false;
    config.preemph = AudioMelSpectrogram::defaultPreemph;
    config.logFloor = AudioMelSpectrogram::defaultLogFloor;
    config.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    config.padTo = 1;
    // The range check above makes this narrowing to int lossless.
    config.nMels = static_cast<int>(melFeatures);
    // The last value repeats config.hopLength and has to change together with it.
    return NemotronMelExtractor{std::make_shared<AudioMelSpectrogram>(std::move(config)), melFeatures, 160};
}

vd::ml::MultiArray NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    // Band-major as the encoder takes it: one copy into the array's storage.
    const auto features = mel->computeFlat(samples, 0.0f);
    // For a 1120 ms chunk of 17920 samples, (17920 + 112) / 160 + 1 gives 113 frames.
    const std::int64_t frames = features.numFrames;
    vd::ml::MultiArray out({1, nMels, frames}, vd::ml::DataType::float32);
    std::copy_n(features.mel.data(), static_cast<std::size_t>(nMels * frames), out.dataAs<float>());
    return out;
}

namespace {

// Guards the shape()[1], shape()[2] and batch 0 reads that follow; larger batches pass, but only
// their first entry is used.
void requireMel(const vd::ml::MultiArray& mel) {
    if (mel.rank() != 3 || mel.shape()[0] < 1) {
        throw ASRError::processingFailed("Mel features have an unusable shape " +
                                         vd::ml::shapeDescription(mel.shape()));
    }
}

// COUNT frames of SOURCE from frame FROM into OUT (contiguous [1, bands,
// total]) from column AT, over the bands both have.
void copyFrames(float* out, std::int64_t bands, std::int64_t total, const vd::ml::MultiArray& source, std::int64_t from,
                std::int64_t count, std::int64_t at) {
    // Bands the source lacks are not written, so those rows keep what the destination already
    // held.
    const std::int64_t rows = std::min(bands, source.shape()[1]);
    const auto& strides = source.strides();
    if (source.dataType() == vd::ml::DataType::float32) {
        const float* src = source.dataAs<const float>();
        for (std::int64_t r = 0; r < rows; ++r) {
            // The source advances by its own strides while the destination is dense, with one row
            // every total floats. The batch index is left out because it is 0.
            const float* row = src + r * strides[1] + from * strides[2];
            float* to = out + r * total + at;
            if (strides[2] == 1) {
                std::copy_n(row, count, to);
            } else {
                for (std::int64_t j = 0; j < count; ++j) to[j] = row[j * strides[2]];
            }
        }
        return;
    }
    // Slow path for other element types: each value is fetched by index and converted to float.
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t j = 0; j < count; ++j) {
            out[r * total + at + j] = static_cast<float>(source.get({0, r, from + j}));
        }
    }
}

}  // namespace

vd::ml::MultiArray spliceNemotronMel(const vd::ml::MultiArray& chunkMel,
                                     const std::optional<vd::ml::MultiArray>& melCache, std::int64_t melFeatures,
                                     std::int64_t totalMelFrames, std::int64_t preEncodeCache) {
    requireMel(chunkMel);
    if (melCache) requireMel(*melCache);
    vd::ml::MultiArray out({1, melFeatures, totalMelFrames}, vd::ml::DataType::float32);
    float* dst = out.dataAs<float>();
    // Clamping keeps totalMelFrames - pre from going negative in the chunk copy below.
    const std::int64_t pre = std::clamp<std::int64_t>(preEncodeCache, 0, totalMelFrames);
    // With 121 total frames and a pre of 9, the cache fills columns 0 to 8 and the chunk gives at
    // most 112 frames from column 9. A cache of 4 frames fills columns 0 to 3 and leaves 4 to 8
    // unwritten; the chunk still starts at 9, so its position never depends on the cache.
    if (melCache) copyFrames(dst, melFeatures, totalMelFrames, *melCache, 0, std::min(melCache->shape()[2], pre), 0);
    copyFrames(dst, melFeatures, totalMelFrames, chunkMel, 0, std::min(totalMelFrames - pre, chunkMel.shape()[2]), pre);
    return out;
}

vd::ml::MultiArray carriedNemotronMel(const vd::ml::MultiArray& chunkMel, std::int64_t melFeatures,
                                      std::int64_t preEncodeCache) {
    requireMel(chunkMel);
    const std::int64_t frames = chunkMel.shape()[2];
    // A chunk shorter than the cache gives all it has: 5 frames with a preEncodeCache of 9 keeps
    // 5, and older carried frames are not added to make up the rest.
    const std::int64_t kept = std::clamp<std::int64_t>(preEncodeCache, 0, frames);
    vd::ml::MultiArray out({1, melFeatures, kept}, vd::ml::DataType::float32);
    // The copy starts at frames - kept: for 113 frames and 9 kept, source frames 104 to 112 land
    // in columns 0 to 8.
    copyFrames(out.dataAs<float>(), melFeatures, kept, chunkMel, frames - kept, kept, 0);
    return out;
}

}  // namespace vd::speech
