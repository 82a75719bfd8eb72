#include "app/Meetings/Export/MeetingExport.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <system_error>

#include "app/Meetings/Export/CompositionRender.hpp"
#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "app/core/Log.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/Video.hpp"
#include "platform/paths/Files.hpp"
#include "platform/sys/InterruptedWrites.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::MeetingExport {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kChunkFrames = 16384;
constexpr const char* kUnfinished = "The export didn't finish.";
constexpr int kAudioBitRate = 128000;
constexpr long long kVideoBitRate = 2500000;
// The mix is rendered at the player's rate, in stereo.
constexpr CompositionAudio::Format kMixFormat{48000, 2};
// A new file under a name nobody else uses, readable as any saved document.
const media::FileCreation kCreation{true, 0644};

// Thrown out of the encoding loop when the caller cancels.
struct Cancelled {};

// The writer CREATE makes; an encoder the platform lacks is said plainly.
template <typename Create>
auto createWriter(Create create) {
    try {
        return create();
    } catch (const media::MediaError& e) {
        if (e.code() != media::MediaError::Code::unsupportedFormat) throw;
        throw ExportError("This computer can't export that format.");
    }
}

// One gain per audio track of a meeting recorded as two tracks (microphone
// and far end, no mixdown); none for any other meeting, which is already
// one balanced whole.
std::optional<std::vector<float>> trackGains(const StoredMeeting& meeting, const PlaybackComposition& composition,
                                             const Services& services) {
    if (meeting.mixFile || !meeting.systemFile || composition.audioTracks.size() != 2) return std::nullopt;
    // The two tracks are read side by side: decoding a long recording to
    // 16 kHz is most of an audio export's time.
    vd::exec::TaskGroup<float> measuring;
    for (const PlaybackAudioTrack& track : composition.audioTracks) {
        measuring.spawn(
            [&services, file = track.file] { return services.balanceGain(services.samples(file), kBalanceTarget); });
    }
    return measuring.collect();
}

// Frames of the mix at a time of the recording.
std::int64_t frameAt(const CompositionAudio& audio, double seconds) { return audio.frameAt(mediaTicks(seconds)); }

// Encodes the mix from START to END seconds as AAC in a new M4A file at
// PATH.
void encodeAudio(CompositionAudio& audio, double start, double end, const fs::path& path,
                 const vd::exec::CancelToken& cancel) {
    media::AudioWriterSettings settings;
    settings.container = media::AudioWriterSettings::Container::m4a;
    settings.codec = media::AudioWriterSettings::Codec::aac;
    settings.sampleRate = audio.format().sampleRate;
    settings.channels = audio.format().channels;
    settings.bitRate = kAudioBitRate;
    const auto writer = createWriter([&] { return media::AudioWriter::create(path, settings, kCreation); });
    const std::int64_t last = std::min(audio.length(), frameAt(audio, end));
    audio.seek(frameAt(audio, start));
    std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) * settings.channels);
    while (audio.position() < last) {
        if (cancel.isCancelled()) throw Cancelled();
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(last - audio.position(), kChunkFrames));
        const std::size_t got = audio.read(chunk.data(), wanted);
        if (got == 0) break;
        writer->write(chunk.data(), got);
    }
    writer->finish();
}

