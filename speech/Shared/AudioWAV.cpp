#include "speech/Shared/AudioWAV.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/dsp/VectorOps.hpp"

namespace vd::speech {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    // The rate and twice the rate must fit the header's 32-bit fields.
    if (!(sampleRate >= 0) || std::trunc(sampleRate) * 2 > 4294967295.0) {
        throw std::length_error("AudioWAV: the sample rate does not fit a WAV header");
    }
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(samples.size()) * 2;
    if (dataBytes > 4294967295ull - 36) throw std::length_error("AudioWAV: too many samples for a WAV file");

    const float peak = vd::dsp::maxMagnitude(samples.data(), samples.size());
    const bool scale = normalize && peak > 0;

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(44 + dataBytes));
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(36 + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate * 2.0));
    put16(out, 2);
    put16(out, 16);
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(dataBytes));
    for (float x : samples) {
        if (scale) x /= peak;
        const float scaled = x < 1.0f ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
    }
    return out;
}

}  // namespace vd::speech
