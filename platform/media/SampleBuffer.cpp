/*
 * Holds one captured block of PCM bytes and copies runs of its frames into a PcmBuffer. The
 * constructor checks nothing; copyPcmData tests description, format, range and byte count in that
 * order, so a block without a format or with too few bytes is refused there, by a status code,
 * before the target is touched.
 */
#include "platform/media/SampleBuffer.hpp"

#include <cstring>

namespace vd::media {

SampleBuffer::SampleBuffer(std::optional<StreamDescription> description, std::uint32_t numSamples,
                           std::vector<std::uint8_t> bytes)
    : description_(description), numSamples_(numSamples), bytes_(std::move(bytes)) {}

int SampleBuffer::copyPcmData(std::uint32_t offset, std::uint32_t count, PcmBuffer& buffer) const {
    if (!description_) return errorNoFormat;
    const auto format = AudioFormat::make(description_->format, description_->sampleRate, description_->channels,
                                          description_->interleaved);
    if (!format || !(*format == buffer.format())) return errorFormatMismatch;
    // Summed in 64 bits, since offset + count could wrap in 32 and pass.
    if (static_cast<std::uint64_t>(offset) + count > numSamples_ || count > buffer.frameCapacity()) {
        return errorOutOfRange;
    }
    const std::size_t sample = bytesPerSample(format->commonFormat());
    if (bytes_.size() < static_cast<std::size_t>(numSamples_) * format->bytesPerFrame()) return errorShortData;
    if (format->isInterleaved() || format->channelCount() == 1) {
        std::memcpy(buffer.plane(0), bytes_.data() + static_cast<std::size_t>(offset) * format->bytesPerFrame(),
                    static_cast<std::size_t>(count) * format->bytesPerFrame());
    } else {
        // Planes are spaced for the whole block, not for COUNT: with 100 frames of 4-byte samples,
        // channel 1 from frame 10 starts at byte 400 + 40 = 440.
        const std::size_t planeBytes = static_cast<std::size_t>(numSamples_) * sample;
        for (int c = 0; c < format->channelCount(); ++c) {
            std::memcpy(buffer.plane(c), bytes_.data() + planeBytes * static_cast<std::size_t>(c) + offset * sample,
                        static_cast<std::size_t>(count) * sample);
        }
    }
    return noError;
}

}  // namespace vd::media
