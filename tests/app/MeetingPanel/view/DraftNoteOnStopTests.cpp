// A note typed in the floating panel and not yet saved belongs to the
// meeting being recorded, however the recording stops: the program's
// recording session over a capture that writes short tracks and a live
// transcript that hears nothing (no model), the library in a private
// folder, the live meeting page with an editor that takes jotted notes, the
// panel's jots going to it as the program wires them, and the notes file
// read back from the disk.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DesignSystem/PanelButton.hpp"
#include "app/MeetingPanel/view/FloatingMeetingPanel.hpp"
#include "app/MeetingPanel/view/NoteComposerView.hpp"
#include "app/MeetingPanel/view/PanelController.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/core/Notifier.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/app/Meetings/Session/SilentLive.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::panel {
namespace {

namespace fs = std::filesystem;
using Kind = vd::app::RecordingState::Kind;

// Writes a second of both tracks at each start; can give up writing, as
// the real one does when the disk fills or the device goes away.
struct ShortCapture : AudioCapture {
    explicit ShortCapture(fs::path folder) : folder(std::move(folder)) {}
    void setOptions(const MeetingAudioOptions& o) override { options_ = o; }
    MeetingAudioOptions options() const override { return options_; }
    CaptureFiles start() override {
        const std::string n = std::to_string(++starts);
        CaptureFiles files{folder / ("mic_" + n + ".wav"), folder / ("system_" + n + ".wav")};
        const std::vector<float> second(48000, 0.1f);
        for (const auto& file : {files.mic, files.system})
            media::writeWavFile(file, second.data(), second.size(), 1, 48000, media::WavEncoding::pcm16);
        return files;
    }
    void stop() override {}
    void setPaused(bool p) override { paused_ = p; }
    bool paused() const override { return paused_; }
    void setMicMuted(bool m) override { muted_ = m; }
    bool micMuted() const override { return muted_; }
    bool systemAudioActive() const override { return true; }
    double elapsedSeconds() const override { return 1.0; }

    fs::path folder;
    std::atomic<int> starts{0};
    std::atomic<bool> paused_{false}, muted_{false};
    MeetingAudioOptions options_;
};

struct ToldNotifier : Notifier {
    void post(const std::string& title, const std::string& body) override { told.push_back(title + ": " + body); }
    std::vector<std::string> told;

protected:
    bool openCheckedWebPage(const std::string&) override { return false; }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class DraftNoteOnStopTest : public ::testing::Test {
public:
    DraftNoteOnStopTest() {
        fs::create_directories(folder);
        MeetingLibraryActor::Services libraryServices;
        libraryServices.directory = [f = folder] { return f; };
        library = std::make_shared<MeetingLibraryActor>(std::move(libraryServices));
        MeetingRecordingSession::Services s;
        auto c = std::make_unique<ShortCapture>(folder);
        capture = c.get();
        s.capture = std::move(c);
        s.live = std::make_unique<vd::test::SilentLive>();
        s.settings = [] { return Settings{}; };
        s.library = library;
        session = std::make_unique<MeetingRecordingSession>(std::move(s));
        relay = std::make_shared<workspace::JotRelay>(workspace::diskMeetingPageFiles(folder),
                                                      workspace::testing::inlinePageFileQueue());
        MeetingPanelCoordinator::Services services{*session, [] { return std::optional<std::string>(); },
                                                   [this] { return mainWindowInFront; }};
        panel = std::make_unique<FloatingMeetingPanel>(std::move(services), notifier, PanelController::Services{});
        panel->coordinator().setOnSaveNote(workspace::panelJots(relay, *session, notifierHandle));
    }

    // "Record a meeting": the main window opens a live page for it.
    void record() {
        page.reset();
        workspace::MeetingWorkspaceModel::Services pageServices;
        pageServices.session = session.get();
        pageServices.directory = folder;
        pageServices.files = workspace::diskMeetingPageFiles(folder);
        pageServices.filesQueue = workspace::testing::inlinePageFileQueue();
        page = std::make_unique<workspace::MeetingWorkspaceModel>(std::move(pageServices));
        editorHtml = "<p>Agenda</p>";
        editorText = "Agenda";
        // The native editor as the page sees it: jotted notes become
        // paragraphs of its document.
        page->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorText; },
                              [this](const std::string& note) {
                                  editorHtml += "<p>" + note + "</p>";
                                  editorText += "\n" + note;
                              }});
        relay->attach(page.get());
        session->requestSetup({});
        page->showLive();
        page->notesChanged(editorHtml, editorText);
        session->confirmSetup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->state().kind == Kind::recording; }, 5000));
        id = session->active()->localId;
    }
    // The user opens the panel's note box and types TEXT, without Ctrl+Enter.
    void typeDraft(const QString& text) {
        PanelController& windows = panel->controller();
        if (windows.mode() != PanelMode::note) windows.select(PanelMode::note);
        QTest::keyClicks(windows.note()->field(), text);
    }
    bool waitForReview() {
        return QTest::qWaitFor([&] { return session->state().kind == Kind::reviewing; }, 5000);
    }
    std::string notesOnDisk() const { return MeetingStore::notesHTML(folder, id).value_or(""); }
    QString box() const { return panel->controller().note()->field()->toPlainText(); }

    test::TempDir dir;
    fs::path folder = dir / "recordings";
    std::shared_ptr<MeetingLibraryActor> library;
    ShortCapture* capture = nullptr;
    std::unique_ptr<MeetingRecordingSession> session;
    std::string editorHtml = "<p>Agenda</p>";
    std::string editorText = "Agenda";
    std::unique_ptr<workspace::MeetingWorkspaceModel> page;
    std::shared_ptr<workspace::JotRelay> relay;
    std::shared_ptr<ToldNotifier> notifierHandle = std::make_shared<ToldNotifier>();
    ToldNotifier& notifier = *notifierHandle;
    bool mainWindowInFront = false;
    std::unique_ptr<FloatingMeetingPanel> panel;
    std::string id;
};