// Encodes the canvas at 15 frames a second with the mix beside it, from
// START to END seconds, as H.264 and AAC in a new MPEG-4 file at PATH.
void encodeVideo(const PlaybackComposition& composition, CompositionAudio& audio, double start, double end,
                 const fs::path& path, const vd::exec::CancelToken& cancel) {
    media::VideoWriterSettings settings;
    settings.codec = media::VideoWriterSettings::Codec::h264;
    settings.sound =
        media::VideoWriterSettings::Sound{audio.format().sampleRate, audio.format().channels, kAudioBitRate};
    settings.width = CompositionFrames::kWidth;
    settings.height = CompositionFrames::kHeight;
    settings.expectedFrameRate = PlaybackComposition::kFramesPerSecond;
    settings.bitRate = kVideoBitRate;
    settings.allowFrameReordering = true;
    settings.realTime = false;
    settings.everyCore = true;
    settings.fragmented = false;
    const auto writer = createWriter([&] { return media::VideoWriter::create(path, settings, kCreation); });
    CompositionFrames frames(composition);
    const std::int64_t last = std::min(audio.length(), frameAt(audio, end));
    const std::int64_t first = frameAt(audio, start);
    audio.seek(first);
    std::vector<float> chunk;
    const double span = end - start;
    const auto count = static_cast<long long>(std::ceil(span * PlaybackComposition::kFramesPerSecond - 1e-9));
    const auto offsetOf = [](long long k) { return static_cast<double>(k) / PlaybackComposition::kFramesPerSecond; };
    // The next picture is drawn on another thread while this one is
    // encoded: decoding and scaling the clips would otherwise hold up the
    // encoder's threads.
    std::vector<std::uint8_t> canvases[2] = {std::vector<std::uint8_t>(CompositionFrames::kBytes),
                                             std::vector<std::uint8_t>(CompositionFrames::kBytes)};
    auto& executor = vd::exec::Executor::shared();
    const auto draw = [&](long long k) {
        return executor.submit([&frames, &canvases, k, at = mediaTicks(start + offsetOf(k))] {
            frames.render(at, canvases[k % 2].data());
        });
    };
    std::future<void> drawing;
    // Whatever ends the loop, the drawing in flight finishes before the
    // frames and canvases it uses go.
    struct Settle {
        vd::exec::Executor& executor;
        std::future<void>& drawing;
        ~Settle() {
            if (!drawing.valid()) return;
            try {
                executor.waitFor(drawing);
            } catch (...) {
            }
        }
    } settle{executor, drawing};
    if (count > 0) drawing = draw(0);
    writer->startSession(0);
    for (long long k = 0; k < count; ++k) {
        if (cancel.isCancelled()) throw Cancelled();
        executor.waitFor(drawing);
        if (k + 1 < count) drawing = draw(k + 1);
        const std::vector<std::uint8_t>& canvas = canvases[k % 2];
        writer->append(
            {canvas.data(), CompositionFrames::kWidth, CompositionFrames::kHeight, CompositionFrames::kStride},
            offsetOf(k));
        // The sound up to the end of this picture, so both streams advance together.
        const double until = std::min(span, offsetOf(k + 1));
        const std::int64_t target = std::min(last, first + frameAt(audio, until));
        while (audio.position() < target) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::int64_t>(target - audio.position(), kChunkFrames));
            chunk.resize(wanted * static_cast<std::size_t>(audio.format().channels));
            const std::size_t got = audio.read(chunk.data(), wanted);
            if (got == 0) break;
            writer->appendAudio(chunk.data(), got);
        }
    }
    writer->endSession(span);
    writer->finish();
}

}  // namespace

const char* kindName(Plan::Kind kind) { return kind == Plan::Kind::video ? "video" : "audio"; }

std::string filename(const std::string& title, Plan::Kind kind) {
    std::string name = unicode::trimWhitespace(title);
    if (name.empty()) name = "Meeting";
    // Whole characters are compared: a slash carrying a combining mark is
    // another character and stays.
    std::string out;
    for (const std::string& character : unicode::characters(name)) {
        out += (character == "/" || character == ":") ? "-" : character;
    }
    return out + (kind == Plan::Kind::video ? ".mp4" : ".m4a");
}

Plan run(const StoredMeeting& meeting, const fs::path& folder, const fs::path& destination, const Services& services,
         const vd::exec::CancelToken& cancel) {
    // The tracks are read several times over (their header, their balance,
    // the mix): a compaction running meanwhile removes none of them before
    // the export is done.
    const auto tracks = MeetingStore::holdAudio(folder, meeting);
    const MeetingPlaybackAsset::Result asset = MeetingPlaybackAsset::build(tracks->meeting(), folder, tracks->audio());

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

    // An export to the same file cut short before (the program killed while
    // it wrote) left its temporary beside it, in a folder of the user's that
    // no other sweep of ours looks into.
    if (const int swept = sys::sweepInterruptedWritesOf(destination); swept > 0) {
        Log::line("export: removed " + std::to_string(swept) + " unfinished temporary file(s) of " +
                  destination.string());
    }
    try {
        // Under a name hidden from file views that nobody else picks.
        paths::writeThroughTemporary(destination, [&](const fs::path& side) {
            CompositionAudio mix(asset.item, kMixFormat, gains.value_or(std::vector<float>{}));
            if (asset.hasVideo) {
                plan.kind = Plan::Kind::video;
                encodeVideo(asset.item, mix, plan.start, plan.end, side, cancel);
            } else {
                encodeAudio(mix, plan.start, plan.end, side, cancel);
            }
        });
    } catch (...) {
        try {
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
