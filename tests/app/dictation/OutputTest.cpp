// Hot-key reporting, the cue sounds and the text injector's clipboard
// handling.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/dictation/desktop/HotKeyMonitor.hpp"
#include "app/dictation/desktop/HotkeyCatalog.hpp"
#include "app/dictation/desktop/Sounds.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "tests/app/dictation/FakeDesktop.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"

namespace vd::app {
namespace {

struct KeyEvents {
    std::vector<std::pair<char, std::uint16_t>> seen;  // 'p' press, 'r' release
    HotKeyMonitor monitor{{61, 58}};
    KeyEvents() {
        monitor.onPress = [this](std::uint16_t c) { seen.emplace_back('p', c); };
        monitor.onRelease = [this](std::uint16_t c) { seen.emplace_back('r', c); };
    }
};

TEST(HotKeyMonitor, OneWatchedKeyAtATime) {
    KeyEvents k;
    // Hold the dictation key, press and release the action key, release.
    k.monitor.handle(61, true);
    k.monitor.handle(58, true);
    k.monitor.handle(58, false);
    k.monitor.handle(61, true);  // a repeat of the held key
    k.monitor.handle(61, false);
    EXPECT_EQ(k.seen, (std::vector<std::pair<char, std::uint16_t>>{{'p', 61}, {'r', 61}}));
    // Unwatched keys and releases of keys that are not down change nothing.
    k.monitor.handle(54, true);
    k.monitor.handle(58, false);
    EXPECT_FALSE(k.monitor.downKey());
    EXPECT_EQ(k.seen.size(), 2u);
    // Left and right Alt are told apart: the dictation key's release is
    // reported even while the action key is still held.
    k.monitor.handle(61, true);
    k.monitor.handle(58, true);
    k.monitor.handle(61, false);
    EXPECT_EQ(k.seen.back(), (std::pair<char, std::uint16_t>{'r', 61}));
}

TEST(HotKeyMonitor, KeyCodesNamePhysicalKeys) {
    EXPECT_EQ(HotKeyMonitor::physicalKey(61), vd::input::Key::rightAlt);
    EXPECT_EQ(HotKeyMonitor::physicalKey(55), vd::input::Key::leftSuper);
    EXPECT_EQ(HotKeyMonitor::physicalKey(59), vd::input::Key::leftControl);
    EXPECT_FALSE(HotKeyMonitor::physicalKey(63));  // Fn
    EXPECT_FALSE(HotKeyMonitor::physicalKey(57));
    EXPECT_EQ(HotKeyMonitor::keyCode(vd::input::Key::rightShift), 60);
    // Without an X display nothing is watched, and that is logged, not thrown.
    vd::test::LogCapture log;
    HotKeyMonitor fnOnly({63});
    EXPECT_FALSE(fnOnly.start());
    EXPECT_TRUE(log.contains("hot key 63 has no key event on this desktop \u2014 choose another key"));
    EXPECT_EQ(HotkeyCatalog::label(57), "Key 57");
    EXPECT_EQ(HotkeyCatalog::label(61), "Right Alt");
}

std::uint32_t u32(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
           static_cast<unsigned char>(s[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

int peakOf(const std::string& wav) {
    int peak = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        const auto v =
            static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) | static_cast<unsigned char>(wav[i + 1]) << 8);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

TEST(Sounds, TheCuesAreRenderedAsSpecified) {
    const std::string& start = Sounds::start().wav();
    EXPECT_EQ(start.size(), 23416u);
    EXPECT_EQ(start.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(start, 4), 23416u - 8);
    EXPECT_EQ(start.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(start, 24), 44100u);
    EXPECT_EQ(u32(start, 28), 88200u);
    EXPECT_EQ(start.substr(36, 4), "data");
    EXPECT_EQ(u32(start, 40), 2u * 11686);
    EXPECT_EQ(peakOf(start), 11796);
    EXPECT_EQ(Sounds::stop().wav().size(), 44u + 2 * 12568);
    EXPECT_EQ(Sounds::error().wav().size(), 44u + 2 * 18081);
    EXPECT_EQ(Chime::render({}, 0.5).size(), 44u + 2 * 13230);
    // The fade leaves the very last sample near silence.
    const auto last = static_cast<std::int16_t>(static_cast<unsigned char>(start[start.size() - 2]) |
                                                static_cast<unsigned char>(start[start.size() - 1]) << 8);
    EXPECT_LT(std::abs(static_cast<int>(last)), 40);
}

TEST(Sounds, OverlappingPlaysBothSound) {
    try {
        vd::test::pulse();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    auto streams = [] { return vd::test::splitLines(vd::test::pulse().pactl("list short sink-inputs")).size(); };
    const auto idle = streams();
    Chime chime({{440, 0, 0.5, 1}}, 0.3);  // two seconds long
    chime.play();
    chime.play();
    EXPECT_EQ(chime.livePlayers(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return streams() == idle + 2; }, 5000)) << "the second play cut the first";
    ASSERT_TRUE(QTest::qWaitFor([&] { return streams() == idle; }, 10000));
    chime.play();  // finished plays are dropped now
    EXPECT_EQ(chime.livePlayers(), 1u);
}

class InjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        TextInjector::Keystrokes k;
        k.trusted = [] { return true; };
        k.paste = [this](bool terminal) {
            pastes.push_back(terminal);
            pastedText.push_back(QGuiApplication::clipboard()->text().toStdString());
            return true;
        };
        k.type = [this](const std::string& t) {
            typed.push_back(t);
            return true;
        };
        k.frontmostApplication = [this] { return app; };
        keys = k;
        QGuiApplication::clipboard()->clear();
    }
    void insert(const std::string& text, bool secure = false) { TextInjector::insert(text, secure, keys); }
    // Pastes TEXT into a browser the caller names, and what the caller
    // hears of it (none within the longest wait for a paste).
    std::optional<Delivery> insertIntoBrowser(const std::string& text) {
        auto heard = std::make_shared<std::optional<Delivery>>();
        TextInjector::insert(text, false, keys, [heard](Delivery d) { *heard = d; },
                             TextInjector::Target{0, true, std::string("Chromium"), false});
        (void)QTest::qWaitFor([&] { return heard->has_value(); }, TextInjector::landedWaitMs + 2000);
        return *heard;
    }

    TextInjector::Keystrokes keys;

    std::vector<bool> pastes;
    std::vector<std::string> pastedText;
    std::vector<std::string> typed;
    std::optional<std::string> app = "Mail";
};

TEST_F(InjectorTest, TheClipboardComesBackWithEveryFormat) {
    auto* before = new QMimeData;
    before->setText("previous");
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    before->setImageData(image);
    before->setData("application/x-custom", "raw\0bytes");
    QGuiApplication::clipboard()->setMimeData(before);
    const QStringList formats = QGuiApplication::clipboard()->mimeData()->formats();

    vd::test::LogCapture log;
    insert("hello \xF0\x9F\x91\x8B");
    EXPECT_EQ(pastedText, std::vector<std::string>{"hello \xF0\x9F\x91\x8B"});
    EXPECT_EQ(pastes, std::vector<bool>{false});
    EXPECT_TRUE(log.contains("inject 7 chars, accessibilityTrusted=true"));  // the emoji is one character
    QTest::qWait(TextInjector::restoreDelayMs + 100);
    const QMimeData* after = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(after->text(), "previous");
    EXPECT_EQ(after->data("application/x-custom"), QByteArray("raw\0bytes"));
    EXPECT_FALSE(qvariant_cast<QImage>(after->imageData()).isNull());
    for (const auto& f : formats) EXPECT_TRUE(after->hasFormat(f)) << f.toStdString();
}

TEST_F(InjectorTest, AnEmptyClipboardStaysEmptyAndEmptyTextDoesNothing) {
    vd::test::LogCapture log;
    insert("");
    EXPECT_TRUE(pastes.empty());
    EXPECT_TRUE(log.lines().empty());

    app = "Gnome-terminal";
    insert("ls");
    EXPECT_EQ(pastes, std::vector<bool>{true}) << "terminals paste with Ctrl+Shift+V";
    QTest::qWait(TextInjector::restoreDelayMs + 100);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty()) << "the dictated text stayed on the clipboard";
    EXPECT_TRUE(TextInjector::isTerminal("XTerm"));
    EXPECT_TRUE(TextInjector::isTerminal("org.wezfurlong.wezterm"));
    EXPECT_FALSE(TextInjector::isTerminal("firefox"));
}

TEST_F(InjectorTest, AnAppNamedByTheCallerChoosesTheChordWithoutAskingTheWindowSystem) {
    // The caller asked the window system off the UI thread; asked here, a
    // loaded sway would hold the UI thread.
    std::atomic<int> asked{0};
    keys.frontmostApplication = [&] {
        ++asked;
        return app;
    };
    struct Case {
        std::optional<std::string> named;
        bool knownTerminal;  // the caller knows it for a terminal by other means
        bool terminal;
    };
    for (const Case& c : {Case{"foot", false, true}, Case{"firefox", false, false}, Case{std::nullopt, false, false},
                          Case{std::nullopt, true, true}}) {
        SCOPED_TRACE(c.named.value_or("(no name)"));
        pastes.clear();
        app = "Gnome-terminal";  // what a look now would say
        TextInjector::insert("ls", false, keys, {}, TextInjector::Target{0, true, c.named, c.knownTerminal});
        EXPECT_EQ(pastes, std::vector<bool>{c.terminal});
        QTest::qWait(TextInjector::restoreDelayMs + 50);
    }
    EXPECT_EQ(asked, 0);
    // Not named by the caller: the injector asks.
    pastes.clear();
    insert("ls");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pastes, std::vector<bool>{true});
}

