#pragma once

// Conversion of any audio the speech package is handed (a file, an array at
// another rate, a PCM buffer of any layout, a captured sample buffer) into
// 32-bit float samples of one channel at the models' rate, 16 kHz unless
// chosen otherwise. Long input passes through in bounded chunks, through one
// converter per call, straight into the result.
//
// Rate changes use a filter that keeps everything above the output's
// Nyquist frequency out (at least 100 dB down) and the band below 7 kHz flat
// (within 0.1 dB) at 16 kHz; several channels are averaged first.
//
// A converter holds no state between calls; any number of threads may use
// one converter at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioFormat.hpp"
#include "platform/media/SampleBuffer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverterError.hpp"

namespace vd::speech {

class AudioConverter {
public:
    // Without a format the target is 32-bit float, 16,000 Hz, mono,
    // non-interleaved.
    explicit AudioConverter(std::optional<vd::media::AudioFormat> targetFormat = std::nullopt, bool debug = false);
    // Target: 32-bit float, mono, non-interleaved at `sampleRate`. Throws
    // AudioConverterError::failedToCreateSourceFormat for a rate no format
    // can have (not positive or not finite).
    explicit AudioConverter(double sampleRate, bool debug = false);

    const vd::media::AudioFormat& targetFormat() const noexcept { return targetFormat_; }

    // Input at a rate audio does not use (not positive, or above 384 kHz)
    // fails with AudioConverterError::conversionFailed before anything is
    // allocated for it.

    // A whole file at the target rate. Errors opening the file, and of the
    // first read, are the media layer's own (vd::media::MediaError). A read
    // that fails after some audio was read ends the input: the audio read
    // so far is returned and a warning logged.
    std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    // The same for a file the caller opened; reading starts at its position.
    std::vector<float> resampleAudioFile(vd::media::AudioFile& file) const;

    // Mono samples at `sampleRate` to the target rate, read from the
    // caller's memory. Empty input gives an empty result; input at the
    // target rate comes back unchanged.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;

    // A PCM buffer of any layout and channel count.
    std::vector<float> resampleBuffer(const vd::media::PcmBuffer& buffer) const;

    // A captured sample buffer.
    std::vector<float> resampleSampleBuffer(const vd::media::SampleBuffer& sampleBuffer) const;

    // The sample buffer's frames as a PCM buffer in its own format.
    vd::media::PcmBuffer extractAVAudioPCMBuffer(const vd::media::SampleBuffer& sampleBuffer) const;

    // The buffer converted to `format` (first channel), drained through an
    // output buffer of at most `outputSliceFrames` frames at a time.
    std::vector<float> convertBuffer(const vd::media::PcmBuffer& buffer, const vd::media::AudioFormat& format,
                                     std::uint32_t outputSliceFrames) const;

private:
    bool isTargetFormat(const vd::media::AudioFormat& format) const;
    template <typename Work>
    std::vector<float> converting(Work&& work) const;
    void logResample(std::int64_t inputFrames, std::size_t outputFrames) const;
    static std::vector<float> extractFloatArray(const vd::media::PcmBuffer& buffer);

    AppLogger logger_{"AudioConverter"};
    vd::media::AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace vd::speech
