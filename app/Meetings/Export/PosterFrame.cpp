/*
 * Decodes one frame of the movie and draws it, through the display matrix's turn and a fitting
 * transform, onto a black canvas sized from the turned picture.
 */
#include "app/Meetings/Export/PosterFrame.hpp"

#include <algorithm>
#include <cmath>

#include "app/Meetings/Export/CompositionRender.hpp"
#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "platform/media/Video.hpp"

namespace vd::app {

std::optional<PosterPicture> posterFrame(const std::filesystem::path& movie, int maxWidth, int maxHeight) {
    constexpr double kPosterSeconds = 1;
    try {
        const auto reader = vd::media::VideoReader::open(movie);
        if (!reader->hasVideo() || maxWidth < 1 || maxHeight < 1) return std::nullopt;
        reader->seek(kPosterSeconds);
        auto frame = reader->next();
        if (!frame) {
            reader->seek(0);
            frame = reader->next();
        }
        if (!frame || frame->width() < 1 || frame->height() < 1) return std::nullopt;
        const auto matrix = reader->displayMatrix();
        const PlaybackTransform turn = matrix ? displayTransform(*matrix) : PlaybackTransform{};
        const auto [turnedW, turnedH] = turnedSize(turn, frame->width(), frame->height());
        // Written as a negated test so that a NaN size fails too; the divisions below need nonzero
        // sizes.
        if (!(turnedW >= 1 && turnedH >= 1)) return std::nullopt;
        // Never enlarged; a small clip keeps its own size.
        const double scale = std::min({1.0, maxWidth / turnedW, maxHeight / turnedH});
        PosterPicture poster;
        // A 1920 × 1080 frame turned a quarter is 1080 × 1920; within 960 × 540 the scale is
        // 0.28125, giving 303.75 × 540, rounded to 304 × 540. The lower clamp keeps a very thin
        // picture one pixel wide.
        poster.width = std::clamp(static_cast<int>(std::lround(turnedW * scale)), 1, maxWidth);
        poster.height = std::clamp(static_cast<int>(std::lround(turnedH * scale)), 1, maxHeight);
        poster.bgra.resize(static_cast<std::size_t>(poster.width) * poster.height * 4);
        fillBlack(poster.bgra.data(), poster.bgra.size());
        std::vector<std::uint8_t> scratch;
        // Takes the frame's unturned size, because the transform already includes the turn.
        drawTurned(*frame, fittedTransform(turn, frame->width(), frame->height(), poster.width, poster.height), scratch,
                   poster.bgra.data(), poster.width, poster.height);
        return poster;
    } catch (const vd::media::MediaError&) {
        // Only media errors become an empty result; others, such as a failed allocation, reach the
        // caller.
        return std::nullopt;
    }
}

}  // namespace vd::app
