// The clipboard on the private X server as other clients make it: a write
// the server refuses, and owners that answer a read slowly, never, or with
// more than any screenshot holds. Compiled alone: Xlib's macros would break
// the Qt headers of the files that share a unity batch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "app/ScreenshotMarkup/DesktopServices.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotWatcher.hpp"
#include "app/ScreenshotMarkup/view/EditorToolbar.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/input/Input.hpp"
#include "tests/app/ScreenshotMarkup/tool/UiPulse.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace vd::app::shots {
namespace {

using namespace std::chrono_literals;

// Another client that owns the CLIPBOARD and answers requests for
// image/png as ANSWER says, on a thread and a connection of its own.
class ClipboardOwner {
public:
    enum class Answer {
        bytes,        // the bytes in one property
        pieces,       // the bytes in 64 KiB pieces (INCR), then the empty end
        never,        // no answer at all
        hugeAnnounced,  // pieces, announcing 1 GiB
        endless,      // pieces without end, announcing a small size
        dribble,      // a few bytes every 300 ms without end
        textOnly,     // offers text, refuses images
    };

    explicit ClipboardOwner(Answer answer, std::string bytes = {}) : answer_(answer), bytes_(std::move(bytes)) {
        d_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        png_ = XInternAtom(d_, "image/png", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        incr_ = XInternAtom(d_, "INCR", False);
        text_ = XInternAtom(d_, "UTF8_STRING", False);
        XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        stop_ = true;
        thread_.join();
        XDestroyWindow(d_, window_);
        XCloseDisplay(d_);
    }
    bool owns() {
        std::lock_guard guard(mutex_);
        return XGetSelectionOwner(d_, clipboard_) == window_;
    }
    // How many times a reader has asked for the image.
    int asked() const { return asked_; }

private:
    void serve() {
        while (!stop_) {
            {
                std::lock_guard guard(mutex_);
                while (XPending(d_) > 0) {
                    XEvent e;
                    XNextEvent(d_, &e);
                    if (e.type == SelectionRequest) answer(e.xselectionrequest);
                    if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete && e.xproperty.window == to_ &&
                        e.xproperty.atom == property_) {
                        nextPiece();
                    }
                }
            }
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }

    void notify(const XSelectionRequestEvent& r, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = property;
        reply.xselection.time = r.time;
        XSendEvent(d_, r.requestor, False, 0, &reply);
        XFlush(d_);
    }

    void answer(const XSelectionRequestEvent& r) {
        if (r.target == targets_) {
            const Atom offered[] = {targets_, answer_ == Answer::textOnly ? text_ : png_};
            XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            notify(r, r.property);
            return;
        }
        if (r.target == png_) ++asked_;
        if (r.target != png_ || answer_ == Answer::textOnly) {
            notify(r, None);
            return;
        }
        switch (answer_) {
            case Answer::never: return;
            case Answer::bytes:
                XChangeProperty(d_, r.requestor, r.property, png_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes_.data()), static_cast<int>(bytes_.size()));
                notify(r, r.property);
                return;
            default: break;
        }
        // In pieces: say the size, then a piece each time the reader deletes
        // the one before.
        to_ = r.requestor;
        property_ = r.property;
        sent_ = 0;
        XSelectInput(d_, to_, PropertyChangeMask);
        const long announced = answer_ == Answer::hugeAnnounced ? (1l << 30) : 1000;
        const long size = answer_ == Answer::pieces ? static_cast<long>(bytes_.size()) : announced;
        XChangeProperty(d_, to_, property_, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                        1);
        notify(r, property_);
    }

