// The tool's windows and desktop services on the private X server: the
// overlay's picks, the card, captures without the pointer, and the
// clipboard as other programs read it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <future>

#include "app/ScreenshotMarkup/DesktopServices.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/core/Notifier.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"
#include "app/ScreenshotMarkup/view/CaptureOverlayView.hpp"
#include "app/ScreenshotMarkup/view/ThumbnailCardView.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "platform/crypto/Digest.hpp"
#include "tests/platform/screen/StandInPortal.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/EmptyBus.hpp"
#include "tests/support/XvfbServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

// This program's application runs on a private X server.
extern "C" const int vd_test_wants_x_display = 1;

namespace vd::app::shots {
namespace {

namespace fs = std::filesystem;

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no private X server";
    }
};

// Runs COMMAND while the event loop serves the clipboard; its output.
std::string runServing(const std::string& command) {
    auto result = std::async(std::launch::async, [command] { return vd::test::runCommand(command); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000))
        << command << " did not end in 10 s";
    return result.get();
}

TEST_F(DesktopTest, OverlayPicksAnAreaAWindowOrNothing) {
    std::vector<PickableWindow> windows{{77, QRectF(400, 300, 200, 100)}};
    CaptureOverlayController overlay([&] { return windows; });
    std::vector<OverlayOutcome> outcomes;
    auto record = [&](OverlayOutcome o) { outcomes.push_back(o); };

    overlay.begin(record);
    ASSERT_EQ(overlay.panels().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    QWidget* panel = overlay.panels().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    overlay.begin([&](OverlayOutcome) { ADD_FAILURE() << "a second opening was not ignored"; });
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(panel, QPoint(150, 130));
    QTest::mouseMove(panel, QPoint(740, 580));
    EXPECT_EQ(CaptureOverlayController::sizeText(*overlay.selection()), QStringLiteral("640 × 480"));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(740, 580));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, OverlayOutcome::Kind::area);
    EXPECT_EQ(outcomes[0].area, (DesktopRect{100, 100, 640, 480}));
    EXPECT_FALSE(overlay.isOpen());

    // A click (at most 3 points of movement) picks the window under it.
    overlay.begin(record);
    panel = overlay.panels().front();
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(450, 320));
    QTest::mouseMove(panel, QPoint(452, 321));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(452, 321));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].kind, OverlayOutcome::Kind::window);
    EXPECT_EQ(outcomes[1].window, 77u);

    // Smaller than 4 × 4 after a real drag, or Escape: nothing.
    overlay.begin(record);
    panel = overlay.panels().front();
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(panel, QPoint(20, 10));
    QTest::mouseMove(panel, QPoint(12, 8));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(12, 8));
    overlay.begin(record);
    QTest::keyClick(overlay.panels().front(), Qt::Key_Escape);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[2].kind, OverlayOutcome::Kind::cancelled);
    EXPECT_EQ(outcomes[3].kind, OverlayOutcome::Kind::cancelled);
}

// This X server has no compositing manager: a translucent cover would be
// drawn black there and hide what the user picks from. The screen must show
// through it, dimmed, and undimmed in the window under the pointer.
TEST_F(DesktopTest, TheOverlayShowsTheScreenWhereNothingComposites) {
    ASSERT_FALSE(FloatingPanel::screenComposited());
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    backdrop.setStyleSheet(QStringLiteral("background:#30c060;"));
    backdrop.setGeometry(0, 0, 700, 500);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    QTest::qWait(100);
    const std::vector<PickableWindow> windows{{5, QRectF(300, 200, 200, 150)}};
    QCursor::setPos(400, 250);
    CaptureOverlayController overlay([&] { return windows; });
    overlay.begin([](OverlayOutcome) {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.panels().front()));
    QTest::qWait(200);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    overlay.cancel();
    // Outside the window: the green dimmed by about a third, not black.
    const QColor dimmed = screen.pixelColor(100, 100);
    EXPECT_GT(dimmed.green(), 0x80) << dimmed.name().toStdString();
    EXPECT_LT(dimmed.green(), 0xc0) << dimmed.name().toStdString();
    // Inside the hovered window, under its light accent tint: still green.
    const QColor picked = screen.pixelColor(400, 280);
    EXPECT_GT(picked.green(), dimmed.green()) << picked.name().toStdString();
    EXPECT_GT(picked.green(), picked.red() + 0x40) << picked.name().toStdString();
}

