#pragma once

// Writing audio files through FFmpeg's encoders and muxers: AAC in an MPEG-4
// audio file (.m4a), 16-bit PCM in WAV, 32-bit float PCM in a Core Audio
// Format file (.caf). Frames go in as interleaved 32-bit floats (full scale
// ±1) at the writer's rate and channel count; the file is complete only
// after finish().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/media/MediaError.hpp"
#include "platform/media/MediaWriter.hpp"

namespace vd::media {

struct AudioWriterSettings {
    enum class Container { m4a, wav, caf };
    enum class Codec { aac, pcm16, float32 };

    Container container = Container::m4a;
    Codec codec = Codec::aac;
    int sampleRate = 16000;
    int channels = 1;
    int bitRate = 32000;  // AAC only

    static AudioWriterSettings defaults() { return AudioWriterSettings(); }
};

class AudioWriter {
public:
    // Sets up the encoder, then creates the file. Throws MediaError:
    // unsupportedFormat (the settings cannot be encoded; no file is made),
    // openFailed (the file cannot be created), writeFailed.
    static std::unique_ptr<AudioWriter> create(const std::filesystem::path& path, const AudioWriterSettings& settings,
                                               const FileCreation& creation = FileCreation::defaults());
    // An unfinished file is closed as it stands.
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    const AudioWriterSettings& settings() const;

    // Appends FRAMES frames. Throws MediaError(writeFailed).
    void write(const float* interleaved, std::size_t frames);
    // Encodes what is left, completes the file and flushes it to disk.
    // Throws MediaError(writeFailed).
    void finish();

    std::int64_t framesWritten() const;

private:
    struct Impl;
    explicit AudioWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::media
