/*
 * Turns a playback composition into mixed float audio and into BGRA canvases, in two classes that
 * share no state. The audio side opens a reader per track up front and moves them along one common
 * position, so seek() sets where the next read() begins. The picture side finds the instruction
 * covering the requested time, keeps at most one clip open, decodes or seeks to the frame due
 * then, and redraws its canvas only when that frame changes. A clip that raises a media error
 * renders as black from then on.
 */
#include "app/Meetings/Export/CompositionRender.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/media/AudioStreamReader.hpp"
#include "platform/media/Video.hpp"

namespace vd::app {

namespace {

std::int64_t framesOf(MediaTicks ticks, int rate) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(ticks) * rate / kMediaTicksPerSecond));
}

}  // namespace

// Writes whole four-byte pixels, so bytes must be a multiple of 4; otherwise the last copy would
// run past the end of out.
void fillBlack(std::uint8_t* out, std::size_t bytes) {
    static constexpr std::uint8_t opaqueBlack[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < bytes; i += 4) std::memcpy(out + i, opaqueBlack, 4);
}

// ---------------------------------------------------------------- audio

struct CompositionAudio::Track {
    std::unique_ptr<vd::media::AudioStreamReader> reader;
    std::int64_t length = 0;  // frames it plays for
    float gain = 1;
    // Set by a short read so that later reads skip the track; seek() clears it, since an earlier
    // position may have samples again.
    bool ended = false;  // the file held less than its length
};

CompositionAudio::CompositionAudio(const PlaybackComposition& composition, Format format, std::vector<float> gains)
    : format_(format) {
    for (std::size_t i = 0; i < composition.audioTracks.size(); ++i) {
        const PlaybackAudioTrack& source = composition.audioTracks[i];
        auto track = std::make_unique<Track>();
        // Opening each track at the mix's own rate and channel count lets one frame number mean
        // the same moment in all of them, and lets read() add samples index by index.
        track->reader =
            vd::media::AudioStreamReader::open(source.file, source.stream, format.sampleRate, format.channels);
        track->length = framesOf(source.length, format.sampleRate);
        // Gains match tracks by position; tracks beyond the end of the list play at 1.
        track->gain = i < gains.size() ? gains[i] : 1.0f;
        length_ = std::max(length_, track->length);
        tracks_.push_back(std::move(track));
    }
}

CompositionAudio::~CompositionAudio() = default;

std::int64_t CompositionAudio::frameAt(MediaTicks ticks) const { return framesOf(ticks, format_.sampleRate); }

void CompositionAudio::seek(std::int64_t frame) {
    position_ = std::clamp<std::int64_t>(frame, 0, length_);
    for (auto& track : tracks_) {
        track->ended = false;
        // A track that ends at or before the new position is left where it is: read() skips it
        // until another seek brings the position back inside its length.
        if (position_ < track->length) track->reader->seek(position_);
    }
}

// Mixes the next frames and returns how many were written, 0 at the end. With length_ 1000,
// position_ 900 and 256 frames asked, n is 100; a track of length 950 adds its last 50 frames and
// stays silent for the other 50.
std::size_t CompositionAudio::read(float* out, std::size_t frames) {
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(length_ - position_, 0, frames));
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::fill(out, out + n * channels, 0.0f);
    for (auto& track : tracks_) {
        if (track->ended || position_ >= track->length) continue;
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(track->length - position_, n));
        scratch_.resize(wanted * channels);
        const std::size_t got = track->reader->read(scratch_.data(), wanted);
        if (got < wanted) track->ended = true;
        const float gain = track->gain;
        for (std::size_t i = 0; i < got * channels; ++i) out[i] += gain * scratch_[i];
    }
    // Advances by n even when a track came up short, so the missing part is silence and the other
    // tracks keep their timing.
    position_ += static_cast<std::int64_t>(n);
    return n;
}

// ---------------------------------------------------------------- pictures

