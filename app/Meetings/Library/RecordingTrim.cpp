#include "app/Meetings/Library/RecordingTrim.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/json/Json.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioStreamReader.hpp"
#include "platform/media/AudioWriter.hpp"

namespace vd::app {
namespace {

constexpr std::uint32_t kChunkFrames = 16384;

// Seconds × SCALE, rounded half away from zero; none when that is not
// finite or does not fit a 64-bit integer (a stored range is not checked
// before it is read, and llround's result is undefined there).
std::optional<std::int64_t> scaled(double seconds, double scale) {
    const double value = std::round(seconds * scale);
    if (!(value > -9.2e18 && value < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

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
    const bool ok = std::isfinite(start) && std::isfinite(end) && std::isfinite(duration) && start >= 0 &&
                    end <= duration + 0.01 && end - start >= 0.1;
    if (!ok) throw TrimError(TrimError::Code::invalidRange);
}

std::vector<LiveSegment> RecordingTrim::kept(const std::vector<LiveSegment>& segments) const {
    const auto s = scaled(start, 1000), e = scaled(end, 1000);
    std::vector<LiveSegment> out;
    if (!s || !e) return out;
    for (const auto& segment : segments) {
        if (segment.startMs >= *s && segment.endMs <= *e) out.push_back(segment);
    }
    return out;
}

std::vector<LiveSegment> RecordingTrim::clipped(const std::vector<LiveSegment>& segments) const {
    const auto s = scaled(start, 1000), e = scaled(end, 1000);
    std::vector<LiveSegment> out;
    if (!s || !e) return out;
    for (const auto& segment : segments) {
        if (segment.startMs >= *s && segment.endMs <= *e) {
            out.push_back(segment);
            continue;
        }
        const std::int64_t from = std::max(segment.startMs, *s), to = std::min(segment.endMs, *e);
        if (from >= to) continue;
        LiveSegment cut = segment;
        cut.startMs = from;
        cut.endMs = to;
        out.push_back(std::move(cut));
    }
    return out;
}

std::vector<LiveSegment> RecordingTrim::segments(const std::vector<LiveSegment>& segments) const {
    auto out = kept(segments);
    const std::int64_t s = out.empty() ? 0 : *scaled(start, 1000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].seq = static_cast<std::int64_t>(i);
        out[i].startMs -= s;
        out[i].endMs -= s;
    }
    return out;
}

double RecordingTrim::keptFraction(double time, const RecordingTrim* trim, double duration) {
    const double span = trim ? trim->end - trim->start : duration;
    // A bound or time that is not a number, or a span without end, has no
    // meaningful progress.
    if (!(span > 0) || !std::isfinite(span) || !std::isfinite(time)) return 0;
    double offset = trim ? time - trim->start : time;
    if (!(offset >= 0)) offset = 0;
    if (offset > span) offset = span;
    return offset / span;
}

void RecordingTrim::exportAudio(const std::filesystem::path& source, const std::filesystem::path& destination) const {
    // The header gives the rate, the channels and the length; the stream
    // reader then enters the file at the first frame (a WAV file by
    // seeking, a compressed one by decoding and dropping what lies before).
    const auto header = media::AudioFile::openForReading(source);
    const auto& format = header.processingFormat();
    const double rate = format.sampleRate();
    const int channels = format.channelCount();
    const std::int64_t frames = header.length();
    validate(static_cast<double>(frames) / rate);
    // A validated range over a finite duration scales to frames that fit.
    const std::int64_t first = scaled(start, rate).value_or(0);
    const std::int64_t last = std::min(frames, scaled(end, rate).value_or(0));
    const int sampleRate = static_cast<int>(std::lround(rate));
    const auto reader = media::AudioStreamReader::open(source, -1, sampleRate, channels);
    std::vector<float> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(channels));
    } catch (const std::bad_alloc&) {
        throw TrimError(TrimError::Code::unreadableAudio);
    }

    // From here on a failure leaves no partial file behind.
    try {
        media::AudioWriterSettings settings;
        settings.container = media::AudioWriterSettings::Container::wav;
        settings.codec = media::AudioWriterSettings::Codec::pcm16;
        settings.sampleRate = sampleRate;
        settings.channels = channels;
        auto writer = media::AudioWriter::create(destination, settings);
        reader->seek(first);
        for (std::int64_t remaining = last - first; remaining > 0;) {
            const auto got =
                reader->read(buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, kChunkFrames)));
            if (got == 0) throw TrimError(TrimError::Code::unreadableAudio);
            writer->write(buffer.data(), got);
            remaining -= static_cast<std::int64_t>(got);
        }
        writer->finish();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        throw;
    }
}

}  // namespace vd::app
