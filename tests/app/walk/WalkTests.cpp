// The meetings app walked end to end as a newcomer walks it, in the
// program's own window on a private X display with a window manager, doing
// each thing twice and with both notes editors: record a meeting with a
// title and a project in the web editor, speak over the microphone and a
// call, write notes, jot a note in the floating panel, leave the page, use
// the pill and stop from it; record a second one at once in the native
// editor and stop it on its page; start the program again, rename a
// speaker, file each meeting from the other editor, open the first again in
// the web editor (its notes join the agenda's room once), take an edit from
// someone else in the room, type and leave at once in both editors, read
// every page in light and dark, and search. Each step is checked through
// what the windows show, the meeting's files and what the service and its
// co-editing room received.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "app/DesignSystem/ApplicationStyle.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"
#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "platform/sys/SystemLog.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/walk/WalkSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TextContrast.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using namespace vd::test::walk;
using Kind = RecordingState::Kind;

// What the two voices say.
const char* const kNearWords = "Hello everyone, let us look at the pilot budget first.";
const char* const kFarWords = "Thanks Ada. I think we should ship the pilot on Friday.";

const std::string kFreshToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";

int occurrences(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

// The notes page as an installed program finds it: beside the program.
// Where it is missing the native editor is used, as on a build without
// the page; that is how the walk chooses the native editor for a while.
class NotesPage {
public:
    NotesPage() : link_(fs::read_symlink("/proc/self/exe").parent_path() / "NotesEditor") {}
    ~NotesPage() { use(false); }
    static bool built() { return fs::exists(fs::path(VD_NOTES_PAGE_DIR) / "index.html"); }
    static bool leftOut() { return !built() && fs::exists(fs::path(VD_NOTES_PAGE_DIR ".unavailable")); }
    void use(bool web) {
        std::error_code ignored;
        fs::remove(link_, ignored);
        if (web) fs::create_directory_symlink(VD_NOTES_PAGE_DIR, link_);
    }

private:
    fs::path link_;
};

// What the program writes to its log, kept for the checks.
class LogLines {
public:
    LogLines() {
        vd::sys::SystemLog::setObserverForTesting(
            [this](const vd::sys::SystemLog&, vd::sys::LogType, std::string_view message) {
                std::lock_guard guard(lock_);
                lines_.emplace_back(message);
            });
    }
    ~LogLines() { vd::sys::SystemLog::setObserverForTesting(nullptr); }
    std::vector<std::string> containing(const std::string& part) const {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }
    // The last COUNT lines, one a line, for a failure's message.
    std::string last(std::size_t count) const {
        std::lock_guard guard(lock_);
        std::string out;
        for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i)
            out += lines_[i] + "\n";
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// One run of the program over the walk's home and service.
struct Program {
    explicit Program(const Service& service) {
        Registry registry = builtRegistry({});
        registry.settings()->update([&](Settings& s) {
            s.vellumoxBaseURL = service.baseUrl();
            s.vellumoxAccessToken = kFreshToken;
            s.vellumoxRefreshToken = "refresh";
            s.model = test::kScriptedModel;
            s.hasChosenModel = true;
            s.meetingDetection = false;
        });
        AppDelegate::Options options;
        options.startUpdater = false;
        delegate = std::make_unique<AppDelegate>(options, std::move(registry));
        delegate->applicationDidFinishLaunching();
        window = delegate->window();
        if (!window) return;
        window->resize(1400, 900);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window);
        session = delegate->meetings();
    }
    ~Program() {
        delegate.reset();
        // What the program deletes later goes before the next one starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<AppDelegate> delegate;
    MainWindow* window = nullptr;
    RecordingSession* session = nullptr;
    bool exposed = false;
};

webnotes::WebNotesEditor* webEditor(QWidget* window) {
    for (auto* editor : window->findChildren<webnotes::WebNotesEditor*>())
        if (editor->isVisible()) return editor;
    return nullptr;
}

webnotes::WebNotesController* webNotes(QWidget* window) {
    auto* editor = webEditor(window);
    return editor ? editor->findChild<webnotes::WebNotesController*>() : nullptr;
}

// Whether the web notes editor of WINDOW gets ready; a loaded machine
// starts the web engine slowly.
bool webReady(QWidget* window) {
    return waitFor([&] { return webNotes(window) && webNotes(window)->ready(); }, 90000);
}

// Why the web editor is not ready, with the program's last words, for a
// failure's message.
std::string webNotReady(QWidget* window, const LogLines& log) {
    return std::string(!webEditor(window) ? "no web editor is shown" : "the web editor shows but is not ready") +
           "; the log ends:\n" + log.last(40);
}

QTextEdit* nativeEditor(QWidget* window) {
    const auto found = shownWidgets(window, "QTextEdit");
    return found.empty() ? nullptr : static_cast<QTextEdit*>(found.front());
}

// The text the web editor shows, as a reader sees it.
std::string shownText(webnotes::WebNotesEditor& editor) {
    QString text;
    bool done = false;
    editor.evaluate(QStringLiteral("(document.querySelector('.ProseMirror') || document.body).innerText"),
                    [&](const QVariant& v) {
                        text = v.toString();
                        done = true;
                    });
    waitFor([&] { return done; }, 10000);
    return text.toStdString();
}

// Types at the end of the web editor's notes as a person does: a click in
// the notes, Ctrl+End, the keys.
bool typeAtEnd(webnotes::WebNotesEditor& editor, const QString& text) {
    QWidget* view = editor.webView();
    if (!view) return false;
    QWidget* surface = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(120, 24));
    if (!waitFor([&] { return QApplication::focusWidget() == surface; }, 5000)) return false;
    QTest::keyClick(surface, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(surface, text);
    return true;
}

// The notes state the web editor left, decoded (its text is in there).
std::string stateBytes(const fs::path& folder, const std::string& id) {
    const auto state = MeetingStore::notesState(folder, id);
    return state ? QByteArray::fromBase64(QByteArray::fromStdString(*state)).toStdString() : std::string();
}

// Every text of the program's windows, and of the web notes page when one
// shows, measured against what lies behind it.
std::string readabilityFaults(QWidget* window) {
    auto faults = vd::test::contrastFaultsInAllWindows();
    if (auto* editor = webEditor(window)) {
        const auto web = vd::test::webContrastFaults(
            [editor](const QString& script, std::function<void(const QVariant&)> done) {
                editor->evaluate(script, std::move(done));
            },
            4.5, DadezAppearance::effective(window) == Appearance::dark ? 0x151924 : 0xFFFFFF);
        faults.insert(faults.end(), web.begin(), web.end());
    }
    return vd::test::describeFaults(faults).toStdString();
}

TEST(MeetingsWalk, ANewcomerRecordsTwiceFilesWithBothEditorsAndLosesNothing) {
    if (NotesPage::leftOut()) GTEST_SKIP() << "the notes page was left out of this build (npm could not fetch it)";
    ASSERT_TRUE(NotesPage::built()) << "the notes page is missing from " VD_NOTES_PAGE_DIR;
    // The live diarizer's tiny models; no offline ones: the final pass keeps its
    // voices by track, the microphone and the call.
    test::DiarizerHub hub(true, false);
    // The recogniser hears who speaks by loudness: the microphone's voice is
    // spoken loud, the call's softly; silence says nothing.
    test::ScriptedRecogniser recogniser{[](const std::vector<float>& samples) {
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::abs(s));
        if (peak < 0.02f) return std::string();
        return std::string(peak >= 0.7f ? kNearWords : kFarWords);
    }};
    test::meetingPulse();
    Service service;
    ASSERT_FALSE(service.roomsUnavailable()) << *service.roomsUnavailable();
    NotesPage page;
    LogLines log;
    const fs::path voices = test::makeTempFolder("voices");
    const fs::path near = speak(kNearWords, "en+f3", 160, voices / "near.wav");
    const fs::path far = speak(kFarWords, "en-us+m3", 50, voices / "far.wav");
    const fs::path folder = MeetingStore::directory();
    std::string first, second, third;

    {
        Program program(service);
        ASSERT_NE(program.window, nullptr);
        ASSERT_TRUE(program.exposed);
        MainWindow* window = program.window;
        RecordingSession* session = program.session;
        ASSERT_NE(session, nullptr);

        // ---- The first recording, notes in the web editor -----------------
        // A recording from the library's button: the title and the project
        // chosen on the setup card, whose chip, then the live page's, names
        // the project.
        const auto record = [&](const char* name) {
            ASSERT_TRUE(clickButton("Record a meeting", window));
            ASSERT_TRUE(waitFor([] { return button("Start recording") != nullptr; }));
            QLineEdit* title = nullptr;
            for (auto* f : shownWidgets(window, "QLineEdit"))
                if (static_cast<QLineEdit*>(f)->placeholderText() == "Meeting title")
                    title = static_cast<QLineEdit*>(f);
            ASSERT_NE(title, nullptr);
            ASSERT_TRUE(click(title));
            QTest::keyClicks(title, name);
            // The project chip, met by what it is: its value says what it
            // holds, the invitation first, then the project chosen.
            const auto chipShows = [&](const QString& value) {
                return waitFor([&] { return valueOf(choice("Project", window)) == value; }, 5000);
            };
            ASSERT_TRUE(chipShows("Choose a project")) << valueOf(choice("Project", window)).toStdString();
            ASSERT_TRUE(click(choice("Project", window)));
            ASSERT_TRUE(waitFor([] { return button("Pilot") != nullptr; }));
            ASSERT_TRUE(click(button("Pilot")));
            QTest::qWait(300);
            QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : window,
                            Qt::Key_Escape);
            EXPECT_TRUE(waitFor([] { return !QApplication::activePopupWidget(); }, 5000));
            EXPECT_TRUE(chipShows("Pilot")) << valueOf(choice("Project", window)).toStdString();
            ASSERT_TRUE(clickButton("Start recording"));
            ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::recording; }, 60000))
                << session->state().message;
            EXPECT_TRUE(chipShows("Pilot")) << "the live header's chip: "
                                            << valueOf(choice("Project", window)).toStdString();
        };
        page.use(true);
        record("Pilot planning call");
        if (HasFatalFailure()) return;
        first = session->active()->localId;

        // The person at the microphone, then the far end of the call; while
        // the call speaks the header names its voice.
        {
            Playing mic(near, "room");
            ASSERT_TRUE(waitFor([&] { return mic.finished(); }, 30000));
        }
        // The call's first words are nobody known yet; once transcribed, the
        // call voice speaking again is named, never the microphone's speaker.
        bool callTranscribed = false;
        const auto callWatch = session->observeSegments([&](const std::vector<LiveSegment>& segments) {
            for (const auto& s : segments) callTranscribed |= s.speakerKey != "mic";
        });
        {
            Playing call(far, "call");
            ASSERT_TRUE(waitFor([&] { return call.finished(); }, 30000));
        }
        ASSERT_TRUE(waitFor([&] { return callTranscribed; }, 30000));
        {
            Playing call(far, "call");
            bool named = false, wrong = false;
            waitFor(
                [&] {
                    if (QLabel* l = label("is talking", window)) {
                        const bool mic = l->text().startsWith(QStringLiteral("Ada Lovelace"));
                        named |= !mic;
                        wrong |= mic;
                    }
                    return call.finished();
                },
                30000);
            EXPECT_TRUE(named) << "the header named the call voice while it spoke";
            EXPECT_FALSE(wrong);
        }

        // Notes typed into the page's web editor.
        ASSERT_TRUE(webReady(window)) << "the web notes editor did not get ready: " << webNotReady(window, log);
        webnotes::WebNotesEditor* editor = webEditor(window);
        ASSERT_TRUE(typeAtEnd(*editor, QStringLiteral("Budget first")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Task: Bruno sends the budget sheet"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // A heading typed in the web editor is a topic of the agenda.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("# Risks"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] {
            for (const QLabel* label : window->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Risks")) return true;
            return false;
        })) << "the heading typed in the web editor is not an agenda topic";

        // A note jotted in the floating panel.
        ASSERT_TRUE(clickButton("Show floating panel"));
        ASSERT_TRUE(clickButton("Write a note"));
        QWidget* composer = nullptr;
        ASSERT_TRUE(waitFor([&] {
            auto found = shownWidgets(nullptr, "QPlainTextEdit");
            composer = found.empty() ? nullptr : found.front();
            return composer != nullptr;
        }));
        ASSERT_TRUE(click(composer));
        QTest::keyClicks(composer, "Decision: ship the pilot on Friday");
        QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([] { return label("1 point captured") != nullptr; }, 5000));
        // Showing the panel put the main window away; the person brings it
        // back as from the task bar.
        window->showNormal();
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }, 5000));
        EXPECT_TRUE(
            waitFor([&] { return shownText(*webEditor(window)).find("ship the pilot") != std::string::npos; }, 5000));

        // Leaving the page while recording: the pill in the library's bar.
        ASSERT_TRUE(clickButton("Back to all meetings", window));
        ASSERT_TRUE(waitFor([] { return shownWidgets(nullptr, "QDialog").size() == 1; }));
        ASSERT_TRUE(clickButton("Back to all meetings", shownWidgets(nullptr, "QDialog").front()));
        ASSERT_TRUE(waitFor([&] { return button("Open the live recording", window) != nullptr; }));
        // Its clock runs.
        const auto clockText = [&]() -> QString {
            for (QLabel* l : shown<QLabel>(window))
                if (QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(l->text()).hasMatch()) return l->text();
            return {};
        };
        const QString start = clockText();
        ASSERT_FALSE(start.isEmpty());
        EXPECT_TRUE(waitFor([&] { return !clockText().isEmpty() && clockText() != start; }, 5000));
        // Pause and resume from it.
        ASSERT_TRUE(clickButton("Pause recording", window));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::paused; }));
        EXPECT_TRUE(waitFor([&] { return label("PAUSED", window) != nullptr; }));
        ASSERT_TRUE(clickButton("Resume recording", window));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::recording; }));
        {
            Playing mic(near, "room");
            ASSERT_TRUE(waitFor([&] { return mic.finished(); }, 30000));
        }
        // Twenty seconds recorded, then stopped from the pill: the meeting
        // lands in the library and the next recording can start at once,
        // from the button, the tray and its shortcut; no notice waits.
        ASSERT_TRUE(waitFor([&] { return clockText() >= QStringLiteral("00:20"); }, 30000))
            << clockText().toStdString();
        ASSERT_TRUE(clickButton("Stop recording", window));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::idle; }, 90000))
            << static_cast<int>(session->state().kind);
        ASSERT_TRUE(MeetingStore::tryLoad(folder, first).has_value());
        ASSERT_TRUE(waitFor([&] { return button("Record a meeting", window) != nullptr; }, 5000));
        EXPECT_EQ(button("Record a meeting", window)->toolTip(), QStringLiteral("Set up and start a new recording"));
        EXPECT_EQ(label("Recording saved", window), nullptr);
        QAction* trayItem = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QStringLiteral("statusMenu"))
                for (QAction* a : static_cast<QMenu*>(w)->actions())
                    if (a->text() == QStringLiteral("Record a Meeting")) trayItem = a;
        ASSERT_NE(trayItem, nullptr);
        EXPECT_EQ(trayItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        trayItem->trigger();
        EXPECT_TRUE(waitFor([] { return button("Not now") != nullptr; }, 5000)) << "the tray offered no recording";
        if (QAbstractButton* notNow = button("Not now")) click(notNow);
        // Two voices spoke, two are kept: no speaker who said nothing.
        EXPECT_EQ(MeetingStore::load(folder, first).speakerKeys.size(), 2u);
        // What was written is kept, each line once: the typed notes and the
        // jotted decision.
        {
            const std::string notes = MeetingStore::notesHTML(folder, first).value_or("");
            EXPECT_EQ(occurrences(notes, "Budget first"), 1) << notes;
            EXPECT_EQ(occurrences(notes, "Bruno sends the budget sheet"), 1) << notes;
            EXPECT_EQ(occurrences(notes, "ship the pilot on Friday"), 1) << notes;
            EXPECT_NE(stateBytes(folder, first).find("Bruno sends the budget sheet"), std::string::npos);
        }
        bool decision = false;
        for (const auto& m : MeetingStore::markers(folder, first))
            decision |= m.kind == MeetingMarker::Kind::decision && m.text.find("ship the pilot") != std::string::npos;
        EXPECT_TRUE(decision);

        // ---- The second recording, at once, in the native editor ----------
        page.use(false);
        record("Pilot follow-up");
        if (HasFatalFailure()) return;
        second = session->active()->localId;
        ASSERT_NE(second, first);
        {
            Playing mic(near, "room");
            ASSERT_TRUE(waitFor([&] { return mic.finished(); }, 30000));
        }
        QTextEdit* native = nullptr;
        ASSERT_TRUE(waitFor([&] { return (native = nativeEditor(window)) != nullptr; }));
        EXPECT_EQ(webEditor(window), nullptr);
        ASSERT_TRUE(click(native));
        QTest::keyClicks(native, "Follow-up on the pilot");
        QTest::keyClick(native, Qt::Key_Return);
        // A heading typed in the native editor is a topic of the agenda.
        QTest::keyClicks(native, "# Budget");
        QTest::keyClick(native, Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] {
            for (const QLabel* label : window->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Budget")) return true;
            return false;
        })) << "the heading typed in the native editor is not an agenda topic";
        // A decision from the slash menu, the keys going where the window
        // system sends them: the sentence typed after the choice is the
        // decision, in the notes and in the meeting's markers.
        const auto keyboard = [] {
            QWidget* popup = QApplication::activePopupWidget();
            return popup ? popup : QApplication::focusWidget();
        };
        for (const QChar ch : QStringLiteral("/decision")) QTest::keyClicks(keyboard(), QString(ch));
        QTest::keyClick(keyboard(), Qt::Key_Return);
        QTest::keyClicks(keyboard(), QStringLiteral("Venue booked"));
        QTest::keyClick(keyboard(), Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] {
            return MeetingStore::notes(folder, second).find("- [ ] **DECISION** Venue booked\n") != std::string::npos;
        })) << MeetingStore::notes(folder, second);
        // Stopped on its page: it is reviewed there, and leaving the page
        // ends the review.
        ASSERT_TRUE(clickButton("Stop & save", window));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::reviewing; }, 90000))
            << static_cast<int>(session->state().kind);
        ASSERT_TRUE(clickButton("Back", window, 30000));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::idle; }, 5000));
        ASSERT_TRUE(waitFor([&] { return button("Record a meeting", window) != nullptr; }, 5000));
        EXPECT_EQ(label("Recording saved", window), nullptr);
        EXPECT_TRUE(waitFor([&] {
            for (const auto& m : MeetingStore::markers(folder, second))
                if (m.kind == MeetingMarker::Kind::decision && m.text == "Venue booked") return true;
            return false;
        })) << "the decision chosen from the slash menu is not the title typed after it";
        EXPECT_EQ(occurrences(MeetingStore::notes(folder, second), "Follow-up on the pilot"), 1);
        EXPECT_EQ(occurrences(MeetingStore::notesHTML(folder, second).value_or(""), "Follow-up on the pilot"), 1);

        // ---- A third, with no project, finished in the floating panel ------
        // The page's float button puts the main window away; the panel
        // stops the recording, files it into a project, and brings the main
        // window back, from its button and when it is closed.
        ASSERT_TRUE(clickButton("Record a meeting", window));
        ASSERT_TRUE(clickButton("Start recording"));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::recording; }, 60000))
            << session->state().message;
        third = session->active()->localId;
        {
            Playing mic(near, "room");
            ASSERT_TRUE(waitFor([&] { return mic.finished(); }, 30000));
        }
        const auto mainShown = [&] { return window->isVisible() && !window->isMinimized(); };
        ASSERT_TRUE(clickButton("Show floating panel", window));
        ASSERT_TRUE(waitFor([&] { return !mainShown(); }, 5000));
        const auto panelWindow = []() -> QWidget* {
            for (QWidget* w : QApplication::allWidgets())
                if (w->isVisible() && w->accessibleName() == QStringLiteral("Recording controls")) return w->window();
            for (QWidget* w : QApplication::allWidgets())
                if (w->isVisible() && w->accessibleName() == QStringLiteral("Meeting actions")) return w->window();
            return nullptr;
        };
        QWidget* floating = nullptr;
        ASSERT_TRUE(waitFor([&] { return (floating = panelWindow()) != nullptr; }, 5000));
        ASSERT_TRUE(clickButton("Stop recording", floating));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::reviewing; }, 90000))
            << static_cast<int>(session->state().kind);
        const auto fileToPilot = [&]() -> QWidget* {
            for (QWidget* w : QApplication::allWidgets())
                if (w->isVisible() && w->window() == floating && w->accessibleName() == QStringLiteral("File to Pilot"))
                    return w;
            return nullptr;
        };
        ASSERT_TRUE(waitFor([&] { return label("Where does this meeting belong?", floating) != nullptr; }, 10000));
        QWidget* pilotRow = nullptr;
        ASSERT_TRUE(waitFor([&] { return (pilotRow = fileToPilot()) != nullptr; }, 10000));
        ASSERT_TRUE(click(pilotRow));
        EXPECT_TRUE(waitFor([&] { return MeetingStore::load(folder, third).targetProjectId.value_or("") == "P"; }))
            << "filing from the panel wrote no project";
        EXPECT_TRUE(waitFor([&] { return label("Where does this meeting belong?", floating) == nullptr; }, 5000));
        // Filed to a project but kept here, the meeting has no agenda page
        // in the service yet: the panel offers none to open.
        EXPECT_FALSE(button("Open in Vellumox", floating)) << "the panel offers a page the meeting does not have";
        // Put away, then the panel closed: the main window comes back.
        window->showMinimized();
        ASSERT_TRUE(waitFor([&] { return !mainShown(); }, 5000));
        ASSERT_TRUE(clickButton("Dismiss player", floating));
        ASSERT_TRUE(waitFor([&] { return session->state().kind == Kind::idle; }, 5000));
        EXPECT_TRUE(waitFor(mainShown, 5000)) << "closing the panel left no window";
        // The review ended, the meeting stays: the window shows its page as
        // a stored meeting's, and Back from there.
        EXPECT_TRUE(waitFor([&] {
            const auto route = program.delegate->model().workspaceRoute();
            return route && route->kind == WorkspaceRoute::Kind::stored;
        })) << "the window shows no stored meeting once the review ended";
        ASSERT_TRUE(clickButton("Back", window));
        ASSERT_TRUE(waitFor([&] { return button("Record a meeting", window) != nullptr; }, 5000));
    }

    // ---- The program again: the first meeting, in the native editor -------
    {
        Program program(service);
        ASSERT_NE(program.window, nullptr);
        ASSERT_TRUE(program.exposed);
        MainWindow* window = program.window;
        ASSERT_TRUE(openMeeting(window, QStringLiteral("Pilot planning call")));
        const auto count = [&](const QString& name) {
            int n = 0;
            for (auto* b : shown<QAbstractButton>(window)) n += b->accessibleName() == name || b->text() == name;
            return n;
        };
        // One way back, the two voices that spoke and the project chosen at
        // the start; the notes in the native editor.
        EXPECT_EQ(count(QStringLiteral("Back")), 1);
        EXPECT_TRUE(waitFor([] { return button("2 people: Ada Lovelace, Speaker 1") != nullptr; }, 5000));
        EXPECT_TRUE(waitFor([&] { return valueOf(choice("Project", window)) == "Pilot"; }, 5000))
            << "the project chip shows it: " << valueOf(choice("Project", window)).toStdString();
        ASSERT_TRUE(waitFor([&] { return nativeEditor(window) != nullptr; }));
        EXPECT_EQ(occurrences(nativeEditor(window)->toPlainText().toStdString(), "Bruno sends the budget sheet"), 1);

        // The call's voice renamed to a project member from the transcript.
        ASSERT_TRUE(clickButton("Transcript", window));
        ASSERT_TRUE(clickButton("Rename Speaker 1", window));
        QLineEdit* name = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (auto* f : shownWidgets(nullptr, "QLineEdit"))
                if (f->accessibleName() == QStringLiteral("Speaker name")) name = static_cast<QLineEdit*>(f);
            return name != nullptr;
        }));
        QTest::keyClicks(name, "Bru");
        // The list is drawn again as the project's people arrive: the person
        // clicks the name once it stays put, until the card says it is linked.
        QWidget* card = name->window();
        ASSERT_TRUE(waitFor(
            [&] {
                if (QAbstractButton* person = button("Bruno Costa", card)) click(person);
                return label("Linked", card) != nullptr;
            },
            10000));
        ASSERT_TRUE(clickButton("Save", name->window()));
        const auto speakerRows = [&](const QString& who) {
            int n = 0;
            for (auto* b : shown<QAbstractButton>(window)) n += b->accessibleName() == QStringLiteral("Rename ") + who;
            return n;
        };
        EXPECT_TRUE(waitFor([&] { return speakerRows("Bruno Costa") > 0 && speakerRows("Speaker 1") == 0; }, 5000));
        EXPECT_TRUE(waitFor([] { return button("2 people: Ada Lovelace, Bruno Costa") != nullptr; }, 5000));
        // Every row the voice spoke takes the colour its new name seeds, as
        // its lane and face do, not the one "Speaker 1" had.
        {
            using vd::app::workspace::speaker_palette::assign;
            const auto wanted = [](const std::vector<std::pair<std::string, std::string>>& order) {
                std::vector<vd::app::workspace::speaker_palette::Speaker> speakers;
                for (const auto& [key, seed] : order) speakers.push_back({key, seed});
                return vd::app::workspace::page::fixedSpeakerColor(QString::fromStdString(assign(speakers).at("s1")));
            };
            const auto named = wanted({{"mic", "Ada Lovelace"}, {"s1", "Bruno Costa"}});
            const auto namedAfter = wanted({{"s1", "Bruno Costa"}, {"mic", "Ada Lovelace"}});
            ASSERT_NE(named, wanted({{"mic", "Ada Lovelace"}, {"s1", "s1"}})) << "the new name seeds the same colour";
            const auto rowColours = [&] {
                std::vector<vd::app::AdaptiveColor> colours;
                for (auto* b : shown<QAbstractButton>(window))
                    if (auto* control = qobject_cast<vd::app::workspace::transcript::SpeakerNameControl*>(b);
                        control && control->accessibleName() == QStringLiteral("Rename Bruno Costa"))
                        colours.push_back(control->color());
                return colours;
            };
            EXPECT_TRUE(waitFor(
                [&] {
                    const auto colours = rowColours();
                    return !colours.empty() && std::all_of(colours.begin(), colours.end(), [&](const auto& c) {
                        return c == named || c == namedAfter;
                    });
                },
                5000))
                << rowColours().size() << " rows of Bruno Costa, not all in his colour";
        }
        // The call's one voice kept its live key through the final pass.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto names = MeetingStore::load(folder, first).speakerNames;
                return names && names->contains("s1") && names->at("s1") == "Bruno Costa";
            },
            5000));

        // Filed in the project from the native editor: the service holds the
        // recording, one speaker tag for the renamed voice, and the notes
        // once in the agenda.
        ASSERT_TRUE(clickButton("Save to Vellumox", window, 20000));
        ASSERT_TRUE(waitFor(
            [&] { return MeetingStore::load(folder, first).state == StoredMeeting::State::inVellumox; }, 30000));
        EXPECT_FALSE(service.requestsTo("PUT", "/upload/put").empty());
        const auto tagsForBruno = [&] {
            int n = 0;
            for (const auto& tag : service.speakerTags())
                n += tag.value("display_name", "") == "Bruno Costa" && tag.value("speaker_key", "") == "s1";
            return n;
        };
        EXPECT_TRUE(waitFor([&] { return tagsForBruno() > 0; }, 10000));
        const auto agendaOf = [&](const std::string& id) {
            return MeetingStore::load(folder, id).agendaId.value_or("");
        };
        ASSERT_FALSE(agendaOf(first).empty());
        EXPECT_TRUE(waitFor(
            [&] { return occurrences(service.agendaContent(agendaOf(first)), "Bruno sends the budget sheet") == 1; }));
        QTest::qWait(500);
        EXPECT_EQ(tagsForBruno(), 1);

        // ---- The second meeting, filed from the web editor ----------------
        page.use(true);
        ASSERT_TRUE(clickButton("Back", window));
        ASSERT_TRUE(openMeeting(window, QStringLiteral("Pilot follow-up")));
        ASSERT_TRUE(webReady(window)) << webNotReady(window, log);
        // It can be filed as soon as its editor is ready.
        ASSERT_TRUE(clickButton("Save to Vellumox", window, 15000)) << "Save to Vellumox stayed disabled";
        ASSERT_TRUE(waitFor(
            [&] { return MeetingStore::load(folder, second).state == StoredMeeting::State::inVellumox; }, 30000));
        const std::string secondAgenda = agendaOf(second);
        ASSERT_FALSE(secondAgenda.empty());
        ASSERT_NE(secondAgenda, agendaOf(first));
        EXPECT_TRUE(
            waitFor([&] { return occurrences(service.agendaContent(secondAgenda), "Follow-up on the pilot") == 1; }));
        // Filed, its notes are co-edited: they join the agenda's room once.
        EXPECT_TRUE(waitFor([&] {
            return occurrences(service.roomNotes(secondAgenda).value_or(""), "Follow-up on the pilot") == 1;
        })) << service.roomNotes(secondAgenda).value_or("(no room)");

        // ---- The first again, in the web editor: its notes join once -------
        ASSERT_TRUE(clickButton("Back", window));
        ASSERT_TRUE(openMeeting(window, QStringLiteral("Pilot planning call")));
        ASSERT_TRUE(webReady(window)) << webNotReady(window, log);
        const std::string firstAgenda = agendaOf(first);
        ASSERT_TRUE(waitFor([&] {
            return occurrences(service.roomNotes(firstAgenda).value_or(""), "Bruno sends the budget sheet") > 0;
        })) << "the notes never reached the agenda's room";
        QTest::qWait(1000);
        for (const std::string line : {"Bruno sends the budget sheet", "ship the pilot on Friday"}) {
            EXPECT_EQ(occurrences(shownText(*webEditor(window)), line), 1) << line;
            EXPECT_EQ(occurrences(MeetingStore::notesHTML(folder, first).value_or(""), line), 1) << line;
            EXPECT_EQ(occurrences(service.roomNotes(firstAgenda).value_or(""), line), 1) << line;
            EXPECT_EQ(occurrences(service.agendaContent(firstAgenda), line), 1) << line;
            for (const auto& saved : service.contentSaves(firstAgenda)) EXPECT_LE(occurrences(saved, line), 1) << line;
        }

        // Someone edits the agenda's notes in the service's pages: the
        // meeting's files follow.
        {
            RoomMember bruno(*service.roomsUrl(), firstAgenda, "Bruno");
            ASSERT_TRUE(bruno.synced());
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_TRUE(bruno.append("Bruno adds the venue"));
            EXPECT_TRUE(waitFor([&] {
                return MeetingStore::notesHTML(folder, first).value_or("").find("Bruno adds the venue") !=
                           std::string::npos &&
                       stateBytes(folder, first).find("Bruno adds the venue") != std::string::npos;
            })) << "the remote edit never reached the meeting's files";
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
            std::printf("walk: a remote edit reached the meeting's files in %lld ms (target: within 1000 ms)\n",
                        static_cast<long long>(ms));
            EXPECT_EQ(occurrences(shownText(*webEditor(window)), "Bruno adds the venue"), 1);
        }

        // Typed, and left at once: the word is in the files and reaches the
        // service.
        ASSERT_TRUE(typeAtEnd(*webEditor(window), QStringLiteral(" Last word in")));
        ASSERT_TRUE(clickButton("Back", window, 500)) << "Back was not there to leave at once";
        EXPECT_TRUE(waitFor([&] {
            return MeetingStore::notesHTML(folder, first).value_or("").find("Last word in") != std::string::npos;
        })) << "the last word is not in the notes file";
        EXPECT_TRUE(waitFor([&] { return stateBytes(folder, first).find("Last word in") != std::string::npos; }))
            << "the last word is not in the editor's saved state";
        EXPECT_TRUE(waitFor([&] {
            const auto saves = service.contentSaves(firstAgenda);
            return !saves.empty() && saves.back().find("Last word in") != std::string::npos;
        })) << "the last word never reached the service";

        // The same in the native editor, whose edits of the filed meeting
        // reach its agenda too: after a pause, and when leaving at once.
        page.use(false);
        ASSERT_TRUE(openMeeting(window, QStringLiteral("Pilot follow-up")));
        QTextEdit* native = nullptr;
        ASSERT_TRUE(waitFor([&] { return (native = nativeEditor(window)) != nullptr; }));
        ASSERT_TRUE(click(native));
        QTest::keyClick(native, Qt::Key_End, Qt::ControlModifier);
        const auto lastSaveHas = [&](const char* words) {
            const auto saves = service.contentSaves(secondAgenda);
            return !saves.empty() && saves.back().find(words) != std::string::npos;
        };
        QTest::keyClicks(native, " Native pause");
        EXPECT_TRUE(waitFor([&] { return lastSaveHas("Native pause"); }, 10000))
            << "the native editor's edit never reached the service";
        QTest::keyClicks(native, " Native last word");
        ASSERT_TRUE(clickButton("Back", window, 500));
        EXPECT_TRUE(waitFor([&] {
            return MeetingStore::notes(folder, second).find("Native last word") != std::string::npos &&
                   MeetingStore::notesHTML(folder, second).value_or("").find("Native last word") != std::string::npos;
        })) << "the native editor's last word is not in the notes files";
        EXPECT_TRUE(waitFor([&] { return lastSaveHas("Native last word"); }))
            << "the native editor's last word never reached the service";
        for (const auto& saved : service.contentSaves(secondAgenda))
            EXPECT_LE(occurrences(saved, "Follow-up on the pilot"), 1) << saved;

        // ---- Every page read in light and dark ----------------------------
        page.use(true);
        for (const char* look : {"light", "dark"}) {
            DadezAppearance::store(QString::fromLatin1(look));
            DadezAppearance::apply();
            ASSERT_TRUE(waitFor([&] { return button("Record a meeting", window) != nullptr; }));
            EXPECT_EQ(readabilityFaults(window), "") << look << ", the library";
            ASSERT_TRUE(openMeeting(window, QStringLiteral("Pilot planning call")));
            ASSERT_TRUE(webReady(window)) << webNotReady(window, log);
            EXPECT_EQ(readabilityFaults(window), "") << look << ", a meeting's page";
            ASSERT_TRUE(clickButton("Back", window));
        }
        DadezAppearance::store(QStringLiteral("system"));
        DadezAppearance::apply();

        // Found again by what was said in it.
        QLineEdit* searchField = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (auto* f : shownWidgets(window, "QLineEdit"))
                if (f->accessibleName() == QStringLiteral("Search everything that was said"))
                    searchField = static_cast<QLineEdit*>(f);
            return searchField != nullptr;
        }));
        ASSERT_TRUE(click(searchField));
        QTest::keyClicks(searchField, "Friday");
        EXPECT_TRUE(waitFor([] { return button("Open Pilot planning call") != nullptr; }, 5000));
        EXPECT_TRUE(waitFor([] { return label("1 transcript match in 1 meeting") != nullptr; }, 5000));
        EXPECT_NE(label("ship the pilot on"), nullptr);
    }
    // No page failed on the way.
    EXPECT_TRUE(log.containing("notes page: Uncaught").empty()) << log.containing("notes page: Uncaught").front();
}

