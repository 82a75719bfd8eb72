#pragma once

// The transcript tab's texts and read-along arithmetic as pure functions,
// so they are checked without widgets or a player.

#include <QString>

#include <cstddef>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

namespace vd::app {
struct SpeechEnvelope;
}

namespace vd::app::workspace::transcript {

// "1 voice"; otherwise the count and " voices" (also for none).
QString dadezCountLabel(std::size_t voices);

// What the list says when no row is visible.
struct EmptyStateInputs {
    bool hasBlocks = false;
    // The filtered speaker's name, when a speaker filter is set.
    std::optional<QString> filterName;
    QString query;                   // as typed
    bool recordingLive = false;      // the live page while warming, recording or paused
    bool setupStage = false;         // the live page before recording starts
    bool liveTranscriptOff = false;  // recording audio only: no recogniser loaded
    bool linesCutByTrim = false;     // a stored meeting's every line crosses its trim
    std::optional<QString> readError;  // why a stored meeting's transcript file did not read
};
QString emptyStateText(const EmptyStateInputs& inputs);

// The line under the last row while a recording is live and its live
// transcript stopped after lines arrived: the rows then say nothing more
// will come. Empty otherwise, and while no row shows (the empty state
// speaks then).
QString listEndNote(bool recordingLive, bool liveTranscriptOff, bool rowsShown);

// The transcript clock's time for the player's time in seconds (none: no
// media yet). The marking runs 0.12 s ahead of the audio; a transcript
// clock more than 5 % longer than the audio is scaled onto it.
double readAlongClockMs(std::optional<double> playerSeconds, double durationSeconds, double clockSpanMs);
// The player's time in seconds on the transcript clock, by the same rule
// and without the lead.
double transcriptMs(double seconds, double durationSeconds, double clockSpanMs);
// A transcript time in the audio's seconds, by the same rule.
double audioSeconds(double transcriptMs, double durationSeconds, double clockSpanMs);
// The envelope's share of speech spoken, over transcript times; empty
// without an envelope.
Pace readAlongPace(const SpeechEnvelope* envelope, double durationSeconds, double clockSpanMs);

// The "Name" button: only for a speaker without an assigned name whose
// shown name still begins with "Speaker".
bool showsNameButton(const std::optional<std::string>& assignedName, const QString& shownName);

// The media button: "Saving…", else "Save video…" with screen clips, else
// "Save audio…".
QString mediaButtonTitle(bool exporting, bool hasScreenClips);

// The speaker name's tooltip.
QString speakerNameTooltip(const QString& name, bool linked);

// An error's description for the error line: at most 120 characters, then
// "…".
QString clippedDescription(const std::string& description);

}  // namespace vd::app::workspace::transcript
