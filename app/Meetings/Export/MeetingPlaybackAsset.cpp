/*
 * Turns a stored meeting into a timeline of audio tracks, placed clips and picture instructions,
 * measured in whole ticks. The main audio sets the length, a longer far end extends it, and the
 * clips are then laid out in order of start behind a moving cursor. When a clip is placed, the
 * instructions run without gap or overlap from 0 to the end. The matrix helpers work out where
 * each placed clip lands on the canvas.
 */
#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/media/AudioFormat.hpp"
#include "platform/media/MediaProbe.hpp"

namespace vd::app {

namespace fs = std::filesystem;

// Rounds to the nearest tick. SECONDS must be finite and its ticks must fit 64 bits, since llround
// has no defined result otherwise.
MediaTicks mediaTicks(double seconds) {
    return static_cast<MediaTicks>(std::llround(seconds * static_cast<double>(kMediaTicksPerSecond)));
}

double mediaSeconds(MediaTicks ticks) { return static_cast<double>(ticks) / static_cast<double>(kMediaTicksPerSecond); }

// Applies this transform first and N second; a point maps to (a*x + c*y + tx, b*x + d*y + ty). The
// order matters: a move by 10 and then a scale by 2 gives tx = 10 * 2 = 20, while the reverse
// gives 10.
PlaybackTransform PlaybackTransform::then(const PlaybackTransform& n) const {
    return {a * n.a + b * n.c, a * n.b + b * n.d,          c * n.a + d * n.c,
            c * n.b + d * n.d, tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

// The container's display matrix holds a, b and c, d, tx, ty in 16.16
// fixed point at places 0, 1, 3, 4, 6, 7.
PlaybackTransform displayTransform(const std::array<std::int32_t, 9>& m) {
    // In 16.16 the integer 65536 is 1.0 and -65536 is -1.0.
    const auto fixed = [](std::int32_t v) { return static_cast<double>(v) / 65536.0; };
    return {fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
}

namespace {

struct Bounds {
    // Starts inside out, so the first corner replaces both ends of each range.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
};

// Takes in four corners because a turn can make any of them the extreme one. With a=0, b=1, c=-1,
// d=0, a 720 × 1280 picture spans x from -1280 to 0 and y from 0 to 720, so it is 1280 × 720 once
// turned.
Bounds turnedBounds(const PlaybackTransform& p, double width, double height) {
    Bounds r;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {width, 0.0}, {0.0, height}, {width, height}}) {
        const double mx = p.a * x + p.c * y + p.tx;
        const double my = p.b * x + p.d * y + p.ty;
        r.minX = std::min(r.minX, mx), r.maxX = std::max(r.maxX, mx);
        r.minY = std::min(r.minY, my), r.maxY = std::max(r.maxY, my);
    }
    return r;
}

}  // namespace

std::pair<double, double> turnedSize(const PlaybackTransform& p, double width, double height) {
    const Bounds b = turnedBounds(p, width, height);
    return {b.maxX - b.minX, b.maxY - b.minY};
}

// The rest of the canvas stays black.
PlaybackTransform fittedTransform(const PlaybackTransform& p, double width, double height, double canvasW,
                                  double canvasH) {
    const Bounds b = turnedBounds(p, width, height);
    const double w = b.maxX - b.minX, h = b.maxY - b.minY;
    // The smaller ratio keeps the whole picture visible: 1920 × 1200 on 1280 × 720 gives
    // min(0.667, 0.6) = 0.6, so 1152 × 720 with 64 pixels free on either side. The floor of 1
    // avoids dividing by zero.
    const double s = std::min(canvasW / std::max(w, 1.0), canvasH / std::max(h, 1.0));
    // The corner goes to the origin before scaling because minX and minY are in unscaled pixels;
    // the centring offsets are in canvas pixels and so come last.
    return p.then({1, 0, 0, 1, -b.minX, -b.minY})
        .then({s, 0, 0, s, 0, 0})
        .then({1, 0, 0, 1, (canvasW - s * w) * 0.5, (canvasH - s * h) * 0.5});
}

namespace {

// Only a MediaError becomes an empty result; other exceptions pass through.
std::optional<vd::media::MediaInfo> probed(const fs::path& file) {
    try {
        return vd::media::probeMedia(file);
    } catch (const vd::media::MediaError&) {
        return std::nullopt;
    }
}

// Whether what INFO says of FILE can be played: every audio stream at a rate
// audio uses, and a length its bytes can hold. A header that claims 1 Hz,
// or days of audio in a few bytes, would have the player and the timeline
// size everything by that claim.
bool playableLength(const vd::media::MediaInfo& info, const fs::path& file) {
    for (const auto& stream : info.audioStreams()) {
        if (stream.sampleRate != 0 && !vd::media::AudioFormat::isAudioSampleRate(stream.sampleRate)) return false;
    }
    // The leanest speech codecs need some hundred bytes a second.
    constexpr double kFewestBytesPerSecond = 16;
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || !std::isfinite(info.duration) || info.duration < 0) return false;
    // The extra second leaves room for very short files: 1600 bytes may claim up to 1600 / 16 + 1
    // = 101 seconds.
    return info.duration <= static_cast<double>(size) / kFewestBytesPerSecond + 1;
}

std::optional<fs::path> existingFile(const fs::path& directory, const std::string& name) {
    std::error_code ec;
    if (fs::exists(directory / name, ec)) return directory / name;
    return MeetingStore::siblingEncode(directory, name);
}

}  // namespace

MeetingPlaybackAsset::Result MeetingPlaybackAsset::build(const StoredMeeting& meeting, const fs::path& directory,
                                                         const fs::path& audio) {
    Result result;
    PlaybackComposition& item = result.item;

    // Probed directly, so a media error reaches the caller: without its main audio the meeting has
    // no timeline. The far end and the clips go through probed() and are left out instead.
    const vd::media::MediaInfo main = vd::media::probeMedia(audio);
    if (!playableLength(main, audio)) throw PlaybackAssetError("The meeting audio couldn't be read.");
    MediaTicks total = mediaTicks(main.duration);
    for (const auto& stream : main.audioStreams()) item.audioTracks.push_back({audio, stream.index, total});
    if (item.audioTracks.empty()) throw PlaybackAssetError("The meeting audio couldn't be read.");
    // The meeting is as long as its longer track (its record says so, and
    // so does the page's header): a far end that went on after the
    // microphone's last frame plays to its end.
    double seconds = main.duration;
    if (!meeting.mixFile && meeting.systemFile) {
        if (const auto file = existingFile(directory, *meeting.systemFile)) {
            if (const auto system = probed(*file); system && !system->audioStreams().empty()) {
                const MediaTicks length = mediaTicks(system->duration);
                if (length > 0) {
                    item.audioTracks.push_back({*file, system->audioStreams().front().index, length});
                    // The tick and second lengths change together. With 60 s of main audio and
                    // 62.5 s of far end, both become 62.5 s, and clips may then start after 60 s.
                    if (length > total) {
                        total = length;
                        seconds = system->duration;
                    }
                }
            }
        }
    }

    std::vector<ScreenCaptureClip> clips = meeting.screenClips.value_or(std::vector<ScreenCaptureClip>{});
    std::stable_sort(clips.begin(), clips.end(), [](const ScreenCaptureClip& x, const ScreenCaptureClip& y) {
        return x.startSeconds < y.startSeconds;
    });
    MediaTicks cursor = 0;
    // Adds a black stretch from the cursor, or nothing when there is no gap. It leaves the cursor
    // alone; the caller moves it.
    const auto blankUntil = [&](MediaTicks until) {
        if (until > cursor) item.instructions.push_back({cursor, until, std::nullopt});
    };
    for (const ScreenCaptureClip& clip : clips) {
        if (!std::isfinite(clip.startSeconds) || !std::isfinite(clip.endSeconds) || clip.startSeconds < 0 ||
            clip.startSeconds >= clip.endSeconds) {
            result.clipsUnavailable = true;
            continue;
        }
        const MediaTicks start = mediaTicks(clip.startSeconds);
        // A clip that starts before the last placed one ends is dropped whole, without setting
        // clipsUnavailable: after 0–10 s, a clip at 5 s goes and one at exactly 10 s stays.
        if (start < cursor || start >= total) continue;
        const auto movie = probed(directory / clip.file);
        if (!movie || movie->videoStreams().empty()) {
            result.clipsUnavailable = true;
            continue;
        }
        const vd::media::MediaStream track = movie->videoStreams().front();
        // The clip ends at the earliest of its recorded span, its movie's length and the meeting's
        // end. Recorded as 50–70 s with a 15 s movie in a 60 s meeting, it gives min(50 + 15, 60)
        // = 60.
        const MediaTicks end = std::min(
            start + std::min(mediaTicks(clip.endSeconds - clip.startSeconds), mediaTicks(movie->duration)), total);
        if (end <= start) continue;
        if (track.width <= 0 || track.height <= 0) {
            result.clipsUnavailable = true;
            continue;
        }
        const PlaybackTransform preferred =
            track.displayMatrix ? displayTransform(*track.displayMatrix) : PlaybackTransform{};
        // The gap is filled while the cursor still marks the previous clip's end, so the cursor
        // moves last.
        blankUntil(start);
        item.clips.push_back({directory / clip.file, track.index, start, end - start,
                              fittedTransform(preferred, track.width, track.height, PlaybackComposition::kRenderWidth,
                                              PlaybackComposition::kRenderHeight)});
        // The instruction refers to the clip by its index, so the clip must be added first.
        item.instructions.push_back({start, end, item.clips.size() - 1});
        cursor = end;
    }
    blankUntil(total);
    result.hasVideo = !item.clips.empty();
    // With no clip placed, the list holds just one black stretch over the whole length, which is
    // dropped for a meeting of sound alone.
    if (!result.hasVideo) item.instructions.clear();

    if (meeting.trim) {
        // The range is checked against the longer track's length, so a trim may reach into a far
        // end that outlasts the main audio.
        meeting.trim->validate(seconds);
        item.forwardEnd = mediaTicks(meeting.trim->end);
        item.reverseEnd = mediaTicks(meeting.trim->start);
    }
    result.duration = seconds;
    return result;
}

}  // namespace vd::app
