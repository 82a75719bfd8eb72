// The first run as a new user meets it, on a small real screen in both
// looks: every page of the setup wizard and every state of the model picker
// is readable (no text below 4.5:1), fits the screen, and the wizard's
// primary button answers Return. A signed-in user finishes the wizard
// through the real meetings client.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/core/SettingsStore.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/view/setup/ModelSetupWindow.hpp"
#include "app/dictation/view/setup/SetupWidgets.hpp"
#include "app/dictation/view/setup/SetupWizard.hpp"
#include "app/DesignSystem/HUDPillView.hpp"
#include "app/dictation/view/overlays/TodoConfirmHUDController.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/shell/AppDelegate.hpp"
#include "tests/app/dictation/SetupTestModels.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Settings.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/VellumoxAuth.hpp"
#include "tests/app/firstrun/ScreenCheck.hpp"
#include "tests/support/Contrast.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/shell/ShellTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Step = SetupWizardView::Step;
using vd::test::ScriptedResponse;

// Puts real windows on the screen and works them with clicks and key events, while a fake keychain
// file holds the settings and a local HTTP server plays the service. The parameterized fixture
// stores the look, resets the settings and puts one model on disk before each test, and its
// check() applies the same readability and fit checks to whichever window it gets. Those tests
// feed the views by hand through model states and stub actions. The two service tests instead
// start an AppDelegate with the wizard and meetings client wired into its registry, so tokens must
// be in the keychain before the delegate launches.
constexpr const char* kTiny = "openai_whisper-tiny.en";
// An access token whose expiry lies far ahead.
const std::string kFreshToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";

using vd::app::test::putModelOnDisk;

// Shows WINDOW centred, exposed and active, as the application opens it.
void open(QWidget& window) {
    // A failed ASSERT leaves this helper only, not the calling test, so the failure is recorded
    // and the test runs on.
    centreOnScreen(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

void pressReturn(QWidget& window) {
    // The key goes to the native window rather than to a chosen widget, so Qt's own focus and
    // default-button handling decides who gets it. windowHandle() is null until the window has
    // been shown, hence open() comes first. The processEvents() afterwards runs what the key press
    // queued.
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QCoreApplication::processEvents();
}

// The device sign-in of the service; the user approves when told to.
struct SignInService {
    vd::test::HttpTestServer server;
    // Set by the test while the poll handler may be reading it. The handler reads accessToken only
    // after seeing true here, so a test that wants another token assigns accessToken first and
    // approved second.
    std::atomic<bool> approved{false};
    // The access token it hands out: opaque, which the clients take as
    // about to expire and renew at their first call.
    std::string accessToken = "A";
    SignInService() {
        server.on("POST", "/auth/device/initiate",
                  ScriptedResponse::text(200,
                                         R"({"poll_token":"p1","verification_url":"http://localhost:3000/device",)"
                                         R"("expires_in":60,"user_code":"KQ4M-7TZP"})",
                                         {{"Content-Type", "application/json"}}));
        // Runs afresh for each poll, so the answer turns from pending to approved as soon as the
        // flag is set, without registering a new handler.
        server.on("GET", "/auth/device/poll", [this](const vd::test::RecordedRequest&) {
            return ScriptedResponse::text(200,
                                          approved ? R"({"status":"approved","access_token":")" + accessToken +
                                                         R"(","refresh_token":"R"})"
                                                   : std::string(R"({"status":"pending"})"),
                                          {{"Content-Type", "application/json"}});
        });
    }
};

