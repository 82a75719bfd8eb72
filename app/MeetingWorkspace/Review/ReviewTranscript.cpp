/*
 * Turns segments into speaker-labelled text in two steps: the trim is applied first, and names are
 * resolved only when the lines are joined.
 */
#include "app/MeetingWorkspace/Review/ReviewTranscript.hpp"

namespace vd::app::workspace::ReviewTranscript {

std::vector<Line> keptLines(const std::vector<LiveSegment>& segments, const RecordingTrim& trim) {
    std::vector<Line> lines;
    for (const auto& segment : trim.segments(segments)) lines.push_back({segment.speakerKey, segment.text});
    return lines;
}

std::string text(const std::vector<Line>& lines, const std::optional<SpeakerIdentity::Names>& names,
                 const std::vector<std::string>& orderedKeys, const std::optional<std::string>& accountName) {
    const auto ordinals = SpeakerIdentity::ordinals(orderedKeys);
    std::string out;
    for (const auto& line : lines) {
        // Compares addresses, not contents, so a repeated line still gets its break; two lines
        // give one break, and none trails.
        if (&line != &lines.front()) out += '\n';
        out += SpeakerIdentity::displayName(line.speakerKey, names, ordinals, accountName) + ": " + line.text;
    }
    return out;
}

}  // namespace vd::app::workspace::ReviewTranscript
