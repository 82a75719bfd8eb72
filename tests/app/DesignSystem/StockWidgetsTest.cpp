// Stock widgets take their colours from the window's palette; every window
// gets the palette of its look from the tokens, dialogs and popups the look
// of the window they belong to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>

#include "app/DesignSystem/ApplicationStyle.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioProgressBar.hpp"
#include "tests/app/DesignSystem/Support.hpp"
#include "tests/support/Contrast.hpp"

using namespace vd::app;

namespace {

// QApplication takes ownership of the style and deletes the one it replaces, so each test starts
// with a fresh style and nothing is deleted here. TearDown removes the stored choice before
// apply(), because apply() takes no argument and has to find the choice already gone.
class StockWidgets : public ::testing::Test {
protected:
    void SetUp() override { QApplication::setStyle(new ApplicationStyle); }
    void TearDown() override {
        QSettings().remove(QLatin1String(DadezAppearance::settingsKey));
        DadezAppearance::apply();
    }
};

// Drops the alpha byte, so that colours can be compared by red, green and blue alone: QColor(0x20,
// 0x60, 0xC0) gives 0xFF2060C0 from rgb() and 0x2060C0 here.
std::uint32_t rgb(const QColor& c) { return c.rgb() & 0xFFFFFFu; }

}  // namespace

// Both looks are tried because one of them may be the desktop's own; the other one then shows that
// the window's setting is what counts.
TEST_F(StockWidgets, EveryWindowAndItsDialogsTakeThePaletteOfTheirLook) {
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("Back"), &window);
        auto* combo = new QComboBox(&window);
        combo->addItem(QStringLiteral("Right Alt"));
        layout->addWidget(button);
        layout->addWidget(combo);
        window.show();
        EXPECT_EQ(window.palette().color(QPalette::Window), DadezTheme::canvas.resolve(look));
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), Studio::ink.resolve(look));
        // Matching the token does not prove that the label can be read; this compares the text
        // with the button's own fill, both taken from the palette in use.
        EXPECT_GE(vd::test::contrastRatio(rgb(button->palette().color(QPalette::ButtonText)),
                                          rgb(button->palette().color(QPalette::Button))),
                  4.5);

        // A dialog opened from the window has the window's look, not the desktop's.
        QMessageBox box(&window);
        // The box has the window as its parent but lives on the stack. It is declared after the
        // window and so destroyed first, which takes it off the window's list of children before
        // that list is deleted.
        box.setText(QStringLiteral("Delete Tiny (English)?"));
        // show() returns at once, where exec() would wait for an answer.
        box.show();
        // No look was set on the box itself, so it can only have come from the window.
        EXPECT_EQ(DadezAppearance::effective(&box), look);
        EXPECT_EQ(box.palette().color(QPalette::Window), DadezTheme::canvas.resolve(look));
        EXPECT_EQ(box.palette().color(QPalette::WindowText), Studio::ink.resolve(look));
    }
}

// This window has no look of its own and follows the stored choice. It is shown before the first
// change, and since dark and light follow each other, at least one of the two steps is a real
// change whatever the look was at the start.
TEST_F(StockWidgets, ChoosingAnotherLookRestylesOpenWindows) {
    QWidget window;
    window.show();
    vd::test::useAppearance(QStringLiteral("dark"));
    EXPECT_EQ(window.palette().color(QPalette::Window), DadezTheme::canvas.resolve(Appearance::dark));
    vd::test::useAppearance(QStringLiteral("light"));
    EXPECT_EQ(window.palette().color(QPalette::Window), DadezTheme::canvas.resolve(Appearance::light));
}

TEST_F(StockWidgets, ProgressBarsSeparatorsAndTheBusySpinner) {
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new StudioProgressBar(&window);
        // At a width of 200 and a fraction of 0.5 the filled part ends at x = 100. The samples
        // below at 50 and 150 lie in the middle of the filled and the empty half, well away from
        // that edge.
        bar->setFixedWidth(200);
        bar->setFraction(0.5);
        auto* line = new Hairline(Qt::Horizontal, &window);
        auto* spinner = new Spinner(&window);
        layout->addWidget(bar);
        layout->addWidget(line);
        layout->addWidget(spinner);
        window.show();
        const QImage barImage = bar->grab().toImage();
        EXPECT_EQ(rgb(barImage.pixelColor(50, 3)), rgb(DadezTheme::brand.resolve(look)));
        EXPECT_EQ(rgb(barImage.pixelColor(150, 3)), rgb(Studio::track.resolve(look)));
        // Stock progress bars and selections draw from the same colour.
        EXPECT_EQ(window.palette().color(QPalette::Highlight), DadezTheme::brand.resolve(look));
        // The line is one pixel high, so y = 0 in the next check is its only row.
        EXPECT_EQ(line->height(), 1);
        EXPECT_EQ(rgb(line->grab().toImage().pixelColor(5, 0)), rgb(DadezTheme::hairline.resolve(look)));

        // A spinner: spokes round an empty centre, nothing in the corners,
        // and it turns while shown.
        EXPECT_TRUE(spinner->isSpinning());
        // Kept as the picture before the step; it has to be taken before advance() for the
        // comparison below to mean anything.
        const QImage s = spinner->grab().toImage();
        const QColor canvas = DadezTheme::canvas.resolve(look);
        EXPECT_EQ(s.pixelColor(0, 0), canvas);
        EXPECT_EQ(s.pixelColor(s.width() - 1, s.height() - 1), canvas);
        EXPECT_EQ(s.pixelColor(s.width() / 2, s.height() / 2), canvas);
        EXPECT_NE(s.pixelColor(s.width() / 2, 2), canvas);
        // No events are processed between here and the last check, so the spinner's own timer
        // cannot add a step. The count wraps: from spokes - 1 the next phase is 0.
        const int phase = spinner->phase();
        spinner->advance();
        EXPECT_NE(spinner->grab().toImage(), s);
        EXPECT_EQ(spinner->phase(), (phase + 1) % Spinner::spokes);
        // Hiding the window hides its children too, and the spinner must stop with it.
        window.hide();
        EXPECT_FALSE(spinner->isSpinning());
    }
}

