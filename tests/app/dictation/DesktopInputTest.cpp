// Dictation over a desktop session's input backend, scripted: the keys a
// desktop can bind (none of them a lone modifier on KDE and GNOME), presses
// that arrive as taps, a binding the desktop refuses, the paste through the
// desktop's own clipboard and its restore once the paste has fetched the
// text, and what the pickers offer and say.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "app/dictation/desktop/DesktopKeys.hpp"
#include "app/dictation/desktop/HotKeyMonitor.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "tests/app/dictation/FakeDesktop.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

using vd::input::Key;

TEST(HotKeyMonitorOnADesktop, LoneModifiersAreLeftOutWhereTheDesktopCannotBindThem) {
    vd::test::FakeDesktop desktop;
    desktop.traits.modifierAlone = false;
    vd::test::LogCapture log;
    HotKeyMonitor monitor({61, 101}, &desktop);  // right Alt and F9
    monitor.setDictationKey(101);
    std::vector<std::pair<char, std::uint16_t>> seen;
    monitor.onPress = [&](std::uint16_t c) { seen.emplace_back('p', c); };
    monitor.onRelease = [&](std::uint16_t c) { seen.emplace_back('r', c); };
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.bindCount() == 1; }, 5000));
    const auto requests = desktop.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].key, Key::f9);
    // Named by role and key, so that a newly chosen key is a new shortcut.
    EXPECT_EQ(requests[0].id, "dictation-F9");
    EXPECT_TRUE(log.contains("is a modifier alone, which this desktop cannot use as a shortcut"));
    EXPECT_TRUE(log.contains("input backend: portals \u2014 fake desktop"));

    // The desktop's reports come from its own thread and reach the UI
    // thread's handling.
    desktop.press(Key::f9, true);
    desktop.press(Key::f9, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    EXPECT_EQ(seen, (std::vector<std::pair<char, std::uint16_t>>{{'p', 101}, {'r', 101}}));
    // A stopped monitor hears nothing more.
    monitor.stop();
    desktop.press(Key::f9, true);
    QTest::qWait(100);
    EXPECT_EQ(seen.size(), 2u);

    // Only lone modifiers: nothing to bind, and it says what to do.
    HotKeyMonitor modifiers({61, 58}, &desktop);
    EXPECT_FALSE(modifiers.start());
    EXPECT_NE(modifiers.problem().find("choose a key such as F9"), std::string::npos) << modifiers.problem();
}

TEST(HotKeyMonitorOnADesktop, ARefusedBindingIsToldNotSwallowed) {
    vd::test::FakeDesktop desktop;
    desktop.refuseBinding = "The desktop's GlobalShortcuts portal is missing: install xdg-desktop-portal-kde.";
    HotKeyMonitor monitor({101}, &desktop);
    std::string told;
    monitor.onProblem = [&](const std::string& p) { told = p; };
    vd::test::LogCapture log;
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 5000));
    EXPECT_EQ(told, desktop.refuseBinding);
    EXPECT_EQ(monitor.problem(), desktop.refuseBinding);
    EXPECT_TRUE(log.contains("hot keys unavailable: " + desktop.refuseBinding));

    // A desktop that binds but whose key is not there yet (GNOME before the
    // shortcut is added) says so too.
    vd::test::FakeDesktop gnome;
    gnome.keysProblem = "add Dadez's keyboard shortcut";
    HotKeyMonitor later({101}, &gnome);
    std::string laterTold;
    later.onProblem = [&](const std::string& p) { laterTold = p; };
    ASSERT_TRUE(later.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return laterTold == gnome.keysProblem; }, 5000));
}

class DesktopInjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys.trusted = [] { return true; };
        keys.paste = [this](bool terminal) {
            pastes.push_back(terminal);
            if (pasteFetches) pasted = desktop.board->fetch();
            return true;
        };
        keys.type = [this](const std::string& t) {
            typed.push_back(t);
            return true;
        };
        keys.frontmostApplication = [] { return std::optional<std::string>("kate"); };
        keys.toolkitClipboard = [] { return false; };
        keys.clipboard = [this]() -> std::shared_ptr<vd::input::Clipboard> {
            return hasClipboard ? desktop.board : nullptr;
        };
        desktop.board->contents.formats = {{"text/plain", "previous"}, {"image/png", std::string("\x89PNG\0", 5)}};
    }
    void insert(const std::string& text, bool secure = false) { TextInjector::insert(text, secure, keys); }
    std::vector<std::pair<std::string, std::string>> board() {
        std::lock_guard guard(desktop.board->mutex);
        return desktop.board->contents.formats;
    }

    vd::test::FakeDesktop desktop;
    TextInjector::Keystrokes keys;
    bool hasClipboard = true;
    bool pasteFetches = true;
    std::vector<bool> pastes;
    std::vector<std::string> typed;
    std::string pasted;
};

