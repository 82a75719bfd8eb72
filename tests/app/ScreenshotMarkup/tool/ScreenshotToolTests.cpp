// The coordinator's road of a shot, its clipboard bookkeeping and hot keys,
// over fake desktop services.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <future>

#include "app/ScreenshotMarkup/ScreenshotTool.hpp"
#include "app/ScreenshotMarkup/view/EditorToolbar.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/app/ScreenshotMarkup/tool/UiPulse.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::shots {
namespace {

class FakeBoard : public Pasteboard {
public:
    std::int64_t changeCount() const override { return count; }
    bool writeImage(const std::string& p, const std::optional<std::string>&) override {
        if (refuse) return false;
        const vd::test::HeldClock copying;
        png = p;
        longestWriteMs = std::max(longestWriteMs, copying.elapsedMs());
        if (pulse) pulse->excuse(copying.elapsedMs());
        ++count;
        ++writes;
        return true;
    }
    // At once, as writeImage: a board that writes off the UI thread is the
    // desktop's, tested with it. While HOLD is set, each write waits in HELD
    // until land() lets it land.
    void writeImageLater(QObject*, SharedBytes p, SharedBytes, std::function<void(WriteOutcome)> done) override {
        if (hold) {
            held.push_back({std::move(p), std::move(done), ++asked});
            return;
        }
        done(p && writeImage(*p, std::nullopt) ? WriteOutcome::written : WriteOutcome::refused);
    }
    // Lands the held write INDEX as the desktop's board does: one asked
    // before a write that has landed is superseded.
    void land(std::size_t index) {
        Held write = std::move(held.at(index));
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
        if (write.ticket < landed) {
            write.done(WriteOutcome::superseded);
            return;
        }
        landed = write.ticket;
        write.done(write.png && writeImage(*write.png, std::nullopt) ? WriteOutcome::written : WriteOutcome::refused);
    }
    struct Held {
        SharedBytes png;
        std::function<void(WriteOutcome)> done;
        std::uint64_t ticket = 0;
    };
    bool hold = false;
    std::vector<Held> held;
    std::uint64_t asked = 0;
    std::uint64_t landed = 0;
    // The longest this board took to keep a copy, less any wait for a
    // processor, as the UI pulse counts: a huge shot's bytes take it a
    // while, as they take any clipboard.
    qint64 longestWriteMs = 0;
    // Told how long each copy took, which it leaves out of the UI's stillness.
    test::UiPulse* pulse = nullptr;
    std::int64_t count = 0;
    int writes = 0;
    bool refuse = false;
    std::string png;
};

class FakeCapturer : public Capturer {
public:
    Screenshot area(const DesktopRect& a) override {
        if (fail) throw std::runtime_error("grab refused");
        areas.push_back(a);
        if (next) return *std::exchange(next, std::nullopt);
        Screenshot shot = test::shotAt(1000 + static_cast<long long>(areas.size()));
        shot.pointSize = {static_cast<double>(a.width), static_cast<double>(a.height)};
        shot.image = test::solidImage(a.width, a.height, Qt::darkCyan);
        return shot;
    }
    Screenshot window(std::uint64_t) override { return area({0, 0, 40, 30}); }
    std::optional<DesktopRect> screenUnderPointer() override { return DesktopRect{0, 0, 64, 48}; }
    std::optional<std::string> unreadable() override { return why; }
    std::vector<DesktopRect> areas;
    std::optional<std::string> why;  // the desktop lets no picture be taken
    bool fail = false;
    std::optional<Screenshot> next;  // the next grab's picture, in place of a plain one
};

class FakeOverlay : public CaptureOverlay {
public:
    bool isOpen() const override { return static_cast<bool>(done); }
    void begin(std::function<void(OverlayOutcome)> d, const DesktopPicture* p) override {
        done = std::move(d);
        picture = p ? std::optional<DesktopPicture>(*p) : std::nullopt;
    }
    void finish(OverlayOutcome outcome) {
        auto d = std::move(done);
        done = nullptr;
        d(outcome);
    }
    std::function<void(OverlayOutcome)> done;
    std::optional<DesktopPicture> picture;
};

class FakeCard : public ThumbnailCard {
public:
    void present(const Screenshot&, const std::string& c, bool copied, std::function<void()> e) override {
        caption = c;
        check = copied;
        onEdit = std::move(e);
        ++shown;
    }
    void dismiss(bool) override { ++dismissed; }
    std::string caption;
    bool check = false;
    std::function<void()> onEdit;
    int shown = 0;
    int dismissed = 0;
};

class FakeEditors : public EditorWindows {
public:
    void open(std::shared_ptr<ScreenshotEditorModel> s, EditorActions a, std::function<void()> closed) override {
        session = std::move(s);
        actions = std::move(a);
        onClosed = std::move(closed);
        ++opened;
    }
    bool raise(const Uuid&) override {
        ++raised;
        return true;
    }
    std::shared_ptr<ScreenshotEditorModel> session;
    EditorActions actions;
    std::function<void()> onClosed;
    int opened = 0;
    int raised = 0;
};

class FakeHotKeys : public HotKeyRegistrar {
public:
    Result add(unsigned long keysym, unsigned modifiers, std::function<void()> onPress) override {
        if (taken == std::make_pair(keysym, modifiers)) return {std::nullopt, 10};
        keys[next] = std::move(onPress);
        return {next++, 0};
    }
    void remove(std::uint32_t id) override { keys.erase(id); }
    std::pair<unsigned long, unsigned> taken{0, 0};
    std::map<std::uint32_t, std::function<void()>> keys;
    std::uint32_t next = 1;
};

class ToolTest : public ::testing::Test {
protected:
    ToolTest() : library(vd::test::makeTempFolder("tool") / "screenshots") {
        ToolServices s;
        s.library = &library;
        s.pasteboard = &board;
        s.capturer = &capturer;
        s.overlay = &overlay;
        s.card = &card;
        s.editors = &editors;
        s.hotKeys = &hotKeys;
        s.playCaptureSound = [this] { ++sounds; };
        s.notify = [this](const std::string& title, const std::string&) { notices.push_back(title); };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        s.rememberOwnImage = [this](const std::string& digest) { digests.push_back(digest); };
        s.pauseMs = 1;
        s.settleMs = 30;
        tool = std::make_unique<ScreenshotTool>(std::move(s));
    }

