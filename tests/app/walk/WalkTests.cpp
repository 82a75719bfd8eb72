// The meetings app walked end to end as a newcomer walks it, in the
// program's own window on a private X display with a window manager: start
// a recording with a title and a project, speak over the microphone and a
// call, write notes, jot a note in the floating panel, leave the page and
// use the pill, stop, rename a speaker, reopen, file the meeting in the
// service and search for it. Each step is checked through what the windows
// show and what the files and the service received.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QDateTime>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/walk/WalkSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using namespace vd::test::walk;

// What the two voices say.
const char* const kNearWords = "Hello everyone, let us look at the pilot budget first.";
const char* const kFarWords = "Thanks Ada. I think we should ship the pilot on Friday.";

const std::string kFreshToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";

TEST(MeetingsWalk, ANewcomerRecordsFilesAndFindsAMeeting) {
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
    AppDelegate delegate(options, std::move(registry));
    delegate.applicationDidFinishLaunching();
    MainWindow* window = delegate.window();
    ASSERT_NE(window, nullptr);
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    ASSERT_TRUE(clickButton("Record a meeting"));
    ASSERT_TRUE(waitFor([] { return button("Start recording") != nullptr; }));
    RecordingSession* session = delegate.meetings();
    ASSERT_NE(session, nullptr);

    // The title and the project, chosen on the setup card.
    QLineEdit* title = nullptr;
    for (auto* f : shownWidgets(window, "QLineEdit"))
        if (static_cast<QLineEdit*>(f)->placeholderText() == "Meeting title") title = static_cast<QLineEdit*>(f);
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(click(title));
    QTest::keyClicks(title, "Pilot planning call");
    ASSERT_TRUE(clickButton("Choose a project"));
    ASSERT_TRUE(waitFor([] { return button("Pilot") != nullptr; }));
    ASSERT_TRUE(click(button("Pilot")));
    QTest::qWait(300);
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : window, Qt::Key_Escape);
    // The chip on the setup card, then on the live page, names the project.
    EXPECT_TRUE(waitFor([&] { return !QApplication::activePopupWidget() && button("Pilot", window); }, 5000));
    ASSERT_TRUE(clickButton("Start recording"));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::recording; }, 60000))
        << session->state().message;
    EXPECT_TRUE(waitFor([&] { return button("Pilot", window) != nullptr; }, 5000));

    // The person at the microphone, then the far end of the call; while the
    // call speaks the header names its voice.
    const fs::path voices = test::makeTempFolder("voices");
    const fs::path near = speak(kNearWords, "en+f3", 160, voices / "near.wav");
    const fs::path far = speak(kFarWords, "en-us+m3", 50, voices / "far.wav");
    {
        Playing mic(near, "room");
        ASSERT_TRUE(waitFor([&] { return mic.finished(); }, 30000));
    }
    // The call's first words are nobody known yet; once transcribed, the
    // call voice speaking again is named, never the microphone's speaker.
    // The call voice is known once one of its utterances is transcribed.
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

    // Notes typed into the page's editor.
    auto editors = shownWidgets(window, "QTextEdit");
    ASSERT_EQ(editors.size(), 1u);
    ASSERT_TRUE(click(editors[0]));
    QTest::keyClicks(editors[0], "Budget first");
    QTest::keyClick(editors[0], Qt::Key_Return);
    QTest::keyClicks(editors[0], "Task: Bruno sends the budget sheet");
    QTest::keyClick(editors[0], Qt::Key_Return);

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
    const QString first = clockText();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(waitFor([&] { return !clockText().isEmpty() && clockText() != first; }, 5000));
    // Pause and resume from it.
    ASSERT_TRUE(clickButton("Pause recording", window));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::paused; }));
    EXPECT_TRUE(waitFor([&] { return label("PAUSED", window) != nullptr; }));
    ASSERT_TRUE(clickButton("Resume recording", window));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::recording; }));
    {
        Playing mic(near, "room");
        ASSERT_TRUE(waitFor([&] { return mic.finished(); }, 30000));
    }
    // Twenty seconds recorded, then stopped from the pill.
    ASSERT_TRUE(waitFor([&] { return clockText() >= QStringLiteral("00:20"); }, 30000)) << clockText().toStdString();
    const std::string id = session->active()->localId;
    const fs::path folder = MeetingLibrary::directory();
    ASSERT_TRUE(clickButton("Stop recording", window));
    // Stopped from the library, the meeting lands in it and the next
    // recording can start at once: no review waits on a page.
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::idle; }, 90000))
        << static_cast<int>(session->state().kind);
    ASSERT_TRUE(MeetingLibrary::tryLoad(folder, id).has_value());
    ASSERT_TRUE(waitFor([&] { return button("Record a meeting", window) != nullptr; }, 5000));
    EXPECT_EQ(button("Record a meeting", window)->toolTip(), QStringLiteral("Set up and start a new recording"));
    EXPECT_EQ(label("Recording saved", window), nullptr);
    // Two voices spoke, two are kept: no speaker who said nothing.
    EXPECT_EQ(MeetingLibrary::load(folder, id).speakerKeys.size(), 2u);

    // The meeting's row is reached with the keyboard and opened with Return.
    QWidget* row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        auto rows = shownWidgets(window, "vd::app::library::LibraryMeetingRow");
        row = rows.empty() ? nullptr : rows.front();
        return row != nullptr;
    }));
    QWidget* search = nullptr;
    for (auto* f : shownWidgets(window, "QLineEdit")) search = f;
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(click(search));
    const auto onRow = [] {
        QWidget* f = QApplication::focusWidget();
        return f && f->inherits("vd::app::library::LibraryMeetingRow");
    };
    for (int i = 0; i < 12 && !onRow(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(onRow());
    EXPECT_TRUE(QApplication::focusWidget()->accessibleName().startsWith(QStringLiteral("Pilot planning call, 0:2")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    // The meeting's page: one header with the typed title, one way back,
    // the two voices that spoke and the project chosen at the start.
    const auto titleField = [&]() -> QLineEdit* {
        for (auto* f : shownWidgets(window, "QLineEdit"))
            if (static_cast<QLineEdit*>(f)->text() == QStringLiteral("Pilot planning call"))
                return static_cast<QLineEdit*>(f);
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return titleField() != nullptr; }, 4000));
    const auto count = [&](const QString& name) {
        int n = 0;
        for (auto* b : shown<QAbstractButton>(window)) n += b->accessibleName() == name || b->text() == name;
        return n;
    };
    EXPECT_EQ(count(QStringLiteral("Back")), 1);
    EXPECT_TRUE(waitFor([] { return button("2 people: Ada Lovelace, Speaker 1") != nullptr; }, 5000));
    EXPECT_TRUE(waitFor([&] { return button("Pilot", window) != nullptr; }, 5000)) << "the project chip names it";

    // What was written is kept: the typed notes and the jotted decision.
    const std::string notes = MeetingLibrary::notes(folder, id) + MeetingLibrary::notesHTML(folder, id).value_or("");
    EXPECT_NE(notes.find("Budget first"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Bruno sends the budget sheet"), std::string::npos) << notes;
    EXPECT_NE(notes.find("ship the pilot on Friday"), std::string::npos) << notes;
    bool decision = false;
    for (const auto& m : MeetingLibrary::markers(folder, id))
        decision |= m.kind == MeetingMarker::Kind::decision && m.text.find("ship the pilot") != std::string::npos;
    EXPECT_TRUE(decision);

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
    ASSERT_TRUE(waitFor(
        [&] {
            const auto names = MeetingLibrary::load(folder, id).speakerNames;
            return names && names->contains("final_S1") && names->at("final_S1") == "Bruno Costa";
        },
        5000));

    // Closed and opened again, the name holds.
    ASSERT_TRUE(clickButton("Back", window));
    // The library draws its rows again as the meeting's record changes:
    // the row is clicked once it stays put, until the page opens.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto rows = shownWidgets(window, "vd::app::library::LibraryMeetingRow");
            if (!rows.empty()) click(rows.front());
            return titleField() != nullptr;
        },
        15000));
    ASSERT_TRUE(clickButton("Transcript", window));
    EXPECT_TRUE(waitFor([&] { return speakerRows("Bruno Costa") > 0 && speakerRows("Speaker 1") == 0; }, 5000));

    // Filed in the project: the service holds the recording and one speaker
    // tag for the renamed voice.
    ASSERT_TRUE(clickButton("Save to Vellumox", window));
    ASSERT_TRUE(
        waitFor([&] { return MeetingLibrary::load(folder, id).state == StoredMeeting::State::inVellumox; }, 30000));
    EXPECT_FALSE(service.requestsTo("PUT", "/upload/put").empty());
    const auto tagsForBruno = [&] {
        int n = 0;
        for (const auto& tag : service.speakerTags())
            n += tag.value("display_name", "") == "Bruno Costa" && tag.value("speaker_key", "") == "final_S1";
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return tagsForBruno() > 0; }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(tagsForBruno(), 1);

    // Found again by what was said in it.
    ASSERT_TRUE(clickButton("Back", window));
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

}  // namespace
}  // namespace vd::app

// A private X display with a window manager, a private home and Qt on it;
// the sound server starts with the first test that needs it.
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
    // The session bus stays the test environment's own (the keyring lives there).
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
