#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/desktop/DesktopKeys.hpp"
#include "app/dictation/desktop/HotkeyCatalog.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/view/setup/PermissionChecklist.hpp"
#include "app/dictation/view/setup/SetupWidgets.hpp"
#include "app/dictation/view/setup/SetupWizard.hpp"
#include "tests/app/dictation/SetupTestModels.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Settings.hpp"
#include "app/core/VellumoxAuth.hpp"
#include "platform/keychain/Keychain.hpp"
#include "app/core/SettingsFile.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/app/dictation/TypelessObject.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"
#include "tests/support/Contrast.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

using Step = SetupWizardView::Step;
namespace fs = std::filesystem;

using MemoryStore = vd::test::MemoryKeychain;

struct Recorder {
    std::vector<std::string> chosen;
    int reloads = 0;
    int finishes = 0;
    std::function<void(std::optional<bool>)> pendingStatus;
    std::function<void(bool)> pendingAck;
    int statusCalls = 0;

    WizardActions actions() {
        WizardActions a;
        a.chooseModel = [this](const std::string& id) { chosen.push_back(id); };
        a.reload = [this] { ++reloads; };
        a.finish = [this] { ++finishes; };
        a.consentStatus = [this](std::function<void(std::optional<bool>)> answer) {
            ++statusCalls;
            pendingStatus = std::move(answer);
        };
        a.acknowledgeConsent = [this](std::function<void(bool)> answer) { pendingAck = std::move(answer); };
        return a;
    }
};

// The program's settings file with its credentials in STORE.
std::shared_ptr<SettingsFile> fileOver(vd::keychain::Store& store) {
    return std::make_shared<SettingsFile>(SettingsFile::Services{&store, {}});
}

void resetSettings(const std::function<void(Settings&)>& change = {}) {
    Settings::update([&](Settings& s) {
        s = Settings();
        if (change) change(s);
    });
}

bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(SetupWizardTest, AFreshWizardAndTheStepColours) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    EXPECT_EQ(window.windowTitle(), "Set Up Vellumox Dadez");
    const SetupWizardView& v = *window.view();
    EXPECT_EQ(v.step(), Step::welcome);
    EXPECT_EQ(v.selectedModel(), "parakeet-unified-en-0.6b");
    EXPECT_EQ(v.dictationCode(), 61);
    EXPECT_FALSE(v.consentAcked());
    EXPECT_FALSE(v.connected() || v.connecting() || v.consentBusy() || v.loaded());
    EXPECT_FALSE(v.backShown());
    EXPECT_EQ(v.primaryLabel(), "Get Started");
    EXPECT_EQ(v.stepCounter(), "Step 1 of 8");
    EXPECT_EQ(SetupWizardView::stepColor(Step::dadezTest), SetupWizardView::periwinkle());
    EXPECT_EQ(SetupWizardView::stepColor(Step::done), SetupWizardView::violet());
    EXPECT_EQ(SetupWizardView::stepColor(Step::hotkeys), SetupWizardView::indigo());
}

// The contrast of what SHAPE draws inside AREA (its own coordinates): the
// symbol or logo against the fill it lies on.
double drawnContrastIn(QWidget* shape, const QRect& area) {
    const QImage image = shape->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint32_t> pixels;
    const qreal ratio = image.devicePixelRatio();
    const QRect scaled(area.topLeft() * ratio, area.size() * ratio);
    for (int y = scaled.top(); y <= scaled.bottom(); ++y) {
        for (int x = scaled.left(); x <= scaled.right(); ++x) pixels.push_back(image.pixel(x, y) & 0xFFFFFFu);
    }
    return vd::test::drawnContrast(pixels);
}

// The brand badge and the bullet tiles of the welcome and closing pages
// draw their symbol on a solid colour: in the dark look the brand colour
// is a light tint, on which a white symbol all but vanishes.
TEST(SetupWizardTest, TheBadgeAndTheTilesReadInBothLooks) {
    resetSettings();
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        vd::test::SetupTestModels model;
        SettingsStore settings;
        SetupWizardView v(model, settings, {});
        DadezAppearance::setAppearance(&v, look);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        for (const Step step : {Step::welcome, Step::done}) {
            v.go(step);
            QCoreApplication::processEvents();
            v.grab();  // lays the new page out
            int tiles = 0;
            for (auto* tile : v.findChildren<setupui::RoundedBox*>()) {
                if (tile->size() != QSize(28, 28) || !tile->isVisibleTo(&v)) continue;
                auto* symbol = tile->findChild<setupui::SymbolView*>();
                ASSERT_NE(symbol, nullptr);
                ++tiles;
                EXPECT_GE(drawnContrastIn(tile, symbol->geometry()), 3.0)
                    << "the tile of " << symbol->symbol().toStdString() << " on step " << static_cast<int>(step);
            }
            EXPECT_EQ(tiles, 3);
            if (step == Step::welcome) {
                auto* orb = v.findChild<QWidget*>("heroOrb");
                ASSERT_NE(orb, nullptr);
                EXPECT_GE(drawnContrastIn(orb, QRect(18, 18, 32, 32)), 3.0) << "the brand badge";
            }
        }
    }
}

TEST(SetupWizardTest, LoadOnceReadsTheSettingsOnce) {
    struct Case {
        std::string saved;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"openai_whisper-small.en", "openai_whisper-small.en"},
                                           {"not-a-model", "parakeet-unified-en-0.6b"}}) {
        resetSettings([&](Settings& s) {
            s.model = c.saved;
            s.dictationKeyCode = 63;
        });
        vd::test::SetupTestModels model;
        SettingsStore settings;
        SetupWizardView v(model, settings, {});
        v.loadOnce();
        EXPECT_EQ(v.selectedModel(), c.expected);
        EXPECT_EQ(v.dictationCode(), 63);
        v.selectModel("openai_whisper-base.en");
        v.loadOnce();  // a second showing keeps the user's choice
        EXPECT_EQ(v.selectedModel(), "openai_whisper-base.en");
    }
    resetSettings();
}

TEST(SetupWizardTest, WalkingThroughWithoutSignIn) {
    resetSettings([](Settings& s) { s.commandKeyCode = 55; });
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v(model, settings, r.actions());
    v.loadOnce();
    v.advance();
    EXPECT_EQ(v.step(), Step::permissions);
    EXPECT_TRUE(v.backShown());
    v.advance();  // nothing granted, still allowed
    EXPECT_EQ(v.step(), Step::model);
    EXPECT_EQ(v.primaryLabel(), "Download & Continue");
    v.selectModel("openai_whisper-tiny.en");
    EXPECT_TRUE(r.chosen.empty());  // selecting downloads nothing
    model.speechModel.setModelName("openai_whisper-tiny.en");
    v.advance();
    EXPECT_EQ(r.chosen, std::vector<std::string>{"openai_whisper-tiny.en"});
    // The step waits for the download it started, then goes on by itself.
    EXPECT_EQ(v.step(), Step::model);
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.5, {}});
    EXPECT_EQ(v.step(), Step::model);
    model.speechModel.setState({ModelPrepareState::Kind::preparing, 0, {}});
    EXPECT_EQ(v.step(), Step::hotkeys);

    v.setDictationCode(63);
    EXPECT_EQ(Settings::load().dictationKeyCode, 61);  // nothing saved before "Continue"
    v.advance();
    EXPECT_EQ(Settings::load().dictationKeyCode, 63);
    EXPECT_EQ(Settings::load().commandKeyCode, 55);
    EXPECT_EQ(r.reloads, 1);
    EXPECT_EQ(v.step(), Step::dadezTest);
    EXPECT_EQ(v.testBaseline(), 0);

    model.dictation.record({"a", "hello there", {}, std::nullopt, DictationMode::dictate});
    v.advance();
    EXPECT_EQ(v.step(), Step::connect);
    EXPECT_EQ(v.primaryLabel(), "Skip");
    v.back();
    EXPECT_EQ(v.step(), Step::dadezTest);
    EXPECT_EQ(v.testBaseline(), 0);  // going back keeps the baseline
    v.back();
    v.advance();  // forward again: a new baseline
    EXPECT_EQ(v.testBaseline(), 1);
    v.advance();
    v.advance();
    EXPECT_EQ(v.step(), Step::consent);
    EXPECT_EQ(v.consentFace(), SetupWizardView::ConsentFace::notSignedIn);
    EXPECT_EQ(r.statusCalls, 0);  // no service call without sign-in
    EXPECT_EQ(v.primaryLabel(), "Continue");
    v.advance();
    EXPECT_EQ(v.step(), Step::done);
    EXPECT_FALSE(v.backShown());
    EXPECT_TRUE(v.pageTexts().contains("Hold Fn (no key event on Linux), speak, release."));
    v.advance();
    EXPECT_EQ(r.finishes, 1);
    EXPECT_EQ(v.step(), Step::done);
    resetSettings();
}

