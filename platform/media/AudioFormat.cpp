/*
 * Describes PCM layouts and holds the sample memory for them. Both types are built through make(),
 * which returns nothing instead of an unusable object, so the rest of the code can rely on a
 * positive rate, at least one channel and planes of full size. A new buffer has capacity but no
 * valid frames: whoever fills it then calls setFrameLength(), and copyFirstChannel() reads only
 * that far.
 */
#include "platform/media/AudioFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

namespace vd::media {

std::size_t bytesPerSample(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::int16: return 2;
        case SampleFormat::float32:
        case SampleFormat::int32: return 4;
    }
    // Reached only by a value outside the enumeration.
    return 4;
}

std::optional<AudioFormat> AudioFormat::make(SampleFormat format, double sampleRate, int channels, bool interleaved) {
    // NaN would pass the second test alone, as every comparison with it is false.
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
    if (channels < 1 || channels > maxChannels) return std::nullopt;
    // One channel has nothing to interleave; keep the two spellings equal.
    if (channels == 1) interleaved = false;
    return AudioFormat(format, sampleRate, channels, interleaved);
}

std::string AudioFormat::description() const {
    const char* type = format_ == SampleFormat::float32 ? "Float32"
                       : format_ == SampleFormat::int16 ? "Int16"
                                                        : "Int32";
    char rate[64];
    // %g keeps six significant digits: 44100 prints as "44100", but 1000000 would print as
    // "1e+06".
    std::snprintf(rate, sizeof rate, "%g", sampleRate_);
    return std::to_string(channels_) + " ch, " + rate + " Hz, " + type + ", " +
           (interleaved_ ? "interleaved" : "deinterleaved");
}

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    const std::size_t planes = format.isInterleaved() ? 1 : static_cast<std::size_t>(format.channelCount());
    // Bytes per frame within one plane: stereo float32 takes 8 in its single interleaved plane, or
    // 4 in each of two planes.
    const std::size_t perFrame =
        format.isInterleaved() ? format.bytesPerFrame() : bytesPerSample(format.commonFormat());
    // Dividing the limit avoids the overflow that multiplying could cause; neither divisor can be
    // zero.
    if (frameCapacity > std::numeric_limits<std::size_t>::max() / perFrame / planes) return std::nullopt;
    try {
        PcmBuffer buffer(format, frameCapacity);
        buffer.planes_.resize(planes);
        for (auto& p : buffer.planes_) p.assign(perFrame * frameCapacity, 0);
        return buffer;
    } catch (const std::bad_alloc&) {
        // Both failures mean the size cannot be had: bad_alloc from the allocator, length_error
        // from a vector asked for more than its maximum.
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) {
    if (frames > capacity_) throw std::out_of_range("PcmBuffer: frame length beyond capacity");
    length_ = frames;
}

float* PcmBuffer::floatChannelData(int channel) noexcept {
    return const_cast<float*>(static_cast<const PcmBuffer*>(this)->floatChannelData(channel));
}

const float* PcmBuffer::floatChannelData(int channel) const noexcept {
    if (format_.commonFormat() != SampleFormat::float32) return nullptr;
    if (channel < 0 || channel >= format_.channelCount()) return nullptr;
    // Interleaved channels share plane 0, so channel 1 starts one float in.
    if (format_.isInterleaved()) return reinterpret_cast<const float*>(planes_[0].data()) + channel;
    return reinterpret_cast<const float*>(planes_[static_cast<std::size_t>(channel)].data());
}

std::vector<float> PcmBuffer::copyFirstChannel() const {
    const float* data = floatChannelData(0);
    if (!data || length_ == 0) return {};
    std::vector<float> out(length_);
    const std::size_t stride = floatStride();
    if (stride == 1) {
        std::copy(data, data + length_, out.begin());
    } else {
        // With two interleaved channels the stride is 2, so frames 0, 1, 2 come from floats 0, 2,
        // 4.
        for (std::uint32_t i = 0; i < length_; ++i) out[i] = data[i * stride];
    }
    return out;
}

}  // namespace vd::media