TEST_F(InjectorTest, AWindowSystemThatDoesNotAnswerHoldsThePasteOnlyBriefly) {
    // No caller named the window: the injector asks, off the UI thread, and
    // waits a short while only (sway answers through its socket, and a
    // loaded one may take seconds).
    auto hung = std::make_shared<std::atomic<bool>>(true);
    keys.frontmostApplication = [hung]() -> std::optional<std::string> {
        for (int i = 0; i < 300 && *hung; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return "Gnome-terminal";
    };
    vd::test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    insert("ls");
    EXPECT_LT(clock.elapsed(), 1000) << "the paste waited for the window system";
    EXPECT_EQ(pastes, std::vector<bool>{false}) << "no name, the chord most fields take";
    EXPECT_TRUE(log.contains("the focused window was not named within 50 ms \u2014 pasting with Ctrl+V"));
    *hung = false;
}

TEST_F(InjectorTest, TheTextIsOfferedMarkedForHistoryToolsNotToKeep) {
    QByteArray hint;
    keys.paste = [&](bool) {
        hint = QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint");
        return true;
    };
    insert("my words");
    EXPECT_EQ(hint, "secret");
}

TEST_F(InjectorTest, NothingGoesToOurOwnWindowAndTheCallerHearsIt) {
    QGuiApplication::clipboard()->setText("mine");
    bool ours = true;  // a window of ours took the focus as it showed
    keys.ownWindowFocused = [&] { return ours; };
    std::optional<Delivery> delivered;
    TextInjector::insert("first", false, keys, [&](Delivery d) { delivered = d; });
    EXPECT_TRUE(pastes.empty()) << "pasted into our own window";
    // It gives the focus back in time: the paste follows.
    QTimer::singleShot(100, [&] { ours = false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, 2000));
    EXPECT_EQ(*delivered, Delivery::delivered);
    EXPECT_EQ(pastedText, std::vector<std::string>{"first"});

    // It keeps the focus: nothing is pasted, the caller hears it, and the
    // clipboard never held the text.
    QTest::qWait(TextInjector::restoreDelayMs + 100);
    ours = true;
    delivered.reset();
    vd::test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    TextInjector::insert("second", false, keys, [&](Delivery d) { delivered = d; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, 2000));
    EXPECT_EQ(*delivered, Delivery::ownWindowFocused);
    EXPECT_GE(clock.elapsed(), TextInjector::focusWaitMs);
    EXPECT_EQ(pastes.size(), 1u);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "mine");
    EXPECT_TRUE(
        log.contains("text not delivered \u2014 a window of Dadez kept the keyboard focus for 300 ms (6 chars)"));
    EXPECT_FALSE(log.contains("inject 6 chars")) << "logged as if pasted";
}