struct CompositionFrames::Clip {
    std::size_t index = 0;
    std::unique_ptr<vd::media::VideoReader> reader;
    double origin = 0;  // the first frame's time: the clip's own 0
    // The frame on screen and the one following it. Holding both shows when the current frame's
    // time is over without assuming a fixed frame rate.
    std::optional<vd::media::VideoFrame> shown;
    std::optional<vd::media::VideoFrame> after;
    // The canvas of the last frame drawn, kept while the frame stays.
    std::vector<std::uint8_t> canvas;
    std::optional<double> canvasOf;

    void advance() {
        shown = std::move(after);
        after = reader->next();
    }
};

CompositionFrames::CompositionFrames(const PlaybackComposition& composition)
    : composition_(composition), failed_(composition.clips.size(), false) {}

CompositionFrames::~CompositionFrames() = default;

// The picture is scaled along its own axes first (libswscale), then turned
// and placed, each canvas pixel taking the picture pixel under its centre.
void drawTurned(const vd::media::VideoFrame& picture, const PlaybackTransform& t, std::vector<std::uint8_t>& scaled,
                std::uint8_t* canvas, int W, int H) {
    // Splits the transform into scale and turn: the lengths of its two axis vectors are the
    // scales. With a 0, b 0.5, c -0.5, d 0, a 1920x1080 picture is scaled to 960x540 and the
    // remaining turn is 0, 1, -1, 0, a quarter turn.
    const double sx = std::hypot(t.a, t.b), sy = std::hypot(t.c, t.d);
    if (sx < 1e-9 || sy < 1e-9) return;
    const int w = std::max(1, static_cast<int>(std::lround(sx * picture.width())));
    const int h = std::max(1, static_cast<int>(std::lround(sy * picture.height())));
    // Bounds the size of the scaled buffer; a larger picture is not drawn and the canvas stays as
    // the caller filled it.
    if (w > 8 * W || h > 8 * H) return;
    scaled.resize(static_cast<std::size_t>(w) * h * 4);
    picture.drawBgra(scaled.data(), w, h, w * 4);
    // The turn alone: (u, v) of the scaled picture → canvas.
    const double a = t.a / sx, b = t.b / sx, c = t.c / sy, d = t.d / sy;
    // With no turn or flip left, rows are copied whole at the nearest whole-pixel offset. For x0
    // of -10, left is 0 and copying starts at column 10 of the scaled picture.
    if (std::abs(a - 1) < 1e-9 && std::abs(d - 1) < 1e-9 && std::abs(b) < 1e-9 && std::abs(c) < 1e-9) {
        const int x0 = static_cast<int>(std::lround(t.tx)), y0 = static_cast<int>(std::lround(t.ty));
        const int left = std::max(0, x0), right = std::min(W, x0 + w);
        // Must come before the copy: a negative width would become a huge size_t.
        if (left >= right) return;
        for (int y = std::max(0, y0); y < std::min(H, y0 + h); ++y) {
            std::memcpy(canvas + (static_cast<std::size_t>(y) * W + left) * 4,
                        scaled.data() + (static_cast<std::size_t>(y - y0) * w + (left - x0)) * 4,
                        static_cast<std::size_t>(right - left) * 4);
        }
        return;
    }
    const double det = a * d - b * c;
    if (std::abs(det) < 1e-9) return;
    // Inverse of the turn, for canvas → picture.
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The box around the four turned corners, cut to the canvas, limits the loop to pixels the
    // picture can reach.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {double(w), 0.0}, {0.0, double(h)}, {double(w), double(h)}}) {
        const double x = a * u + c * v + t.tx, y = b * u + d * v + t.ty;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const int xs = std::max(0, static_cast<int>(std::floor(minX))), xe = std::min(W, static_cast<int>(std::ceil(maxX)));
    const int ys = std::max(0, static_cast<int>(std::floor(minY))), ye = std::min(H, static_cast<int>(std::ceil(maxY)));
    for (int y = ys; y < ye; ++y) {
        for (int x = xs; x < xe; ++x) {
            const double px = x + 0.5 - t.tx, py = y + 0.5 - t.ty;
            const double u = ia * px + ic * py, v = ib * px + id * py;
            // Pixels in the box but outside the turned picture keep their background. The test
            // also keeps the indices below within the scaled buffer.
            if (u < 0 || v < 0 || u >= w || v >= h) continue;
            std::memcpy(canvas + (static_cast<std::size_t>(y) * W + x) * 4,
                        scaled.data() + (static_cast<std::size_t>(v) * w + static_cast<std::size_t>(u)) * 4, 4);
        }
    }
}

