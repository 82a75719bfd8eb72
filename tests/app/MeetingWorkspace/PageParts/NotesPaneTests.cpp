#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>

#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"
#include "app/MeetingWorkspace/PageParts/view/LiveNotesStatusRow.hpp"
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"

namespace vd::app::workspace::notes_pane {
namespace {

// What the native editor opens with from the meeting's files in FOLDER.
QString editorMarkdown(const std::filesystem::path& folder, const std::string& id) {
    return editorNotes(readNotesFiles(*diskMeetingPageFiles(folder), id)).markdown;
}

NotesFiles saved(std::optional<std::string> html, std::string markdown = {}) {
    NotesFiles files;
    files.html = std::move(html);
    files.markdown = std::move(markdown);
    return files;
}

TEST(NotesPane, FirstContentIsTheSavedHtmlElseTheAgendaOfTheNotes) {
    EXPECT_EQ(initialNotes(NotesFiles{}).html, QString());
    // Markdown notes and no HTML yet: the agenda HTML of the notes.
    const InitialNotes fromMarkdown = initialNotes(saved(std::nullopt, "**a** & <b>"));
    EXPECT_EQ(fromMarkdown.html, QStringLiteral("<p><strong>a</strong> &amp; &lt;b&gt;</p>"));
    EXPECT_FALSE(fromMarkdown.error);
    // Saved HTML wins, unchanged.
    EXPECT_EQ(initialNotes(saved("<p>saved</p>", "**a**")).html, QStringLiteral("<p>saved</p>"));
    // An HTML file that cannot be read: an empty editor and the error.
    NotesFiles unreadable = saved(std::nullopt, "older copy");
    unreadable.htmlUnreadable = true;
    EXPECT_EQ(initialNotes(unreadable).html, QString());
    EXPECT_EQ(initialNotes(unreadable).error, kNotesReadError);
}

// Saved HTML that can't be read keeps the native editor from opening over
// the older Markdown copy (its save on leaving would replace the file);
// a missing HTML file is no error.
TEST(NotesPane, TheNativeEditorOpensNoNotesOverSavedHtmlItCannotRead) {
    EXPECT_EQ(editorNotes(saved(std::nullopt, "older copy")).markdown, QStringLiteral("older copy"));
    EXPECT_FALSE(editorNotes(saved(std::nullopt, "older copy")).error);
    NotesFiles unreadable = saved(std::nullopt, "older copy");
    unreadable.htmlUnreadable = true;
    EXPECT_EQ(editorNotes(unreadable).error, kNotesReadError);
}

// The read takes every notes file of the meeting through the page's files;
// a saved HTML file that cannot be read is told apart from none, on disk
// as in any other files.
TEST(NotesPane, TheReadTakesTheMeetingsNotesFilesAndTellsAnUnreadableHtmlFile) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    auto files = diskMeetingPageFiles(folder);
    MeetingMarker marker;
    marker.id = "k";
    marker.kind = MeetingMarker::Kind::task;
    marker.text = "send the deck";
    MeetingStore::saveNotes(folder, "m1", "- a");
    MeetingStore::saveNotesHTML(folder, "m1", "<ul><li>a</li></ul>");
    MeetingStore::saveNotesState(folder, "m1", "AAEC");
    MeetingStore::saveMarkers(folder, "m1", {marker});
    const NotesFiles read = readNotesFiles(*files, "m1");
    EXPECT_EQ(read.html, "<ul><li>a</li></ul>");
    EXPECT_FALSE(read.htmlUnreadable);
    EXPECT_EQ(read.markdown, "- a");
    EXPECT_EQ(read.state, "AAEC");
    ASSERT_EQ(read.markers.size(), 1u);
    EXPECT_EQ(read.markers[0].text, "send the deck");

