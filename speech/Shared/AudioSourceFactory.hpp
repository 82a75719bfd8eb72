#pragma once

// Builds a disk-backed sample source at a target rate from any audio file:
// a 16-bit PCM mono WAV already at the rate is mapped in place; anything
// else is converted once, chunk by chunk, into a temporary raw float file
// "corvelaudio-streaming-<id>.raw" in the temporary folder, which is then
// mapped. The caller calls cleanup() on the source when done with it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSampleSource.hpp"
#include "speech/Shared/AudioSourceError.hpp"

namespace vd::media {
class AudioFile;
class FormatConverter;
}  // namespace vd::media

namespace vd::speech {

class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds
    };

    // Every failure is an AudioSourceError (processingFailed).
    Result makeDiskBackedSource(const std::filesystem::path& file, int targetSampleRate) const;

private:
    std::filesystem::path makeTemporaryURL() const;
    // Converts the whole file into `fd` as raw floats; returns the samples written.
    std::int64_t streamConvert(vd::media::AudioFile& audioFile, vd::media::FormatConverter& converter, int fd) const;
    static AudioSourceError failedToAllocateBuffer(const std::string& kind, std::int64_t requestedFrames);

    AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace vd::speech
