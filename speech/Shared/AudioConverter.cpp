#include "speech/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "platform/media/FormatConverter.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

using vd::media::AudioFormat;
using vd::media::FormatConverter;
using vd::media::PcmBuffer;

namespace {

constexpr std::uint32_t kSliceFrames = 1'048'576;
constexpr double kMaxFrames = 4294967295.0;

AudioFormat monoFloatFormat(double rate) {
    auto format = AudioFormat::makeFloat(rate, 1);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    return *format;
}

// A frame count that must fit in 32 bits.
std::uint32_t frameCount(double frames) {
    if (!(frames >= 0) || frames > kMaxFrames) throw AudioConverterError::failedToCreateBuffer();
    return static_cast<std::uint32_t>(frames);
}

PcmBuffer makeBuffer(const AudioFormat& format, std::uint32_t capacity) {
    auto buffer = PcmBuffer::make(format, capacity);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    return std::move(*buffer);
}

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

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    return format.sampleRate() == targetFormat_.sampleRate() && format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() && format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::extractFloatArray(const PcmBuffer& buffer) {
    return buffer.copyFirstChannel();
}

std::vector<float> AudioConverter::streamResample(double fromRate, double toRate, std::int64_t expectedInputFrames,
                                                  std::uint32_t maxChunkFrames, const ChunkProducer& nextChunk) const {
    std::vector<float> result;
    // The expected length is the file's own claim: room for the first ten
    // minutes at most, the rest as the samples really arrive.
    const double reserve = std::ceil(toRate / fromRate * static_cast<double>(std::max<std::int64_t>(expectedInputFrames, 0))) + 4096;
    result.reserve(static_cast<std::size_t>(std::min(reserve, toRate * 600.0)));

    if (fromRate == toRate) {
        while (auto chunk = nextChunk()) result.insert(result.end(), chunk->begin(), chunk->end());
        return result;
    }

    auto source = AudioFormat::makeFloat(fromRate, 1);
    auto target = AudioFormat::makeFloat(toRate, 1);
    if (!source || !target) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = FormatConverter::make(*source, *target, FormatConverter::Quality::mastering);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const std::uint32_t inCapacity = std::max<std::uint32_t>(maxChunkFrames, 1);
    const std::uint32_t outCapacity = frameCount(std::ceil(toRate / fromRate * inCapacity) + 4096);
    PcmBuffer input = makeBuffer(*source, inCapacity);
    PcmBuffer output = makeBuffer(*target, outCapacity);

    // State shared with the input callback.
    std::mutex exhaustedLock, errorLock;
    bool exhausted = false;
    std::exception_ptr pendingError;
    auto setExhausted = [&] {
        std::lock_guard guard(exhaustedLock);
        exhausted = true;
    };
    auto setError = [&](std::exception_ptr e) {
        std::lock_guard guard(errorLock);
        pendingError = std::move(e);
    };

    const FormatConverter::InputBlock pull = [&](std::uint32_t, FormatConverter::InputStatus& status) -> const PcmBuffer* {
        status = FormatConverter::InputStatus::endOfStream;
        {
            std::lock_guard guard(exhaustedLock);
            if (exhausted) return nullptr;
        }
        while (true) {
            std::optional<std::span<const float>> chunk;
            try {
                chunk = nextChunk();
            } catch (...) {
                setError(std::current_exception());
                setExhausted();
                return nullptr;
            }
            if (!chunk) {
                setExhausted();
                return nullptr;
            }
            if (chunk->empty()) continue;
            float* data = input.floatChannelData(0);
            if (chunk->size() > input.frameCapacity() || !data) {
                setError(std::make_exception_ptr(AudioConverterError::failedToCreateBuffer()));
                setExhausted();
                return nullptr;
            }
            std::copy(chunk->begin(), chunk->end(), data);
            input.setFrameLength(static_cast<std::uint32_t>(chunk->size()));
            status = FormatConverter::InputStatus::haveData;
            return &input;
        }
    };

    while (true) {
        output.setFrameLength(0);
        std::string description;
        const auto status = converter->convert(output, pull, description);
        {
            std::lock_guard guard(errorLock);
            if (pendingError) std::rethrow_exception(pendingError);
        }
        if (status == FormatConverter::Status::error) throw AudioConverterError::conversionFailed(description);
        if (output.frameLength() > 0) appendFirstChannel(output, result);
        if (status == FormatConverter::Status::endOfStream) break;
    }

    if (debug_) {
        const double n = static_cast<double>(expectedInputFrames);
        logger_.debug("Audio resample: " + std::to_string(expectedInputFrames) + " samples → " +
                      std::to_string(result.size()) + " samples, ratio: " +
                      formatDouble(static_cast<double>(result.size()) / std::max(n, 1.0)));
    }
    return result;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    auto file = vd::media::AudioFile::openForReading(path);
    return resampleAudioFile(file);
}

std::vector<float> AudioConverter::resampleAudioFile(vd::media::AudioFile& file) const {
    const AudioFormat& format = file.processingFormat();
    const double rate = format.sampleRate();
    const auto chunkFrames = static_cast<std::uint32_t>(std::clamp(rate, 4096.0, 16'777'216.0));
    PcmBuffer buffer = makeBuffer(format, chunkFrames);

    bool dataRead = false;
    std::vector<float> mono;
    const ChunkProducer produce = [&]() -> std::optional<std::span<const float>> {
        // The file's length is an estimate for some compressed formats, so
        // reading goes on until the decoder has nothing more.
        std::uint32_t read = 0;
        try {
            read = file.read(buffer, buffer.frameCapacity());
        } catch (const vd::media::MediaError& error) {
            if (!dataRead) throw;
            logger_.warning("Audio read failed after " + std::to_string(file.framePosition()) +
                            " frames; returning only the audio read so far: " + error.what());
            return std::nullopt;
        }
        if (read == 0) return std::nullopt;
        dataRead = true;
        mono = extractMonoFloat32(buffer);
        return std::span<const float>(mono);
    };
    const std::int64_t expected = std::max<std::int64_t>(file.length() - file.framePosition(), 0);
    return streamResample(rate, targetFormat_.sampleRate(), expected, chunkFrames, produce);
}

std::vector<float> AudioConverter::extractMonoFloat32(const PcmBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    const AudioFormat& format = buffer.format();
    if (format.channelCount() == 1 && format.commonFormat() == vd::media::SampleFormat::float32 &&
        !format.isInterleaved()) {
        return extractFloatArray(buffer);
    }
    auto mono = AudioFormat::makeFloat(format.sampleRate(), 1);
    if (!mono) throw AudioConverterError::failedToCreateSourceFormat();
    auto converter = FormatConverter::make(format, *mono);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    PcmBuffer output = makeBuffer(*mono, buffer.frameCapacity());
    bool given = false;
    const FormatConverter::InputBlock pull = [&](std::uint32_t, FormatConverter::InputStatus& status) -> const PcmBuffer* {
        if (given) {
            status = FormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        given = true;
        status = FormatConverter::InputStatus::haveData;
        return &buffer;
    };
    std::string description;
    if (converter->convert(output, pull, description) == FormatConverter::Status::error) {
        throw AudioConverterError::conversionFailed(description);
    }
    return extractFloatArray(output);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate()) return {samples.begin(), samples.end()};
    const auto slice = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), kSliceFrames));
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate(), slice);
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double fromRate, double toRate,
                                                       std::uint32_t sliceFrames) const {
    std::size_t position = 0;
    const ChunkProducer produce = [&]() -> std::optional<std::span<const float>> {
        if (position >= samples.size()) return std::nullopt;
        const std::size_t end = std::min(position + sliceFrames, samples.size());
        auto chunk = samples.subspan(position, end - position);
        position = end;
        return chunk;
    };
    return streamResample(fromRate, toRate, static_cast<std::int64_t>(samples.size()), sliceFrames, produce);
}

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_, kSliceFrames);
}

