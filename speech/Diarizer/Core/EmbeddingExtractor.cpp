/*
 * Turns one chunk of audio and a list of speaker masks into one embedding per mask. The waveform
 * tensor is filled once and shared by the model runs, while the mask tensor is rewritten before
 * each run. Short audio is tiled over the window, and the matching part of each mask is tiled with
 * it so that both stay aligned. Masks with too little activity skip the model but still take a
 * place in the result, so result i belongs to mask i.
 */
#include "speech/Diarizer/Core/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cstring>

#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace vd::speech {

namespace {

// Repeats the first FILLED values of DATA end to end until LENGTH values
// are filled.
void repeatToFill(float* data, std::size_t filled, std::size_t length) {
    // The filled part grows with each pass, so few copies are needed: 3 values to fill 10 go 3, 6,
    // 10, the last pass copying only 4. Source and destination never overlap because count is at
    // most filled. With nothing filled the loop does not run, since there is nothing to repeat.
    while (filled >= 1 && filled < length) {
        const std::size_t count = std::min(length - filled, filled);
        std::memmove(data + filled, data, count * sizeof(float));
        filled += count;
    }
}

// Row 0 of the waveform input: the audio, repeated to fill the window when
// it is shorter. Longer audio runs on into the further rows.
void fillWaveformBuffer(std::span<const float> audio, vd::ml::MultiArray& buffer) {
    if (buffer.dataType() != vd::ml::DataType::float32) return;
    auto* data = buffer.dataAs<float>();
    const auto capacity = static_cast<std::size_t>(buffer.spanElements());
    // Capped at the buffer's own size, so overlong audio is cut off instead of written past the
    // end.
    const std::size_t copied = std::min(audio.size(), capacity);
    std::copy_n(audio.data(), copied, data);
    repeatToFill(data, copied, static_cast<std::size_t>(EmbeddingExtractor::windowSamples));
}

// The first 256 values of the "embedding" output.
std::vector<float> leadingEmbedding(const vd::ml::MultiArray& output) {
    constexpr auto size = static_cast<std::int64_t>(EmbeddingExtractor::embeddingSize);
    // Checked first because both copy paths below read 256 values without looking at the count
    // again.
    if (output.count() < size) {
        throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(output.count()) +
                                              " values, fewer than 256");
    }
    std::vector<float> out(EmbeddingExtractor::embeddingSize);
    // A straight copy is valid only for packed float32 data; other types or strided layouts are
    // read and converted value by value.
    if (output.dataType() == vd::ml::DataType::float32 && output.isContiguous()) {
        std::copy_n(output.dataAs<float>(), size, out.begin());
    } else {
        for (std::int64_t i = 0; i < size; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(output.get(i));
    }
    return out;
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<vd::ml::Model> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor") {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    std::vector<std::vector<float>> embeddings;
    // Must come before masks.front(), which is undefined on an empty list. The first mask's length
    // then sets the frame count for the whole call.
    if (masks.empty()) return embeddings;
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    auto waveform = memoryOptimizer_.createAlignedArray({3, windowSamples}, vd::ml::DataType::float32);
    auto maskInput = memoryOptimizer_.createAlignedArray({3, frames}, vd::ml::DataType::float32);
    fillWaveformBuffer(audio, waveform);

    // The mask frames the real audio covers, to the nearest frame.
    const auto samples = static_cast<std::int64_t>(audio.size());
    // Adding half a window before the division rounds to nearest: 590 frames and 40,000 samples
    // give 23,680,000 / 160,000 = 148, for an exact share of 147.5. Audio longer than the window
    // is capped at the full frame count.
    const std::int64_t covered = std::min(frames, (frames * samples + windowSamples / 2) / windowSamples);

    auto* maskRow = maskInput.dataAs<float>();
    for (const auto& mask : masks) {
        float activity = 0;
        // The sum takes in the whole mask, including frames beyond the real audio that are
        // overwritten below.
        for (const float v : mask) activity += v;
        if (activity < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // Row 0 holds the first FRAMES values; a longer mask cannot spill
        // into the other rows.
        const auto length = std::min(mask.size(), static_cast<std::size_t>(frames));
        // The tensor is reused, so the previous mask must be wiped; otherwise a shorter mask would
        // keep its predecessor's tail.
        std::fill_n(maskRow, frames, 0.0f);
        const auto lead = std::min(length, static_cast<std::size_t>(covered));
        std::copy_n(mask.data(), lead, maskRow);
        repeatToFill(maskRow, lead, length);

        const ZeroCopyDiarizerFeatureProvider provider({{"waveform", waveform}, {"mask", maskInput}});
        prefetchToNeuralEngine(waveform);
        prefetchToNeuralEngine(maskInput);
        const auto output = wespeakerModel_->predict(provider);
        if (const auto embedding = output.multiArray("embedding")) {
            embeddings.push_back(leadingEmbedding(*embedding));
        } else {
            embeddings.emplace_back(embeddingSize, 0.0f);
        }
    }
    return embeddings;
}

}  // namespace vd::speech
