#pragma once

// Rendering a meeting's playback composition: the mix of its audio tracks
// from any point on, and the 1280 × 720 picture at any time. The player
// and the exporter both render through these, so what plays and what is
// exported agree. Neither class is safe for use from two threads at once;
// each may move between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"

namespace vd::media {
class VideoFrame;
}

namespace vd::app {

// Paints BYTES bytes of BGRA pixels opaque black.
void fillBlack(std::uint8_t* out, std::size_t bytes);
// Draws PICTURE on a W × H BGRA CANVAS (W * 4 bytes a row) through T, which
// maps the picture's own pixels to the canvas; canvas pixels outside it are
// left as they are. SCRATCH holds the scaled picture between calls.
void drawTurned(const vd::media::VideoFrame& picture, const PlaybackTransform& t, std::vector<std::uint8_t>& scratch,
                std::uint8_t* canvas, int w, int h);

// The sum of the composition's audio tracks, each from time 0 for its own
// length (silent after it), as interleaved 32-bit floats.
class CompositionAudio {
public:
    struct Format {
        int sampleRate = 48000;
        int channels = 2;
    };

    // GAINS holds one linear factor a track, in the composition's order
    // (missing ones are 1). Opens every track's file; throws the media
    // layer's vd::media::MediaError when one cannot be read.
    CompositionAudio(const PlaybackComposition& composition, Format format, std::vector<float> gains = {});
    ~CompositionAudio();
    CompositionAudio(const CompositionAudio&) = delete;
    CompositionAudio& operator=(const CompositionAudio&) = delete;

    const Format& format() const noexcept { return format_; }
    // Frames of the mix: those of its longest track.
    std::int64_t length() const noexcept { return length_; }
    // The frame the next read starts at.
    std::int64_t position() const noexcept { return position_; }
    // The frame at a media time, rounded to the nearest.
    std::int64_t frameAt(MediaTicks ticks) const;

    // The next read starts exactly at FRAME (clamped to 0 … length()).
    // Throws MediaError(readFailed).
    void seek(std::int64_t frame);
    // Writes up to FRAMES frames of the mix to OUT; fewer only at the end
    // of the mix (0 there). Throws MediaError(readFailed).
    std::size_t read(float* out, std::size_t frames);

private:
    struct Track;
    Format format_;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::vector<float> scratch_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

// The composition's picture at a time: black, or the frame of the clip
// shown then, turned, fitted and centred by its transform. Decodes forward
// from frame to frame while time runs on, and seeks in the clip when time
// jumps back or far ahead.
class CompositionFrames {
public:
    static constexpr int kWidth = PlaybackComposition::kRenderWidth;
    static constexpr int kHeight = PlaybackComposition::kRenderHeight;
    static constexpr int kStride = kWidth * 4;
    static constexpr std::size_t kBytes = static_cast<std::size_t>(kStride) * kHeight;

    explicit CompositionFrames(const PlaybackComposition& composition);
    ~CompositionFrames();
    CompositionFrames(const CompositionFrames&) = delete;
    CompositionFrames& operator=(const CompositionFrames&) = delete;

    enum class Shows {
        nothing,         // black: no clip at that time
        clip,            // the clip's frame
        unreadableClip,  // black: a clip is due but its file cannot be read
    };

    // Draws the canvas at AT into OUT (kBytes: BGRA, opaque, kStride bytes a
    // row) and says what it shows.
    Shows render(MediaTicks at, std::uint8_t* out);

private:
    struct Clip;
    PlaybackComposition composition_;
    std::unique_ptr<Clip> open_;
    std::vector<bool> failed_;
    std::vector<std::uint8_t> scaled_;
};

}  // namespace vd::app
