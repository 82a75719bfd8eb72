/*
 * Checks how the catalogue turns a desktop's windows and displays into an ordered list of choices,
 * and how it loads and forgets their stills. The first tests call the static functions with plain
 * values. The later ones build a catalogue on a FakeDesktop, whose services throw or answer as its
 * fields say, then call refresh() and pump the Qt event loop until loading() ends, because answers
 * come from other threads. Stills are asked for after that, since they need a choice from the
 * list. The last test uses the real services against an Xvfb server.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/Meetings/Capture/ScreenSourceCatalogue.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app {
using vd::screen::Content;
using vd::screen::DisplayInfo;
using vd::screen::WindowInfo;

namespace {

constexpr std::int64_t self = 100;

// Joins name and detail into one string, so a single comparison checks both texts and the order of
// the whole list.
std::vector<std::string> names(const std::vector<ScreenSourceChoice>& choices) {
    std::vector<std::string> out;
    for (const auto& c : choices) out.push_back(c.name + " | " + c.detail);
    return out;
}

// Process 999 stands for one that has ended; every other pid counts as alive, even 0, so a window
// with pid 0 has to be left out for another reason.
bool running(std::int64_t pid) { return pid != 999; }

// A catalogue whose desktop the test controls. Its queries run on the
// executor and may still be queued or running when a test ends: each holds
// the gate while it reads the desktop, and one that starts after the
// desktop is gone finds the gate closed and touches nothing.
struct FakeDesktop {
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };
    bool access = true;
    Content content;
    bool fail = false;
    std::set<std::string> failingStills;
    // Each query copies this pointer, so the gate outlives the desktop and a late query still has
    // a mutex to lock.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    FakeDesktop() = default;
    ~FakeDesktop() {
        // Waits for a query that is reading the fields at this moment. The fields are destroyed
        // only after this body, when the gate is already closed.
        std::lock_guard lock(gate->mutex);
        gate->open = false;
    }
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    ScreenSourceCatalog::Services services() {
        ScreenSourceCatalog::Services s;
        s.hasAccess = [this] { return access; };
        s.content = [this, gate = gate] {
            std::lock_guard lock(gate->mutex);
            // The order matters: open is tested first, so once the desktop is gone the short
            // circuit keeps fail, which lives in it, from being read.
            if (!gate->open || fail) throw std::runtime_error("refused");
            return content;
        };
        s.snapshot = [this, gate = gate](const ScreenSourceChoice& c) {
            std::lock_guard lock(gate->mutex);
            if (!gate->open || failingStills.count(c.id)) throw std::runtime_error("no still");
            // At 1920 by 1080 the still is exactly five times the preview limits, which gives the
            // 384 by 216 expected further down.
            QImage image(1920, 1080, QImage::Format_ARGB32);
            image.fill(Qt::red);
            return image;
        };
        s.processRunning = running;
        s.ownPid = self;
        return s;
    }
};

}  // namespace

// Of the thirteen windows six are offered, followed by the two displays. Titles compare their
// digits as numbers, so Report 9 comes before Report 10, and windows on another desktop follow the
// others, which puts Draft last although D sorts first. The blank title of window 5 is replaced by
// its application's name. Window 7 misses the least width by one pixel, while window 8 at 120 by
// 80 is still large enough.
TEST(ScreenSourceCatalogChoices, OffersOrdinaryWindowsOfOtherApplicationsInFileBrowserOrder) {
    Content content;
    content.windows = {
        vd::test::windowInfo(1, "Report 10", "Notes"),
        vd::test::windowInfo(2, "Inbox", "Mail"),
        vd::test::windowInfo(3, "Report 9", "Notes"),
        vd::test::windowInfo(4, "Draft", "Notes", false),           // on another desktop
        vd::test::windowInfo(5, "   ", "Notes"),                    // untitled but shown
        vd::test::windowInfo(6, "   ", "Notes", false),             // untitled and elsewhere: left out
        vd::test::windowInfo(7, "Narrow", "Mail", true, 119, 300),  // too small
        vd::test::windowInfo(8, "Exactly", "Mail", true, 120, 80),
    };
    WindowInfo mine = vd::test::windowInfo(9, "Our own", "Vellumox");
    mine.pid = self;
    WindowInfo accessory = vd::test::windowInfo(10, "Tray", "Utility");
    accessory.inTaskbar = false;
    WindowInfo panel = vd::test::windowInfo(11, "Panel", "Utility");
    panel.normalLevel = false;
    WindowInfo gone = vd::test::windowInfo(12, "Gone", "Mail");
    gone.pid = 999;
    WindowInfo orphan = vd::test::windowInfo(13, "No owner", "Mail");
    orphan.pid = 0;
    content.windows.insert(content.windows.end(), {mine, accessory, panel, gone, orphan});
    // The displays are given with the higher id first. They are sorted by id before being
    // numbered, so display 2 becomes Screen 1 and display 5 becomes Screen 2.
    content.displays = {{5, "", {0, 0, 2560, 1440}}, {2, "", {0, 0, 1920, 1080}}};

    const auto choices = ScreenSourceCatalog::makeChoices(content, self, running);
    EXPECT_EQ(names(choices), (std::vector<std::string>{
                                  "Exactly | Mail",
                                  "Inbox | Mail",
                                  "Notes | Notes",
                                  "Report 9 | Notes",
                                  "Report 10 | Notes",
                                  "Draft | Notes · Other desktop",
                                  "Screen 1 | Whole screen · 1920 × 1080",
                                  "Screen 2 | Whole screen · 2560 × 1440",
                              }));
    // Ids carry the system's own number and not the position in the list, so they still name the
    // same source when the order changes.
    EXPECT_EQ(choices[1].id, "window-2");
    EXPECT_EQ(choices[6].id, "display-2");
    EXPECT_TRUE(choices[1].isWindow());
    EXPECT_FALSE(choices[6].isWindow());
}

// A preview fits into 384 by 216, keeps its proportions and rounds down. For 1440 by 900 the
// height decides: 216 / 900 is 0.24, and 1440 times that is 345.6, so 345. An empty size gives 2
// by 2 instead of zero. 3008 by 1692 is exactly 16:9, yet its products land just under the limits
// and are cut to 383 by 215.
TEST(ScreenSourceCatalogChoices, PreviewSizes) {
    struct Case {
        int w, h, outW, outH;
    };
    for (const Case& c : {Case{1920, 1080, 384, 216}, Case{1440, 900, 345, 216}, Case{200, 2000, 21, 216},
                          Case{0, 0, 2, 2}, Case{3008, 1692, 383, 215}}) {
        EXPECT_EQ(ScreenSourceCatalog::previewSize(QSize(c.w, c.h)), QSize(c.outW, c.outH)) << c.w << "x" << c.h;
    }
}

TEST(ScreenSourceCatalog, WithoutScreenAccessNothingIsQueried) {
    FakeDesktop desktop;
    desktop.access = false;
    desktop.fail = true;  // a query would fail loudly
    ScreenSourceCatalog catalog(desktop.services());
    catalog.refresh();
    EXPECT_TRUE(catalog.needsPermission());
    EXPECT_FALSE(catalog.loading());
    EXPECT_FALSE(catalog.error());
    // Pumps events for a while, so that a query started by mistake would have time to report its
    // failure.
    QTest::qWait(50);
    EXPECT_FALSE(catalog.error());
    EXPECT_TRUE(catalog.choices().empty());
}

TEST(ScreenSourceCatalog, ALaterRefreshWins) {
    FakeDesktop desktop;
    desktop.content.windows = {vd::test::windowInfo(1, "First", "Mail")};
    std::promise<void> release;
    // A shared future can be copied, which the lambda needs in order to be stored in a
    // std::function; a plain future can only be moved.
    auto held = release.get_future().share();
    auto services = desktop.services();
    std::atomic<int> calls = 0;  // the two refreshes ask on two threads
    services.content = [&, held] {
        if (++calls == 1) {
            held.wait();  // the first answer arrives last
            Content old;
            old.windows = {vd::test::windowInfo(7, "Stale", "Mail")};
            return old;
        }
        return desktop.content;
    };
    ScreenSourceCatalog catalog(services);
    catalog.refresh();
    EXPECT_TRUE(catalog.loading());
    // Gives the first query time to take call number 1 and block, so that the second refresh gets
    // the fresh content.
    QTest::qWait(20);
    catalog.refresh();
    // Loading ends with the second answer although the first query is still blocked: the state
    // follows the latest refresh alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catalog.loading(); }, 5000));
    // Lets the held query return. The wait after it gives the stale answer time to arrive, without
    // which the checks below would prove nothing.
    release.set_value();
    QTest::qWait(100);
    ASSERT_EQ(catalog.choices().size(), 1u);
    EXPECT_EQ(catalog.choices()[0].name, "First");  // the stale answer changed nothing
    EXPECT_FALSE(catalog.loading());
}

TEST(ScreenSourceCatalog, StillsAreCachedFailuresRememberedAndLateOnesDropped) {
    FakeDesktop desktop;
    desktop.content.windows = {vd::test::windowInfo(1, "Inbox", "Mail"), vd::test::windowInfo(2, "Notes", "Notes")};
    desktop.failingStills = {"window-2"};
    ScreenSourceCatalog catalog(desktop.services());
    catalog.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catalog.loading(); }, 5000));
    ASSERT_EQ(catalog.choices().size(), 2u);
    // Inbox sorts before Notes, so a is window-1, whose still works, and b is window-2, whose
    // still fails.
    const auto a = catalog.choices()[0], b = catalog.choices()[1];
    catalog.loadPreview(a);
    catalog.loadPreview(b);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return catalog.previews().size() == 1 && catalog.unavailablePreviews().size() == 1; }, 5000));
    EXPECT_EQ(catalog.previews().at(a.id).size(), QSize(384, 216));
    EXPECT_TRUE(catalog.unavailablePreviews().count(b.id));

    // cancel() forgets the stills but not the failures or the choices; a
    // still taken meanwhile is dropped.
    desktop.failingStills.clear();
    catalog.cancel();
    EXPECT_TRUE(catalog.previews().empty());
    EXPECT_EQ(catalog.choices().size(), 2u);
    EXPECT_EQ(catalog.unavailablePreviews().size(), 1u);
    catalog.loadPreview(b);  // known to fail: not tried again
    vd::exec::CancelToken tile;
    catalog.loadPreview(a, tile);
    tile.cancel();  // the tile left the screen
    QTest::qWait(200);
    EXPECT_TRUE(catalog.previews().empty());
    // Still 1, for b alone: a cancelled still is not recorded as a failure, so a can be asked for
    // again later.
    EXPECT_EQ(catalog.unavailablePreviews().size(), 1u);
}

TEST(ScreenSourceCatalog, AFailedQueryShowsItsMessage) {
    FakeDesktop desktop;
    desktop.fail = true;
    ScreenSourceCatalog catalog(desktop.services());
    catalog.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catalog.loading(); }, 5000));
    ASSERT_TRUE(catalog.error());
    // The text is the catalogue's own; the "refused" that the query threw is not shown.
    EXPECT_EQ(*catalog.error(), "Couldn't load windows. Check screen recording access and try again.");
    desktop.fail = false;
    catalog.refresh();
    // The old error goes as soon as refresh() is called, before the new answer is in.
    EXPECT_FALSE(catalog.error());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !catalog.loading(); }, 5000));
}

TEST(ScreenSourceCatalog, ListsAndPreviewsRealWindows) {
    if (!vd::test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    vd::test::XvfbServer server(1024, 768);
    auto o = vd::test::TestWindow::Options::defaults();
    o.title = "Quarterly plan";
    o.applicationClass = "Writer";
    // The window needs the pid of a live process other than this one, because windows of the own
    // process, of ended processes and without an owner are left out. The server's pid meets all
    // three conditions.
    o.pid = server.pid();
    o.width = 400;
    o.height = 300;
    vd::test::TestWindow doc(o);
    vd::test::TestWindow::publishClientList({&doc});

    ScreenSourceCatalog catalog;
    catalog.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catalog.loading(); }, 5000));
    ASSERT_FALSE(catalog.needsPermission());
    ASSERT_GE(catalog.choices().size(), 2u);
    // A reference into the catalogue's list, so no refresh may replace that list while it is in
    // use.
    const auto& first = catalog.choices().front();
    EXPECT_EQ(first.name, "Quarterly plan");
    EXPECT_EQ(first.detail, "Writer");
    EXPECT_EQ(first.id, "window-" + std::to_string(doc.id()));
    EXPECT_FALSE(catalog.choices().back().isWindow());
    EXPECT_EQ(catalog.choices().back().detail, "Whole screen · 1024 × 768");
    catalog.loadPreview(first);
    catalog.loadPreview(catalog.choices().back());
    ASSERT_TRUE(QTest::qWaitFor([&] { return catalog.previews().size() == 2; }, 5000));
    // Both sources are 4:3 and limited by height: 400 × 216 / 300 and 1024 × 216 / 768 both give
    // 288.
    EXPECT_EQ(catalog.previews().at(first.id).size(), QSize(288, 216));
    EXPECT_EQ(catalog.previews().at(catalog.choices().back().id).size(), QSize(288, 216));
}

}  // namespace vd::app
