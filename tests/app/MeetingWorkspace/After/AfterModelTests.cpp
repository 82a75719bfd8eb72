// The after-meeting header's model: its texts, the more menu's entries and
// what they do to a real recordings folder.

#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/sys/SystemLog.hpp"
#include "tests/support/OwnSessionBus.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/app/core/FakeFileManager.hpp"
#include "tests/app/MeetingWorkspace/After/AfterFakes.hpp"

namespace vd::app::workspace::after {
namespace {

using testing::afterBlock;
using testing::AfterFixture;

// A file that cannot be opened reads as an empty string. Binary mode keeps line breaks as they
// were written.
std::string readAfterFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result points into SECTIONS, so it is valid only while they live. Calling action() on it in
// the same statement as moreSections() works because the temporary lasts to the end of that
// statement; a pointer that is kept needs the sections in a variable. Returns null when no section
// has the id.
const MoreMenu::Item* findItem(const std::vector<MoreMenu::Section>& sections, const std::string& id) {
    for (const auto& section : sections)
        for (const auto& item : section.items)
            if (item.id == id) return &item;
    return nullptr;
}

// System-log records while alive.
struct SystemLogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    SystemLogLines() {
        // The observer holds this object's address, which is why the destructor takes it out
        // again. The lock covers records that arrive on another thread while has() is reading.
        vd::sys::SystemLog::setObserverForTesting(
            [this](const vd::sys::SystemLog&, vd::sys::LogType, std::string_view text) {
                std::lock_guard guard(lock);
                // Copied into a string, since the view need not stay valid after the call.
                lines.emplace_back(text);
            });
    }
    ~SystemLogLines() { vd::sys::SystemLog::setObserverForTesting(nullptr); }
    bool has(const std::string& prefix) {
        std::lock_guard guard(lock);
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST(AfterTranscript, LinesStampAndNameEachBlock) {
    StoredMeeting::Names names{{"s3", "Dana"}};
    const std::vector<panel::TranscriptBlock> blocks{
        afterBlock("mic", 0, "a"),
        afterBlock("s2", 59'999, "b"),
        afterBlock("s3", 3'725'000, "c\nd"),
        afterBlock("mic", -5, "e"),
    };
    // Times are cut, not rounded: 59,999 ms gives 0:59. Minutes do not roll over into hours:
    // 3,725,000 ms is 3,725 s, or 62 × 60 + 5, hence 62:05. A negative time shows as 0:00. A line
    // break inside a block is kept as it is.
    const auto ordinals = pageOrdinals(blocks);
    EXPECT_EQ(transcriptText(blocks, names, ordinals, std::nullopt),
              "[0:00] You: a\n[0:59] Speaker 2: b\n[62:05] Dana: c\nd\n[0:00] You: e");
    // An account name takes the place of "You" for the microphone's voice. The first 15 characters
    // reach just past the line break, to the bracket of the second block.
    EXPECT_EQ(transcriptText(blocks, names, ordinals, std::string("Ada")).substr(0, 15), "[0:00] Ada: a\n[");
    EXPECT_EQ(transcriptText({}, std::nullopt, {}, std::nullopt), "");
}

TEST(AfterMoreMenu, SavesTheTranscriptUnderItsProposedName) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    // The colon and the slash each turn into a hyphen in the proposed file name, while the spaces
    // stay.
    model.setTitle("Sync: Q3/Q4");
    model.setBlocks(panel::TranscriptBlocks::shared({afterBlock("mic", 75'400, "Thanks all")}));
    const auto file = f.folder.parent_path() / "saved.txt";
    // The 40 old bytes are longer than the 22 characters of the new transcript, so a write that
    // did not empty the file first would leave a tail and fail the comparison.
    testing::writeAfterBytes(file, 40);  // replaced
    f.saveAnswer = file;

    findItem(model.moreSections(), "save-transcript")->action();

    ASSERT_EQ(f.proposed, std::vector<std::string>{"Sync- Q3-Q4 \u2014 transcript.txt"});
    // 75,400 ms is 75 whole seconds, shown as 1:15. Unlike an export, a saved transcript is not
    // revealed in the file manager.
    EXPECT_EQ(readAfterFile(file), "[1:15] You: Thanks all");
    EXPECT_TRUE(f.revealed.empty());
    EXPECT_TRUE(f.errors.empty());
}

TEST(AfterMoreMenu, TranscriptThatCannotBeWrittenIsReportedAndLogged) {
    AfterFixture f;
    SystemLogLines log;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    model.setBlocks(panel::TranscriptBlocks::shared({afterBlock("mic", 0, "x")}));
    // The parent folder does not exist, so the file cannot be opened for writing.
    f.saveAnswer = f.folder / "no such folder" / "t.txt";
    model.saveTranscript();
    ASSERT_EQ(f.errors.size(), 1u);
    // Only the beginning is compared, here and in the log, because the reason that follows is not
    // fixed by this test.
    EXPECT_TRUE(f.errors[0].startsWith("Couldn't save the transcript: ")) << f.errors[0].toStdString();
    EXPECT_TRUE(log.has("VellumoxDadez: transcript save failed: "));

    // Cancelled: nothing at all.
    f.saveAnswer.reset();
    model.saveTranscript();
    EXPECT_EQ(f.errors.size(), 1u);
}

TEST(AfterMoreMenu, SectionsFollowTheMeeting) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    model.setMeeting(meeting);

    // Local, no video, no transcript.
    auto sections = model.moreSections();
    // The number of sections matters below, where they are reached by position: a section with
    // nothing to offer stays in the list and is empty.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(findItem(sections, "trim")->title, "Trim\u2026");
    EXPECT_TRUE(findItem(sections, "trim")->enabled);
    EXPECT_TRUE(findItem(sections, "recap")->enabled);
    EXPECT_TRUE(findItem(sections, "recap")->confirms);
    // With no blocks set, both transcript entries are still present but disabled. The recap needs
    // no transcript and stays enabled.
    EXPECT_FALSE(findItem(sections, "transcript")->enabled);
    EXPECT_FALSE(findItem(sections, "save-transcript")->enabled);
    // Points into sections, so it has to be used before sections is assigned again further down.
    const auto* media = findItem(sections, "save-media");
    EXPECT_EQ(media->title, "Audio\u2026");
    EXPECT_EQ(media->icon, "waveform");
    EXPECT_FALSE(media->detail);
    EXPECT_EQ(findItem(sections, "remove-video"), nullptr);
    std::vector<std::string> fileIds;
    for (const auto& item : sections[3].items) fileIds.push_back(item.id);
    EXPECT_EQ(fileIds, (std::vector<std::string>{"finder", "delete"}));
    EXPECT_EQ(findItem(sections, "delete")->role, MoreMenu::Item::Role::destructive);

    // saveAnswer is empty, so this acts as a cancelled panel: the name is proposed and no export
    // follows.
    media->action();
    ASSERT_EQ(f.proposed.size(), 1u);
    EXPECT_TRUE(f.proposed[0].ends_with(".m4a")) << f.proposed[0];

    // A kept range reads "Edit trim…"; a busy destination disables it.
    meeting.trim = RecordingTrim{0, 0.5};
    model.setMeeting(meeting);
    // The gate is asked whenever the sections are built, so this takes effect without another
    // setMeeting().
    f.gate.busy = true;
    EXPECT_EQ(findItem(model.moreSections(), "trim")->title, "Edit trim\u2026");
    EXPECT_FALSE(findItem(model.moreSections(), "trim")->enabled);

    // A meeting in the service offers no trimming.
    meeting.state = StoredMeeting::State::inVellumox;
    model.setMeeting(meeting);
    sections = model.moreSections();
    // The first section stays in place without entries, so the positions of the others do not
    // shift.
    EXPECT_TRUE(sections[0].items.empty());
    EXPECT_EQ(findItem(sections, "trim"), nullptr);

    // The old single screen file is no video for the menu.
    meeting.screenFile = "m1.screen.mov";
    model.setMeeting(meeting);
    // The entry depends on screenClips, which this meeting does not have; screenFile alone does
    // not bring it up.
    EXPECT_EQ(findItem(model.moreSections(), "remove-video"), nullptr);
}

TEST(AfterMoreMenu, TrimPausesThePlayerFirstAndRevealShowsTheAudio) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    findItem(model.moreSections(), "trim")->action();
    // Both callbacks write into one list, which is what lets the test check their order.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"pause", "trim"}));
    findItem(model.moreSections(), "finder")->action();
    EXPECT_EQ(f.revealed, std::vector<std::filesystem::path>{f.folder / "m1.mic.wav"});
}

TEST(AfterMoreMenu, RevealAsksTheFileManager) {
    // The test main keeps the session bus aside; this test wants one (its
    // own: the file manager's name is not another test program's to take
    // as well), and puts it aside again for the tests after it.
    const std::string own = vd::test::ownSessionBus();
    // Has to come before the fake file manager, which connects to whatever bus the variable names.
    // Being destroyed in reverse order, the fake leaves the bus before the variable is put back.
    const vd::test::ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", own.empty() ? nullptr : own.c_str());
    vd::test::FakeFileManagerOnBus bus;
    if (!bus.registered()) GTEST_SKIP() << "no session bus";
    AfterFixture f;
    auto services = f.services();
    // A default-made Services carries the program's own reveal; it replaces the recording one, so
    // the request really goes over the bus.
    services.reveal = AfterHeaderModel::Services().reveal;
    AfterHeaderModel model(services);
    model.setMeeting(f.store());
    model.revealAudio();
    // The wait keeps the event loop running, which the fake needs to receive the call, as it lives
    // in this same process.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.manager.calls == 1; }, 5000));
    EXPECT_EQ(bus.manager.shown,
              QStringList{QUrl::fromLocalFile(QString::fromStdString((f.folder / "m1.mic.wav").string()))
                              .toString(QUrl::FullyEncoded)});
}

TEST(AfterMoreMenu, CopiesRecapAndTranscript) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    model.setTitle("Weekly");
    model.setBlocks(panel::TranscriptBlocks::shared({afterBlock("s1", 1000, "Hi")}));
    // The transcript is copied before action() returns, so it is sure to be the first of the two
    // texts.
    findItem(model.moreSections(), "transcript")->action();
    findItem(model.moreSections(), "recap")->action();
    // The recap is composed off the UI thread, then copied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.copied.size() == 2u; }, 5000));
    EXPECT_EQ(f.copied[0], "[0:01] Speaker 1: Hi");
    // recapText() composes the same text on the calling thread, so it serves as the expected value
    // for the one made in the background.
    EXPECT_EQ(f.copied[1], model.recapText());
    EXPECT_NE(f.copied[1].find("Weekly"), std::string::npos);
}

// "Copy recap" names every speaker off the UI thread (a meeting may have
// hundreds of thousands): the press returns before the recap is made, and
// the recap lands as the page composes it, also when the page has gone
// meanwhile.
TEST(AfterMoreMenu, CopyRecapIsComposedOffTheUiThreadAndStillLands) {
    AfterFixture f;
    f.account = "Ann";
    // Lives outside the inner block because it is compared after the model has been destroyed.
    std::string expected;
    {
        AfterHeaderModel model(f.services());
        StoredMeeting meeting = f.store();
        meeting.speakerKeys = {"mic", "s1", "s2"};
        meeting.speakerNames = StoredMeeting::Names{{"s1", "Bruno Costa"}};
        model.setMeeting(meeting);
        model.setTitle("Weekly");
        model.setBlocks(panel::TranscriptBlocks::shared(
            {afterBlock("mic", 0, "Hello"), afterBlock("s1", 2000, "Hi"), afterBlock("s2", 4000, "Hey")}));
        expected = model.recapText();
        model.copyRecap();
        // No event loop has run since copyRecap(), so a text that is already here can only have
        // been made and copied during the press itself.
        EXPECT_TRUE(f.copied.empty()) << "composed on the UI thread";
    }
    // The model is gone by now. The copy still arrives because it goes through the fixture's
    // callback, and the fixture is alive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.copied.empty(); }, 5000));
    ASSERT_EQ(f.copied.size(), 1u);
    EXPECT_EQ(f.copied[0], expected);
    // The three voices take their names from three places: the microphone from the account, s1
    // from the record's names, and s2, which has no name, from its number.
    EXPECT_TRUE(expected.ends_with("\nWith Ann, Bruno Costa, Speaker 2")) << expected;
}

// A copy the clipboard refused is told to the caller and on the page's
// notice line; one it took is not. The recap's answer comes once it is
// composed; a page gone by then hears nothing.
TEST(AfterMoreMenu, ACopyTheClipboardRefusedIsToldAsSuch) {
    for (const bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "taken" : "refused");
        AfterFixture f;
        f.clipboardTakes = takes;
        // Declared outside the model's block, since the last answer is added after the model has
        // been destroyed.
        std::vector<bool> answers;
        {
            AfterHeaderModel model(f.services());
            model.setMeeting(f.store());
            model.setBlocks(panel::TranscriptBlocks::shared({afterBlock("mic", 0, "Hello")}));
            model.copyTranscript([&](bool took) { answers.push_back(took); });
            // The transcript's answer is already there when copyTranscript() returns; the recap's
            // below has to be waited for.
            ASSERT_EQ(answers, std::vector<bool>{takes});
            EXPECT_EQ(f.copied.size(), takes ? 1u : 0u);
            model.copyRecap([&](bool took) { answers.push_back(took); });
            ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 5000));
            EXPECT_EQ(answers[1], takes);
            const std::vector<QString> told =
                takes ? std::vector<QString>{}
                      : std::vector<QString>{QStringLiteral("Couldn't copy the transcript to the clipboard."),
                                             QStringLiteral("Couldn't copy the recap to the clipboard.")};
            EXPECT_EQ(f.errors, told);
            // Emptied so that the check after the block sees only notices that came once the page
            // was gone.
            f.errors.clear();
            // The model is destroyed right after this starts. The caller's callback must still be
            // answered, while the notice line must stay silent.
            model.copyRecap([&](bool took) { answers.push_back(took); });
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, 5000));
        EXPECT_EQ(answers[2], takes);
        EXPECT_TRUE(f.errors.empty()) << "told to a page that has gone";
    }
}

