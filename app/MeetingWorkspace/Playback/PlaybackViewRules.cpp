/*
 * Decides what the playback widgets show without drawing anything: labels and tooltips, the screen
 * clip for a position, horizontal extents on a track, and the text ranges to style while reading
 * along. The functions keep no state and work from their arguments, so the same input gives the
 * same answer; only the ten-second jump asks a live player. Track positions come in as fractions
 * from 0 to 1 and leave as offsets and widths in the units of the track width.
 */
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"

#include "app/Meetings/Export/ExportInterfaces.hpp"

#include <algorithm>
#include <cmath>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::playback_rules {

QString speedText(float rate) {
    // "%g": 1, 1.25, 1.5, 2 with no trailing zeros.
    return QString::number(static_cast<double>(rate), 'g', 6) + QChar(0x00D7);
}

QString speedAccessibleName(float rate) { return QStringLiteral("Playback speed ") + speedText(rate); }

// Stops at 0, not at the trim's start; seekToSeconds() does that clamping when given the result.
// With 10 to 70 s kept, position 14 gives 4, which a seek raises to 10.
double backTenSeconds(const PlaybackController& controller) {
    const CompositionPlayer* player = controller.player();
    if (!player) return 0;
    return std::max(0.0, player->currentSeconds() - 10);
}

// A clip's end is exclusive: with clips 0–5 and 5–9, second 5 belongs to the later one. Where
// clips overlap, the first in the list wins. No position counts as 0.
std::optional<std::size_t> currentClip(const std::vector<ScreenCaptureClip>& clips, std::optional<double> seconds) {
    const double t = seconds.value_or(0);
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clips[i].startSeconds <= t && t < clips[i].endSeconds) return i;
    return std::nullopt;
}

// Allows one frame of slack, and a position before the start counts too.
bool atTheStart(double seconds, double start) {
    return seconds <= start + 1.0 / PlaybackComposition::kFramesPerSecond;
}

std::optional<std::size_t> shownClip(const std::vector<ScreenCaptureClip>& clips, double seconds, bool playing,
                                     double start) {
    // Past this line no clip covers the position. Only a player resting at the start gets a
    // preview of the earliest clip; elsewhere a gap shows no picture.
    if (const auto current = currentClip(clips, seconds)) return current;
    if (playing || clips.empty() || !atTheStart(seconds, start)) return std::nullopt;
    // The list need not be sorted: with clips starting at 12 and 4 and the position at 0, the
    // second is chosen.
    std::size_t first = 0;
    for (std::size_t i = 1; i < clips.size(); ++i)
        if (clips[i].startSeconds < clips[first].startSeconds) first = i;
    // A clip that began before this position and does not cover it is already over, as when a trim
    // starts behind it, so it is no preview of what comes.
    if (seconds >= clips[first].startSeconds) return std::nullopt;
    return first;
}

QString noPictureText(bool available) {
    return available ? QStringLiteral("No screen captured at this point") : QStringLiteral("Preparing playback…");
}

// At least 2 wide, so a brief remark stays visible: 0.5 to 0.501 on a 400 wide track would be only
// 0.4.
Extent laneBlock(const TimelineSpan& span, double trackWidth) {
    return {span.lower * trackWidth, std::max((span.upper - span.lower) * trackWidth, 2.0)};
}

// Gives up 2 of its width as a gap before the next chip: 0.25 to 0.5 of 400 starts at 100 and is
// 98 wide.
Extent topicChip(const timeline::Topic& topic, double trackWidth) {
    return {topic.start * trackWidth, std::max((topic.end - topic.start) * trackWidth - 2, 2.0)};
}

// Centred on its moment: 0.5 of 400 spans 192 to 208. Near either end it reaches up to 8 past the
// track.
Extent pinFrame(double fraction, double trackWidth) { return {fraction * trackWidth - 8, 16}; }

