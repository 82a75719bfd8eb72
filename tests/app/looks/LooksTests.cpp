// Every window and page of the program reads in both looks: the program is
// built as it runs, on a private X display with a window manager, and walked
// screen by screen (the library, each section of the control panel, the
// model picker and the setup wizard, a recording's setup with its Audio
// panel and its project and folder popover, the live page, the pill in the
// library while recording and paused, the floating panel and its offer, the
// meeting page after the stop with each tab of its rail, the web notes
// page). On every screen each text painted in every shown window is held
// against what lies behind it, in the look the program runs in and in the
// other one after a switch; a text below 4.5:1 fails naming its widget.
// Pictures of each screen are kept under the build folder to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTest>

#include <memory>

#include "app/DesignSystem/ApplicationStyle.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Chat/view/ConversationPanel.hpp"
#include "app/MeetingWorkspace/Live/view/LiveHeaderView.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewPageView.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"
#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Registry.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TextContrast.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app {
namespace {

using vd::test::HttpTestServer;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;

const std::string kFreshToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";

ScriptedResponse json(const std::string& body) {
    return ScriptedResponse::text(200, body, {{"Content-Type", "application/json"}});
}

// The service on loopback: a signed-in user, one project with a folder.
class Service {
public:
    Service() {
        server_.on("GET", "/api/v1/users/me", [](const RecordedRequest&) {
            return json(R"({"user":{"id":"u-ada","name":"Ada Lovelace","email":"ada@example.org"},"workspaces":[]})");
        });
        server_.on("GET", "/api/v1/me/recording-consent",
                   [](const RecordedRequest&) { return json(R"({"acknowledged_at":"2026-01-05T10:00:00Z"})"); });
        server_.on("GET", "/api/v1/projects",
                   [](const RecordedRequest&) { return json(R"({"projects":[{"id":"P","name":"Pilot"}]})"); });
        server_.on("GET", "/api/v1/projects/P/members", [](const RecordedRequest&) {
            return json(R"({"members":[{"user_id":"u-ada","name":"Ada Lovelace"}]})");
        });
        server_.on("GET", "/api/v1/me/projects/P/folders",
                   [](const RecordedRequest&) { return json(R"({"folders":[{"id":"F1","name":"Planning 📁"}]})"); });
        server_.on("GET", "/api/v1/me/notes/navigation-tree",
                   [](const RecordedRequest&) { return json(R"({"items":[]})"); });
        server_.on("GET", "/api/v1/projects/P/boards", [](const RecordedRequest&) { return json(R"({"boards":[]})"); });
        server_.on("GET", "/api/v1/projects/P/contacts",
                   [](const RecordedRequest&) { return json(R"({"contacts":[]})"); });
    }
    std::string baseUrl() const { return server_.baseUrl(); }

private:
    HttpTestServer server_;
};

bool waitFor(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

bool reachable(const QWidget* w) {
    if (!w->isVisible() || !w->isEnabled()) return false;
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (!p->isVisible()) return false;
    return true;
}

// The shown button of any window named NAME (accessible name or text).
QAbstractButton* button(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* b : top->findChildren<QAbstractButton*>()) {
            QString text = b->text();
            text.remove(QLatin1Char('&'));
            if (reachable(b) && (b->accessibleName() == name || text == name)) return b;
        }
    }
    return nullptr;
}

// The shown menu button of any window a screen reader meets as NAME (a
// pull-down, the project chip), and the choice it reads as its value.
QAbstractButton* choice(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (auto* b : top->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* face = reachable(b) ? QAccessible::queryAccessibleInterface(b) : nullptr;
            if (face && face->role() == QAccessible::ButtonMenu && face->text(QAccessible::Name) == name) return b;
        }
    }
    return nullptr;
}

QString valueOf(QWidget* widget) {
    QAccessibleInterface* face = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return face ? face->text(QAccessible::Value) : QString();
}

bool press(const QString& name) {
    QAbstractButton* found = nullptr;
    if (!waitFor([&] { return (found = button(name)) != nullptr; })) return false;
    found->click();
    return true;
}

