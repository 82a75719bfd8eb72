#include "speech/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/media/FormatConverter.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/sys/Memory.hpp"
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

// A header can declare any rate; one far outside what audio uses would make
// the buffers sized by it (a second of input, the converter's tables, the
// output) enormous, so it is refused before anything is allocated.
void checkSourceRate(double rate) {
    if (AudioFormat::isAudioSampleRate(rate)) return;
    throw AudioConverterError::conversionFailed("The audio declares a sample rate of " + formatDouble(rate) +
                                                " Hz; audio uses " + formatDouble(AudioFormat::minAudioSampleRate) +
                                                " to " + formatDouble(AudioFormat::maxAudioSampleRate) + " Hz.");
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

bool isMonoFloat(const AudioFormat& format) {
    return format.channelCount() == 1 && format.commonFormat() == vd::media::SampleFormat::float32;
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat ? *targetFormat : monoFloatFormat(16000.0)), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : targetFormat_(monoFloatFormat(sampleRate)), debug_(debug) {}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    return format.sampleRate() == targetFormat_.sampleRate() && format.channelCount() == targetFormat_.channelCount() &&
           format.commonFormat() == targetFormat_.commonFormat() &&
           format.isInterleaved() == targetFormat_.isInterleaved();
}

std::vector<float> AudioConverter::extractFloatArray(const PcmBuffer& buffer) { return buffer.copyFirstChannel(); }

std::vector<float> AudioConverter::streamResample(const AudioFormat& source, double toRate,
                                                  std::int64_t expectedInputFrames,
                                                  const ChunkProducer& nextChunk) const {
    std::vector<float> result;
    const double fromRate = source.sampleRate();
    result.reserve(vd::media::outputFramesToReserve(expectedInputFrames, fromRate, toRate) + 4096);
    vd::sys::preferLargePages(result.data(), result.capacity() * sizeof(float));

    if (fromRate == toRate && isMonoFloat(source)) {
        while (auto chunk = nextChunk()) {
            const auto* samples = reinterpret_cast<const float*>(chunk->planes[0]);
            result.insert(result.end(), samples, samples + chunk->frames);
        }
        return result;
    }

    // One converter for the whole input: channels are averaged and the rate
    // changed in one pass, writing straight into the result.
    auto target = AudioFormat::makeFloat(toRate, 1);
    if (!target) throw AudioConverterError::failedToCreateSourceFormat();
    const auto quality = fromRate == toRate ? FormatConverter::Quality::standard : FormatConverter::Quality::mastering;
    auto converter = FormatConverter::make(source, *target, quality);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const std::size_t step =
        source.isInterleaved() ? source.bytesPerFrame() : vd::media::bytesPerSample(source.commonFormat());
    const int planes = source.isInterleaved() ? 1 : source.channelCount();
    // Grows the result by room for up to `frames` output frames and
    // returns where they go.
    auto room = [&](std::uint64_t frames, std::uint8_t** out) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, kSliceFrames * 4ull));
        result.resize(result.size() + n);
        out[0] = reinterpret_cast<std::uint8_t*>(result.data() + result.size() - n);
        return n;
    };
    try {
        while (auto chunk = nextChunk()) {
            while (chunk->frames > 0) {
                std::uint8_t* out[1];
                const std::uint32_t capacity = room(converter->maxOutputFrames(chunk->frames), out);
                const auto progress = converter->push(chunk->planes, chunk->frames, out, capacity);
                result.resize(result.size() - (capacity - progress.produced));
                if (progress.consumed == 0) throw AudioConverterError::failedToCreateBuffer();
                for (int p = 0; p < planes; ++p) chunk->planes[p] += step * progress.consumed;
                chunk->frames -= progress.consumed;
            }
        }
        while (true) {
            std::uint8_t* out[1];
            const std::uint32_t capacity = room(std::max<std::uint64_t>(converter->maxOutputFrames(0), 4096), out);
            const std::uint32_t got = converter->flush(out, capacity);
            result.resize(result.size() - (capacity - got));
            if (got == 0) break;
        }
    } catch (const vd::media::MediaError& error) {
        if (error.code() != vd::media::MediaError::Code::conversionFailed) throw;
        throw AudioConverterError::conversionFailed(std::string(error.what()));
    }

    if (debug_) {
        const double n = static_cast<double>(expectedInputFrames);
        logger_.debug("Audio resample: " + std::to_string(expectedInputFrames) + " samples → " +
                      std::to_string(result.size()) +
                      " samples, ratio: " + formatDouble(static_cast<double>(result.size()) / std::max(n, 1.0)));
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
    checkSourceRate(rate);
    // About a second per read, one buffer for the whole file.
    const auto chunkFrames = static_cast<std::uint32_t>(std::max(rate, 4096.0));
    PcmBuffer buffer = makeBuffer(format, chunkFrames);

    bool dataRead = false;
    const ChunkProducer produce = [&]() -> std::optional<Chunk> {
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
        Chunk chunk;
        for (int p = 0; p < buffer.planeCount(); ++p) chunk.planes[p] = buffer.plane(p);
        chunk.frames = read;
        return chunk;
    };
    const std::int64_t expected = std::max<std::int64_t>(file.length() - file.framePosition(), 0);
    return streamResample(format, targetFormat_.sampleRate(), expected, produce);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate()) return {samples.begin(), samples.end()};
    checkSourceRate(sampleRate);
    const auto source = AudioFormat::makeFloat(sampleRate, 1);
    if (!source) throw AudioConverterError::failedToCreateSourceFormat();
    std::size_t position = 0;
    const ChunkProducer produce = [&]() -> std::optional<Chunk> {
        if (position >= samples.size()) return std::nullopt;
        const std::size_t end = std::min<std::size_t>(position + kSliceFrames, samples.size());
        Chunk chunk;
        chunk.planes[0] = reinterpret_cast<const std::uint8_t*>(samples.data() + position);
        chunk.frames = static_cast<std::uint32_t>(end - position);
        position = end;
        return chunk;
    };
    return streamResample(*source, targetFormat_.sampleRate(), static_cast<std::int64_t>(samples.size()), produce);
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
    checkSourceRate(buffer.format().sampleRate());
    auto converter = FormatConverter::make(buffer.format(), format, FormatConverter::Quality::mastering);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const double expected = std::ceil(format.sampleRate() / buffer.format().sampleRate() * buffer.frameLength());
    const double capacity = std::max(4096.0, std::min(static_cast<double>(outputSliceFrames), expected + 4096));
    PcmBuffer output = makeBuffer(format, frameCount(capacity));
    std::vector<float> result;
    if (expected < 1e10) result.reserve(static_cast<std::size_t>(expected));

    std::mutex givenLock;
    bool given = false;
    const FormatConverter::InputBlock pull = [&](std::uint32_t,
                                                 FormatConverter::InputStatus& status) -> const PcmBuffer* {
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

}  // namespace vd::speech
