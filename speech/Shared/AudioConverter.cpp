/*
 * Turns files, sample arrays, PCM buffers and captured sample buffers into float samples of one
 * channel. Files and arrays go through the media layer's mono reader and resampler, which take
 * just the rate from the target format. Buffers go through a FormatConverter, which takes the
 * whole format, and the first channel of its output is kept. Conversion failures on both routes
 * leave as AudioConverterError. The state of a conversion lives in locals of the call, so the
 * methods can be const.
 */
#include "speech/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/media/FormatConverter.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/MonoReader.hpp"
#include "platform/sys/Memory.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

using vd::media::AudioFormat;
using vd::media::FormatConverter;
using vd::media::PcmBuffer;

namespace {

// Upper bound on the output buffer of one drain round in convertBuffer: about 65.5 seconds at 16
// kHz, or 4 MiB of mono float.
constexpr std::uint32_t kSliceFrames = 1'048'576;
// The largest 32-bit unsigned value. A double holds it exactly, so the comparison in frameCount is
// exact.
constexpr double kMaxFrames = 4294967295.0;

// Throws for a rate that AudioFormat refuses, so a constructed converter has a usable target
// format.
AudioFormat monoFloatFormat(double rate) {
    auto format = AudioFormat::makeFloat(rate, 1);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    return *format;
}

// A frame count that must fit in 32 bits.
std::uint32_t frameCount(double frames) {
    // Written as a negation so that NaN, which fails every comparison, is refused too. The check
    // must precede the cast, because casting a double outside the 32-bit range is undefined
    // behaviour. A fraction is cut off.
    if (!(frames >= 0) || frames > kMaxFrames) throw AudioConverterError::failedToCreateBuffer();
    return static_cast<std::uint32_t>(frames);
}

PcmBuffer makeBuffer(const AudioFormat& format, std::uint32_t capacity) {
    auto buffer = PcmBuffer::make(format, capacity);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    return std::move(*buffer);
}

// Appends channel 0 only. In interleaved data its samples lie a stride apart: with a stride of 2,
// elements 0, 2, 4 and so on are taken. A buffer that offers no float data adds nothing.
void appendFirstChannel(const PcmBuffer& buffer, std::vector<float>& out) {
    const float* data = buffer.floatChannelData(0);
    if (!data) return;
    const std::size_t stride = buffer.floatStride();
    const std::uint32_t n = buffer.frameLength();
    if (stride == 1) {
        out.insert(out.end(), data, data + n);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(data[i * stride]);
    }
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat ? *targetFormat : monoFloatFormat(16000.0)), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : targetFormat_(monoFloatFormat(sampleRate)), debug_(debug) {}

// Every property must match exactly, the rate included, since a match lets resampleBuffer skip the
// converter altogether.
bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    return format.sampleRate() == targetFormat_.sampleRate() && format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() &&
           format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::extractFloatArray(const PcmBuffer& buffer) { return buffer.copyFirstChannel(); }

// The shared reader's errors in this component's terms: a conversion that
// fails (a rate audio does not use included) is a conversion error; opening
// and reading keep the media layer's own.
template <typename Work>
std::vector<float> AudioConverter::converting(Work&& work) const {
    try {
        return work();
    } catch (const vd::media::MediaError& error) {
        // The bare throw passes the original exception on unchanged, so callers still see the
        // media layer's own code for open and read failures.
        if (error.code() != vd::media::MediaError::Code::conversionFailed) throw;
        throw AudioConverterError::conversionFailed(std::string(error.what()));
    }
}

void AudioConverter::logResample(std::int64_t inputFrames, std::size_t outputFrames) const {
    if (!debug_) return;
    // The divisor below is held at 1 or more, so a file that reports no remaining frames still
    // gives a finite ratio.
    const double n = static_cast<double>(inputFrames);
    logger_.debug("Audio resample: " + std::to_string(inputFrames) + " samples → " + std::to_string(outputFrames) +
                  " samples, ratio: " + formatDouble(static_cast<double>(outputFrames) / std::max(n, 1.0)));
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    // Opened outside converting, so an error from opening reaches the caller untranslated.
    auto file = vd::media::AudioFile::openForReading(path);
    return resampleAudioFile(file);
}

std::vector<float> AudioConverter::resampleAudioFile(vd::media::AudioFile& file) const {
    // Taken before the read, which moves the file's position. A position past the reported length
    // counts as 0. The value serves the debug line alone and does not limit the reading.
    const std::int64_t expected = std::max<std::int64_t>(file.length() - file.framePosition(), 0);
    auto result = converting([&] {
        vd::media::MonoReader::Options options;
        options.targetRate = targetFormat_.sampleRate();
        // The file's length is an estimate for some compressed formats, so
        // reading goes on until the decoder has nothing more; a read that
        // fails part-way ends the file there.
        options.onReadFailureAfterAudio = [&](const vd::media::MediaError& error) {
            logger_.warning("Audio read failed after " + std::to_string(file.framePosition()) +
                            " frames; returning only the audio read so far: " + error.what());
        };
        return vd::media::MonoReader(file, std::move(options)).readAll();
    });
    logResample(expected, result.size());
    return result;
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate()) return {samples.begin(), samples.end()};
    auto result = converting([&] {
        // Made before the reserve below, which divides by sampleRate: an unusable rate has to be
        // refused here, before a size is worked out from it.
        vd::media::MonoResampler resampler(sampleRate, 1, targetFormat_.sampleRate());
        std::vector<float> out;
        // The samples are all there, so the output's length is known.
        out.reserve(static_cast<std::size_t>(
                        std::ceil(targetFormat_.sampleRate() / sampleRate * static_cast<double>(samples.size()))) +
                    4096);
        // Applied after the reserve and before the first sample is written, so it covers the block
        // the output goes into. For 480,000 samples from 48 to 16 kHz that is room for about
        // 164,096 floats.
        vd::sys::preferLargePages(out.data(), out.capacity() * sizeof(float));
        const float* planes[1] = {samples.data()};
        resampler.push(planes, samples.size(), out);
        resampler.finish(out);
        return out;
    });
    logResample(static_cast<std::int64_t>(samples.size()), result.size());
    return result;
}

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_, kSliceFrames);
}

