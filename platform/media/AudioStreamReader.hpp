#pragma once

// Reading one audio stream of a file as interleaved 32-bit floats at a rate
// and channel count of the caller's choosing, from any frame on. A seek is
// exact to the frame: the file is entered a little before the point (a
// compressed stream needs the packets before it to decode the first one
// right) and what lies before the point is decoded and dropped. Frame 0 is
// the stream's first decoded sample, as AudioFile counts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/media/MediaError.hpp"

namespace vd::media {

class AudioStreamReader {
public:
    // STREAM is the stream's number in the file (MediaStream::index), or -1
    // for the file's main audio stream. Channels are mapped plainly: one
    // channel is copied to every output channel, many are averaged into one,
    // otherwise channel c reads the file's channel c (the last one when the
    // file has fewer). Throws MediaError: openFailed (not a readable file),
    // unsupportedFormat (no such audio stream, or it cannot be decoded),
    // std::invalid_argument for a rate or channel count out of range.
    static std::unique_ptr<AudioStreamReader> open(const std::filesystem::path& path, int stream, int sampleRate,
                                                   int channels);
    ~AudioStreamReader();
    AudioStreamReader(const AudioStreamReader&) = delete;
    AudioStreamReader& operator=(const AudioStreamReader&) = delete;

    int sampleRate() const noexcept { return sampleRate_; }
    int channels() const noexcept { return channels_; }

    // The next read starts at FRAME (of the output rate; negative counts as
    // 0). Throws MediaError(readFailed).
    void seek(std::int64_t frame);
    // Fills OUT with up to FRAMES frames; fewer only at the end of the
    // stream. Throws MediaError(readFailed).
    std::size_t read(float* out, std::size_t frames);
    // The frame the next read starts at.
    std::int64_t position() const;

private:
    struct Impl;
    AudioStreamReader(std::unique_ptr<Impl> impl, int sampleRate, int channels);
    std::unique_ptr<Impl> impl_;
    int sampleRate_;
    int channels_;
};

}  // namespace vd::media
