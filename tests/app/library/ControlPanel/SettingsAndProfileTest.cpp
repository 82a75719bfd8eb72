#include <QAbstractItemView>
#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/DeviceSignIn.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Settings.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/library/ControlPanel/ProfilePageModel.hpp"
#include "app/library/ControlPanel/SettingsPageModel.hpp"
#include "app/library/ControlPanel/view/ProfilePageView.hpp"
#include "app/library/ControlPanel/view/SettingsPageView.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "platform/login/LoginItem.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using namespace vd::app;
using namespace vd::app::controlpanel;
using vd::test::ScriptedResponse;

namespace {

nlohmann::json storedConfig() { return nlohmann::json::parse(vd::test::readFile(Settings::fileURL().string())); }

// Whether every sign-in a page started has ended within MS. A sign-in
// belongs to the application, outlives its page and deletes itself once it
// has finished: until then it may still read the keychain.
bool signInsEnded(int ms = 5000) {
    return QTest::qWaitFor(
        [] {
            return QCoreApplication::instance()->findChildren<DeviceSignIn*>(Qt::FindDirectChildrenOnly).isEmpty();
        },
        ms);
}

// A home whose config.json holds CONFIG and whose credentials live in a
// fake keychain holding the three tokens.
struct SettingsHome {
    explicit SettingsHome(const std::string& config) {
        fs::create_directories(Settings::directory());
        vd::test::writeFile(Settings::fileURL().string(), config);
        keychain.store.items = {{"vellumoxToken", "L"}, {"vellumoxAccessToken", "A"}, {"vellumoxRefreshToken", "R"}};
        store = std::make_unique<SettingsStore>(keychain.file);
        EXPECT_TRUE(QTest::qWaitFor([&] { return store->credentialsRead(); }, 5000)) << "the keychain was never read";
    }
    // The keychain goes with the home: no sign-in may be left reading it.
    ~SettingsHome() { EXPECT_TRUE(signInsEnded()) << "a sign-in was still running when its home went"; }
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    std::unique_ptr<SettingsStore> store;
    std::shared_ptr<vd::login::LoginItem> login =
        std::make_shared<vd::login::LoginItem>(vd::login::LoginItem::Options{"/usr/bin/vellumox-dadez"});
    int reloads = 0;

    SettingsPageModel::Services services() {
        SettingsPageModel::Services s;
        s.settings = store.get();
        s.reloadSettings = [this] { ++reloads; };
        s.loginItem = login;
        s.keyChoices.choices = {{"Right Alt", 61}, {"Left Alt", 58}};
        return s;
    }
};

// A loopback service whose device sign-in approves at once with ACCESS,
// and a home whose settings point at it, holding no credentials.
struct SignInService {
    explicit SignInService(const std::string& access, const std::string& page = "http://localhost:3000/d") {
        server.on(
            "POST", "/auth/device/initiate",
            ScriptedResponse::text(200, R"({"poll_token":"p","verification_url":")" + page + R"(","expires_in":30})"));
        server.on("GET", "/auth/device/poll",
                  ScriptedResponse::text(
                      200, R"({"status":"approved","access_token":")" + access + R"(","refresh_token":"R"})"));
        home = std::make_unique<SettingsHome>(R"({"vellumoxBaseURL":")" + server.baseUrl() + R"("})");
        home->keychain.store.items.clear();
        home->store->reload();
    }
    ProfilePageModel::Services services(AccountModel* account = nullptr) {
        return {home->store.get(), account, notifier, SignInOptions{std::chrono::milliseconds(5)},
                [this] { ++home->reloads; }};
    }
    vd::test::HttpTestServer server;
    std::unique_ptr<SettingsHome> home;
    std::shared_ptr<vd::test::RecordingNotifier> notifier = std::make_shared<vd::test::RecordingNotifier>();
};

}  // namespace

TEST(SettingsPageTest, ShowsAnUnknownQualityAsHalfAndSavesOnlyItsOwnKeys) {
    SettingsHome h(R"({"screenRecordingQuality":"bogus","preferredMicUID":"abc","hasChosenModel":false,)"
                   R"("meetingVideoRetentionDays":7,"soundCues":true})");
    SettingsPageView view(h.services());
    EXPECT_EQ(view.qualityPicker()->currentText(), "Half size");
    // Seven days is no choice of the menu: nothing selected, kept on save.
    EXPECT_EQ(view.retentionPicker()->currentIndex(), -1);
    EXPECT_TRUE(view.model().connected());

    view.model().edit([](SettingsPageModel::Form& f) { f.soundCues = false; });
    view.saveButton()->click();
    EXPECT_EQ(view.model().status(), SaveStatus::saved);
    EXPECT_EQ(view.statusPill()->text(), "Saved");
    EXPECT_EQ(h.reloads, 1);
    const nlohmann::json stored = storedConfig();
    EXPECT_EQ(stored["screenRecordingQuality"], "half");
    EXPECT_EQ(stored["preferredMicUID"], "abc");
    EXPECT_EQ(stored["hasChosenModel"], false);
    EXPECT_EQ(stored["meetingVideoRetentionDays"], 7);
    EXPECT_EQ(stored["soundCues"], false);
    for (const char* key : {"vellumoxToken", "vellumoxAccessToken", "vellumoxRefreshToken"}) {
        EXPECT_FALSE(stored.contains(key)) << key;
    }
    EXPECT_EQ(h.keychain.store.items["vellumoxAccessToken"], "A");
}