TEST(SetupWizardTest, TheConsentStepChecksAndAcknowledges) {
    resetSettings();
    MemoryStore store;
    const auto file = fileOver(store);
    file->update([](Settings& s) { s.vellumoxAccessToken = "token"; });
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings(file);
    SetupWizardView v(model, settings, r.actions());
    v.loadOnce();
    waitFor([&] { return settings.credentialsRead(); });  // the keyring is read off the UI thread
    EXPECT_TRUE(v.connected());
    v.go(Step::connect);
    EXPECT_EQ(v.primaryLabel(), "Continue");
    v.advance();
    EXPECT_EQ(v.step(), Step::consent);
    EXPECT_EQ(r.statusCalls, 1);
    EXPECT_EQ(v.consentFace(), SetupWizardView::ConsentFace::checking);
    EXPECT_EQ(v.primaryLabel(), "Continue");
    r.pendingStatus(std::nullopt);  // a failed check asks for the acknowledgement
    EXPECT_EQ(v.consentFace(), SetupWizardView::ConsentFace::needed);
    EXPECT_EQ(v.primaryLabel(), "I Understand & Continue");

    v.advance();
    EXPECT_TRUE(v.consentBusy());
    EXPECT_FALSE(v.primaryEnabled());
    r.pendingAck(false);
    EXPECT_FALSE(v.consentBusy());
    EXPECT_EQ(v.step(), Step::consent);
    EXPECT_EQ(v.consentError(), "Vellumox couldn't save the acknowledgement. Try again in a moment.");
    EXPECT_TRUE(v.pageTexts().contains(v.consentError()));
    v.advance();
    r.pendingAck(true);
    EXPECT_EQ(v.consentAcked(), true);
    EXPECT_EQ(v.step(), Step::done);

    // Back and forward again repeats the check.
    v.go(Step::connect);
    v.advance();
    EXPECT_EQ(r.statusCalls, 2);
    EXPECT_EQ(v.consentFace(), SetupWizardView::ConsentFace::checking);
    resetSettings();
}

TEST(SetupWizardTest, TheDadezTestPageFollowsTheModel) {
    resetSettings();
    vd::test::SetupTestModels model;
    SettingsStore settings;
    SetupWizardView v(model, settings, {});
    v.loadOnce();
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.42, {}});
    EXPECT_EQ(v.prepLabel(), "Downloading Parakeet (English)… 42%");
    model.speechModel.setState({ModelPrepareState::Kind::preparing, 0, {}});
    EXPECT_EQ(v.prepLabel(), "Preparing Parakeet (English)…");
    v.selectModel("custom-model");
    EXPECT_EQ(v.prepLabel(), "Preparing custom-model…");

    model.dictation.record({"old", "before", {}, std::nullopt, DictationMode::dictate});
    while (v.step() != Step::dadezTest) v.goToNextStep();
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    EXPECT_FALSE(v.heardText());
    EXPECT_TRUE(v.pageTexts().contains("Hold Right Alt and speak"));
    // No desktop session here: no way of the key's is named.
    EXPECT_TRUE(v.pageTexts().contains(
        "Needs the microphone and the dictation key — set them up on the Permissions step if the test "
        "doesn't respond."))
        << v.pageTexts().join("\n").toStdString();
    model.dictation.record({"new", "testing one two", {}, std::nullopt, DictationMode::dictate});
    EXPECT_EQ(v.heardText(), "testing one two");
    EXPECT_TRUE(v.pageTexts().contains("“testing one two”"));
}

TEST(SetupWizardTest, TheKeyPickerDoesNotOfferFnUnlessItIsTheStoredKey) {
    auto has = [](const auto& keys, std::uint16_t code) {
        return std::any_of(keys.begin(), keys.end(), [code](const auto& k) { return k.second == code; });
    };
    resetSettings();
    vd::test::SetupTestModels model;
    SettingsStore settings;
    SetupWizardView v(model, settings, {});
    v.loadOnce();
    EXPECT_FALSE(has(v.offeredKeys(), 63));
    EXPECT_TRUE(has(v.offeredKeys(), 61));
    EXPECT_EQ(v.offeredKeys().size(), HotkeyCatalog::choices().size() - 1);
    v.setDictationCode(63);  // a stored Fn still shows as the current choice
    EXPECT_TRUE(has(v.offeredKeys(), 63));
}

// config.json may hold a key the picker does not offer (F9 here, where a
// modifier alone works): the hot-key page names it, selected, rather than
// showing the first choice as if it were set; showing it writes nothing, and
// it can be chosen back until "Continue" saves another key.
TEST(SetupWizardTest, AKeyBeyondTheChoicesIsShownByItsName) {
    resetSettings();
    const std::string config = R"({"dictationKeyCode":101,"soundCues":true})";
    {
        std::ofstream out(Settings::fileURL());
        out << config;
    }
    vd::test::SetupTestModels model;
    SetupModels models = model;
    models.keys = std::make_shared<const DesktopKeys>(DesktopKeys::Facts{});
    SettingsStore settings;
    SetupWizardView v(models, settings, {});
    v.loadOnce();
    while (v.step() != Step::hotkeys) v.goToNextStep();
    auto picker = [&v] { return v.findChild<QComboBox*>("keyPicker"); };
    ASSERT_NE(picker(), nullptr);
    EXPECT_EQ(picker()->currentText(), "F9");
    EXPECT_EQ(picker()->currentData().toInt(), 101);
    EXPECT_EQ(picker()->count(), static_cast<int>(HotkeyCatalog::choices().size()));  // less Fn, plus F9
    EXPECT_EQ(vd::test::readFile(Settings::fileURL().string()), config);

    picker()->setFocus();
    QTest::keyClick(picker(), Qt::Key_Home);
    EXPECT_EQ(v.dictationCode(), 61);
    EXPECT_EQ(picker()->currentText(), "Right Alt");
    // F9 stays in force until a save: it can still be chosen back.
    QTest::keyClick(picker(), Qt::Key_End);
    EXPECT_EQ(v.dictationCode(), 101);
    QTest::keyClick(picker(), Qt::Key_Home);
    EXPECT_EQ(vd::test::readFile(Settings::fileURL().string()), config);

    v.advance();
    EXPECT_EQ(Settings::load().dictationKeyCode, 61);
    v.back();
    EXPECT_EQ(picker()->currentText(), "Right Alt");
    for (int i = 0; i < picker()->count(); ++i) EXPECT_NE(picker()->itemData(i).toInt(), 101);
    resetSettings();
}

TEST(SetupWizardTest, TheKeyStepSaysWhenThisDesktopNeedsAnotherKeyAndOffersOne) {
    resetSettings();
    vd::test::SetupTestModels model;
    DesktopKeys::Facts kde;
    kde.modifierAlone = false;
    SetupModels models = model;
    models.keys = std::make_shared<const DesktopKeys>(kde);
    SettingsStore settings;
    SetupWizardView v(models, settings, {});
    v.loadOnce();
    while (v.step() != Step::hotkeys) v.goToNextStep();
    EXPECT_EQ(v.dictationCode(), 61);
    auto* notice = v.findChild<QLabel*>("keyNotice");
    ASSERT_NE(notice, nullptr) << "right Alt alone cannot be KDE's shortcut, and the page did not say so";
    EXPECT_TRUE(notice->text().contains("needs a key or a combination"));
    auto* use = v.findChild<QAbstractButton*>("useKey");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->text(), "Use F9");
    use->click();
    EXPECT_EQ(v.dictationCode(), 101);
    EXPECT_EQ(v.findChild<QLabel*>("keyNotice"), nullptr);
    // The function keys are on offer there.
    const auto keys = v.offeredKeys();
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const auto& k) { return k.first == "F9"; }));
}

TEST(SetupWizardTest, OnGnomeTheKeyIsATapAndItsShortcutIsAddedWhenAsked) {
    resetSettings();
    vd::test::SetupTestModels model;
    DesktopKeys::Facts gnome;
    gnome.modifierAlone = false;
    gnome.reportsRelease = false;
    gnome.usesDesktopShortcuts = true;
    std::optional<vd::input::Key> added;
    gnome.shortcut = [&](const std::string& role) { return role == "dictation" ? added : std::nullopt; };
    gnome.setShortcut = [&](const std::string& role, vd::input::Key key, const std::string&, const std::string&) {
        if (role == "dictation") added = key;
        return true;
    };
    gnome.removeShortcut = [](const std::string&) { return true; };
    gnome.keysWay = "GNOME's keyboard shortcut";
    SetupModels models = model;
    models.keys = std::make_shared<const DesktopKeys>(gnome);
    SettingsStore settings;
    int reloads = 0;
    WizardActions actions;
    actions.reload = [&] { ++reloads; };
    SetupWizardView v(models, settings, actions);
    v.loadOnce();
    while (v.step() != Step::hotkeys) v.goToNextStep();
    v.setDictationCode(101);
    EXPECT_TRUE(v.pageTexts().join("\n").contains("Tap the dictation key"));
    // Nothing is written to GNOME's settings before the user asks.
    EXPECT_FALSE(added);
    auto* add = v.findChild<QAbstractButton*>("addShortcut");
    ASSERT_NE(add, nullptr);
    add->click();
    EXPECT_EQ(added, vd::input::Key::f9);
    EXPECT_EQ(settings.current().dictationKeyCode, 101) << "the shortcut's key is the saved one";
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(v.findChild<QAbstractButton*>("addShortcut"), nullptr);
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    v.goToNextStep();
    const QString page = v.pageTexts().join("\n");
    EXPECT_TRUE(page.contains("Tap F9, say a sentence, then tap it again.")) << page.toStdString();
    // Every line of the step says tap, and names GNOME's way, no X11 one.
    EXPECT_TRUE(page.contains("Tap F9 and speak")) << page.toStdString();
    EXPECT_FALSE(page.contains("Hold")) << page.toStdString();
    EXPECT_FALSE(page.contains("XInput")) << page.toStdString();
    EXPECT_TRUE(page.contains("Needs the microphone and the dictation key (GNOME's keyboard shortcut)"))
        << page.toStdString();
    while (v.step() != Step::done) v.goToNextStep();
    EXPECT_TRUE(v.pageTexts().contains("Tap F9, speak, tap it again.")) << v.pageTexts().join("\n").toStdString();
}