    // A click on a library tile, and whether it copied within WAIT_MS.
    bool copyFromLibrary(const Uuid& id, int waitMs = 5000) {
        std::optional<bool> copied;
        library.onCopy(id, [&](bool ok) { copied = ok; });
        if (!QTest::qWaitFor([&] { return copied.has_value(); }, waitMs)) ADD_FAILURE() << "no answer";
        return copied.value_or(false);
    }

    void captureScreenAndWait() {
        const int before = card.shown + static_cast<int>(notices.size());
        tool->captureScreen();
        ASSERT_TRUE(QTest::qWaitFor([&] { return card.shown + static_cast<int>(notices.size()) > before; }, 5000));
    }

    ScreenshotLibrary library;
    FakeBoard board;
    FakeCapturer capturer;
    FakeOverlay overlay;
    FakeCard card;
    FakeEditors editors;
    FakeHotKeys hotKeys;
    int sounds = 0;
    std::vector<std::string> notices, logLines, digests;
    std::unique_ptr<ScreenshotTool> tool;
};

TEST_F(ToolTest, ACaptureIsStoredCopiedAndShown) {
    captureScreenAndWait();
    EXPECT_EQ(sounds, 1);
    EXPECT_GE(card.dismissed, 1);  // before the shot
    EXPECT_EQ(card.caption, "Copied to clipboard");
    EXPECT_TRUE(card.check);
    ASSERT_EQ(library.list().size(), 1u);
    ASSERT_EQ(tool->sessionCount(), 1);
    const auto& session = tool->sessions().back();
    EXPECT_EQ(session->clipboardToken, board.count);
    EXPECT_EQ(digests, std::vector<std::string>{crypto::sha256Hex(board.png)});
    library.drain();
    EXPECT_EQ(paths::readFile(library.directory() / session->shot().id.uuidString() / "original.png"), board.png);

    card.onEdit();
    EXPECT_EQ(editors.opened, 1);
    tool->editLastSession();
    EXPECT_EQ(editors.raised, 1);
}

TEST_F(ToolTest, FailuresAreToldAndLeaveNothingBehind) {
    board.refuse = true;
    captureScreenAndWait();
    EXPECT_EQ(card.caption, "Couldn't copy to clipboard");
    EXPECT_FALSE(card.check);
    EXPECT_EQ(logLines, std::vector<std::string>{"screenshots: render for clipboard failed"});
    // The editor's Copy says so too, and its session stays as it was: not
    // on the clipboard, nor on its way there.
    using State = ScreenshotEditorModel::ClipboardState;
    card.onEdit();
    ASSERT_TRUE(editors.session);
    EXPECT_EQ(editors.session->clipboardState(), State::behind);
    editors.actions.copy(*editors.session);
    VD_WAIT_EQ(editors.session->flash(), std::optional<std::string>("Couldn't copy to clipboard"), 5000);
    EXPECT_FALSE(editors.session->clipboardToken);
    EXPECT_EQ(editors.session->clipboardState(), State::behind);
    board.refuse = false;
    editors.actions.copy(*editors.session);
    VD_WAIT_EQ(editors.session->flash(), std::optional<std::string>("Copied"), 5000);
    EXPECT_EQ(editors.session->clipboardState(), State::current);
    logLines.resize(1);

    capturer.fail = true;
    captureScreenAndWait();
    EXPECT_EQ(notices, std::vector<std::string>{"Couldn't take the screenshot"});
    EXPECT_EQ(logLines.back(), "screenshots: capture failed: grab refused");
    EXPECT_EQ(library.list().size(), 1u);
}

// A desktop whose screen cannot be read is told of before anything is
// picked, and no picture of nothing is filed, copied or shown as the screen.
TEST_F(ToolTest, AScreenThatCannotBeReadIsToldAndNothingIsTaken) {
    capturer.why = "no way in";
    tool->captureArea();
    EXPECT_FALSE(overlay.isOpen());
    tool->captureScreen();
    QTest::qWait(50);
    EXPECT_TRUE(capturer.areas.empty());
    EXPECT_EQ(notices, (std::vector<std::string>{"Couldn't take the screenshot", "Couldn't take the screenshot"}));
    EXPECT_EQ(logLines.back(), "screenshots: capture failed: no way in");
    EXPECT_EQ(card.shown, 0);
    EXPECT_EQ(sounds, 0);
    EXPECT_EQ(board.writes, 0);
    EXPECT_TRUE(library.list().empty());
    // Once it can be read, the same commands take the shot.
    capturer.why.reset();
    captureScreenAndWait();
    EXPECT_EQ(library.list().size(), 1u);
}

TEST_F(ToolTest, TheOverlayPicksAndASecondRequestIsIgnored) {
    tool->captureArea();
    ASSERT_TRUE(overlay.isOpen());
    tool->captureScreen();  // ignored while the overlay is open
    overlay.finish({OverlayOutcome::Kind::area, {10, 20, 30, 40}, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.shown == 1; }, 5000));
    EXPECT_EQ(capturer.areas, (std::vector<DesktopRect>{{10, 20, 30, 40}}));
    tool->captureArea();
    overlay.finish({OverlayOutcome::Kind::cancelled, {}, 0});
    QTest::qWait(50);
    EXPECT_EQ(card.shown, 1);
}

