#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"

#include <QRegularExpression>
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

NotesFiles readNotesFiles(MeetingPageFiles& files, const std::string& id) {
    NotesFiles read;
    try {
        read.html = files.notesHTML(id);
    } catch (const std::exception& error) {
        read.htmlUnreadable = true;
        read.htmlError = error.what();
    }
    read.markdown = files.notesMarkdown(id);
    read.markers = files.markers(id);
    read.state = files.notesState(id);
    return read;
}

InitialNotes initialNotes(const NotesFiles& files) {
    if (files.htmlUnreadable) return {QString(), kNotesReadError};
    if (files.html) return {QString::fromStdString(*files.html), std::nullopt};
    return {notes::agendaHtml(QString::fromStdString(files.markdown), files.markers), std::nullopt};
}

namespace {

bool startsBlock(const QString& line) {
    static const QRegularExpression start(QStringLiteral(R"(^(#{1,6} |[-*+] |\d+[.)] |> |\||```|\^\^ |:: |<div))"));
    return start.match(line).hasMatch();
}

// Qt's Markdown of notes another editor wrote, in this editor's dialect of
// one line per block. Qt wraps paragraphs, list items and quotes at 80
// columns (each continuation joins its block again, or a long paragraph
// would open as two), puts a blank line between blocks (left out, or each
// would come back as an empty paragraph) and writes a rule as "- - -",
// which this editor would read as a bullet "- -": having no rule, it
// leaves it out. Fenced code keeps its lines as they are.
QString editorDialect(const QString& qtMarkdown) {
    static const QRegularExpression rule(QStringLiteral(R"(^ {0,3}([-*_])( *\1){2,} *$)"));
    QStringList out;
    bool code = false;
    bool joinable = false;  // the last line is a paragraph, item or quote a wrapped line may continue
    for (const QString& line : qtMarkdown.split(u'\n')) {
        if (line.startsWith(QStringLiteral("```"))) {
            code = !code;
            out << line;
            joinable = false;
            continue;
        }
        if (code) {
            out << line;
            continue;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || rule.match(line).hasMatch()) {
            joinable = false;
            continue;
        }
        const bool quoteGoesOn = joinable && !out.isEmpty() && out.back().startsWith(QStringLiteral("> ")) &&
                                 line.startsWith(QStringLiteral("> "));
        if (quoteGoesOn) {
            out.back() += u' ' + line.mid(2).trimmed();
        } else if (joinable && !startsBlock(trimmed)) {
            out.back() += u' ' + trimmed;
        } else {
            out << line;
        }
        joinable = !line.startsWith(u'#') && !line.startsWith(u'|');
    }
    return out.join(u'\n').trimmed();
}

}  // namespace

EditorNotes editorNotes(const NotesFiles& files) {
    const QString markdown = QString::fromStdString(files.markdown);
    if (files.htmlUnreadable) return {markdown, kNotesReadError};
    // Qt's Markdown writer is not this editor's dialect: read through it on
    // every opening, blank lines pile up around lists and tables.
    if (!files.html ||
        (!markdown.isEmpty() && notes::agendaHtml(markdown, files.markers).toStdString() == *files.html))
        return {markdown, std::nullopt};
    QTextDocument document;
    document.setHtml(QString::fromStdString(*files.html));
    return {editorDialect(document.toMarkdown(QTextDocument::MarkdownDialectGitHub)), std::nullopt};
}

AgendaCopy agendaCopy(const StoredMeeting& stored, const std::optional<std::string>& html,
                      const std::string& markdown, const std::vector<MeetingMarker>& markers,
                      const std::optional<NotesSyncMemo>& memo, bool pending) {
    if (pending) return AgendaCopy::behind;
    if (!html && QString::fromStdString(markdown).trimmed().isEmpty()) return AgendaCopy::held;
    if (stored.agendaId && memo && memo->room == "agenda_" + *stored.agendaId)
        return html && memo->baseHTML == html ? AgendaCopy::held : AgendaCopy::behind;
    const std::string block =
        html ? *html : notes::agendaHtml(QString::fromStdString(markdown), markers).toStdString();
    return stored.notesPushedHTML == block ? AgendaCopy::held : AgendaCopy::behind;
}

namespace {

const QString kAgendaSaveFailed = QStringLiteral(
    "Couldn’t save the notes to the agenda in Vellumox. They’re kept on this computer and sent again.");

}  // namespace

Status notesStatus(const StatusInputs& in) {
    if (in.saveError) return {*in.saveError, Status::Tone::warn, true};
    if (in.notesNotOpen)
        return {QStringLiteral("The notes aren’t open, so nothing is saved or synced"), Status::Tone::warn, true};
    if (in.agendaSaveError) return {kAgendaSaveFailed, Status::Tone::warn, true};
    switch (in.phase) {
        case Phase::prepared: return {QStringLiteral("Prep notes are kept with the recording"), Status::Tone::muted};
        case Phase::live:
            return {in.recordingToService ? QStringLiteral("Goes to the agenda in Vellumox")
                                          : QStringLiteral("Notes saved on this computer"),
                    Status::Tone::muted};
        case Phase::after:
            if (in.storedInVellumox && in.agendaUnsent) return {QStringLiteral("Saving…"), Status::Tone::muted};
            if (in.storedInVellumox && in.agendaCopy == AgendaCopy::held)
                return {QStringLiteral("Synced to the agenda in Vellumox"), Status::Tone::success};
            if (in.storedInVellumox && in.agendaCopy == AgendaCopy::behind && in.sentAgain)
                return {kAgendaSaveFailed, Status::Tone::warn, true};
            // Filed but not in the agenda (or not yet known to be), with
            // nothing on its way: what is so is that they are kept here.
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