TEST_F(InjectorTest, SecureInputIsTypedAndNeverTouchesTheClipboard) {
    QGuiApplication::clipboard()->setText("mine");
    insert("hunter2", true);
    EXPECT_EQ(typed, std::vector<std::string>{"hunter2"});
    EXPECT_TRUE(pastes.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "mine");
}

// Only a text that arrived is delivered: fetched by the app pasted into, or
// typed. A paste nobody fetched, or keys the desktop refused, are said.
TEST_F(InjectorTest, TheCallerHearsDeliveredOnlyWhenTheTextArrived) {
    struct Case {
        const char* name;
        bool desktopClipboard;  // the desktop's own (Wayland), else the toolkit's (X11)
        const char* app;
        bool keysSent;  // the desktop took the paste keys
        bool fetches;   // the app fetches what the keys paste
        bool typing;    // the desktop takes typed keys
        Delivery expected;
        bool typed;
    };
    const Case cases[] = {
        {"a field that fetches the paste", false, "Mail", true, true, true, Delivery::delivered, false},
        {"a terminal that fetches no clipboard", false, "Konsole", true, false, true, Delivery::notFetched, false},
        {"xterm, which pastes no clipboard from the keys", false, "XTerm", true, false, true, Delivery::delivered,
         true},
        {"paste keys refused, typing taken", false, "Mail", false, false, true, Delivery::delivered, true},
        {"neither paste keys nor typing taken", false, "Mail", false, false, false, Delivery::notSent, true},
        {"the desktop's clipboard, fetched", true, "Mail", true, true, true, Delivery::delivered, false},
        {"the desktop's clipboard, never fetched", true, "Mail", true, false, true, Delivery::notFetched, false},
        {"the desktop's clipboard, xterm on Xwayland", true, "xterm", true, false, true, Delivery::delivered, true},
        {"the desktop's clipboard, no keys at all", true, "Mail", false, false, false, Delivery::notSent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = std::make_shared<vd::test::FakeClipboard>();
        board->write(vd::input::ClipboardContents::text("previous clip"));
        QGuiApplication::clipboard()->setText("previous clip");
        typed.clear();
        pastes.clear();
        keys.toolkitClipboard = [&] { return !c.desktopClipboard; };
        keys.clipboard = [&] { return board; };
        keys.paste = [&](bool terminal) {
            pastes.push_back(terminal);
            if (c.keysSent && c.fetches) {
                if (c.desktopClipboard) board->fetch();
                else QGuiApplication::clipboard()->text();
            }
            return c.keysSent;
        };
        keys.type = [&](const std::string& t) {
            typed.push_back(t);
            return c.typing;
        };
        std::optional<Delivery> heard;
        TextInjector::insert("hello", false, keys, [&](Delivery d) { heard = d; },
                             TextInjector::Target{0, true, std::string(c.app), false});
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.has_value(); }, TextInjector::landedWaitMs + 2000));
        EXPECT_EQ(*heard, c.expected);
        EXPECT_EQ(!typed.empty(), c.typed);
        // Whatever happened, the old clip is back.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::string now = c.desktopClipboard ? board->fetch()
                                                           : QGuiApplication::clipboard()->text().toStdString();
                return now == "previous clip";
            },
            1000));
    }
}