// A screen reader meets every control of the page by a name and can act on
// it; each switch is read by its row's label, and its action turns it as a
// click does.
TEST(SettingsPageTest, AScreenReaderReachesEveryControlByItsName) {
    SettingsHome h(R"({"soundCues":true,"nameBoost":false,"meetingDetection":true,"recordingSilenceReminder":true,)"
                   R"("autoStopOnSilence":true,"screenshotMarkup":true})");
    SettingsPageView view(h.services());
    view.resize(900, 2000);
    view.show();
    QCoreApplication::processEvents();
    const auto faults = vd::test::unreachableControls(&view);
    EXPECT_TRUE(faults.empty()) << vd::test::describeControls(faults).toStdString();

    // Each list is named by its row, its choice read apart as its value; the
    // steppers move their minutes by the Increase and Decrease offered.
    for (const auto& [list, label] : {std::pair<QComboBox*, const char*>{view.dictationKeyPicker(), "Dictation key"},
                                      {view.actionKeyPicker(), "Action key"},
                                      {view.qualityPicker(), "Screen recording size"},
                                      {view.retentionPicker(), "Keep meeting video"}}) {
        SCOPED_TRACE(label);
        QAccessibleInterface* face = vd::test::findControl(&view, QString::fromUtf8(label), QAccessible::ComboBox);
        EXPECT_NE(face, nullptr) << "no list is named so";
        if (face) {
            EXPECT_EQ(face->text(QAccessible::Value), list->currentText());
        }
    }
    const auto byValue = vd::test::namedByValue(&view);
    EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
    const auto dead = vd::test::stepsThatDoNothing(&view);
    EXPECT_TRUE(dead.empty()) << vd::test::describeControls(dead).toStdString();

    using Form = SettingsPageModel::Form;
    const std::pair<const char*, bool Form::*> switches[] = {
        {"Sound cues", &Form::soundCues},
        {"Vellumox name boost", &Form::nameBoost},
        {"Offer to record detected meetings", &Form::meetingDetection},
        {"Remind me if a recording is left running", &Form::silenceReminder},
        {"Auto-stop after a long silence", &Form::autoStopOnSilence},
        {"Mark up screenshots", &Form::screenshotMarkup},
    };
    for (const auto& [name, member] : switches) {
        SCOPED_TRACE(name);
        QAccessibleInterface* face = vd::test::findControl(&view, QString::fromUtf8(name));
        ASSERT_NE(face, nullptr) << "no control is named so";
        const bool before = view.model().form().*member;
        EXPECT_EQ(face->state().checked, before);
        ASSERT_TRUE(vd::test::pressControl(face));
        EXPECT_EQ(view.model().form().*member, !before);
    }
}

// config.json may hold a key the pickers do not offer (F9 here): the picker
// names it, selected, rather than reading blank; showing it writes nothing,
// and choosing another key by the keyboard works as before. Once a save puts
// a listed key in force the extra entry goes.
TEST(SettingsPageTest, AKeyBeyondTheChoicesIsShownByItsName) {
    const std::string config = R"({"dictationKeyCode":101,"soundCues":true})";
    SettingsHome h(config);
    SettingsPageView view(h.services());
    QComboBox* dictation = view.dictationKeyPicker();
    EXPECT_EQ(dictation->count(), 3);
    EXPECT_EQ(dictation->currentText(), "F9");
    EXPECT_EQ(dictation->currentData().toInt(), 101);
    // A key among the choices adds nothing.
    EXPECT_EQ(view.actionKeyPicker()->count(), 2);
    EXPECT_EQ(view.actionKeyPicker()->currentText(), "Left Alt");
    EXPECT_EQ(vd::test::readFile(Settings::fileURL().string()), config);

    QTest::keyClick(dictation, Qt::Key_Up);
    EXPECT_EQ(view.model().form().dictationCode, 58);
    EXPECT_EQ(dictation->currentText(), "Left Alt");
    // F9 stays in force until a save: it can still be chosen back.
    EXPECT_EQ(dictation->count(), 3);
    EXPECT_EQ(vd::test::readFile(Settings::fileURL().string()), config);

    view.saveButton()->click();
    EXPECT_EQ(storedConfig()["dictationKeyCode"], 58);
    EXPECT_EQ(dictation->count(), 2);
    EXPECT_EQ(dictation->currentText(), "Left Alt");
}

