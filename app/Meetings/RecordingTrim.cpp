/*
 * Applies a start and end in seconds to a recording's transcript, playback position and audio.
 * Transcript cuts compare whole milliseconds, while the audio cut counts frames at the source's
 * own sample rate. The range is checked against a duration only in the audio export, which takes
 * that duration from the source file; the transcript functions use the range as it stands. The
 * source is only read, and the cut goes to a separate WAV file.
 */
#include "app/Meetings/RecordingTrim.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "platform/json/Json.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioWriter.hpp"

namespace vd::app {
namespace {

constexpr std::uint32_t kChunkFrames = 16384;

// Seconds × SCALE, rounded half away from zero.
std::int64_t scaled(double seconds, double scale) { return static_cast<std::int64_t>(std::llround(seconds * scale)); }

const char* messageFor(RecordingTrim::TrimError::Code code) {
    switch (code) {
        case RecordingTrim::TrimError::Code::invalidRange:
            return "Choose an end after the start, within the recording.";
        case RecordingTrim::TrimError::Code::unreadableAudio:
            return "The recording couldn't be read. The original has not changed.";
    }
    return "";
}

}  // namespace

VD_JSON_FIELDS(RecordingTrim, json::field("start", &RecordingTrim::start), json::field("end", &RecordingTrim::end))

RecordingTrim::TrimError::TrimError(Code code) : std::runtime_error(messageFor(code)), code_(code) {}

void RecordingTrim::validate(double duration) const {
    // The end may overshoot by 0.01 s, so a duration rounded up elsewhere still passes. With the
    // 0.1 s minimum length, at least about 0.09 s of real audio remains after the export clamps
    // the end.
    const bool ok = std::isfinite(start) && std::isfinite(end) && std::isfinite(duration) && start >= 0 &&
                    end <= duration + 0.01 && end - start >= 0.1;
    if (!ok) throw TrimError(TrimError::Code::invalidRange);
}

std::vector<LiveSegment> RecordingTrim::kept(const std::vector<LiveSegment>& segments) const {
    const std::int64_t s = scaled(start, 1000), e = scaled(end, 1000);
    std::vector<LiveSegment> out;
    for (const auto& segment : segments) {
        // Only segments wholly inside the range stay. With a start of 1.5 s, one running from 1400
        // to 3000 ms is dropped, not shortened.
        if (segment.startMs >= s && segment.endMs <= e) out.push_back(segment);
    }
    return out;
}

std::vector<LiveSegment> RecordingTrim::segments(const std::vector<LiveSegment>& segments) const {
    const std::int64_t s = scaled(start, 1000);
    auto out = kept(segments);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Renumbered from 0 without gaps, and times count from the cut: with a start of 1.5 s,
        // 2000–3200 ms becomes 500–1700 ms.
        out[i].seq = static_cast<std::int64_t>(i);
        out[i].startMs -= s;
        out[i].endMs -= s;
    }
    return out;
}

double RecordingTrim::keptFraction(double time, const RecordingTrim* trim, double duration) {
    const double span = trim ? trim->end - trim->start : duration;
    // Written as a negation so that NaN also gives 0, as does the offset test below. For a trim of
    // 10–30 s, time 15 gives 5 / 20 = 0.25, time 5 gives 0 and time 40 gives 1.
    if (!(span > 0)) return 0;
    double offset = trim ? time - trim->start : time;
    if (!(offset >= 0)) offset = 0;
    if (offset > span) offset = span;
    return offset / span;
}

void RecordingTrim::exportAudio(const std::filesystem::path& source, const std::filesystem::path& destination) const {
    auto reader = media::AudioFile::openForReading(source);
    const auto& format = reader.processingFormat();
    const double rate = format.sampleRate();
    const std::int64_t frames = reader.length();
    // Runs before the destination is created, so a bad range leaves that path untouched.
    validate(static_cast<double>(frames) / rate);
    const std::int64_t first = scaled(start, rate);
    // The tolerated overshoot has no frames behind it: for 10 s at 16000 Hz, an end of 10.01 gives
    // 160160 and is held to 160000.
    const std::int64_t last = std::min(frames, scaled(end, rate));
    auto buffer = media::PcmBuffer::make(format, kChunkFrames);
    if (!buffer) throw TrimError(TrimError::Code::unreadableAudio);

    // From here on a failure leaves no partial file behind.
    try {
        media::AudioWriterSettings settings;
        settings.container = media::AudioWriterSettings::Container::wav;
        settings.codec = media::AudioWriterSettings::Codec::pcm16;
        settings.sampleRate = static_cast<int>(std::lround(rate));
        settings.channels = format.channelCount();
        auto writer = media::AudioWriter::create(destination, settings);
        // The reader streams front to back: frames before the range are read
        // and dropped.
        std::int64_t skip = first;
        while (skip > 0) {
            const auto got =
                reader.read(*buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(skip, kChunkFrames)));
            // An empty read means the audio ended early; without this throw the loop would never
            // finish.
            if (got == 0) throw TrimError(TrimError::Code::unreadableAudio);
            skip -= got;
        }
        const int channels = format.channelCount();
        std::vector<float> interleaved;
        std::int64_t remaining = last - first;
        while (remaining > 0) {
            const auto got =
                reader.read(*buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, kChunkFrames)));
            if (got == 0) throw TrimError(TrimError::Code::unreadableAudio);
            interleaved.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                const float* plane = buffer->floatChannelData(c);
                // The reader fills one plane per channel, the writer takes frames with channels
                // side by side: in stereo, frame 3 of channel 1 lands at index 7.
                for (std::uint32_t f = 0; f < got; ++f) interleaved[f * channels + c] = plane[f];
            }
            writer->write(interleaved.data(), got);
            remaining -= got;
        }
        writer->finish();
    } catch (...) {
        std::error_code ignored;
        // The error-code overload keeps a failed removal from replacing the exception rethrown
        // below.
        std::filesystem::remove(destination, ignored);
        throw;
    }
}

}  // namespace vd::app
