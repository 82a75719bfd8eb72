// Figures, not tests: the screenshot tool's road from the key to the PNG on
// the clipboard and the card on screen (a 1920 × 1080 private X server),
// beside ffmpeg's x11grab of one frame of the same display; and on a
// 5120 × 2880 shot, the canvas repaint of a pen drag and a settled edit
// (render, PNG, clipboard, queued write).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/ScreenshotMarkup/DesktopServices.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "app/ScreenshotMarkup/view/ThumbnailCardView.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

using namespace vd::app::shots;
using vd::test::median;

int main(int argc, char** argv) {
    vd::test::ProcessTempRoot temporaryRoot;
    vd::test::TempHome home;
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    vd::test::XvfbServer display(1920, 1080);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);

    // 1. Key to clipboard and card, 1920 × 1080 (beyond the 60 ms pause).
    X11Capturer capturer;
    ToolkitPasteboard board;
    ThumbnailCardController card;
    std::vector<double> road;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        const Screenshot shot = capturer.area({0, 0, 1920, 1080});
        const auto rendered = MarkupRenderer::render(shot.image, shot.pointSize, {}, std::nullopt);
        ScreenshotClipboard::write(*rendered, board);
        card.present(shot, "Copied to clipboard", true, {});
        QApplication::processEvents();
        road.push_back(t.nsecsElapsed() / 1e6);
    }
    std::vector<double> peer;
    const std::string out = (vd::test::makeTempFolder("bench") / "frame.png").string();
    for (int i = 0; i < 5 && !vd::test::findProgram("ffmpeg").empty(); ++i) {
        QElapsedTimer t;
        t.start();
        vd::test::runCommand("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i " + display.display() +
                             " -frames:v 1 " + out + " </dev/null >/dev/null 2>&1");
        peer.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf(
        "capture to clipboard and card, 1920x1080: %.1f ms (target <= 250 ms beyond the 60 ms pause); "
        "ffmpeg x11grab one frame: %.1f ms\n",
        median(road), median(peer));

    // 2. A pen drag on a 5120 × 2880 shot: one repaint of the canvas a step.
    QImage big(5120, 2880, QImage::Format_ARGB32_Premultiplied);
    big.fill(QColor(200, 210, 225));
    auto model = std::make_shared<ScreenshotEditorModel>(
        Screenshot{Uuid::random(), big, {5120, 2880}, std::nullopt, Clock::now()}, std::vector<Markup>{}, std::nullopt);
    ScreenshotEditorWindow window(model, {});
    window.resize(1400, 900);
    window.present();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the editor window was not shown\n");
        return 1;
    }
    MarkupCanvasView* canvas = window.canvasView();
    model->setTool(MarkupTool::pen);
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, 200));
    std::vector<double> frames;
    for (int i = 0; i < 60; ++i) {
        QTest::mouseMove(canvas, QPoint(200 + i * 8, 200 + (i % 10) * 6));
        QElapsedTimer t;
        t.start();
        canvas->repaint();
        frames.push_back(t.nsecsElapsed() / 1e6);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(680, 254));
    std::printf("pen drag repaint, 5120x2880 shot: %.2f ms a frame (target <= 8 ms)\n", median(frames));

    // 3. A settled edit of that shot: render, PNG, clipboard, queued write.
    ScreenshotLibrary library(vd::test::makeTempFolder("library") / "screenshots");
    library.add(model->shot());
    library.drain();
    std::vector<double> settled;
    for (int i = 0; i < 3; ++i) {
        model->add(
            Markup{Uuid::random(), ArrowShape{{100.0 + i, 100}, {900, 700}}, MarkupColor::red, MarkupWeight::regular});
        QElapsedTimer t;
        t.start();
        // As the tool does it: one rendering and one PNG for both.
        const auto rendered = model->render();
        const auto png = encodePng(rendered->pixels);
        library.update(*model, *rendered, std::make_shared<const std::string>(*png));
        ScreenshotClipboard::write(*rendered, *png, board);
        settled.push_back(t.nsecsElapsed() / 1e6);
        library.drain();
    }
    std::printf("settled edit, 5120x2880 (render, PNG, clipboard, queued write): %.1f ms (target <= 250 ms)\n",
                median(settled));
    return 0;
}
