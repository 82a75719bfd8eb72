// The renderer: output size and crop arithmetic, what each kind leaves on
// the pixels, and the clipboard write.
#include <gtest/gtest.h>

#include <QColor>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <functional>

#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"

namespace vd::app::shots {
namespace {

using test::markupOf;
using test::solidImage;

TEST(MarkupRenderer, SizesAndCrops) {
    const QImage base = solidImage(800, 600, Qt::gray);
    EXPECT_FALSE(MarkupRenderer::render(base, {0, 0}, {}, std::nullopt));
    EXPECT_FALSE(MarkupRenderer::render(base, {400, 300}, {}, Rect{500, 500, 10, 10}));

    const auto whole = MarkupRenderer::render(base, {400, 300}, {}, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixels.size(), QSize(800, 600));
    EXPECT_EQ(whole->pointSize, (Size{400, 300}));
    EXPECT_EQ(whole->pixels.pixelColor(400, 300), QColor(Qt::gray));

    const auto cropped = MarkupRenderer::render(base, {400, 300}, {}, Rect{10.3, 10.3, 100, 50});
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->pixels.size(), QSize(201, 101));  // pixels (20, 20, 201, 101)
    EXPECT_DOUBLE_EQ(cropped->pointSize.width, 100.5);
    EXPECT_DOUBLE_EQ(cropped->pointSize.height, 50.5);
}

TEST(MarkupRenderer, ShapesLeaveTheirMarks) {
    const QImage base = solidImage(200, 200, Qt::white);
    const Size size{200, 200};
    auto render = [&](std::vector<Markup> markups) {
        return MarkupRenderer::render(base, size, markups, std::nullopt)->pixels;
    };
    // An arrow of 0.5 points or less draws nothing at all.
    EXPECT_EQ(render({markupOf(ArrowShape{{50, 50}, {50.4, 50}})}), render({}));
    // A one-point pen stroke is a round dot of the line width.
    const QImage dot = render({markupOf(PenShape{{{100, 100}}})});
    EXPECT_EQ(dot.pixelColor(100, 100), QColor(0xE5, 0x48, 0x4D));
    EXPECT_EQ(dot.pixelColor(107, 100), QColor(Qt::white));  // past the dot and its shadow
    // A rectangle strokes its outline, not its inside; the shadow falls below.
    const QImage box = render({markupOf(RectangleShape{{20, 20, 100, 100}})});
    EXPECT_EQ(box.pixelColor(20, 70), QColor(0xE5, 0x48, 0x4D));
    EXPECT_EQ(box.pixelColor(70, 70), QColor(Qt::white));
    EXPECT_LT(box.pixelColor(70, 123).lightness(), 255);
    // A highlight multiplies: white under it takes the colour at 45 %.
    const QColor marked = render({markupOf(HighlightShape{{0, 0, 50, 50}}, MarkupColor::gold)}).pixelColor(25, 25);
    EXPECT_NEAR(marked.blue(), 255 - 0.45 * (255 - 55), 2);
}

// A mark drawn on a huge shot is many times its weight's width; its arrow
// head reaches 2.2 line widths from the shaft, past the mark's bounds,
// and must be drawn whole, corners and all.
TEST(MarkupRenderer, AnArrowManyTimesItsWeightKeepsItsWholeHead) {
    const QImage base = solidImage(1200, 1000, Qt::white);
    Markup arrow = markupOf(ArrowShape{{100, 500}, {1100, 500}}, MarkupColor::red, MarkupWeight::bold);
    arrow.scale = 10;  // lw 70: the head's base 315 back, 154 to each side
    const QImage out = MarkupRenderer::render(base, {1200, 1000}, {arrow}, std::nullopt)->pixels;
    for (const QPoint corner : {QPoint(788, 650), QPoint(788, 350)}) {
        EXPECT_EQ(out.pixelColor(corner), QColor(0xE5, 0x48, 0x4D)) << corner.x() << ", " << corner.y();
    }
    // Its shadow is as wide to it as a mark's at its weight: ten times the
    // usual blur and offset, where the usual would be gone 4 pixels out.
    EXPECT_LT(out.pixelColor(400, 536).lightness(), 235);  // 9 below the shaft
    EXPECT_EQ(out.pixelColor(788, 710), QColor(Qt::white));  // past the corner and its shadow
}

// A thumbnail of fine detail (a one-pixel checkerboard, one-pixel stripes
// three white to one black) reads as the detail's mean grey everywhere, not
// as a pattern of its own; the shot's coarse shapes stay where they are.
TEST(FitImage, AHugeShotOfFineDetailShrinksToItsMeanNotToMoire) {
    struct Case {
        const char* name;
        QImage::Format format;
        int width, height;
        std::function<int(int x, int y)> grey;  // 0 or 255
        double mean;
    };
    const Case cases[] = {
        {"checkerboard", QImage::Format_RGB32, 4001, 2000, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }, 127.5},
        {"stripes", QImage::Format_Grayscale8, 3600, 2400, [](int x, int) { return x % 4 == 3 ? 0 : 255; }, 191.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage shot(c.width, c.height, c.format);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int g = c.grey(x, y);
                shot.setPixel(x, y, qRgb(g, g, g));
            }
        }
        // The right third solid black: a shape the thumbnail must keep.
        for (int y = 0; y < c.height; ++y) {
            for (int x = c.width * 2 / 3; x < c.width; ++x)
                shot.setPixel(x, y, qRgb(0, 0, 0));
        }
        const QImage thumb = fitImage(shot, {300, 300});
        ASSERT_EQ(thumb.width(), 300);
        const int detailEnd = thumb.width() * 2 / 3 - 2;
        double worst = 0;
        for (int y = 0; y < thumb.height(); ++y) {
            for (int x = 0; x < detailEnd; ++x) worst = std::max(worst, std::abs(qGray(thumb.pixel(x, y)) - c.mean));
        }
        EXPECT_LT(worst, 4) << "the fine detail shows as a pattern";
        EXPECT_EQ(qGray(thumb.pixel(thumb.width() - 2, thumb.height() / 2)), 0);
    }
}