TEST_F(DesktopTest, TheCardSlidesInBottomRightAndAClickEdits) {
    ThumbnailCardController controller;
    int edits = 0;
    Screenshot shot = test::shotAt(0);
    shot.pointSize = {3000, 100};
    controller.present(shot, "Copied to clipboard", true, [&] { ++edits; });
    ThumbnailCardView* card = controller.card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->height(), 60 + 40);
    EXPECT_EQ(card->captionLabel()->text(), QStringLiteral("Copied to clipboard"));
    EXPECT_FALSE(card->isActiveWindow());
    const QRect visible = card->screen()->availableGeometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->pos().x() + card->width() == visible.right() + 1 - 18; }, 2000));
    EXPECT_EQ(card->pos().y() + card->height(), visible.bottom() + 1 - 18);
    EXPECT_GT(controller.pendingDismissMs(), 6000);

    // Hovering fades the scrim and the "Mark up" badge in, leaving fades
    // them out again.
    QWidget* badge = card->editBadge();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(badge)->text(QAccessible::Name), QStringLiteral("Mark up"));
    EXPECT_EQ(card->hoverLevel(), 0.0);
    QEnterEvent enter(QPointF(100, 40), QPointF(100, 40), card->mapToGlobal(QPointF(100, 40)));
    QApplication::sendEvent(card, &enter);
    EXPECT_LT(card->hoverLevel(), 1.0);  // not at once: it fades
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->hoverLevel() == 1.0; }, 1000));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->hoverLevel() == 0.0; }, 1000));

    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_EQ(edits, 1);
    EXPECT_FALSE(controller.card());
    EXPECT_EQ(ThumbnailCardView::imageHeightFor({400, 1200}), 160);
}

// A shot many times the card's size: its picture is made off the UI
// thread, and shows a checkerboard of single pixels as its mean grey. A
// card dismissed before its picture is made never comes.
TEST_F(DesktopTest, AHugeShotsCardShowsItsFineDetailAsItsGrey) {
    QImage checkers(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < checkers.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(checkers.scanLine(y));
        for (int x = 0; x < checkers.width(); ++x) row[x] = (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    Screenshot shot = test::shotAt(0);
    shot.image = checkers;
    shot.pointSize = {4000, 3000};
    ThumbnailCardController controller;

    controller.present(shot, "Copied to clipboard", true, {});
    controller.dismiss(false);
    QTest::qWait(500);
    EXPECT_FALSE(controller.card());

    controller.present(shot, "Copied to clipboard", true, {});
    VD_WAIT_TRUE(controller.card() && controller.card()->isVisible(), 5000);
    ThumbnailCardView* card = controller.card();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->windowOpacity() == 1.0; }, 2000));
    const QImage face = card->grab().toImage().scaled(card->size());
    // The middle of the picture, away from the sides the shot leaves
    // and the rounded corners: grey all over.
    int worst = 0;
    for (int y = 20; y < 150; ++y) {
        for (int x = 50; x < card->width() - 50; ++x) worst = std::max(worst, std::abs(qGray(face.pixel(x, y)) - 128));
    }
    EXPECT_LT(worst, 12) << "the fine detail shows as a pattern";
}

TEST_F(DesktopTest, CapturesAndTheClipboardAsOtherProgramsSeeThem) {
    if (vd::test::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    vd::test::TestWindow::Options options;
    options.x = 20;
    options.y = 30;
    options.width = 120;
    options.height = 80;
    options.rgb = 0xC03020;
    vd::test::TestWindow window(options);
    QTest::qWait(100);
    X11Capturer capturer;
    const Screenshot shot = capturer.area({20, 30, 120, 80});
    EXPECT_EQ(shot.image.size(), QSize(120, 80));
    EXPECT_EQ(shot.pointSize, (Size{120, 80}));
    EXPECT_EQ(shot.image.pixelColor(60, 40), QColor(0xC0, 0x30, 0x20));
    const Screenshot alone = capturer.window(window.id());
    EXPECT_EQ(alone.image.size(), QSize(120, 80));
    EXPECT_TRUE(capturer.screenUnderPointer());

    ToolkitPasteboard board;
    const auto rendered = MarkupRenderer::render(shot.image, shot.pointSize, {}, std::nullopt);
    const auto png = ScreenshotClipboard::write(*rendered, board);
    ASSERT_TRUE(png);
    const std::int64_t token = board.changeCount();
    EXPECT_EQ(runServing("xclip -selection clipboard -t image/png -o"), *png);
    QTest::qWait(100);
    EXPECT_EQ(board.changeCount(), token) << "our own write was counted twice";
    runServing("echo text | xclip -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return board.changeCount() == token + 1; }, 3000));
}

TEST_F(DesktopTest, TheProgramsToolCapturesTheScreenIntoTheLibraryAndTheClipboard) {
    if (vd::test::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    auto tool = makeScreenshotTool(std::make_shared<DesktopNotifier>());
    tool->setWatcherEnabled(true);
    tool->captureScreen();
    const fs::path library = paths::settingsDirectory() / "screenshots";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool->sessionCount() == 1; }, 10000));
    fs::path folder;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(library, error)) folder = entry.path();
            return !folder.empty() && fs::exists(folder / "meta.json");
        },
        5000));
    const std::string original = paths::readFile(folder / "original.png");
    EXPECT_EQ(paths::readFile(folder / "preview.png"), original);
    EXPECT_EQ(runServing("xclip -selection clipboard -t image/png -o"), original);
    std::unique_ptr<QWidget> page(tool->makeLibraryPage(nullptr));
    EXPECT_TRUE(page);
    tool->setWatcherEnabled(false);
}