class FirstRunOnScreen : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before any window or model exists: the look is stored and then applied, so widgets made
    // later start out in it, and the settings are wiped so nothing of an earlier test shows.
    void SetUp() override {
        look_ = QString::fromLatin1(GetParam());
        DadezAppearance::store(look_);
        DadezAppearance::apply();
        keychain.update([](Settings& s) { s = Settings(); });
        putModelOnDisk(kTiny);
        notifier->opens = false;  // a desktop without a browser
    }
    // The model folder and the settings live outside the fixture object, so they are put back here
    // for the tests that follow.
    void TearDown() override {
        fs::remove_all(ModelCatalog::folder(kTiny));
        keychain.update([](Settings& s) { s = Settings(); });
    }

    // The checks every page and state gets, and its screenshot.
    void check(QWidget& window, const QString& name) {
        // Adds the page name to each failure below, since many pages share these lines.
        SCOPED_TRACE(name.toStdString());
        QCoreApplication::processEvents();
        // A page that just changed state is laid out again, and the window
        // resized through the display server, a moment later.
        QStringList cut;
        (void)QTest::qWaitFor([&] { return (cut = vd::test::cutOffTexts(&window)).isEmpty(); }, 2000);
        // Holds the result of the last poll: empty as soon as nothing is cut off, or, after 2
        // seconds, the texts that still are. That is why the return value of the wait is dropped
        // and the list itself is checked.
        EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
        EXPECT_TRUE(vd::test::fitsScreen(&window))
            << "frame " << window.frameGeometry().width() << "×" << window.frameGeometry().height();
        EXPECT_FALSE(window.windowIcon().isNull());
        const QStringList low = vd::test::lowContrastTexts(&window);
        EXPECT_TRUE(low.isEmpty()) << low.join('\n').toStdString();
        // The counter goes up before use and is padded to two digits, so files sort in page order:
        // the first check in the dark look, on the welcome page, gives "dark-01-welcome".
        vd::test::saveScreenshot(&window,
                                 look_ + "-" + QStringLiteral("%1").arg(++shot_, 2, 10, QLatin1Char('0')) + "-" + name);
    }

    DeviceSignIn::Services signIn() const {
        // Uses the fixture's own keychain file and notifier, so the wizard's sign-in meets the
        // same settings the test prepared and a notifier that opens no browser.
        return {keychain.file, notifier, SignInOptions{std::chrono::milliseconds(20)}};
    }

    QString look_;
    // GoogleTest makes a new fixture object for each test and look, so the numbering starts at 01
    // again each time.
    int shot_ = 0;
    vd::test::FakeKeychainFile keychain;
    std::shared_ptr<vd::test::RecordingNotifier> notifier = std::make_shared<vd::test::RecordingNotifier>();
};