std::vector<float> AudioConverter::resampleSampleBuffer(const vd::media::SampleBuffer& sampleBuffer) const {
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
    buffer.setFrameLength(count);
    if (count != 0) {
        const int status = sampleBuffer.copyPcmData(0, count, buffer);
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer, const AudioFormat& format,
                                                 std::uint32_t outputSliceFrames) const {
    if (buffer.format().channelCount() >= 3) return linearResample(buffer, format);

    auto converter = FormatConverter::make(buffer.format(), format, FormatConverter::Quality::mastering);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const double expected = std::ceil(format.sampleRate() / buffer.format().sampleRate() * buffer.frameLength());
    const double capacity = std::max(4096.0, std::min(static_cast<double>(outputSliceFrames), expected + 4096));
    PcmBuffer output = makeBuffer(format, frameCount(capacity));
    std::vector<float> result;
    if (expected < 1e10) result.reserve(static_cast<std::size_t>(expected));

    std::mutex givenLock;
    bool given = false;
    const FormatConverter::InputBlock pull = [&](std::uint32_t, FormatConverter::InputStatus& status) -> const PcmBuffer* {
        std::lock_guard guard(givenLock);
        if (given) {
            status = FormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        given = true;
        status = FormatConverter::InputStatus::haveData;
        return &buffer;
    };
    while (true) {
        output.setFrameLength(0);
        std::string description;
        const auto status = converter->convert(output, pull, description);
        if (status == FormatConverter::Status::error) throw AudioConverterError::conversionFailed(description);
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

std::vector<float> AudioConverter::linearResample(const PcmBuffer& buffer, const AudioFormat& format) const {
    const int channels = buffer.format().channelCount();
    if (!buffer.floatChannelData(0)) throw AudioConverterError::failedToCreateBuffer();
    const std::uint32_t frames = buffer.frameLength();
    const std::size_t stride = buffer.floatStride();
    std::vector<float> mono(frames, 0.0f);
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += buffer.floatChannelData(c)[i * stride];
        mono[i] = scale * sum;
    }
    const double inRate = buffer.format().sampleRate();
    const double outRate = format.sampleRate();
    if (inRate == outRate) return mono;

    const double ratio = inRate / outRate;
    const auto outLength = static_cast<std::size_t>(static_cast<double>(frames) / ratio);
    std::vector<float> out(outLength, 0.0f);
    for (std::size_t i = 0; i < outLength; ++i) {
        const double p = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(p);
        const auto f = static_cast<float>(p - static_cast<double>(k));
        if (k + 1 < frames) {
            out[i] = (1.0f - f) * mono[k] + mono[k + 1] * f;
        } else if (k < frames) {
            out[i] = mono[k];
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " + formatDouble(inRate) +
                      "Hz → " + formatDouble(outRate) + "Hz");
    }
    return out;
}

}  // namespace vd::speech