// Marks at scale 1, the stored marks of every library, come out pixel for
// pixel as they always have, shadows and all, on a 1x and a 2x shot.
TEST(MarkupRenderer, MarksAtScaleOneRenderAsTheyAlwaysHave) {
    const std::vector<Markup> marks = {
        markupOf(ArrowShape{{20, 30}, {150, 90}}, MarkupColor::red, MarkupWeight::bold),
        markupOf(LineShape{{10, 150}, {180, 120}}, MarkupColor::indigo, MarkupWeight::thin),
        markupOf(RectangleShape{{40, 40, 80, 60}}, MarkupColor::green),
        markupOf(EllipseShape{{100, 100, 70, 50}}, MarkupColor::gold),
        markupOf(PenShape{{{30, 170}, {60, 160}, {90, 185}, {120, 170}}}, MarkupColor::black),
        markupOf(PenShape{{{170, 30}}}, MarkupColor::white, MarkupWeight::bold),
    };
    struct Case {
        int pixels;
        double points;
        std::uint32_t crc;
    };
    for (const Case c : {Case{200, 200, 291358751u}, Case{400, 200, 3004324042u}}) {
        const auto out = MarkupRenderer::render(solidImage(c.pixels, c.pixels, QColor(200, 210, 220)),
                                                {c.points, c.points}, marks, std::nullopt);
        ASSERT_TRUE(out);
        const QImage& image = out->pixels;
        const auto crc = test::crc32(std::string_view(reinterpret_cast<const char*>(image.constBits()),
                                                      static_cast<std::size_t>(image.sizeInBytes())));
        EXPECT_EQ(crc, c.crc) << c.pixels << " pixels";
    }
}

TEST(MarkupRenderer, RedactionPixelatesTheBareCapture) {
    // Left half black, right half white: one 24-point block row averages to grey.
    QImage base = solidImage(48, 24, Qt::white);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) base.setPixelColor(x, y, Qt::black);
    }
    EXPECT_EQ(MarkupRenderer::pixelCells({0, 0, 5, 30}), std::make_pair(1, 3));
    const Markup arrowUnder = markupOf(LineShape{{0, 12}, {48, 12}}, MarkupColor::green);
    const Markup redact = markupOf(RedactShape{{0, 0, 48, 24}});
    const auto out = MarkupRenderer::render(base, {48, 24}, {arrowUnder, redact}, std::nullopt);
    ASSERT_TRUE(out);
    // 4 × 2 blocks: each flat, black on the left, white on the right, the
    // green line beneath not part of them.
    EXPECT_EQ(out->pixels.pixelColor(2, 12), QColor(Qt::black));
    EXPECT_EQ(out->pixels.pixelColor(45, 12), QColor(Qt::white));
    // Too thin to pixelate: nothing drawn.
    const auto thin = MarkupRenderer::render(base, {48, 24}, {markupOf(RedactShape{{30, 0, 0.5, 20}})}, std::nullopt);
    EXPECT_EQ(thin->pixels.pixelColor(30, 5), QColor(Qt::white));
}

