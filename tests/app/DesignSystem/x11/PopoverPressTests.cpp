// Popovers on a real X display with a window manager, where an open popup
// holds the mouse: a press outside one closes it and reaches what it
// landed on, once; a press on its own control only closes it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <vector>

#include "app/DesignSystem/Popover.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ManagedWindows.hpp"

namespace vd::app {
namespace {

// A button that opens a popover under it and closes it when pressed again,
// as the program's pickers do; the popover holds a button of its own.
class PopoverButton : public QPushButton {
public:
    PopoverButton(const QString& text, QWidget* parent) : QPushButton(text, parent), popover(new Popover(this)) {
        auto* layout = new QVBoxLayout(popover);
        inner = new QPushButton(QStringLiteral("Inside"), popover);
        layout->addWidget(inner);
        connect(inner, &QPushButton::clicked, this, [this] { ++innerClicks; });
        connect(this, &QPushButton::clicked, this, [this] {
            ++clicks;
            if (popover->isVisible())
                popover->close();
            else
                popover->open();
        });
    }
    bool open() const { return popover->isVisible(); }

    Popover* popover;
    QPushButton* inner;
    int clicks = 0;
    int innerClicks = 0;
};

class PopoverPress : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        windowManager_ = test::startWindowManagerForQt();
    }
    static void TearDownTestSuite() { test::stopChild(windowManager_); }

protected:
    PopoverPress() {
        window.setGeometry(100, 100, 560, 420);
        first = new PopoverButton(QStringLiteral("First"), &window);
        first->setGeometry(20, 20, 120, 32);
        second = new PopoverButton(QStringLiteral("Second"), &window);
        second->setGeometry(400, 20, 120, 32);
        other = new QPushButton(QStringLiteral("Other"), &window);
        other->setGeometry(20, 340, 120, 32);
        QObject::connect(other, &QPushButton::clicked, [this] { ++otherClicks; });
        slider = new QSlider(Qt::Horizontal, &window);
        slider->setRange(0, 100);
        slider->setGeometry(200, 340, 300, 32);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Where WIDGET's centre shows in the window.
    QPoint at(QWidget* widget) const { return widget->mapTo(&window, widget->rect().center()); }
    void click(QPoint inWindow) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow); }
    // Opens FIRST's popover as the user does, and waits until it shows.
    void openFirst() {
        click(at(first));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->open(); }, 3000));
        ASSERT_EQ(QApplication::activePopupWidget(), first->popover);
        first->clicks = 0;
    }
    static void settle() {
        // Long enough for a press the toolkit would post again to arrive.
        QTest::qWait(100);
    }

    QWidget window;
    PopoverButton* first;
    PopoverButton* second;
    QPushButton* other;
    QSlider* slider;
    int otherClicks = 0;

private:
    static inline pid_t windowManager_ = -1;
};

TEST_F(PopoverPress, APressLandsWhereItWasMadeOnceAndClosesThePopoverAsItShould) {
    struct Case {
        std::string name;
        std::function<void()> press;
        bool firstOpen;
        int otherClicks;
        int firstClicks;
        bool secondOpen;
        int innerClicks;
    };
    const std::vector<Case> cases = {
        // A button elsewhere does what it says at the first click.
        {"a button elsewhere", [&] { click(at(other)); }, false, 1, 0, false, 0},
        // The popover's own control only closes it: not opened again.
        {"its own control", [&] { click(at(first)); }, false, 0, 0, false, 0},
        {"the edge of its own control", [&] { click(first->mapTo(&window, QPoint(2, 2))); }, false, 0, 0, false, 0},
        // Another popover's control closes this one and opens that one.
        {"another popover's control", [&] { click(at(second)); }, false, 0, 0, true, 0},
        // Bare window: closes, and nothing else happens.
        {"the window's bare ground", [&] { click(QPoint(300, 200)); }, false, 0, 0, false, 0},
        // Outside every window of the program: only closes.
        {"outside every window", [&] { click(QPoint(-60, 200)); }, false, 0, 0, false, 0},
        // Inside, the popover's controls work as ever, and it stays.
        {"a control inside it", [&] { QTest::mouseClick(first->inner, Qt::LeftButton); }, true, 0, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        otherClicks = 0;
        first->innerClicks = 0;
        openFirst();
        c.press();
        settle();
        EXPECT_EQ(first->open(), c.firstOpen);
        EXPECT_EQ(otherClicks, c.otherClicks);
        EXPECT_EQ(first->clicks, c.firstClicks);
        EXPECT_EQ(second->open(), c.secondOpen);
        EXPECT_EQ(first->innerClicks, c.innerClicks);
        first->popover->close();
        second->popover->close();
        settle();
    }
}

// A drag that starts outside an open popover is a drag on what it started
// on: the slider under the press follows the pointer, and lets go with it.
TEST_F(PopoverPress, ADragStartedOutsideMovesWhatItStartedOn) {
    openFirst();
    const QPoint start = slider->mapTo(&window, QPoint(4, slider->height() / 2));
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, start);
    ASSERT_FALSE(first->open());
    for (int x = 20; x <= 200; x += 20) QTest::mouseMove(window.windowHandle(), start + QPoint(x, 0));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, start + QPoint(200, 0));
    settle();
    EXPECT_GT(slider->value(), 40);
    EXPECT_FALSE(slider->isSliderDown());
    // The mouse is free again: a click elsewhere is an ordinary click.
    click(at(other));
    EXPECT_EQ(otherClicks, 1);
}

// Escape closes the popover and leaves the window's controls alone.
TEST_F(PopoverPress, EscapeClosesIt) {
    openFirst();
    QTest::keyClick(first->popover, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(first->open());
    EXPECT_EQ(first->clicks, 0);
    EXPECT_EQ(otherClicks, 0);
}

// A popup window built by hand, hanging from a control it is not the
// child of, takes the same set-up.
TEST_F(PopoverPress, APopupBuiltElsewhereHandsItsPressesOnToo) {
    auto* anchor = new QPushButton(QStringLiteral("Faces"), &window);
    anchor->setGeometry(200, 20, 120, 32);
    anchor->show();
    auto* popup = new QFrame(&window, Qt::Popup);
    popup->resize(160, 80);
    Popover::passPressesOutside(popup, anchor);
    int anchorClicks = 0;
    QObject::connect(anchor, &QPushButton::clicked, [&] {
        ++anchorClicks;
        popup->setVisible(!popup->isVisible());
    });
    for (const bool onAnchor : {false, true}) {
        SCOPED_TRACE(onAnchor ? "its control" : "a button elsewhere");
        otherClicks = anchorClicks = 0;
        popup->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
        popup->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == popup; }, 3000));
        click(at(onAnchor ? static_cast<QWidget*>(anchor) : other));
        settle();
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(otherClicks, onAnchor ? 0 : 1);
        EXPECT_EQ(anchorClicks, 0);
    }
}

}  // namespace
}  // namespace vd::app
