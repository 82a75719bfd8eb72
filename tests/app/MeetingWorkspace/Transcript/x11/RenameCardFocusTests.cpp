// The rename card on a private X display, where its popup takes the
// keyboard: the name field has the focus, Return saves, Escape cancels,
// and a click elsewhere closes only this control's card.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ManagedWindows.hpp"

namespace vd::app::workspace::transcript {
namespace {

// With a window manager, as the user has it: a press outside the open card
// closes it and reaches what it landed on, once; a press on the name the
// card hangs from only closes it.
class RenameCardPress : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        windowManager_ = test::startWindowManagerForQt();
    }
    static void TearDownTestSuite() { test::stopChild(windowManager_); }

private:
    static inline pid_t windowManager_ = -1;
};

TEST_F(RenameCardPress, APressOutsideTheCardReachesWhatItLandsOnButItsOwnName) {
    SpeakerNamingModel naming({});
    QWidget window;
    window.setGeometry(80, 80, 600, 400);
    auto* mine = new SpeakerNameControl(naming, "s2", QStringLiteral("row-1"), &window);
    mine->setSpeaker(QStringLiteral("Speaker 2"), Studio::accent);
    mine->setGeometry(20, 20, mine->sizeHint().width(), mine->sizeHint().height());
    auto* theirs = new SpeakerNameControl(naming, "s3", QStringLiteral("row-2"), &window);
    theirs->setSpeaker(QStringLiteral("Speaker 3"), Studio::accent);
    theirs->setGeometry(20, 340, theirs->sizeHint().width(), theirs->sizeHint().height());
    auto* button = new QPushButton(QStringLiteral("Play"), &window);
    button->setGeometry(400, 340, 120, 32);
    int plays = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++plays; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto click = [&](QWidget* widget) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, widget->mapTo(&window, widget->rect().center()));
        QTest::qWait(100);
    };

    struct Case {
        const char* name;
        QWidget* pressed;
        int plays;
        std::optional<QString> anchor;
    };
    const std::vector<Case> cases = {
        {"a button elsewhere", button, 1, std::nullopt},
        {"its own name", mine, 0, std::nullopt},
        {"another voice's name", theirs, 0, QStringLiteral("row-2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plays = 0;
        naming.cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mine->card() && !theirs->card(); }, 3000));
        click(mine);
        ASSERT_TRUE(QTest::qWaitFor([&] { return mine->card() != nullptr; }, 3000));
        click(c.pressed);
        EXPECT_EQ(plays, c.plays);
        EXPECT_EQ(mine->card(), nullptr);
        EXPECT_EQ(naming.renamingAnchor(), c.anchor);
        EXPECT_EQ(theirs->card() != nullptr, c.anchor.has_value());
    }
}

TEST(RenameCardFocusTest, TheFieldTakesTheKeysAndTheCardClosesAsAsked) {
    SpeakerNamingModel naming({});
    QWidget window;
    window.resize(400, 300);
    auto* control = new SpeakerNameControl(naming, "s2", QStringLiteral("row-1"), &window);
    control->setSpeaker(QStringLiteral("Speaker 2"), Studio::accent);
    control->move(20, 20);
    control->resize(control->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_NE(control->card(), nullptr);
    QLineEdit* field = control->card()->nameField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 3000));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Dana"));
    EXPECT_EQ(naming.draft(), QStringLiteral("Dana"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(naming.renamingAnchor(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->card() == nullptr; }, 3000));

    // Another control's card stays open when this one's popup is closed.
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_NE(control->card(), nullptr);
    naming.beginRename("mic", QStringLiteral("row-0"));
    EXPECT_EQ(naming.renamingAnchor(), QStringLiteral("row-0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->card() == nullptr; }, 3000));
    EXPECT_EQ(naming.renamingAnchor(), QStringLiteral("row-0"));

    // Return in the field saves (a recording with no session: only closes).
    naming.beginRename("s2", QStringLiteral("row-1"));
    ASSERT_NE(control->card(), nullptr);
    field = control->card()->nameField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 3000));
    QTest::keyClicks(field, QStringLiteral("Bo"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(naming.renamingAnchor(), std::nullopt);
}

}  // namespace
}  // namespace vd::app::workspace::transcript