// Hands-free makes the key a toggle on any desktop: every page says tap.
TEST(SetupWizardTest, WithHandsFreeTheKeyIsTappedOnEveryPage) {
    resetSettings();
    vd::test::SetupTestModels model;
    SetupModels models = model;
    models.keys = std::make_shared<const DesktopKeys>(DesktopKeys::Facts{});
    SettingsStore settings;
    settings.update([](Settings& s) {
        s.handsFreeMode = true;
        s.dictationKeyCode = 101;
    });
    SetupWizardView v(models, settings, {});
    v.loadOnce();
    while (v.step() != Step::hotkeys) v.goToNextStep();
    EXPECT_TRUE(v.pageTexts().join("\n").contains("Tap the dictation key to type by voice anywhere"));
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    v.goToNextStep();
    const QString page = v.pageTexts().join("\n");
    EXPECT_TRUE(page.contains("Tap F9, say a sentence, then tap it again.")) << page.toStdString();
    EXPECT_TRUE(page.contains("Tap F9 and speak")) << page.toStdString();
    EXPECT_FALSE(page.contains("Hold")) << page.toStdString();
    while (v.step() != Step::done) v.goToNextStep();
    EXPECT_TRUE(v.pageTexts().contains("Tap F9, speak, tap it again.")) << v.pageTexts().join("\n").toStdString();
    resetSettings();
}

TEST(SetupWizardTest, OnGnomeAShortcutTheSettingsRefuseIsSaidWithTheWayByHand) {
    resetSettings();
    vd::test::SetupTestModels model;
    DesktopKeys::Facts gnome;
    gnome.modifierAlone = false;
    gnome.reportsRelease = false;
    gnome.usesDesktopShortcuts = true;
    gnome.program = "/usr/bin/vellumox-dadez";
    gnome.shortcut = [](const std::string&) { return std::optional<vd::input::Key>(); };
    gnome.setShortcut = [](const std::string&, vd::input::Key, const std::string&, const std::string&) {
        return false;
    };
    SetupModels models = model;
    models.keys = std::make_shared<const DesktopKeys>(gnome);
    SettingsStore settings;
    SetupWizardView v(models, settings, {});
    v.loadOnce();
    while (v.step() != Step::hotkeys) v.goToNextStep();
    v.setDictationCode(101);
    EXPECT_EQ(v.findChild<QLabel*>("shortcutRefused"), nullptr) << "a refusal said before asking";
    auto* add = v.findChild<QAbstractButton*>("addShortcut");
    ASSERT_NE(add, nullptr);
    add->click();
    auto* refused = v.findChild<QLabel*>("shortcutRefused");
    ASSERT_NE(refused, nullptr) << "the refusal was silent";
    EXPECT_TRUE(refused->text().contains("'/usr/bin/vellumox-dadez' --dictation-toggle"))
        << refused->text().toStdString();
    EXPECT_NE(v.findChild<QAbstractButton*>("addShortcut"), nullptr) << "no way left to try again";
}

TEST(SetupWizardTest, ThePermissionsPageShowsEveryRowWholeOnEachDesktop) {
    // Each desktop's own texts: on Wayland the backend line wraps to two
    // lines, and a missing portal says what to install in its row.
    struct Case {
        const char* name;
        ChecklistInputBackend backend;
    };
    auto wayland = [](std::string description, std::string keys, std::string text, std::string keysProblem) {
        ChecklistInputBackend b;
        b.x11 = false;
        b.description = std::move(description);
        b.keysExplanation = std::move(keys);
        b.textExplanation = std::move(text);
        b.keysProblem = [keysProblem] { return keysProblem; };
        b.textProblem = [] { return std::string(); };
        return b;
    };
    ChecklistInputBackend x11;
    x11.description = "X11: the key through XInput 2 raw events, the text through XTest";
    const Case cases[] = {
        {"x11", x11},
        {"gnome", wayland("Wayland (GNOME): the text through Mutter's remote desktop, the key through a GNOME "
                          "keyboard shortcut that runs Dadez (tap to start, tap to stop)",
                          "A keyboard shortcut in GNOME's settings starts and stops dictation: tap it, then tap it "
                          "again.",
                          "GNOME's remote desktop lets Dadez paste into the app you're using.", "")},
        {"kde", wayland("Wayland (KDE Plasma): the key through the GlobalShortcuts portal, the text through the "
                        "RemoteDesktop portal and the data-control clipboard",
                        "The desktop's GlobalShortcuts portal lets your dictation key work in other apps.",
                        "The desktop's RemoteDesktop portal lets Dadez paste into the app you're using.", "")},
        {"sway",
         wayland("Wayland (sway): the text through a virtual keyboard and the data-control clipboard, "
                 "the key through sway's IPC",
                 "The compositor's IPC lets your dictation key work in other apps.",
                 "The compositor's virtual keyboard and clipboard let Dadez paste into the app you're using.", "")},
        {"kde without its portal",
         wayland("Wayland (KDE Plasma): the key through the GlobalShortcuts portal, the text through the "
                 "RemoteDesktop portal",
                 "", "", "The desktop's GlobalShortcuts portal is missing: install xdg-desktop-portal-kde.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings();
        vd::test::SetupTestModels model;  // nothing granted: every row has its button
        ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
        SetupModels models = model;
        models.inputBackend = std::make_shared<const ChecklistInputBackend>(c.backend);
        SettingsStore settings;
        SetupWizardView v(models, settings, {});  // the window's default size
        v.go(Step::permissions);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        // The rows take what the backend says once it is read.
        auto* list = dynamic_cast<PermissionChecklist*>(v.findChild<QWidget*>("permissionChecklist"));
        ASSERT_NE(list, nullptr);
        VD_WAIT_TRUE(list->backendRead(), 5000);
        // Rows drawn again settle as the page's events run.
        QTest::qWait(100);
        // Laid out as drawn: the wrapped labels' heights settle over a few
        // layout passes.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            v.grab();
        }
        auto* scroll = v.findChild<QScrollArea*>("page");
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(0);
        auto* line = v.findChild<QLabel*>("backendLine");
        ASSERT_NE(line, nullptr);
        if (!c.backend.x11) {
            EXPECT_GE(line->height(), 2 * line->fontMetrics().height()) << "the fixture's line does not wrap";
        }
        auto* text = v.findChild<QLabel*>("reminderText");
        auto* button = v.findChild<QAbstractButton*>("enableReminders");
        ASSERT_NE(text, nullptr);
        ASSERT_NE(button, nullptr);
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the offer's text is cut";
        const QWidget* viewport = scroll->viewport();
        for (const QWidget* w : {static_cast<const QWidget*>(text), static_cast<const QWidget*>(button)}) {
            const QRect shown(w->mapTo(viewport, QPoint(0, 0)), w->size());
            EXPECT_TRUE(viewport->rect().contains(shown))
                << w->objectName().toStdString() << " at " << shown.top() << ".." << shown.bottom()
                << ", the page shows 0.." << viewport->height() - 1;
        }
        // Pressed where no notification service answers, the reason shows
        // whole in the page without the user scrolling for it, also when the
        // user had scrolled just far enough to see the offer at the page's
        // foot (a short window: the offer is well below the fold).
        v.setFixedSize(v.width(), 420);
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            v.grab();
        }
        const int offerBottom = std::max(text->mapTo(viewport, QPoint(0, text->height())).y(),
                                         button->mapTo(viewport, QPoint(0, button->height())).y());
        ASSERT_GT(offerBottom, viewport->height()) << "the short window shows the offer without scrolling";
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + offerBottom - viewport->height());
        ASSERT_EQ(std::max(text->mapTo(viewport, QPoint(0, text->height())).y(),
                           button->mapTo(viewport, QPoint(0, button->height())).y()),
                  viewport->height());
        PermissionChecklist* checklist = nullptr;
        for (QWidget* w : v.findChildren<QWidget*>())
            if (!checklist) checklist = dynamic_cast<PermissionChecklist*>(w);
        ASSERT_NE(checklist, nullptr);
        checklist->setNotificationCheck([] { return false; });
        QTest::mouseClick(button, Qt::LeftButton);
        QLabel* refusal = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = v.findChild<QLabel*>("reminderRefusal")) != nullptr; }));
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::processEvents();
            v.grab();
        }
        refusal = v.findChild<QLabel*>("reminderRefusal");
        ASSERT_NE(refusal, nullptr);
        EXPECT_GE(refusal->height(), refusal->heightForWidth(refusal->width())) << "the refusal is cut";
        const QRect said(refusal->mapTo(viewport, QPoint(0, 0)), refusal->size());
        EXPECT_TRUE(viewport->rect().contains(said))
            << "the refusal at " << said.top() << ".." << said.bottom() << ", the page shows 0.."
            << viewport->height() - 1;
        // Pressed again where one answers: the word that reminders are on
        // shows there too.
        checklist->setNotificationCheck([] { return true; });
        auto* again = v.findChild<QAbstractButton*>("enableReminders");
        ASSERT_NE(again, nullptr);
        QTest::mouseClick(again, Qt::LeftButton);
        QLabel* done = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            done = v.findChild<QLabel*>("reminderText");
            return done && done->text().startsWith("Reminders are on");
        }));
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::processEvents();
            v.grab();
        }
        const QRect on(done->mapTo(viewport, QPoint(0, 0)), done->size());
        EXPECT_TRUE(viewport->rect().contains(on))
            << "the word at " << on.top() << ".." << on.bottom() << ", the page shows 0.." << viewport->height() - 1;
    }
    resetSettings();
}