CompositionFrames::Shows CompositionFrames::render(MediaTicks at, std::uint8_t* out) {
    const auto& instructions = composition_.instructions;
    // Finds the last instruction starting at or before the time, which needs them sorted by start.
    // With starts 0, 100 and 250, time 100 picks the second; an instruction's end is exclusive.
    const auto it = std::upper_bound(instructions.begin(), instructions.end(), at,
                                     [](MediaTicks t, const PlaybackInstruction& i) { return t < i.start; });
    const PlaybackInstruction* instruction = it == instructions.begin() ? nullptr : &*std::prev(it);
    if (!instruction || at >= instruction->end || !instruction->clip ||
        *instruction->clip >= composition_.clips.size()) {
        fillBlack(out, kBytes);
        return Shows::nothing;
    }
    const std::size_t index = *instruction->clip;
    const PlaybackClipPiece& piece = composition_.clips[index];
    // Avoids reopening a failed file for each frame; the mark is never cleared here.
    if (failed_[index]) {
        fillBlack(out, kBytes);
        return Shows::unreadableClip;
    }
    try {
        if (!open_ || open_->index != index) {
            // Releases the previous clip's reader before the next is opened.
            open_.reset();
            auto clip = std::make_unique<Clip>();
            clip->index = index;
            clip->reader = vd::media::VideoReader::open(piece.file);
            clip->after = clip->reader->next();
            if (!clip->after) throw vd::media::MediaError(vd::media::MediaError::Code::readFailed, "no picture");
            clip->origin = clip->after->seconds();
            clip->advance();
            open_ = std::move(clip);
        }
        Clip& clip = *open_;
        // Composition time becomes the clip's own time: for a piece at 10 s whose first frame is
        // stamped 0.5 s, time 12 s wants 2.5 s. Times before the piece give its first frame.
        const double want = clip.origin + mediaSeconds(std::max<MediaTicks>(0, at - piece.at));
        // Back in time, or further ahead than decoding forward is worth:
        // enter the clip again at the key frame before.
        constexpr double kDecodeAheadSeconds = 2;
        // With shown at 4.0 s and after at 4.04 s, 3.9 s and 7 s seek, while 6 s is reached by
        // decoding. Once after is empty the last frame stays up, however late the time.
        if ((clip.shown && want < clip.shown->seconds()) ||
            (clip.after && want > clip.after->seconds() + kDecodeAheadSeconds)) {
            clip.reader->seek(want);
            clip.after = clip.reader->next();
            clip.advance();
        }
        while (clip.after && clip.after->seconds() <= want) clip.advance();
        if (!clip.shown) {
            fillBlack(out, kBytes);
            return Shows::nothing;
        }
        // An empty canvasOf compares unequal, so a newly opened clip is always drawn.
        if (clip.canvasOf != clip.shown->seconds()) {
            clip.canvas.resize(kBytes);
            fillBlack(clip.canvas.data(), kBytes);
            drawTurned(*clip.shown, piece.transform, scaled_, clip.canvas.data(), kWidth, kHeight);
            clip.canvasOf = clip.shown->seconds();
        }
        std::memcpy(out, clip.canvas.data(), kBytes);
        return Shows::clip;
    } catch (const vd::media::MediaError&) {
        failed_[index] = true;
        open_.reset();
        fillBlack(out, kBytes);
        return Shows::unreadableClip;
    }
}

}  // namespace vd::app