TEST_F(DesktopInjectorTest, TheSavedClipboardComesBackOnceThePasteHasFetchedTheText) {
    const auto before = board();
    QElapsedTimer clock;
    clock.start();
    insert("héllo ✓");
    EXPECT_EQ(pasted, "héllo ✓");
    EXPECT_EQ(pastes, std::vector<bool>{false});
    // Offered with the mark clipboard history tools honour.
    const auto offered = board();
    EXPECT_NE(std::find(offered.begin(), offered.end(),
                        std::pair<std::string, std::string>("x-kde-passwordManagerHint", "secret")),
              offered.end());
    // The text stays while the paste may still be reading it.
    EXPECT_EQ(board().front().second, "héllo ✓");
    ASSERT_TRUE(QTest::qWaitFor([&] { return board() == before; }, 3000)) << "the clipboard was not restored";
    EXPECT_GE(clock.elapsed(), TextInjector::restoreDelayMs);
    EXPECT_LT(clock.elapsed(), TextInjector::landedWaitMs) << "restored at the cap, not when the paste landed";
    EXPECT_TRUE(typed.empty());
}

TEST_F(DesktopInjectorTest, AFetchBeforeThePasteKeysIsNotThePaste) {
    // A clipboard manager (or a compositor mirroring the selection) copies
    // the dictation the moment it is offered; the app, busy as Ctrl+V
    // comes, fetches 0.6 s later. It must get the dictation, and the old
    // clip must come back after.
    const auto before = board();
    bool managerFetched = false;
    desktop.board->onWrite = [&] {
        if (managerFetched) return;
        managerFetched = true;
        desktop.board->fetch();
    };
    keys.paste = [this](bool terminal) {
        pastes.push_back(terminal);
        QTimer::singleShot(600, [this] { pasted = desktop.board->fetch(); });
        return true;
    };
    insert("late paste");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pasted.empty(); }, 3000));
    EXPECT_EQ(pasted, "late paste") << "the old clip went back before the app's paste fetched";
    EXPECT_TRUE(QTest::qWaitFor([&] { return board() == before; }, 3000)) << "the clipboard was not restored";
}

TEST_F(DesktopInjectorTest, AnAppBusyForSecondsStillPastesTheDictation) {
    // Nothing fetches until the app is free again, 2.5 s on (a field on a
    // loaded machine): the old clip, perhaps a password, must not be what
    // it pastes. The clip comes back once the fetch has come.
    const auto before = board();
    keys.paste = [this](bool terminal) {
        pastes.push_back(terminal);
        QTimer::singleShot(2500, [this] { pasted = desktop.board->fetch(); });
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    insert("busy app");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pasted.empty(); }, 5000));
    EXPECT_EQ(pasted, "busy app") << "the old clip went back before the app's paste fetched";
    EXPECT_TRUE(QTest::qWaitFor([&] { return board() == before; }, 1000)) << "the clipboard was not restored";
    EXPECT_LT(clock.elapsed(), TextInjector::landedWaitMs) << "restored at the cap, not when the paste landed";
}

TEST_F(DesktopInjectorTest, ADictationWhileTheLastOneStillWaitsPutsBackWhatWasThereBeforeBoth) {
    // The first app never fetches, so its restore waits for the cap; the
    // user dictates again at once into an app that does. The clipboard holds
    // the first dictation then: what goes back, and stays, is the user's
    // own clip, and the second paste is not undone under it.
    const auto before = board();
    pasteFetches = false;
    insert("first");
    pasteFetches = true;
    insert("second");
    EXPECT_EQ(pasted, "second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return board() == before; }, 3000)) << "clipboard: " << board().front().second;
    EXPECT_FALSE(QTest::qWaitFor([&] { return board() != before; }, TextInjector::landedWaitMs + 1000))
        << "a restore put back " << board().front().second;
}

TEST_F(DesktopInjectorTest, APasteThatNeverFetchesIsRestoredAtTheCap) {
    pasteFetches = false;
    vd::test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    insert("text");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return board().front().second == "previous"; }, TextInjector::landedWaitMs + 3000));
    EXPECT_GE(clock.elapsed(), TextInjector::landedWaitMs);
    EXPECT_TRUE(log.contains("paste did not fetch the clipboard"));
}