TEST_F(ToolTest, SettledEditsFollowOnTheClipboardUntilSomeoneElseCopies) {
    captureScreenAndWait();
    auto session = tool->sessions().back();
    const int writes = board.writes;
    // Three quick edits copy once, after the quiet time.
    for (int i = 0; i < 3; ++i) session->add(test::markupOf(ArrowShape{{1, 1}, {20, 20.0 + i}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.writes == writes + 1; }, 5000));
    QTest::qWait(80);
    EXPECT_EQ(board.writes, writes + 1);
    library.drain();
    EXPECT_EQ(library.list()[0].markupCount, 3);

    // Someone else copies: the next edit leaves the clipboard alone.
    ++board.count;
    tool->applicationActivated();
    EXPECT_EQ(session->clipboardState(), ScreenshotEditorModel::ClipboardState::behind);
    session->add(test::markupOf(LineShape{{1, 1}, {30, 30}}));
    QTest::qWait(100);
    EXPECT_EQ(board.writes, writes + 1);
    // The editor's Copy takes it back, and edits follow again.
    tool->editLastSession();
    editors.actions.copy(*session);
    VD_WAIT_EQ(session->flash(), std::optional<std::string>("Copied"), 5000);
    EXPECT_EQ(session->clipboardState(), ScreenshotEditorModel::ClipboardState::current);
    // Finishing an edited shot copies again and says so on the card.
    editors.actions.finished(*session);
    VD_WAIT_EQ(card.caption, "Markup copied", 5000);
}

// The editor says "On your clipboard" only while the clipboard holds the
// shot as it is: from an edit until its copy lands it says the copy is on
// its way, also when a newer edit comes while that copy is handed over.
// Where someone else copied meanwhile, an edit copies nothing and says so.
TEST_F(ToolTest, AnEditsCopySaysItIsOnItsWayUntilItLands) {
    captureScreenAndWait();
    auto session = tool->sessions().back();
    ScreenshotEditorWindow editor(session, {});
    auto status = [&] { return editor.clipboardStatus()->text().toStdString(); };
    const std::string onClipboard = "On your clipboard";
    const std::string copying = "Copying to your clipboard…";
    EXPECT_EQ(status(), onClipboard);
    const std::string captured = board.png;
    board.hold = true;

    session->add(test::markupOf(ArrowShape{{1, 1}, {20, 20}}));
    EXPECT_EQ(status(), copying);
    VD_WAIT_EQ(board.held.size(), 1u, 5000);
    EXPECT_EQ(board.png, captured);
    EXPECT_EQ(status(), copying);
    session->add(test::markupOf(LineShape{{1, 1}, {30, 30}}));
    board.land(0);
    EXPECT_NE(board.png, captured);
    EXPECT_EQ(status(), copying) << "the first edit's copy landed, not the second's";
    VD_WAIT_EQ(board.held.size(), 1u, 5000);
    EXPECT_EQ(status(), copying);
    board.land(0);
    EXPECT_EQ(status(), onClipboard);
    EXPECT_EQ(digests.back(), crypto::sha256Hex(board.png));
    library.drain();
    EXPECT_EQ(library.list()[0].markupCount, 2);

    ++board.count;
    tool->applicationActivated();
    const std::string behind = "You copied something else — Done copies this";
    EXPECT_EQ(status(), behind);
    session->add(test::markupOf(LineShape{{2, 2}, {30, 30}}));
    EXPECT_EQ(status(), behind);
    QTest::qWait(100);
    EXPECT_TRUE(board.held.empty());
    EXPECT_EQ(status(), behind);
}

