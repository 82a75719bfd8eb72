#pragma once

// Builds a disk-backed sample source at a target rate from any audio file:
// a 16-bit PCM mono WAV already at the rate is mapped in place; anything
// else is converted once, block by block through the shared mono reader
// (the same filter as every other conversion), into a temporary raw float file
// "corvelaudio-streaming-<id>.raw" in the temporary folder, which is then
// mapped. The caller calls cleanup() on the source when done with it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSampleSource.hpp"
#include "speech/Shared/AudioSourceError.hpp"

namespace vd::media {
class MonoReader;
}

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
    // Converts the rest of the file into `fd` as raw floats; returns the
    // samples written.
    std::int64_t streamConvert(vd::media::MonoReader& reader, int fd) const;

    AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace vd::speech