TEST_F(DesktopInjectorTest, ACopyByAnotherAppDuringTheWaitIsNeverOverwritten) {
    const auto newer = vd::input::ClipboardContents::text("newer copy");
    // The user copies in another app while the paste has not fetched yet
    // (the old clip would go back at the 5 s cap), or once it has (it
    // would go back at 0.2 s).
    for (const bool fetched : {false, true}) {
        SCOPED_TRACE(fetched ? "copied after the paste fetched" : "copied before the paste fetched");
        vd::test::LogCapture log;
        keys.paste = [&, fetched](bool) {
            if (fetched) pasted = desktop.board->fetch();
            QTimer::singleShot(50, [&] { desktop.board->copyByAnother(newer); });
            return true;
        };
        insert("dictated");
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("not restoring it"); }, 3000))
            << "the restore did not see the other copy";
        EXPECT_EQ(board(), newer.formats) << "the old clip overwrote the newer copy";
        desktop.board->write(vd::input::ClipboardContents::text("previous"));
    }
}

TEST_F(DesktopInjectorTest, AnEmptyOrUnreadableClipboardIsLeftEmpty) {
    for (const bool unreadable : {false, true}) {
        {
            std::lock_guard guard(desktop.board->mutex);
            desktop.board->contents = {};
            desktop.board->unreadable = unreadable;
        }
        insert("dictated");
        ASSERT_TRUE(QTest::qWaitFor([&] { return board().empty(); }, 3000))
            << (unreadable ? "unreadable" : "empty") << ": the dictated text stayed on the clipboard";
    }
}

TEST_F(DesktopInjectorTest, WithoutAClipboardOrUnderSecureInputTheTextIsTyped) {
    insert("hunter2", true);
    EXPECT_EQ(typed, std::vector<std::string>{"hunter2"});
    EXPECT_EQ(board().front().second, "previous");
    hasClipboard = false;
    insert("no board");
    desktop.board->refuses = true;
    hasClipboard = true;
    insert("refused");
    EXPECT_EQ(typed, (std::vector<std::string>{"hunter2", "no board", "refused"}));
    EXPECT_TRUE(pastes.empty());
}