std::vector<float> AudioConverter::resampleSampleBuffer(const vd::media::SampleBuffer& sampleBuffer) const {
    // The extracted buffer goes through the converter even when it already has the target format.
    const PcmBuffer buffer = extractAVAudioPCMBuffer(sampleBuffer);
    return convertBuffer(buffer, targetFormat_, kSliceFrames);
}

PcmBuffer AudioConverter::extractAVAudioPCMBuffer(const vd::media::SampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    if (!description) throw AudioConverterError::sampleBufferFormatMissing();
    auto format = AudioFormat::make(description->format, description->sampleRate, description->channels,
                                    description->interleaved);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    const std::uint32_t count = sampleBuffer.numSamples();
    PcmBuffer buffer = makeBuffer(*format, count);
    // The length is set before the copy, so the buffer already counts these frames as its content
    // when copyPcmData fills it. With no frames the copy is skipped and an empty buffer is
    // returned.
    buffer.setFrameLength(count);
    if (count != 0) {
        const int status = sampleBuffer.copyPcmData(0, count, buffer);
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer, const AudioFormat& format,
                                                 std::uint32_t outputSliceFrames) const {
    try {
        // Checked ahead of making the converter, so a bad input rate is reported as
        // conversionFailed and not as failedToCreateConverter. The frame estimate below also
        // divides by this rate.
        vd::media::checkAudioSampleRate(buffer.format().sampleRate());
    } catch (const vd::media::MediaError& error) {
        throw AudioConverterError::conversionFailed(std::string(error.what()));
    }
    auto converter = FormatConverter::make(buffer.format(), format, FormatConverter::Quality::mastering);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const double expected = std::ceil(format.sampleRate() / buffer.format().sampleRate() * buffer.frameLength());
    // Room for the whole expected output plus 4096 frames, capped at the slice size but never
    // under 4096. Ten seconds at 48 kHz, converted to 16 kHz, needs about 164,096 frames; ten
    // minutes would need over 9.6 million and is held to the slice.
    const double capacity = std::max(4096.0, std::min(static_cast<double>(outputSliceFrames), expected + 4096));
    PcmBuffer output = makeBuffer(format, frameCount(capacity));
    std::vector<float> result;
    // Reserving only saves regrowth, so an enormous estimate is left out and the vector grows as
    // frames arrive.
    if (expected < 1e10) result.reserve(static_cast<std::size_t>(expected));

    std::mutex givenLock;
    bool given = false;
    const FormatConverter::InputBlock pull = [&](std::uint32_t,
                                                 FormatConverter::InputStatus& status) -> const PcmBuffer* {
        std::lock_guard guard(givenLock);
        // The whole input is handed over on the first pull. Later pulls report the end of the
        // stream, which is what lets the converter finish and the loop below stop. The caller's
        // buffer is lent by pointer and must stay unchanged until then.
        if (given) {
            status = FormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        given = true;
        status = FormatConverter::InputStatus::haveData;
        return &buffer;
    };
    while (true) {
        // Reset on each round, so frames of the previous round cannot be appended twice.
        output.setFrameLength(0);
        std::string description;
        const auto status = converter->convert(output, pull, description);
        if (status == FormatConverter::Status::error) throw AudioConverterError::conversionFailed(description);
        // Appended before the end is tested, because the round that reports the end of the stream
        // may still carry frames.
        if (output.frameLength() > 0) appendFirstChannel(output, result);
        if (status == FormatConverter::Status::endOfStream) break;
    }
    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " +
                      formatDouble(static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength())));
    }
    return result;
}

}  // namespace vd::speech
