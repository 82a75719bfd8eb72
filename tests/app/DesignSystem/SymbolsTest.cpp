// Every symbol the windows and the status item ask for must be drawn by the
// program itself, so a desktop without an icon theme still shows them. A
// sheet of all of them is kept under the build folder for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;

namespace {

// The names the application's windows, menus and controls pass in.
const char* const kUsedNames[] = {
    "arrow.clockwise",
    "arrow.down.doc",
    "arrow.up",
    "arrow.up.circle.fill",
    "arrow.up.forward.app",
    "arrow.up.right",
    "arrow.uturn.backward",
    "arrow.uturn.forward",
    "character.cursor.ibeam",
    "checklist",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.rectangle",
    "checkmark.seal.fill",
    "checkmark.square.fill",
    "chevron.down",
    "chevron.left",
    "chevron.right",
    "chevron.up",
    "chevron.up.chevron.down",
    "circle",
    "circle.dashed",
    "clipboard",
    "clock",
    "crop",
    "cursorarrow",
    "display",
    "doc.on.doc",
    "doc.plaintext",
    "doc.text",
    "ellipsis",
    "exclamationmark",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "eye.slash",
    "film",
    "film.stack",
    "folder",
    "folder.fill",
    "gearshape",
    "globe",
    "highlighter",
    "info.circle",
    "keyboard",
    "largecircle.fill.circle",
    "line.diagonal",
    "link",
    "list.bullet",
    "lock.fill",
    "macwindow",
    "magnifyingglass",
    "mic",
    "mic.badge.plus",
    "mic.fill",
    "mic.slash",
    "mic.slash.fill",
    "minus",
    "pause.fill",
    "pencil",
    "pencil.tip.crop.circle",
    "person",
    "person.2",
    "person.2.fill",
    "person.crop.circle.badge.plus",
    "person.crop.circle.fill",
    "photo",
    "photo.on.rectangle",
    "play.fill",
    "plus",
    "record.circle",
    "rectangle",
    "rectangle.dashed.badge.record",
    "rectangle.inset.filled.badge.record",
    "rectangle.on.rectangle",
    "rectangle.split.3x1",
    "scissors",
    "scribble.variable",
    "slider.horizontal.3",
    "sparkle",
    "square",
    "sparkles",
    "square.and.arrow.down",
    "square.and.arrow.up",
    "square.and.pencil",
    "square.grid.2x2",
    "stop.fill",
    "text.alignleft",
    "text.bubble",
    "text.quote",
    "trash",
    "tray.and.arrow.down.fill",
    "waveform",
    "waveform.badge.mic",
    "waveform.circle.fill",
    "wifi.slash",
    "xmark",
    "xmark.circle.fill",
};

// Points the icon lookup at an empty folder and a theme that does not
// exist, so only the program's own glyphs can answer.
class NoIconTheme {
public:
    NoIconTheme()
        : name_(QIcon::themeName()),
          fallbackName_(QIcon::fallbackThemeName()),
          paths_(QIcon::themeSearchPaths()),
          fallbackPaths_(QIcon::fallbackSearchPaths()) {
        const QString empty = QString::fromStdString(dir_.path().string());
        QIcon::setThemeSearchPaths({empty});
        QIcon::setFallbackSearchPaths({empty});
        QIcon::setFallbackThemeName(QStringLiteral("vd-no-such-theme"));
        QIcon::setThemeName(QStringLiteral("vd-no-such-theme"));
    }
    ~NoIconTheme() {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setFallbackSearchPaths(fallbackPaths_);
        QIcon::setFallbackThemeName(fallbackName_);
        QIcon::setThemeName(name_);
    }

private:
    vd::test::TempDir dir_;
    QString name_, fallbackName_;
    QStringList paths_, fallbackPaths_;
};

QImage imageOf(const QString& name, double points, double ratio = 1.0) {
    return symbolPixmap(name, points, Studio::Weight::regular, QColor(0x20, 0x60, 0xC0), ratio)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// A sheet of every symbol: large in ink on a light card, and small in white
// on a coloured tile the way the setup wizard's bullets show them.
QImage sheet() {
    const int columns = 6, cellW = 150, cellH = 96;
    const int count = static_cast<int>(std::size(kUsedNames));
    QImage image(columns * cellW, ((count + columns - 1) / columns) * cellH, QImage::Format_ARGB32);
    image.fill(QColor(0xF4, 0xF4, 0xF6));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(kUsedNames[i]);
        const QRectF cell((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
        drawSymbol(p, QRectF(cell.left() + 10, cell.top() + 10, 56, 56), name, 48, Studio::Weight::regular,
                   QColor(0x1C, 0x1C, 0x1E));
        const QRectF tile(cell.left() + 84, cell.top() + 24, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x58, 0x56, 0xD6));
        p.drawRoundedRect(tile, 8, 8);
        drawSymbol(p, tile, name, 13, Studio::Weight::regular, Qt::white);
        p.setPen(QColor(0x55, 0x55, 0x5A));
        p.drawText(QRectF(cell.left() + 4, cell.bottom() - 24, cellW - 8, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    return image;
}

}  // namespace

TEST(Symbols, EveryUsedNameIsDrawnWithoutAnIconTheme) {
    NoIconTheme noTheme;
    for (const char* raw : kUsedNames) {
        const QString name = QString::fromLatin1(raw);
        SCOPED_TRACE(raw);
        EXPECT_TRUE(hasSymbol(name));
        const QImage image = imageOf(name, 24);
        EXPECT_EQ(image.size(), QSize(24, 24));
        if (image.size() != QSize(24, 24)) continue;
        int inked = 0, clear = 0;
        bool tinted = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0) ++clear;
                if (c.alpha() > 128) ++inked;
                if (c.alpha() == 255 && c.rgb() != QColor(0x20, 0x60, 0xC0).rgb()) tinted = false;
            }
        }
        // A glyph: some ink, yet not a solid square; and all of it in the asked-for colour.
        EXPECT_GT(inked, 24) << "too little ink";
        EXPECT_GT(clear, 24 * 24 / 5) << "no background left";
        EXPECT_TRUE(tinted);
        EXPECT_EQ(imageOf(name, 24, 2.0).size(), QSize(48, 48));
    }
}

TEST(Symbols, FilledFormsAreTheirOwnDrawingAndUnknownNamesGiveNothing) {
    NoIconTheme noTheme;
    // Where an outline glyph exists too, the filled one must not just be it again.
    for (const char* outline : {"mic", "person.2"}) {
        const QString name = QString::fromLatin1(outline);
        EXPECT_NE(imageOf(name + QStringLiteral(".fill"), 24), imageOf(name, 24)) << outline;
    }
    EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(imageOf(QStringLiteral("no.such.symbol"), 24).isNull());
}

// A glyph cut out of a filled shape shows its cut-out: the person in the
// signed-in profile button is a hole in the disc, not a plain disc.
TEST(Symbols, ACutOutShowsThroughTheFilledShape) {
    NoIconTheme noTheme;
    const QImage image = imageOf(QStringLiteral("person.crop.circle.fill"), 48);
    ASSERT_EQ(image.size(), QSize(48, 48));
    EXPECT_LT(image.pixelColor(24, 19).alpha(), 64) << "the head is not cut out";
    EXPECT_LT(image.pixelColor(24, 34).alpha(), 64) << "the shoulders are not cut out";
    EXPECT_GT(image.pixelColor(24, 5).alpha(), 192) << "the disc's rim is missing";
    EXPECT_GT(image.pixelColor(24, 27).alpha(), 192) << "the neck's gap is missing";
}

TEST(Symbols, SheetOfAllSymbols) {
    NoIconTheme noTheme;
    QDir().mkpath(QStringLiteral(VD_DESIGN_PREVIEWS));
    const QString path = QStringLiteral(VD_DESIGN_PREVIEWS "/symbols.png");
    ASSERT_TRUE(sheet().save(path));
}