    const NotesFiles none = readNotesFiles(*files, "m2");
    EXPECT_FALSE(none.html);
    EXPECT_FALSE(none.htmlUnreadable);
    std::filesystem::create_directory(folder / "m2.notes.html");
    EXPECT_TRUE(readNotesFiles(*files, "m2").htmlUnreadable);
}

// Notes the native editor wrote open again exactly as written, however
// often: a table ending them after a list gains no blank line per round.
// When another editor rewrote the HTML since, the HTML is what opens.
TEST(NotesPane, TheNativeEditorsNotesReopenExactly) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    EXPECT_EQ(editorNotes(NotesFiles{}).markdown, QString());
    const QString written = QStringLiteral("- a\n|===|===|\n| Topic | Owner |\n| b | c |\n");
    QString shown = written;
    for (int round = 0; round < 3; ++round) {
        // What the editor saves on leaving: the HTML and its own form.
        const QString saved = notes::markdown(notes::attributed(shown));
        MeetingStore::saveNotesHTML(folder, "m1", notes::agendaHtml(saved, {}).toStdString());
        MeetingStore::saveNotes(folder, "m1", saved.toStdString());
        shown = editorMarkdown(folder, std::string("m1"));
        EXPECT_EQ(shown.toStdString(), written.toStdString()) << "round " << round;
    }
    MeetingStore::saveNotesHTML(folder, "m1", "<p>from the web editor</p>");
    EXPECT_EQ(editorMarkdown(folder, std::string("m1")).toStdString(), "from the web editor");
    // HTML alone (no copy of the editor's own) reads as Markdown.
    MeetingStore::saveNotesHTML(folder, "m2", "<h1>Plan</h1><p>go</p>");
    EXPECT_EQ(editorMarkdown(folder, std::string("m2")).toStdString(), "# Plan\ngo");
}

// Notes the web editor wrote open in the native editor block for block: a
// long paragraph stays one, blank lines between blocks bring no empty
// paragraphs, and a rule (the agenda's own, above the meeting's notes)
// does not turn into a bullet "- -".
TEST(NotesPane, TheWebEditorsNotesOpenInTheNativeEditorBlockForBlock) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    const std::string longLine =
        "We agreed to ship the pilot on Friday once the budget is signed off by finance and the two remaining "
        "tickets are closed";
    struct Case {
        std::string html;
        std::string shown;
    };
    const Case cases[] = {
        {"<p>Agenda</p><hr><h2>Meeting notes</h2><p>Decision: ship</p>", "Agenda\n## Meeting notes\nDecision: ship"},
        {"<p>" + longLine + "</p><p>next</p>", longLine + "\nnext"},
        {"<ul><li><p>" + longLine + "</p></li><li><p>two</p></li></ul><p>after</p>",
         "- " + longLine + "\n- two\nafter"},
        {"<blockquote><p>" + longLine + "</p></blockquote>", "> " + longLine},
        {"<h1>Plan</h1><p></p><p>go</p>", "# Plan\ngo"},
    };
    for (const auto& c : cases) {
        MeetingStore::saveNotesHTML(folder, "m1", c.html);
        const QString shown = editorMarkdown(folder, std::string("m1"));
        EXPECT_EQ(shown.toStdString(), c.shown) << c.html;
        // Saved by the native editor and opened again, nothing moves.
        const QString saved = notes::markdown(notes::attributed(shown));
        MeetingStore::saveNotesHTML(folder, "m1", notes::agendaHtml(saved, {}).toStdString());
        MeetingStore::saveNotes(folder, "m1", saved.toStdString());
        EXPECT_EQ(editorMarkdown(folder, std::string("m1")).toStdString(), c.shown) << c.html;
    }
}

