/*
 * Drives the views for the end of a meeting and for choosing where it is saved: the summary
 * actions, the folder drawer and the searchable project list. Each test configures a view with
 * plain data, acts on it with clicks and keys, and checks rows, sizes, accessibility data and the
 * ids reported through MeetingPanelActions. The pickers report a choice by id and close. Rows are
 * rebuilt as levels or searches change, so the tests ask for them again after each step.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/MeetingPanel/view/DestinationRow.hpp"
#include "app/MeetingPanel/view/FolderPickerView.hpp"
#include "app/MeetingPanel/view/ModeBar.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/PickerPill.hpp"
#include "app/MeetingPanel/view/PostActionsView.hpp"
#include "app/MeetingPanel/view/ProjectPickerView.hpp"

namespace vd::app::panel {
namespace {

// Qt owns the returned interface. The callers use it at once without a check, so this is for
// widgets known to have one.
QAccessibleInterface* a11y(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

TEST(PostActionsTest, SummaryComesFoldsAndHighlights) {
    MeetingPanelActions actions;
    int requested = 0, agendas = 0, toggles = 0, heights = 0;
    actions.summaryRequested = [&] { ++requested; };
    actions.openAgenda = [&] { ++agendas; };
    PostActionsView view(actions, [&] { ++toggles; });
    view.heightChanged = [&] { ++heights; };
    view.resize(340, 300);
    view.show();
    EXPECT_EQ(a11y(&view)->text(QAccessible::Name), "Meeting actions");

    view.summaryTapped();  // nothing rendered yet: ignored
    EXPECT_EQ(requested, 0);
    // Kept only on this computer: no agenda page, no button for one.
    view.configure({false, "Kept here."});
    EXPECT_TRUE(view.summaryBox()->isVisible());
    EXPECT_FALSE(view.openButton()->isVisible());
    EXPECT_FALSE(view.openFull()->isVisible());
    // With neither a summary nor a load under way, a tap asks for a summary. The same tap is
    // ignored while loading, and folds or unfolds the text once it is there.
    view.configure({false, std::nullopt, true});
    EXPECT_TRUE(view.openButton()->isVisible());
    view.summaryTapped();
    EXPECT_EQ(requested, 1);
    view.configure({true, std::nullopt});
    EXPECT_TRUE(view.loadingRow()->isVisible());
    EXPECT_TRUE(view.spinner()->isSpinning());
    EXPECT_EQ(view.active(), PostActionsView::ActiveSurface::summary);
    view.summaryTapped();  // while loading: nothing
    EXPECT_EQ(requested, 1);

    view.configure({false, "One line.", true});
    EXPECT_FALSE(view.loadingRow()->isVisible());
    EXPECT_TRUE(view.summaryBox()->isVisible());
    EXPECT_EQ(view.summaryBox()->height(), 44);
    EXPECT_TRUE(view.openFull()->isVisible());

    view.summaryTapped();  // fold
    EXPECT_TRUE(view.summaryCollapsed());
    EXPECT_FALSE(view.summaryBox()->isVisible());
    EXPECT_EQ(view.active(), PostActionsView::ActiveSurface::none);
    // Only the fold is counted: none of the configure() calls so far reported a change of height.
    EXPECT_EQ(heights, 1);
    std::string longSummary;
    for (int i = 0; i < 300; ++i) longSummary += "word ";
    view.configure({false, longSummary, true});
    EXPECT_TRUE(view.summaryCollapsed());  // a new summary keeps the fold
    view.summaryTapped();
    // The 300 words are far more than fit, so the box stops at 160, where the single line took 44.
    EXPECT_EQ(view.summaryBox()->height(), 160);

    // transcriptOpen is a plain field, so nothing changes until refreshActive() is called. An open
    // transcript wins over an unfolded summary; closing it hands the thumb back to the summary.
    view.transcriptOpen = true;
    view.refreshActive();
    EXPECT_EQ(view.active(), PostActionsView::ActiveSurface::transcript);
    EXPECT_EQ(a11y(view.transcriptSegment())->text(QAccessible::Value), "open");
    view.transcriptOpen = false;
    view.refreshActive();
    EXPECT_TRUE(view.thumbSliding());  // transcript → summary slides

    view.openButton()->click();
    view.openFull()->click();
    QTest::mouseClick(view.transcriptSegment(), Qt::LeftButton, {}, QPoint(5, 5));
    // Both buttons lead to the same openAgenda callback, hence two calls.
    EXPECT_EQ(agendas, 2);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(view.openFull()->accessibleName(), "Open the full summary in Vellumox");
}

// The current folder b2 lies two levels down, under b1, which is under b. The names "beta" and
// "Beta" differ only in case, to test the order of equal names.
FolderPicker folders() {
    return {"b2",
            "Deep",
            {{"z", "zeta", std::nullopt, false},
             {"b", "beta", std::nullopt, true},
             {"B", "Beta", std::nullopt, false},
             {"a", "Alpha", std::nullopt, false},
             {"b1", "one", "b", false},
             {"b2", "Deep", "b1", false}}};
}

TEST(FolderPickerTest, BrowsesLevelsAndChooses) {
    MeetingPanelActions actions;
    std::vector<std::string> chosen;
    actions.folderSelected = [&](const std::string& id) { chosen.push_back(id); };
    FolderPickerView view(actions);
    view.resize(300, 400);
    view.show();
    int heights = 0;
    view.onHeightChange = [&] { ++heights; };
    view.configure(folders());
    EXPECT_EQ(view.pillLabel()->fullText(), "Deep");
    EXPECT_EQ(a11y(&view)->text(QAccessible::Value), "Deep");
    EXPECT_EQ(a11y(&view)->role(), QAccessible::ButtonMenu);
    EXPECT_FALSE(a11y(&view)->state().expanded);

    QTest::mouseClick(view.pill(), Qt::LeftButton, {}, QPoint(10, 10));
    // The drawer opens at the top level even though the current folder is deeper.
    EXPECT_TRUE(view.isOpen());
    EXPECT_TRUE(a11y(&view)->state().expanded);
    EXPECT_EQ(heights, 1);
    // Top level first, sorted without regard to case, equal names in list order.
    EXPECT_EQ(view.levelTexts(), (QStringList{"Alpha", "beta", "Beta", "zeta"}));
    // Four rows of 30 and 11 around them make 131, which is below the height at which the drawer
    // starts to scroll.
    EXPECT_EQ(view.drawerHeight(), 4 * 30 + 3 + 6 + 2);

    auto rows = view.rows();
    ASSERT_TRUE(rows[1]->descendButton());
    EXPECT_EQ(rows[1]->descendButton()->accessibleName(), "Open beta");
    // Inside a folder the first row is the way back and the children follow. "Deep" is not listed
    // because its parent is "one", not beta.
    rows[1]->descendButton()->click();
    EXPECT_EQ(view.levelTexts(), (QStringList{"beta", "one"}));
    EXPECT_EQ(a11y(view.rows()[0])->text(QAccessible::Name), "Back to beta");
    EXPECT_EQ(heights, 2);
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(view.levelTexts(), (QStringList{"Alpha", "beta", "Beta", "zeta"}));
    EXPECT_EQ(heights, 3);

    // Row 0 was the way back a moment ago and is Alpha now. Choosing it closes the drawer, the
    // fourth change of height after opening, descending and going back.
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(chosen, std::vector<std::string>{"a"});
    EXPECT_FALSE(view.isOpen());
    EXPECT_EQ(heights, 4);
}

TEST(FolderPickerTest, AFullDrawerScrollsToEveryFolder) {
    MeetingPanelActions actions;
    FolderPickerView view(actions);
    view.resize(300, 400);
    view.show();
    FolderPicker many{"", "Top", {}};
    // Nine rows of 30 need 270, more than the 168 the drawer may take, so the scroll bar must have
    // a range.
    for (int i = 0; i < 9; ++i) many.folders.push_back({"f" + std::to_string(i), "F" + std::to_string(i), {}, false});
    view.configure(many);
    view.toggleDrawer();
    EXPECT_EQ(view.drawerHeight(), 168);
    QApplication::processEvents();
    auto* bar = view.drawerScroll()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // The last folder can be brought into view.
    view.drawerScroll()->ensureWidgetVisible(view.rows().back());
    EXPECT_GT(bar->value(), 0);

    FolderPicker none{"", "Top", {}};
    // The drawer is still open, so the new, empty list has to replace its rows at once, leaving a
    // single line of text.
    view.configure(none);
    EXPECT_EQ(view.levelTexts(), QStringList{"No folders here"});
}

// "Gemini" is also the start of "Gemini Two", so searching for it gives two matches.
ProjectPicker projects() { return {"p1", {{"p1", "Apollo"}, {"p2", "Gemini"}, {"p3", "Gemini Two"}}}; }

TEST(ProjectPickerTest, SearchesChoosesAndCloses) {
    MeetingPanelActions actions;
    std::vector<std::string> chosen;
    actions.projectSelected = [&](const std::string& id) { chosen.push_back(id); };
    ProjectPickerView view(actions);
    view.resize(200, 26);
    view.show();
    view.configure(projects());
    EXPECT_EQ(view.nameLabel()->fullText(), "Apollo");
    EXPECT_EQ(a11y(&view)->text(QAccessible::Value), "Apollo");
    EXPECT_EQ(a11y(&view)->text(QAccessible::Name), "Project this meeting saves to");

    view.setOpen(true, false);
    EXPECT_TRUE(view.dropdown()->isVisible());
    // The list is shown without making its window active, so opening it does not take activation
    // from the window in use.
    EXPECT_TRUE(view.dropdown()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(view.rows().size(), 3u);
    EXPECT_EQ(a11y(view.rows()[0])->text(QAccessible::Value), "Current");

    // The query is compared without its outer blanks and without regard to case. Return chooses
    // only when a query leaves exactly one match.
    QTest::keyClicks(view.search(), "  gEMINI ");
    EXPECT_EQ(view.rowTexts(), (QStringList{"Save to Gemini", "Save to Gemini Two"}));
    QTest::keyClick(view.search(), Qt::Key_Return);  // two matches: nothing
    EXPECT_TRUE(view.isOpen());
    view.search()->clear();
    // Blanks alone count as no query, so all three projects stay listed.
    QTest::keyClicks(view.search(), "   ");
    EXPECT_EQ(view.rows().size(), 3u);
    QTest::keyClick(view.search(), Qt::Key_Return);  // empty query: nothing
    EXPECT_TRUE(view.isOpen());
    view.search()->clear();
    QTest::keyClicks(view.search(), "zzz");
    EXPECT_EQ(view.rowTexts(), QStringList{"No project matches"});
    view.search()->clear();
    QTest::keyClicks(view.search(), "two");
    QTest::keyClick(view.search(), Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<std::string>{"p3"});
    EXPECT_FALSE(view.isOpen());

    // The current project's row only closes the list.
    view.setOpen(true, false);
    // Row 0 is Apollo only if the list reopens unfiltered: had "two" been kept, the row would be
    // Gemini Two and a second id would be reported. Apollo is also still current, since choosing
    // reports an id and the current project comes from configure().
    QTest::mouseClick(view.rows()[0], Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_FALSE(view.isOpen());
    view.setOpen(true, false);
    QTest::keyClick(view.search(), Qt::Key_Escape);
    EXPECT_FALSE(view.isOpen());
}

TEST(ProjectPickerTest, DisablesFlashesAndRestoresTheGap) {
    MeetingPanelActions actions;
    ProjectPickerView view(actions);
    view.resize(200, 26);
    view.show();
    view.configure(projects());
    auto changed = projects();
    changed.options.push_back({"p4", "Mercury"});
    view.configure(changed);  // same current: no flash
    EXPECT_FALSE(view.pill()->flashing());
    changed.currentId = "p2";
    view.configure(changed);
    EXPECT_TRUE(view.pill()->flashing());
    // An id that matches no option falls back to the prompt text, and the accessible value is
    // empty instead of repeating that prompt.
    changed.currentId = "nope";
    view.configure(changed);
    EXPECT_EQ(view.nameLabel()->fullText(), "Choose project");
    EXPECT_EQ(a11y(&view)->text(QAccessible::Value), "");

    view.setOpen(true, false);
    // Losing all projects closes an open list and disables the pill, so the click below never
    // reaches onClick.
    view.configure({"", {}});
    EXPECT_FALSE(view.isOpen());
    EXPECT_FALSE(view.dropdown()->isVisible());
    int clicks = 0;
    view.pill()->onClick = [&] { ++clicks; };
    QTest::mouseClick(view.pill(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 0);

    view.configure(projects());
    view.setOpen(true, false);
    view.hide();  // hiding closes the list at once and drops the gap
    EXPECT_FALSE(view.isOpen());
    EXPECT_FALSE(view.dropdown()->isVisible());
    EXPECT_EQ(view.drawerGap(), 0);
    view.show();
    view.setOpen(true, false);
    // The gap of 6 exists only while the list is open.
    EXPECT_EQ(view.drawerGap(), 6);
}

// The list is 236 wide and starts 6 below the pill: 100 + 26 + 6 is 132. Its height is the given
// one plus 40. Under a pill narrower than the list the right edges meet, 500 + 180 - 236 being
// 444; under a wider one the left edges do. Near the screen's left edge the same sum gives 10 +
// 180 - 236, or -46, and x is held at 4.
TEST(ProjectPickerTest, ListSitsUnderThePill) {
    EXPECT_EQ(ProjectPickerView::listFrame(QRect(500, 100, 180, 26), 100), QRect(444, 132, 236, 140));
    EXPECT_EQ(ProjectPickerView::listFrame(QRect(500, 100, 300, 26), 100), QRect(500, 132, 236, 140));
    EXPECT_EQ(ProjectPickerView::listFrame(QRect(10, 100, 180, 26), 186).x(), 4);
    EXPECT_EQ(ProjectPickerView::listFrame(QRect(10, 100, 180, 26), 186).height(), 226);
}

}  // namespace
}  // namespace vd::app::panel