// On a Wayland desktop the X display shows none of the other programs'
// windows (its screen reads black): the capturer says so before a pick. On
// an X desktop it reads the screen.
TEST(X11Capturer, SaysAWaylandDesktopsScreenCannotBeRead) {
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        bool readable;
    };
    const Case cases[] = {
        {"x11", nullptr, true},
        {nullptr, nullptr, true},
        {"wayland", nullptr, false},
        {nullptr, "wayland-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sessionType ? c.sessionType : "-") + " " + (c.waylandDisplay ? c.waylandDisplay : "-"));
        vd::test::ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        vd::test::ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        X11Capturer capturer;
        const auto why = capturer.unreadable();
        EXPECT_EQ(!why.has_value(), c.readable);
        if (why) {
            EXPECT_NE(why->find("Print key"), std::string::npos) << *why;
        }
    }
}


// On a Wayland session (this program native or on its Xwayland) the
// pictures come through the desktop's portal; on X11 from the X display.
TEST(SessionCapturer, APortalOnWaylandTheXDisplayOnX11) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases{
        {"x11", nullptr, false}, {nullptr, nullptr, false}, {"wayland", nullptr, true}, {nullptr, "wayland-1", true}};
    for (const auto& [type, display, portal] : cases) {
        vd::test::ScopedEnv sessionType("XDG_SESSION_TYPE", type);
        vd::test::ScopedEnv wayland("WAYLAND_DISPLAY", display);
        EXPECT_EQ(sessionCapturer({})->wholeDesktopOnly(), portal) << (type ? type : "-") << (display ? display : "-");
    }
}

// The portal's picture, as a backend that saves into Pictures leaves it:
// decoded at its own size, its points the desktop's, the file left where it
// is and its digest told, so the watcher does not take it for a desktop
// tool's shot. A cancel in the desktop's dialog is a cancel, not a failure.
TEST(PortalCapturer, TakesThePortalsPictureAndTellsItsDigest) {
    if (!vd::test::EmptyBus::installed() || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no dbus-daemon or python3";
    vd::test::TempDir dir;
    vd::test::EmptyBus bus;
    const fs::path mode = dir.path() / "mode";
    paths::writeFileAtomically(dir.path() / "portal.py", vd::test::kStandInPortal);
    const fs::path saved = dir.path() / "Pictures" / "Screenshot_20270103_111500.png";
    fs::create_directories(saved.parent_path());
    QImage picture = test::solidImage(200, 100, Qt::darkGreen);
    picture.setPixelColor(150, 60, Qt::yellow);
    ASSERT_TRUE(picture.save(QString::fromStdString(saved.string()), "PNG"));
    const std::string bytes = paths::readFile(saved);
    paths::writeFileAtomically(mode, "0 file://" + saved.string());
    const pid_t portal = vd::test::spawnChild({"/usr/bin/python3", (dir.path() / "portal.py").string(), mode.string()},
                                              vd::test::environmentWithout({}), "/dev/null",
                                              (dir.path() / "portal.log").string());
    VD_WAIT_TRUE(fs::exists(mode.string() + ".ready"), 10000);

    std::vector<std::string> digests;
    PortalCapturer capturer({}, [&](const std::string& digest) { digests.push_back(digest); });
    const Screenshot shot = capturer.wholeDesktop({0, 0, 100, 50});
    EXPECT_EQ(shot.image.size(), QSize(200, 100));
    EXPECT_EQ(shot.image.pixelColor(150, 60), QColor(Qt::yellow));
    EXPECT_EQ(shot.pointSize, (Size{100, 50}));
    EXPECT_EQ(digests, std::vector<std::string>{crypto::sha256Hex(bytes)});
    EXPECT_EQ(paths::readFile(saved), bytes);
    EXPECT_THROW(capturer.window(7), std::runtime_error);

    paths::writeFileAtomically(mode, "1");
    EXPECT_THROW(capturer.wholeDesktop({0, 0, 100, 50}), CaptureCancelled);
    paths::writeFileAtomically(mode, "2");
    try {
        capturer.wholeDesktop({0, 0, 100, 50});
        ADD_FAILURE() << "a picture came";
    } catch (const CaptureCancelled&) {
        ADD_FAILURE() << "a failure told as a cancel";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("could not take the screenshot"), std::string::npos) << e.what();
    }
    vd::test::stopChild(portal);
}

}  // namespace
}  // namespace vd::app::shots
