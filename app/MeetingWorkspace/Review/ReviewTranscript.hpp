#pragma once

// The transcript a local summary is sent: one "Speaker: text" line per
// run of one speaker, with the names the user gave, the account's name for
// this computer's microphone and numbered speakers for the rest; no
// timestamps, headings or length limit. Pure; any thread.

#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app::workspace::ReviewTranscript {

struct Line {
    std::string speakerKey;
    std::string text;
    bool operator==(const Line&) const = default;
};

// The lines of a trimmed meeting: the segments TRIM keeps, in order.
std::vector<Line> keptLines(const std::vector<LiveSegment>& segments, const RecordingTrim& trim);

// LINES as text, joined by single line feeds. ORDEREDKEYS number the
// speakers (the transcript's keys in order, then the record's).
std::string text(const std::vector<Line>& lines, const std::optional<SpeakerIdentity::Names>& names,
                 const std::vector<std::string>& orderedKeys, const std::optional<std::string>& accountName);

}  // namespace vd::app::workspace::ReviewTranscript
