// A popover opens by its control and stays inside the control's window; it
// is drawn with a frame. Colours a widget took once follow a change of look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Popover.hpp"
#include "app/DesignSystem/Studio.hpp"

using namespace vd::app;

// placement works on plain rectangles, so no window is needed. The last argument, 6, is the gap
// between control and popover.
TEST(Popover, OpensBelowItsControlAndNeverPastTheEdgesOfItsWindow) {
    using A = Popover::Align;
    const QRect bounds(0, 0, 1000, 700);
    struct Case {
        const char* what;
        QSize size;
        QRect anchor;
        A align;
        QRect at;
    };
    // Below: 100 + 30 + 6 puts the top at 136. Centred: the control's middle is 140, less half of
    // 300 gives -10, moved in to 0. Right edge: 1000 - 340 = 660. Above: from 636 a height of 200
    // would end at 836, past 700, so the top is 600 - 6 - 200 = 394. With a height of 600 neither
    // side has room, so the top is 700 - 600 = 100 and the popover covers its control. A height of
    // 900 is cut to 700.
    const Case cases[] = {
        {"below, leading", {300, 200}, {100, 100, 80, 30}, A::leading, {100, 136, 300, 200}},
        {"centred on the control", {300, 200}, {100, 100, 80, 30}, A::centre, {0, 136, 300, 200}},
        {"at the right edge: moved in", {340, 200}, {900, 100, 80, 30}, A::leading, {660, 136, 340, 200}},
        {"no room below: above", {300, 200}, {100, 600, 80, 30}, A::leading, {100, 394, 300, 200}},
        {"room neither below nor above: against the bottom",
         {300, 600},
         {100, 300, 80, 30},
         A::leading,
         {100, 100, 300, 600}},
        {"taller than the window: as tall as it", {300, 900}, {100, 300, 80, 30}, A::leading, {100, 0, 300, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(Popover::placement(c.size, c.anchor, bounds, c.align, 6), c.at) << c.what;
}

TEST(Popover, AControlAtTheWindowsRightEdgeKeepsItsPopoverInsideAndFramed) {
    QWidget window;
    DadezAppearance::setAppearance(&window, Appearance::dark);
    window.resize(600, 400);
    auto* chip = new QPushButton(QStringLiteral("Pilot"), &window);
    // Starting at 520, content 340 wide would reach 860 in a window of 600, so the popover has to
    // be moved left to pass.
    chip->setGeometry(520, 20, 70, 24);
    window.show();
    auto* popover = new Popover(chip);
    auto* layout = new QVBoxLayout(popover);
    auto* content = new QLabel(QStringLiteral("Choose save location"), popover);
    content->setFixedSize(340, 200);
    layout->addWidget(content);
    popover->open();
    // The popover's geometry is compared in screen coordinates, so the window's rectangle is
    // mapped to them as well.
    const QRect inWindow(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(inWindow.contains(popover->geometry())) << popover->geometry().x() << "," << popover->geometry().y();
    EXPECT_GE(popover->geometry().top(), chip->mapToGlobal(QPoint(0, chip->height())).y());
    // The frame: its edge is drawn apart from its ground.
    const QImage drawn = popover->grab().toImage();
    // Taken at the middle of the top edge, away from the corners: row 0 is the frame and row 3 is
    // already the ground. The look was set on the window alone, so the popover has to be drawn in
    // that window's dark colours.
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 0).rgb(), Studio::dashed.resolve(Appearance::dark).rgb());
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 3).rgb(), DadezTheme::card.resolve(Appearance::dark).rgb());
    delete popover;
}

// Restores the look after each test, since it is kept in the settings and applied to the whole
// application.
class LookBinding : public ::testing::Test {
protected:
    // The key is removed before apply, so that apply no longer finds the look the test stored.
    // TearDown also runs when an assertion ended the test early.
    void TearDown() override {
        QSettings().remove(QLatin1String(DadezAppearance::settingsKey));
        DadezAppearance::apply();
    }
};

// A label tinted once follows the look when the user changes it, and a
// widget made before it is placed takes the look of the window it joins.
TEST_F(LookBinding, TintsFollowTheLookAndTheWindowTheWidgetJoins) {
    DadezAppearance::store(QStringLiteral("dark"));
    DadezAppearance::apply();
    QWidget window;
    // The window is given its look only this once. After the change to light below, apply alone
    // has to bring the window and its widgets along.
    DadezAppearance::setAppearance(&window, DadezAppearance::current());
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Recording on this computer"), &window);
    tintText(label, Studio::muted);
    layout->addWidget(label);
    auto* field = new QLineEdit(&window);
    field->setPlaceholderText(QStringLiteral("Search boards, tickets, to-dos"));
    // The last colour is the one expected for the placeholder, which has its own palette role
    // apart from the typed text.
    plainField(field, Studio::ink, Studio::muted);
    layout->addWidget(field);
    window.show();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Studio::muted.resolve(Appearance::dark));
    EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), Studio::muted.resolve(Appearance::dark));

    DadezAppearance::store(QStringLiteral("light"));
    DadezAppearance::apply();
    // No tint is set again and no event loop is run by the test after apply, so the new colours
    // must be in the palettes once it returns.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Studio::muted.resolve(Appearance::light));
    EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), Studio::muted.resolve(Appearance::light));

    // Made for no window yet (the application's look: light), then placed
    // into a dark one.
    auto* late = new QLabel(QStringLiteral("Placed later"));
    // The label has no parent here, so there is no window to take a look from and the
    // application's light one is used.
    tintText(late, Studio::ink);
    EXPECT_EQ(late->palette().color(QPalette::WindowText), Studio::ink.resolve(Appearance::light));
    QWidget dark;
    DadezAppearance::setAppearance(&dark, Appearance::dark);
    auto* darkLayout = new QVBoxLayout(&dark);
    // The layout belongs to the dark window, so adding the label also makes it that window's
    // child. The window then owns and deletes it, and the tint has to be worked out anew without a
    // second tintText.
    darkLayout->addWidget(late);
    dark.show();
    EXPECT_EQ(late->palette().color(QPalette::WindowText), Studio::ink.resolve(Appearance::dark));
}