    void nextPiece() {
        std::string piece;
        switch (answer_) {
            case Answer::pieces:
                piece = bytes_.substr(std::min(sent_, bytes_.size()), 64 << 10);
                sent_ += piece.size();
                break;
            case Answer::dribble:
                std::this_thread::sleep_for(300ms);
                piece.assign(16, 'x');
                break;
            default: piece.assign(64 << 10, 'x'); break;
        }
        XChangeProperty(d_, to_, property_, png_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        XFlush(d_);
    }

    Answer answer_;
    std::string bytes_;
    Display* d_ = nullptr;
    Window window_ = 0;
    Atom clipboard_, png_, targets_, incr_, text_;
    Window to_ = 0;
    Atom property_ = 0;
    std::size_t sent_ = 0;
    std::atomic<int> asked_{0};
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no private X server";
    }
};

TEST_F(ClipboardTest, AReadKeepsToItsBoundsWhateverTheOwnerDoes) {
    const std::string image = test::png(300, 200, std::nullopt);
    std::string large(300 << 10, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
    struct Case {
        const char* name;
        ClipboardOwner::Answer answer;
        std::string bytes;
        std::size_t max;
        std::chrono::milliseconds timeout;
        std::optional<std::string> data;
        std::string error;
    };
    using A = ClipboardOwner::Answer;
    const Case cases[] = {
        {"in one property", A::bytes, image, 1 << 20, 2s, image, ""},
        {"in pieces", A::pieces, large, 1 << 20, 5s, large, ""},
        {"text only", A::textOnly, "", 1 << 20, 2s, std::nullopt, ""},
        {"too large at once", A::bytes, large, 100 << 10, 2s, std::nullopt,
         "the clipboard's image/png is larger than 102400 bytes"},
        {"announced too large", A::hugeAnnounced, "", 1 << 20, 5s, std::nullopt,
         "the clipboard's image/png is larger than 1 MB"},
        {"pieces without end", A::endless, "", 1 << 20, 5s, std::nullopt,
         "the clipboard's image/png is larger than 1 MB"},
        {"no answer", A::never, "", 1 << 20, 800ms, std::nullopt, "the clipboard's owner did not answer within 800 ms"},
        {"dribbling", A::dribble, "", 1 << 20, 1s, std::nullopt,
         "the clipboard's owner did not send its image/png within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardOwner owner(c.answer, c.bytes);
        QElapsedTimer clock;
        clock.start();
        const auto read = input::readClipboard("image/png", c.max, c.timeout);
        EXPECT_LT(clock.elapsed(), c.timeout.count() + 500);
        EXPECT_EQ(read.error, c.error);
        ASSERT_EQ(read.data.has_value(), c.data.has_value());
        if (c.data) {
            EXPECT_TRUE(*read.data == *c.data) << read.data->size() << " bytes read";
        }
    }
}

// The watcher of the desktop's screenshots reads another program's
// clipboard image whenever it changes: an owner that hangs must not hang
// the program with it, nor one that sends without end fill its memory.
TEST_F(ClipboardTest, AHungOrBoundlessOwnerLeavesTheProgramFreeAndTheNextShotIsTaken) {
    ToolkitPasteboard board;
    ScreenshotWatcher watcher(board, {});
    std::vector<Screenshot> taken;
    std::vector<std::string> logged;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.log = [&](const std::string& line) { logged.push_back(line); };
    watcher.setEnabled(true);

    // The UI thread's longest stall while the owner does not answer.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceTick.restart());
    });
    ticker.start(20);
    {
        ClipboardOwner hung(ClipboardOwner::Answer::never);
        VD_WAIT_TRUE(!logged.empty(), int(ToolkitPasteboard::kReadTimeout.count()) + 3000);
    }
    ticker.stop();
    EXPECT_LT(longestStall, 1000) << "the UI thread waited for the clipboard's owner";
    EXPECT_EQ(logged[0], "screenshots: clipboard image not read: the clipboard's owner did not answer within 5 s");
    {
        ClipboardOwner huge(ClipboardOwner::Answer::hugeAnnounced);
        VD_WAIT_TRUE(logged.size() == 2, 5000);
    }
    EXPECT_EQ(logged[1], "screenshots: clipboard image not read: the clipboard's image/png is larger than 256 MB");
    EXPECT_TRUE(taken.empty());

    // The line above may have come from a read that began after the owner
    // of 1 GiB had taken the clipboard (the read of the change before it),
    // and the read of its own change then finds it again, or finds it going
    // away. Whatever the order, the shot is taken and every line is about
    // the owners that failed.
    const std::string shot = test::png(40, 30, "Screenshot");
    ClipboardOwner desktop(ClipboardOwner::Answer::bytes, shot);
    VD_WAIT_TRUE(taken.size() == 1, int(ToolkitPasteboard::kReadTimeout.count()) + 5000);
    EXPECT_EQ(taken[0].pointSize, (Size{40, 30}));
    for (std::size_t i = 2; i < logged.size(); ++i)
        EXPECT_TRUE(logged[i] == logged[0] || logged[i] == logged[1]) << logged[i];
}

// An owner that goes away while it is asked for its image never answers:
// the read must not wait out its deadline, or a shot copied just then is
// taken seconds late.
TEST_F(ClipboardTest, AReadOfAnOwnerThatGoesAwayEndsAtOnceAndTheNextShotIsTaken) {
    ToolkitPasteboard board;
    ScreenshotWatcher watcher(board, {});
    std::vector<Screenshot> taken;
    std::vector<std::string> logged;
    watcher.onCapture = [&](const Screenshot& s) { taken.push_back(s); };
    watcher.log = [&](const std::string& line) { logged.push_back(line); };
    watcher.setEnabled(true);

    auto leaving = std::make_unique<ClipboardOwner>(ClipboardOwner::Answer::never);
    VD_WAIT_TRUE(leaving->asked() > 0, 5000);
    leaving.reset();
    QElapsedTimer clock;
    clock.start();
    const std::string shot = test::png(40, 30, "Screenshot");
    ClipboardOwner desktop(ClipboardOwner::Answer::bytes, shot);
    VD_WAIT_TRUE(taken.size() == 1, int(ToolkitPasteboard::kReadTimeout.count()) + 3000);
    EXPECT_LT(clock.elapsed(), 2500) << "the read waited for the owner that had gone";
    EXPECT_EQ(taken[0].pointSize, (Size{40, 30}));
    // An owner that went away is no failure to report.
    EXPECT_TRUE(logged.empty()) << logged.front();
}

// The toolkit asks for the CLIPBOARD with the time of the last event it
// handled; the server refuses that ask when another client took the
// CLIPBOARD since. Nothing is copied then, and the write must say so.
TEST_F(ClipboardTest, AWriteTheServerRefusesIsNotReportedDone) {
    if (vd::test::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    ToolkitPasteboard board;
    const std::string first = test::png(20, 10, std::nullopt, 72, Qt::green);
    ASSERT_TRUE(board.writeImage(first, std::nullopt));
    const std::int64_t before = board.changeCount();

    std::this_thread::sleep_for(50ms);  // the other client's time is later
    ClipboardOwner other(ClipboardOwner::Answer::textOnly);
    const std::string second = test::png(20, 10, std::nullopt, 72, Qt::blue);
    EXPECT_FALSE(board.writeImage(second, std::nullopt)) << "a write that did not take was reported done";
    EXPECT_TRUE(other.owns());
    // The other client's copy counts as one change; the refused write none.
    VD_WAIT_EQ(board.changeCount(), before + 1, 3000);
    QTest::qWait(200);
    EXPECT_EQ(board.changeCount(), before + 1);
}

// The dictation's paste writes its text through the same toolkit
// clipboard, under the same owner as the copied image: the count must move
// all the same, or a later edit of the shot would be copied over the text
// left there. The tool's own writes, and time alone, move it by one and
// none.
TEST_F(ClipboardTest, TheDictationsTextLeftOnTheClipboardMovesTheCount) {
    ToolkitPasteboard board;
    ASSERT_TRUE(board.writeImage(test::png(20, 10, std::nullopt), std::nullopt));
    const std::int64_t token = board.changeCount();
    QTest::qWait(200);  // the server's notice of the write comes and goes
    EXPECT_EQ(board.changeCount(), token);

    QGuiApplication::clipboard()->setText(QStringLiteral("dictated"), QClipboard::Clipboard);
    VD_WAIT_TRUE(board.changeCount() != token, 3000);
    QTest::qWait(200);
    const std::int64_t afterText = board.changeCount();

    ASSERT_TRUE(board.writeImage(test::png(20, 10, std::nullopt, 72, Qt::blue), std::nullopt));
    EXPECT_EQ(board.changeCount(), afterText + 1);
    QTest::qWait(200);
    EXPECT_EQ(board.changeCount(), afterText + 1);
}

// Once the toolkit has seen the other client's change, a write takes
// again, and other programs read exactly the bytes written.
TEST_F(ClipboardTest, AWriteAfterAnotherClientsCopyTakesAndReadsBack) {
    if (vd::test::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    ToolkitPasteboard board;
    ASSERT_TRUE(board.writeImage(test::png(8, 8, std::nullopt), std::nullopt));
    {
        std::this_thread::sleep_for(50ms);
        ClipboardOwner other(ClipboardOwner::Answer::textOnly);
        QTest::qWait(300);  // the toolkit hears of the new owner
    }
    const std::string png = test::png(20, 10, std::nullopt, 72, Qt::blue);
    ASSERT_TRUE(board.writeImage(png, std::nullopt));
    // Read by another client while the toolkit serves it.
    auto back = std::async(std::launch::async,
                           [] { return vd::test::runCommand("xclip -selection clipboard -t image/png -o"); });
    VD_WAIT_TRUE(back.wait_for(0s) == std::future_status::ready, 10000);
    EXPECT_TRUE(back.get() == png);
}

// What another client pastes of TYPE, by its SHA-256, read while the
// toolkit serves it from this thread's loop.
std::string pastedDigest(const std::string& type) {
    auto back = std::async(std::launch::async, [type] {
        return vd::test::runCommand("xclip -selection clipboard -t " + type + " -o | sha256sum").substr(0, 64);
    });
    if (!QTest::qWaitFor([&] { return back.wait_for(0s) == std::future_status::ready; }, 60000)) return "(no answer)";
    return back.get();
}

// A huge shot's copy is some 140 MB of PNG and 190 MB of TIFF: handed to
// the toolkit on the UI thread, the bytes would stand the window still for
// a tenth of a second. Another client pastes exactly the bytes written; of
// two copies asked for back to back, the later one is what stays, though
// the earlier, larger one takes longer to hand over.
TEST_F(ClipboardTest, AHugeCopyLeavesTheWindowFreeAndIsPastedWholeInTheOrderAsked) {
    if (vd::test::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    using Outcome = Pasteboard::WriteOutcome;
    ToolkitPasteboard board;
    auto png = std::make_shared<const std::string>(test::noiseBytes(140u << 20, 1));
    auto tiff = std::make_shared<const std::string>(test::noiseBytes(190u << 20, 2));
    // Copied twice, the window's stillest copy counted: the machine's host
    // may stand any process still once, where handing the bytes over on the
    // UI thread would stand it still at each copy.
    qint64 still = std::numeric_limits<qint64>::max();
    for (int copy = 0; copy < 2; ++copy) {
        std::optional<Outcome> outcome;
        test::UiPulse pulse;
        board.writeImageLater(nullptr, png, tiff, [&](Outcome o) { outcome = o; });
        VD_WAIT_TRUE(outcome, 60000);
        still = std::min(still, pulse.longestStill());
        EXPECT_EQ(*outcome, Outcome::written);
    }
    EXPECT_LT(still, 60) << "the UI thread handed the huge shot's bytes over itself";
    EXPECT_EQ(pastedDigest("image/png"), crypto::sha256Hex(*png));
    EXPECT_EQ(pastedDigest("image/tiff"), crypto::sha256Hex(*tiff));

    std::optional<Outcome> first, second;
    const auto small = std::make_shared<const std::string>(test::png(20, 10, std::nullopt, 72, Qt::blue));
    board.writeImageLater(nullptr, std::make_shared<const std::string>(test::noiseBytes(140u << 20, 3)), nullptr,
                          [&](Outcome o) { first = o; });
    board.writeImageLater(nullptr, small, nullptr, [&](Outcome o) { second = o; });
    VD_WAIT_TRUE(first && second, 60000);
    EXPECT_EQ(*second, Outcome::written);
    EXPECT_EQ(pastedDigest("image/png"), crypto::sha256Hex(*small)) << "an older copy landed after a newer one";
}

// A shot far larger than the screen whose picture compresses as a busy
// desktop's does: its rendering and encodings take seconds to make.
Screenshot hugeGradientShot() {
    Screenshot shot{Uuid::random(), QImage(8000, 5000, QImage::Format_RGB32), {8000, 5000}, std::nullopt,
                    Clock::time_point(std::chrono::seconds(9000))};
    for (int y = 0; y < shot.image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shot.image.scanLine(y));
        for (int x = 0; x < shot.image.width(); ++x) line[x] = qRgb((x * 7) ^ y, (y * 3) + x, (x * y) >> 5);
    }
    return shot;
}

ScreenshotEditorWindow* openEditor() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* editor = qobject_cast<ScreenshotEditorWindow*>(w); editor && editor->isVisible()) return editor;
    }
    return nullptr;
}

