// The editor window: its size, drawing on its canvas with the pointer,
// saving with free file names, and finishing on close.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::shots {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotEditorWindow, SizesToTheShotWithinTheScreen) {
    EXPECT_EQ(ScreenshotEditorWindow::contentSizeFor({400, 300}, {1440, 875}), QSizeF(1120, 560));
    EXPECT_EQ(ScreenshotEditorWindow::contentSizeFor({1100, 500}, {1512, 944}), QSizeF(1156, 644));
    EXPECT_EQ(ScreenshotEditorWindow::contentSizeFor({3000, 2000}, {1440, 875}), QSizeF(1296, 787.5));
}

TEST(ScreenshotEditorWindow, DrawsSavesAndFinishes) {
    vd::test::TempHome home;
    const fs::path pictures = home.path() / "Pictures";
    vd::test::ScopedEnv picturesDir("XDG_PICTURES_DIR", pictures.c_str());
    fs::create_directories(pictures / "Screenshots");
    setenv("TZ", "UTC", 1);
    tzset();
    Screenshot shot = test::shotAt(1767344703);  // 2026-01-02 09:05:03
    shot.image = test::solidImage(400, 300, Qt::white);
    shot.pointSize = {400, 300};
    auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    int finished = 0, copies = 0;
    auto* window = new ScreenshotEditorWindow(
        model, {[&](ScreenshotEditorModel&) { ++copies; }, [&](ScreenshotEditorModel&) { ++finished; }});
    bool closed = false;
    window->onClosed = [&] { closed = true; };
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(window->clearButton()->isEnabled());
    EXPECT_FALSE(window->undoButton()->isEnabled());

    // An arrow drawn with the pointer across the middle of the canvas.
    MarkupCanvasView* canvas = window->canvasView();
    const Rect image = canvas->canvas().imageRect();
    const QPoint from(static_cast<int>(image.x + 20), static_cast<int>(image.y + 20));
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, from + QPoint(40, 10));
    QTest::mouseMove(canvas, from + QPoint(100, 60));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + QPoint(100, 60));
    ASSERT_EQ(model->markups().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ArrowShape>(model->markups()[0].kind));
    QTest::qWait(20);
    EXPECT_TRUE(window->clearButton()->isEnabled());
    EXPECT_TRUE(window->undoButton()->isEnabled());

    // The first Save takes the shot's name; a second shot of the same
    // second takes the next number; a later Save rewrites its own file.
    window->save();
    const fs::path first = pictures / "Screenshots/Screenshot 2026-01-02 at 09.05.03.png";
    EXPECT_EQ(model->savedURL, first);
    EXPECT_EQ(model->flash(), "Saved to Screenshots");
    auto other = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    auto* second = new ScreenshotEditorWindow(other, {});
    second->save();
    EXPECT_EQ(other->savedURL, pictures / "Screenshots/Screenshot 2026-01-02 at 09.05.03 2.png");
    second->close();
    window->save();
    EXPECT_EQ(model->savedURL, first);
    EXPECT_EQ(paths::readFile(first).substr(1, 3), "PNG");

    window->close();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(copies, 0);
}

}  // namespace
}  // namespace vd::app::shots