// A capture whose copy a later one overtakes (the user's edit of another
// shot, copied meanwhile) is kept and shows its card, which does not say it
// is on the clipboard; overtaken by a newer capture, that one's card shows.
TEST_F(ToolTest, ACaptureWhoseCopyIsOvertakenIsKeptAndShowsItsCard) {
    captureScreenAndWait();
    const auto first = tool->sessions().back();
    board.hold = true;
    int shown = card.shown;
    tool->captureScreen();
    VD_WAIT_EQ(board.held.size(), 1u, 5000);
    const auto second = tool->sessions().back();
    first->add(test::markupOf(ArrowShape{{1, 1}, {20, 20}}));
    VD_WAIT_EQ(board.held.size(), 2u, 5000);
    board.land(1);
    board.land(0);
    EXPECT_EQ(card.shown, shown + 1);
    EXPECT_EQ(card.caption, "In Screenshots, not copied");
    EXPECT_FALSE(card.check);
    EXPECT_EQ(library.list().size(), 2u);
    using State = ScreenshotEditorModel::ClipboardState;
    EXPECT_EQ(second->clipboardState(), State::behind);
    EXPECT_EQ(first->clipboardState(), State::current);
    card.onEdit();
    EXPECT_EQ(editors.session, second);

    shown = card.shown;
    tool->captureScreen();
    VD_WAIT_EQ(board.held.size(), 1u, 5000);
    tool->captureScreen();
    VD_WAIT_EQ(board.held.size(), 2u, 5000);
    board.land(1);
    board.land(0);
    EXPECT_EQ(card.shown, shown + 1);
    EXPECT_EQ(card.caption, "Copied to clipboard");
    EXPECT_TRUE(card.check);
    card.onEdit();
    EXPECT_EQ(editors.session, tool->sessions().back());
    EXPECT_EQ(library.list().size(), 4u);
}

// Two shots open at once: whichever the program copies last is the one on
// the clipboard, and the other's editor stops saying it is there.
TEST_F(ToolTest, OnlyTheShotCopiedLastSaysItIsOnTheClipboard) {
    using State = ScreenshotEditorModel::ClipboardState;
    captureScreenAndWait();
    const auto first = tool->sessions().back();
    captureScreenAndWait();
    const auto second = tool->sessions().back();
    EXPECT_EQ(second->clipboardState(), State::current);
    EXPECT_EQ(first->clipboardState(), State::behind);

    tool->edit(first);
    editors.actions.copy(*first);
    VD_WAIT_EQ(first->clipboardState(), State::current, 5000);
    EXPECT_EQ(second->clipboardState(), State::behind);

    EXPECT_TRUE(copyFromLibrary(second->shot().id));
    EXPECT_EQ(second->clipboardState(), State::current);
    EXPECT_EQ(first->clipboardState(), State::behind);

    // A desktop tool's shot taken from the clipboard is there; the others are not.
    ++board.count;
    Screenshot copied = test::shotAt(5000);
    tool->received(copied, false);
    EXPECT_EQ(tool->sessions().back()->clipboardState(), State::current);
    EXPECT_EQ(first->clipboardState(), State::behind);
    EXPECT_EQ(second->clipboardState(), State::behind);
}

TEST_F(ToolTest, SixSessionsAreKeptAndOlderOnesReopenFromTheLibrary) {
    for (int i = 0; i < 7; ++i) captureScreenAndWait();
    EXPECT_EQ(tool->sessionCount(), 6);
    const Uuid oldest = library.list().back().id;
    library.onEdit(oldest);
    VD_WAIT_TRUE(editors.session && editors.session->shot().id == oldest, 5000);
    EXPECT_EQ(tool->sessions().back()->shot().id, oldest);
    EXPECT_TRUE(copyFromLibrary(oldest));
    EXPECT_FALSE(copyFromLibrary(Uuid::random()));
}

// The card that tells "Markup copied" offers to mark the shot up again; it
// must still open once newer shots have pushed the shot out of the recent
// sessions and its editor window is gone.
TEST_F(ToolTest, TheMarkupCopiedCardReopensAShotNewerOnesPushedOut) {
    captureScreenAndWait();
    const Uuid first = tool->sessions().back()->shot().id;
    card.onEdit();
    ASSERT_EQ(editors.opened, 1);
    editors.session->add(test::markupOf(RectangleShape{{2, 2, 20, 10}}));
    for (int i = 0; i < 6; ++i) captureScreenAndWait();
    for (const auto& s : tool->sessions()) ASSERT_NE(s->shot().id, first);

    const EditorActions actions = editors.actions;
    const auto closed = editors.onClosed;
    actions.finished(*editors.session);
    VD_WAIT_EQ(card.caption, "Markup copied", 5000);
    editors.session.reset();  // the window is gone
    closed();
    card.onEdit();
    EXPECT_EQ(editors.opened, 2);
    ASSERT_TRUE(editors.session);
    EXPECT_EQ(editors.session->shot().id, first);
    EXPECT_EQ(editors.session->markups().size(), 1u);
}

