#pragma once

// Reading audio as one channel of 32-bit float samples at one rate (16 kHz
// unless chosen otherwise), the form every recogniser takes.
//
// MonoResampler turns float samples held in memory (one plane per channel)
// into one channel at another rate: the channels are averaged and the rate
// changed in one pass by the SoX engine (FormatConverter's mastering
// quality: nothing above the output's Nyquist frequency folds back, the
// same filter whatever the channel count). Input of any length is fed to
// the engine in small slices through buffers that are reused, so its cost
// does not depend on how the caller cuts its input.
//
// MonoReader decodes a file and passes it through a MonoResampler a block
// at a time: next() hands out the converted blocks for callers that write
// them elsewhere (memory stays that of a few blocks whatever the file's
// length); readAll() gathers the whole file in one vector.
//
// Both refuse a source rate audio does not use (AudioFormat's
// isAudioSampleRate) before allocating anything sized by it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioFormat.hpp"
#include "platform/media/MediaError.hpp"

namespace vd::media {

// Throws MediaError(conversionFailed) naming the rate when audio does not
// use it (not finite, below 1 kHz or above 384 kHz).
void checkAudioSampleRate(double rate);

class MonoResampler {
public:
    // Input: `channels` planes of float samples at `sourceRate`. Throws
    // MediaError(conversionFailed) for a rate audio does not use, or when
    // no converter can be made between the two rates (a fractional rate).
    MonoResampler(double sourceRate, int channels, double targetRate);
    ~MonoResampler();
    MonoResampler(MonoResampler&&) noexcept;
    MonoResampler& operator=(MonoResampler&&) noexcept;

    // Converts `frames` frames (one pointer per channel) and appends what
    // comes out to `out`. The engine holds back a few frames for its
    // filter; finish() hands them out after the last push.
    void push(const float* const* planes, std::size_t frames, std::vector<float>& out);
    void finish(std::vector<float>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Folds `frames` frames of `channels` planes into `mono`.
using ChannelFold = std::function<void(const float* const* planes, int channels, std::uint32_t frames, float* mono)>;

class MonoReader {
public:
    struct Options {
        double targetRate = 16000;
        // How several channels become one; empty: their plain average.
        ChannelFold fold;
        // Frames decoded (and handed to the fold) at a time; 0: about a
        // second.
        std::uint32_t readFrames = 0;
        // Source frames read at most, from the file's position on.
        std::optional<std::int64_t> frameLimit;
        // When set, a read that fails after some audio was read ends the
        // input there (what was read is converted and kept) and is reported
        // here; otherwise, and for a first read, the failure is thrown.
        std::function<void(const MediaError&)> onReadFailureAfterAudio;
    };

    // Opens a file (see AudioFile::openForReading: anything but a regular
    // file is refused before it is opened). Throws MediaError: openFailed,
    // unsupportedFormat, or conversionFailed for the rate.
    static MonoReader open(const std::filesystem::path& path, Options options);
    static MonoReader open(const std::filesystem::path& path) { return open(path, Options{}); }
    // Reads a file the caller opened, from its position; it must outlive
    // the reader.
    MonoReader(AudioFile& file, Options options);
    ~MonoReader();
    MonoReader(MonoReader&&) noexcept;
    MonoReader& operator=(MonoReader&&) noexcept;

    const AudioFormat& sourceFormat() const noexcept;
    // Source frames decoded so far.
    std::int64_t sourceFramesRead() const noexcept;

    // The next converted samples, valid until the next call; empty once
    // everything was handed out. Throws MediaError (readFailed,
    // conversionFailed).
    std::span<const float> next();

    // Everything not handed out yet. The result is set aside by what the
    // file claims to hold for at most ten minutes (a header may claim days);
    // past that, by what decoding has proven, so it grows without
    // zero-filling and with one early copy at most.
    std::vector<float> readAll();

private:
    struct Impl;
    explicit MonoReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::media