QString lookName(Appearance look) {
    return look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

class LookWalk {
public:
    explicit LookWalk(Appearance start) : start_(start) {}

    void setLook(Appearance look) {
        DadezAppearance::store(lookName(look));
        DadezAppearance::apply();
        settle();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // SCREEN, in the look the program runs in and in the other one.
    void check(const QString& screen) {
        // A screen reader meets each control by what it is, its value apart,
        // and each step it is offered moves what it steps.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            const auto byValue = vd::test::namedByValue(top);
            EXPECT_TRUE(byValue.empty()) << screen.toStdString() << ", named by their value:\n"
                                         << vd::test::describeControls(byValue).toStdString();
            const auto dead = vd::test::stepsThatDoNothing(top);
            EXPECT_TRUE(dead.empty()) << screen.toStdString() << ", steps that do nothing:\n"
                                      << vd::test::describeControls(dead).toStdString();
        }
        const Appearance other = start_ == Appearance::dark ? Appearance::light : Appearance::dark;
        for (const Appearance look : {start_, other}) {
            setLook(look);
            SCOPED_TRACE((screen + QStringLiteral(", ") + lookName(look)).toStdString());
            const auto editors = webEditors();
            waitForPagesToTake(editors, look);
            // A notes page draws its new look a frame or two after it takes
            // it, and the window's picture holds the page's last frame: the
            // widgets over it are judged once that frame has come.
            std::vector<vd::test::PaintedText> faults;
            waitFor(
                [&] {
                    faults = vd::test::contrastFaultsInAllWindows();
                    return faults.empty();
                },
                editors.empty() ? 0 : 3000);
            keepPictures(screen + QLatin1Char('-') + lookName(look));
            EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
            checkWebPages(editors);
        }
        setLook(start_);
    }

private:
    // Waiting runs the event loop, which may close windows: the editors are
    // taken first and held weakly.
    static std::vector<QPointer<webnotes::WebNotesEditor>> webEditors() {
        std::vector<QPointer<webnotes::WebNotesEditor>> editors;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                for (auto* editor : top->findChildren<webnotes::WebNotesEditor*>())
                    if (reachable(editor)) editors.emplace_back(editor);
        return editors;
    }

    static std::function<void(const QString&, std::function<void(const QVariant&)>)> evaluator(
        const QPointer<webnotes::WebNotesEditor>& held) {
        return [held](const QString& script, std::function<void(const QVariant&)> done) {
            if (held) held->evaluate(script, std::move(done));
        };
    }

    // The page takes the look once it has loaded its notes.
    static void waitForPagesToTake(const std::vector<QPointer<webnotes::WebNotesEditor>>& editors, Appearance look) {
        const QString wanted = look == Appearance::dark ? "true" : "false";
        for (const auto& held : editors) {
            // Answers may come after this screen's check: they write into
            // what they hold, never into this frame.
            auto seen = std::make_shared<QString>();
            const auto evaluate = evaluator(held);
            waitFor(
                [&] {
                    evaluate(QStringLiteral("String(document.body.classList.contains('dark'))"),
                             [seen](const QVariant& v) { *seen = v.toString(); });
                    QTest::qWait(50);
                    return !held || *seen == wanted;
                },
                10000);
            if (held) {
                EXPECT_EQ(*seen, wanted) << "the notes page did not take the look";
            }
        }
    }

    static void checkWebPages(const std::vector<QPointer<webnotes::WebNotesEditor>>& editors) {
        for (const auto& held : editors) {
            if (!held) continue;
            const auto faults = vd::test::webContrastFaults(evaluator(held));
            EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
        }
    }

    void keepPictures(const QString& name) {
        QDir().mkpath(QStringLiteral(VD_LOOKS_PICTURES));
        int i = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || top->width() < 40) continue;
            top->grab().save(QStringLiteral(VD_LOOKS_PICTURES "/%1-%2.png").arg(name).arg(i++));
        }
    }

    Appearance start_;
};

class Looks : public ::testing::TestWithParam<Appearance> {};

