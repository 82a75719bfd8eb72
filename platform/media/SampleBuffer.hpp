#pragma once

// A block of PCM audio as a capture source hands it over: raw bytes, the
// number of frames and, when the source supplied one, the description of
// their format.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/AudioFormat.hpp"

namespace vd::media {

struct StreamDescription {
    SampleFormat format = SampleFormat::float32;
    double sampleRate = 0;
    int channels = 0;
    bool interleaved = true;
};

class SampleBuffer {
public:
    // Status codes of copyPcmData.
    static constexpr int noError = 0;
    static constexpr int errorNoFormat = -12730;
    static constexpr int errorFormatMismatch = -12731;
    static constexpr int errorOutOfRange = -12732;
    static constexpr int errorShortData = -12733;

    // `bytes` holds the frames interleaved (frames x channels samples) or,
    // for planar formats, one plane per channel one after another.
    SampleBuffer(std::optional<StreamDescription> description, std::uint32_t numSamples,
                 std::vector<std::uint8_t> bytes);

    const std::optional<StreamDescription>& formatDescription() const noexcept { return description_; }
    std::uint32_t numSamples() const noexcept { return numSamples_; }

    // Copies `count` frames starting at frame `offset` into the start of
    // `buffer`, whose format must match the description. Returns noError or
    // one of the error codes; the buffer's frame length is not changed.
    int copyPcmData(std::uint32_t offset, std::uint32_t count, PcmBuffer& buffer) const;

private:
    std::optional<StreamDescription> description_;
    std::uint32_t numSamples_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vd::media
