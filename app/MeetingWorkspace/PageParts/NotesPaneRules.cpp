#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"

#include <QTextDocument>

#include "app/MeetingWorkspace/Notes/NotesInterfaces.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::workspace::notes_pane {

std::optional<std::string> notesMeetingId(const std::optional<std::string>& storedId,
                                          const std::optional<std::string>& liveId,
                                          const std::optional<std::string>& activeLocalId) {
    if (storedId) return storedId;
    if (liveId) return liveId;
    return activeLocalId;
}

InitialNotes initialNotes(const std::filesystem::path& folder, const std::optional<std::string>& id) {
    if (!id) return {};
    std::optional<std::string> saved;
    try {
        saved = MeetingLibrary::notesHTML(folder, *id);
    } catch (const std::exception&) {
        return {QString(), kNotesReadError};
    }
    if (saved) return {QString::fromStdString(*saved), std::nullopt};
    const QString markdown = QString::fromStdString(MeetingLibrary::notes(folder, *id));
    return {notes::agendaHtml(markdown, MeetingLibrary::markers(folder, *id)), std::nullopt};
}

QString editorMarkdown(const std::filesystem::path& folder, const std::optional<std::string>& id) {
    if (!id) return {};
    const QString markdown = QString::fromStdString(MeetingLibrary::notes(folder, *id));
    std::optional<std::string> html;
    try {
        html = MeetingLibrary::notesHTML(folder, *id);
    } catch (const std::exception&) {
        return markdown;
    }
    // Qt's Markdown writer is not this editor's dialect: read through it on
    // every opening, blank lines pile up around lists and tables.
    if (!html || (!markdown.isEmpty() &&
                  notes::agendaHtml(markdown, MeetingLibrary::markers(folder, *id)).toStdString() == *html))
        return markdown;
    QTextDocument document;
    document.setHtml(QString::fromStdString(*html));
    return document.toMarkdown(QTextDocument::MarkdownDialectGitHub).trimmed();
}

Status notesStatus(const StatusInputs& in) {
    if (in.saveError) return {*in.saveError, Status::Tone::warn, true};
    if (in.agendaSaveError)
        return {QStringLiteral("Couldn’t save the notes to the agenda in Vellumox. They’re kept on this computer and "
                               "sent again."),
                Status::Tone::warn, true};
    switch (in.phase) {
        case Phase::prepared: return {QStringLiteral("Prep notes are kept with the recording"), Status::Tone::muted};
        case Phase::live:
            return {in.recordingToService ? QStringLiteral("Goes to the agenda in Vellumox")
                                          : QStringLiteral("Notes saved on this computer"),
                    Status::Tone::muted};
        case Phase::after:
            if (in.storedInVellumox) return {QStringLiteral("Synced to the agenda in Vellumox"), Status::Tone::success};
            return {QStringLiteral("Notes saved on this computer"), Status::Tone::muted};
    }
    return {};
}

TimePoint startedAt(const std::optional<TimePoint>& routeMeeting, const std::optional<TimePoint>& activeRecording,
                    const std::optional<TimePoint>& stored, TimePoint now) {
    if (routeMeeting) return *routeMeeting;
    if (activeRecording) return *activeRecording;
    if (stored) return *stored;
    return now;
}

std::string headerDate(TimePoint t) { return vd::unicode::formatSkeleton(t, "EEEMMMd"); }

std::string headerTime(TimePoint t) { return vd::unicode::formatShortTime(t); }

}  // namespace vd::app::workspace::notes_pane
