// The rename card on a private X display, where its popup takes the
// keyboard: the name field has the focus, Return saves, Escape cancels,
// and a click elsewhere closes only this control's card.

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"

namespace vd::app::workspace::transcript {
namespace {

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