// Walks the wizard from the first step to the last in one window, since each step is reached by
// pressing Return on the one before. The model states, the dictation and the consent answers are
// supplied by hand; only the sign-in goes over HTTP.
TEST_P(FirstRunOnScreen, EveryWizardPageReadsFitsTheScreenAndAnswersReturn) {
    SignInService service;
    // Written before the settings store and the wizard are made, so the sign-in talks to the local
    // server.
    keychain.update([&](Settings& s) { s.vellumoxBaseURL = service.server.baseUrl(); });
    vd::test::SetupTestModels model;
    std::vector<std::string> chosen;
    int finishes = 0;
    WizardActions actions;
    actions.chooseModel = [&](const std::string& id) { chosen.push_back(id); };
    actions.reload = [] {};
    actions.finish = [&] { ++finishes; };
    // Answers "not acknowledged" through the UI queue, so the reply comes after the call has
    // returned, as one from a network would. This is what makes the consent step ask.
    actions.consentStatus = [](std::function<void(std::optional<bool>)> answer) {
        postToUi([answer] { answer(false); });
    };
    actions.acknowledgeConsent = [](std::function<void(bool)> answer) { postToUi([answer] { answer(true); }); };
    SettingsStore settings(keychain.file);
    // Declared after the model, settings and actions, so it is destroyed before them.
    WizardWindowController window(model, settings, actions, signIn());
    open(window);
    SetupWizardView& v = *window.view();
    const QRect area = window.screen()->availableGeometry();
    // Manhattan length adds the horizontal and vertical offsets: 2 pixels across and 2 down make 4
    // and pass, 3 and 2 make 5 and fail. The slack leaves room for rounding and for the window
    // frame.
    EXPECT_LE((window.frameGeometry().center() - area.center()).manhattanLength(), 4);  // centred
    auto page = [&](const QString& name) {
        check(window, name);
        EXPECT_TRUE(vd::test::wholeOnScreen(v.primaryButton())) << name.toStdString();
    };
    // Presses Return and expects both the new step and the focus on its primary button. The focus
    // matters for the walk itself, as the next Return depends on it.
    auto next = [&](Step expected) {
        pressReturn(window);
        EXPECT_EQ(v.step(), expected);
        EXPECT_TRUE(v.primaryButton()->hasFocus());  // each page starts on its primary button
    };

    EXPECT_TRUE(v.primaryButton()->hasFocus());
    page("welcome");
    next(Step::permissions);
    page("permissions");
    next(Step::model);
    page("model");

    // The rows by keyboard; Return still means the primary button.
    QCoreApplication::processEvents();
    // Focus is given with the Tab reason, as if the user had arrived by keyboard. Down then moves
    // from this row to the tiny model's row and selects it.
    v.findChild<setupui::ModelRow*>(setupui::rowName(ModelCatalog::parakeetId))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(v.selectedModel(), kTiny);
    page("model-by-keyboard");
    // Focus is still on a model row here, so this step shows that Return reaches the primary
    // button without the button having focus.
    next(Step::hotkeys);
    // Comparing the whole list also proves the count: moving through the rows reported no model,
    // and leaving the page reported the selected one once.
    EXPECT_EQ(chosen, std::vector<std::string>{kTiny});
    page("hotkeys");
    next(Step::dadezTest);

    // The states are set directly on the test model, so downloading, failed and ready each hold
    // still long enough to be checked, and nothing is downloaded.
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.42, {}});
    page("test-downloading");
    auto* progress = v.findChild<QLabel*>("progress");
    ASSERT_NE(progress, nullptr);
    // Two wrapped lines need at least twice the line spacing. With a spacing of 16 pixels a height
    // of 20 passes, which leaves room for padding, and 32 fails.
    EXPECT_LT(progress->height(), 2 * progress->fontMetrics().lineSpacing()) << "one line, not wrapped";
    // Takes the message from Transcriber itself, so the wording users get is what must fit and be
    // readable.
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, Transcriber::modelFormatMessage});
    page("test-failed");
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    page("test-ready");
    EXPECT_TRUE(v.pageTexts().contains("Hold Right Alt and speak"));
    // Stands in for a spoken phrase: a recorded dictation moves the test page on to its heard
    // state.
    model.dictation.record({"n1", "Testing one two three", {}, std::nullopt, DictationMode::dictate});
    page("test-heard");
    next(Step::connect);
    page("connect");

    // No browser here: the address, a copy button and the code show.
    v.findChild<QAbstractButton*>("signIn")->click();
    // The address arrives with the service's reply, so it is waited for. The service keeps
    // answering "pending" until approved is set, which holds this state while the page is checked.
    ASSERT_TRUE(vd::test::waitUntil([&] { return !v.verificationURL().isEmpty(); }));
    EXPECT_TRUE(v.pageTexts().contains("Code: KQ4M-7TZP"));
    page("connect-without-browser");
    service.approved = true;
    ASSERT_TRUE(vd::test::waitUntil([&] { return v.connected(); }));
    page("connect-signed-in");
    next(Step::consent);
    ASSERT_TRUE(vd::test::waitUntil([&] { return v.consentFace() == SetupWizardView::ConsentFace::needed; }));
    page("consent");
    // next() would expect the new step straight after the key press. Here the wizard moves on only
    // once the acknowledgement has been answered through the UI queue, so the step is waited for.
    pressReturn(window);
    ASSERT_TRUE(vd::test::waitUntil([&] { return v.step() == Step::done; }));
    page("done");
    pressReturn(window);
    EXPECT_EQ(finishes, 1);
}

