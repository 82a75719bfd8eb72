#pragma once

// Changing the speed of audio with its pitch kept (FFmpeg's atempo filter),
// as a stream: interleaved 32-bit floats in, the same out, about
// 1 / tempo as many.

#include <cstddef>
#include <memory>

#include "platform/media/MediaError.hpp"

namespace vd::media {

class TempoFilter {
public:
    // TEMPO from 0.5 to 100. Throws MediaError(unsupportedFormat) when the
    // filter cannot be made, std::invalid_argument for a bad format or tempo.
    static std::unique_ptr<TempoFilter> create(int sampleRate, int channels, double tempo);
    ~TempoFilter();
    TempoFilter(const TempoFilter&) = delete;
    TempoFilter& operator=(const TempoFilter&) = delete;

    double tempo() const noexcept { return tempo_; }
    // Drops everything held and starts again at TEMPO.
    void reset(double tempo);
    // Hands FRAMES frames in.
    void push(const float* interleaved, std::size_t frames);
    // Takes up to FRAMES frames of what is ready; returns how many.
    std::size_t pull(float* interleaved, std::size_t frames);

private:
    struct Impl;
    TempoFilter(std::unique_ptr<Impl> impl, double tempo);
    std::unique_ptr<Impl> impl_;
    double tempo_;
};

}  // namespace vd::media