// A key picker's list opens in a window of its own, which the box gives the
// desktop's menu colours: it must draw in the page's look, dark or light.
TEST(SettingsPageTest, TheKeyListDrawsInThePagesLook) {
    SettingsHome h("{}");
    for (const auto& [choice, dark] : {std::pair{"dark", true}, std::pair{"light", false}}) {
        SCOPED_TRACE(choice);
        DadezAppearance::store(QString::fromLatin1(choice));
        DadezAppearance::apply();
        SettingsPageView view(h.services());
        view.resize(900, 700);
        view.show();
        QComboBox* picker = view.dictationKeyPicker();
        // The box's own palette changing hands the list the menus' again.
        picker->setPalette(picker->palette());
        picker->showPopup();
        QWidget* list = picker->view()->window();
        VD_WAIT_TRUE(list->isVisible() && picker->view()->width() > 0, 2000);
        QTest::qWait(100);
        const QImage shot = picker->view()->grab().toImage();
        // The list's ground, in its last row (the chosen row, first, is in
        // the brand colour either way).
        ASSERT_GT(shot.height(), 4);
        const double ground = shot.pixelColor(shot.width() - 3, shot.height() - 3).lightnessF();
        if (dark) {
            EXPECT_LT(ground, 0.3) << "the list draws light on the dark page";
            EXPECT_GT(picker->view()->palette().color(QPalette::Text).lightnessF(), 0.6);
        } else {
            EXPECT_GT(ground, 0.7) << "the list draws dark on the light page";
        }
        picker->hidePopup();
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

TEST(SettingsPageTest, AFailedSaveWarns) {
    SettingsHome h("{}");
    SettingsPageModel page(h.services());
    page.load();
    fs::remove(Settings::fileURL());
    fs::create_directories(Settings::fileURL());
    page.save();
    EXPECT_EQ(page.status(), SaveStatus::failed);
}

TEST(SettingsPageTest, StartAtLoginWritesAndRemovesTheAutostartEntryAtOnce) {
    SettingsHome h("{}");
    SettingsPageView view(h.services());
    const fs::path entry = h.home.path() / ".config/autostart/vellumox-dadez.desktop";
    EXPECT_FALSE(view.launchAtLoginSwitch()->isChecked());
    view.launchAtLoginSwitch()->click();
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_TRUE(view.model().launchAtLogin());
    view.launchAtLoginSwitch()->click();
    EXPECT_FALSE(fs::exists(entry));

    // An entry the page cannot write: the switch goes back to the truth.
    fs::create_directories(entry);
    fs::permissions(entry.parent_path(), fs::perms::owner_all);
    SettingsPageView again(h.services());
    fs::remove(entry);
    fs::create_directories(entry / "blocker");
    again.launchAtLoginSwitch()->click();
    EXPECT_FALSE(again.launchAtLoginSwitch()->isChecked());
    // The settings file was never touched.
    EXPECT_EQ(vd::test::readFile(Settings::fileURL().string()), "{}");
}

TEST(SettingsPageTest, TheDadezShortcutsSwitchWritesAtOnceAndOpensTheGuide) {
    SettingsHome h(R"({"screenshotMarkup":true,"screenshotShortcuts":false})");
    bool desktopOn = true;
    int guides = 0;
    auto services = h.services();
    services.desktopShortcutsOn = [&] { return desktopOn; };
    services.presentShortcutGuide = [&] { ++guides; };
    services.shortcutPollMs = 20;
    SettingsPageView view(std::move(services));
    EXPECT_FALSE(view.shortcutsOffRow()->isVisibleTo(&view));

    view.model().setScreenshotShortcuts(true);
    EXPECT_EQ(storedConfig()["screenshotShortcuts"], true);
    EXPECT_EQ(guides, 1);
    EXPECT_EQ(h.reloads, 1);
    EXPECT_TRUE(view.finishSetupButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.activePill()->isVisibleTo(&view));

    desktopOn = false;  // the user switched the desktop's keys off
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.activePill()->isVisibleTo(&view); }, 2000));
    EXPECT_FALSE(view.finishSetupButton()->isVisibleTo(&view));

    view.model().setScreenshotShortcuts(true);  // the same value: nothing happens
    EXPECT_EQ(h.reloads, 1);

    const QString withMarkup = view.shortcutsOffRow()->detail()->text();
    view.model().edit([](SettingsPageModel::Form& f) { f.screenshotMarkup = false; });
    EXPECT_FALSE(view.shortcutsRow()->isVisibleTo(&view));
    EXPECT_TRUE(view.shortcutsOffRow()->isVisibleTo(&view));
    // The keys' switch is hidden now: the row names the one that is shown,
    // and promises no card, which only markup makes.
    const QString withoutMarkup = view.shortcutsOffRow()->detail()->text();
    EXPECT_TRUE(withoutMarkup.contains("Turn on Mark up screenshots above")) << withoutMarkup.toStdString();
    EXPECT_FALSE(withoutMarkup.contains("Turn them on above")) << withoutMarkup.toStdString();
    EXPECT_FALSE(withoutMarkup.contains("card")) << withoutMarkup.toStdString();
    view.model().edit([](SettingsPageModel::Form& f) { f.screenshotMarkup = true; });
    EXPECT_EQ(view.shortcutsOffRow()->detail()->text(), withMarkup);
}