// Takes the standalone picker through selection, a declined deletion, download, failure and
// preparation to ready, which is the state that ends it.
TEST_P(FirstRunOnScreen, ThePickerReadsInEveryStateAndReturnKeepsAModel) {
    vd::test::SetupTestModels model;
    model.applySettings(keychain.load());
    int finished = 0;
    // As the program does while no model works: the choice is the model.
    ModelSetupWindowController window(
        model.speechModel, [&](const std::string& id) { model.speechModel.setModelName(id); }, [&] { ++finished; });
    open(window);
    ModelSetupView& view = *window.view();
    check(window, "picker");

    QCoreApplication::processEvents();
    view.row(ModelCatalog::parakeetId)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(view.selectedID(), kTiny);
    check(window, "picker-by-keyboard");

    // The delete confirmation: readable, and Return keeps the files.
    view.row(kTiny)->trashButton()->click();
    // The click returns while the dialog is still open, so the test can go on to inspect it and
    // press its keys.
    QMessageBox* dialog = view.deleteDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    check(*dialog, "picker-delete");
    // Sent to the dialog's own native window, because the picker's window would not pass it on.
    // Return must land on the choice that keeps the model.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    // The dialog's result may arrive after the key press, so the end of the pending deletion is
    // awaited before the files are looked for.
    EXPECT_TRUE(vd::test::waitUntil([&] { return !view.pendingDelete(); }));
    EXPECT_TRUE(ModelCatalog::isDownloaded(kTiny));

    // The fixture puts only the tiny model on disk, so this choice is one that would have to be
    // downloaded.
    view.select("openai_whisper-base.en");
    view.commit();
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.25, {}});
    check(window, "picker-downloading");
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, "No internet connection. Connect and try again."});
    check(window, "picker-failed");
    model.speechModel.setState({ModelPrepareState::Kind::preparing, 0, {}});
    check(window, "picker-preparing");
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    // Checked after all the states, so it shows that finishing was reported exactly once over the
    // whole run, not once more for the commit or the failure.
    EXPECT_EQ(finished, 1);
}

// Covers two things a window-wide check does not judge well: controls on a translucent card, and a
// drop-down list that opens in a window of its own. Both are judged by their palette colours
// instead of by a screenshot.
TEST_P(FirstRunOnScreen, TheToDoEditCardAndTheKeyListReadInEitherLook) {
    TodoConfirmHUDController card;
    TodoDraft draft;
    draft.title = "Buy milk";
    // Priority, due date and reminder are all filled in, so the edit card has values to show in
    // its fields.
    draft.priority = "medium";
    draft.dueDate = "2026-12-18";
    draft.reminderDate = "2026-12-18T09:00:00Z";
    card.setDraft(draft);
    card.showConfirmContent();
    card.showEditContent();
    QWidget* panel = card.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::qWait(300);  // the fade in
    // What the stock controls draw with, against the card's dark fill (a
    // grab of the translucent card does not show that fill reliably).
    auto* pill = panel->findChild<HUDPillView*>();
    ASSERT_NE(pill, nullptr);
    const QColor fill = pill->fillColor();
    for (auto* box : panel->findChildren<QCheckBox*>()) {
        EXPECT_GE(vd::test::contrastRatio(box->palette().color(QPalette::WindowText).rgb(), fill.rgb()), 4.5)
            << box->text().toStdString();
    }
    // Date and time editors derive from QAbstractSpinBox, so this finds them too. Lightness runs
    // from 0 to 255; below 128 counts as dark, and this is required in both looks because the card
    // itself is dark in both.
    for (auto* field : panel->findChildren<QAbstractSpinBox*>()) {
        const QPalette p = field->palette();
        EXPECT_LT(p.color(QPalette::Base).lightness(), 128) << "a light field in the dark card";
        EXPECT_GE(vd::test::contrastRatio(p.color(QPalette::Text).rgb(), p.color(QPalette::Base).rgb()), 4.5);
    }

    // The key list drops down in the wizard's look.
    vd::test::SetupTestModels model;
    SettingsStore settings(keychain.file);
    // The actions are left empty, as the test jumps straight to the hotkeys page and runs none of
    // the steps that would call them.
    WizardWindowController window(model, settings, {}, signIn());
    open(window);
    window.view()->go(Step::hotkeys);
    QCoreApplication::processEvents();
    auto* picker = window.view()->findChild<QComboBox*>("keyPicker");
    ASSERT_NE(picker, nullptr);
    picker->showPopup();
    QWidget* list = picker->view();
    // The popup is a top-level window apart from the wizard, so the list's own window is the one
    // to wait for.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QColor base = list->palette().color(QPalette::Base);
    const QColor text = list->palette().color(QPalette::Text);
    // Compares two booleans, so each look is held to its own side: a base lightness of 40 passes
    // in the dark look and fails in the light one.
    EXPECT_EQ(base.lightness() < 128, look_ == "dark") << base.name().toStdString();
    EXPECT_GE(vd::test::contrastRatio(base.rgb(), text.rgb()), 4.5);
    picker->hidePopup();
}