TEST(AfterMoreMenu, RemovingTheVideoFreesItsFilesAndKeepsTheAudio) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store(2));
    // Kept in a variable because entry points into it and is used several statements later.
    const auto sections = model.moreSections();
    const auto* entry = findItem(sections, "remove-video");
    ASSERT_NE(entry, nullptr);
    // Two clips of 2,000 bytes are 4,000 bytes, shown as 4 KB, so a kilobyte counts as 1,000 bytes
    // here.
    EXPECT_EQ(entry->detail, "Frees 4 KB \u00B7 the rest stays");
    EXPECT_EQ(findItem(model.moreSections(), "save-media")->title, "Video\u2026");

    // Choosing the entry only raises the question. Nothing is removed until
    // answerRemoveVideo(true), and a no leaves both clips on disk.
    entry->action();
    EXPECT_TRUE(model.confirmingRemoveVideo());
    model.answerRemoveVideo(false);
    EXPECT_FALSE(model.confirmingRemoveVideo());
    EXPECT_TRUE(std::filesystem::exists(f.folder / "m1.clip0.mp4"));

    model.askRemoveVideo();
    model.answerRemoveVideo(true);
    // The player is loaded again with the changed record once the files are gone, so this is the
    // sign that the removal is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.loaded.empty(); }, 5000));
    // The player is stopped before anything else, ahead of the removal of the files it may be
    // playing.
    EXPECT_EQ(f.calls.front(), "stop");
    EXPECT_FALSE(std::filesystem::exists(f.folder / "m1.clip0.mp4"));
    EXPECT_FALSE(std::filesystem::exists(f.folder / "m1.clip1.mp4"));
    EXPECT_TRUE(std::filesystem::exists(f.folder / "m1.mic.wav"));
    EXPECT_FALSE(f.loaded[0].screenClips);
    // The model takes over the changed record as well, which is why the menu goes back to offering
    // audio and drops the removal entry.
    EXPECT_FALSE(model.meeting()->screenClips);
    EXPECT_EQ(findItem(model.moreSections(), "remove-video"), nullptr);
    EXPECT_EQ(findItem(model.moreSections(), "save-media")->title, "Audio\u2026");
}