// A huge shot reopened from its library tile is put on the clipboard again,
// which takes seconds; so does the editor's Copy after someone else copied.
// Meanwhile the editor says the copy is on its way, and it says "On your
// clipboard" only once another client pastes the shot's very bytes.
TEST_F(ClipboardTest, AHugeShotsEditorSaysItIsOnTheClipboardOnlyOnceItIs) {
    const QString onClipboard = QStringLiteral("On your clipboard");
    const QString copying = QStringLiteral("Copying to your clipboard…");
    const Screenshot shot = hugeGradientShot();
    const auto folder = vd::test::makeTempFolder("reopen") / "screenshots";
    {
        ScreenshotLibrary stored(folder);
        stored.add(shot);
        stored.drain();
    }
    auto other = std::make_unique<ClipboardOwner>(ClipboardOwner::Answer::textOnly);
    ToolkitPasteboard board;
    ScreenshotLibrary library(folder);
    library.drain();
    EditorWindowSet editors;
    std::vector<std::string> ours;
    ToolServices services;
    services.library = &library;
    services.pasteboard = &board;
    services.editors = &editors;
    services.rememberOwnImage = [&](const std::string& digest) { ours.push_back(digest); };
    ScreenshotTool tool(std::move(services));

    // What the status says, every turn of the UI thread; the other client
    // cannot lose the clipboard but to a write this thread makes.
    std::set<QString> said;
    int early = 0;  // turns it said so while the other client held the clipboard
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ScreenshotEditorWindow* editor = openEditor();
        if (!editor) return;
        const QString text = editor->clipboardStatus()->text();
        said.insert(text);
        if (text == onClipboard && other->owns()) ++early;
    });
    watch.start();
    auto pasted = [] {
        auto read = std::async(std::launch::async, [] {
            const auto got = input::readClipboard("image/png", 512u << 20, 30s);
            return got.data ? crypto::sha256Hex(*got.data) : "(nothing: " + got.error + ")";
        });
        if (!QTest::qWaitFor([&] { return read.wait_for(0s) == std::future_status::ready; }, 60000))
            return std::string("(no answer)");
        return read.get();
    };

    library.onEdit(shot.id);
    VD_WAIT_TRUE(openEditor() && openEditor()->clipboardStatus()->text() == onClipboard, 60000);
    EXPECT_EQ(early, 0) << "said it was on the clipboard while another client held it";
    EXPECT_TRUE(said.count(copying)) << "never said the copy was on its way";
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(pasted(), ours.back());

    // Someone else copies; back in the program, the editor's Copy takes the
    // clipboard again, seconds later.
    const std::int64_t before = board.changeCount();
    std::this_thread::sleep_for(50ms);  // the other client's time is later
    other = std::make_unique<ClipboardOwner>(ClipboardOwner::Answer::textOnly);
    VD_WAIT_TRUE(board.changeCount() != before, 5000);
    tool.applicationActivated();
    VD_WAIT_EQ(openEditor()->clipboardStatus()->text(),
               QStringLiteral("You copied something else — Done copies this"), 5000);
    said.clear();
    const std::size_t copies = ours.size();
    openEditor()->canvasView()->onCopy();
    VD_WAIT_TRUE(openEditor()->clipboardStatus()->text() == onClipboard, 60000);
    EXPECT_EQ(early, 0) << "said it was on the clipboard while another client held it";
    EXPECT_TRUE(said.count(copying)) << "never said the copy was on its way";
    ASSERT_GT(ours.size(), copies);
    EXPECT_EQ(pasted(), ours.back());
    watch.stop();
    openEditor()->close();
    QTest::qWait(50);
}

}  // namespace
}  // namespace vd::app::shots