struct StopPath {
    const char* name;
    // The user looks at the main window when stopping from it: the panel
    // is hidden then, its draft still in the box.
    bool fromMainWindow;
    std::function<void(DraftNoteOnStopTest&)> stop;
};

TEST_F(DraftNoteOnStopTest, ADraftIsFiledOnceIntoItsMeetingWhicheverWayTheRecordingStops) {
    const std::vector<StopPath> paths = {
        {"the panel's own Stop", false,
         [](DraftNoteOnStopTest& t) { t.panel->controller().capsule()->stopButton()->click(); }},
        // The live page's Stop, the tray's, the menu's, a shortcut's and the
        // silence reminder's all ask the session to stop.
        {"the main window's Stop", true, [](DraftNoteOnStopTest& t) { t.session->stop({}); }},
        {"a stop while paused", true,
         [](DraftNoteOnStopTest& t) {
             t.session->pause();
             t.session->stop({});
         }},
        {"the capture giving up (a full disk, the microphone gone)", false,
         [](DraftNoteOnStopTest& t) { t.capture->onWriteError("The disk is full", true); }},
    };
    for (const StopPath& path : paths) {
        SCOPED_TRACE(path.name);
        if (session->state().kind == Kind::reviewing) session->dismissReview();
        record();
        ASSERT_TRUE(panel->controller().panelVisible());
        typeDraft("Decision: ship on Friday");
        if (path.fromMainWindow) {
            // Back and forth between the main window and elsewhere: the
            // panel hides and shows again, the draft stays.
            mainWindowInFront = true;
            panel->render();
            mainWindowInFront = false;
            panel->render();
            EXPECT_EQ(box(), "Decision: ship on Friday");
            mainWindowInFront = true;
            panel->render();
            ASSERT_FALSE(panel->controller().panelVisible());
        }
        path.stop(*this);
        ASSERT_TRUE(waitForReview());
        mainWindowInFront = false;

        const std::string notes = notesOnDisk();
        EXPECT_EQ(occurrences(notes, "Decision: ship on Friday"), 1u) << notes;
        EXPECT_TRUE(notes.starts_with("<p>Agenda</p>")) << notes;
        const auto markers = MeetingStore::markers(folder, id);
        EXPECT_EQ(markers.size(), 1u);
        if (!markers.empty()) {
            EXPECT_EQ(markers[0].kind, MeetingMarker::Kind::decision);
            EXPECT_EQ(markers[0].text, "ship on Friday");
        }
        EXPECT_TRUE(box().isEmpty());
        EXPECT_TRUE(notifier.told.empty()) << notifier.told.front();
    }
}

TEST_F(DraftNoteOnStopTest, ABlankBoxFilesNothingAndTheNextRecordingStartsWithAnEmptyBox) {
    record();
    typeDraft("  ");
    QTest::keyClick(panel->controller().note()->field(), Qt::Key_Return);  // a line break, not a save
    typeDraft("  ");
    session->stop({});
    ASSERT_TRUE(waitForReview());
    EXPECT_EQ(notesOnDisk(), "<p>Agenda</p>");
    EXPECT_TRUE(MeetingStore::markers(folder, id).empty());
    const std::string first = id;

    session->dismissReview();
    record();
    ASSERT_NE(id, first);
    EXPECT_TRUE(box().isEmpty()) << box().toStdString();
    session->stop({});
    ASSERT_TRUE(waitForReview());
    EXPECT_EQ(occurrences(MeetingStore::notesHTML(folder, first).value_or(""), "<p>"), 1u);
    EXPECT_TRUE(notifier.told.empty());
}

}  // namespace
}  // namespace vd::app::panel