TEST(AfterMoreMenu, RecordUnreadableAfterRemovalKeepsTheOldOne) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    const StoredMeeting meeting = f.store(1);
    model.setMeeting(meeting);
    // Leaves a record that is no longer valid JSON, while the model still holds the meeting it was
    // given earlier.
    std::ofstream(f.folder / "m1.meeting.json", std::ios::trunc) << "{";
    model.askRemoveVideo();
    model.answerRemoveVideo(true);
    std::atomic<bool> drained{false};
    // No meeting has this id, so the update changes nothing. It is queued behind the removal, and
    // the test takes its answer as the sign that the removal has been dealt with.
    f.library->update(
        "none", [](StoredMeeting&) {}, [&](Outcome<bool>) { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, 5000));
    ASSERT_TRUE(model.meeting());
    // The model keeps the whole earlier record, clip included. The player is not loaded again and
    // the page shows no error.
    EXPECT_EQ(*model.meeting(), meeting);
    EXPECT_TRUE(f.loaded.empty());
    EXPECT_TRUE(f.errors.empty());
}

TEST(AfterMoreMenu, VideoWhoseFilesAreGoneFreesNothing) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store(1));
    std::filesystem::remove(f.folder / "m1.clip0.mp4");
    // The size comes from the files on disk, not from the record. With nothing to free, the entry
    // stays but its detail names no amount.
    EXPECT_EQ(findItem(model.moreSections(), "remove-video")->detail, "Audio, transcript and notes stay");
}