// With Dadez's screenshot keys off, the page says what is true here (no
// desktop binds Shift+Super+3 or 4; its Print key takes screenshots), and
// "Open Keyboard Shortcuts" opens the desktop's settings or, where there are
// none, says where to look instead of doing nothing.
TEST(SettingsPageTest, OpenKeyboardShortcutsOpensThemOrSaysWhereToLook) {
    SettingsHome h(R"({"screenshotMarkup":true,"screenshotShortcuts":false})");
    std::atomic<bool> opens{false};
    std::atomic<int> opened{0};
    auto services = h.services();
    services.desktopShortcutsOn = [] { return false; };
    services.openKeyboardShortcuts = [&] {
        ++opened;
        return opens.load();
    };
    SettingsPageView view(std::move(services));
    ASSERT_TRUE(view.shortcutsOffRow()->isVisibleTo(&view));
    const QString normal = view.shortcutsOffRow()->detail()->text();
    EXPECT_TRUE(normal.contains("Print key")) << normal.toStdString();
    EXPECT_FALSE(normal.contains("The desktop's Shift+Super")) << normal.toStdString();

    QAbstractButton* keyboard = nullptr;
    for (auto* b : view.findChildren<QAbstractButton*>())
        if (b->text() == "Open Keyboard Shortcuts") keyboard = b;
    ASSERT_NE(keyboard, nullptr);
    keyboard->click();
    VD_WAIT_TRUE(view.shortcutsOffRow()->detail()->text().startsWith("No keyboard settings program was found"), 5000);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(view.shortcutsOffRow()->detail()->text().contains("look for its screenshot shortcuts"));

    opens = true;
    keyboard->click();
    VD_WAIT_EQ(view.shortcutsOffRow()->detail()->text(), normal, 5000);
    EXPECT_EQ(opened, 2);
}

// Meetings' Permissions opens the sound settings; where the desktop has no
// program for them the row says what to do, until a later click opens them.
TEST(SettingsPageTest, PermissionsOpensTheSoundSettingsOrSaysWhatToDo) {
    SettingsHome h("{}");
    std::atomic<bool> opens{false};
    std::atomic<int> opened{0};
    // The program starts slowly: the page stays live meanwhile (its own
    // timer is what lets the start finish).
    auto gate = std::make_shared<vd::test::Gate>();
    auto services = h.services();
    services.openSoundSettings = [&, gate] {
        gate->pass();
        ++opened;
        return opens.load();
    };
    services.meetingAudioWorks = [] { return false; };
    SettingsPageView view(std::move(services));
    const QString normal = view.detectionRow()->detail()->text();
    EXPECT_TRUE(normal.startsWith("When your mic goes hot")) << normal.toStdString();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) gate->release();
    });
    timer.start(10);
    view.permissionsButton()->click();
    VD_WAIT_TRUE(view.detectionRow()->detail()->text().startsWith("No sound settings program is installed"), 5000);
    EXPECT_FALSE(gate->timedOut.load()) << "opening the sound settings held the UI thread";
    EXPECT_EQ(opened, 1);

    opens = true;
    view.permissionsButton()->click();
    VD_WAIT_EQ(view.detectionRow()->detail()->text(), normal, 5000);
    EXPECT_EQ(opened, 2);
}

// Where the sound output's monitor already gives the call's audio, a desktop
// without sound settings hears that meeting audio works, not what to fix.
TEST(SettingsPageTest, WithoutSoundSettingsPermissionsSaysMeetingAudioWorksWhenItDoes) {
    const struct {
        bool works;
        const char* start;
        bool warns;
    } cases[] = {
        {true, "Meeting audio already works: Dadez records the call from your sound output's monitor.", false},
        {false, "No sound settings program is installed.", true},
    };
    for (const auto& c : cases) {
        SettingsHome h("{}");
        auto services = h.services();
        services.openSoundSettings = [] { return false; };
        services.meetingAudioWorks = [works = c.works] { return works; };
        SettingsPageView view(std::move(services));
        const QString normal = view.detectionRow()->detail()->text();
        view.permissionsButton()->click();
        VD_WAIT_TRUE(view.detectionRow()->detail()->text() != normal, 5000);
        const QString said = view.detectionRow()->detail()->text();
        EXPECT_TRUE(said.startsWith(c.start)) << said.toStdString();
        EXPECT_EQ(view.detectionRow()->detail()->color() == Studio::warnInk, c.warns) << said.toStdString();
    }
}

