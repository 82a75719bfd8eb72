/*
 * Drives the source chooser the way a user would, with clicks, keys and searches, and checks its
 * texts, its selection and the answer it hands back. Each test builds a Harness, which presents a
 * chooser over fixed services and waits for its first load to end, so the tests start with a
 * settled list. An answer is either a choice or an empty optional, and the Harness collects them
 * in order, which lets the tests count them too. The last tests cover the access request, the
 * stills and the chooser as a sheet on a host window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

#include "app/Meetings/Capture/view/ScreenSourceChooser.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {

namespace {

// The lambdas hold copies of what they return and no reference to a test's variables, so a query
// that is still running when a test ends has nothing to outlive. Every process counts as running,
// which leaves the sample windows in the list.
ScreenSourceCatalog::Services desktop(vd::screen::Content content, bool access = true) {
    ScreenSourceCatalog::Services s;
    s.hasAccess = [access] { return access; };
    s.content = [content] { return content; };
    s.snapshot = [](const ScreenSourceChoice&) {
        QImage image(800, 600, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        return image;
    };
    s.processRunning = [](std::int64_t) { return true; };
    s.ownPid = 1;
    return s;
}

vd::screen::Content sample() {
    vd::screen::Content c;
    c.windows = {vd::test::windowInfo(1, "Inbox", "Mail"), vd::test::windowInfo(2, "Shopping list", "Notes"),
                 vd::test::windowInfo(3, "Budget", "Sheets")};
    c.displays = {{7, "", {0, 0, 1920, 1080}}};
    return c;
}

// One chooser and what it answered.
struct Harness {
    // Declared before the chooser and therefore destroyed after it, so an answer given while the
    // chooser goes away still has a list to land in.
    std::vector<std::optional<ScreenSourceChoice>> answers;
    std::unique_ptr<ScreenSourceChooserController> chooser;

    Harness(ScreenSourceKind kind, bool switching, ScreenSourceCatalog::Services services) {
        chooser = std::make_unique<ScreenSourceChooserController>(
            kind, switching, [this](std::optional<ScreenSourceChoice> c) { answers.push_back(std::move(c)); },
            std::move(services));
        chooser->present();
        // The list arrives through the event loop. Without this wait the tests would look at an
        // empty chooser that is still loading.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !chooser->catalog()->loading(); }, 5000));
    }
    ScreenSourceChooserView& view() { return *chooser->view(); }
    std::vector<std::string> visibleIds() {
        std::vector<std::string> ids;
        for (const auto& c : view().visibleChoices()) ids.push_back(c.id);
        return ids;
    }
};

}  // namespace

TEST(ScreenSourceChooser, OpensOnTheAskedListWithItsTexts) {
    // Asking for any kind opens on the windows, so the sample's display is missing from the
    // visible ids. The flag after the kind picks the wording for a first choice or for a switch
    // during a recording.
    Harness windows(ScreenSourceKind::any, false, desktop(sample()));
    EXPECT_EQ(windows.chooser->windowTitle(), "Choose what to record");
    EXPECT_EQ(windows.view().heading()->text(), "Choose what to record");
    EXPECT_EQ(windows.view().explanation()->text(),
              "Choose a preview below. Recording starts only when you press Start recording.");
    EXPECT_EQ(windows.view().primaryButton()->text(), "Use selected source");
    EXPECT_EQ(windows.view().searchField()->placeholderText(), "Search windows or apps");
    EXPECT_TRUE(windows.view().showsWindows());
    EXPECT_EQ(windows.visibleIds(), (std::vector<std::string>{"window-1", "window-2", "window-3"}));
    EXPECT_EQ(windows.view().tiles().size(), 3u);
    // Nothing is selected in advance, not even when there are sources to pick from.
    EXPECT_FALSE(windows.view().primaryButton()->isEnabled());
    EXPECT_EQ(windows.chooser->size(), QSize(740, 590));

    Harness screens(ScreenSourceKind::display, true, desktop(sample()));
    EXPECT_FALSE(screens.view().showsWindows());
    EXPECT_EQ(screens.visibleIds(), (std::vector<std::string>{"display-7"}));
    EXPECT_EQ(screens.view().primaryButton()->text(), "Switch source");
    EXPECT_EQ(screens.view().explanation()->text(),
              "The current source stays selected until you switch. Audio continues uninterrupted.");
}

TEST(ScreenSourceChooser, SelectionFollowsSearchAndListAndTheDefaultKeyChoosesIt) {
    Harness h(ScreenSourceKind::window, false, desktop(sample()));
    auto& view = h.view();
    // A click on a tile selects it.
    auto tiles = view.tiles();
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0]->accessibleName(), "Inbox, Mail");
    // Goes through the tile itself, where later steps call select() directly, so that the tile's
    // own mouse handling is covered too.
    QTest::mouseClick(tiles[0], Qt::LeftButton);
    ASSERT_TRUE(view.selected());
    EXPECT_EQ(view.selected()->id, "window-1");
    EXPECT_TRUE(view.primaryButton()->isEnabled());

    // A search that hides it disables the primary button; clearing brings it back.
    QTest::keyClicks(view.searchField(), "zzz");
    EXPECT_EQ(view.contentMessage(), "No matching sources.");
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    view.setQuery("");
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    view.setQuery("mail");  // matches the detail, ignoring case
    EXPECT_EQ(h.visibleIds(), (std::vector<std::string>{"window-1"}));
    // The query is not trimmed, so a single space is a search of its own. It finds Shopping list
    // alone, which also shows that name and detail are not joined by a space for matching, or
    // every source would be found.
    view.setQuery(" ");  // only sources with a space in name or detail
    EXPECT_EQ(h.visibleIds(), (std::vector<std::string>{"window-2"}));
    view.setQuery("");

    // Switching lists clears the selection.
    view.setShowsWindows(false);
    EXPECT_FALSE(view.selected());
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    // Going back to the windows does not restore the earlier selection, unlike clearing a search.
    view.setShowsWindows(true);
    EXPECT_FALSE(view.selected());

    // Return only while the primary button is enabled.
    QTest::keyClick(h.chooser.get(), Qt::Key_Return);
    EXPECT_TRUE(h.answers.empty());
    view.select("window-3");
    QTest::keyClick(h.chooser.get(), Qt::Key_Return);
    ASSERT_EQ(h.answers.size(), 1u);
    ASSERT_TRUE(h.answers[0]);
    EXPECT_EQ(h.answers[0]->name, "Budget");
    EXPECT_FALSE(h.chooser->isVisible());
}

// An empty optional is an answer as well, so each case checks that there is exactly one entry and
// that it holds no choice.
TEST(ScreenSourceChooser, EveryOtherWayOutAnswersNothingOnce) {
    Harness cancel(ScreenSourceKind::any, false, desktop(sample()));
    QTest::mouseClick(cancel.view().cancelButton(), Qt::LeftButton);
    // The chooser has already answered. A second cancel() must not answer again, and present()
    // must not bring the window back.
    cancel.chooser->cancel();
    cancel.chooser->present();
    ASSERT_EQ(cancel.answers.size(), 1u);
    EXPECT_FALSE(cancel.answers[0]);
    EXPECT_FALSE(cancel.chooser->isVisible());

    Harness escape(ScreenSourceKind::any, false, desktop(sample()));
    QTest::keyClick(escape.chooser.get(), Qt::Key_Escape);
    ASSERT_EQ(escape.answers.size(), 1u);
    EXPECT_FALSE(escape.answers[0]);

    Harness closed(ScreenSourceKind::any, false, desktop(sample()));
    closed.chooser->close();
    ASSERT_EQ(closed.answers.size(), 1u);
    EXPECT_FALSE(closed.answers[0]);
}

TEST(ScreenSourceChooser, ShowsWhyThereIsNothingToChoose) {
    Harness none(ScreenSourceKind::any, false, desktop({}));
    EXPECT_EQ(none.view().contentMessage(), "No windows available. Open or restore a window, then refresh.");

    // The content would have three windows, but missing access is reported first and hides them.
    Harness denied(ScreenSourceKind::any, false, desktop(sample(), false));
    EXPECT_EQ(denied.view().contentMessage(), "Allow screen recording to see available windows.");
    EXPECT_EQ(denied.view().allowButton()->text(), "Allow access");

    auto failing = desktop(sample());
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void and not fit the service.
    failing.content = []() -> vd::screen::Content { throw std::runtime_error("no"); };
    Harness failed(ScreenSourceKind::any, false, failing);
    EXPECT_EQ(failed.view().contentMessage(), "Couldn't load windows. Check screen recording access and try again.");
    EXPECT_TRUE(failed.view().refreshButton()->isEnabled());
    EXPECT_EQ(failed.view().refreshButton()->toolTip(), "Refresh available windows");
}

// "Allow access" asks the sound server and may start the sound settings:
// a request that hangs leaves the window live (its own timer is what lets
// the request finish), the button disabled; once it is answered, the
// sources are looked for again.
TEST(ScreenSourceChooser, AllowAccessNeverHoldsTheUiThread) {
    // Shared between the service, the request and the test, since the request may run on another
    // thread and outlast this function's locals.
    auto access = std::make_shared<std::atomic<bool>>(false);
    auto services = desktop(sample());
    services.hasAccess = [access] { return access->load(); };
    Harness h(ScreenSourceKind::any, false, services);
    ASSERT_EQ(h.view().contentMessage(), "Allow screen recording to see available windows.");
    auto gate = std::make_shared<vd::test::Gate>();
    h.view().setAccessRequest([gate, access] {
        // Access is granted only after the gate lets the request through, so the chooser can find
        // the sources only once the request has finished.
        gate->pass();
        *access = true;
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The fifth tick, after about 50 ms, opens the gate. The timer needs a running event loop
        // on this thread, so a request made here would block the very tick that frees it and run
        // into the gate's time limit.
        if (++ticks == 5) gate->release();
    });
    timer.start(10);
    QTest::mouseClick(h.view().allowButton(), Qt::LeftButton);
    EXPECT_FALSE(h.view().allowButton()->isEnabled());
    // Nothing here calls refresh(): the three windows appear because the answered request makes
    // the chooser load again.
    VD_WAIT_EQ(h.visibleIds().size(), std::size_t{3}, 5000);
    EXPECT_FALSE(gate->timedOut.load()) << "the request held the UI thread";
    EXPECT_EQ(gate->waiting.load(), 1);
}

TEST(ScreenSourceChooser, TilesShowTheirStills) {
    Harness h(ScreenSourceKind::any, false, desktop(sample()));
    // The test asks for no still itself; showing the tiles is what loads them. 800 by 600 is
    // limited by its height, 216 / 600 = 0.36, and 800 × 0.36 gives the width of 288.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.chooser->catalog()->previews().size() == 3; }, 5000));
    EXPECT_EQ(h.chooser->catalog()->previews().at("window-1").size(), QSize(288, 216));
}

TEST(ScreenSourceChooser, APlainVisibleWindowHostsItAsASheetOtherwiseItStandsAlone) {
    Harness alone(ScreenSourceKind::any, false, desktop(sample()));
    EXPECT_FALSE(alone.chooser->isSheet());  // no window to host it

    // Declared before the sheet's Harness and so destroyed after it. In the other order the window
    // would delete the chooser as its child, and the unique_ptr would delete it again.
    QMainWindow main;
    main.resize(900, 700);
    main.show();
    Harness sheet(ScreenSourceKind::any, false, desktop(sample()));
    EXPECT_TRUE(sheet.chooser->isSheet());
    EXPECT_EQ(sheet.chooser->parentWidget(), &main);
    EXPECT_EQ(sheet.chooser->windowModality(), Qt::WindowModal);

    // That window has a sheet now: the next chooser skips it.
    Harness second(ScreenSourceKind::any, false, desktop(sample()));
    EXPECT_FALSE(second.chooser->isSheet());
    sheet.chooser->cancel();
    ASSERT_EQ(sheet.answers.size(), 1u);
    // Deleting a child widget takes it out of its parent, so the host window will not delete it a
    // second time.
    sheet.chooser.reset();
}

// Chosen from a sheet, the chooser gives the window back: it is no modal
// window any more, and a click on the host window's button, arriving as the
// desktop's clicks do, is taken.
TEST(ScreenSourceChooser, AChoiceMadeOnASheetLeavesItsWindowTakingClicks) {
    QMainWindow main;
    auto* button = new QPushButton(QStringLiteral("Start recording"));
    // The window takes ownership of the button, which is why it is created with new and never
    // deleted here.
    main.setCentralWidget(button);
    main.resize(900, 700);
    main.show();
    // The click below goes to the native window, which has to exist and be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    Harness sheet(ScreenSourceKind::any, false, desktop(sample()));
    ASSERT_TRUE(sheet.chooser->isSheet());
    EXPECT_EQ(QGuiApplication::modalWindow(), sheet.chooser->windowHandle());
    sheet.view().select("window-2");
    QTest::keyClick(sheet.chooser.get(), Qt::Key_Return);
    ASSERT_EQ(sheet.answers.size(), 1u);
    ASSERT_TRUE(sheet.answers[0]);
    // Checked straight after the key press without pumping events, so the modal state must be gone
    // by the time the answer has been given.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);

    const QPoint at = button->mapTo(&main, button->rect().center());
    // Sent to the window and not to the button, because Qt holds back input for a window blocked
    // by a modal one on this path. A click delivered to the widget directly would arrive even with
    // the block still in place. The point is therefore in the window's coordinates.
    QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks, 1) << "the host window ignored the click";
}

}  // namespace vd::app