TEST(NotesPane, StatusLineByStageAndFiling) {
    using Tone = Status::Tone;
    struct Case {
        StatusInputs in;
        QString text;
        Tone tone;
    };
    const Case cases[] = {
        {{std::nullopt, Phase::prepared, true, true},
         QStringLiteral("Prep notes are kept with the recording"),
         Tone::muted},
        {{std::nullopt, Phase::live, true, false}, QStringLiteral("Goes to the agenda in Vellumox"), Tone::muted},
        {{std::nullopt, Phase::live, false, false}, QStringLiteral("Notes saved on this computer"), Tone::muted},
        {{std::nullopt, Phase::after, false, true, std::nullopt, false, false, AgendaCopy::held},
         QStringLiteral("Synced to the agenda in Vellumox"),
         Tone::success},
        // Filed notes the agenda lacks, or is not yet known to hold, are
        // not "synced"; co-editing that will send them says so.
        {{std::nullopt, Phase::after, false, true}, QStringLiteral("Notes saved on this computer"), Tone::muted},
        {{std::nullopt, Phase::after, false, true, std::nullopt, false, false, AgendaCopy::behind},
         QStringLiteral("Notes saved on this computer"),
         Tone::muted},
        {{std::nullopt, Phase::after, false, true, std::nullopt, false, false, AgendaCopy::behind, true},
         QStringLiteral("Couldn’t save the notes to the agenda in Vellumox. They’re kept on this computer and sent "
                        "again."),
         Tone::warn},
        {{std::nullopt, Phase::after, true, false}, QStringLiteral("Notes saved on this computer"), Tone::muted},
        {{QStringLiteral("Disk full"), Phase::after, false, true}, QStringLiteral("Disk full"), Tone::warn},
        // Co-edited notes the agenda refused are not "synced".
        {{std::nullopt, Phase::after, false, true, QStringLiteral("The service answered 500.")},
         QStringLiteral("Couldn’t save the notes to the agenda in Vellumox. They’re kept on this computer and sent "
                        "again."),
         Tone::warn},
        // Nor are notes not yet written, or not yet acknowledged.
        {{std::nullopt, Phase::after, false, true, std::nullopt, true}, QStringLiteral("Saving…"), Tone::muted},
        // Nor are notes the editor could not open.
        {{std::nullopt, Phase::after, false, true, std::nullopt, false, true},
         QStringLiteral("The notes aren’t open, so nothing is saved or synced"),
         Tone::warn},
    };
    for (const Case& c : cases) {
        const Status s = notesStatus(c.in);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.tone, c.tone) << c.text.toStdString();
        EXPECT_EQ(s.warning, c.tone == Tone::warn);
    }
}

// The native editor's Markdown alone goes to the agenda as its agenda
// HTML: pushed so, it is there; changed since, it is not. No notes at all
// leave nothing to send.
TEST(NotesPane, MarkdownNotesAreInTheAgendaAsTheirPushedHtml) {
    StoredMeeting stored;
    stored.id = "m1";
    stored.agendaId = "a1";
    stored.notesPushedHTML = notes::agendaHtml(QStringLiteral("# Plan\nShip"), {}).toStdString();
    EXPECT_EQ(agendaCopy(stored, std::nullopt, "# Plan\nShip", {}, std::nullopt, false), AgendaCopy::held);
    EXPECT_EQ(agendaCopy(stored, std::nullopt, "# Plan\nShip later", {}, std::nullopt, false), AgendaCopy::behind);
    EXPECT_EQ(agendaCopy(StoredMeeting{}, std::nullopt, " \n", {}, std::nullopt, false), AgendaCopy::held);
    // Co-edited, only HTML notes go: Markdown alone never reached the room.
    EXPECT_EQ(agendaCopy(stored, std::nullopt, "# Plan\nShip", {}, NotesSyncMemo{"agenda_a1", std::nullopt}, false),
              AgendaCopy::behind);
}

TEST(NotesPane, TheMeetingStartsAtTheFirstTimeKnown) {
    const TimePoint now = std::chrono::system_clock::now();
    const TimePoint earlier = now - std::chrono::hours(1);
    EXPECT_EQ(startedAt(std::nullopt, std::nullopt, std::nullopt, now), now);
    EXPECT_EQ(startedAt(std::nullopt, earlier, now, now), earlier);
}

