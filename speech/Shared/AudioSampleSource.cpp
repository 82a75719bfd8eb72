/*
 * Copies windows of float samples out of an array or a mapped file, and finds where the samples of
 * a PCM WAV lie. Both copySamples methods clip their request through one helper, so they agree at
 * the edges. A mapped source holds either raw floats, which can be lent out in place, or 16-bit
 * integers, which are scaled as they are copied. The offset and count found by the WAV parser are
 * what a 16-bit source is built from.
 */
#include "speech/Shared/AudioSampleSource.hpp"

#include <bit>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vd::speech {
namespace {

// The window [offset, offset + n) to copy, or n = 0.
std::pair<std::size_t, std::size_t> window(std::ptrdiff_t offset, std::ptrdiff_t count, std::size_t total) {
    // A negative count must leave here: cast to std::size_t below, -1 would become a huge length.
    if (count <= 0 || total == 0) return {0, 0};
    const std::size_t start = offset < 0 ? 0 : static_cast<std::size_t>(offset);
    if (start >= total) return {0, 0};
    // Offset 90 and count 20 over 100 samples give {90, 10}. Offset -5 gives {0, 20}: the count is
    // not shortened by the part before the start.
    return {start, std::min(static_cast<std::size_t>(count), total - start)};
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t read32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would run into
    // the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool tagIs(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const {
    const auto [start, n] = window(offset, count, samples_.size());
    if (n == 0 || destination == samples_.data() + start) return;
    // A borrowed array may overlap the destination, which memcpy would not allow.
    std::memmove(destination, samples_.data() + start, n * sizeof(float));
}

// The count reads the member mappedData_, as the parameter has been moved from by then; this
// relies on mappedData_ being declared before sampleCount_. One to three bytes left over at the
// end are dropped.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData,
                                                         std::optional<std::filesystem::path> fileURL)
    : mappedData_(std::move(mappedData)),
      encoding_(Encoding::float32()),
      temporaryFileURL_(std::move(fileURL)),
      sampleCount_(mappedData_ ? mappedData_->size() / 4 : 0) {}

// The count is stored as given, so dataOffset + 2 * sampleCount must not pass the end of the
// mapping.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData,
                                                         Encoding encoding,
                                                         std::optional<std::filesystem::path> temporaryFileURL,
                                                         std::size_t sampleCount)
    : mappedData_(std::move(mappedData)),
      encoding_(encoding),
      temporaryFileURL_(std::move(temporaryFileURL)),
      sampleCount_(sampleCount) {}

std::span<const float> DiskBackedAudioSampleSource::floatSamples() const {
    // Little-endian floats from the start of a mapping (page-aligned) are
    // usable as they lie on this little-endian machine.
    if (encoding_.kind != Encoding::Kind::float32 || !mappedData_ || sampleCount_ == 0) return {};
    static_assert(std::endian::native == std::endian::little);
    return {reinterpret_cast<const float*>(mappedData_->data()), sampleCount_};
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const {
    const auto [start, n] = window(offset, count, sampleCount_);
    if (n == 0) return;
    const std::uint8_t* bytes = mappedData_->data();
    if (encoding_.kind == Encoding::Kind::float32) {
        std::memcpy(destination, bytes + start * 4, n * 4);
        return;
    }
    const std::uint8_t* p = bytes + encoding_.dataOffset + start * 2;
    constexpr float scale = 1.0f / 32768.0f;
    for (std::size_t k = 0; k < n; ++k) {
        // The bytes 00 C0 read as 0xC000, which is -16384 when signed and -0.5 after scaling.
        // Reading bytes singly lets the samples start at an odd address.
        const auto value = static_cast<std::int16_t>(read16(p + 2 * k));
        destination[k] = static_cast<float>(value) * scale;
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
    // A source over a WAV used in place carries no path, so the user's own file is not deleted
    // here.
    if (!temporaryFileURL_) return;
    std::error_code ignored;
    std::filesystem::remove(*temporaryFileURL_, ignored);
}

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::uint8_t> data, int sampleRate) {
    const std::size_t size = data.size();
    if (size < 12 || !tagIs(data.data(), "RIFF") || !tagIs(data.data() + 8, "WAVE")) return std::nullopt;
    // 20 bytes hold the RIFF header and one chunk header, so the first pass can read a tag and a
    // size; the check at the loop's end ensures the same for later passes.
    if (size < 20) return std::nullopt;
    const std::uint8_t* bytes = data.data();
    bool sawFormat = false;
    bool usable = false;
    std::size_t header = 12;
    while (true) {
        const std::size_t chunkSize = read32(bytes + header + 4);
        const std::size_t start = header + 8;
        if (tagIs(bytes + header, "fmt ")) {
            if (start + 16 > size) return std::nullopt;
            const std::uint8_t* f = bytes + start;
            auto code = static_cast<std::int16_t>(read16(f));
            const std::uint16_t channels = read16(f + 2);
            const std::uint32_t rate = read32(f + 4);
            const std::uint16_t bits = read16(f + 14);
            // -2 is 0xFFFE, the extensible format, whose real code lies in the sub-format field.
            if (code == -2 && chunkSize >= 40 && start + 26 <= size) {
                code = static_cast<std::int16_t>(read16(f + 24));  // the sub-format's first two bytes
            }
            sawFormat = true;
            usable = code == 1 && channels == 1 && sampleRate >= 0 && rate == static_cast<std::uint32_t>(sampleRate) &&
                     bits == 16;
        } else if (tagIs(bytes + header, "data")) {
            if (!sawFormat || !usable) return std::nullopt;
            // A declared size larger than the file is cut to the bytes present: with 1001 left,
            // the count is 500 and the odd byte is dropped.
            return PcmWavLayout{start, std::min(size - start, chunkSize) / 2};
        }
        // Chunks are padded to an even length: one of 5 bytes puts the next header 6 bytes after
        // its start.
        const std::size_t next = start + chunkSize + (chunkSize % 2);
        if (next + 8 > size) return std::nullopt;
        header = next;
    }
}

}  // namespace vd::speech