TEST(AfterMoreMenu, DeletingRemovesEveryFileAndLeavesThePage) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store(1));
    f.store(0, "m2");  // a neighbour that stays
    // Notes and markers are files of their own beside the record and the track. Writing them here
    // makes the later check on the "m1" prefix cover them too.
    MeetingStore::saveNotesHTML(f.folder, "m1", "<p>n</p>");
    MeetingStore::saveMarkers(f.folder, "m1", {});

    findItem(model.moreSections(), "delete")->action();
    EXPECT_TRUE(model.confirmingDelete());
    EXPECT_EQ(model.deleteMessage().toStdString(),
              "The recording, transcript and notes are removed from this computer. It was never saved to "
              "Vellumox, so this can\u2019t be undone.");
    model.answerDelete(false);
    // Answering no must not even stop the player.
    EXPECT_TRUE(f.calls.empty());

    model.askDelete();
    // Only the first two calls are made during the answer itself. The other two follow from the
    // event loop after the files have gone, so they cannot be in the list yet.
    model.answerDelete(true);
    // The page holds its writes while the files go, then leaves, its
    // writes forgotten, once they are gone.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "deleting"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.calls.size() == 4; }, 5000));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "deleting", "willDelete", "leave"}));
    // Every file of a meeting starts with its id, so an empty list for "m1" means that nothing of
    // it was left behind, while the neighbour "m2" keeps its files.
    EXPECT_TRUE(f.filesStartingWith("m1").empty());
    EXPECT_FALSE(f.filesStartingWith("m2").empty());
    EXPECT_TRUE(f.errors.empty());
}