// A browser fetches the clipboard twice for one paste: for the page's paste
// event, then to insert the text a turn of its renderer later. The clip
// must not come back between the two (the text was lost so in Chromium on
// a loaded machine): each fetch of the paste gets the dictation, and the
// old clip is back once the fetches are over.
TEST_F(InjectorTest, AnAppThatFetchesTwiceForOnePasteGetsTheDictationBothTimes) {
    for (const bool desktopClipboard : {false, true}) {
        SCOPED_TRACE(desktopClipboard ? "the desktop's clipboard" : "the toolkit's clipboard");
        auto board = std::make_shared<vd::test::FakeClipboard>();
        board->write(vd::input::ClipboardContents::text("previous clip"));
        QGuiApplication::clipboard()->setText("previous clip");
        keys.toolkitClipboard = [&] { return !desktopClipboard; };
        keys.clipboard = [&] { return board; };
        std::vector<std::string> fetched;
        auto fetch = [&] {
            fetched.push_back(desktopClipboard ? board->fetch() : QGuiApplication::clipboard()->text().toStdString());
        };
        // The first fetch after the restore's delay has nearly passed, the
        // second within it of the first.
        keys.paste = [&](bool) {
            QTimer::singleShot(TextInjector::restoreDelayMs / 2, [&] {
                fetch();
                QTimer::singleShot(TextInjector::restoreDelayMs * 3 / 4, fetch);
            });
            return true;
        };
        const auto heard = insertIntoBrowser("hello");
        ASSERT_TRUE(heard.has_value());
        EXPECT_EQ(*heard, Delivery::delivered);
        EXPECT_TRUE(QTest::qWaitFor([&] { return fetched.size() == 2; }, 5000));
        EXPECT_EQ(fetched, (std::vector<std::string>{"hello", "hello"}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return (desktopClipboard ? board->fetch() : QGuiApplication::clipboard()->text().toStdString()) ==
                       "previous clip";
            },
            1000));
    }
}

