/*
 * Exercises window listing, still pictures and frame streams against a virtual X server of 1280 by
 * 800. The tests create windows with known places and colours, publish them as the client list
 * where a listing is needed, and compare what the capture code reports with those values. One
 * server is shared by the whole fixture, so published lists and the pointer's place carry over
 * from test to test. Streams call back from outside the test's own flow, so their results are kept
 * behind a mutex or in atomics.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/screen/Screen.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::screen {
namespace {

using vd::test::TestWindow;

class ScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without Xvfb the pointer stays empty, and SetUp then skips each test of the fixture.
        if (vd::test::XvfbServer::installed()) server_ = std::make_unique<vd::test::XvfbServer>(1280, 800);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    }

    // Another process, as the owner of the test's windows.
    static std::int64_t otherPid() { return server_->pid(); }

    static std::unique_ptr<vd::test::XvfbServer> server_;
};
std::unique_ptr<vd::test::XvfbServer> ScreenTest::server_;

// Gives a pixel as 0xRRGGBB from four bytes stored blue first: 40 C0 20 in memory becomes
// 0x20C040. Rows are taken to follow each other without padding, and x and y must lie inside the
// image because nothing checks them.
std::uint32_t pixelAt(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// Null when no window has the id, so callers assert on the result before reading a field.
const WindowInfo* find(const Content& content, unsigned long id) {
    for (const auto& w : content.windows) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

}  // namespace

TEST(ScreenAccess, WithoutADisplayNothingCanBeCaptured) {
    const char* old = std::getenv("DISPLAY");
    // Copied before the variable is removed, because the pointer from getenv need not stay valid
    // after unsetenv.
    const std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(available());
    try {
        shareableContent();
        FAIL() << "listed windows without a display";
    } catch (const ScreenError& e) {
        EXPECT_EQ(e.code(), ScreenError::Code::noDisplay);
    }
    if (old) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(ScreenTest, ListsTheClientWindowsWithWhatTheyTellAboutThemselves) {
    // One options object is changed and reused, so whatever is not set again carries over: all
    // three windows share the class, the owner and the place.
    auto o = TestWindow::Options::defaults();
    o.title = "Inbox — Mail";
    o.applicationClass = "Mail";
    o.pid = otherPid();
    o.x = 100;
    o.y = 80;
    o.withIcon = true;
    TestWindow mail(o);
    o.title = "Palette";
    o.type = "_NET_WM_WINDOW_TYPE_UTILITY";
    o.skipTaskbar = true;
    o.withIcon = false;
    TestWindow palette(o);
    o.title = "Minimised";
    // Type and taskbar go back to normal, so that being hidden and unmapped is what sets this
    // window apart from the first.
    o.type = "_NET_WM_WINDOW_TYPE_NORMAL";
    o.skipTaskbar = false;
    o.hidden = true;
    o.mapped = false;
    TestWindow minimised(o);
    TestWindow::publishClientList({&mail, &palette, &minimised});

    const Content content = shareableContent();
    ASSERT_EQ(content.windows.size(), 3u);
    const WindowInfo* m = find(content, mail.id());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Inbox — Mail");
    EXPECT_EQ(m->applicationName, "Mail");
    EXPECT_EQ(m->pid, otherPid());
    EXPECT_EQ(m->frame, (Rect{100, 80, 240, 160}));
    EXPECT_TRUE(m->onScreen);
    EXPECT_TRUE(m->normalLevel);
    EXPECT_TRUE(m->inTaskbar);
    ASSERT_TRUE(m->icon);
    EXPECT_EQ(m->icon->width, 48);       // the size nearest 64
    EXPECT_EQ(m->icon->pixels[1], 255);  // green, in blue-green-red-alpha order

    const WindowInfo* p = find(content, palette.id());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->normalLevel);
    EXPECT_FALSE(p->inTaskbar);
    const WindowInfo* h = find(content, minimised.id());
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->onScreen);

    ASSERT_FALSE(content.displays.empty());
    EXPECT_EQ(content.displays.front().frame, (Rect{0, 0, 1280, 800}));

    // The cheap listing: the same windows and what they say, no icons.
    const auto listed = listedWindows();
    ASSERT_EQ(listed.size(), content.windows.size());
    // Compared index by index, so the cheap listing must keep the same order as well as the same
    // windows.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].id, content.windows[i].id);
        EXPECT_EQ(listed[i].title, content.windows[i].title);
        EXPECT_EQ(listed[i].applicationName, content.windows[i].applicationName);
        EXPECT_EQ(listed[i].pid, content.windows[i].pid);
        EXPECT_EQ(listed[i].onScreen, content.windows[i].onScreen);
        EXPECT_FALSE(listed[i].icon);
    }
}

// A window on another desktop is not on screen; one on every desktop
// (desktop 0xFFFFFFFF, which Xlib hands over sign-extended) is, whichever
// desktop is shown.
TEST_F(ScreenTest, AWindowOnEveryDesktopIsOnScreenAndOneOnAnotherIsNot) {
    const struct {
        const char* what;
        std::uint32_t desktop;
        bool onScreen, everyDesktop;
    } cases[] = {{"the desktop shown", 2, true, false},
                 {"another desktop", 1, false, false},
                 {"every desktop", 0xFFFFFFFFu, true, true}};
    // Desktop 2 is the one shown, so of the three cases below only the window on desktop 1 is off
    // screen.
    TestWindow::publishCurrentDesktop(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = TestWindow::Options::defaults();
        o.title = c.what;
        o.desktop = c.desktop;
        TestWindow window(o);
        TestWindow::publishClientList({&window});
        const WindowInfo* info = find(shareableContent(), window.id());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->onScreen, c.onScreen);
        EXPECT_EQ(onEveryDesktop(window.id()), c.everyDesktop);
    }
    // The server outlives this test, so the list is emptied rather than left naming windows that
    // are gone.
    TestWindow::publishClientList({});
}

TEST_F(ScreenTest, StillsShowTheScreenTheWindowEvenWhenCoveredAndThePointer) {
    auto o = TestWindow::Options::defaults();
    o.rgb = 0x20C040;
    o.x = 300;
    o.y = 300;
    // Covers x 300 to 539 and y 300 to 459. The next window is shifted by 20 both ways, so (305,
    // 305) shows this one alone and (400, 400) lies in both.
    TestWindow below(o);
    o.rgb = 0xC02040;
    o.x = 320;
    o.y = 320;
    TestWindow above(o);
    TestWindow::publishClientList({&below, &above});
    const Content content = shareableContent();
    const Target display{Target::Kind::display, content.displays.front().id};

    // Puts the pointer away from the points that are compared.
    server_->movePointer(10, 10);
    const Image screen = screenshot(display, false);
    ASSERT_EQ(screen.width, 1280);
    ASSERT_EQ(screen.height, 800);
    EXPECT_EQ(pixelAt(screen, 305, 305), 0x20C040u);
    EXPECT_EQ(pixelAt(screen, 400, 400), 0xC02040u);

    // Point (100, 100) of this window is (400, 400) on the screen, where the display picture shows
    // the other colour. The window's own content must be read, not a piece cut from the screen.
    const Image window = screenshot({Target::Kind::window, below.id()}, false);
    ASSERT_EQ(window.width, 240);
    EXPECT_EQ(pixelAt(window, 100, 100), 0x20C040u);  // where the other window covers it

    // The pointer is drawn in only when asked for.
    server_->movePointer(600, 500);
    const Image plain = screenshot(display, false);
    const Image pointed = screenshot(display, true);
    int differing = 0;
    // Counts changed pixels in a 40 by 40 box around the pointer. Its exact shape is unknown, so
    // more than ten is enough.
    for (int y = 480; y < 520; ++y) {
        for (int x = 580; x < 620; ++x) differing += pixelAt(plain, x, y) != pixelAt(pointed, x, y);
    }
    EXPECT_GT(differing, 10);
}

TEST_F(ScreenTest, AWindowThatIsNotDrawnOrGoneCannotBeCaptured) {
    auto o = TestWindow::Options::defaults();
    // An unmapped window still exists, so the error is notVisible. After it is destroyed the same
    // id must give noSuchTarget.
    o.mapped = false;
    TestWindow hidden(o);
    try {
        screenshot({Target::Kind::window, hidden.id()}, false);
        FAIL() << "captured an unmapped window";
    } catch (const ScreenError& e) {
        EXPECT_EQ(e.code(), ScreenError::Code::notVisible);
    }
    // The id is kept because it is needed after the window is destroyed.
    const unsigned long id = hidden.id();
    hidden.destroy();
    try {
        screenshot({Target::Kind::window, id}, false);
        FAIL() << "captured a destroyed window";
    } catch (const ScreenError& e) {
        EXPECT_EQ(e.code(), ScreenError::Code::noSuchTarget);
    }
    EXPECT_THROW(targetFrame({Target::Kind::display, 987654}), ScreenError);
}

TEST_F(ScreenTest, AStreamDeliversFramesUntilStoppedAndReportsAClosedWindow) {
    auto o = TestWindow::Options::defaults();
    o.width = 320;
    o.height = 200;
    auto window = std::make_unique<TestWindow>(o);
    // Guards frames, stops and first, which the callbacks write while the test reads them.
    std::mutex mutex;
    int frames = 0;
    std::vector<std::string> stops;
    std::uint32_t first = 0;
    ScreenStream stream;
    ScreenStream::Config config;
    config.framesPerSecond = 20;
    stream.start(
        {Target::Kind::window, window->id()}, config,
        [&](const ImageView& frame) {
            std::lock_guard l(mutex);
            EXPECT_EQ(frame.width, 320);
            EXPECT_EQ(frame.height, 200);
            if (frames++ == 0) first = frame.data[0] | frame.data[1] << 8 | frame.data[2] << 16;
        },
        [&](const std::string& reason) {
            std::lock_guard l(mutex);
            stops.push_back(reason);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    {
        std::lock_guard l(mutex);
        // 20 frames a second for 600 ms is about 12. The lower bound leaves room for a slow
        // machine, and the upper one shows that the rate is held.
        EXPECT_GE(frames, 3);
        EXPECT_LE(frames, 14);
        EXPECT_EQ(first, 0x3366CCu);
    }
    window->destroy();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to five seconds, letting go of the mutex between looks so the stop callback can
    // record its reason.
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard l(mutex);
            if (!stops.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Called with the mutex free, so a callback still under way can take it and finish.
    stream.stop();
    std::lock_guard l(mutex);
    // Exactly one report: the closed window gives it, and stopping the stream afterwards adds
    // none.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], "The window was closed.");
    const int after = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(frames, after);
}

TEST_F(ScreenTest, AStreamGrabsNothingWhileItsConsumerIsNotReady) {
    auto o = TestWindow::Options::defaults();
    o.width = 160;
    o.height = 100;
    TestWindow window(o);
    std::atomic<bool> ready{false};
    std::atomic<int> asked{0}, frames{0};
    ScreenStream stream;
    ScreenStream::Config config;
    config.framesPerSecond = 50;
    // Asked before a frame is grabbed; answering false turns that tick down.
    config.wanted = [&] {
        ++asked;
        return ready.load();
    };
    stream.start(
        {Target::Kind::window, window.id()}, config, [&](const ImageView&) { ++frames; }, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames, 0);
    EXPECT_GE(asked, 3);
    // The count of questions rises inside the callback, before the tick can be counted as missed,
    // so one may still be on its way.
    EXPECT_GE(stream.missedFrames(), asked - 1);  // each declined tick is one missed
    ready = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The same stream has to start delivering once its consumer is ready, without being restarted.
    while (frames < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(frames, 3);
    stream.stop();
}

}  // namespace vd::screen

namespace vd::screen {
namespace {

TEST_F(ScreenTest, AnAreaIsCutFromTheRootAndClippedToIt) {
    TestWindow::Options options;
    options.x = 100;
    options.y = 100;
    options.width = 200;
    options.height = 100;
    options.rgb = 0x20C040;
    TestWindow window(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The window spans x 100 to 299 and y 100 to 199. Point (10, 10) of this area is (160, 130) on
    // the screen, inside it.
    const Image area = screenshotArea({150, 120, 300, 50});
    EXPECT_EQ(area.width, 300);
    EXPECT_EQ(area.height, 50);
    EXPECT_EQ(pixelAt(area, 10, 10), 0x20C040u);
    // Only 1280 - 1200 = 80 columns and 800 - 780 = 20 rows are on the screen. The area below has
    // nothing on it at all, which is an error rather than an empty picture.
    const Image corner = screenshotArea({1200, 780, 200, 200});
    EXPECT_EQ(corner.width, 80);
    EXPECT_EQ(corner.height, 20);
    EXPECT_THROW(screenshotArea({2000, 2000, 10, 10}), ScreenError);
    server_->movePointer(600, 400);
    EXPECT_EQ(screenUnderPointer(), (Rect{0, 0, 1280, 800}));
}

TEST_F(ScreenTest, PickableWindowsAreShownOrdinaryAndLargerThanFortyFrontFirst) {
    TestWindow::Options big;
    big.title = "back";
    TestWindow back(big);
    big.title = "front";
    TestWindow front(big);
    TestWindow::Options narrow = big;
    narrow.title = "narrow";
    // Exactly 40 wide is still too small, since a window must be larger than that to be offered.
    narrow.width = 40;
    TestWindow thin(narrow);
    TestWindow::Options dock = big;
    dock.title = "dock";
    dock.type = "_NET_WM_WINDOW_TYPE_DOCK";
    TestWindow panel(dock);
    // The list runs from back to front, and the result is expected the other way round. The narrow
    // window and the dock drop out although they are the last two here.
    TestWindow::publishClientList({&back, &front, &thin, &panel});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> titles;
    for (const auto& w : pickableWindows()) titles.push_back(w.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"front", "back"}));
}

}  // namespace
}  // namespace vd::screen