TEST(AfterMoreMenu, DeletingTouchesOnlyPlainNamesInTheFolder) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    const auto outside = f.folder.parent_path() / "outside.wav";
    testing::writeAfterBytes(outside, 10);
    // A record on disk that names a file outside the folder does not read,
    // so nothing is removed through it.
    std::string record = readAfterFile(f.folder / "m1.meeting.json");
    // The name is swapped in the raw text, which keeps the rest of the record well formed. The new
    // name leads one level up, to the file written above.
    const auto at = record.find("m1.mic.wav");
    record.replace(at, std::string("m1.mic.wav").size(), "../outside.wav");
    std::ofstream(f.folder / "m1.meeting.json", std::ios::trunc) << record;
    // The meeting handed to the model carries the same outside name, so the record on disk and the
    // one in memory are both tried.
    meeting.micFile = "../outside.wav";
    model.setMeeting(meeting);

    model.askDelete();
    model.answerDelete(true);
    // Given again so that the second attempt, through the video removal, starts from the same
    // meeting as the first.
    model.setMeeting(meeting);
    model.askRemoveVideo();
    model.answerRemoveVideo(true);
    std::atomic<bool> drained{false};
    // An update that matches no meeting, queued after both attempts; its answer tells the test
    // that they have been handled before it looks for the file.
    f.library->update(
        "none", [](StoredMeeting&) {}, [&](Outcome<bool>) { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, 5000));
    EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(AfterMoreMenu, ExportRunsOnceAtATimeAndRevealsItsFile) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    model.setTitle("Plan");
    // Holds the export open for as long as the test needs to look at the busy state. Atomic
    // because the exporter reads it on another thread.
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    f.exporter = [&](const StoredMeeting&, const std::filesystem::path&) {
        ++runs;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    f.saveAnswer = f.folder.parent_path() / "Plan.m4a";
    model.saveMedia();
    // The flag is already up when saveMedia() returns, so there is no gap in which a second press
    // could get through.
    EXPECT_TRUE(model.exportingVideo());
    EXPECT_FALSE(findItem(model.moreSections(), "save-media")->enabled);
    model.saveMedia();  // a second press while the first runs
    // The second press ends before the save panel: no second name was proposed.
    EXPECT_EQ(f.proposed.size(), 1u);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.exportingVideo(); }, 5000));
    EXPECT_EQ(runs.load(), 1);
    // The fake exporter writes no file, so this checks only that the chosen path is handed to the
    // reveal after the export has ended.
    EXPECT_EQ(f.revealed, std::vector<std::filesystem::path>{*f.saveAnswer});
    EXPECT_TRUE(f.errors.empty());
}

// Saved, but nothing can show the file: the page says where it went and
// why it isn't shown; the same for Show in File Manager.
TEST(AfterMoreMenu, ARevealThatFailsSaysWhy) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    f.revealFails = "the desktop has no program that opens folders";
    f.saveAnswer = f.folder.parent_path() / "Plan.m4a";
    model.saveMedia();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.exportingVideo(); }, 5000));
    // The failed reveal does not turn the export into a failed one: the only message says that the
    // file was saved, where it is, and why it is not shown.
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0], QStringLiteral("Saved to %1. No file manager could show it: the desktop has no program "
                                          "that opens folders.")
                               .arg(QString::fromStdString(f.saveAnswer->string())));
    // The same reason gets a different sentence here, because this press saved nothing. The fake
    // fails at once, so no wait is needed.
    model.revealAudio();
    ASSERT_EQ(f.errors.size(), 2u);
    EXPECT_EQ(f.errors[1], QStringLiteral("No file manager could show the recording: the desktop has no program that "
                                          "opens folders."));
}