// The look becomes the suffix of the test name, so a failure tells which of the two runs it came
// from.
INSTANTIATE_TEST_SUITE_P(BothLooks, FirstRunOnScreen, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

// Signed in, through the program's own meetings client: the consent step
// asks the service, records the acknowledgement and the wizard ends.
TEST(FirstRunThroughTheService, ASignedInUserFinishesTheWizard) {
    vd::test::FakeKeychainFile keychain;
    vd::test::HttpTestServer service;
    // Links the two consent handlers: the POST sets it, and a GET from then on reports a date
    // instead of null.
    std::atomic<bool> acknowledged{false};
    service.on("GET", "/api/v1/users/me",
               ScriptedResponse::text(200, R"({"user":{"id":"u1","name":"Ada"},"workspaces":[]})",
                                      {{"Content-Type", "application/json"}}));
    service.on("GET", "/api/v1/me/recording-consent", [&](const vd::test::RecordedRequest&) {
        return ScriptedResponse::text(
            200, acknowledged ? R"({"acknowledged_at":"2026-01-05T10:00:00Z"})" : R"({"acknowledged_at":null})",
            {{"Content-Type", "application/json"}});
    });
    service.on("POST", "/api/v1/me/recording-consent", [&](const vd::test::RecordedRequest&) {
        acknowledged = true;
        return ScriptedResponse::text(200, "{}", {{"Content-Type", "application/json"}});
    });
    // Stored before the delegate launches, so the program starts as one that is already signed in.
    keychain.update([&](Settings& s) {
        s = Settings();
        s.vellumoxBaseURL = service.baseUrl();
        s.vellumoxAccessToken = kFreshToken;
        s.vellumoxRefreshToken = "refresh";
    });
    // Shared, because the registry's factories capture it by value and so keep it alive for as
    // long as they exist.
    auto settings = std::make_shared<SettingsStore>(keychain.file);
    Registry registry = vd::test::quietRegistry([settings] { return settings; });
    // Puts the program's own meetings bridge in the registry, so consent calls travel as HTTP
    // requests to the local server.
    registry.meetings.service = [](std::shared_ptr<VellumoxClient> refresher) {
        return meetings::ShellMeetingsBridge::make(std::move(refresher));
    };
    registry.dictation.setupWizard = [settings](SetupModels models, WizardActions actions) -> QWidget* {
        return new WizardWindowController(models, *settings, std::move(actions));
    };
    {
        AppDelegate::Options options;
        // Keeps the updater from running during the test.
        options.startUpdater = false;
        AppDelegate delegate(options, registry);
        delegate.applicationDidFinishLaunching();
        auto* window = dynamic_cast<WizardWindowController*>(delegate.setupWizard());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        SetupWizardView& v = *window->view();
        EXPECT_TRUE(v.connected());
        // A model on disk: the model step waits for nothing to download.
        putModelOnDisk(kTiny);
        v.selectModel(kTiny);
        while (v.step() != Step::consent) pressReturn(*window);
        // The answer comes over HTTP, so the step can be showing before the wizard knows that
        // consent is needed. Return is pressed only once it does.
        ASSERT_TRUE(vd::test::waitUntil([&] { return v.consentFace() == SetupWizardView::ConsentFace::needed; }));
        EXPECT_EQ(v.primaryLabel(), "I Understand & Continue");
        pressReturn(*window);
        ASSERT_TRUE(vd::test::waitUntil([&] { return v.step() == Step::done; }));
        // Set only by the server's POST handler, so it proves that the acknowledgement reached the
        // service and did not merely move the wizard on.
        EXPECT_TRUE(acknowledged);
        EXPECT_EQ(v.consentError(), "");
        pressReturn(*window);
        EXPECT_FALSE(window->isVisible());  // finished: the wizard closes
        // Covers the status query and the acknowledgement alike. The header must carry the stored
        // token itself, so a token renewed along the way would fail here.
        for (const auto& r : service.requests()) {
            if (r.path == "/api/v1/me/recording-consent") {
                EXPECT_EQ(r.header("Authorization"), "Bearer " + kFreshToken);
            }
        }
    }
    keychain.update([](Settings& s) { s = Settings(); });
}

// A stored sign-in that the service refuses (every call answers 401, though
// the token refresh still works) is no sign-in: the wizard asks for a new
// one in the words the profile uses, the consent step asks the service
// nothing, and signing in again there brings the account back.
TEST(FirstRunThroughTheService, ASignInTheServiceRefusesIsAskedForAgain) {
    vd::test::FakeKeychainFile keychain;
    SignInService service;
    // Makes a handler with one fixed answer. The response is built once and captured by value, so
    // the handler does not depend on the arguments given here.
    const auto answer = [](int status, std::string body) {
        return [reply = ScriptedResponse::text(status, std::move(body), {{"Content-Type", "application/json"}})](
                   const vd::test::RecordedRequest&) { return reply; };
    };
    std::atomic<bool> accepted{false};  // the service takes the new sign-in
    std::atomic<bool> accountHeld{true};  // its account's answer waits for the test
    // One handler serves every method under this path and decides by the flags: until accepted is
    // set, all of it falls through to the 401 at the end, whatever token is sent.
    service.server.onRegex("*", "/api/v1/.*", [&](const vd::test::RecordedRequest& r) {
        if (accepted && r.path == "/api/v1/users/me") {
            // Holds the account's answer back so the test can look at the wizard in between. The
            // loop is bounded: 2000 rounds of 5 ms are about 10 seconds, so a test that stops
            // early does not leave the handler waiting for good.
            for (int i = 0; accountHeld && i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return ScriptedResponse::text(200, R"({"user":{"id":"u1","name":"Ada"},"workspaces":[]})",
                                          {{"Content-Type", "application/json"}});
        }
        if (accepted && r.path == "/api/v1/me/recording-consent")
            return ScriptedResponse::text(200, R"({"acknowledged_at":null})", {{"Content-Type", "application/json"}});
        return ScriptedResponse::text(401, R"({"error":"unauthorized"})", {{"Content-Type", "application/json"}});
    });
    // Renewing works, so the refusal cannot be put down to an expired token: the renewed one is
    // answered with 401 as well.
    service.server.onRegex("POST", ".*/auth/token/refresh", answer(200, R"({"access_token":"A2"})"));
    keychain.update([&](Settings& s) {
        s = Settings();
        s.vellumoxBaseURL = service.server.baseUrl();
        s.vellumoxAccessToken = kFreshToken;
        s.vellumoxRefreshToken = "refresh";
    });
    auto notifier = std::make_shared<vd::test::RecordingNotifier>();
    auto settings = std::make_shared<SettingsStore>(keychain.file);
    Registry registry = vd::test::quietRegistry([settings] { return settings; });
    registry.meetings.service = [](std::shared_ptr<VellumoxClient> refresher) {
        return meetings::ShellMeetingsBridge::make(std::move(refresher));
    };
    // Unlike the test above, this one signs in from the wizard, so it passes sign-in services
    // built on the same settings file and a recording notifier.
    registry.dictation.setupWizard = [settings, notifier](SetupModels models, WizardActions actions) -> QWidget* {
        return new WizardWindowController(
            models, *settings, std::move(actions),
            DeviceSignIn::Services{settings->file(), notifier, SignInOptions{std::chrono::milliseconds(20)}});
    };
    {
        AppDelegate::Options options;
        options.startUpdater = false;
        AppDelegate delegate(options, registry);
        delegate.applicationDidFinishLaunching();
        auto* window = dynamic_cast<WizardWindowController*>(delegate.setupWizard());
        ASSERT_NE(window, nullptr);
        SetupWizardView& v = *window->view();
        // The refusal is known only after the service has answered, so the checks below must wait
        // for it.
        ASSERT_TRUE(vd::test::waitUntil([&] { return delegate.account().sessionRefused(); }));
        EXPECT_FALSE(settings->current().vellumoxAccessToken.empty());  // the tokens are still stored

        EXPECT_FALSE(v.connected());
        v.go(Step::connect);
        QCoreApplication::processEvents();  // the page's rows show
        EXPECT_EQ(v.primaryLabel(), "Skip");
        EXPECT_TRUE(v.pageTexts().contains("Your Vellumox session expired. Sign in again."))
            << v.pageTexts().join("\n").toStdString();
        EXPECT_FALSE(v.pageTexts().contains("Signed in to Vellumox"));
        auto* signIn = v.findChild<QAbstractButton*>("signIn");
        ASSERT_NE(signIn, nullptr);
        EXPECT_EQ(signIn->text(), "Sign In to Vellumox");

        // Not signed in: the consent step asks the service nothing.
        const auto consentCalls = [&] {
            // Adds 1 for each matching request, since a true comparison converts to 1. It counts
            // reads and acknowledgements alike.
            int n = 0;
            for (const auto& r : service.server.requests()) n += r.path == "/api/v1/me/recording-consent";
            return n;
        };
        v.advance();
        EXPECT_EQ(v.step(), Step::consent);
        EXPECT_EQ(v.consentFace(), SetupWizardView::ConsentFace::notSignedIn);
        // Gives a stray request time to reach the server; counting at once could miss one still on
        // its way.
        QTest::qWait(100);
        EXPECT_EQ(consentCalls(), 0);

        // Signing in again from the wizard, with a token good for long.
        v.back();
        // Comes before the approval below, so the first calls made with the new token are not
        // refused in turn.
        accepted = true;
        // Differs from kFreshToken, so the check of the stored token further down can tell the new
        // sign-in from the old one.
        const std::string renewedSignIn = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDF9.sig";
        service.accessToken = renewedSignIn;
        service.approved = true;
        signIn = v.findChild<QAbstractButton*>("signIn");
        ASSERT_NE(signIn, nullptr);
        signIn->click();
        ASSERT_TRUE(vd::test::waitUntil([&] { return !v.connecting(); }));
        // Signed in at once, while the account is still on its way.
        EXPECT_TRUE(v.connected());
        EXPECT_EQ(v.connectStatus(), "");
        QCoreApplication::processEvents();
        EXPECT_TRUE(v.pageTexts().contains("Signed in to Vellumox"));
        EXPECT_EQ(v.primaryLabel(), "Continue");
        // Lets the waiting handler answer; until now the wizard has shown the sign-in without
        // knowing the account.
        accountHeld = false;
        ASSERT_TRUE(vd::test::waitUntil([&] { return delegate.account().account().has_value(); }));
        EXPECT_FALSE(delegate.account().sessionRefused());
        EXPECT_TRUE(v.connected());
        // The stored token is the one just handed out, neither the refused one nor the "A2" that a
        // renewal would have brought.
        EXPECT_EQ(settings->current().vellumoxAccessToken, renewedSignIn);
        v.advance();
        ASSERT_TRUE(vd::test::waitUntil([&] { return v.consentFace() == SetupWizardView::ConsentFace::needed; }));
        // Exactly one: the step asked once after the new sign-in, and the earlier visit while
        // signed out added nothing.
        EXPECT_EQ(consentCalls(), 1);
    }
    // Runs after the block above has destroyed the delegate, so the program is gone when its
    // settings are wiped.
    keychain.update([](Settings& s) { s = Settings(); });
}

}  // namespace
}  // namespace vd::app
