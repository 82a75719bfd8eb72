/*
 * Builds a WAV file in memory: it checks that rate and length fit the header, writes the header,
 * then appends each sample as two bytes.
 */
#include "speech/Shared/AudioWAV.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/dsp/VectorOps.hpp"
#include "platform/media/WavFile.hpp"

namespace vd::speech {

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    // The rate and twice the rate must fit the header's 32-bit fields.
    if (!(sampleRate >= 0) || std::trunc(sampleRate) * 2 > 4294967295.0) {
        throw std::length_error("AudioWAV: the sample rate does not fit a WAV header");
    }
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(samples.size()) * 2;
    // The RIFF size field counts the data plus 36 header bytes, and that sum must fit 32 bits.
    if (dataBytes > 4294967295ull - 36) throw std::length_error("AudioWAV: too many samples for a WAV file");

    const float peak = vd::dsp::maxMagnitude(samples.data(), samples.size());
    // Silence has a peak of 0 and is left unscaled, which avoids a division by zero.
    const bool scale = normalize && peak > 0;

    vd::media::WavHeader header;
    header.encoding = vd::media::WavEncoding::pcm16;
    header.channels = 1;
    // The rate is truncated, the byte rate doubled before truncating.
    header.sampleRate = static_cast<std::uint32_t>(sampleRate);
    header.byteRate = static_cast<std::uint32_t>(sampleRate * 2.0);
    header.dataBytes = static_cast<std::uint32_t>(dataBytes);

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(44 + dataBytes));
    vd::media::appendWavHeader(out, header);
    // 0.5 gives 16383.5 and so 16383; -2 is held at -1 and gives -32767. NaN fails the comparison
    // and takes the 32767 branch.
    for (float x : samples) {
        if (scale) x /= peak;
        // x × 32,767 truncated toward zero.
        const float scaled = x < 1.0f ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
        // -32767 becomes 0x8001, stored low byte first as 01 80.
        const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return out;
}

}  // namespace vd::speech
