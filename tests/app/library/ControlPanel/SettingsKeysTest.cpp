// The settings page's dictation keys on desktops that limit them: KDE
// Plasma takes no modifier alone as a shortcut, GNOME reports presses only
// and keeps the key in its own keyboard settings.
#include <QAbstractButton>
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/Settings.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/desktop/DesktopKeys.hpp"
#include "app/library/ControlPanel/SettingsPageModel.hpp"
#include "app/library/ControlPanel/view/SettingsPageView.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "platform/login/LoginItem.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using namespace vd::app::controlpanel;

namespace {

// Members are built in the order declared, before the constructor's body, and destroyed in
// reverse. So home is there when Settings is asked for its directory, and the store goes before
// the keychain and the home. Keep home first.
struct KeysHome {
    KeysHome() {
        std::filesystem::create_directories(Settings::directory());
        // Written before the store is made. 61 is Right Alt and 58 Left Alt, both modifiers alone,
        // so a desktop that takes none has something to refuse in each row.
        vd::test::writeFile(Settings::fileURL().string(), R"({"dictationKeyCode":61,"actionKeyCode":58})");
        store = std::make_unique<SettingsStore>(keychain.file);
        // Runs the event loop for up to five seconds. An EXPECT, since gtest's ASSERT macros
        // cannot be used in a constructor: after a timeout the test has failed but still goes on.
        EXPECT_TRUE(QTest::qWaitFor([&] { return store->credentialsRead(); }, 5000)) << "the keychain was never read";
    }
    // The page gets a bare pointer to the store and a callback that captures this, so the KeysHome
    // must outlive the view; each test declares it first. The keys argument is a temporary that
    // ends with the view's declaration, so no reference to it may be kept.
    SettingsPageModel::Services services(const DesktopKeys& keys) {
        SettingsPageModel::Services s;
        s.settings = store.get();
        s.reloadSettings = [this] { ++reloads; };
        s.loginItem = login;
        s.keyChoices = keys.pickerChoices();
        return s;
    }
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    std::unique_ptr<SettingsStore> store;
    std::shared_ptr<vd::login::LoginItem> login =
        std::make_shared<vd::login::LoginItem>(vd::login::LoginItem::Options{"/usr/bin/vellumox-dadez"});
    int reloads = 0;
};

// The view is never shown, so the test asks isHidden(), which tells whether a widget was itself
// hidden; isVisible() would be false for every widget here.
TEST(SettingsKeys, AKeyTheDesktopCannotUseIsSaidSoAndAnotherOffered) {
    KeysHome h;
    DesktopKeys::Facts kde;
    kde.modifierAlone = false;
    SettingsPageView view(h.services(DesktopKeys(kde)));
    EXPECT_TRUE(view.dictationKeyRow()->detail()->text().contains("needs a key or a combination"));
    ASSERT_FALSE(view.useDictationKeyButton()->isHidden());
    EXPECT_EQ(view.useDictationKeyButton()->text(), "Use F9");
    // The action key (left Alt) is offered the next free one.
    EXPECT_EQ(view.useActionKeyButton()->text(), "Use F8");
    view.useDictationKeyButton()->click();
    view.useActionKeyButton()->click();
    EXPECT_EQ(view.dictationKeyPicker()->currentText(), "F9");
    EXPECT_TRUE(view.useDictationKeyButton()->isHidden());
    EXPECT_FALSE(view.dictationKeyRow()->detail()->text().contains("needs a key"));
    // One Save stores both keys: 101 is F9 and 100 is F8, in place of 61 and 58.
    view.saveButton()->click();
    EXPECT_EQ(h.store->current().dictationKeyCode, 101);
    EXPECT_EQ(h.store->current().actionKeyCode, 100);
    EXPECT_TRUE(view.desktopShortcutRow()->isHidden()) << "KDE binds the keys itself";
}

TEST(SettingsKeys, OnGnomeHandsFreeIsAlwaysOnAndTheShortcutIsAddedAndRemovedAtOnce) {
    KeysHome h;
    h.store->update([](Settings& s) { s.dictationKeyCode = 101; });
    DesktopKeys::Facts gnome;
    gnome.modifierAlone = false;
    gnome.reportsRelease = false;
    gnome.usesDesktopShortcuts = true;
    // Plays GNOME's keyboard settings: the callbacks below read, write and clear it by reference,
    // so it is declared ahead of the view.
    std::optional<vd::input::Key> shortcut;
    // Only the dictation role is followed; for any other the reader finds no shortcut, while
    // writing and removing still report success.
    gnome.shortcut = [&](const std::string& role) { return role == "dictation" ? shortcut : std::nullopt; };
    gnome.setShortcut = [&](const std::string& role, vd::input::Key key, const std::string&, const std::string&) {
        if (role == "dictation") shortcut = key;
        return true;
    };
    gnome.removeShortcut = [&](const std::string& role) {
        if (role == "dictation") shortcut.reset();
        return true;
    };
    SettingsPageView view(h.services(DesktopKeys(gnome)));
    EXPECT_TRUE(view.handsFreeSwitch()->isChecked());
    EXPECT_FALSE(view.handsFreeSwitch()->isEnabled());
    EXPECT_TRUE(view.handsFreeRow()->detail()->text().contains("every press is a tap"));
    ASSERT_FALSE(view.desktopShortcutRow()->isHidden());
    EXPECT_FALSE(shortcut) << "written before the user asked";
    view.addShortcutButton()->click();
    EXPECT_EQ(shortcut, vd::input::Key::f9);
    EXPECT_TRUE(view.addShortcutButton()->isHidden());
    EXPECT_FALSE(view.removeShortcutButton()->isHidden());
    // A new key, saved, moves the shortcut with it.
    view.dictationKeyPicker()->setCurrentIndex(view.dictationKeyPicker()->findText("F7"));
    // Qt emits activated() only for a choice the user makes, not for setCurrentIndex(), so the
    // test emits it to act as the user.
    emit view.dictationKeyPicker()->activated(view.dictationKeyPicker()->currentIndex());
    view.saveButton()->click();
    EXPECT_EQ(shortcut, vd::input::Key::f7);
    // The switch shows on because of the desktop; Save must not carry that forced state into
    // handsFreeMode.
    EXPECT_FALSE(h.store->current().handsFreeMode) << "the stored choice stays the user's";
    view.removeShortcutButton()->click();
    EXPECT_FALSE(shortcut);
    EXPECT_FALSE(view.addShortcutButton()->isHidden());
}

// The action key's row says to tap it where the desktop's key is tapped
// (GNOME) and to hold it where it is held.
TEST(SettingsKeys, TheActionKeysRowSaysHowTheKeyIsWorkedHere) {
    KeysHome h;
    // Function keys for both roles, so neither row has a lone modifier to complain about and the
    // text can say how the key is worked.
    h.store->update([](Settings& s) {
        s.dictationKeyCode = 101;
        s.actionKeyCode = 100;
    });
    DesktopKeys::Facts gnome;
    gnome.modifierAlone = false;
    gnome.reportsRelease = false;
    SettingsPageView onGnome(h.services(DesktopKeys(gnome)));
    EXPECT_EQ(onGnome.actionKeyRow()->detail()->text(),
              "Tap it, speak a to-do, and tap it again. Needs Vellumox — sign in from your profile.");
    // Facts left at their defaults, over the same store, so only the desktop differs between the
    // two views.
    SettingsPageView onX11(h.services(DesktopKeys({})));
    EXPECT_EQ(onX11.actionKeyRow()->detail()->text(),
              "Hold it and speak a to-do. Needs Vellumox — sign in from your profile.");
}

TEST(SettingsKeys, OnGnomeAShortcutTheSettingsRefuseIsSaidWithTheWayByHand) {
    KeysHome h;
    h.store->update([](Settings& s) { s.dictationKeyCode = 101; });
    DesktopKeys::Facts gnome;
    gnome.modifierAlone = false;
    gnome.reportsRelease = false;
    gnome.usesDesktopShortcuts = true;
    gnome.program = "/usr/bin/vellumox-dadez";
    // The callback reads this by reference at each call, so clearing it later lets the same view's
    // next try succeed. While it is true, setShortcut returns before touching shortcut.
    bool refuse = true;
    std::optional<vd::input::Key> shortcut;
    gnome.shortcut = [&](const std::string& role) { return role == "dictation" ? shortcut : std::nullopt; };
    gnome.setShortcut = [&](const std::string& role, vd::input::Key key, const std::string&, const std::string&) {
        if (refuse) return false;
        if (role == "dictation") shortcut = key;
        return true;
    };
    SettingsPageView view(h.services(DesktopKeys(gnome)));
    auto detail = [&] { return view.desktopShortcutRow()->detail()->text(); };
    EXPECT_FALSE(detail().contains("did not take")) << "a refusal said before asking";
    view.addShortcutButton()->click();
    EXPECT_TRUE(detail().contains("GNOME's settings did not take the shortcut")) << "the refusal was silent";
    // The path given as gnome.program comes back in single quotes ahead of the option, as a
    // command to enter by hand.
    EXPECT_TRUE(detail().contains("'/usr/bin/vellumox-dadez' --dictation-toggle")) << detail().toStdString();
    EXPECT_FALSE(view.addShortcutButton()->isHidden()) << "no way left to try again";
    // Taken on a second try: the refusal goes.
    refuse = false;
    view.addShortcutButton()->click();
    EXPECT_EQ(shortcut, vd::input::Key::f9);
    EXPECT_FALSE(detail().contains("did not take")) << detail().toStdString();
}

}  // namespace
