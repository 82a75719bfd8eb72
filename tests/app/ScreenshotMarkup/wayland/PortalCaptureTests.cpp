// The screenshot tool's captures on a Wayland desktop, through the desktop
// portal of a headless sway at scale 2 whose background is a picture of
// known colours: the program's own road (its portal capturer, its overlay,
// its library) from the menu's two commands to the files stored, on Qt's
// Wayland platform and, with --xwayland, as an X program on sway's
// Xwayland. Run once per platform (the platform is chosen before the
// application starts).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <filesystem>

#include "app/ScreenshotMarkup/DesktopServices.hpp"
#include "app/ScreenshotMarkup/ScreenshotTool.hpp"
#include "app/ScreenshotMarkup/view/CaptureOverlayView.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/ScreenshotMarkup/wayland/PortalSession.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;

namespace vd::app::shots {
namespace {

vd::test::PortalSession* session = nullptr;
bool onXwayland = false;

// The desktop's background, in its 1280 × 800 points.
const QColor kBlue(32, 64, 192), kRed(220, 30, 40), kGreen(30, 180, 60);
const QRect kRedBlock(100, 100, 300, 200), kGreenBlock(800, 500, 200, 200);

QImage background() {
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(kBlue);
    for (const auto& [block, colour] : {std::pair{kRedBlock, kRed}, std::pair{kGreenBlock, kGreen}}) {
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x) image.setPixelColor(x, y, colour);
    }
    return image;
}

// Near: the compositor's scaling smooths edges, not the middle of a block.
::testing::AssertionResult colourNear(const QImage& image, QPoint pixel, QColor expected) {
    if (!image.rect().contains(pixel)) return ::testing::AssertionFailure() << "pixel off the picture";
    const QColor got = image.pixelColor(pixel);
    if (std::abs(got.red() - expected.red()) <= 6 && std::abs(got.green() - expected.green()) <= 6 &&
        std::abs(got.blue() - expected.blue()) <= 6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << pixel.x() << "," << pixel.y() << ": " << got.name().toStdString()
                                         << ", not " << expected.name().toStdString();
}

class Board : public Pasteboard {
public:
    std::int64_t changeCount() const override { return count; }
    bool writeImage(const std::string& p, const std::optional<std::string>&) override {
        png = p;
        ++count;
        return true;
    }
    std::optional<std::string> readPng() const override { return png; }
    std::int64_t count = 0;
    std::string png;
};

class Card : public ThumbnailCard {
public:
    void present(const Screenshot& shot, const std::string& c, bool, std::function<void()>) override {
        caption = c;
        shown = shot;
    }
    void dismiss(bool) override {}
    std::string caption;
    std::optional<Screenshot> shown;
};

class PortalCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session->failure.empty()) GTEST_SKIP() << session->failure;
        fs::remove("/tmp/out.png");
        ToolServices s;
        s.library = &library;
        s.pasteboard = &board;
        s.capturer = &capturer;
        s.overlay = &overlay;
        s.card = &card;
        s.notify = [this](const std::string& title, const std::string& body) { notices.push_back(title + ": " + body); };
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        tool = std::make_unique<ScreenshotTool>(std::move(s));
    }

    // The one shot the library holds, as stored: its original picture.
    QImage storedOriginal() {
        library.drain();
        const auto items = library.list();
        if (items.size() != 1) return {};
        const auto bytes = paths::readFile(library.directory() / items[0].id.uuidString() / "original.png");
        return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }

    ScreenshotLibrary library{vd::test::makeTempFolder("portal") / "screenshots"};
    Board board;
    PortalCapturer capturer;
    CaptureOverlayController overlay;
    Card card;
    std::vector<std::string> notices, logLines;
    std::unique_ptr<ScreenshotTool> tool;
};

TEST_F(PortalCaptureTest, TheDesktopsPointsAreTheToolkitsScreens) {
    EXPECT_EQ(capturer.desktopPoints(), (DesktopRect{0, 0, 1280, 800}));
}

