/*
 * Checks which of the meeting panel's windows take the keyboard, and when one gives way to a
 * dialog, using real windows and simulated keys. In the focus tests an editor in another window
 * becomes active first; the window under test is then shown, and the text that arrives on either
 * side tells who received the typing. Qt handles focus and exposure through events, so the steps
 * wait for each change before going on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/MeetingPanel/view/ChipDetailPanel.hpp"
#include "app/MeetingPanel/view/NoteComposerView.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/ProjectPickerView.hpp"
#include "app/core/Notifier.hpp"
#include "tests/app/MeetingPanel/x11/TypingElsewhere.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::panel {
namespace {

// Stands in for the real notifier: posts are dropped, and opening a web page reports success
// without opening one.
class NoPages : public Notifier {
public:
    void post(const std::string&, const std::string&) override {}

protected:
    bool openCheckedWebPage(const std::string&) override { return true; }
};

using vd::test::TypingElsewhere;

TEST(PanelWindowsTest, TheDetailWindowNeverTakesTheKeyboard) {
    TypingElsewhere other;
    // The editor must hold the focus before the detail window appears, or the later check that it
    // kept it would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.editor));
    NoPages notifier;
    ChipDetailPanel detail(notifier);
    detail.present({"Kafka", "context", "web", "A log.", std::nullopt, {}, false}, QRect(100, 100, 360, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.window()));
    // Being exposed does not mean focus has settled; the pause lets a late activation show up.
    QTest::qWait(200);
    EXPECT_TRUE(other.stillTyping());
    EXPECT_TRUE(detail.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(detail.window()->windowFlags() & Qt::Tool);
    // The keys go to whichever widget has the focus, not to a named one, so text in the other
    // editor shows that the focus never moved.
    QTest::keyClicks(QApplication::focusWidget(), "abc");
    EXPECT_EQ(other.editor.text(), "abc");
}

// Like the meeting panel, the detail window beside it stays above every
// window; a dialog of ours opens clear of it, and it is back once the
// dialog closes, unless it was dismissed meanwhile.
TEST(PanelWindowsTest, TheDetailWindowStepsAsideWhileADialogOfOursIsOpen) {
    NoPages notifier;
    ChipDetailPanel detail(notifier);
    detail.present({"Kafka", "context", "web", "A log.", std::nullopt, {}, false}, QRect(100, 100, 360, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detail.window()));
    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.resize(400, 200);
    // Both rounds use the same windows, and the order matters: the dismissed round leaves the
    // detail window hidden, so the other round could not follow it.
    for (const bool dismissedMeanwhile : {false, true}) {
        SCOPED_TRACE(dismissedMeanwhile ? "dismissed meanwhile" : "left open");
        dialog.show();
        VD_WAIT_TRUE(!detail.window()->isVisible(), 5000);
        // The window is already hidden for the dialog here, so dismissing must also cancel its
        // return.
        if (dismissedMeanwhile) detail.dismiss();
        dialog.hide();
        if (!dismissedMeanwhile) {
            VD_WAIT_TRUE(detail.window()->isVisible(), 5000);
        } else {
            // Staying hidden gives no event to wait for, so a fixed pause allows time for a wrong
            // return.
            QTest::qWait(300);
            EXPECT_FALSE(detail.window()->isVisible());
        }
    }
}

TEST(PanelWindowsTest, TheProjectListTakesKeysWhileOpenOnly) {
    TypingElsewhere other;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.editor));
    MeetingPanelActions actions;
    std::vector<std::string> chosen;
    actions.projectSelected = [&](const std::string& id) { chosen.push_back(id); };
    // The host accepts clicks only; typing goes to the dropdown, which becomes active as a window
    // of its own.
    FloatingPanel host(FloatingPanel::Input::clicks);
    auto* picker = new ProjectPickerView(actions);
    host.setContent(picker);
    host.setGeometry(100, 100, 220, 26);
    host.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    picker->configure({"p1", {{"p1", "Apollo"}, {"p2", "Gemini"}}});
    QTest::qWait(100);
    EXPECT_TRUE(other.stillTyping());  // the panel itself took nothing

    picker->setOpen(true, false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker->dropdown()));
    // An active window may not have given its search field the focus yet, and the keys below are
    // sent to the current focus widget.
    VD_WAIT_TRUE(picker->search()->hasFocus(), 5000);
    // The filter "gem" matches Gemini and not the selected Apollo, so Return reports the id p2.
    // The other editor staying empty shows that no key leaked.
    QTest::keyClicks(QApplication::focusWidget(), "gem");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<std::string>{"p2"});
    EXPECT_EQ(other.editor.text(), "");
}

TEST(PanelWindowsTest, TheComposerTakesKeysOnceFocused) {
    std::vector<std::string> saved;
    // Unlike the picker's host, this one takes the keyboard itself, since the field sits directly
    // inside it.
    FloatingPanel host(FloatingPanel::Input::keyboard);
    auto* composer = new NoteComposerView([&](const std::string& text) { saved.push_back(text); });
    host.setContent(composer);
    host.setGeometry(100, 300, 340, 100);
    host.makeKey();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    composer->field()->setFocus();
    VD_WAIT_TRUE(composer->field()->hasFocus(), 5000);
    // The border is compared once the field has focus; rgb() leaves out the alpha, so only the
    // colour counts.
    EXPECT_EQ(composer->box()->border().rgb(), QColor(0x35, 0x47, 0xE0).rgb());
    QTest::keyClicks(composer->field(), "follow up");
    QTest::keyClick(composer->field(), Qt::Key_Return, Qt::ControlModifier);
    // Comparing the whole list also catches a note saved twice.
    EXPECT_EQ(saved, std::vector<std::string>{"follow up"});
}

}  // namespace
}  // namespace vd::app::panel