// Centred on the position: origin 60, width 400 and progress 0.25 give 159 to 161.
Extent playhead(double origin, double trackWidth, double progress) {
    const double p = std::isfinite(progress) ? progress : 0;
    return {origin + std::min(std::max(trackWidth * p, 0.0), trackWidth) - 1, 2};
}

double trackFraction(double x, double trackWidth) {
    // A track narrower than 1 has no usable width, so x itself is clamped instead of being divided
    // by it.
    const double f = trackWidth >= 1 ? x / trackWidth : x;
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

bool showsFoldButton(std::size_t voices) { return voices >= 5; }

QString foldTitle(std::size_t voices, bool expanded) {
    if (expanded) return QStringLiteral("Fold to the top 3");
    return QStringLiteral("Show all %1 people").arg(voices);
}

// Recognised by id alone, so no speaker's key may equal kOthersLane.
bool isFolded(const timeline::Lane& lane) { return lane.id == timeline::kOthersLane; }

bool isTalking(const timeline::Lane& lane, const std::optional<std::string>& speakingKey) {
    return !isFolded(lane) && speakingKey && *speakingKey == lane.id;
}

QString laneAccessibleName(const timeline::Lane& lane, bool talking) {
    QString text = QString::fromStdString(lane.name) + QStringLiteral(", talked ") + clockLabel(lane.seconds);
    if (talking) text += QStringLiteral(", talking now");
    return text;
}

QString cardLaneTooltip(const timeline::Lane& lane) {
    if (isFolded(lane)) return QStringLiteral("Show everyone\u2019s lane");
    return QString::fromStdString(lane.name) + QStringLiteral(" · talked ") + clockLabel(lane.seconds) +
           QStringLiteral(" — click to show only what they said");
}

QString liveLaneTooltip(const timeline::Lane& lane, bool talking) {
    if (talking) return QString::fromStdString(SpeakerIdentity::talkingNow(lane.name));
    return QString::fromStdString(lane.name) + QStringLiteral(" · talked ") + clockLabel(lane.seconds);
}

QString topicTooltip(const timeline::Topic& topic) {
    return QString::fromStdString(topic.title) + QStringLiteral(" — play from here");
}

QString pinText(const timeline::Pin& pin) {
    return (pin.kind == timeline::Pin::Kind::decision ? QStringLiteral("Decision: ")
                                                      : QStringLiteral("Action item: ")) +
           QString::fromStdString(pin.label);
}

// Offsets count characters as unicode::characterCount does, not bytes. The ranges overlap and run
// from the whole block to the current segment. For 40 characters, a span of 10 to 20 and spokenEnd
// 14, they are dimmed 0–40, spoken 10–14, unspoken 14–20 and current 10–20.
std::vector<ReadAlongRange> readAlongRanges(const panel::TranscriptBlock& block,
                                            const std::optional<ReadAlongPosition>& position) {
    std::vector<ReadAlongRange> ranges;
    // The index is checked before use, so a position that does not fit this block yields no
    // styling.
    if (!position || position->span < 0 || position->span >= static_cast<std::int64_t>(block.spans.size()))
        return ranges;
    const auto length = static_cast<std::int64_t>(unicode::characterCount(block.text));
    auto add = [&](ReadAlongRange::Role role, std::int64_t from, std::int64_t to) {
        from = std::max<std::int64_t>(std::min(from, length), 0);
        to = std::min(to, length);
        // Empty ranges are dropped: when spokenEnd equals the span's start there is no spoken
        // range.
        if (from < to) ranges.push_back({role, from, to});
    };
    const auto& span = block.spans[static_cast<std::size_t>(position->span)];
    add(ReadAlongRange::Role::dimmed, 0, length);
    add(ReadAlongRange::Role::spoken, span.start, position->spokenEnd);
    add(ReadAlongRange::Role::unspoken, position->spokenEnd, span.end);
    add(ReadAlongRange::Role::currentSegment, span.start, span.end);
    return ranges;
}

}  // namespace vd::app::workspace::playback_rules