// A row's button whose answer lands below the fold of a short page: the
// page scrolls to it, as nothing changes where the user pressed.
TEST(SetupWizardTest, WhatToDoAfterARowsButtonShowsWithoutScrolling) {
    using Kind = Permissions::Kind;
    using Outcome = Permissions::RequestOutcome;
    for (const Outcome outcome : {Outcome::noSettingsProgram, Outcome::settingsOpened}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        resetSettings();
        vd::test::SetupTestModels model([] { return PermissionFlags{}; });
        ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
        SettingsStore settings;
        SetupWizardView v(model, settings, {});
        v.setFixedSize(v.width(), 420);
        v.go(Step::permissions);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        PermissionChecklist* checklist = nullptr;
        for (QWidget* w : v.findChildren<QWidget*>())
            if (!checklist) checklist = dynamic_cast<PermissionChecklist*>(w);
        ASSERT_NE(checklist, nullptr);
        checklist->setRequest([outcome](Kind) { return outcome; });
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            v.grab();
        }
        auto* button = v.findChild<QAbstractButton*>("button:microphone");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        const char* name = outcome == Outcome::noSettingsProgram ? "settingsHelp" : "requestHint";
        QLabel* answer = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !checklist->requesting() && (answer = v.findChild<QLabel*>(name)) != nullptr;
        }));
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::processEvents();
            v.grab();
        }
        answer = v.findChild<QLabel*>(name);
        ASSERT_NE(answer, nullptr);
        auto* scroll = v.findChild<QScrollArea*>("page");
        ASSERT_NE(scroll, nullptr);
        const QRect shown(answer->mapTo(scroll->viewport(), QPoint(0, 0)), answer->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
            << name << " at " << shown.top() << ".." << shown.bottom() << ", the page shows 0.."
            << scroll->viewport()->height() - 1;
    }
    resetSettings();
}

TEST(SetupWizardTest, ThePageFitsShortScreens) {
    struct Case {
        int available;
        int page;
    };
    for (const auto& c : {Case{1080, 660}, Case{700, 660}, Case{600, 560}, Case{560, 520}, Case{300, 360}}) {
        EXPECT_EQ(SetupWizardView::pageHeightFor(QRect(0, 0, 1024, c.available)), c.page) << c.available;
    }
}

TEST(SetupWizardTest, ModelRowsAreChosenByKeyboardAndReturnPressesThePrimaryButton) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    window.show();
    QApplication::setActiveWindow(&window);
    SetupWizardView& v = *window.view();
    EXPECT_TRUE(v.primaryButton()->hasFocus());  // a page opens on its primary button
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(v.step(), Step::permissions);
    QTest::keyClick(&window, Qt::Key_Enter);
    ASSERT_EQ(v.step(), Step::model);
    QCoreApplication::processEvents();  // the new page's rows appear
    auto* row = v.findChild<setupui::ModelRow*>(setupui::rowName("parakeet-unified-en-0.6b"));
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(v.selectedModel(), "openai_whisper-base.en");
    auto* focused = dynamic_cast<setupui::ModelRow*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->entry().id, "openai_whisper-base.en");
    // Return on a row still means the primary button; the step goes on once
    // the chosen model's files are there.
    model.speechModel.setModelName("openai_whisper-base.en");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(r.chosen, std::vector<std::string>{"openai_whisper-base.en"});
    EXPECT_TRUE(v.awaitingDownload());
    model.speechModel.setState({ModelPrepareState::Kind::preparing, 0, {}});
    EXPECT_EQ(v.step(), Step::hotkeys);
    EXPECT_TRUE(v.primaryButton()->hasFocus());
    resetSettings();
}

struct SignInService {
    vd::test::HttpTestServer server;
    std::string verification = "http://localhost:3000/verify";
    std::string userCode;
    // Records the pages the sign-in opens; `opens` false is a desktop
    // without a browser.
    std::shared_ptr<vd::test::RecordingNotifier> browser = std::make_shared<vd::test::RecordingNotifier>();
    std::atomic<bool> decided{true};  // false: the user has not answered yet
    explicit SignInService(bool approve = true) {
        server.on("POST", "/auth/device/initiate", [this](const vd::test::RecordedRequest&) {
            const std::string code = userCode.empty() ? "" : R"(,"user_code":")" + userCode + "\"";
            return vd::test::ScriptedResponse::text(
                200, R"({"poll_token":"p1","verification_url":")" + verification + R"(","expires_in":30)" + code + "}",
                {{"Content-Type", "application/json"}});
        });
        server.on("GET", "/auth/device/poll", [this, approve](const vd::test::RecordedRequest&) {
            const char* body = !decided  ? R"({"status":"pending"})"
                               : approve ? R"({"status":"approved","access_token":"A","refresh_token":"R"})"
                                         : R"({"status":"expired"})";
            return vd::test::ScriptedResponse::text(200, body, {{"Content-Type", "application/json"}});
        });
        resetSettings([this](Settings& s) { s.vellumoxBaseURL = server.baseUrl(); });
    }
    std::vector<std::string> opened() const { return browser->pages(); }
    // What the wizard's sign-in gets: this browser, polls 10 ms apart (and
    // the wizard's own settings file).
    DeviceSignIn::Services signIn() const { return {nullptr, browser, SignInOptions{std::chrono::milliseconds(10)}}; }
};

// A wizard on its sign-in step, the sign-in just started.
struct SigningIn {
    SigningIn(const SignInService& service, vd::keychain::Store& store)
        : settings(fileOver(store)), v(model, settings, r.actions(), service.signIn()) {
        v.loadOnce();
        v.go(Step::connect);
        v.connectVellumox();
    }
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v;
};

TEST(SetupWizardTest, SignInStoresTheTokensAndReloads) {
    MemoryStore store;
    SignInService service;
    SigningIn signIn(service, store);
    auto& r = signIn.r;
    auto& v = signIn.v;
    EXPECT_TRUE(v.connecting());
    EXPECT_EQ(v.connectStatus(), "Opening browser…");
    auto* button = v.findChild<QAbstractButton*>("signIn");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Waiting for approval…");
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !v.connecting(); }));
    EXPECT_TRUE(v.connected());
    EXPECT_EQ(r.reloads, 1);
    EXPECT_EQ(signIn.settings.current().vellumoxAccessToken, "A");  // heard from the sign-in's save
    EXPECT_EQ(fileOver(store)->load().vellumoxAccessToken, "A");
    EXPECT_EQ(fileOver(store)->load().vellumoxRefreshToken, "R");
    waitFor([&] { return !service.opened().empty(); }, 1000);
    EXPECT_EQ(service.opened(), std::vector<std::string>{"http://localhost:3000/verify"});
    EXPECT_TRUE(v.pageTexts().contains("Signed in to Vellumox"));
    EXPECT_EQ(v.primaryLabel(), "Continue");
    resetSettings();
}

// A sign-in under way when the user closes the wizard's window completes
// all the same, even once the wizard is gone: the tokens are stored (they
// read back), the refusal of the old session is lifted and the application
// is told to take the new one up.
TEST(SetupWizardTest, ASignInOutlivesItsWindow) {
    MemoryStore store;
    SignInService service;
    service.decided = false;
    vd::test::SetupTestModels model;
    AccountModel account;
    account.setConnected(true);
    account.setSessionRefused(true);
    account.setChecked(true);
    SetupModels models = model;
    models.account = &account;
    Recorder r;
    SettingsStore settings(fileOver(store));
    auto window = std::make_unique<WizardWindowController>(models, settings, r.actions(), service.signIn());
    window->show();
    SetupWizardView& v = *window->view();
    v.go(Step::connect);
    v.connectVellumox();
    ASSERT_TRUE(waitFor([&] { return !v.verificationURL().isEmpty(); }));
    window->close();
    window.reset();

    service.decided = true;  // approved in the browser after the window went
    ASSERT_TRUE(waitFor([&] { return r.reloads == 1; }));
    const Settings stored = fileOver(store)->load();
    EXPECT_EQ(stored.vellumoxAccessToken, "A");
    EXPECT_EQ(stored.vellumoxRefreshToken, "R");
    EXPECT_EQ(settings.current().vellumoxAccessToken, "A");
    EXPECT_FALSE(account.sessionRefused());
    EXPECT_FALSE(account.checked()) << "the new sign-in waits for its account load";
    resetSettings();
}