// On a loaded GNOME the browser's second fetch of a paste is still being
// served by Mutter when the first one's quiet has passed; Mutter drops a
// transfer once the clipboard changes hands, and the text never arrived.
// The old clip waits for the fetch under way, and comes back after it.
TEST_F(InjectorTest, AFetchStillServedHoldsTheOldClipBackUntilItEnds) {
    auto board = std::make_shared<vd::test::FakeClipboard>();
    board->write(vd::input::ClipboardContents::text("previous clip"));
    keys.toolkitClipboard = [] { return false; };
    keys.clipboard = [&] { return board; };
    std::optional<std::string> second;
    keys.paste = [&](bool) {
        QTimer::singleShot(20, [&] {
            board->fetch();
            // The second fetch begins a turn later and is served for longer
            // than the restore's quiet: a change of the clipboard meanwhile
            // would have cut it off.
            QTimer::singleShot(30, [&] {
                board->underWay = true;
                const auto writesAtStart = std::make_shared<std::size_t>(board->writes.size());
                QTimer::singleShot(TextInjector::restoreDelayMs * 3, [&, writesAtStart] {
                    second = board->writes.size() == *writesAtStart ? board->fetch() : std::string("(cut off)");
                    board->underWay = false;
                });
            });
        });
        return true;
    };
    const auto heard = insertIntoBrowser("hello");
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(*heard, Delivery::delivered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 2000));
    EXPECT_EQ(*second, "hello") << "the old clip came back while the fetch was served";
    EXPECT_TRUE(QTest::qWaitFor([&] { return board->fetch() == "previous clip"; }, 1000));

    // A fetch that never ends holds it back no longer than a paste that
    // never fetches would.
    keys.paste = [&](bool) {
        board->underWay = true;
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(insertIntoBrowser("again").has_value());
    EXPECT_LT(clock.elapsed(), TextInjector::landedWaitMs + 1000);
    EXPECT_EQ(board->fetch(), "previous clip");
    board->underWay = false;
}

// The program's own watchers read each text the toolkit's clipboard is
// given, the moment it is set: such a read is no paste. The app, busy as
// Ctrl+V comes, fetches 0.6 s later: it must get the dictation, and the old
// clip must come back after.
TEST_F(InjectorTest, AReadByTheProgramItselfAsTheTextIsSetIsNotThePaste) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("previous clip");
    std::vector<std::string> watched;
    const auto watch = QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) watched.push_back(clipboard->text().toStdString());
    });
    std::string fetched;
    keys.paste = [&](bool) {
        QTimer::singleShot(600, [&] { fetched = clipboard->text().toStdString(); });
        return true;
    };
    std::optional<Delivery> heard;
    TextInjector::insert("late paste", false, keys, [&](Delivery d) { heard = d; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fetched.empty(); }, 3000));
    EXPECT_EQ(fetched, "late paste") << "the old clip went back before the app's paste fetched";
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == "previous clip"; }, 3000))
        << "the clipboard was not restored";
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.has_value(); }, 3000));
    EXPECT_EQ(*heard, Delivery::delivered);
    QObject::disconnect(watch);
    EXPECT_NE(std::find(watched.begin(), watched.end(), "late paste"), watched.end())
        << "no watcher read the dictation as it was set";
}

// The setup wizard's test step shows the dictation itself: while it has the
// focus nothing is pasted, and the text has arrived.
TEST_F(InjectorTest, AWindowOfOursThatShowsTheDictationTakesItWithoutAPaste) {
    QGuiApplication::clipboard()->setText("mine");
    keys.ownWindowFocused = [] { return true; };
    bool stepFocused = true;
    keys.ownTargetFocused = [&] { return stepFocused; };
    std::optional<Delivery> heard;
    TextInjector::insert("hello world", false, keys, [&](Delivery d) { heard = d; });
    ASSERT_TRUE(heard.has_value()) << "heard at once";
    EXPECT_EQ(*heard, Delivery::shownHere);
    EXPECT_TRUE(arrived(*heard));
    EXPECT_TRUE(pastes.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "mine");
    // Another window of ours keeps the focus: held back as before.
    stepFocused = false;
    heard.reset();
    TextInjector::insert("hello world", false, keys, [&](Delivery d) { heard = d; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.has_value(); }, 2000));
    EXPECT_EQ(*heard, Delivery::ownWindowFocused);
    EXPECT_TRUE(pastes.empty());
}

TEST(TextInjectorPasteWay, EachAppGetsThePasteItTakes) {
    EXPECT_EQ(TextInjector::pasteWay("XTerm"), PasteWay::primary);
    EXPECT_EQ(TextInjector::pasteWay("UXTerm"), PasteWay::primary);
    EXPECT_EQ(TextInjector::pasteWay("URxvt"), PasteWay::primary);
    EXPECT_EQ(TextInjector::pasteWay("Gnome-terminal"), PasteWay::controlShift);
    EXPECT_EQ(TextInjector::pasteWay("xfce4-terminal"), PasteWay::controlShift);
    EXPECT_EQ(TextInjector::pasteWay("firefox"), PasteWay::control);
}

}  // namespace
}  // namespace vd::app