TEST(MarkupRenderer, NotesGetAContrastingHalo) {
    EXPECT_EQ(MarkupRenderer::noteHaloColor(MarkupColor::gold).rgb(), QColor(16, 19, 26).rgb());
    EXPECT_EQ(MarkupRenderer::noteHaloColor(MarkupColor::white).rgb(), QColor(16, 19, 26).rgb());
    EXPECT_EQ(MarkupRenderer::noteHaloColor(MarkupColor::black).rgb(), QColor(Qt::white).rgb());
    // An empty note still has a box one space wide for selecting it.
    const Rect empty = MarkupRenderer::noteRect({10, 10}, "", MarkupWeight::regular);
    EXPECT_GT(empty.width, 8);
    EXPECT_GT(empty.height, 4);
    const Rect two = MarkupRenderer::noteRect({10, 10}, "a\nb", MarkupWeight::regular);
    EXPECT_GT(two.height, empty.height * 1.5);
}

class FakePasteboard : public Pasteboard {
public:
    std::int64_t changeCount() const override { return count; }
    bool writeImage(const std::string& p, const std::optional<std::string>& t) override {
        if (refuse) return false;
        png = p;
        tiff = t;
        ++count;
        return true;
    }
    std::int64_t count = 0;
    bool refuse = false;
    std::string png;
    std::optional<std::string> tiff;
};

TEST(ScreenshotClipboard, WritesThePngItReturns) {
    FakePasteboard board;
    const auto image = MarkupRenderer::render(solidImage(20, 10, Qt::blue), {20, 10}, {}, std::nullopt);
    const auto png = ScreenshotClipboard::write(*image, board);
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, board.png);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(board.count, 1);
    board.refuse = true;
    EXPECT_FALSE(ScreenshotClipboard::write(*image, board));
    EXPECT_FALSE(ScreenshotClipboard::write(RenderedImage{}, board));
}

// What is made off the UI thread is what the clipboard took before: the
// PNG of the rendering, and its TIFF as Qt's writer makes it, which reads
// back as the rendering.
TEST(ScreenshotClipboard, APreparedImageCarriesTheSameFormsAndWritesThemAsTheyAre) {
    QImage base = solidImage(64, 40, Qt::darkCyan);
    for (int x = 0; x < 64; ++x) base.setPixel(x, x % 40, qRgb(x * 4, 255 - x * 4, 7));
    const std::vector<Markup> markups{markupOf(ArrowShape{{2, 2}, {50, 30}})};
    const auto rendered = MarkupRenderer::render(base, {64, 40}, markups, Rect{4, 4, 50, 30});
    const auto prepared = MarkupRenderer::prepare(base, {64, 40}, markups, Rect{4, 4, 50, 30});
    ASSERT_TRUE(rendered && prepared);
    EXPECT_EQ(prepared->rendered.pixels, rendered->pixels);
    ASSERT_TRUE(prepared->png);
    EXPECT_EQ(*prepared->png, *encodePng(rendered->pixels));
    if (QImageWriter::supportedImageFormats().contains("tiff")) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "tiff").write(rendered->pixels));
        ASSERT_TRUE(prepared->tiff);
        EXPECT_EQ(*prepared->tiff, bytes.toStdString());
        const QImage back = QImage::fromData(
            reinterpret_cast<const uchar*>(prepared->tiff->data()), static_cast<int>(prepared->tiff->size()), "TIFF");
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), rendered->pixels.convertToFormat(QImage::Format_ARGB32));
    }
    FakePasteboard board;
    ASSERT_TRUE(ScreenshotClipboard::write(*prepared, board));
    EXPECT_EQ(board.png, *prepared->png);
    EXPECT_EQ(board.tiff.has_value(), prepared->tiff != nullptr);
    if (prepared->tiff) {
        EXPECT_EQ(board.tiff, *prepared->tiff);
    }
    EXPECT_FALSE(MarkupRenderer::prepare(QImage(), {64, 40}, markups, std::nullopt));
}

}  // namespace
}  // namespace vd::app::shots
