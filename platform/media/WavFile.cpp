/*
 * Turns interleaved floats into a WAV file with a 44-byte header. WavHeader::forFrames checks
 * format and size and derives the header's numbers, appendWavHeader lays them out, and
 * writeWavFile adds the samples. The whole file is built in memory before the path is opened, so a
 * refused format leaves a file already there as it was.
 */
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

// Low byte first, as RIFF requires, whatever the host's byte order: 0x1234 becomes 34 12.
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

std::uint16_t WavHeader::bytesPerSample() const {
    return encoding == WavEncoding::pcm16 ? 2 : encoding == WavEncoding::pcm24 ? 3 : 4;
}

WavHeader WavHeader::forFrames(WavEncoding encoding, int channels, int sampleRate, std::size_t frames) {
    if (channels < 1 || channels > 65535 || sampleRate <= 0) {
        throw MediaError(MediaError::Code::writeFailed, "Cannot write a WAV file with this format.");
    }
    WavHeader header;
    header.encoding = encoding;
    // Needs header.encoding set first, as bytesPerSample reads it. The product is 64-bit so that a
    // size too big for the header's 32-bit field is caught below instead of being cut off.
    const std::uint64_t dataBytes =
        static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(channels) * header.bytesPerSample();
    // Leaves room for the header, so 36 + dataBytes in appendWavHeader cannot wrap.
    if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 44) {
        throw MediaError(MediaError::Code::writeFailed, "The audio is too long for a WAV file.");
    }
    header.channels = static_cast<std::uint16_t>(channels);
    header.sampleRate = static_cast<std::uint32_t>(sampleRate);
    // For 48000 Hz stereo in pcm16: 48000 x 2 x 2 = 192000.
    header.byteRate = header.sampleRate * header.channels * header.bytesPerSample();
    header.dataBytes = static_cast<std::uint32_t>(dataBytes);
    return header;
}

void appendWavHeader(std::vector<std::uint8_t>& out, const WavHeader& header) {
    putTag(out, "RIFF");
    // Counts the bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data chunk's
    // head, then the samples.
    put32(out, 36 + header.dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    // Format tag: 3 is IEEE float, 1 is integer PCM.
    put16(out, header.encoding == WavEncoding::float32 ? 3 : 1);
    put16(out, header.channels);
    put32(out, header.sampleRate);
    put32(out, header.byteRate);
    put16(out, static_cast<std::uint32_t>(header.channels) * header.bytesPerSample());
    put16(out, header.bytesPerSample() * 8u);
    putTag(out, "data");
    put32(out, header.dataBytes);
}

void writeWavFile(const std::filesystem::path& path, const float* interleaved, std::size_t frames, int channels,
                  int sampleRate, WavEncoding encoding) {
    const WavHeader header = WavHeader::forFrames(encoding, channels, sampleRate, frames);
    std::vector<std::uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(header.dataBytes));
    appendWavHeader(out, header);
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = interleaved[i];
        if (encoding == WavEncoding::float32) {
            // Floats keep their exact bits; values beyond ±1 are not clipped.
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            put32(out, bits);
            continue;
        }
        const double clipped = std::clamp(static_cast<double>(x), -1.0, 1.0);
        if (encoding == WavEncoding::pcm16) {
            // The same scale on both sides, so 1 gives 32767 and -1 gives -32767, and a clipped
            // value fits 16 bits.
            const auto v = static_cast<std::int32_t>(std::lround(clipped * 32767.0));
            put16(out, static_cast<std::uint32_t>(v) & 0xFFFF);
        } else {
            const auto v = static_cast<std::int32_t>(std::lround(clipped * 8388607.0));
            // Unsigned, so the shifts pick out the two's complement bytes: -1 becomes FF FF FF.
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
    // fwrite may only fill the stdio buffer; the flush makes a failure such as a full disk show
    // here, while it can still be thrown, and not in the fclose of the deleter.
    if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size() || std::fflush(file.get()) != 0) {
        throw MediaError(MediaError::Code::writeFailed,
                         "Cannot write “" + path.string() + "”: " + std::strerror(errno));
    }
}

}  // namespace vd::media
