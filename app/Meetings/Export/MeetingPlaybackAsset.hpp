#pragma once

// One stored meeting as a single playable composition: every audio track
// of the main audio file, the far-end track when there is no mixdown, and
// the screen clips laid on one video track at the meeting times they were
// recorded, with black between them. The composition only describes what
// plays when; it references the meeting's files in place, and a player (or
// an exporter) renders it. Times are ticks of 1/60000 s.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app {

using MediaTicks = std::int64_t;
inline constexpr MediaTicks kMediaTicksPerSecond = 60000;
MediaTicks mediaTicks(double seconds);  // rounded to the nearest tick
double mediaSeconds(MediaTicks ticks);

// An affine map of picture points: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct PlaybackTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    // This map followed by NEXT.
    PlaybackTransform then(const PlaybackTransform& next) const;
    bool operator==(const PlaybackTransform&) const = default;
};

// A movie's rotation as its container's display matrix states it (3 × 3,
// 16.16 fixed point, in the container's layout).
PlaybackTransform displayTransform(const std::array<std::int32_t, 9>& matrix);
// P, then moving the turned WIDTH × HEIGHT picture to the origin, fitting
// it inside a CANVAS_WIDTH × CANVAS_HEIGHT canvas with its aspect kept, and
// centring it.
PlaybackTransform fittedTransform(const PlaybackTransform& p, double width, double height, double canvasWidth,
                                  double canvasHeight);
// The size of the WIDTH × HEIGHT picture once P turned it.
std::pair<double, double> turnedSize(const PlaybackTransform& p, double width, double height);

// An audio stream of FILE, played from its start at time 0 for LENGTH.
struct PlaybackAudioTrack {
    std::filesystem::path file;
    int stream = 0;
    MediaTicks length = 0;
    bool operator==(const PlaybackAudioTrack&) const = default;
};

// The first LENGTH of a clip's video stream, shown from AT on through
// TRANSFORM (its rotation, fitted and centred on the canvas).
struct PlaybackClipPiece {
    std::filesystem::path file;
    int stream = 0;
    MediaTicks at = 0;
    MediaTicks length = 0;
    PlaybackTransform transform;
    bool operator==(const PlaybackClipPiece&) const = default;
};

// What the canvas shows over [start, end): black, or black under one clip
// piece (CLIP indexes the composition's clips).
struct PlaybackInstruction {
    MediaTicks start = 0;
    MediaTicks end = 0;
    std::optional<std::size_t> clip;
    bool operator==(const PlaybackInstruction&) const = default;
};

struct PlaybackComposition {
    static constexpr int kRenderWidth = 1280;
    static constexpr int kRenderHeight = 720;
    static constexpr int kFramesPerSecond = 15;

    std::vector<PlaybackAudioTrack> audioTracks;  // the main file's streams, then the far-end track
    // Both empty without video; otherwise the instructions cover [0, the
    // audio's length) in order without gaps.
    std::vector<PlaybackClipPiece> clips;
    std::vector<PlaybackInstruction> instructions;
    // A trimmed meeting plays forwards up to the trim's end and backwards
    // down to its start.
    std::optional<MediaTicks> forwardEnd;
    std::optional<MediaTicks> reverseEnd;
};

// A composition that cannot be built; the description is the sentence shown.
class PlaybackAssetError : public std::runtime_error {
public:
    explicit PlaybackAssetError(const std::string& message) : std::runtime_error(message) {}
};

namespace MeetingPlaybackAsset {

struct Result {
    PlaybackComposition item;
    bool hasVideo = false;          // at least one clip was placed
    bool clipsUnavailable = false;  // at least one clip could not be used; the audio still plays
    double duration = 0;            // seconds of the longer audio track; a trim does not shorten it
};

// Builds MEETING's composition from AUDIO (its main audio, as the store
// resolves it) and the files in DIRECTORY. Throws the media layer's error
// when the main audio cannot be read, PlaybackAssetError "The meeting audio
// couldn't be read." when it has no audio stream, and the trim's TrimError
// when the trim does not fit the audio. Blocking: it reads each file's
// header.
Result build(const StoredMeeting& meeting, const std::filesystem::path& directory, const std::filesystem::path& audio);

}  // namespace MeetingPlaybackAsset

}  // namespace vd::app
