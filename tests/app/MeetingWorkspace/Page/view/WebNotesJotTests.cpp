// The live meeting page with the web notes editor, on a private X display
// with the real web engine, over files held in memory: a note jotted in the
// floating panel before the editor's page has loaded the notes is kept.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"

namespace fs = std::filesystem;

namespace vd::app::workspace {
namespace {

using testing::HeldQueue;
using testing::Navigation;

// The notes page where an installed program finds it: beside the program.
class NotesPageBesideProgram {
public:
    NotesPageBesideProgram() : link_(fs::read_symlink("/proc/self/exe").parent_path() / "NotesEditor") {
        std::error_code ignored;
        fs::remove(link_, ignored);
        if (built()) fs::create_directory_symlink(VD_NOTES_PAGE_DIR, link_);
    }
    ~NotesPageBesideProgram() {
        std::error_code ignored;
        fs::remove(link_, ignored);
    }
    static bool built() { return fs::exists(fs::path(VD_NOTES_PAGE_DIR) / "index.html"); }
    static bool leftOut() { return !built() && fs::exists(fs::path(VD_NOTES_PAGE_DIR ".unavailable")); }

private:
    fs::path link_;
};

class WebNotesJotTest : public ::testing::Test, protected testing::PageOnFiles {
protected:
    void SetUp() override {
        if (NotesPageBesideProgram::leftOut()) GTEST_SKIP() << "the notes page was left out of this build";
        ASSERT_TRUE(NotesPageBesideProgram::built()) << "the notes page is missing from " VD_NOTES_PAGE_DIR;
        ASSERT_TRUE(page::webNotesCanStart()) << "the web notes editor cannot run here";
        openPage();
    }
    void TearDown() override { closePage(); }

    webnotes::WebNotesEditor* editor() const { return page->findChild<webnotes::WebNotesEditor*>(); }
    webnotes::WebNotesController* controller() const {
        auto* shown = editor();
        return shown ? shown->findChild<webnotes::WebNotesController*>() : nullptr;
    }
    std::string shownText() {
        QString text;
        bool done = false;
        editor()->evaluate(QStringLiteral("document.querySelector('.ProseMirror').innerText"), [&](const QVariant& v) {
            text = v.toString();
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return text.toStdString();
    }

    NotesPageBesideProgram notesPage;
};

// Jotted before the notes are read, while the editor's page loads them or
// while the editor of the page just left writes its last notes, the note is
// neither written under the editor (whose save, made from the notes it
// loaded, would go over it) nor dropped: it goes into the editor once
// loaded, so the notes it saves carry it, or into the meeting's files once
// the editor is done with them.
TEST_F(WebNotesJotTest, ANoteJottedBeforeTheEditorHasLoadedIsKept) {
    struct Case {
        const char* name;
        bool beforeTheRead;
        bool leftWhileLoading;
        bool asThePageIsLeft;
    };
    const Case cases[] = {
        {"jotted while the notes are read", true, false, false},
        {"jotted while the page loads", false, false, false},
        {"jotted while the page loads, then left", false, true, false},
        {"jotted as the page is left, the editor writing its last notes", false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "W" + std::to_string(++n);
        files->html[id] = "<p>typed before</p>";
        session.startRecording(id, std::chrono::system_clock::now() - std::chrono::minutes(1));
        navigation.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
        if (c.beforeTheRead) {
            EXPECT_TRUE(relay->jot(id, "Task: book the room"));
        }
        queue.run();
        ASSERT_TRUE(controller());
        // The page answers only once the event loop turns.
        ASSERT_FALSE(controller()->ready());
        if (!c.beforeTheRead && !c.asThePageIsLeft) {
            EXPECT_TRUE(relay->jot(id, "Task: book the room"));
        }
        queue.run();
        QPointer<webnotes::WebNotesEditor> shown = editor();
        if (c.asThePageIsLeft) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller() && controller()->ready(); }, 60000));
        } else if (!c.leftWhileLoading) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller() && controller()->ready(); }, 60000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return shownText().find("book the room") != std::string::npos; }, 5000))
                << shownText();
            EXPECT_NE(shownText().find("typed before"), std::string::npos) << shownText();
        }
        // Left: the editor's last notes are written as it closes.
        navigation.setWorkspaceRoute(std::nullopt);
        if (c.asThePageIsLeft) {
            EXPECT_TRUE(relay->jot(id, "Task: book the room"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown; }, 15000)) << "the editor did not close";
        queue.run();
        std::lock_guard hold(files->lock);
        EXPECT_NE(files->html[id].find("typed before"), std::string::npos) << files->html[id];
        EXPECT_NE(files->html[id].find("book the room"), std::string::npos) << files->html[id];
        ASSERT_EQ(files->markerFiles[id].size(), 1u);
        EXPECT_EQ(files->markerFiles[id][0].text, "book the room");
    }
}

}  // namespace
}  // namespace vd::app::workspace