// A keyring that keeps the caller waiting (as while it asks the user to
// unlock it) until released.
class WaitingKeyring : public MemoryStore {
public:
    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MemoryStore::write(service, account, secret);
    }
    std::atomic<bool> released{false};
};

TEST(SetupWizardTest, WithoutABrowserTheAddressAndCodeShowAndTheKeyringWaitIsSaid) {
    WaitingKeyring store;
    SignInService service;
    service.browser->opens = false;
    service.userCode = "WXYZ-1234";
    service.decided = false;
    SigningIn signIn(service, store);
    auto& r = signIn.r;
    auto& v = signIn.v;
    ASSERT_TRUE(waitFor([&] { return !v.verificationURL().isEmpty(); }));
    EXPECT_EQ(v.verificationURL(), "http://localhost:3000/verify");
    EXPECT_EQ(v.connectStatus(), "No browser opened the sign-in page. Open this address in a browser to approve:");
    EXPECT_TRUE(v.pageTexts().contains("Code: WXYZ-1234"));
    auto* address = v.findChild<QLineEdit*>("verificationURL");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), "http://localhost:3000/verify");
    EXPECT_TRUE(address->isReadOnly());
    v.findChild<QAbstractButton*>("copyAddress")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:3000/verify");

    service.decided = true;  // approved: the tokens wait for the keyring
    ASSERT_TRUE(waitFor([&] { return v.connectStatus().startsWith("Approved."); }));
    EXPECT_TRUE(v.connecting());
    EXPECT_TRUE(v.verificationURL().isEmpty());
    EXPECT_TRUE(v.pageTexts().contains(
        "Approved. Saving your sign-in to the keyring — if your desktop asks to unlock it, unlock it to finish."));
    // The button no longer waits for an approval that came; it stays
    // disabled until the sign-in is saved.
    auto* button = v.findChild<QAbstractButton*>("signIn");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Saving your sign-in…");
    EXPECT_FALSE(button->isEnabled());
    store.released = true;
    ASSERT_TRUE(waitFor([&] { return !v.connecting(); }));
    EXPECT_TRUE(v.connected());
    EXPECT_EQ(r.reloads, 1);
    resetSettings();
}

TEST(SetupWizardTest, TheAddressAndCodeShowBesideTheBrowserAndReturnPressesTheFocusedButton) {
    MemoryStore store;
    SignInService service;
    service.userCode = "ABCD-9876";
    service.decided = false;
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings(fileOver(store));
    WizardWindowController window(model, settings, r.actions(), service.signIn());
    window.show();
    QApplication::setActiveWindow(&window);
    SetupWizardView& v = *window.view();
    v.go(Step::connect);
    QCoreApplication::processEvents();
    auto* signInButton = v.findChild<QAbstractButton*>("signIn");
    ASSERT_NE(signInButton, nullptr);
    signInButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(signInButton, Qt::Key_Return);
    EXPECT_EQ(v.step(), Step::connect);  // not "Skip"
    EXPECT_TRUE(v.connecting());
    // The pressed button goes with the page it was on (it waits now): the
    // keyboard is on the primary button, not on Back.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), v.primaryButton());

    // A browser was started, yet the page may never show: the address, the
    // code and Copy are there all the same.
    ASSERT_TRUE(waitFor([&] { return !v.verificationURL().isEmpty(); }));
    EXPECT_FALSE(service.opened().empty());
    EXPECT_EQ(v.connectStatus(),
              "Your browser should open the sign-in page. If it doesn't, open this address in a browser to approve:");
    EXPECT_TRUE(v.pageTexts().contains("Code: ABCD-9876"));
    auto* copy = v.findChild<QAbstractButton*>("copyAddress");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:3000/verify");
    // With no button focused, Return is the primary button's.
    v.findChild<QLineEdit*>("verificationURL")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(v.step(), Step::consent);
    resetSettings();
}

// A model to download keeps the model step until its files are there: the
// step shows the download, and a failed download says why, on the step,
// with Try Again; it never moves on as if the download had worked.
TEST(SetupWizardTest, TheModelStepSaysWhyADownloadFailedAndStaysOnIt) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v(model, settings, r.actions());
    v.loadOnce();
    v.go(Step::model);
    model.speechModel.setModelName(v.selectedModel());
    v.advance();
    EXPECT_EQ(v.step(), Step::model);
    EXPECT_EQ(v.primaryLabel(), "Downloading…");
    EXPECT_FALSE(v.primaryButton()->isEnabled());
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.42, {}});
    EXPECT_TRUE(v.pageTexts().contains("Downloading Parakeet (English)… 42%"));

    model.speechModel.setState(
        {ModelPrepareState::Kind::failed, 0, "The model hub answered 404 for parakeet_unified_encoder_int8.mlmodelc"});
    EXPECT_EQ(v.step(), Step::model);
    EXPECT_TRUE(v.pageTexts().contains(
        "The download failed: The model hub answered 404 for parakeet_unified_encoder_int8.mlmodelc"));
    EXPECT_EQ(v.primaryLabel(), "Try Again");
    EXPECT_TRUE(v.primaryButton()->isEnabled());
    v.primaryButton()->click();
    EXPECT_EQ(r.chosen, (std::vector<std::string>{v.selectedModel(), v.selectedModel()}));
    EXPECT_EQ(v.step(), Step::model);

    // Choosing another model leaves the failed one behind.
    v.selectModel("openai_whisper-base.en");
    EXPECT_EQ(v.primaryLabel(), "Download & Continue");
    // The text recommends the model it preselects.
    v.selectModel("parakeet-unified-en-0.6b");
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    EXPECT_FALSE(v.pageTexts().join(' ').contains("Small is"));
    EXPECT_TRUE(v.pageTexts().join(' ').contains("Parakeet"));
    resetSettings();
}

// A download reports many times within one percent. The model page keeps
// its rows shown through those reports and moves on with the percentage;
// built again for each report, its new rows were replaced before they were
// ever shown, and the page stood blank while the download ran.
TEST(SetupWizardTest, TheModelPageStaysShownWhileADownloadReports) {
    using Kind = ModelPrepareState::Kind;
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    window.show();
    SetupWizardView& v = *window.view();
    v.go(Step::model);
    model.speechModel.setModelName(v.selectedModel());
    v.advance();
    model.speechModel.setState({Kind::downloading, 0.42, {}});
    const auto shownRow = [&v] {
        auto* row = v.findChild<setupui::ModelRow*>(setupui::rowName("openai_whisper-tiny.en"));
        return row && row->isVisible();
    };
    VD_WAIT_TRUE(shownRow(), 5000);
    for (int i = 1; i <= 40; ++i) model.speechModel.setState({Kind::downloading, 0.42 + i * 0.0001, {}});
    EXPECT_TRUE(shownRow());
    EXPECT_TRUE(v.pageTexts().contains("Downloading Parakeet (English)… 42%"));
    model.speechModel.setState({Kind::downloading, 0.43, {}});
    VD_WAIT_TRUE(v.pageTexts().contains("Downloading Parakeet (English)… 43%"), 5000);
    EXPECT_TRUE(shownRow());
    resetSettings();
}

// A download the user stopped by choosing another model leaves its bytes:
// the row says so and, once nothing fetches it, offers to remove them.
TEST(SetupWizardTest, AModelWhoseDownloadWasStoppedOffersToRemoveWhatItLeft) {
    using Kind = ModelPrepareState::Kind;
    resetSettings();
    const std::string tiny = "openai_whisper-tiny.en";
    const fs::path folder = ModelCatalog::folder(tiny);
    fs::create_directories(folder / "TextDecoder.mlmodelc");
    std::ofstream(folder / "TextDecoder.mlmodelc" / "model.pt.incomplete", std::ios::binary)
        << std::string(1'600'000, 'w');
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    window.show();
    SetupWizardView& v = *window.view();
    v.go(Step::model);
    const auto row = [&v, &tiny] { return v.findChild<setupui::ModelRow*>(setupui::rowName(tiny)); };

    model.speechModel.setModelName(tiny);
    model.speechModel.setState({Kind::downloading, 0.4, {}});
    VD_WAIT_TRUE(row() && row()->stateWords() == QStringList{"Partly downloaded (2 MB)"}, 5000);
    EXPECT_EQ(row()->trashButton(), nullptr) << "offered while it downloads";

    model.speechModel.setModelName("openai_whisper-base.en");  // the newer choice stops it
    model.speechModel.setState({Kind::downloading, 0, {}});
    VD_WAIT_TRUE(row() && row()->trashButton() != nullptr, 5000);
    EXPECT_EQ(row()->trashButton()->toolTip(), "Delete this partial download from disk (2 MB)");
    row()->trashButton()->click();
    ASSERT_NE(v.removalDialog(), nullptr);
    EXPECT_EQ(v.removalDialog()->text(), "Delete the partial download of Tiny (English)?");
    v.confirmRemoval();

    EXPECT_FALSE(fs::exists(folder));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(ModelCatalog::modelsRoot()))
        left.push_back(fs::relative(entry.path(), ModelCatalog::modelsRoot()).string());
    for (const auto& name : left) EXPECT_EQ(name.rfind(tiny, 0), std::string::npos) << name;
    VD_WAIT_TRUE(row() && row()->stateWords() == QStringList{"~75 MB"}, 5000);
    EXPECT_EQ(row()->trashButton(), nullptr);
    resetSettings();
}