// A shot far larger than the screen, with detail that does not compress to
// nothing.
Screenshot hugeShot() {
    Screenshot shot = test::shotAt(9000);
    QImage image(8000, 5000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = qRgb((x * 7) ^ y, (y * 3) + x, (x * y) >> 5);
    }
    shot.image = image;
    shot.pointSize = {8000, 5000};
    return shot;
}

// Taking in a huge shot a desktop tool saved, reopening it from the library
// and a settled edit of it are each seconds of work; none of it stands the
// UI thread still.
TEST_F(ToolTest, AHugeShotNeverStandsTheWindowStill) {
    const Screenshot shot = hugeShot();
    auto stillWhile = [&](const char* what, const std::function<void()>& start, const std::function<bool()>& done) {
        test::UiPulse pulse;
        start();
        VD_WAIT_TRUE(done(), 60000);
        const qint64 still = pulse.longestStill();
        const qint64 took = pulse.elapsed();
        std::printf("%s: %lld ms, the UI thread still at most %lld ms\n", what, static_cast<long long>(took),
                    static_cast<long long>(still));
        EXPECT_LT(still * 3, took) << what << ": the UI thread stood still for most of the work";
    };

    stillWhile(
        "taken in", [&] { tool->received(shot, true); }, [&] { return card.shown == 1; });
    EXPECT_EQ(card.caption, "Copied to clipboard");
    ASSERT_FALSE(board.png.empty());
    capturer.next = hugeShot();
    capturer.next->takenAt = test::shotAt(8000).takenAt;  // listed after the first
    stillWhile(
        "captured", [&] { tool->captureScreen(); }, [&] { return card.shown == 2; });
    EXPECT_EQ(card.caption, "Copied to clipboard");

    // Pushed out of the recent sessions, it opens from its stored files.
    for (int i = 0; i < 6; ++i) captureScreenAndWait();
    library.drain();
    // The editor opens once the shot is decoded; its clipboard forms, which
    // take as long again to make, follow.
    const int writesBefore = board.writes;
    int writesAtOpening = -1;
    stillWhile(
        "opened from the library", [&] { library.onEdit(shot.id); },
        [&] {
            if (writesAtOpening < 0 && editors.session && editors.session->shot().id == shot.id)
                writesAtOpening = board.writes;
            return writesAtOpening >= 0 && board.writes > writesBefore;
        });
    EXPECT_EQ(writesAtOpening, writesBefore) << "the editor waited for the shot's copy";
    ASSERT_EQ(editors.session->shot().image.size(), QSize(8000, 5000));

    auto session = editors.session;
    const int writes = board.writes;
    stillWhile(
        "a settled edit", [&] { session->add(test::markupOf(ArrowShape{{100, 100}, {4000, 2500}})); },
        [&] { return board.writes == writes + 1; });
    library.drain();
    EXPECT_EQ(library.list()[0].markupCount, 1);

    std::optional<bool> copiedAgain;
    stillWhile(
        "copied again from its tile",
        [&] { library.onCopy(shot.id, [&](bool copied) { copiedAgain = copied; }); },
        [&] { return copiedAgain.has_value(); });
    EXPECT_EQ(copiedAgain, std::optional<bool>(true));
    EXPECT_LE(std::max(library.list()[0].preview.width(), library.list()[0].preview.height()),
              ScreenshotLibrary::kPreviewSide);
}

TEST_F(ToolTest, HotKeysFollowTheSettingAndATakenOneIsLogged) {
    hotKeys.taken = {0x34, (1u << 0) | (1u << 6)};  // Shift+Super+4 held by another client
    EXPECT_FALSE(tool->shortcutsEnabled());
    EXPECT_FALSE(tool->shortcutRegistered(false));
    tool->setShortcutsEnabled(true);
    EXPECT_TRUE(tool->shortcutsEnabled());
    EXPECT_EQ(hotKeys.keys.size(), 3u);
    EXPECT_FALSE(tool->shortcutRegistered(true));
    EXPECT_TRUE(tool->shortcutRegistered(false));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0].rfind("screenshots: hot key 21/768 not registered (10)", 0), 0u);
    // Shift+Super+3 still captures (its press arrives from the key thread).
    hotKeys.keys.begin()->second();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.shown == 1; }, 5000));
    // Still held: asking again changes nothing and logs nothing more.
    tool->retryRefusedShortcuts();
    EXPECT_EQ(hotKeys.keys.size(), 3u);
    EXPECT_FALSE(tool->shortcutRegistered(true));
    // The desktop lets go: the key becomes ours, once.
    hotKeys.taken = {0, 0};
    tool->retryRefusedShortcuts();
    tool->retryRefusedShortcuts();
    EXPECT_EQ(hotKeys.keys.size(), 4u);
    EXPECT_TRUE(tool->shortcutRegistered(true));
    EXPECT_EQ(logLines.size(), 1u);
    tool->setShortcutsEnabled(false);
    EXPECT_TRUE(hotKeys.keys.empty());
    EXPECT_FALSE(tool->shortcutsEnabled());
    EXPECT_FALSE(tool->shortcutRegistered(true));
    EXPECT_FALSE(tool->shortcutRegistered(false));
    tool->retryRefusedShortcuts();  // off: nothing is asked for
    EXPECT_TRUE(hotKeys.keys.empty());
    tool->setWatcherEnabled(false);
    EXPECT_GE(card.dismissed, 2);
}