TEST_P(Looks, EveryWindowAndPageReads) {
    const Appearance start = GetParam();
    test::DiarizerHub hub(true, false);
    test::ScriptedRecogniser recogniser{[](const std::vector<float>& samples) {
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::abs(s));
        return peak < 0.02f ? std::string() : std::string("Let us look at the budget first.");
    }};
    test::meetingPulse();
    Service service;
    LookWalk walk(start);
    DadezAppearance::store(lookName(start));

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
    walk.check(QStringLiteral("library"));

    for (const PanelSection section : allPanelSections) {
        delegate.model().setSection(section);
        walk.settle();
        walk.check(QStringLiteral("panel-") + QString::fromLatin1(panelSectionName(section)));
    }
    delegate.model().openMeetings();

    delegate.openModelSetup();
    ASSERT_TRUE(waitFor([&] { return delegate.modelSetupWindow() && delegate.modelSetupWindow()->isVisible(); }));
    walk.check(QStringLiteral("model-picker"));
    delegate.modelSetupWindow()->close();

    // The floating offer to record.
    delegate.toggleMeetingAction();
    ASSERT_TRUE(waitFor([] { return button(QStringLiteral("Not now")) != nullptr; }));
    walk.check(QStringLiteral("offer"));
    ASSERT_TRUE(press(QStringLiteral("Not now")));

    // A recording's setup, its Audio panel and its project popover.
    ASSERT_TRUE(press(QStringLiteral("Record a meeting")));
    ASSERT_TRUE(waitFor([] { return button(QStringLiteral("Start recording")) != nullptr; }));
    walk.check(QStringLiteral("setup"));
    ASSERT_TRUE(press(QStringLiteral("Audio: microphone only")) || press(QStringLiteral("Audio: mic and call audio")));
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    walk.check(QStringLiteral("setup-audio"));
    QApplication::activePopupWidget()->close();
    // The project chip, named by what it is, reads its invitation and then
    // the project chosen as its value: the checks below meet it both ways.
    ASSERT_EQ(valueOf(choice(QStringLiteral("Project"))).toStdString(), "Choose a project");
    choice(QStringLiteral("Project"))->click();
    ASSERT_TRUE(waitFor([] { return button(QStringLiteral("Pilot")) != nullptr; }));
    walk.check(QStringLiteral("setup-projects"));
    ASSERT_TRUE(press(QStringLiteral("Pilot")));
    ASSERT_TRUE(waitFor([] { return button(QStringLiteral("Planning 📁")) != nullptr; }));
    EXPECT_TRUE(waitFor([] { return valueOf(choice(QStringLiteral("Project"))) == QStringLiteral("Pilot"); }))
        << valueOf(choice(QStringLiteral("Project"))).toStdString();
    walk.check(QStringLiteral("setup-folders"));
    // The popover with its folders stays inside the window.
    {
        QWidget* popover = QApplication::activePopupWidget();
        ASSERT_NE(popover, nullptr);
        EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(popover->geometry()))
            << "popover at " << popover->x() << "," << popover->y() << " " << popover->width() << "×"
            << popover->height();
    }
    ASSERT_TRUE(press(QStringLiteral("Planning 📁")));
    waitFor([] { return !QApplication::activePopupWidget(); }, 5000);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();

    // The live page, running and paused, and the pill in the library.
    RecordingSession* session = delegate.meetings();
    ASSERT_TRUE(press(QStringLiteral("Start recording")));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::recording; }, 60000))
        << session->state().message;
    walk.check(QStringLiteral("live"));
    // Drawn whole: the way back and the project chip stand in the live
    // header, not alone in the page.
    {
        auto tops = window->findChildren<workspace::live::LivePageTop*>();
        ASSERT_EQ(tops.size(), 1);
        QWidget* header = tops.front()->header();
        QAbstractButton* back = button(QStringLiteral("Back to all meetings"));
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(header->isAncestorOf(back)) << "the back button stands outside the live header";
        for (QWidget* chip : window->findChildren<QWidget*>()) {
            if (chip->inherits("vd::app::workspace::info::ProjectPickerChip") && reachable(chip)) {
                EXPECT_TRUE(header->isAncestorOf(chip))
                    << "a chip outside the header: " << vd::test::describeWidget(chip).toStdString();
            }
        }
    }
    ASSERT_TRUE(press(QStringLiteral("Pause recording")));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::paused; }));
    walk.check(QStringLiteral("live-paused"));
    delegate.model().openMeetings();
    ASSERT_TRUE(waitFor([] { return button(QStringLiteral("Open the live recording")) != nullptr; }));
    walk.check(QStringLiteral("library-pill-paused"));
    ASSERT_TRUE(press(QStringLiteral("Resume recording")));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::recording; }));
    walk.check(QStringLiteral("library-pill-recording"));
    ASSERT_TRUE(press(QStringLiteral("Open the live recording")));
    ASSERT_TRUE(press(QStringLiteral("Show floating panel")));
    walk.settle();
    walk.check(QStringLiteral("floating-panel"));
    window->showNormal();
    window->raise();
    ASSERT_TRUE(press(QStringLiteral("Stop & save")));
    ASSERT_TRUE(waitFor([&] { return session->state().kind == RecordingState::Kind::reviewing; }, 60000));

    // The meeting page after the stop: trimming is in its more menu, not a
    // lone button above the header.
    EXPECT_EQ(button(QStringLiteral("Trim…")), nullptr);

    // The meeting page after the stop, each tab of its rail.
    for (const QString tab : {"Review", "Transcript", "Agenda"}) {
        QAbstractButton* railItem = nullptr;
        ASSERT_TRUE(waitFor([&] { return (railItem = button(tab)) != nullptr; }));
        // The selected tab of an open panel would close it.
        if (!railItem->isChecked()) railItem->click();
        ASSERT_TRUE(waitFor([&] { return railItem->isChecked(); })) << tab.toStdString();
        if (tab == QStringLiteral("Transcript")) {
            // One search field over the meeting's conversation: the
            // transcript list inside it shows no search bar of its own.
            walk.settle();
            const auto panels = window->findChildren<workspace::ConversationPanel*>();
            ASSERT_FALSE(panels.empty());
            int fields = 0;
            for (auto* field : panels.front()->findChildren<QLineEdit*>()) fields += reachable(field);
            EXPECT_EQ(fields, 1);
            for (auto* list : panels.front()->findChildren<workspace::transcript::TranscriptTabView*>())
                EXPECT_FALSE(list->searchShown());
        }
        if (tab == QStringLiteral("Review")) {
            // The review fits its panel: no sideways scrolling, every button
            // whole.
            const auto reviews = window->findChildren<workspace::ReviewPageView*>();
            ASSERT_FALSE(reviews.empty());
            for (auto* area : reviews.front()->findChildren<QScrollArea*>()) {
                if (!reachable(area)) continue;
                walk.settle();
                EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
                QWidget* viewport = area->viewport();
                for (auto* b : area->widget()->findChildren<StudioButton*>()) {
                    if (!reachable(b)) continue;
                    const QRect at(b->mapTo(viewport, QPoint(0, 0)), b->size());
                    EXPECT_LE(at.right(), viewport->width()) << b->text().toStdString() << " is cut";
                    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString() << " is squeezed";
                }
            }
        }
        walk.settle();
        walk.check(QStringLiteral("after-") + tab);
    }

    // The header's More menu, in the page's look and after a switch.
    ASSERT_TRUE(press(QStringLiteral("More actions")));
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    walk.settle();
    walk.check(QStringLiteral("after-more"));
    QApplication::activePopupWidget()->close();
}

INSTANTIATE_TEST_SUITE_P(BothLooks, Looks, ::testing::Values(Appearance::dark, Appearance::light),
                         [](const auto& info) { return lookName(info.param).toStdString(); });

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
        std::fprintf(stderr, "looks_tests: %s\n", e.what());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    // The web notes editor as root runs without its sandbox, as the README
    // says root needs.
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(new vd::app::ApplicationStyle);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-looks"));
        rc = RUN_ALL_TESTS();
        vd::test::stopSharedPulse();
    }
    vd::test::stopChild(windowManager);
    display.reset();
    home.reset();
    return rc;
}
