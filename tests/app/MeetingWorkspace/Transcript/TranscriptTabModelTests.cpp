// The transcript tab's model headless: search and filter, following the
// tail, a requested moment, row clicks, quoting, copying, saving the text
// byte for byte, and saving the meeting as one file.

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/app/MeetingWorkspace/Transcript/TranscriptFakes.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace::transcript {
namespace {

using vd::test::transcript::segmentAt;

StoredMeeting planMeeting() {
    StoredMeeting m;
    m.id = "M1";
    m.title = "Plan: Q3/Q4";
    m.speakerKeys = {"mic", "s2"};
    return m;
}

// Builds a tab around its own naming model. The naming service and the feedback time are set after
// the caller's services are taken, so values a test gives for those two are replaced.
struct TabFixture {
    explicit TabFixture(TranscriptTabModel::Services extra = {}) {
        naming = vd::test::transcript::signedInNaming();
        extra.naming = naming.get();
        // Short enough for a test to wait until the "copied" feedback ends.
        extra.copiedFeedback = std::chrono::milliseconds(50);
        tab = std::make_unique<TranscriptTabModel>(std::move(extra));
    }
    // Declared before the tab, which holds a plain pointer to it, so the tab is destroyed first.
    std::unique_ptr<SpeakerNamingModel> naming;
    std::unique_ptr<TranscriptTabModel> tab;
};

// The speakers alternate, so no two neighbours merge and the segments become three rows. "Budget"
// occurs in rows 1 and 2, once with a capital and once without.
std::vector<LiveSegment> threeRuns() {
    return {segmentAt(75'400, "mic", "Hello there"), segmentAt(90'000, "s2", "Budget is tight"),
            segmentAt(130'000, "mic", "Agreed on budget")};
}

TEST(TranscriptTabModelTest, SearchAndFilterHideRowsWithoutReordering) {
    TabFixture f;
    f.tab->showStored(planMeeting(), threeRuns());
    ASSERT_EQ(f.tab->blocks().size(), 3u);
    EXPECT_EQ(f.tab->dadezCount(), QStringLiteral("2 voices"));

    f.tab->setSearchQuery(QStringLiteral("  BUDGET "));
    // The numbers index blocks(), not the shown list, so row 1 remains 1 when row 0 is hidden. The
    // query matched without its spaces and without regard to case.
    EXPECT_EQ(f.tab->visibleRows(), (std::vector<std::size_t>{1, 2}));
    f.tab->setSpeakerFilter(std::string("mic"));
    // Search and filter must both hold: row 1 has the word but is spoken by s2.
    EXPECT_EQ(f.tab->visibleRows(), (std::vector<std::size_t>{2}));
    f.tab->setSearchQuery(QStringLiteral("nothing"));
    EXPECT_TRUE(f.tab->visibleRows().empty());
    EXPECT_EQ(f.tab->emptyText(), QStringLiteral("No matches for “nothing”."));
    f.tab->setSearchQuery(QString());
    // The key s9 is not among the meeting's voices, yet it still gets a name to show in the text.
    f.tab->setSpeakerFilter(std::string("s9"));
    EXPECT_EQ(f.tab->emptyText(), QStringLiteral("Speaker 9 hasn’t said anything yet."));
    // The whole transcript is copied whatever is searched.
    EXPECT_EQ(f.tab->transcriptText().count(u'\n'), 2);
}

// A recording whose recogniser could not load is not listening: the empty
// pane says the recording is audio only, and says Listening again once a
// recording transcribes.
TEST(TranscriptTabModelTest, AnAudioOnlyRecordingDoesNotSayListening) {
    TabFixture f;
    f.tab->showLive(true, false);
    // The spy is made after showLive(), so it counts the one signal of the switch alone.
    QSignalSpy changed(f.tab.get(), &TranscriptTabModel::changed);
    f.tab->setLiveTranscriptOff(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.tab->emptyText(), QStringLiteral("Live transcription unavailable — recording audio only."));
    f.tab->setLiveTranscriptOff(false);
    EXPECT_EQ(f.tab->emptyText(), QStringLiteral("Listening — the transcript builds here as people speak."));
}

// A recogniser that fails after lines arrived leaves those lines listed: a
// line under them says that nothing more will come, only while that
// recording runs; where no row shows, the empty state alone speaks.
TEST(TranscriptTabModelTest, AStoppedLiveTranscriptSaysSoUnderItsLines) {
    const QString off = QStringLiteral("Live transcription unavailable — recording audio only.");
    enum class Page { live, liveStopped, stored };
    struct Case {
        const char* name;
        Page page;
        bool transcriptOff;
        bool lines;
        std::optional<std::string> filter;
        QString note;
        // Also chooses the checks below: an empty text here means that rows must be visible.
        QString empty;  // when no row shows
    };
    const Case cases[] = {
        {"live, off, lines", Page::live, true, true, std::nullopt, off, QString()},
        {"live, transcribing", Page::live, false, true, std::nullopt, QString(), QString()},
        {"recording ended", Page::liveStopped, true, true, std::nullopt, QString(), QString()},
        {"after the meeting", Page::stored, true, true, std::nullopt, QString(), QString()},
        {"live, off, no lines", Page::live, true, false, std::nullopt, QString(), off},
        {"live, off, filter shows none", Page::live, true, true, std::string("s9"), QString(),
         QStringLiteral("Speaker 9 hasn’t said anything yet.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TabFixture f;
        const auto lines = c.lines ? threeRuns() : std::vector<LiveSegment>{};
        // The stored page gets the same switch as the live ones, which shows that the note depends
        // on a running recording and not on the switch alone.
        if (c.page == Page::stored) {
            f.tab->showStored(planMeeting(), lines);
        } else {
            f.tab->showLive(true, false);
            f.tab->setSegments(lines);
        }
        // Set after the lines, as when a recogniser stops partway through a recording.
        f.tab->setLiveTranscriptOff(c.transcriptOff);
        // The recording ends with the switch still on, so the note has to go because of the live
        // state.
        if (c.page == Page::liveStopped) f.tab->setLiveState(false, false);
        f.tab->setSpeakerFilter(c.filter);
        EXPECT_EQ(f.tab->endNote(), c.note);
        if (!c.empty.isEmpty()) {
            // No rows and an end note never go together: in these cases the note is expected to be
            // empty while the empty state speaks.
            EXPECT_TRUE(f.tab->visibleRows().empty());
            EXPECT_EQ(f.tab->emptyText(), c.empty);
        } else {
            EXPECT_FALSE(f.tab->visibleRows().empty());
        }
    }
}

// The note lengthens the list: while its end is followed, the list goes to
// the new end; scrolled away or searching, it stays where the reader is.
TEST(TranscriptTabModelTest, TheStoppedNoteIsFollowedLikeANewLine) {
    TabFixture f;
    f.tab->showLive(true, false);
    f.tab->setSegments(threeRuns());
    // Made after the lines are set, so the scroll they cause is not counted.
    QSignalSpy tail(f.tab.get(), &TranscriptTabModel::scrollToTail);
    f.tab->setLiveTranscriptOff(true);
    EXPECT_EQ(tail.count(), 1);
    // Taking the note away does not scroll either; the next count would show it.
    f.tab->setLiveTranscriptOff(false);
    f.tab->setTailVisible(false);
    f.tab->setLiveTranscriptOff(true);
    EXPECT_EQ(tail.count(), 1);
    f.tab->setLiveTranscriptOff(false);
    // The end is visible again, so the search alone is what stops the list from following.
    f.tab->setTailVisible(true);
    f.tab->setSearchQuery(QStringLiteral("budget"));
    f.tab->setLiveTranscriptOff(true);
    EXPECT_EQ(tail.count(), 1);
}

TEST(TranscriptTabModelTest, FollowsTheTailOnlyWhileNotSearching) {
    TabFixture f;
    f.tab->showLive(true, false);
    EXPECT_EQ(f.tab->emptyText(), QStringLiteral("Listening — the transcript builds here as people speak."));
    QSignalSpy tail(f.tab.get(), &TranscriptTabModel::scrollToTail);
    std::vector<LiveSegment> segments{segmentAt(0, "mic", "One")};
    f.tab->setSegments(segments);
    // The first row is new and nothing holds the list, so it scrolls once. The checks that follow
    // keep this count at 1 for a different reason each time.
    EXPECT_EQ(tail.count(), 1);
    // The same speaker within the run window extends the block: no new row.
    segments.push_back(segmentAt(2'000, "mic", "Two"));
    f.tab->setSegments(segments);
    EXPECT_EQ(tail.count(), 1);
    // Even a single space in the search field stops the following: the new speaker adds a row, but
    // the list does not move.
    f.tab->setSearchQuery(QStringLiteral(" "));
    segments.push_back(segmentAt(3'000, "s1", "Three"));
    f.tab->setSegments(segments);
    EXPECT_EQ(tail.count(), 1);
    f.tab->setSearchQuery(QString());
    // The search is cleared first, so the end being out of view is the one thing that holds the
    // list here.
    f.tab->setTailVisible(false);
    segments.push_back(segmentAt(4'000, "mic", "Four"));
    f.tab->setSegments(segments);
    EXPECT_EQ(tail.count(), 1);
    f.tab->setTailVisible(true);
    // With the end visible and no search, an open rename card is what keeps the list still, so the
    // row being named does not move away.
    f.tab->naming().beginRename("s1", QStringLiteral("row-1"));
    segments.push_back(segmentAt(5'000, "s1", "Five"));
    f.tab->setSegments(segments);
    EXPECT_EQ(tail.count(), 1);
    // The card must be closed before the last step, or the restarted transcript would not scroll
    // to its end.
    f.tab->naming().cancel();
    // A shorter transcript starts again from scratch.
    f.tab->setSegments({segmentAt(0, "s1", "Anew")});
    EXPECT_EQ(tail.count(), 2);
    ASSERT_EQ(f.tab->blocks().size(), 1u);
    // The new text stands alone: nothing of the five earlier segments is kept or joined to it.
    EXPECT_EQ(f.tab->blocks()[0].text, "Anew");
}

TEST(TranscriptTabModelTest, ARequestedMomentSelectsItsRowOnce) {
    struct Case {
        std::int64_t ms;
        std::size_t row;
    };
    // 0 lies before the first start at 75'400 and takes the first row. 95'000 falls in the silence
    // after row 1, which ended at 91'000, and stays with it since row 2 starts at 130'000. 999'000
    // is past the end and takes the last row.
    for (const Case c : {Case{0, 0}, Case{95'000, 1}, Case{999'000, 2}}) {
        TabFixture f;
        f.tab->showStored(planMeeting(), threeRuns());
        QSignalSpy scroll(f.tab.get(), &TranscriptTabModel::scrollToRow);
        f.tab->setPendingScrollMs(c.ms);
        f.tab->listAppeared();
        EXPECT_EQ(f.tab->selectedBlock(), c.row);
        // The row is selected at once, but the scroll comes later through the event loop: wait()
        // succeeds just for a signal that is emitted while it waits.
        ASSERT_TRUE(scroll.wait(1000));
        EXPECT_EQ(scroll.at(0).at(0).value<std::size_t>(), c.row);
        f.tab->clickRow(c.row);  // a second click clears the selection
        f.tab->listAppeared();   // consumed: nothing selected again
        EXPECT_EQ(f.tab->selectedBlock(), std::nullopt);
    }
}

TEST(TranscriptTabModelTest, QuotingHandsTheBlockToTheNotesAndClearsTheSelection) {
    std::vector<std::string> quoted;
    TranscriptTabModel::Services s;
    s.quoteIntoNotes = [&](const panel::TranscriptBlock& b) { quoted.push_back(b.text); };
    TabFixture f(s);
    f.tab->showStored(planMeeting(), threeRuns());
    // No player is given to this tab, so the click on a character does no more than select its
    // row.
    f.tab->clickCharacter(1, 3);
    EXPECT_EQ(f.tab->selectedBlock(), 1u);
    f.tab->quoteInNotes(1);
    EXPECT_EQ(quoted, std::vector<std::string>{"Budget is tight"});
    EXPECT_EQ(f.tab->selectedBlock(), std::nullopt);
    EXPECT_EQ(f.tab->rowStamp(0), QStringLiteral("1:15"));
    // A kept range moves the rows' stamps, not the copied text.
    StoredMeeting trimmed = planMeeting();
    // The kept range starts at 10 s, so the row at 75.4 s is stamped from 65.4 s, which reads
    // 1:05.
    trimmed.trim = RecordingTrim{10, 200};
    // Replaces the record alone; the rows built by showStored() stay.
    f.tab->setStored(trimmed);
    EXPECT_EQ(f.tab->rowStamp(0), QStringLiteral("1:05"));
    EXPECT_TRUE(f.tab->transcriptText().startsWith(QStringLiteral("[1:15] Ana Lee: Hello there")));
    // The voice "mic" already shows the account's name, while s2 still shows a number and so
    // offers the button.
    EXPECT_FALSE(f.tab->showsNameButton("mic"));
    EXPECT_TRUE(f.tab->showsNameButton("s2"));
}

TEST(TranscriptTabModelTest, RowsSeekThePlayerAndThePlayheadMarksItsRow) {
    testing::FakePlayback playback;
    // The player and the meeting both last 200 s, so transcript times carry over to the audio
    // unscaled.
    playback.duration = 200;
    TranscriptTabModel::Services s;
    s.playback = playback.controller.get();
    TabFixture f(s);
    StoredMeeting meeting = planMeeting();
    meeting.durationSeconds = 200;
    ASSERT_TRUE(playback.load(meeting));
    f.tab->showStored(meeting, threeRuns());
    QSignalSpy centred(f.tab.get(), &TranscriptTabModel::scrollToRow);

    f.tab->clickRow(1);
    // The row starts at 90'000 ms, and a click on it also starts the player.
    EXPECT_DOUBLE_EQ(playback.player->position, 90);
    EXPECT_TRUE(playback.player->running);
    EXPECT_EQ(f.tab->selectedBlock(), 1u);
    EXPECT_EQ(f.tab->playingBlock(), 1u);
    // "Budget is tight": the click on "is" seeks into the span by its share.
    f.tab->clickCharacter(1, 8);
    // Character 8 is the "s" of "is". The seek goes to the start of that word, character 7 of 15,
    // in a span of one second: 90 + 0.467 s.
    EXPECT_NEAR(playback.player->position, 90 + 7.0 / 15.0, 1e-6);

    // The fake player is moved directly, so refresh() is needed for the controller, and through it
    // the tab, to notice.
    playback.player->position = 131;
    playback.controller->refresh();
    EXPECT_EQ(f.tab->playingBlock(), 2u);
    // One signal came from the two clicks in row 1 and one from the playhead reaching row 2:
    // moving within the playing row does not scroll again.
    ASSERT_EQ(centred.count(), 2);
    EXPECT_EQ(centred.at(1).at(0).value<std::size_t>(), 2u);
    // The read-along runs 0.12 s ahead: 131.12 s is 0.12 s into the span.
    const auto position = f.tab->readAlongPosition(f.tab->blocks()[2]);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->span, 0u);
    EXPECT_GT(position->spokenEnd, 0);
}

TEST(TranscriptTabModelTest, CopyAllPutsTheTextOnTheClipboardAndResetsItsFeedback) {
    QString copied;
    bool clipboardTakes = true;
    TranscriptTabModel::Services s;
    s.copyText = [&](const QString& text) {
        // The text is kept even when the clipboard is set to refuse, so the answer alone decides
        // the feedback.
        copied = text;
        return clipboardTakes;
    };
    TabFixture f(s);
    f.tab->copyAll();  // nothing to copy
    EXPECT_FALSE(f.tab->transcriptCopied());
    f.tab->showStored(planMeeting(), {segmentAt(75'400, "mic", "Hello"), segmentAt(3'725'000, "s2", "Bye")});
    f.tab->copyAll();
    EXPECT_EQ(copied, QStringLiteral("[1:15] Ana Lee: Hello\n[62:05] Speaker 2: Bye"));
    EXPECT_TRUE(f.tab->transcriptCopied());
    // The feedback must have ended before the refused copy below, or its check could see the flag
    // left by the first one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.tab->transcriptCopied(); }, 2000));
    // A clipboard that did not take the text is not "Copied".
    clipboardTakes = false;
    f.tab->copyAll();
    EXPECT_FALSE(f.tab->transcriptCopied());
}

TEST(TranscriptTabModelTest, SaveWritesExactlyTheTranscriptUnderTheProposedName) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "transcript-save";
    std::filesystem::create_directories(folder);
    QString proposed;
    std::vector<QString> errors;
    TranscriptTabModel::Services s;
    s.chooseTranscriptFile = [&](const QString& name) -> std::optional<std::filesystem::path> {
        proposed = name;
        // The proposed name is used as a file name unchanged, so a slash left in it would point
        // into a folder that does not exist.
        return folder / name.toStdString();
    };
    s.showError = [&](const QString& e) { errors.push_back(e); };
    TabFixture f(s);
    f.tab->showStored(planMeeting(), {segmentAt(75'400, "mic", "Hello"), segmentAt(3'725'000, "s2", "Bye")});
    f.tab->saveTranscript();
    EXPECT_EQ(proposed, QStringLiteral("Plan- Q3-Q4 — transcript.txt"));
    QFile written(QString::fromStdString((folder / proposed.toStdString()).string()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Read without text translation, so this compares the bytes on disk: plain line feeds and no
    // line break at the end.
    EXPECT_EQ(written.readAll(), QByteArray("[1:15] Ana Lee: Hello\n[62:05] Speaker 2: Bye"));
    EXPECT_TRUE(errors.empty());

    // A folder that does not exist: the error line says so.
    TranscriptTabModel::Services bad;
    bad.chooseTranscriptFile = [&](const QString&) -> std::optional<std::filesystem::path> {
        // The folder "missing" is never created, and the save does not create it either.
        return folder / "missing" / "t.txt";
    };
    bad.showError = [&](const QString& e) { errors.push_back(e); };
    TabFixture g(bad);
    g.tab->showStored(planMeeting(), threeRuns());
    g.tab->saveTranscript();
    ASSERT_EQ(errors.size(), 1u);
    // Just the tab's own words are compared, since the reason after them may differ between
    // systems.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Couldn't save the transcript: ")));
}

// Saving over an earlier export replaces it whole, as a document anyone
// may read; a save that cannot be put in place says so and leaves no
// half-written file beside it.
TEST(TranscriptTabModelTest, ASaveReplacesTheOldFileWholeAndAFailedOneLeavesNothingBehind) {
    vd::test::TempDir folder;
    const std::filesystem::path file = folder / "t.txt";
    {
        QFile old(QString::fromStdString(file.string()));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new text, so an overwrite that did not drop the old content would leave
        // a tail and fail the comparison.
        old.write("an earlier export, longer than the new one by far\n");
    }
    // Captured by reference, so the second save goes elsewhere through the same tab.
    std::filesystem::path target = file;
    std::vector<QString> errors;
    TranscriptTabModel::Services s;
    s.chooseTranscriptFile = [&](const QString&) -> std::optional<std::filesystem::path> { return target; };
    s.showError = [&](const QString& e) { errors.push_back(e); };
    TabFixture f(s);
    f.tab->showStored(planMeeting(), {segmentAt(75'400, "mic", "Hello")});
    f.tab->saveTranscript();
    EXPECT_TRUE(errors.empty());
    QFile written(QString::fromStdString(file.string()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("[1:15] Ana Lee: Hello"));
    const auto mode = std::filesystem::status(file).permissions();
    // A temporary file is often created readable by its owner alone. Moved into place like that it
    // would fail this check, so the permissions have to be opened for reading but not for writing.
    EXPECT_NE(mode & std::filesystem::perms::others_read, std::filesystem::perms::none);
    EXPECT_EQ(mode & std::filesystem::perms::others_write, std::filesystem::perms::none);

    // A folder already holds the name: the new text cannot be moved there.
    target = folder / "taken";
    std::filesystem::create_directory(target);
    f.tab->saveTranscript();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Couldn't save the transcript: "))) << errors[0].toStdString();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t.txt", "taken"}));
    // The folder that blocked the save must not have received the text inside it either.
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST(TranscriptTabModelTest, SavingTheMeetingRunsOffTheUiThreadAndReportsItsEnd) {
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> logged;
    std::vector<QString> errors;
    bool fail = false;
    TranscriptTabModel::Services s;
    s.chooseMediaFile = [](const StoredMeeting&) { return std::optional<std::filesystem::path>("/tmp/out.m4a"); };
    // Runs on another thread and reads the fail flag by reference, so the test changes that flag
    // only when no export is running.
    s.exportMeeting = [&](const StoredMeeting&, const std::filesystem::path&) {
        if (fail) throw std::runtime_error("The export didn't finish.");
    };
    std::optional<std::string> revealFails;
    // Showing the file reports trouble through its callback and does not throw, which keeps it
    // apart from a failed export.
    s.reveal = [&](const std::filesystem::path& p, RevealFailed failed) {
        revealed.push_back(p);
        if (revealFails) failed(*revealFails);
    };
    s.log = [&](const std::string& line) { logged.push_back(line); };
    s.showError = [&](const QString& e) { errors.push_back(e); };
    TabFixture f(s);
    // With no meeting shown there is nothing to save, so no button is offered.
    EXPECT_FALSE(f.tab->hasMediaButton());
    f.tab->showStored(planMeeting(), threeRuns());
    EXPECT_EQ(f.tab->mediaButtonTitle(), QStringLiteral("Save audio…"));
    f.tab->saveMedia();
    // The flag is raised within saveMedia() itself, so the title changes at once and not when the
    // worker starts.
    EXPECT_TRUE(f.tab->exportingVideo());
    EXPECT_EQ(f.tab->mediaButtonTitle(), QStringLiteral("Saving…"));
    // The end of the export is handed back to this thread, so the event loop has to run for the
    // flag to fall.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tab->exportingVideo(); }, 5000));
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/tmp/out.m4a"});
    EXPECT_TRUE(errors.empty());

    // Saved, yet nothing could show it: the error line says where and why.
    revealFails = "the desktop has no program that opens folders";
    f.tab->saveMedia();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tab->exportingVideo(); }, 5000));
    // The message gives the full path, because the meeting was saved and the user now has to find
    // it unaided; the reason follows and the full stop is added.
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Saved to /tmp/out.m4a. No file manager could show it: the "
                                                          "desktop has no program that opens folders.")});
    // Emptied so that the checks below see the failed export alone. The log is not cleared, so its
    // single line also shows that the two earlier saves logged nothing.
    errors.clear();
    revealed.clear();
    revealFails.reset();

    fail = true;
    f.tab->saveMedia();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tab->exportingVideo(); }, 5000));
    // A failed export must not open the folder, since there may be no file to show.
    EXPECT_TRUE(revealed.empty());
    EXPECT_EQ(logged, std::vector<std::string>{"VellumoxDadez: meeting export failed: The export didn't finish."});
    // The log and the user get the same reason, each behind its own opening words.
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Couldn't save the meeting: The export didn't finish.")});
}

}  // namespace
}  // namespace vd::app::workspace::transcript
