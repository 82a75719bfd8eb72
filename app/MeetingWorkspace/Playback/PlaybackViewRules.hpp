#pragma once

// The texts and geometry of the playback views, as pure functions so they
// are checked without widgets: the transport's labels, the clip under the
// playhead, where lanes, topic chips, moments and the playhead fall on a
// track of a given width, and the read-along colouring of a transcript
// block.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"

namespace vd::app::workspace {

class PlaybackController;

namespace playback_rules {

// The speed button: "1×", "1.25×", "1.5×", "2×".
QString speedText(float rate);
// Its accessible name: "Playback speed 1.25×".
QString speedAccessibleName(float rate);

// Where "−10s" goes: ten seconds before the playhead, not below 0 (0
// without a player); the controller clamps it into the kept range.
double backTenSeconds(const PlaybackController& controller);

// The first stored clip with start ≤ t < end, t the player's time (0
// without a player); none when no clip covers it.
std::optional<std::size_t> currentClip(const std::vector<ScreenCaptureClip>& clips, std::optional<double> seconds);
// Whether the playhead at SECONDS stands at the start of a kept range that
// begins at START (within one frame of it).
bool atTheStart(double seconds, double start);
// The clip whose picture the video area shows: the current one, or, paused
// at the start (START, the kept range's) before the first clip begins, that
// first clip, whose first frame stands for the video as a paused video's
// does; none otherwise.
std::optional<std::size_t> shownClip(const std::vector<ScreenCaptureClip>& clips, double seconds, bool playing,
                                     double start);
// What the video area says where no clip plays.
QString noPictureText(bool available);

// Geometry along a track W points wide.
struct Extent {
    double x = 0;
    double width = 0;
    bool operator==(const Extent&) const = default;
};
// A talk range: from lower × W, at least 2 points wide.
Extent laneBlock(const TimelineSpan& span, double trackWidth);
// A topic chip: from start × W, (end − start) × W less a 2-point gap, at
// least 2 points.
Extent topicChip(const timeline::Topic& topic, double trackWidth);
// The 16-point frame of a moment, centred on its position.
Extent pinFrame(double fraction, double trackWidth);
// The 2-point playhead line, centred on the playhead and kept on the track.
Extent playhead(double origin, double trackWidth, double progress);
// The fraction of the kept range at X on a track (clamped to [0, 1]).
double trackFraction(double x, double trackWidth);

// Fixed columns shared by the topics, lanes and moments rows.
inline constexpr double kLabelColumn = 104;
inline constexpr double kColumnGap = 10;
inline constexpr double kTimelineOrigin = kLabelColumn + kColumnGap;

// The fold button: shown from five voices on.
bool showsFoldButton(std::size_t voices);
QString foldTitle(std::size_t voices, bool expanded);

bool isFolded(const timeline::Lane& lane);
// Talking: the lane's own speaker is the one talking now (never the folded
// lane).
bool isTalking(const timeline::Lane& lane, const std::optional<std::string>& speakingKey);
// "Speaker 2, talked 12:05" (", talking now" while talking).
QString laneAccessibleName(const timeline::Lane& lane, bool talking);
// The timeline card's label tooltip.
QString cardLaneTooltip(const timeline::Lane& lane);
// The live lanes' label tooltip.
QString liveLaneTooltip(const timeline::Lane& lane, bool talking);
QString topicTooltip(const timeline::Topic& topic);
// "Decision: …" / "Action item: …".
QString pinText(const timeline::Pin& pin);

// The read-along position in a transcript block: the span being spoken and
// the character up to which it has been spoken.
struct ReadAlongPosition {
    std::int64_t span = 0;
    std::int64_t spokenEnd = 0;
    bool operator==(const ReadAlongPosition&) const = default;
};

// How a run of a block's text is coloured while reading along; later
// ranges win where they overlap.
struct ReadAlongRange {
    enum class Role { dimmed, spoken, unspoken, currentSegment };
    Role role = Role::dimmed;
    // User-perceived characters, half open, clamped to the text and never
    // empty.
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const ReadAlongRange&) const = default;
};
// The ranges for BLOCK at POSITION: none without a position or with a span
// index outside the block's spans.
std::vector<ReadAlongRange> readAlongRanges(const panel::TranscriptBlock& block,
                                            const std::optional<ReadAlongPosition>& position);

}  // namespace playback_rules

}  // namespace vd::app::workspace