// The program's own reveal on a desktop without a file manager on the bus
// and without an opener: the export is saved and the page says why it
// isn't shown.
TEST(AfterMoreMenu, SavingOnADesktopWithoutAnOpenerSaysWhy) {
    AfterFixture f;
    auto services = f.services();
    // The program's own reveal again, this time with the bus the test program normally runs with.
    services.reveal = AfterHeaderModel::Services().reveal;
    AfterHeaderModel model(services);
    model.setMeeting(f.store());
    // Hides every program from a lookup through PATH, xdg-open among them, until the end of the
    // test.
    vd::test::ScopedEnv noOpener("PATH", "/nonexistent");
    f.saveAnswer = f.folder.parent_path() / "Plan.m4a";
    model.saveMedia();
    // Waits for the message itself and not for the export to end, since the reveal only starts
    // after the export and may take longer to give up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.errors.empty(); }, 10000));
    EXPECT_EQ(f.errors[0], QStringLiteral("Saved to %1. No file manager could show it: xdg-open, the desktop's opener, "
                                          "is not installed.")
                               .arg(QString::fromStdString(f.saveAnswer->string())));
}

TEST(AfterMoreMenu, FailedExportIsReportedAndLogged) {
    AfterFixture f;
    SystemLogLines log;
    AfterHeaderModel model(f.services());
    model.setMeeting(f.store());
    f.exporter = [](const StoredMeeting&, const std::filesystem::path&) {
        // Thrown on the export's thread. The model has to catch it there and bring its text back,
        // both to the page and to the system log.
        throw MeetingExport::ExportError("The export didn't finish.");
    };
    f.saveAnswer = f.folder.parent_path() / "x.m4a";
    model.saveMedia();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.exportingVideo(); }, 5000));
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0], QStringLiteral("Couldn't save the meeting: The export didn't finish."));
    EXPECT_TRUE(log.has("VellumoxDadez: meeting export failed: The export didn't finish."));
    EXPECT_TRUE(f.revealed.empty());

    // Cancelling the panel starts nothing.
    f.saveAnswer.reset();
    // With no file chosen, the exporter that throws is never reached and the busy flag stays down.
    model.saveMedia();
    EXPECT_FALSE(model.exportingVideo());
}

TEST(AfterHeader, SublineByWidthLengthAndSpeakers) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    // A length of zero is left out instead of shown as 0:00. The number of separators tells how
    // many parts there are: one separator means two parts.
    meeting.durationSeconds = 0;
    model.setMeeting(meeting);
    const QString dot = QStringLiteral(" \u00B7 ");
    EXPECT_EQ(model.subline().count(dot), 1) << model.subline().toStdString();

    meeting.durationSeconds = 2530;
    model.setMeeting(meeting);
    // 2,530 s is 42 × 60 + 10, hence 42:10.
    EXPECT_TRUE(model.subline().endsWith(dot + QStringLiteral("42:10"))) << model.subline().toStdString();

    // A kept range that starts and ends at 30 has no length, so the part drops out again even
    // though the recording itself is 2,530 s long.
    meeting.trim = RecordingTrim{30, 30};
    model.setMeeting(meeting);
    EXPECT_EQ(model.subline().count(dot), 1);

    struct Case {
        std::vector<std::string> keys;
        QString ending;
    };
    const std::vector<Case> cases{{{"s1", "s2", "s3"}, QStringLiteral("Speaker 1, Speaker 2 +1")},
                                  {{"s1", "s2"}, QStringLiteral("Speaker 1, Speaker 2")}};
    // One below the width at which the speakers leave this line. Up to there, two are named and
    // the rest are counted, so three voices give "+1".
    model.setPageWidth(1199);
    for (const Case& c : cases) {
        std::vector<panel::TranscriptBlock> blocks;
        for (const auto& key : c.keys) blocks.push_back(afterBlock(key, 0, "x"));
        model.setBlocks(panel::TranscriptBlocks::shared(blocks));
        EXPECT_TRUE(model.subline().endsWith(dot + c.ending)) << model.subline().toStdString();
    }
    // At 1200 the speakers are no longer part of the line, although the blocks are still set.
    model.setPageWidth(1200);
    EXPECT_EQ(model.subline().count(dot), 1);
    model.setPageWidth(900);
    // Narrow enough for speakers, but nobody spoke, so no empty part is added.
    model.setBlocks(panel::TranscriptBlocks::shared({}));
    EXPECT_EQ(model.subline().count(dot), 1);
}

