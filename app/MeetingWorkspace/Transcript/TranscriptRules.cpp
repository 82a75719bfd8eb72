#include "app/MeetingWorkspace/Transcript/TranscriptRules.hpp"

#include <cmath>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::transcript {

QString dadezCountLabel(std::size_t voices) {
    if (voices == 1) return QStringLiteral("1 voice");
    return QString::number(voices) + QStringLiteral(" voices");
}

namespace {

QString audioOnlyText() { return QStringLiteral("Live transcription unavailable — recording audio only."); }

}  // namespace

QString emptyStateText(const EmptyStateInputs& in) {
    if (in.hasBlocks) {
        if (in.filterName && in.query.isEmpty()) return *in.filterName + QStringLiteral(" hasn’t said anything yet.");
        return QStringLiteral("No matches for “") + in.query + QStringLiteral("”.");
    }
    // A transcript file that did not read is not a meeting without one.
    if (in.readError)
        return QStringLiteral("The transcript couldn’t be read: ") + *in.readError +
               QStringLiteral(". The file is left as it is.");
    // Nothing listens when no recogniser loaded: the recording keeps its
    // audio, and the pane must not promise a transcript.
    if (in.recordingLive && in.liveTranscriptOff) return audioOnlyText();
    if (in.recordingLive) return QStringLiteral("Listening — the transcript builds here as people speak.");
    if (in.setupStage) return QStringLiteral("The transcript builds here once you start recording.");
    // The tab lists only the lines wholly inside the kept range; the
    // timeline still shows the voices of those it cut.
    if (in.linesCutByTrim)
        return QStringLiteral(
            "Every line of this transcript runs past the trimmed recording’s start or end, so none "
            "is listed here.");
    return QStringLiteral("No transcript for this meeting.");
}

QString listEndNote(bool recordingLive, bool liveTranscriptOff, bool rowsShown) {
    // A recogniser that failed mid-meeting leaves the earlier lines; without
    // this line they read as if nobody spoke since.
    if (recordingLive && liveTranscriptOff && rowsShown) return audioOnlyText();
    return {};
}

namespace {

bool clockRescaled(double durationSeconds, double clockSpanMs) {
    return durationSeconds > 0 && durationSeconds * 1.05 < clockSpanMs / 1000;
}

}  // namespace

double transcriptMs(double seconds, double durationSeconds, double clockSpanMs) {
    if (clockRescaled(durationSeconds, clockSpanMs)) return clockSpanMs * seconds / durationSeconds;
    return seconds * 1000;
}

double readAlongClockMs(std::optional<double> playerSeconds, double durationSeconds, double clockSpanMs) {
    return transcriptMs(playerSeconds.value_or(0) + 0.12, durationSeconds, clockSpanMs);
}

double audioSeconds(double transcriptMs, double durationSeconds, double clockSpanMs) {
    if (clockRescaled(durationSeconds, clockSpanMs)) return durationSeconds * transcriptMs / clockSpanMs;
    return transcriptMs / 1000;
}

Pace readAlongPace(const SpeechEnvelope* envelope, double durationSeconds, double clockSpanMs) {
    if (!envelope) return {};
    return [envelope = *envelope, durationSeconds, clockSpanMs](double start, double end, double now) {
        return envelope.voicedFraction(audioSeconds(start, durationSeconds, clockSpanMs),
                                       audioSeconds(end, durationSeconds, clockSpanMs),
                                       audioSeconds(now, durationSeconds, clockSpanMs));
    };
}

bool showsNameButton(const std::optional<std::string>& assignedName, const QString& shownName) {
    return !assignedName && shownName.startsWith(QStringLiteral("Speaker"));
}

QString mediaButtonTitle(bool exporting, bool hasScreenClips) {
    if (exporting) return QStringLiteral("Saving…");
    return hasScreenClips ? QStringLiteral("Save video…") : QStringLiteral("Save audio…");
}

QString speakerNameTooltip(const QString& name, bool linked) {
    if (!linked) return QStringLiteral("Rename this voice, or link it to someone in the project");
    return name + QStringLiteral(" — linked in Vellumox. Click to change.");
}

QString clippedDescription(const std::string& description) {
    // User-perceived characters: an emoji or an accented letter is never cut.
    if (vd::unicode::characterCount(description) <= 120) return QString::fromStdString(description);
    return QString::fromStdString(vd::unicode::firstCharacters(description, 120)) + QStringLiteral("…");
}

}  // namespace vd::app::workspace::transcript