// The speech model row says whether the model is there: a model that is not
// chosen, downloading or failed is never shown as if installed, and the row
// follows the model as its state changes.
TEST(SettingsPageTest, TheSpeechModelRowSaysWhetherTheModelIsThere) {
    SettingsHome h("{}");
    SpeechModelStatus status;
    auto services = h.services();
    services.modelDisplayName = [] { return std::string("Parakeet (English)"); };
    services.speechModel = &status;
    SettingsPageView view(std::move(services));
    using K = ModelPrepareState::Kind;
    const struct {
        ModelPrepareState state;
        const char* detail;
    } cases[] = {
        {{K::notChosen, 0, {}}, "No model installed yet. Choose one to start dictating."},
        {{K::downloading, 0.42, {}}, "Parakeet (English) — downloading… 42%"},
        {{K::failed, 0, "The model hub answered 404."}, "Parakeet (English) — not ready: The model hub answered 404."},
        {{K::preparing, 0, {}}, "Parakeet (English) — preparing…"},
        {{K::ready, 0, {}}, "Parakeet (English)"},
    };
    for (const auto& c : cases) {
        status.setState(c.state);
        EXPECT_EQ(view.modelRow()->detail()->text(), QString::fromUtf8(c.detail));
    }
}

TEST(SettingsPageTest, RowsFollowTheirState) {
    SettingsHome h(R"({"recordingSilenceReminder":false})");
    h.keychain.store.items.erase("vellumoxAccessToken");
    auto services = h.services();
    services.videoBytes = [] { return std::int64_t{1'500'000}; };
    services.modelDisplayName = [] { return std::string("Parakeet English"); };
    SettingsPageView view(std::move(services));
    EXPECT_FALSE(view.reminderStepper()->isVisibleTo(&view));
    view.model().edit([](SettingsPageModel::Form& f) {
        f.silenceReminder = true;
        f.silenceReminderMinutes = 500;
    });
    EXPECT_TRUE(view.reminderStepper()->isVisibleTo(&view));
    EXPECT_EQ(view.model().form().silenceReminderMinutes, 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().videoBytes().has_value(); }, 5000));
    // Kept forever (the default), nothing comes "after that".
    EXPECT_EQ(view.videoRow()->detail()->text(),
              "Screen video uses 1.5 MB on this computer. The video, audio, transcript and notes are kept.");
    view.model().edit([](SettingsPageModel::Form& f) { f.videoRetentionDays = 30; });
    EXPECT_EQ(view.videoRow()->detail()->text(),
              "Screen video uses 1.5 MB on this computer. After that, the video is removed and the audio, "
              "transcript and notes stay.");
}

TEST(ProfilePageTest, SignsInThroughTheBrowserAndOutForgettingEveryToken) {
    SignInService service("A2");
    SettingsHome& h = *service.home;
    h.keychain.store.items = {{"vellumoxToken", "L"}};
    h.store->reload();
    AccountModel account;
    ProfilePageModel page(service.services(&account));
    page.load();
    EXPECT_FALSE(page.connected());
    page.connectVellumox();
    page.connectVellumox();  // a second press starts nothing
    EXPECT_TRUE(page.connecting());
    EXPECT_EQ(page.connectStatus(), "Opening browser…");
    EXPECT_EQ(page.signInButtonText(), "Waiting for approval…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.connecting(); }, 5000));
    EXPECT_TRUE(page.connected());
    EXPECT_EQ(page.connectStatus(), "");
    EXPECT_EQ(h.reloads, 1);
    EXPECT_EQ(service.notifier->pages(), std::vector<std::string>{"http://localhost:3000/d"});
    EXPECT_EQ(h.keychain.store.items["vellumoxAccessToken"], "A2");
    EXPECT_FALSE(storedConfig().contains("vellumoxAccessToken"));
    const auto requests = service.server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.path == "/auth/device/initiate"; }),
              1);

    page.signOut();
    EXPECT_FALSE(page.connected());
    EXPECT_EQ(h.reloads, 2);
    EXPECT_TRUE(h.keychain.store.items.empty());
}

