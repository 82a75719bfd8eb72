/*
 * Turns a stored meeting into one M4A file: the playback asset gives the duration, the meeting's
 * trim narrows it, and the resulting seconds become frame numbers streamed through an AAC writer.
 * The writer fills a hidden file beside the destination, which takes the destination's name only
 * once it is finished, so a failed or cancelled encoding leaves no partial file under that name.
 * Standard exceptions and cancellation during the encoding reach the caller as ExportError; what
 * the preparation before it throws passes through unchanged.
 */
#include "app/Meetings/MeetingExport.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "app/Meetings/MeetingPlaybackAsset.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::MeetingExport {

namespace fs = std::filesystem;

namespace {

// The buffer's capacity in frames: about 0.34 s of audio at 48 kHz.
constexpr std::uint32_t kChunkFrames = 16384;
// Stands in for a cancellation and for an exception whose own text is empty.
constexpr const char* kUnfinished = "The export didn't finish.";

// Thrown out of the encoding loop when the caller cancels.
struct Cancelled {};

// A name beside DESTINATION that nobody else picks, hidden from file views.
fs::path sideFile(const fs::path& destination) {
    // Staying in the destination's folder lets the final rename work within one file system; the
    // random part keeps two exports to the same destination apart.
    return destination.parent_path() /
           ("." + destination.filename().string() + "." + crypto::Uuid::random().uuidString() + ".part");
}

// One gain per audio track of a meeting recorded as two tracks (microphone
// and far end, no mixdown); none for any other meeting, which is already
// one balanced whole.
std::optional<std::vector<float>> trackGains(const StoredMeeting& meeting, const PlaybackComposition& composition,
                                             const Services& services) {
    if (meeting.mixFile || !meeting.systemFile || composition.audioTracks.size() != 2) return std::nullopt;
    std::vector<float> gains;
    for (const PlaybackAudioTrack& track : composition.audioTracks) {
        // The gains keep the order of audioTracks; run() applies the first.
        gains.push_back(services.balanceGain(services.samples(track.file), kBalanceTarget));
    }
    return gains;
}

// Encodes frames [FIRST, LAST) of the main audio file, scaled by GAIN, into
// a new M4A file at PATH.
void encodeAudio(media::AudioFile& audio, std::int64_t first, std::int64_t last, float gain, const fs::path& path,
                 const vd::exec::CancelToken& cancel) {
    const media::AudioFormat& format = audio.processingFormat();
    auto buffer = media::PcmBuffer::make(format, kChunkFrames);
    if (!buffer) throw ExportError("The meeting couldn't be prepared for export.");
    media::AudioWriterSettings settings;
    settings.container = media::AudioWriterSettings::Container::m4a;
    settings.codec = media::AudioWriterSettings::Codec::aac;
    settings.sampleRate = static_cast<int>(std::lround(format.sampleRate()));
    settings.channels = format.channelCount();
    // 64 kbit/s a channel up to a ceiling: mono gets 64000, stereo 128000, four channels or more
    // 256000.
    settings.bitRate = std::min(64000 * settings.channels, 256000);
    std::unique_ptr<media::AudioWriter> writer;
    try {
        writer = media::AudioWriter::create(path, settings, media::FileCreation{true, 0644});
    } catch (const media::MediaError& e) {
        // Only an unsupported format gets its own wording; other media errors travel on to run(),
        // which wraps their text.
        if (e.code() != media::MediaError::Code::unsupportedFormat) throw;
        throw ExportError("This computer can't export that format.");
    }
    // Declared outside the callback so that its storage is reused from block to block.
    std::vector<float> scaled;
    streamAudioFrames(audio, *buffer, first, last, [&](const float* interleaved, std::uint32_t frames) {
        if (cancel.isCancelled()) throw Cancelled();
        const float* samples = interleaved;
        // At unit gain the block goes to the writer without a copy. Otherwise every interleaved
        // value is scaled, frames times channels: 16384 stereo frames are 32768 floats.
        if (gain != 1.0f) {
            scaled.assign(interleaved, interleaved + static_cast<std::size_t>(frames) * settings.channels);
            for (float& s : scaled) s *= gain;
            samples = scaled.data();
        }
        writer->write(samples, frames);
    });
    // Catches a cancel that came after the last block, or with a range so empty that the callback
    // never ran, before the file is completed.
    if (cancel.isCancelled()) throw Cancelled();
    writer->finish();
}

}  // namespace

const char* kindName(Plan::Kind kind) { return kind == Plan::Kind::video ? "video" : "audio"; }

std::string filename(const std::string& title, Plan::Kind kind) {
    std::string name = unicode::trimWhitespace(title);
    // Tested after trimming, so a title of nothing but white space also becomes "Meeting".
    if (name.empty()) name = "Meeting";
    // Whole characters are compared: a slash carrying a combining mark is
    // another character and stays.
    std::string out;
    for (const std::string& character : unicode::characters(name)) {
        // "Q1/Q2: plan" becomes "Q1-Q2- plan".
        out += (character == "/" || character == ":") ? "-" : character;
    }
    return out + (kind == Plan::Kind::video ? ".mp4" : ".m4a");
}

Plan run(const StoredMeeting& meeting, const fs::path& folder, const fs::path& destination, const Services& services,
         const vd::exec::CancelToken& cancel) {
    const fs::path audio = MeetingLibrary::audioURL(folder, meeting);
    const MeetingPlaybackAsset::Result asset = MeetingPlaybackAsset::build(meeting, folder, audio);

    Plan plan;
    plan.kind = Plan::Kind::audio;
    plan.start = 0;
    plan.end = asset.duration;
    if (meeting.trim) {
        meeting.trim->validate(asset.duration);
        plan.start = meeting.trim->start;
        plan.end = std::min(asset.duration, meeting.trim->end);
    }

    const auto gains = trackGains(meeting, asset.item, services);

    const fs::path side = sideFile(destination);
    try {
        auto reader = media::AudioFile::openForReading(audio);
        const double rate = reader.processingFormat().sampleRate();
        // A validated range over a finite duration: both frame numbers fit.
        const auto first = static_cast<std::int64_t>(std::llround(plan.start * rate));
        // Held to the frames the reader reports, because plan.end is derived from the asset and
        // not from this file.
        const std::int64_t last = std::min(reader.length(), static_cast<std::int64_t>(std::llround(plan.end * rate)));
        encodeAudio(reader, first, last, gains ? gains->front() : 1.0f, side, cancel);
        // The writer has finished and been destroyed by now, so the file is complete. On POSIX
        // systems the rename replaces an older export in one step.
        fs::rename(side, destination);
    } catch (...) {
        // The error_code form keeps a failed removal from throwing here and hiding the error that
        // ended the export.
        std::error_code ignored;
        fs::remove(side, ignored);
        try {
            // Rethrown only to sort it by type. Cancelled is no std::exception, so it needs its
            // own handler.
            throw;
        } catch (const Cancelled&) {
            throw ExportError(kUnfinished);
        } catch (const ExportError&) {
            throw;
        } catch (const std::exception& e) {
            throw ExportError(*e.what() ? e.what() : kUnfinished);
        }
    }
    return plan;
}

}  // namespace vd::app::MeetingExport
