#pragma once

// Audio sample formats and buffers of PCM frames.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::media {

enum class SampleFormat { float32, int16, int32 };

std::size_t bytesPerSample(SampleFormat format) noexcept;

// The layout of linear PCM: sample type, rate, channel count and whether the
// channels are interleaved in one plane or kept in one plane each.
class AudioFormat {
public:
    static constexpr int maxChannels = 64;
    // The range of rates audio is recorded at. A file that declares a rate
    // outside it is damaged or hostile: far above, every buffer sized by the
    // rate is enormous; far below, each input sample becomes thousands of
    // output samples (a 108-byte file at 1 Hz asked for gigabytes).
    static constexpr double minAudioSampleRate = 1000;
    static constexpr double maxAudioSampleRate = 384000;
    static constexpr bool isAudioSampleRate(double rate) {
        return rate >= minAudioSampleRate && rate <= maxAudioSampleRate;
    }

    // Nothing when the rate is not a positive finite number or the channel
    // count is outside 1 ... maxChannels.
    static std::optional<AudioFormat> make(SampleFormat format, double sampleRate, int channels, bool interleaved);
    // 32-bit float, one plane per channel.
    static std::optional<AudioFormat> makeFloat(double sampleRate, int channels) {
        return make(SampleFormat::float32, sampleRate, channels, false);
    }

    SampleFormat commonFormat() const noexcept { return format_; }
    double sampleRate() const noexcept { return sampleRate_; }
    int channelCount() const noexcept { return channels_; }
    bool isInterleaved() const noexcept { return interleaved_; }
    // Bytes one frame (one sample of every channel) takes.
    std::size_t bytesPerFrame() const noexcept { return bytesPerSample(format_) * static_cast<std::size_t>(channels_); }

    // "2 ch, 44100 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AudioFormat&) const = default;

private:
    AudioFormat(SampleFormat format, double sampleRate, int channels, bool interleaved)
        : format_(format), sampleRate_(sampleRate), channels_(channels), interleaved_(interleaved) {}
    SampleFormat format_;
    double sampleRate_;
    int channels_;
    bool interleaved_;
};

// A buffer of up to frameCapacity() frames in one format, of which the first
// frameLength() are valid. Memory is reserved once, zero-filled.
class PcmBuffer {
public:
    // Nothing when the memory cannot be reserved.
    static std::optional<PcmBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    PcmBuffer(PcmBuffer&&) noexcept = default;
    PcmBuffer& operator=(PcmBuffer&&) noexcept = default;

    const AudioFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return capacity_; }
    std::uint32_t frameLength() const noexcept { return length_; }
    // Throws std::out_of_range beyond the capacity.
    void setFrameLength(std::uint32_t frames);

    // Planes: one per channel, or one for interleaved formats.
    int planeCount() const noexcept { return static_cast<int>(planes_.size()); }
    std::uint8_t* plane(int index) noexcept { return planes_[static_cast<std::size_t>(index)].data(); }
    const std::uint8_t* plane(int index) const noexcept { return planes_[static_cast<std::size_t>(index)].data(); }

    // First sample of a channel of a float buffer, or nullptr when the
    // samples are not 32-bit floats. Successive samples of the channel are
    // floatStride() floats apart (the channel count when interleaved).
    float* floatChannelData(int channel) noexcept;
    const float* floatChannelData(int channel) const noexcept;
    std::size_t floatStride() const noexcept {
        return format_.isInterleaved() ? static_cast<std::size_t>(format_.channelCount()) : 1;
    }

    // The first channel's valid frames as floats (empty for non-float buffers).
    std::vector<float> copyFirstChannel() const;

private:
    PcmBuffer(const AudioFormat& format, std::uint32_t capacity) : format_(format), capacity_(capacity) {}
    AudioFormat format_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::vector<std::vector<std::uint8_t>> planes_;
};

}  // namespace vd::media
