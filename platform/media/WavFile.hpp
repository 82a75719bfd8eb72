#pragma once

// Writing WAV files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vd::media {

enum class WavEncoding { pcm16, pcm24, float32 };

// The fields of a canonical 44-byte WAV header.
struct WavHeader {
    WavEncoding encoding = WavEncoding::pcm16;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 16000;
    // Bytes per second; the channels, rate and sample size give it unless a
    // writer computes it its own way.
    std::uint32_t byteRate = 32000;
    std::uint32_t dataBytes = 0;

    // The header of FRAMES frames; throws MediaError(writeFailed) when the
    // format or the length cannot be described.
    static WavHeader forFrames(WavEncoding encoding, int channels, int sampleRate, std::size_t frames);
    std::uint16_t bytesPerSample() const;
};

// Appends the header's 44 bytes ("RIFF", "fmt ", "data") to OUT; the sample
// bytes follow.
void appendWavHeader(std::vector<std::uint8_t>& out, const WavHeader& header);

// Writes `frames` frames of interleaved samples (frames x channels floats,
// full scale +-1, clipped for the integer encodings) as a canonical WAV
// file: "RIFF", "fmt " (PCM, or IEEE float for float32), "data".
// Throws MediaError(writeFailed).
void writeWavFile(const std::filesystem::path& path, const float* interleaved, std::size_t frames, int channels,
                  int sampleRate, WavEncoding encoding);

}  // namespace vd::media
