// Notes whose last write fails on a full disk after their page has gone
// (back to the library, another meeting opened): over a small disk of its
// own, the page's real files and the page's timers run by the test.
#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/MeetingWorkspace/Page/UnsavedNotes.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/support/SmallDisk.hpp"

namespace vd::app::workspace {
namespace {

using Model = MeetingWorkspaceModel;
using namespace std::chrono_literals;

// Delayed work, run when the test moves the clock.
struct Timers {
    struct Pending {
        std::chrono::milliseconds due;
        std::function<void()> work;
        bool cancelled = false;
    };
    std::chrono::milliseconds now{0};
    std::vector<std::shared_ptr<Pending>> pending;

    Model::Cancel after(std::chrono::milliseconds delay, std::function<void()> work) {
        auto item = std::make_shared<Pending>(Pending{now + delay, std::move(work)});
        pending.push_back(item);
        return [item] { item->cancelled = true; };
    }
    void advance(std::chrono::milliseconds by) {
        for (auto step = 0ms; step < by; step += 100ms) {
            now += 100ms;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                auto item = pending[i];
                if (!item->cancelled && item->due <= now) {
                    item->cancelled = true;
                    item->work();
                }
            }
        }
    }
};

struct UnsavedNotesTest : ::testing::Test {
    vd::test::SmallDisk disk{256 * 1024};
    Timers timers;
    std::vector<std::pair<std::string, std::string>> told;  // title, body
    std::vector<std::pair<std::string, std::string>> written;
    std::string editorHtml;
    std::shared_ptr<MeetingPageFiles> diskFiles = diskMeetingPageFiles(disk.path());

    Model::Services services() {
        Model::Services s;
        s.directory = disk.path();
        s.files = diskFiles;
        s.filesQueue = testing::inlinePageFileQueue();
        s.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            return timers.after(delay, std::move(work));
        };
        s.notify = [this](const std::string& title, const std::string& body) { told.emplace_back(title, body); };
        s.notesWritten = [this](const std::string& id, const std::string& html) { written.emplace_back(id, html); };
        return s;
    }
    std::unique_ptr<Model> page(Model::Services s) {
        auto model = std::make_unique<Model>(std::move(s));
        model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
        return model;
    }
    static StoredMeeting meeting(const std::string& id, const std::string& title) {
        StoredMeeting m;
        m.id = id;
        m.title = title;
        return m;
    }
    std::optional<std::string> onDisk(const std::string& id) {
        return vd::paths::readFileIfReadable(disk / (id + ".notes.html"));
    }
    // Notes larger than what the full disk still takes.
    static std::string notes(const std::string& words) {
        return "<p>" + std::string(64 * 1024, 'x') + " " + words + "</p>";
    }
};

// The user types, then opens another meeting before the autosave, on a
// full disk: the notes are not lost with the page that held them. The
// user is told once, naming the meeting, and they land once there is room.
TEST_F(UnsavedNotesTest, NotesThatFailAsThePageMovesOnAreToldAndWrittenOnceThereIsRoom) {
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    auto model = page(services());
    model->showStored(meeting("F", "Standup"));
    model->saveNotes("<p>first</p>");
    ASSERT_EQ(onDisk("F"), "<p>first</p>");

    disk.fill();
    editorHtml = notes("the decisions");
    model->notesChanged(editorHtml);
    model->pageClosing();
    model->showStored(meeting("G", "Retro"));
    timers.advance(5s);
    EXPECT_EQ(onDisk("F"), "<p>first</p>") << "the disk is still full";
    ASSERT_EQ(told.size(), 1u) << "told once, not at every retry";
    EXPECT_EQ(told[0].first, "Couldn't save the notes of \u201cStandup\u201d");
    EXPECT_NE(told[0].second.find("is full"), std::string::npos) << told[0].second;
    EXPECT_EQ(model->notesSaveError(), std::nullopt) << "the meeting shown now is another one";

    disk.release();
    timers.advance(2s);
    EXPECT_EQ(onDisk("F"), editorHtml);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), (std::pair<std::string, std::string>{"F", editorHtml}));
    EXPECT_EQ(told.size(), 1u);
}

