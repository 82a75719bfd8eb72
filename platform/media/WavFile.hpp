#pragma once

// Writing WAV files.

#include <cstddef>
#include <filesystem>

namespace vd::media {

enum class WavEncoding { pcm16, pcm24, float32 };

// Writes `frames` frames of interleaved samples (frames x channels floats,
// full scale +-1, clipped for the integer encodings) as a canonical WAV
// file: "RIFF", "fmt " (PCM, or IEEE float for float32), "data".
// Throws MediaError(writeFailed).
void writeWavFile(const std::filesystem::path& path, const float* interleaved, std::size_t frames, int channels,
                  int sampleRate, WavEncoding encoding);

}  // namespace vd::media
