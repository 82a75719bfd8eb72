/*
 * Checks which widgets count as clickable and that the application's override cursor turns into a
 * hand over them. The first test asks isClickable directly about a widget tree that is never
 * shown; the second moves the pointer over real windows and reads the cursor back.
 * PointerCursor::shared() is one object for the whole program, so what install sets up is not
 * limited to one window. The Q_OBJECT class above the tests needs the moc include at the end to
 * link.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/DesignSystem/PointerCursor.hpp"
#include "app/DesignSystem/StudioButton.hpp"

using namespace vd::app;

namespace {
// A widget that reports itself as a web view (the real one is not linked here).
class QWebEngineView : public QWidget {
    Q_OBJECT
};
}  // namespace

TEST(PointerCursor, ClickableControls) {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    auto* disabled = new QPushButton(QStringLiteral("No"), &window);
    disabled->setEnabled(false);
    auto* field = new QLineEdit(&window);
    auto* studio = new StudioButton(StudioButton::Kind::accent, 30, QStringLiteral("Own"), &window);
    // A web view inside a button: its content never reaches the button.
    auto* outer = new QPushButton(&window);
    // The class declares no constructor that takes a parent, so the parent is set in a separate
    // step.
    auto* web = new QWebEngineView();
    web->setParent(outer);
    auto* page = new QWidget(web);
    auto* inWeb = new QPushButton(web);
    // A plain widget, clickable only because of the button around it. The page above also has a
    // button further up, but the web view lies between them and ends the search.
    auto* label = new QWidget(button);  // content inside a button

    EXPECT_TRUE(PointerCursor::isClickable(button));
    EXPECT_TRUE(PointerCursor::isClickable(label));
    EXPECT_FALSE(PointerCursor::isClickable(disabled));
    EXPECT_FALSE(PointerCursor::isClickable(field));
    EXPECT_FALSE(PointerCursor::isClickable(studio));  // brings its own hand
    EXPECT_TRUE(PointerCursor::isClickable(inWeb));    // found before the web view
    EXPECT_FALSE(PointerCursor::isClickable(web));
    EXPECT_FALSE(PointerCursor::isClickable(page));
    EXPECT_FALSE(PointerCursor::isClickable(&window));
    EXPECT_FALSE(PointerCursor::isClickable(nullptr));
}

TEST(PointerCursor, HandOverEnabledButtonsArrowElsewhereAndPanelsUntouched) {
    PointerCursor::shared().install();
    PointerCursor::shared().install();  // a second install adds nothing
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Go"));
    auto* field = new QLineEdit;
    layout->addWidget(button);
    layout->addWidget(field);
    window.resize(200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The button is a direct child of the window, so its geometry is already in the window
    // coordinates that mouseMove expects here.
    QTest::mouseMove(window.windowHandle(), button->geometry().center());
    QApplication::processEvents();
    EXPECT_TRUE(PointerCursor::shared().showingHand());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);

    QTest::mouseMove(window.windowHandle(), field->geometry().center());
    QApplication::processEvents();
    EXPECT_FALSE(PointerCursor::shared().showingHand());
    // Override cursors form a stack in Qt, so one hand pushed too often, as by a doubled install,
    // would still be found here after a single restore.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A tool window that takes no focus is what marks a panel here. The button in it is enabled
    // and would get the hand in an ordinary window.
    QWidget panel(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    auto* panelLayout = new QVBoxLayout(&panel);
    auto* panelButton = new QPushButton(QStringLiteral("Panel"));
    panelLayout->addWidget(panelButton);
    panel.resize(120, 60);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseMove(panel.windowHandle(), panelButton->geometry().center());
    QApplication::processEvents();
    // The hand was already off over the field, so this shows that entering the panel's button did
    // not turn it on.
    EXPECT_FALSE(PointerCursor::shared().showingHand());
}

#include "PointerCursorTest.moc"