// The menu names Shift+Super+4 and Shift+Super+3: each capture's key counts
// as ours by that key alone, whichever other key another client holds.
TEST_F(ToolTest, EachCapturesNamedKeyIsOursOnlyWhenNoOneElseHoldsIt) {
    constexpr unsigned shift = 1u << 0, control = 1u << 2, super = 1u << 6;
    struct Case {
        const char* held;
        std::pair<unsigned long, unsigned> taken;
        bool area;
        bool screen;
    };
    const Case cases[] = {
        {"nothing", {0, 0}, true, true},
        {"Shift+Super+4", {0x34, shift | super}, false, true},
        {"Shift+Super+3", {0x33, shift | super}, true, false},
        {"Control+Shift+Super+4", {0x34, control | shift | super}, true, true},
        {"Control+Shift+Super+3", {0x33, control | shift | super}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        hotKeys.taken = c.taken;
        tool->setShortcutsEnabled(true);
        EXPECT_EQ(tool->shortcutRegistered(true), c.area);
        EXPECT_EQ(tool->shortcutRegistered(false), c.screen);
        tool->setShortcutsEnabled(false);
    }

    // With no key registrar (no desktop to ask), turned on holds nothing.
    ToolServices none;
    none.library = &library;
    ScreenshotTool keyless(std::move(none));
    keyless.setShortcutsEnabled(true);
    EXPECT_TRUE(keyless.shortcutsEnabled());
    EXPECT_FALSE(keyless.shortcutRegistered(true));
    EXPECT_FALSE(keyless.shortcutRegistered(false));
}

// A shot of 12000 × 8000 single-pixel checks, as a desktop tool's of many
// screens: its tile's picture is made when it is added and on every
// settled edit, and each costs a tenth of a second or more. None of it is
// made on the UI thread; overlapping edits end with the newest on the
// tile, never an older one after it.
TEST_F(ToolTest, AHugeShotsTileIsMadeWhileTheUiThreadStaysFree) {
    Screenshot shot = test::shotAt(9500);
    shot.image = test::checks(12000, 8000);
    shot.pointSize = {12000, 8000};
    // The tile's colour at a point of the shot.
    auto tileAt = [&](double x, double y) {
        const QImage& preview = library.list().at(0).preview;
        return preview.pixelColor(static_cast<int>(x / 12000 * preview.width()),
                                  static_cast<int>(y / 8000 * preview.height()));
    };
    auto marked = [](const QColor& c) { return c.red() - c.blue() > 25; };

    test::UiPulse pulse;
    tool->received(shot, false);
    VD_WAIT_TRUE(!library.list().empty() && !library.list()[0].preview.isNull(), 20000);
    EXPECT_LE(std::max(library.list()[0].preview.width(), library.list()[0].preview.height()),
              ScreenshotLibrary::kPreviewSide);
    EXPECT_NEAR(tileAt(3000, 2000).red(), 128, 12) << "the checks show as a pattern";

    // Two edits, the second made while the first is being rendered: the
    // tile ends with both, and stays so.
    auto session = tool->sessions().back();
    session->add(test::markupOf(HighlightShape{{500, 500, 4000, 3000}}, MarkupColor::red));
    QTest::qWait(60);
    session->add(test::markupOf(HighlightShape{{7000, 4500, 4000, 3000}}, MarkupColor::red));
    VD_WAIT_TRUE(library.list()[0].markupCount == 2 && marked(tileAt(9000, 6000)), 30000);
    EXPECT_TRUE(marked(tileAt(2500, 2000)));
    EXPECT_FALSE(marked(tileAt(9000, 2000)));
    QTest::qWait(1500);
    // Read before the drain, which waits for the library's queue on this
    // thread itself, as the program never does.
    const qint64 still = pulse.longestStill();
    const qint64 again = pulse.stillButOnce();
    const qint64 elapsed = pulse.elapsed();
    library.drain();
    EXPECT_EQ(library.list()[0].markupCount, 2);
    EXPECT_TRUE(marked(tileAt(9000, 6000))) << "an older rendering came after the newest";

    std::printf("added and edited twice in %lld ms, the UI thread still at most %lld ms, %lld but once%s\n",
                static_cast<long long>(elapsed), static_cast<long long>(still), static_cast<long long>(again),
                vd::test::runQueueWaitKnown() ? "" : " (waits for a processor counted: the kernel does not say them)");
    // Three pictures are made (the shot's and two edits'): on the UI thread
    // any one would stand it still. Where the kernel does not say how long
    // the thread waited for a processor, one stretch is the machine's.
    EXPECT_LT(vd::test::runQueueWaitKnown() ? still : again, 60) << "the UI thread made a picture of the huge shot";
}

// A huge shot of noise, whose PNG is some 140 MB: the program knows its own
// copies by their digest, and hashing that many bytes (or handing them back
// to the system) on the UI thread stands the window still for a tenth of a
// second. Taken in, edited, finished and copied again from its tile, the
// window keeps answering; each copy is still known as the program's own.
TEST_F(ToolTest, AHugeShotsCopiesAreKnownAsOurOwnWhileTheUiThreadStaysFree) {
    Screenshot shot = test::shotAt(9700);
    QImage noise(12000, 4000, QImage::Format_RGB32);
    std::uint32_t state = 2463534242u;
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = 0xFF000000u | (state & 0xFFFFFFu);
        }
    }
    shot.image = noise;
    shot.pointSize = {12000, 4000};
    // Hashed aside, so the check does not stand the UI thread still itself.
    auto lastIsOurs = [&] {
        auto digest = std::async(std::launch::async, [png = &board.png] { return crypto::sha256Hex(*png); });
        const bool hashed = QTest::qWaitFor(
            [&] { return digest.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        return hashed && !digests.empty() && digests.back() == digest.get();
    };

    test::UiPulse pulse;
    board.pulse = &pulse;
    tool->received(shot, true);
    VD_WAIT_EQ(card.shown, 1, 60000);
    EXPECT_GT(board.png.size(), 100u << 20);
    EXPECT_TRUE(lastIsOurs());
    auto session = tool->sessions().back();
    int writes = board.writes;
    session->add(test::markupOf(ArrowShape{{100, 100}, {6000, 2000}}));
    VD_WAIT_EQ(board.writes, writes + 1, 60000);
    EXPECT_TRUE(lastIsOurs());
    tool->editLastSession();
    writes = board.writes;
    editors.actions.finished(*session);
    VD_WAIT_EQ(card.caption, "Markup copied", 60000);
    EXPECT_EQ(board.writes, writes + 1);
    EXPECT_TRUE(lastIsOurs());
    // (Not drained: the copy from the tile waits for the stored files on the
    // library's queue, and waiting here would stand the UI thread still.)
    // The copy waits for the shot's files, some 140 MB of PNG each, to be
    // stored first: about 6 s on two busy cores.
    EXPECT_TRUE(copyFromLibrary(shot.id, 60000));
    EXPECT_TRUE(lastIsOurs());

    const qint64 still = pulse.longestStill();
    const qint64 again = pulse.stillButOnce();
    board.pulse = nullptr;
    std::printf("taken in, edited, finished and copied again in %lld ms, the UI thread still at most %lld ms, "
                "%lld but once, besides the board's own copies (the longest %lld ms)\n",
                static_cast<long long>(pulse.elapsed()), static_cast<long long>(still),
                static_cast<long long>(again), static_cast<long long>(board.longestWriteMs));
    // Four copies are made, and a hash or a release on the UI thread would
    // stand it still at each. A virtual machine's host may take the
    // processor from a thread that seems to run, as the kernel's count of
    // waits does not say: one stretch may be the machine's.
    EXPECT_LT(again, 60) << "the UI thread hashed or let go of the huge shot's PNG";
}

// The part of a picture of the whole desktop an area covers, at the
// picture's own scale: pixels where the desktop's points lie.
TEST(CutFromDesktop, TakesTheAreasPixelsAtThePicturesScale) {
    // A desktop of 100 × 50 points, pictured at 2 pixels a point, whose
    // left screen lies left of the primary one (x from -40).
    QImage image(200, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) image.setPixel(x, y, qRgb(x, y, 0));
    const Screenshot whole{Uuid::random(), image, {100, 50}, std::nullopt, Clock::time_point(std::chrono::seconds(7))};
    const DesktopRect desktop{-40, 0, 100, 50};
    struct Case {
        DesktopRect area;
        QRect pixels;  // expected, in the picture
        Size points;
    };
    const std::vector<Case> cases{
        {{-40, 0, 100, 50}, {0, 0, 200, 100}, {100, 50}},  // the whole desktop
        {{-30, 5, 20, 10}, {20, 10, 40, 20}, {20, 10}},
        {{0, 0, 1, 1}, {80, 0, 2, 2}, {1, 1}},
        {{50, 40, 30, 30}, {180, 80, 20, 20}, {10, 10}},  // partly off: the rest is dropped
    };
    for (const auto& c : cases) {
        const Screenshot cut = cutFromDesktop(whole, desktop, c.area);
        EXPECT_EQ(cut.image.size(), c.pixels.size()) << c.area.x << "," << c.area.y;
        EXPECT_EQ(cut.image.pixel(0, 0), image.pixel(c.pixels.topLeft())) << c.area.x << "," << c.area.y;
        EXPECT_EQ(cut.pointSize, c.points);
        EXPECT_EQ(cut.takenAt, whole.takenAt);
        EXPECT_NE(cut.id, whole.id);
    }
    EXPECT_THROW(cutFromDesktop(whole, desktop, {70, 0, 10, 10}), std::runtime_error);
    EXPECT_THROW(cutFromDesktop(whole, desktop, {0, 0, 0, 10}), std::runtime_error);
}

// A desktop that gives only pictures of the whole desktop (its screenshot
// portal): no area is read after the pick, no window is offered.
class WholeDesktopCapturer : public Capturer {
public:
    Screenshot area(const DesktopRect& a) override {
        areas.push_back(a);
        throw std::runtime_error("not read here");
    }
    Screenshot window(std::uint64_t) override { throw std::runtime_error("no windows here"); }
    std::optional<DesktopRect> screenUnderPointer() override { return std::nullopt; }
    bool wholeDesktopOnly() const override { return true; }
    DesktopRect desktopPoints() override { return {0, 0, 64, 48}; }
    Screenshot wholeDesktop(const DesktopRect& points) override {
        ++pictures;
        asked = points;
        if (cancel) throw CaptureCancelled("the user said no");
        if (fail) throw std::runtime_error(*fail);
        QImage image = test::solidImage(128, 96, Qt::darkCyan);
        for (int y = 20; y < 40; ++y)
            for (int x = 40; x < 80; ++x) image.setPixelColor(x, y, Qt::red);
        return Screenshot{Uuid::random(), image, {64, 48}, std::nullopt, Clock::now()};
    }
    std::vector<DesktopRect> areas;
    int pictures = 0;
    DesktopRect asked;
    bool cancel = false;
    std::optional<std::string> fail;
};

class WholeDesktopTest : public ToolTest {
protected:
    WholeDesktopTest() {
        // The first tool lets go of the library before this one takes it.
        tool.reset();
        ToolServices s;
        s.library = &library;
        s.pasteboard = &board;
        s.capturer = &whole;
        s.overlay = &overlay;
        s.card = &card;
        s.editors = &editors;
        s.playCaptureSound = [this] { ++sounds; };
        s.notify = [this](const std::string& title, const std::string&) { notices.push_back(title); };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        s.pauseMs = 1;
        tool = std::make_unique<ScreenshotTool>(std::move(s));
    }
    WholeDesktopCapturer whole;
};

TEST_F(WholeDesktopTest, AnAreaIsCutFromThePictureTakenBeforeTheOverlayOpens) {
    tool->captureArea();
    EXPECT_EQ(whole.pictures, 0);  // the card leaves the screen first
    tool->captureArea();            // a second request while the picture is taken
    VD_WAIT_TRUE(overlay.isOpen(), 5000);
    EXPECT_EQ(whole.pictures, 1);
    EXPECT_EQ(whole.asked, (DesktopRect{0, 0, 64, 48}));
    // The overlay shows the picture, and offers areas of it only.
    ASSERT_TRUE(overlay.picture);
    EXPECT_EQ(overlay.picture->image.size(), QSize(128, 96));
    EXPECT_EQ(overlay.picture->points, (DesktopRect{0, 0, 64, 48}));
    tool->captureArea();  // ignored while it is open
    EXPECT_EQ(whole.pictures, 1);
    overlay.finish({OverlayOutcome::Kind::area, {99, 99, 9, 9}, 0, {20, 10, 20, 10}});
    VD_WAIT_TRUE(card.shown == 1, 5000);
    EXPECT_TRUE(whole.areas.empty());
    EXPECT_EQ(sounds, 1);
    const auto& shot = tool->sessions().back()->shot();
    EXPECT_EQ(shot.pointSize, (Size{20, 10}));
    EXPECT_EQ(shot.image.size(), QSize(40, 20));
    EXPECT_EQ(shot.image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shot.image.pixelColor(39, 19), QColor(Qt::red));

    // A screen shot is the whole picture.
    captureScreenAndWait();
    EXPECT_EQ(tool->sessions().back()->shot().image.size(), QSize(128, 96));
    EXPECT_EQ(whole.pictures, 2);
}

TEST_F(WholeDesktopTest, ACancelIsSilentAndAFailureIsToldBeforeAnyOverlay) {
    whole.cancel = true;
    tool->captureArea();
    VD_WAIT_TRUE(whole.pictures == 1, 5000);
    QTest::qWait(50);
    EXPECT_FALSE(overlay.isOpen());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(logLines, std::vector<std::string>{"screenshots: capture cancelled: the user said no"});

    whole.cancel = false;
    whole.fail = "no portal";
    tool->captureArea();
    VD_WAIT_TRUE(!notices.empty(), 5000);
    EXPECT_FALSE(overlay.isOpen());
    EXPECT_EQ(notices, std::vector<std::string>{"Couldn't take the screenshot"});
    EXPECT_EQ(logLines.back(), "screenshots: capture failed: no portal");
    EXPECT_EQ(card.shown, 0);
    EXPECT_TRUE(library.list().empty());
    // Nothing is left waiting: the next request takes its picture.
    whole.fail.reset();
    tool->captureArea();
    VD_WAIT_TRUE(overlay.isOpen(), 5000);
    overlay.finish({OverlayOutcome::Kind::cancelled, {}, 0, {}});
    QTest::qWait(50);
    EXPECT_EQ(card.shown, 0);
}

}  // namespace
}  // namespace vd::app::shots
