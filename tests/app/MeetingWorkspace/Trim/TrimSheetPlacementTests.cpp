// The trim sheet as a window manager places it: asked for from a popup
// menu, it is a dialog of the page's window, over that window and framed.
// Its own program, so the window manager runs before any window is made.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/Trim/view/RecordingTrimSheet.hpp"
#include "tests/app/MeetingWorkspace/Trim/TrimFakes.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app::workspace {
namespace {

using testing::TrimFixture;

// Why no window manager runs, when none does.
std::optional<std::string> g_noWindowManager;

// Calls SHOWN as the widget it watches is shown.
class ShowWatch : public QObject {
public:
    ShowWatch(QObject* parent, std::function<void()> shown) : QObject(parent), shown_(std::move(shown)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) shown_();
        return false;
    }

private:
    std::function<void()> shown_;
};

// Asked for from a popup menu's item (the action runs, then the menu
// closes), the sheet opens only once the popup has gone, as a dialog of the
// page's window placed over it, and the window manager frames it: never
// frameless in the screen's corner over the window's title bar.
TEST(TrimSheetPlacement, OpensFromAMenuAsADialogOverItsWindowFramedByTheWindowManager) {
    if (g_noWindowManager) GTEST_SKIP() << *g_noWindowManager;
    {
        TrimFixture fixture;
        QWidget window;
        window.setWindowTitle(QStringLiteral("Meetings"));
        auto* page = new QWidget(&window);  // the page the request comes from
        (new QVBoxLayout(&window))->addWidget(page);
        window.setGeometry(260, 180, 900, 600);
        window.show();
        // A window mapped while the manager is still settling can be missed
        // by it: shown again, it is taken up.
        if (!QTest::qWaitForWindowExposed(&window)) {
            window.hide();
            window.show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() != window.geometry(); }, 5000))
            << "the window manager frames no window";

        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            auto model = fixture.make();
            QPointer<RecordingTrimSheet> sheet;
            bool shownUnderAPopup = false;
            QFrame popup(&window, Qt::Popup);
            auto* item = new QPushButton(QStringLiteral("Trim…"), &popup);
            (new QVBoxLayout(&popup))->addWidget(item);
            QObject::connect(item, &QPushButton::clicked, [&] {
                sheet = new RecordingTrimSheet(*model, page);
                sheet->setAttribute(Qt::WA_DeleteOnClose);
                sheet->installEventFilter(new ShowWatch(sheet, [&] {
                    shownUnderAPopup |= QApplication::activePopupWidget() != nullptr;
                }));
                sheet->present();
                popup.hide();
            });
            popup.move(window.geometry().topRight() - QPoint(200, -40));
            popup.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
            QTest::mouseClick(item, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet && sheet->isVisible(); }, 5000));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
            EXPECT_FALSE(shownUnderAPopup) << "the sheet was mapped while the menu held the pointer";
            EXPECT_EQ(sheet->parentWidget(), &window);
            EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::Dialog));
            ASSERT_NE(sheet->windowHandle(), nullptr);
            EXPECT_EQ(sheet->windowHandle()->transientParent(), window.windowHandle());
            EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->frameGeometry() != sheet->geometry(); }, 5000))
                << "the window manager left the sheet unframed";
            // Over the window, centred across it and below its title bar.
            const QRect placed = sheet->frameGeometry();
            EXPECT_LE(std::abs(placed.center().x() - window.frameGeometry().center().x()), 4)
                << "the sheet stands at " << placed.x() << "," << placed.y();
            EXPECT_GE(placed.top(), window.geometry().top()) << "the sheet covers the window's title bar";
            EXPECT_LT(placed.top(), window.geometry().center().y());
            // Centred down the window too, at the size it has once read.
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->card()->isVisible(); }, 5000));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    // within half a title bar: the frame's height is the manager's
                    return std::abs(sheet->frameGeometry().center().y() - window.frameGeometry().center().y()) <= 16;
                },
                3000))
                << "the sheet's middle is at " << sheet->frameGeometry().center().y() << ", the window's at "
                << window.frameGeometry().center().y();
            sheet->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, 5000));
        }
    }
}

}  // namespace
}  // namespace vd::app::workspace

// A private display with its window manager running before the application
// connects, and a private home.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    std::unique_ptr<vd::test::XvfbServer> display;
    try {
        display = std::make_unique<vd::test::XvfbServer>(1280, 800);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "meetingworkspace_trim_placement_tests: %s\n", e.what());
        return 1;
    }
    pid_t manager = -1;
    try {
        manager = vd::test::startWindowManager();
    } catch (const std::exception& e) {
        vd::app::workspace::g_noWindowManager = e.what();
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("PULSE_SERVER", vd::test::kNoSoundServer, 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (manager > 0) vd::test::stopChild(manager);
    display.reset();
    home.reset();
    return rc;
}
