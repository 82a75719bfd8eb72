// Reading a recorded track as 16 kHz mono samples.

#include <cstdio>
#include <exception>
#include <string>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/FormatConverter.hpp"

namespace vd::app {
namespace {

// Room beyond the expected length for the converter's edges.
constexpr std::uint32_t kSlackFrames = 1024;

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

}  // namespace

// Fills the caller's buffer, which is reused from call to call, and returns a copy of its first
// channel. An empty result means the end of the file, which is what stops the loop in samples.
std::vector<float> FinalizeEngine::read(media::AudioFile& file, media::PcmBuffer& buffer, std::uint32_t max) {
    // Reading until the file itself says it is done: the length of a
    // compressed file is only the container's estimate.
    if (file.read(buffer, max) == 0) return {};
    return buffer.copyFirstChannel();
}

std::vector<float> FinalizeEngine::samples(const std::filesystem::path& path) {
    media::AudioFile file = media::AudioFile::openForReading(path);
    const media::AudioFormat& source = file.processingFormat();
    // Checked before any buffer or converter is made, so an unusable rate is reported by its value
    // and not as a general conversion failure.
    if (!media::AudioFormat::isAudioSampleRate(source.sampleRate())) {
        throw FinalizeEngineError(FinalizeEngineError::Code::conversionUnavailable,
                                  "Can't convert " + path.filename().string() + ": its sample rate of " +
                                      rateText(source.sampleRate()) + " Hz is not one audio uses");
    }
    const auto target = media::AudioFormat::makeFloat(kSampleRate, 1);
    auto input = media::PcmBuffer::make(source, kReadChunkFrames);
    if (!target || !input) throw FinalizeEngineError::readBufferUnavailable();

    const double ratio = kSampleRate / source.sampleRate();
    std::vector<float> out;
    // Only a reservation: the length may be an estimate, and the vector still grows if more
    // samples arrive.
    out.reserve(media::outputFramesToReserve(file.length(), source.sampleRate(), kSampleRate) + kSlackFrames);

    // A file already in the target format is copied chunk by chunk without a converter.
    if (source == *target) {
        for (auto chunk = read(file, *input, kReadChunkFrames); !chunk.empty();
             chunk = read(file, *input, kReadChunkFrames)) {
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }

    auto converter = media::FormatConverter::make(source, *target);
    // Sized for one input chunk after conversion: at 48 kHz the ratio is 1/3, so a third of the
    // chunk's frames plus the slack.
    auto output = media::PcmBuffer::make(*target, static_cast<std::uint32_t>(ratio * kReadChunkFrames) + kSlackFrames);
    if (!converter || !output) {
        throw FinalizeEngineError(FinalizeEngineError::Code::conversionUnavailable,
                                  "Can't convert " + path.filename().string());
    }
    // Holds an exception thrown while reading, so that it doesn't pass through the converter's own
    // code; the loop below throws it again.
    std::exception_ptr readError;
    bool exhausted = false;
    const media::FormatConverter::InputBlock feed =
        [&](std::uint32_t, media::FormatConverter::InputStatus& status) -> const media::PcmBuffer* {
        using InputStatus = media::FormatConverter::InputStatus;
        // Once reading has ended or failed, further calls only repeat the end of the stream and
        // don't touch the file.
        if (readError || exhausted) {
            status = InputStatus::endOfStream;
            return nullptr;
        }
        try {
            if (file.read(*input, kReadChunkFrames) > 0) {
                status = InputStatus::haveData;
                // The converter gets a pointer to the one shared input buffer, whose contents the
                // next call overwrites.
                return &*input;
            }
        } catch (...) {
            readError = std::current_exception();
        }
        exhausted = true;
        status = InputStatus::endOfStream;
        return nullptr;
    };
    for (;;) {
        std::string error;
        const auto status = converter->convert(*output, feed, error);
        if (status == media::FormatConverter::Status::error) {
            throw FinalizeEngineError(
                FinalizeEngineError::Code::conversionUnavailable,
                "Can't convert " + path.filename().string() + (error.empty() ? "" : ": " + error));
        }
        // Comes before the output is used: the feed reports a failed read as the end of the
        // stream, and without this line a cut-off track would pass for a complete one.
        if (readError) std::rethrow_exception(readError);
        const auto chunk = output->copyFirstChannel();
        out.insert(out.end(), chunk.begin(), chunk.end());
        // Tested after the append, because the final call can still deliver the last converted
        // samples.
        if (status == media::FormatConverter::Status::endOfStream) return out;
    }
}

}  // namespace vd::app
