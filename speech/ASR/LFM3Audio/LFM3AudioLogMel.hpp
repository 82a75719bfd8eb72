#pragma once

// The audio language model's ears: 128 log-mel bands every 10 ms of 16 kHz
// mono audio (400-sample periodic Hann windows, power spectrum, Slaney mel
// bands, base-10 logarithm clipped at -12, then x * 0.25 + 1). One call
// turns a block of samples into frames; a stream turns audio pushed in
// pieces into the same frames, each as soon as its last sample arrives.
//
// Values and single-owner objects: the front end's tables are read-only and
// may be shared by any number of threads; a stream belongs to one caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vd::speech {

// Frames of 128 bands, band-major: band m of frame t at m * frames + t.
struct LFM3AudioMelBuffer {
    static constexpr std::int64_t bands = 128;

    std::vector<float> data;
    std::int64_t frames = 0;

    // Appends OTHER's frames after this buffer's, band by band.
    void append(const LFM3AudioMelBuffer& other);
    // Frames FIRST ..< END (0 <= FIRST <= END <= frames; out-of-range bounds
    // are clamped) as a new buffer.
    LFM3AudioMelBuffer columns(std::int64_t first, std::int64_t end) const;

    bool operator==(const LFM3AudioMelBuffer&) const = default;
};

class LFM3AudioLogMel {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t windowLength = 400;
    static constexpr std::int64_t hop = 160;
    static constexpr std::int64_t bins = 201;
    static constexpr std::int64_t bands = LFM3AudioMelBuffer::bands;

    LFM3AudioLogMel();

    // The periodic Hann window of 400 samples.
    const std::vector<float>& window() const noexcept;
    // Weight of bin k in band b at b * 201 + k.
    const std::vector<float>& filters() const noexcept;

    // SAMPLES zero-padded to at least one window and a whole number of hops:
    // always at least one frame.
    LFM3AudioMelBuffer operator()(std::span<const float> samples) const;
    // The frames that fit whole in SAMPLES (none below 400 samples); samples
    // after the last whole frame are not used. Any length: counts are
    // 64-bit and the frames are computed a block at a time. A frame's
    // values depend on its own 400 samples alone, so a stream's frames equal
    // those of one call over all its audio, bit for bit.
    LFM3AudioMelBuffer frames(const float* samples, std::int64_t count) const;

    // The padded length the one-call form uses for COUNT samples.
    static std::int64_t paddedLength(std::int64_t count) noexcept;

private:
    struct Shared;
    // The tables and the package's mel calculators set up with them; copies
    // of a front end share them.
    std::shared_ptr<Shared> shared_;
};

class LFM3AudioMelStream {
public:
    explicit LFM3AudioMelStream(LFM3AudioLogMel mel = LFM3AudioLogMel()) : mel_(std::move(mel)) {}

    // The frames SAMPLES complete (the first needs 400 samples, each later
    // one 160 more). A final push pads the rest as the one-call form does,
    // so a whole stream yields that call's frames; after it every push
    // returns nothing.
    LFM3AudioMelBuffer push(std::span<const float> samples, bool isFinal = false);

    const std::vector<float>& pending() const noexcept { return pending_; }
    std::int64_t totalSamples() const noexcept { return totalSamples_; }
    std::int64_t emittedFrames() const noexcept { return emittedFrames_; }
    bool finished() const noexcept { return finished_; }

private:
    LFM3AudioLogMel mel_;
    std::vector<float> pending_;
    std::int64_t totalSamples_ = 0;
    std::int64_t emittedFrames_ = 0;
    bool finished_ = false;
};

}  // namespace vd::speech