// "Connected" holds only while the service takes the sign-in. Refused (the
// account call answered 401 even after the token refresh), the sign-in card
// comes back saying why, and a new sign-in clears it; a refresh the service
// turns down empties the stored tokens, and the page follows them.
TEST(ProfilePageTest, ASessionTheServiceRefusesAsksForANewSignIn) {
    SignInService service("A2");
    service.server.on("POST", "/auth/token/refresh", ScriptedResponse::text(401, R"({"error":"unauthorized"})"));
    SettingsHome& h = *service.home;
    h.keychain.store.items = {{"vellumoxAccessToken", "A"}, {"vellumoxRefreshToken", "R"}};
    h.store->reload();
    AccountModel account;
    ProfilePageView view(service.services(&account), nullptr);
    ASSERT_TRUE(view.showsSignedInCard());
    EXPECT_EQ(view.accountName()->text(), "Connected to Vellumox");

    account.setSessionRefused(true);
    EXPECT_FALSE(view.showsSignedInCard());
    EXPECT_TRUE(view.connectStatus()->isVisibleTo(&view));
    EXPECT_EQ(view.connectStatus()->text(), "Your Vellumox session expired. Sign in again.");
    EXPECT_TRUE(view.signInButton()->isEnabled());

    view.signInButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().connecting(); }, 5000));
    EXPECT_TRUE(view.showsSignedInCard());
    EXPECT_FALSE(account.sessionRefused());
    EXPECT_EQ(view.model().connectStatus(), "");

    // The program's client renews over the same settings; the service turns
    // the refresh token down.
    auto terms = std::make_shared<LegalAcceptance>(LegalAcceptance::Services{});
    VellumoxClient client(h.store->current(), VellumoxClient::Services{h.store->file(), terms});
    EXPECT_EQ(client.refreshAccessTokenOutcome(), RefreshOutcome::sessionExpired);
    VD_WAIT_TRUE(!view.showsSignedInCard(), 5000);
    EXPECT_TRUE(h.keychain.store.items["vellumoxAccessToken"].empty());
}

TEST(ProfilePageTest, AFailedSignInSaysWhy) {
    SignInService service("A", "https://elsewhere.example/d");
    ProfilePageModel page(service.services());
    page.load();
    page.connectVellumox();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.connecting(); }, 5000));
    EXPECT_FALSE(page.connected());
    EXPECT_EQ(page.connectStatus(), "Unexpected response from Vellumox.");
    // A page on another host never reaches the browser.
    EXPECT_TRUE(service.notifier->pages().empty());
}

TEST(ProfilePageTest, ASignInOutlivesItsPage) {
    SignInService service("A3");
    SettingsHome& h = *service.home;
    {
        ProfilePageModel page(service.services());
        page.load();
        page.connectVellumox();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->current().vellumoxAccessToken == "A3"; }, 5000));
    // Stored, the sign-in reads the pair back before it reports.
    ASSERT_TRUE(signInsEnded());
    EXPECT_EQ(h.keychain.store.items["vellumoxAccessToken"], "A3");
    // The page that asked is gone; the application takes the sign-in up.
    EXPECT_EQ(h.reloads, 1);
}

// The Profile page shows the approval address, the code and Copy as soon as
// the service hands them out, whatever a browser does with the page.
TEST(ProfilePageTest, TheAddressAndCodeShowWhileTheSignInWaits) {
    vd::test::HttpTestServer server;
    server.on("POST", "/auth/device/initiate",
              vd::test::ScriptedResponse::text(200, R"({"poll_token":"p","verification_url":"http://localhost:3000/d",)"
                                                    R"("user_code":"WDJBMJHT","expires_in":30})"));
    server.on("GET", "/auth/device/poll", vd::test::ScriptedResponse::text(200, R"({"status":"pending"})"));
    SettingsHome home(R"({"vellumoxBaseURL":")" + server.baseUrl() + R"("})");
    home.keychain.store.items.clear();
    home.store->reload();
    auto notifier = std::make_shared<vd::test::RecordingNotifier>();
    ProfilePageView view({home.store.get(), nullptr, notifier, SignInOptions{std::chrono::milliseconds(50)}, [] {}},
                         nullptr);
    view.show();
    EXPECT_FALSE(view.verificationAddress()->isVisible());
    view.signInButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.verificationAddress()->isVisible(); }, 5000));
    EXPECT_EQ(view.verificationAddress()->text(), "http://localhost:3000/d");
    EXPECT_TRUE(view.verificationCode()->text().contains("WDJB")) << view.verificationCode()->text().toStdString();
    EXPECT_TRUE(view.copyCodeButton()->isVisible());
    EXPECT_TRUE(view.connectStatus()->text().endsWith("to approve:")) << view.connectStatus()->text().toStdString();

    // The code runs out: the wait ends and says so.
    server.on("GET", "/auth/device/poll", vd::test::ScriptedResponse::text(200, R"({"status":"expired"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().connecting(); }, 5000));
    EXPECT_EQ(view.connectStatus()->text(), "Connection timed out or was declined. Try again.");
    EXPECT_FALSE(view.verificationAddress()->isVisible());
}

// A keychain that keeps the caller waiting, as while the desktop asks the
// user to unlock it, until released.
class WaitingKeychain : public vd::test::FakeKeychain {
public:
    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FakeKeychain::write(service, account, secret);
    }
    std::atomic<bool> released{false};
};