// One list for every page, as the program keeps it: a page made again on
// the meeting reads the waiting notes, not the older file; what it types
// then wins over them, also when both wait; and nothing older lands after.
TEST_F(UnsavedNotesTest, AReopenedMeetingShowsTheWaitingNotesAndTheNewestTextWins) {
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    const auto base = services();
    auto unsaved = std::make_shared<UnsavedNotes>(
        UnsavedNotes::Services{diskFiles, base.filesQueue, base.after, base.notify, base.notesWritten});
    const auto files = unsaved->over(diskFiles);
    const auto shared = [&] {
        Model::Services s = services();
        s.files = files;
        s.unsavedNotes = unsaved;
        return s;
    };
    {
        auto first = page(shared());
        first->showStored(meeting("F", "Standup"));
        first->saveNotes("<p>first</p>");
        disk.fill();
        editorHtml = notes("older");
        first->notesChanged(editorHtml);
        // Back to the library: the page goes as the window takes it away.
        first->pageClosing();
    }
    EXPECT_EQ(files->notesHTML("F"), notes("older"));
    EXPECT_EQ(files->notesMarkdown("F"), "") << "the Markdown copy on disk is older than the waiting notes";
    EXPECT_EQ(onDisk("F"), "<p>first</p>");

    {
        auto second = page(shared());
        second->showStored(meeting("F", "Standup"));
        editorHtml = notes("newer");
        second->notesChanged(editorHtml);
        second->pageClosing();
    }
    EXPECT_EQ(unsaved->pendingHTML("F"), notes("newer"));
    EXPECT_EQ(told.size(), 1u) << "the same meeting's notes, for the same cause: told once";

    disk.release();
    timers.advance(5s);
    EXPECT_EQ(onDisk("F"), notes("newer"));
    EXPECT_EQ(unsaved->pendingHTML("F"), std::nullopt);
    EXPECT_EQ(files->notesHTML("F"), notes("newer"));
}

// What quitting would lose: notes an open page could not write, and notes
// kept here after their page went, each until it lands; the meeting's
// title names them.
TEST_F(UnsavedNotesTest, TheUnwrittenNotesAreNamedWhileAPageHoldsThemOrTheyWaitHere) {
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    const auto base = services();
    auto unsaved = std::make_shared<UnsavedNotes>(
        UnsavedNotes::Services{diskFiles, base.filesQueue, base.after, base.notify, base.notesWritten});
    Model::Services s = services();
    s.files = unsaved->over(diskFiles);
    s.unsavedNotes = unsaved;
    auto model = page(s);
    model->showStored(meeting("F", "Standup"));
    model->saveNotes("<p>first</p>");
    EXPECT_TRUE(unsaved->unwrittenTitles().empty());

    disk.fill();
    editorHtml = notes("on the page");
    model->saveNotes(editorHtml);
    EXPECT_EQ(unsaved->unwrittenTitles(), std::vector<std::string>{"Standup"}) << "held by the open page";
    disk.release();
    timers.advance(5s);
    ASSERT_EQ(onDisk("F"), editorHtml);
    EXPECT_TRUE(unsaved->unwrittenTitles().empty()) << "the page's retry landed";

    disk.fill();
    editorHtml = notes("kept here");
    model->notesChanged(editorHtml);
    model->pageClosing();
    model.reset();
    EXPECT_EQ(unsaved->unwrittenTitles(), std::vector<std::string>{"Standup"}) << "kept once the page went";
    disk.release();
    timers.advance(5s);
    ASSERT_EQ(onDisk("F"), editorHtml);
    EXPECT_TRUE(unsaved->unwrittenTitles().empty());
}

// As the window runs it: no page timers, and the page itself is gone (the
// window makes a page for each visit). Nothing but the waiting notes hold
// them, and they still land.
TEST_F(UnsavedNotesTest, NotesLeftByAPageThatIsGoneStillLand) {
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    Model::Services s = services();
    s.after = nullptr;
    {
        auto model = page(std::move(s));
        model->showStored(meeting("F", "Standup"));
        disk.fill();
        editorHtml = notes("the decisions");
        model->notesChanged(editorHtml);
        model->pageClosing();
    }
    ASSERT_EQ(told.size(), 1u);
    disk.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk("F") == editorHtml; }, 10000))
        << (onDisk("F") ? onDisk("F")->size() : 0) << " bytes on disk";
}

// An older write that is retried after a newer one has landed leaves the
// newer text on disk.
TEST_F(UnsavedNotesTest, AnOlderWriteNeverReplacesANewerOneThatLanded) {
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    auto unsaved = std::make_shared<UnsavedNotes>(UnsavedNotes::Services{});
    const auto older = unsaved->nextWrite();
    const auto newer = unsaved->nextWrite();
    EXPECT_TRUE(unsaved->write(*diskFiles, "F", newer, "<p>newer</p>", std::nullopt));
    EXPECT_FALSE(unsaved->write(*diskFiles, "F", older, "<p>older</p>", std::nullopt));
    EXPECT_EQ(onDisk("F"), "<p>newer</p>");
    unsaved->keep("F", "Standup", older, "<p>older</p>", std::nullopt, "The disk is full.");
    EXPECT_EQ(unsaved->pendingHTML("F"), std::nullopt) << "kept though a newer one landed";
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace vd::app::workspace