// The user may leave the model step while its download runs: a download
// that ends meanwhile is over when the user comes back, and the step does
// not keep saying it downloads, its button held, for a model that is ready.
TEST(SetupWizardTest, ADownloadThatEndedWhileTheUserWasAwayIsOverOnTheModelStep) {
    using Kind = ModelPrepareState::Kind;
    resetSettings();
    const std::string tiny = "openai_whisper-tiny.en";
    for (const Kind ended : {Kind::preparing, Kind::ready}) {
        SCOPED_TRACE(static_cast<int>(ended));
        vd::test::SetupTestModels model;
        Recorder r;
        SettingsStore settings;
        SetupWizardView v(model, settings, r.actions());
        v.loadOnce();
        v.go(Step::model);
        v.selectModel(tiny);
        model.speechModel.setModelName(tiny);
        v.advance();
        model.speechModel.setState({Kind::downloading, 0.3, {}});
        ASSERT_EQ(v.primaryLabel(), "Downloading…");
        v.back();
        ASSERT_EQ(v.step(), Step::permissions);
        vd::app::test::putModelOnDisk(tiny);
        model.speechModel.setState({ended, 0, {}});
        EXPECT_EQ(v.step(), Step::permissions) << "the user is moved on from another step";
        v.advance();
        ASSERT_EQ(v.step(), Step::model);
        EXPECT_FALSE(v.awaitingDownload());
        EXPECT_EQ(v.primaryLabel(), "Continue");
        EXPECT_TRUE(v.primaryButton()->isEnabled());
        EXPECT_FALSE(v.pageTexts().contains("Preparing Tiny (English)…"));
        v.advance();
        EXPECT_EQ(v.step(), Step::hotkeys);
        ModelCatalog::remove(tiny, {});
    }
    resetSettings();
}

// With no model to be had (no network, the hub refusing) the setup still
// goes on: the failed step offers a way past it, and the pages after say
// the model is not ready rather than pretend it is.
TEST(SetupWizardTest, AFailedDownloadStillLetsTheSetupGoOn) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v(model, settings, r.actions());
    v.loadOnce();
    v.show();
    v.go(Step::model);
    model.speechModel.setModelName(v.selectedModel());
    v.advance();
    EXPECT_EQ(v.findChild<QAbstractButton*>("continueWithoutModel"), nullptr) << "offered while it downloads";
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, "No internet connection. Connect and try again."});
    ASSERT_EQ(v.step(), Step::model);
    auto* onward = v.findChild<QAbstractButton*>("continueWithoutModel");
    ASSERT_NE(onward, nullptr);
    VD_WAIT_TRUE(onward->isVisible(), 2000);  // a new page's controls show on the next turn
    onward->click();
    EXPECT_EQ(v.step(), Step::hotkeys);
    EXPECT_FALSE(v.awaitingDownload());
    EXPECT_EQ(r.chosen, std::vector<std::string>{v.selectedModel()});  // nothing fetched again
    // The choice stands; the test page says why nothing can be heard and
    // offers to try again.
    v.advance();
    ASSERT_EQ(v.step(), Step::dadezTest);
    EXPECT_TRUE(v.pageTexts().contains("No internet connection. Connect and try again."));
    // A late answer of the failed model moves nothing.
    model.speechModel.setState({ModelPrepareState::Kind::preparing, 0, {}});
    EXPECT_EQ(v.step(), Step::dadezTest);
    v.back();
    v.back();
    ASSERT_EQ(v.step(), Step::model);
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, "No internet connection. Connect and try again."});
    EXPECT_EQ(v.primaryLabel(), "Download & Continue");  // pressing it fetches again
    resetSettings();
}

// The keyboard follows the download: Return starts it, the button waits
// disabled while it runs, and when it fails the keyboard is on Try Again,
// so Return tries again rather than going back a step.
TEST(SetupWizardTest, AfterAFailedDownloadReturnTriesAgain) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v(model, settings, r.actions());
    v.loadOnce();
    v.show();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    v.go(Step::model);
    model.speechModel.setModelName(v.selectedModel());
    ASSERT_TRUE(v.primaryButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(r.chosen.size(), 1u);
    EXPECT_FALSE(v.primaryButton()->isEnabled());
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.2, {}});
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, "The model hub answered 404"});
    ASSERT_EQ(v.primaryLabel(), "Try Again");
    EXPECT_TRUE(v.primaryButton()->hasFocus())
        << "the keyboard is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(v.step(), Step::model);
    EXPECT_EQ(r.chosen.size(), 2u);
    resetSettings();
}

TEST(SetupWizardTest, TheLastStepSaysWhenTheModelIsNotReadyAndOffersAWayOut) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v(model, settings, r.actions());
    v.loadOnce();
    model.speechModel.setModelName(v.selectedModel());
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, "No internet connection. Connect and try again."});
    v.go(Step::done);
    EXPECT_TRUE(v.pageTexts().contains("Almost there"));
    EXPECT_TRUE(
        v.pageTexts().contains("The speech model is not ready: No internet connection. Connect and try again."));
    v.findChild<QAbstractButton*>("tryAgain")->click();
    EXPECT_EQ(r.chosen, std::vector<std::string>{v.selectedModel()});
    model.speechModel.setState({ModelPrepareState::Kind::downloading, 0.4, {}});
    EXPECT_TRUE(v.pageTexts().contains("Dictation starts once the speech model is ready."));
    model.speechModel.setState({ModelPrepareState::Kind::failed, 0, "x"});
    v.findChild<QAbstractButton*>("chooseAnother")->click();
    EXPECT_EQ(v.step(), Step::model);
    v.go(Step::done);
    model.speechModel.setState({ModelPrepareState::Kind::ready, 0, {}});
    EXPECT_TRUE(v.pageTexts().contains("You're all set"));
    EXPECT_EQ(v.findChild<QAbstractButton*>("tryAgain"), nullptr);
}

TEST(SetupWizardTest, SignInFailuresShowTheirMessageAndStoreNothing) {
    {
        // The keychain refuses the tokens: not signed in.
        MemoryStore failing(true);
        SignInService service;
        vd::test::SetupTestModels model;
        Recorder r;
        SettingsStore settings(fileOver(failing));
        SetupWizardView v(model, settings, r.actions(), service.signIn());
        v.loadOnce();
        v.connectVellumox();
        ASSERT_TRUE(waitFor([&] { return !v.connecting(); }));
        EXPECT_FALSE(v.connected());
        EXPECT_EQ(v.connectStatus(), "Couldn't connect.");
        EXPECT_EQ(r.reloads, 0);
    }
    {
        MemoryStore store;
        SignInService service(false);
        service.verification = "file:///etc/passwd";
        vd::test::SetupTestModels model;
        SettingsStore settings(fileOver(store));
        SetupWizardView v(model, settings, {}, service.signIn());
        v.loadOnce();
        v.connectVellumox();
        ASSERT_TRUE(waitFor([&] { return !v.connecting(); }));
        EXPECT_FALSE(v.connected());
        EXPECT_TRUE(v.connectStatus() == "Connection timed out or was declined. Try again." ||
                    v.connectStatus() == "Unexpected response from Vellumox.");
        QCoreApplication::processEvents();
        EXPECT_TRUE(service.opened().empty());  // never a non-web address
        EXPECT_EQ(fileOver(store)->load().vellumoxAccessToken, "");
    }
    resetSettings();
}

TEST(SetupWizardTest, AScreenReaderCanUseTheWizard) {
    resetSettings();
    PermissionFlags flags;
    flags.microphone = true;
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    window.show();
    SetupWizardView& v = *window.view();
    EXPECT_EQ(v.findChild<QScrollArea*>("page")->focusPolicy(), Qt::NoFocus);  // no invisible Tab stop
    for (int step = 0; step < SetupWizardView::stepCount; ++step) {
        v.go(static_cast<Step>(step));
        QCoreApplication::processEvents();
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&window) || !(w->focusPolicy() & Qt::TabFocus)) continue;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(face, nullptr);
            EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
                << "step " << step << ": " << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }

    v.go(Step::permissions);
    QCoreApplication::processEvents();
    auto nameOf = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(nameOf(v.findChild<QWidget*>("row:microphone")), "Microphone: enabled");
    EXPECT_EQ(nameOf(v.findChild<QWidget*>("row:accessibility")), "Paste dictated text: not enabled");

    v.go(Step::model);
    QCoreApplication::processEvents();
    EXPECT_EQ(nameOf(v.primaryButton()), "Download & Continue");  // the "&" is no mnemonic mark
    auto rowFace = [&](const std::string& id) {
        return QAccessible::queryAccessibleInterface(v.findChild<setupui::ModelRow*>(setupui::rowName(id)));
    };
    QAccessibleInterface* tiny = rowFace("openai_whisper-tiny.en");
    EXPECT_EQ(tiny->role(), QAccessible::RadioButton);
    EXPECT_TRUE(tiny->state().checkable);
    EXPECT_FALSE(tiny->state().checked);
    ASSERT_NE(tiny->actionInterface(), nullptr);
    tiny->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(v.selectedModel(), "openai_whisper-tiny.en");
    QCoreApplication::processEvents();
    EXPECT_TRUE(rowFace("openai_whisper-tiny.en")->state().checked);
    EXPECT_FALSE(rowFace("parakeet-unified-en-0.6b")->state().checked);
}