TEST(ProfilePageTest, OnceApprovedTheButtonNoLongerWaitsForApproval) {
    SignInService service("A4");
    WaitingKeychain keychain;
    SettingsStore store(std::make_shared<SettingsFile>(SettingsFile::Services{&keychain, {}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.credentialsRead(); }, 5000));
    int reloads = 0;
    ProfilePageView view({&store, nullptr, service.notifier, SignInOptions{std::chrono::milliseconds(5)},
                          [&] { ++reloads; }},
                         nullptr);
    view.show();
    view.signInButton()->click();
    EXPECT_EQ(view.signInButton()->text(), "Waiting for approval…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.connectStatus()->text().startsWith("Approved."); }, 5000));
    EXPECT_EQ(view.signInButton()->text(), "Saving your sign-in…");
    EXPECT_FALSE(view.signInButton()->isEnabled());
    keychain.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().connecting(); }, 5000));
    EXPECT_TRUE(view.model().connected());
    EXPECT_EQ(reloads, 1);
    ASSERT_TRUE(signInsEnded());
    EXPECT_EQ(keychain.items["vellumoxAccessToken"], "A4");
}

// A keychain that is locked (the desktop asks the user to unlock it) keeps
// every caller waiting until it is unlocked.
class LockedKeychain : public vd::test::FakeKeychain {
public:
    vd::keychain::ReadResult read(std::string_view service, std::string_view account) override {
        while (locked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FakeKeychain::read(service, account);
    }
    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        while (locked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FakeKeychain::write(service, account, secret);
    }
    std::atomic<bool> locked{false};
};

// With the keychain locked the sign-in still starts at once and the page
// says where to approve; only storing the approved sign-in waits for the
// unlock, and the page says that is what it waits for.
TEST(ProfilePageTest, ALockedKeychainHoldsOnlyTheSavingAndThePageSaysSo) {
    SignInService service("A5");
    service.server.on("GET", "/auth/device/poll", ScriptedResponse::text(200, R"({"status":"pending"})"));
    LockedKeychain keychain;
    SettingsStore store(std::make_shared<SettingsFile>(SettingsFile::Services{&keychain, {}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.credentialsRead(); }, 5000));
    keychain.locked = true;
    ProfilePageView view({&store, nullptr, service.notifier, SignInOptions{std::chrono::milliseconds(5)}, [] {}},
                         nullptr);
    view.show();
    view.signInButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.verificationAddress()->isVisible(); }, 5000))
        << "still " << view.connectStatus()->text().toStdString();
    EXPECT_EQ(view.verificationAddress()->text(), "http://localhost:3000/d");
    EXPECT_TRUE(view.connectStatus()->text().endsWith("to approve:")) << view.connectStatus()->text().toStdString();

    service.server.on("GET", "/auth/device/poll",
                      ScriptedResponse::text(200, R"({"status":"approved","access_token":"A5","refresh_token":"R"})"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.connectStatus()->text().startsWith("Approved."); }, 5000));
    EXPECT_EQ(view.connectStatus()->text(),
              "Approved. Saving your sign-in to the keyring — if your desktop asks to unlock it, unlock it to finish.");
    EXPECT_EQ(view.signInButton()->text(), "Saving your sign-in…");
    EXPECT_FALSE(view.signInButton()->isEnabled());
    keychain.locked = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().connecting(); }, 5000));
    EXPECT_TRUE(view.model().connected());
    ASSERT_TRUE(signInsEnded());
    EXPECT_EQ(keychain.items["vellumoxAccessToken"], "A5");
    EXPECT_EQ(keychain.items["vellumoxRefreshToken"], "R");
}

// Signed in, the account's lines sit 3 points apart, centred beside the
// avatar, however tall the row is: no gap opens between name and e-mail.
TEST(ProfilePageTest, TheAccountsNameAndEmailSitTogether) {
    for (const bool withWorkspace : {false, true}) {
        SCOPED_TRACE(withWorkspace ? "with a workspace" : "without a workspace");
        SettingsHome h("{}");
        AccountModel account;
        account.setConnected(true);
        AccountInfo who{"u1", "Bruna Castellanos", "bruna@example.com", std::nullopt, std::nullopt};
        if (withWorkspace) who.workspace = "Acme";
        account.setAccount(who);
        ProfilePageView view({h.store.get(), &account, nullptr, SignInOptions{}, [] {}}, nullptr);
        view.resize(900, 700);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_TRUE(view.showsSignedInCard());
        QLabel* name = view.accountName();
        QLabel* email = view.accountEmail();
        ASSERT_NE(name, nullptr);
        ASSERT_NE(email, nullptr);
        ASSERT_NE(view.avatar(), nullptr);
        // Each line is as tall as its text, and the next follows 3 points on.
        EXPECT_LE(name->height(), name->sizeHint().height());
        EXPECT_LE(email->height(), email->sizeHint().height());
        const QPoint nameAt = name->mapTo(&view, QPoint(0, 0));
        const QPoint emailAt = email->mapTo(&view, QPoint(0, 0));
        EXPECT_EQ(emailAt.y() - (nameAt.y() + name->height()), 3);
        if (!withWorkspace) {
            const int avatarMiddle = view.avatar()->mapTo(&view, QPoint(0, view.avatar()->height() / 2)).y();
            const int textsMiddle = (nameAt.y() + emailAt.y() + email->height()) / 2;
            EXPECT_LE(std::abs(avatarMiddle - textsMiddle), 2);
        }

        // The workspace reads as a label: the building symbol, drawn, then
        // the workspace's name beside it.
        auto* building = view.findChild<TokenSymbol*>(QStringLiteral("workspaceSymbol"));
        if (!withWorkspace) {
            EXPECT_EQ(building, nullptr);
            continue;
        }
        ASSERT_NE(building, nullptr);
        EXPECT_EQ(building->name(), QStringLiteral("building.2"));
        const QImage glyph = symbolPixmap(building->name(), 13, Studio::Weight::regular, Qt::black, 2).toImage();
        int inked = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) inked += qAlpha(glyph.pixel(x, y)) > 0;
        EXPECT_GT(inked, 40) << "the symbol draws nothing";
        QLabel* acme = nullptr;
        for (auto* label : view.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Acme")) acme = label;
        ASSERT_NE(acme, nullptr);
        EXPECT_TRUE(building->isVisible());
        const QRect symbolAt(building->mapTo(&view, QPoint(0, 0)), building->size());
        const QRect textAt(acme->mapTo(&view, QPoint(0, 0)), acme->size());
        EXPECT_GE(symbolAt.width(), 13);
        EXPECT_LE(symbolAt.right(), textAt.left()) << "the symbol is not before the workspace's name";
        EXPECT_LE(std::abs(symbolAt.center().y() - textAt.center().y()), 2);
        EXPECT_GE(symbolAt.top(), emailAt.y() + email->height());
    }
}