TEST(AfterHeader, FacesShowFourAndCountTheRest) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    model.setMeeting(meeting);
    // Without blocks there are no people, and the tooltip is its bare prefix.
    EXPECT_EQ(model.facesTooltip(), QStringLiteral("People: "));
    EXPECT_EQ(model.faceOverflow(), 0);
    std::vector<panel::TranscriptBlock> blocks;
    for (const char* key : {"s1", "s2", "s3", "s4", "s5"}) blocks.push_back(afterBlock(key, 0, "x"));
    model.setBlocks(panel::TranscriptBlocks::shared(blocks));
    // Four of the five faces are drawn and the overflow counts the fifth. The tooltip and the
    // accessible name still cover all five.
    EXPECT_EQ(model.shownFaces().size(), 4u);
    EXPECT_EQ(model.faceOverflow(), 1);
    EXPECT_EQ(model.facesTooltip(), QStringLiteral("People: Speaker 1, Speaker 2, Speaker 3, Speaker 4, Speaker 5"));
    EXPECT_TRUE(model.facesAccessibleName().startsWith(QStringLiteral("5 people: ")));
}

// A meeting of 200,000 voices: the people are numbered once, the list
// holds the first few hundred and counts the rest, and the faces' texts
// name a few.
TEST(AfterHeader, TwoHundredThousandVoicesAreCountedNotListed) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    constexpr std::size_t kVoices = 200000;
    meeting.speakerKeys.clear();
    std::vector<panel::TranscriptBlock> blocks;
    for (std::size_t i = 0; i < kVoices; ++i) {
        // Every key is different, so each block brings in a new person and none can be merged.
        meeting.speakerKeys.push_back("final_" + std::to_string(i));
        blocks.push_back(afterBlock(meeting.speakerKeys.back(), static_cast<double>(i) * 10, "x"));
    }
    model.setMeeting(meeting);
    model.setBlocks(panel::TranscriptBlocks::shared(std::move(blocks)));
    // Just under the wide layout, so that the subline includes the speakers.
    model.setPageWidth(AfterHeaderModel::kWideWidth - 1);

    const auto people = model.people();
    // The list stops at kListedPeople, while peopleCount() gives the full number. Code that needs
    // the total must not use the size of the list.
    ASSERT_EQ(people.size(), kListedPeople);
    EXPECT_EQ(model.peopleCount(), kVoices);
    EXPECT_EQ(people.front().name, "Speaker 1");
    EXPECT_EQ(people.back().name, "Speaker " + std::to_string(kListedPeople));
    EXPECT_EQ(model.faceOverflow(), static_cast<int>(kVoices - AfterHeaderModel::kShownFaces));
    // Two are named, so 200,000 − 2 = 199,998 remain.
    EXPECT_TRUE(model.subline().endsWith(QStringLiteral("Speaker 1, Speaker 2 +199998")))
        << model.subline().toStdString();
    const QString tooltip = model.facesTooltip();
    EXPECT_TRUE(tooltip.startsWith(QStringLiteral("People: Speaker 1, Speaker 2, "))) << tooltip.toStdString();
    // The tooltip names twelve and counts 199,988 more. Its number has thousands separators, which
    // the subline's does not.
    EXPECT_TRUE(tooltip.endsWith(QStringLiteral("Speaker 12 and 199,988 more"))) << tooltip.toStdString();
    EXPECT_TRUE(model.facesAccessibleName().startsWith(QStringLiteral("200,000 people: Speaker 1, ")));
}

// Each listed person shows how long they spoke on the page's lanes (a voice
// the lanes do not have spoke for 0 s), also when the list is cut short.
TEST(AfterHeader, PeopleShowHowLongTheySpoke) {
    AfterFixture f;
    auto services = f.services();
    // Listed in another order than the people, so times can only be matched by key. The last voice
    // has no block in the transcript and must not appear as a person.
    const std::vector<timeline::Dadez> voices = {
        {"final_S2", "Speaker 2", 12.5, {}}, {"mic", "Me", 30, {}}, {"final_S9", "Speaker 9", 99, {}}};
    // Hands out a reference to the local vector, which therefore has to outlive the model.
    services.voices = [&voices]() -> const std::vector<timeline::Dadez>& { return voices; };
    AfterHeaderModel model(services);
    StoredMeeting meeting = f.store();
    meeting.speakerKeys = {"mic", "final_S1", "final_S2"};
    model.setMeeting(meeting);
    model.setBlocks(panel::TranscriptBlocks::shared(
        {afterBlock("mic", 0, "Hello"), afterBlock("final_S1", 2000, "Hi"), afterBlock("final_S2", 4000, "Yes")}));
    const auto people = model.people();
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(people[0].key, "mic");
    EXPECT_EQ(people[0].seconds, 30);
    // final_S1 spoke in the transcript but has no lane, so the time is zero and the person stays
    // in the list.
    EXPECT_EQ(people[1].seconds, 0);
    EXPECT_EQ(people[2].seconds, 12.5);
    // The argument limits how many people are returned; the times are filled in for the shortened
    // list too.
    const auto first = model.people(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].seconds, 30);
}