// Once the model step has been shown, the model rows' accessibility factory
// is asked about every object focus or a screen reader meets for the rest
// of the run, the web notes editor's views among them, whose classes have no
// type information: it answers for the rows alone and never crashes there.
// The closing page sends the user back to the program the way this desktop
// offers: its system tray where it shows one, starting the program again
// where it shows none.
TEST(SetupWizardTest, TheClosingPageSaysHowToComeBackOnThisDesktop) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        resetSettings();
        vd::test::SetupTestModels model;
        Recorder r;
        SettingsStore settings;
        SetupWizardView v(model, settings, r.actions());
        v.setTrayCheck([tray] { return tray; });
        v.go(Step::done);
        ASSERT_EQ(v.step(), Step::done);
        const QString page = v.pageTexts().join("\n");
        EXPECT_EQ(page.contains("Dadez lives in your system tray."), tray) << page.toStdString();
        EXPECT_EQ(page.contains("From the system tray"), tray) << page.toStdString();
        EXPECT_EQ(page.contains("Start Vellumox Dadez again anytime to bring the window back."), !tray)
            << page.toStdString();
    }
}

// The pages say only what holds whatever the user chose: the model page
// names no model as the one selected once another one is, and the sign-in
// page sends the user where signing in is (the profile; Settings has no
// sign-in).
TEST(SetupWizardTest, TheModelAndSignInPagesSayOnlyWhatHolds) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    SetupWizardView v(model, settings, r.actions());
    v.go(Step::model);
    ASSERT_EQ(v.step(), Step::model);
    for (const std::string id : {"openai_whisper-tiny.en", "openai_whisper-small.en"}) {
        SCOPED_TRACE(id);
        v.selectModel(id);
        QCoreApplication::processEvents();
        ASSERT_EQ(v.selectedModel(), id);
        const QString page = v.pageTexts().join("\n");
        EXPECT_FALSE(page.contains("selected", Qt::CaseInsensitive)) << page.toStdString();
        EXPECT_TRUE(page.contains("Parakeet")) << "the page still recommends a model: " << page.toStdString();
    }
    v.go(Step::connect);
    ASSERT_EQ(v.step(), Step::connect);
    const QString page = v.pageTexts().join("\n");
    EXPECT_TRUE(page.contains("you can sign in anytime from your profile.")) << page.toStdString();
    EXPECT_FALSE(page.contains("from Settings")) << page.toStdString();
    resetSettings();
}

// Each model's name reads on one line where the row has the room: the
// wizard wraps every text, and a wrapped name was laid out in two lines.
TEST(SetupWizardTest, EveryModelNameFitsOnOneLine) {
    resetSettings();
    vd::test::SetupTestModels model;
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    window.show();
    QApplication::setActiveWindow(&window);
    SetupWizardView& v = *window.view();
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(v.step(), Step::model);
    QCoreApplication::processEvents();  // the new page's rows appear
    QList<setupui::ModelRow*> rows;
    for (const auto& entry : ModelCatalog::all()) {
        auto* row = v.findChild<setupui::ModelRow*>(setupui::rowName(entry.id));
        ASSERT_NE(row, nullptr) << entry.id;
        rows << row;
    }
    ASSERT_FALSE(rows.isEmpty());
    for (auto* row : rows) {
        const QString name = QString::fromStdString(row->entry().name);
        QLabel* label = nullptr;
        for (auto* l : row->findChildren<QLabel*>()) {
            if (l->text() == name) label = l;
        }
        ASSERT_NE(label, nullptr) << name.toStdString();
        EXPECT_EQ(label->height(), label->heightForWidth(QWIDGETSIZE_MAX)) << name.toStdString();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(name)) << name.toStdString();
    }
}

TEST(SetupWizardTest, TheModelRowsAccessibilityLeavesObjectsWithoutTypeInformationAlone) {
    vd::test::SetupTestModels model([] { return PermissionFlags{}; });
    Recorder r;
    SettingsStore settings;
    WizardWindowController window(model, settings, r.actions());
    window.show();
    SetupWizardView& v = *window.view();
    v.go(Step::model);
    QCoreApplication::processEvents();
    auto* row = v.findChild<setupui::ModelRow*>(setupui::rowName("openai_whisper-tiny.en"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->role(), QAccessible::RadioButton);

    QObject owner;
    QObject* typeless = vd::test::makeTypelessObject(&owner);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(typeless), nullptr);
    // A widget that is no model row keeps its own kind.
    QWidget plain;
    plain.setAccessibleName(QStringLiteral("Plain"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&plain);
    ASSERT_NE(face, nullptr);
    EXPECT_NE(face->role(), QAccessible::RadioButton);
}

TEST(PermissionChecklistTest, TheDesktopsWayIsNamedAndWhatIsMissingIsSaid) {
    PermissionFlags flags;
    flags.microphone = true;
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    PermissionChecklist::InputBackend kde;
    kde.x11 = false;
    kde.description = "Wayland (KDE Plasma): the key through the GlobalShortcuts portal";
    kde.keysProblem = [] {
        return std::string("The desktop's GlobalShortcuts portal is missing: install xdg-desktop-portal-kde.");
    };
    kde.textProblem = [] { return std::string(); };
    kde.textExplanation = "The desktop's RemoteDesktop portal lets Dadez paste into the app you're using.";
    PermissionChecklist list(model.permissions, false, kde);
    VD_WAIT_TRUE(list.backendRead(), 5000);
    using Kind = Permissions::Kind;
    EXPECT_EQ(list.backendLine(),
              "Keys and text on this desktop: Wayland (KDE Plasma): the key through the "
              "GlobalShortcuts portal");
    auto* line = list.findChild<QLabel*>("backendLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), list.backendLine());
    // What is missing, and how to add it, in the row; no button that asks
    // for nothing.
    EXPECT_EQ(list.explanation(Kind::inputMonitoring),
              "The desktop's GlobalShortcuts portal is missing: install xdg-desktop-portal-kde.");
    EXPECT_EQ(list.buttonTitle(Kind::inputMonitoring), "");
    flags.inputMonitoring = flags.accessibility = true;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_EQ(list.explanation(Kind::accessibility), QString::fromStdString(kde.textExplanation));
}

// On GNOME the key is a shortcut the key step adds: until then its row
// says it is still to be added there, not that something is not enabled.
TEST(PermissionChecklistTest, OnGnomeTheShortcutStillToAddIsSaidAsSuch) {
    PermissionFlags flags;
    flags.microphone = flags.accessibility = true;
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    std::atomic<bool> toAdd{true};
    const std::string missingDaemon =
        "GNOME's keyboard shortcut settings are missing: install gnome-settings-daemon, then sign out and back in.";
    PermissionChecklist::InputBackend gnome;
    gnome.x11 = false;
    gnome.description = "Wayland (GNOME): the key through a GNOME keyboard shortcut";
    gnome.keysProblem = [&] {
        return toAdd ? std::string("GNOME lets no app watch a held key: add Dadez's keyboard shortcut.")
                     : missingDaemon;
    };
    gnome.textProblem = [] { return std::string(); };
    gnome.keyShortcutToAdd = [&] { return toAdd.load(); };
    gnome.keysExplanation = "A keyboard shortcut in GNOME's settings starts and stops dictation: tap it, then tap it "
                            "again.";
    PermissionChecklist list(model.permissions, false, gnome);
    VD_WAIT_TRUE(list.backendRead(), 5000);
    using Kind = Permissions::Kind;
    const auto rowName = [&] {
        auto* row = list.findChild<QWidget*>(QStringLiteral("row:") + Permissions::rawValue(Kind::inputMonitoring));
        return row ? row->accessibleName().toStdString() : std::string("no row");
    };
    EXPECT_EQ(list.explanation(Kind::inputMonitoring),
              "Not added yet: on the step Pick your key, Dadez adds its shortcut to GNOME's keyboard settings. Then "
              "tap the key to start dictation and tap it again to stop.");
    EXPECT_EQ(rowName(), "Keyboard shortcut: not added yet");
    EXPECT_EQ(list.buttonTitle(Kind::inputMonitoring), "");
    // Where GNOME's shortcut settings themselves are missing, that is said.
    toAdd = false;
    list.readBackend();
    VD_WAIT_EQ(list.explanation(Kind::inputMonitoring), QString::fromStdString(missingDaemon), 5000);
    // Added: enabled, with how it works here.
    flags.inputMonitoring = true;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_EQ(rowName(), "Keyboard shortcut: enabled");
    EXPECT_EQ(list.explanation(Kind::inputMonitoring), QString::fromStdString(gnome.keysExplanation));
}

// What the backend says is missing is asked of the session bus on GNOME
// and the portals: a bus slow to answer leaves the page live (its own timer
// is what lets the reading finish), and the rows take the answer when it
// comes. A sound server that did not answer is said to be silent, not to
// have no microphone.
TEST(PermissionChecklistTest, ReadingTheDesktopNeverHoldsTheUiThread) {
    PermissionFlags flags;
    flags.soundServerSilent = true;
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    auto gate = std::make_shared<vd::test::Gate>();
    PermissionChecklist::InputBackend portals;
    portals.x11 = false;
    portals.description = "Wayland (KDE Plasma): the text through the RemoteDesktop portal";
    portals.keysProblem = [] { return std::string(); };
    portals.textProblem = [gate] {
        gate->pass();
        return std::string("Waiting for the desktop to let Dadez type into other apps.");
    };
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) gate->release();
    });
    timer.start(10);
    PermissionChecklist list(model.permissions, true, portals);
    using Kind = Permissions::Kind;
    VD_WAIT_EQ(list.explanation(Kind::accessibility),
               QStringLiteral("Waiting for the desktop to let Dadez type into other apps."), 5000);
    EXPECT_FALSE(gate->timedOut.load()) << "reading the backend held the UI thread";
    EXPECT_TRUE(list.explanation(Kind::microphone).startsWith("The sound server isn't answering"))
        << list.explanation(Kind::microphone).toStdString();
    EXPECT_TRUE(list.explanation(Kind::systemAudio).startsWith("The sound server isn't answering"));
    flags.soundServerSilent = false;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_EQ(list.explanation(Kind::microphone), "Hear your voice for dictation and recordings.");
}