// "Capture Screen": the whole picture, at the output's two pixels a point,
// stored and copied as it came.
TEST_F(PortalCaptureTest, AScreenShotHoldsTheScreensPixels) {
    tool->captureScreen();
    VD_WAIT_TRUE(card.shown || !notices.empty(), 30000);
    ASSERT_TRUE(notices.empty()) << notices.front();
    EXPECT_EQ(card.caption, "Copied to clipboard");
    EXPECT_EQ(card.shown->pointSize.width, 1280);
    EXPECT_EQ(card.shown->pointSize.height, 800);
    const QImage stored = storedOriginal();
    ASSERT_EQ(stored.size(), QSize(2560, 1600));
    EXPECT_TRUE(colourNear(stored, kRedBlock.center() * 2, kRed));
    EXPECT_TRUE(colourNear(stored, kGreenBlock.center() * 2, kGreen));
    EXPECT_TRUE(colourNear(stored, QPoint(600, 100) * 2, kBlue));
    // The clipboard got the same picture.
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(board.png)).size(), QSize(2560, 1600));
    // The backend's file in the temporary folder does not stay there.
    EXPECT_FALSE(fs::exists("/tmp/out.png"));
}

// "Capture Area or Window": the picture is taken before the overlay covers
// the screen, the overlay shows it, and the area dragged on the overlay is
// cut from it at its own scale: not dimmed by the overlay, not at one pixel
// a point.
TEST_F(PortalCaptureTest, AnAreaShotIsCutFromThePictureTakenBeforeTheOverlay) {
    tool->captureArea();
    VD_WAIT_TRUE(overlay.isOpen() || !notices.empty(), 30000);
    ASSERT_TRUE(notices.empty()) << notices.front();
    EXPECT_TRUE(overlay.overPicture());
    EXPECT_EQ(CaptureOverlayController::hintText(false).toStdString(),
              "Drag to capture an area  \u00b7  Esc to cancel");
    ASSERT_FALSE(overlay.panels().empty());
    // Over the picture no window is offered: a click gives up.
    overlay.down({900, 600});
    overlay.up({900, 600});
    EXPECT_FALSE(overlay.isOpen());
    QTest::qWait(100);
    EXPECT_FALSE(card.shown);

    tool->captureArea();
    VD_WAIT_TRUE(overlay.isOpen(), 30000);
    // Over the red block's top-left corner: 50 points of blue, then red.
    overlay.moved({50, 50});
    overlay.down({50, 50});
    overlay.dragged({200, 120});
    overlay.dragged({450, 350});
    overlay.up({450, 350});
    VD_WAIT_TRUE(card.shown || !notices.empty(), 30000);
    ASSERT_TRUE(notices.empty()) << notices.front();
    EXPECT_EQ(card.shown->pointSize.width, 400);
    EXPECT_EQ(card.shown->pointSize.height, 300);
    const QImage stored = storedOriginal();
    ASSERT_EQ(stored.size(), QSize(800, 600));
    EXPECT_TRUE(colourNear(stored, QPoint(20, 20), kBlue));
    EXPECT_TRUE(colourNear(stored, QPoint(150, 150) * 2, kRed));
    EXPECT_TRUE(colourNear(stored, QPoint(390, 290) * 2, kBlue));
}

}  // namespace
}  // namespace vd::app::shots

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--xwayland") vd::app::shots::onXwayland = true;
    }
    // The background is written before the application exists: no toolkit
    // is needed to write a PNG.
    const fs::path picture = vd::test::makeTempFolder("portal-background") / "background.png";
    vd::app::shots::background().save(QString::fromStdString(picture.string()), "PNG");
    vd::test::PortalSession desktop(picture, 2);
    vd::app::shots::session = &desktop;
    if (desktop.failure.empty()) {
        desktop.enter(vd::app::shots::onXwayland);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