TEST(DesktopKeys, WhatThePickersOfferAndSayOnEachDesktop) {
    DesktopKeys x11({});
    EXPECT_EQ(x11.choices().size(), 7u) << "X11 lists the modifiers alone";
    EXPECT_EQ(x11.notice(61), "");
    EXPECT_EQ(x11.words(61, false).verb(), "Hold");

    DesktopKeys::Facts kdeFacts;
    kdeFacts.modifierAlone = false;
    kdeFacts.label = [](Key key) {
        return key == Key::rightSuper ? std::string("Right Meta") : std::string(vd::input::keyName(key));
    };
    DesktopKeys kde(kdeFacts);
    const auto choices = kde.choices();
    EXPECT_EQ(choices.size(), 7u + 12u) << "the function keys join where a modifier alone cannot be a shortcut";
    EXPECT_EQ(kde.label(54), "Right Meta") << "the desktop's own name";
    EXPECT_EQ(kde.label(101), "F9");
    EXPECT_FALSE(kde.usable(61));
    EXPECT_TRUE(kde.usable(101));
    EXPECT_EQ(kde.notice(61), "This desktop needs a key or a combination: right Alt alone cannot be a shortcut here.");
    EXPECT_EQ(kde.instead(61, 0), std::optional<std::uint16_t>(101));
    EXPECT_EQ(kde.instead(58, 101), std::optional<std::uint16_t>(100)) << "the other key has F9 already";
    // The buttons beside the notices offer F9 for one key and F8 for the
    // other: a notice naming a key of its own would contradict one of them.
    for (const std::uint16_t code : {61, 58}) {
        for (const char* other : {"F8", "F9"}) EXPECT_EQ(kde.notice(code).find(other), std::string::npos);
    }
    EXPECT_EQ(kde.instead(101, 0), std::nullopt);
    EXPECT_NE(kde.notice(63).find("sends no key event"), std::string::npos);

    DesktopKeys::Facts gnomeFacts = kdeFacts;
    gnomeFacts.reportsRelease = false;
    gnomeFacts.usesDesktopShortcuts = true;
    std::vector<std::tuple<std::string, Key, std::string>> set;
    std::vector<std::string> removed;
    gnomeFacts.setShortcut = [&](const std::string& role, Key key, const std::string&, const std::string& command) {
        set.emplace_back(role, key, command);
        return true;
    };
    gnomeFacts.removeShortcut = [&](const std::string& role) {
        removed.push_back(role);
        return true;
    };
    gnomeFacts.program = "/usr/bin/vellumox-dadez";
    DesktopKeys gnome(gnomeFacts);
    EXPECT_EQ(gnome.words(101, false).verb(), "Tap");
    EXPECT_FALSE(gnome.pickerChoices().tapsOnly.empty());
    EXPECT_FALSE(gnome.addShortcuts(61, 101)) << "GNOME's shortcuts take no lone modifier";
    EXPECT_TRUE(gnome.addShortcuts(101, 100));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], std::make_tuple(std::string("dictation"), Key::f9,
                                      std::string("'/usr/bin/vellumox-dadez' --dictation-toggle")));
    EXPECT_EQ(set[1], std::make_tuple(std::string("action"), Key::f8,
                                      std::string("'/usr/bin/vellumox-dadez' --dictation-toggle action")));
    // One key for both: only the dictation key's shortcut, the other goes.
    set.clear();
    EXPECT_TRUE(gnome.addShortcuts(101, 101));
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(removed, std::vector<std::string>{"action"});

    // Where the toggle's small client is installed beside the program, the
    // shortcuts run it instead (a tap lands tens of milliseconds sooner).
    gnomeFacts.program = VD_PROGRAM_PATH;
    const std::string client = std::filesystem::path(VD_PROGRAM_PATH).parent_path() / "vellumox-dadez-toggle";
    ASSERT_TRUE(std::filesystem::exists(client));
    set.clear();
    EXPECT_TRUE(DesktopKeys(gnomeFacts).addShortcuts(101, 100));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(std::get<2>(set[0]), "'" + client + "'");
    EXPECT_EQ(std::get<2>(set[1]), "'" + client + "' action");
}

// The words GLib's launcher (the one GNOME's custom shortcuts run through)
// reads out of COMMAND; none when it cannot parse it.
std::optional<std::vector<std::string>> launcherWords(const std::string& command) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::vector<std::string> words(argv, argv + argc);
    g_strfreev(argv);
    return words;
}

TEST(DesktopKeys, TheShortcutsCommandNamesTheProgramWhateverItsFolderHolds) {
    vd::test::TempDir dir;
    for (const std::string folder :
         {"o'brien", "it' 'rm -rf ~ '", "a;b", "$(touch pwned)", "two  spaces ", "back\\slash \"quoted\"", "`tick`"}) {
        const std::filesystem::path bin = dir / folder / "bin";
        std::filesystem::create_directories(bin);
        DesktopKeys::Facts facts;
        facts.usesDesktopShortcuts = true;
        facts.modifierAlone = false;
        std::vector<std::string> commands;
        facts.setShortcut = [&](const std::string&, Key, const std::string&, const std::string& command) {
            commands.push_back(command);
            return true;
        };
        facts.program = (bin / "vellumox-dadez").string();
        ASSERT_TRUE(DesktopKeys(facts).addShortcuts(101, 100));
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(launcherWords(commands[0]), (std::vector<std::string>{facts.program, "--dictation-toggle"}))
            << commands[0];
        EXPECT_EQ(launcherWords(commands[1]), (std::vector<std::string>{facts.program, "--dictation-toggle", "action"}))
            << commands[1];
        // The command to add by hand is the same one.
        EXPECT_NE(DesktopKeys(facts).refusedText().find(" " + commands[0] + "."), std::string::npos);

        // With the toggle's client beside the program, the client.
        const std::filesystem::path client = bin / "vellumox-dadez-toggle";
        std::ofstream(client) << "#!/bin/sh\n";
        ::chmod(client.c_str(), 0755);
        commands.clear();
        ASSERT_TRUE(DesktopKeys(facts).addShortcuts(101, 100));
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(launcherWords(commands[0]), std::vector<std::string>{client.string()}) << commands[0];
        EXPECT_EQ(launcherWords(commands[1]), (std::vector<std::string>{client.string(), "action"})) << commands[1];
    }
}

}  // namespace
}  // namespace vd::app