TEST(NotesPane, StatusRowHidesWhileOffAndExplainsLiveEditing) {
    QWidget card;
    auto& row = *new LiveNotesStatusRow(&card);
    card.show();
    EXPECT_FALSE(row.isVisible());
    row.setStatus(LiveNotesStatusRow::Status::connecting);
    EXPECT_TRUE(row.isVisible());
    EXPECT_EQ(row.label()->text(), QStringLiteral("Connecting to Vellumox…"));
    row.setStatus(LiveNotesStatusRow::Status::live);
    EXPECT_EQ(row.label()->text(), QStringLiteral("Live with Vellumox"));
    EXPECT_TRUE(row.toolTip().contains(QStringLiteral("sees edits as they're typed")));
    row.setStatus(LiveNotesStatusRow::Status::offline);
    EXPECT_TRUE(row.toolTip().startsWith(QStringLiteral("Edits are kept on this computer")));
}

TEST(NotesPane, TheCardStaysAliveBehindTheVideo) {
    NotesStack stack;
    stack.resize(600, 400);
    stack.show();
    auto* editor = new QLabel(QStringLiteral("editor"));
    stack.card()->setEditor(editor);
    QPointer<QLabel> alive(editor);
    stack.showVideo(true);  // no video yet: the card stays
    EXPECT_FALSE(stack.showsVideo());
    stack.setVideo(new QWidget);
    stack.showVideo(true);
    EXPECT_TRUE(stack.showsVideo());
    EXPECT_FALSE(stack.card()->isVisible());
    ASSERT_TRUE(alive);
    stack.showVideo(false);
    EXPECT_TRUE(stack.card()->isVisible());
    EXPECT_TRUE(alive->isVisible());
    // The footer follows the status; the follow-ups appear only when given.
    stack.card()->setStatus({QStringLiteral("Disk full"), Status::Tone::warn, true});
    EXPECT_EQ(stack.card()->statusLabel()->text(), QStringLiteral("Disk full"));
    EXPECT_FALSE(stack.card()->followUpsLabel()->isVisible());
    stack.card()->setFollowUps(QStringLiteral("3 follow-ups"));
    EXPECT_TRUE(stack.card()->followUpsLabel()->isVisible());
    stack.card()->setEmptyHintShown(true);
    EXPECT_TRUE(stack.card()->emptyHint()->isVisible());
    EXPECT_TRUE(stack.card()->emptyHint()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A save error that names a long folder stays within the card's width: its
// line is cut at the tail (the whole text in its tooltip) and the follow-ups
// keep their room, so the page is never pushed wider than the window.
TEST(NotesPane, ALongSaveErrorDoesNotWidenTheCard) {
    QWidget holder;
    auto* card = new NotesCard(&holder);
    card->setEditor(new QLabel(QStringLiteral("editor")));
    card->setFollowUps(QStringLiteral("1 follow-up"));
    const QString error = QStringLiteral("Couldn\u2019t save the notes on this computer. Is a directory (") +
                          QString(300, QLatin1Char('x')) + QStringLiteral(").");
    card->setStatus({error, Status::Tone::warn, true});
    card->setGeometry(0, 0, 480, 400);
    holder.resize(480, 400);
    holder.show();
    QCoreApplication::processEvents();

    EXPECT_LE(card->minimumSizeHint().width(), 480);
    EXPECT_EQ(card->statusLabel()->text(), error);
    EXPECT_EQ(card->statusLabel()->toolTip(), error);
    EXPECT_LE(card->statusLabel()->geometry().right(), card->followUpsLabel()->geometry().left());
    EXPECT_GE(card->followUpsLabel()->width(), card->followUpsLabel()->sizeHint().width());
    EXPECT_LE(card->followUpsLabel()->geometry().right(), card->width());
}

}  // namespace
}  // namespace vd::app::workspace::notes_pane
