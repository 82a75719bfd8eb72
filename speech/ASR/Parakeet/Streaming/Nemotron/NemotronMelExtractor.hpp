#pragma once

// The mel front end of the Nemotron streaming recognisers: one chunk of
// 16 kHz mono samples to the encoder's [1, nMels, T] input, band-major.

#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vd::speech {

struct NemotronMelExtractor {
    // Shared by copies of the record; built once per recogniser so its FFT
    // set-up, window and filter bank are reused for every chunk. Not safe
    // for two chunks at once (it keeps scratch buffers).
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;

    // Symmetric Hann 400 in FFT 512 every 160 samples at 16 kHz, Slaney
    // bank 0-8 kHz, pre-emphasis 0.97, log of x + 2^-24. Throws
    // std::invalid_argument for a band count below 1.
    static NemotronMelExtractor make(std::int64_t melFeatures);

    // Float32 [1, nMels, T] with T = (samples + 512 - 400) / 160 + 1 (half
    // an FFT of zeros on each side). Every chunk is pre-emphasised as if
    // silence preceded it.
    vd::ml::MultiArray melSpectrogram(std::span<const float> samples) const;
};

// The encoder's mel input of a streaming chunk: a zero [1, MELFEATURES,
// TOTALMELFRAMES] float32 array holding the carried frames of the previous
// chunk from column 0 (at most PREENCODECACHE of them) and the chunk's own
// first TOTALMELFRAMES - PREENCODECACHE frames from column PREENCODECACHE
// on. Sources are read through their strides; bands beyond MELFEATURES
// and frames beyond the input are left out. Throws
// ASRError::processingFailed for a source that is not [1, bands, frames].
vd::ml::MultiArray spliceNemotronMel(const vd::ml::MultiArray& chunkMel,
                                     const std::optional<vd::ml::MultiArray>& melCache, std::int64_t melFeatures,
                                     std::int64_t totalMelFrames, std::int64_t preEncodeCache);
// The last min(frames, PREENCODECACHE) frames of a chunk's own mel, the
// frames the next chunk's input starts with, as [1, MELFEATURES, K].
vd::ml::MultiArray carriedNemotronMel(const vd::ml::MultiArray& chunkMel, std::int64_t melFeatures,
                                      std::int64_t preEncodeCache);

}  // namespace vd::speech