// Signed in, the account card is as tall as the account's row, 6 points
// under the group's title: the taller sign-in card it replaces leaves no
// room above and below it; signed out again, the sign-in card is whole.
TEST(ProfilePageTest, TheSignedInCardTakesOnlyItsOwnRoom) {
    SettingsHome h("{}");
    AccountModel account;
    account.setConnected(true);
    account.setAccount(AccountInfo{"u1", "Ada Lovelace", "ada@example.org", std::string("Analytical"), std::nullopt});
    ProfilePageView view({h.store.get(), &account, nullptr, SignInOptions{}, [] {}}, nullptr);
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(view.showsSignedInCard());
    ASSERT_NE(view.avatar(), nullptr);
    QWidget* cards = view.signInButton()->parentWidget()->parentWidget();
    QWidget* signedIn = view.signOutButton()->parentWidget();
    ASSERT_NE(cards, nullptr);
    EXPECT_EQ(cards->height(), signedIn->sizeHint().height());
    const int top = cards->mapTo(&view, QPoint(0, 0)).y();
    const int avatarTop = view.avatar()->mapTo(&view, QPoint(0, 0)).y();
    EXPECT_LE(avatarTop - top, 6 + 2) << "room above the account";

    view.signOutButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_FALSE(view.showsSignedInCard());
    const QWidget* button = view.signInButton();
    EXPECT_TRUE(button->isVisible());
    EXPECT_LE(button->mapTo(&view, QPoint(0, button->height())).y(), top + cards->height());
}

// Signed out, the sign-in button starts at the card's leading edge, under
// the text, before a status line shows and while it does.
TEST(ProfilePageTest, TheSignInButtonStartsAtTheCardsEdge) {
    SettingsHome h("{}");
    h.keychain.store.items.clear();
    h.store->reload();
    ProfilePageView view({h.store.get(), nullptr, nullptr, SignInOptions{}, [] {}}, nullptr);
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_FALSE(view.showsSignedInCard());
    QWidget* card = view.signInButton()->parentWidget();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(view.signInButton()->x(), card->contentsRect().left());
}

// AI grammar polish needs the system's on-device language model: where there
// is none (Linux) its switch is off and disabled and the row says why, and a
// stored choice is kept; where there is one the switch edits the setting.
TEST(SettingsPageTest, PolishIsShownUnavailableWhereTheSystemHasNoLanguageModel) {
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available ? "available" : "not available");
        SettingsHome h(R"({"aiCleanup":true})");
        auto services = h.services();
        services.languageModelAvailable = [available] { return available; };
        SettingsPageView view(std::move(services));
        StudioRow* row = nullptr;
        for (auto* r : view.findChildren<StudioRow*>())
            if (r->label()->text() == "AI grammar polish") row = r;
        ASSERT_NE(row, nullptr);
        if (!available) {
            ASSERT_NE(view.unavailablePolishSwitch(), nullptr);
            EXPECT_FALSE(view.unavailablePolishSwitch()->isEnabled());
            EXPECT_FALSE(view.unavailablePolishSwitch()->isChecked());
            EXPECT_TRUE(row->detail()->text().startsWith("Not available on this system"));
            view.saveButton()->click();
            EXPECT_EQ(storedConfig()["aiCleanup"], true);
        } else {
            EXPECT_EQ(view.unavailablePolishSwitch(), nullptr);
            EXPECT_EQ(row->detail()->text(), "Cleans up punctuation and phrasing. Adds 0.5–2 s.");
        }
    }
}