// The sound server refuses no program: after asking for the microphone or
// meeting audio, the hint says what to do in the sound settings, not to
// enable Dadez under a heading those settings do not have.
TEST(PermissionChecklistTest, TheSoundKindsHintSaysWhatToDoInTheSoundSettings) {
    // Asking for meeting audio that stays unavailable opens the walk-through
    // panel: it goes with the test, or a window of ours would stay shown and
    // focused for the tests after it.
    struct CloseWalkThrough {
        ~CloseWalkThrough() { delete MeetingAudioPermissionHelp::panel(); }
    } closeWalkThrough;
    PermissionFlags flags;
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    PermissionChecklist list(model.permissions, true);
    using Kind = Permissions::Kind;
    const struct {
        Kind kind;
        const char* says;
    } cases[] = {{Kind::microphone, "connect or choose a microphone there and check it is not muted"},
                 {Kind::systemAudio, "choose an output device that has a monitor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Permissions::rawValue(c.kind));
        vd::test::TempDir empty;
        vd::test::ScopedEnv path("PATH", empty.path().c_str());
        list.request(c.kind);
        waitFor([&] { return !list.requesting(); }, 2000);
        EXPECT_TRUE(list.hint().startsWith("If the desktop's sound settings open, ")) << list.hint().toStdString();
        EXPECT_TRUE(list.hint().contains(c.says)) << list.hint().toStdString();
        EXPECT_FALSE(list.hint().contains("enable " + Permissions::appName())) << list.hint().toStdString();
    }
}

// Asking may start the settings program and asks the sound server. A
// request that hangs leaves the page live (the UI thread's own timer is
// what lets it finish) with every button disabled; what shows after it is
// the grants as read once the request was done, not the reading before.
TEST(PermissionChecklistTest, AHangingRequestNeverHoldsTheUiThread) {
    std::atomic<bool> granted{false};
    vd::test::SetupTestModels model([&] {
        PermissionFlags flags;
        flags.accessibility = granted.load();
        return flags;
    });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    PermissionChecklist list(model.permissions, true);
    using Kind = Permissions::Kind;
    auto gate = std::make_shared<vd::test::Gate>();
    list.setRequest([gate, &granted](Kind) {
        gate->pass();
        granted = true;
        return Permissions::RequestOutcome::asked;
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) gate->release();
    });
    timer.start(10);
    list.request(Kind::accessibility);
    EXPECT_EQ(list.requesting(), Kind::accessibility);
    EXPECT_FALSE(list.buttonEnabled(Kind::microphone));  // one request at a time
    VD_WAIT_TRUE(!list.requesting(), 5000);
    EXPECT_FALSE(gate->timedOut.load()) << "the request held the UI thread";
    EXPECT_TRUE(list.granted(Kind::accessibility));
    EXPECT_EQ(list.buttonTitle(Kind::accessibility), "");
    EXPECT_EQ(list.hint(), "");
    EXPECT_TRUE(list.buttonEnabled(Kind::microphone));
}

// The rows are drawn from the model's reading alone: a sound server that
// takes the connection and never answers (the server stopped) does not
// hold the page while it draws a missing microphone or asks for a grant.
TEST(PermissionChecklistTest, DrawingTheRowsWaitsForNoSoundServer) {
    vd::test::TempDir dir;
    const std::string socketPath = (dir.path() / "native").string();
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 8), 0);  // connections wait in the backlog, never answered
    vd::test::ScopedEnv silent("PULSE_SERVER", ("unix:" + socketPath).c_str());
    PermissionFlags flags;  // nothing granted
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    using Kind = Permissions::Kind;
    const auto began = std::chrono::steady_clock::now();
    PermissionChecklist list(model.permissions, true);
    list.setRequest([](Kind) { return Permissions::RequestOutcome::settingsOpened; });
    list.request(Kind::microphone);
    VD_WAIT_TRUE(!list.requesting(), 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(list.buttonTitle(Kind::microphone), "Open Settings");
    EXPECT_EQ(list.buttonTitle(Kind::inputMonitoring), "Open Settings");
    ::close(server);
}

TEST(PermissionChecklistTest, RowsFollowTheFlagsAndRequests) {
    QSettings().remove(Permissions::requestedKey(Permissions::Kind::accessibility));
    PermissionFlags flags;
    vd::test::SetupTestModels model([&] { return flags; });
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    PermissionChecklist threeRows(model.permissions, false);
    EXPECT_EQ(threeRows.kinds().size(), 3u);

    PermissionChecklist list(model.permissions, true);
    using Kind = Permissions::Kind;
    EXPECT_EQ(list.buttonTitle(Kind::systemAudio), "Enable meeting audio");
    // Meeting audio follows the sound output's monitor, not screen capture.
    flags.screenRecording = true;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_FALSE(list.granted(Kind::systemAudio));
    flags.systemAudio = true;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_TRUE(list.granted(Kind::systemAudio));
    EXPECT_TRUE(list.showsReminderOffer());

    // The application's poll turns a row to granted.
    flags.microphone = true;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_TRUE(list.granted(Kind::microphone));
    EXPECT_EQ(list.buttonTitle(Kind::microphone), "");

    ASSERT_EQ(list.buttonTitle(Kind::accessibility), "Enable");
    list.request(Kind::accessibility);
    EXPECT_EQ(list.requesting(), Kind::accessibility);
    EXPECT_FALSE(list.buttonEnabled(Kind::inputMonitoring));  // one request at a time
    waitFor([&] { return !list.requesting(); }, 2000);
    EXPECT_TRUE(list.buttonEnabled(Kind::inputMonitoring));
    EXPECT_EQ(list.buttonTitle(Kind::accessibility), "Open Settings");  // asked once already
    EXPECT_TRUE(list.hint().contains("under Paste dictated text"));
    EXPECT_FALSE(list.showsRelaunch());
    flags.accessibility = true;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    EXPECT_EQ(list.hint(), "");

    // "Enable reminders" asks whether the desktop can show notifications:
    // where nothing answers, reminders are not said to be on, the offer
    // stays and says why; once something answers, they are.
    bool serviceAnswers = false;
    list.setNotificationCheck([&serviceAnswers] { return serviceAnswers; });
    list.enableReminders();
    waitFor([&] { return !list.reminderRefusal().isEmpty(); }, 2000);
    EXPECT_TRUE(list.showsReminderOffer());
    EXPECT_TRUE(list.reminderRefusal().startsWith("No notification service answered"))
        << list.reminderRefusal().toStdString();
    ASSERT_NE(list.findChild<QLabel*>("reminderRefusal"), nullptr);
    serviceAnswers = true;
    list.enableReminders();
    waitFor([&] { return !list.showsReminderOffer(); }, 2000);
    EXPECT_FALSE(list.showsReminderOffer());
    EXPECT_TRUE(list.reminderRefusal().isEmpty());
    // The offer leaves a word that reminders are on.
    ASSERT_NE(list.findChild<QLabel*>("reminderText"), nullptr);
    EXPECT_TRUE(list.findChild<QLabel*>("reminderText")->text().startsWith("Reminders are on"));

    // Asking again with no settings program installed says what to do.
    flags.accessibility = false;
    ASSERT_TRUE(vd::test::refreshAndWait(model.permissions));
    {
        vd::test::TempDir empty;
        vd::test::ScopedEnv path("PATH", empty.path().c_str());
        list.request(Kind::accessibility);
        waitFor([&] { return !list.requesting(); }, 2000);
    }
    EXPECT_EQ(list.settingsHelp(), Permissions::noSettingsHelp(Kind::accessibility));
    EXPECT_TRUE(list.hint().startsWith("If the desktop's settings open, enable "));
}

}  // namespace
}  // namespace vd::app
