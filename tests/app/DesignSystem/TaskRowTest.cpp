/*
 * Checks how a task row changes between one line and two as its width changes, and how checkboxes
 * and groups follow flags that the caller holds. task() gives a filled-in record, and the tests
 * change a field or two before building a row from it. No window lays the rows out, so the tests
 * size them by hand with resize() and heightForWidth(). The flags are declared before the widgets
 * that point to them and therefore outlive them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/DesignSystem/BoolBinding.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/DesignSystem/VXCheckbox.hpp"
#include "app/DesignSystem/VXTaskGroup.hpp"
#include "app/DesignSystem/VXTaskRow.hpp"
#include "tests/app/DesignSystem/Support.hpp"

using namespace vd::app;

namespace {

VXTaskRow::Data task(const QString& title) {
    VXTaskRow::Data d;
    d.code = QStringLiteral("VX-142");
    d.title = title;
    d.status = VXTaskStatus::inProgress;
    d.priority = VXPriority::high;
    d.assigneeName = QStringLiteral("Ada Lovelace");
    d.assigneeInitials = QStringLiteral("AL");
    return d;
}

const QString kLongTitle =
    QStringLiteral("Move the recording consent copy into the onboarding flow and check it against the legal wording");

}  // namespace

TEST(VXTaskRow, OneLineJustAboveItsIdealWidthTwoLinesJustBelow) {
    BoolBinding checked(false);
    VXTaskRow row(task(QStringLiteral("Draft the launch notes")), &checked);
    const double ideal = row.oneLineIdealWidth();
    // The ideal width may be a fraction, so the test rounds away from it on both sides: for 400.4
    // the row is tried at 402 and then at 399.
    row.resize(int(std::ceil(ideal)) + 1, row.heightForWidth(int(std::ceil(ideal)) + 1));
    EXPECT_FALSE(row.isCompact());
    EXPECT_EQ(row.titleLineCount(), 1);
    const int oneLineHeight = row.height();
    row.resize(int(std::floor(ideal)) - 1, 100);
    EXPECT_TRUE(row.isCompact());
    EXPECT_GT(row.heightForWidth(int(std::floor(ideal)) - 1), oneLineHeight);
}

TEST(VXTaskRow, AtOneWidthAShortTitleStaysOnOneLineAndALongOneWraps) {
    VXTaskRow shortRow(task(QStringLiteral("Fix login")));
    VXTaskRow longRow(task(kLongTitle));
    // The width is taken from the short row with 10 to spare, and the assertion below makes sure
    // that the long row really needs more.
    const int width = int(std::ceil(shortRow.oneLineIdealWidth())) + 10;
    ASSERT_LT(width, longRow.oneLineIdealWidth());
    shortRow.resize(width, shortRow.heightForWidth(width));
    longRow.resize(width, longRow.heightForWidth(width));
    EXPECT_FALSE(shortRow.isCompact());
    EXPECT_TRUE(longRow.isCompact());
    EXPECT_EQ(longRow.titleLineCount(), 2);  // cut at the end of the second line

    // The title counts at least 140 points even when it is shorter.
    VXTaskRow tiny(task(QStringLiteral("x")));
    VXTaskRow wider(task(QStringLiteral("xx")));
    // Both titles are far below the minimum, so one more letter must not change the width.
    EXPECT_EQ(tiny.oneLineIdealWidth(), wider.oneLineIdealWidth());
}

TEST(VXTaskRow, CompactSecondLineIsIndentedOnlyWithACheckbox) {
    BoolBinding checked(false);
    VXTaskRow withBox(task(kLongTitle), &checked);
    VXTaskRow without(task(kLongTitle));
    withBox.resize(420, withBox.heightForWidth(420));
    without.resize(420, without.heightForWidth(420));
    ASSERT_TRUE(withBox.isCompact());
    ASSERT_TRUE(without.isCompact());
    // Finds the status by the start of its accessible name. The rows are never shown, so
    // isVisible() would be false for all children; isVisibleTo() asks whether the child would show
    // along with its row. The -1 for nothing found matches neither expected place.
    auto statusX = [](const VXTaskRow& row) {
        for (auto* w : row.findChildren<QWidget*>())
            if (w->isVisibleTo(&row) && w->accessibleName().startsWith(QStringLiteral("Status: "))) return w->x();
        return -1;
    };
    // The row's inset of 12 and 25 more for the checkbox make 37; without a checkbox only the
    // inset is left.
    EXPECT_EQ(statusX(withBox), 12 + 25);
    EXPECT_EQ(statusX(without), 12);
}

TEST(VXTaskRow, CheckboxWordingAndEmptyAssignee) {
    BoolBinding checked(true);
    auto done = task(QStringLiteral("Ship it"));
    done.isDone = true;
    done.assigneeName = QString();
    VXTaskRow row(done, &checked);
    // The flag is true for both rows in this test, so the wording can only follow isDone.
    EXPECT_EQ(row.checkbox()->accessibleName(), QStringLiteral("Mark VX-142 incomplete"));
    // The initials are still set to AL; the empty name alone is enough to leave the avatar out.
    EXPECT_TRUE(row.findChildren<VXAvatar*>().isEmpty());
    done.isDone = false;
    VXTaskRow open(done, &checked);
    EXPECT_EQ(open.checkbox()->accessibleName(), QStringLiteral("Mark VX-142 complete"));
}

TEST(VXTaskRow, SelectedBackgroundWinsOverHover) {
    vd::test::useAppearance(QStringLiteral("light"));
    auto d = task(QStringLiteral("Row"));
    d.selected = true;
    VXTaskRow row(d);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Sent straight to the row, so the test does not depend on where the real pointer is.
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    EXPECT_EQ(row.backgroundColor(), QColor(0xEF, 0xEF, 0xF1));  // surface3, not surface2
    // The row is still hovered, so taking the selection away brings out the hover colour.
    row.setSelected(false);
    EXPECT_EQ(row.backgroundColor(), QColor(0xFF, 0xFF, 0xFF));  // surface2 while hovering
    vd::test::useAppearance(QStringLiteral("system"));
}

TEST(VXCheckbox, MixedCheckedAndClicks) {
    BoolBinding on(false);
    VXCheckbox box(&on, true, 15, 4, QStringLiteral("Select"));
    EXPECT_TRUE(box.filled());
    EXPECT_EQ(box.glyph(), QStringLiteral("minus"));
    EXPECT_EQ(box.accessibilityValue(), QStringLiteral("mixed"));
    // The flag was false and the box mixed. The click sets the flag, and a set flag wins over
    // mixed: the glyph becomes a checkmark although isMixed() stays true.
    box.click();
    EXPECT_TRUE(on.value());
    EXPECT_TRUE(box.isMixed());  // the caller's value stays
    EXPECT_EQ(box.glyph(), QStringLiteral("checkmark"));
    EXPECT_EQ(box.accessibilityValue(), QStringLiteral("checked"));
    on.setValue(false);  // changed from outside
    // With the flag false again the box would go back to mixed, as at the start, so mixed has to
    // be cleared to reach the unchecked state.
    box.setMixed(false);
    EXPECT_EQ(box.accessibilityValue(), QStringLiteral("unchecked"));
    EXPECT_EQ(box.glyph(), QString());
}

TEST(VXTaskGroup, CountWordingAndCollapse) {
    EXPECT_EQ(VXTaskGroupHeader::countText(1, QStringLiteral("task")), QStringLiteral("1 task"));
    EXPECT_EQ(VXTaskGroupHeader::countText(0, QStringLiteral("task")), QStringLiteral("0 tasks"));
    EXPECT_EQ(VXTaskGroupHeader::countText(12, QStringLiteral("task")), QStringLiteral("12 tasks"));

    // Without a binding the group keeps its own flag, starting expanded.
    VXTaskGroup local({QStringLiteral("This week"), std::nullopt, 3, QStringLiteral("task"), nullptr});
    local.addRow(new VXTaskRow(task(QStringLiteral("One"))));
    // Until the group is shown, isVisible() is false for its content whether it is collapsed or
    // not.
    local.show();
    EXPECT_FALSE(local.isCollapsed());
    local.header()->collapseButton()->click();
    EXPECT_TRUE(local.isCollapsed());
    EXPECT_FALSE(local.content()->isVisible());
    local.header()->collapseButton()->click();
    EXPECT_TRUE(local.content()->isVisible());

    // With a binding the caller's value decides, also when changed outside.
    BoolBinding collapsed(true);
    BoolBinding all(false);
    // The last field of the header's data is the flag for the select-all box, and the argument
    // after the braces is the one for collapsing.
    VXTaskGroup bound({QStringLiteral("Later"), std::nullopt, std::nullopt, QStringLiteral("task"), &all}, &collapsed);
    bound.show();
    EXPECT_FALSE(bound.content()->isVisible());
    collapsed.setValue(false);
    EXPECT_TRUE(bound.content()->isVisible());
    // The binding works both ways: a click on the button is written back to the caller's flag.
    bound.header()->collapseButton()->click();
    EXPECT_TRUE(collapsed.value());
    ASSERT_NE(bound.header()->selectAllBox(), nullptr);
    EXPECT_EQ(bound.header()->selectAllBox()->accessibleName(), QStringLiteral("Select all in Later"));
}
