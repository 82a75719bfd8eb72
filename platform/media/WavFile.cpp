#include "platform/media/WavFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaError.hpp"

namespace vd::media {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

void writeWavFile(const std::filesystem::path& path, const float* interleaved, std::size_t frames, int channels,
                  int sampleRate, WavEncoding encoding) {
    if (channels < 1 || channels > 65535 || sampleRate <= 0) {
        throw MediaError(MediaError::Code::writeFailed, "Cannot write a WAV file with this format.");
    }
    const std::uint32_t bytesPerSample = encoding == WavEncoding::pcm16 ? 2 : encoding == WavEncoding::pcm24 ? 3 : 4;
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(channels) * bytesPerSample;
    if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 44) {
        throw MediaError(MediaError::Code::writeFailed, "The audio is too long for a WAV file.");
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(44 + dataBytes));
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(36 + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, encoding == WavEncoding::float32 ? 3 : 1);
    put16(out, static_cast<std::uint32_t>(channels));
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate) * static_cast<std::uint32_t>(channels) * bytesPerSample);
    put16(out, static_cast<std::uint32_t>(channels) * bytesPerSample);
    put16(out, bytesPerSample * 8);
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(dataBytes));
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = interleaved[i];
        if (encoding == WavEncoding::float32) {
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            put32(out, bits);
            continue;
        }
        const double clipped = std::clamp(static_cast<double>(x), -1.0, 1.0);
        if (encoding == WavEncoding::pcm16) {
            const auto v = static_cast<std::int32_t>(std::lround(clipped * 32767.0));
            put16(out, static_cast<std::uint32_t>(v) & 0xFFFF);
        } else {
            const auto v = static_cast<std::int32_t>(std::lround(clipped * 8388607.0));
            const auto u = static_cast<std::uint32_t>(v);
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
            out.push_back(static_cast<std::uint8_t>((u >> 16) & 0xFF));
        }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        throw MediaError(MediaError::Code::writeFailed,
                         "Cannot create “" + path.string() + "”: " + std::strerror(errno));
    }
    if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size() || std::fflush(file.get()) != 0) {
        throw MediaError(MediaError::Code::writeFailed,
                         "Cannot write “" + path.string() + "”: " + std::strerror(errno));
    }
}

}  // namespace vd::media