// A record whose keys, names and transcript disagree shows the people who
// spoke, and no one else: not in the faces, the list, the count or the recap.
TEST(AfterHeader, PeopleAreThoseWhoSpoke) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    // final_S2 is among the keys but has no block, and "gone" below has a name but neither a key
    // nor a block. Only the two voices with blocks may count as people.
    meeting.speakerKeys = {"mic", "final_S1", "final_S2"};
    meeting.speakerNames = StoredMeeting::Names{{"final_S1", "Bruno Costa"}, {"gone", "Nobody"}};
    model.setMeeting(meeting);
    model.setTitle("Pilot planning call");
    model.setBlocks(
        panel::TranscriptBlocks::shared({afterBlock("mic", 0, "Hello"), afterBlock("final_S1", 2000, "Hi")}));
    EXPECT_EQ(model.people().size(), 2u);
    EXPECT_EQ(model.faceOverflow(), 0);
    EXPECT_TRUE(model.facesAccessibleName().startsWith(QStringLiteral("2 people: ")))
        << model.facesAccessibleName().toStdString();
    EXPECT_TRUE(model.facesTooltip().endsWith(QStringLiteral("Bruno Costa")));
    const std::string recap = model.recapText();
    EXPECT_EQ(recap.rfind("Pilot planning call", 0), 0u) << recap;
    EXPECT_EQ(recap.find("Speaker 2"), std::string::npos) << recap;
    EXPECT_EQ(recap.find("Nobody"), std::string::npos) << recap;
    // The record keeps what it held.
    ASSERT_TRUE(model.meeting());
    // The filtering affects what is shown and nothing else: all three keys and both names are
    // still in the model's record.
    EXPECT_EQ(model.meeting()->speakerKeys.size(), 3u);
    EXPECT_EQ(model.meeting()->speakerNames->size(), 2u);
}

TEST(AfterHeader, SaveButtonFollowsSignInProjectAndBusy) {
    AfterFixture f;
    AfterHeaderModel model(f.services());
    StoredMeeting meeting = f.store();
    model.setMeeting(meeting);
    EXPECT_EQ(model.serviceButton(), AfterHeaderModel::ServiceButton::save);
    EXPECT_FALSE(model.saveEnabled());
    // The tooltip names the first thing that is missing. Signing in comes before choosing a
    // project, so the text moves on once signedIn is set.
    EXPECT_EQ(model.saveTooltip(), QStringLiteral("Sign in to Vellumox to save this meeting there"));
    f.signedIn = true;
    EXPECT_EQ(model.saveTooltip(), QStringLiteral("Choose a project first"));
    // The project is part of the meeting, so the model needs the changed record; the sign-in state
    // is asked for each time.
    meeting.targetProjectId = "p1";
    model.setMeeting(meeting);
    EXPECT_TRUE(model.saveEnabled());
    EXPECT_EQ(model.serviceButtonLabel(), QStringLiteral("Save to Vellumox"));
    model.setPageWidth(800);
    // The narrow page gets the short label. While the gate is busy, "Saving…" takes the place of
    // either.
    EXPECT_EQ(model.serviceButtonLabel(), QStringLiteral("Save"));
    f.gate.busy = true;
    EXPECT_FALSE(model.saveEnabled());
    EXPECT_EQ(model.serviceButtonLabel(), QStringLiteral("Saving\u2026"));
    // With busy down again, the gate's first flag alone keeps the button disabled.
    f.gate = {false, false, false};
    EXPECT_FALSE(model.saveEnabled());
    model.save();
    // save() passes the request on although saveEnabled() is false here; the gate decides the
    // state of the button, not this call.
    EXPECT_EQ(f.calls, std::vector<std::string>{"save"});

    // Being in the service is not enough for a button: without a note id there is nothing to open,
    // so it is none until noteId is set.
    meeting.state = StoredMeeting::State::inVellumox;
    model.setMeeting(meeting);
    EXPECT_EQ(model.serviceButton(), AfterHeaderModel::ServiceButton::none);
    meeting.noteId = "n1";
    meeting.webOrigin = "https://other.example";
    model.setMeeting(meeting);
    EXPECT_EQ(model.serviceButton(), AfterHeaderModel::ServiceButton::open);
    EXPECT_EQ(model.serviceButtonLabel(), QStringLiteral("Open"));
    model.openInVellumox();
    // An origin the record got from elsewhere is not followed: the
    // configured service's page opens.
    EXPECT_EQ(f.opened, std::vector<std::string>{"https://web.example/note/agenda/n1"});
    // Once the service has a copy, the question says that it stays, in contrast to the warning for
    // a local meeting that deleting can't be undone.
    EXPECT_NE(model.deleteMessage().indexOf(QStringLiteral("The copy in Vellumox stays.")), -1);
}

}  // namespace
}  // namespace vd::app::workspace::after