TEST_F(StockWidgets, ThePrimaryButtonShowsItsKeyboardFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("Back"), &window);
    auto* primary = new DadezPrimaryButton(QStringLiteral("Continue"), &window);
    layout->addWidget(other);
    layout->addWidget(primary);
    window.show();
    // A widget has the keyboard focus only while its window is the active one; without this
    // hasFocus() could stay false below.
    QApplication::setActiveWindow(&window);
    // The focus goes to the other button first, so that the primary one is drawn without it.
    other->setFocus();
    // Three pixels in from the left edge, halfway down. The height is read after show(), when the
    // layout has set it. Checking that this point is not white without focus shows that the white
    // found later comes from the focus ring.
    const QPoint ringPoint(3, primary->height() / 2);
    EXPECT_NE(primary->grab().toImage().pixelColor(ringPoint), QColor(Qt::white));
    primary->setFocus();
    EXPECT_TRUE(primary->hasFocus());
    EXPECT_EQ(primary->grab().toImage().pixelColor(ringPoint), QColor(Qt::white));
    vd::test::savePreview(primary, QStringLiteral("primary-button-focused"));
}

// Scroll bars in the program's style: nothing where there is nothing to
// scroll (a bar kept on for a steady layout included), and otherwise a slim
// handle in the look's tokens on what lies behind, never a light groove
// down a dark window.
TEST_F(StockWidgets, ScrollBarsShowOnlyAHandleAndOnlyWhenThereIsSomethingToScroll) {
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* layout = new QVBoxLayout(&window);
        auto* area = new QScrollArea(&window);
        // Always on, so the bar is visible even at the first stage, when the content fits and
        // there is nothing to scroll.
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setWidgetResizable(true);
        auto* content = new QWidget;
        content->setMinimumHeight(50);
        area->setWidget(content);
        layout->addWidget(area);
        window.resize(240, 200);
        window.show();
        QCoreApplication::processEvents();
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->width(), ApplicationStyle::kScrollBarExtent);
        // Cut out of a picture of the whole window and not grabbed from the bar, so that it
        // includes what lies behind the bar. Each call takes a new picture, because the content
        // changes between the two stages.
        const auto barPixels = [&] {
            const QImage shot = window.grab().toImage();
            const QRect at(bar->mapTo(&window, QPoint(0, 0)), bar->size());
            return shot.copy(at);
        };
        // Taken while there is nothing to scroll, and used as the reference for both stages.
        const QColor behind = barPixels().pixelColor(0, 0);
        const auto distinct = [&](const QImage& image) {
            int differing = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) differing += image.pixelColor(x, y) != behind;
            return differing;
        };
        EXPECT_EQ(distinct(barPixels()), 0) << "a bar is drawn with nothing to scroll";

        // Content 1000 high cannot fit in a window of 200, so the bar gets a range. The events
        // have to be processed before that range can be read.
        content->setMinimumHeight(1000);
        QCoreApplication::processEvents();
        ASSERT_GT(bar->maximum(), 0);
        const QImage shown = barPixels();
        EXPECT_GT(distinct(shown), 40) << "no handle";
        // The handle: the look's token; the rest of the bar: what lies behind.
        const QColor handle = shown.pixelColor(shown.width() / 2, 10);
        EXPECT_EQ(rgb(handle), rgb(Studio::dashed.resolve(look)));
        // The bar stands at its start, and about a fifth of the content is in view, so the handle
        // sits at the top: y = 10 falls on it, and the third row from the bottom is well below it.
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() - 3), behind) << "a groove below the handle";
        if (look == Appearance::dark) {
            EXPECT_LT(behind.lightness(), 80);
        }
    }
}