// Saved notes that can't be read (a FIFO where the file should be, a file
// over the size limit) are left as they are by both editors: the page says
// so in words, its footer claims no save or sync, and opening the meeting,
// leaving it and quitting change nothing of the file.
TEST(MeetingsWalk, NotesThatCannotBeReadAreLeftAsTheyAreByEitherEditor) {
    if (NotesPage::leftOut()) GTEST_SKIP() << "the notes page was left out of this build (npm could not fetch it)";
    ASSERT_TRUE(NotesPage::built()) << "the notes page is missing from " VD_NOTES_PAGE_DIR;
    test::TempHome home;
    Service service;
    NotesPage page;
    const fs::path folder = MeetingStore::directory();
    fs::create_directories(folder);
    struct Unreadable {
        std::string id;
        QString title;
        bool fifo;
        StoredMeeting::State state;
    };
    const Unreadable meetings[] = {
        {"7A0C0000-0000-4000-8000-000000000001", QStringLiteral("Notes behind a pipe"), true,
         StoredMeeting::State::localOnly},
        {"7A0C0000-0000-4000-8000-000000000002", QStringLiteral("Notes past the limit"), false,
         StoredMeeting::State::inVellumox},
    };
    struct FileSeen {
        fs::file_type type;
        std::uintmax_t size;
        ino_t inode;
        std::string head;
        bool operator==(const FileSeen&) const = default;
    };
    const auto seen = [&](const std::string& id) {
        const fs::path file = folder / (id + ".notes.html");
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) return FileSeen{fs::file_type::not_found, 0, 0, {}};
        FileSeen out{fs::symlink_status(file).type(), static_cast<std::uintmax_t>(st.st_size), st.st_ino, {}};
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(file, std::ios::binary);
            out.head.resize(64);
            in.read(out.head.data(), 64);
            out.head.resize(static_cast<std::size_t>(in.gcount()));
        }
        return out;
    };
    std::map<std::string, FileSeen> before;
    for (const Unreadable& m : meetings) {
        StoredMeeting meeting;
        meeting.id = m.id;
        meeting.title = m.title.toStdString();
        meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(2);
        meeting.durationSeconds = 2;
        meeting.micFile = m.id + ".mic.wav";
        meeting.state = m.state;
        meeting.notesFile = m.id + ".notes.html";
        {
            WavWriter::Options options;
            options.sampleRate = 16000;
            WavWriter wav(folder / meeting.micFile, options);
            wav.appendSilence(32000);
            wav.finalizeFile();
        }
        MeetingStore::save(folder, meeting, {{1, 0, 1500, "Hello there", "mic", true}});
        // The older Markdown copy an editor would put in its place.
        MeetingStore::saveNotes(folder, m.id, "older copy");
        const fs::path notes = folder / (m.id + ".notes.html");
        if (m.fifo) {
            ASSERT_EQ(::mkfifo(notes.c_str(), 0600), 0);
        } else {
            std::ofstream(notes, std::ios::binary) << "<p>kept notes</p>";
            fs::resize_file(notes, MeetingStore::kMaxNotesBytes + 4096);
        }
        before[m.id] = seen(m.id);
    }
    for (const bool web : {true, false}) {
        const std::string editor = web ? "the web editor" : "the native editor";
        page.use(web);
        {
            Program program(service);
            ASSERT_NE(program.window, nullptr);
            ASSERT_TRUE(program.exposed);
            MainWindow* window = program.window;
            for (const Unreadable& m : meetings) {
                SCOPED_TRACE(editor + ", " + m.title.toStdString());
                ASSERT_TRUE(openMeeting(window, m.title));
                EXPECT_TRUE(waitFor([&] { return label(workspace::notes_pane::kNotesReadError, window) != nullptr; }))
                    << "the page does not say the notes couldn't be read";
                EXPECT_TRUE(waitFor([&] {
                    return label(QStringLiteral("The notes aren’t open, so nothing is saved or synced"), window) !=
                           nullptr;
                })) << "the footer says the notes are saved or synced";
                EXPECT_EQ(label(QStringLiteral("Synced to the agenda in Vellumox"), window), nullptr);
                EXPECT_EQ(nativeEditor(window), nullptr) << "an editor opened over the older copy";
                if (web) {
                    EXPECT_FALSE(webNotes(window) && webNotes(window)->ready());
                }
                ASSERT_TRUE(clickButton("Back", window));
                ASSERT_TRUE(waitFor([&] { return button("Record a meeting", window) != nullptr; }));
                EXPECT_TRUE(seen(m.id) == before[m.id]) << "leaving the meeting changed its notes file";
            }
        }
        for (const Unreadable& m : meetings)
            EXPECT_TRUE(seen(m.id) == before[m.id]) << editor << ": quitting changed the notes file of " << m.id;
    }
}

}  // namespace
}  // namespace vd::app

// A private X display with a window manager, a private home and Qt on it;
// the sound server starts with the first test that needs it. Run as root,
// the web notes editor needs the web engine's sandbox off, as the README
// says.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    std::unique_ptr<vd::test::XvfbServer> display;
    pid_t windowManager = -1;
    try {
        display = std::make_unique<vd::test::XvfbServer>(1600, 1000);
        windowManager = vd::test::startWindowManager();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "walk_tests: %s\n", e.what());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    // The session bus stays the test environment's own (the keyring lives there).
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(new vd::app::ApplicationStyle);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-walk"));
        rc = RUN_ALL_TESTS();
        vd::test::stopSharedPulse();
    }
    vd::test::stopChild(windowManager);
    display.reset();
    home.reset();
    return rc;
}
