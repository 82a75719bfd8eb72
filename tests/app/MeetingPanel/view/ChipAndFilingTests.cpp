/*
 * These tests drive the panel's smaller widgets directly: the chip list, the detail panel beside
 * it, the filing list and the project tile. Each one configures a widget with plain state, acts on
 * it with simulated mouse events or button clicks, and reads back what it shows or which callbacks
 * ran. Widget pointers kept from one configure to the next tell whether rows were reused or
 * rebuilt. No coordinator or service takes part.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/MeetingPanel/view/ChipDetailPanel.hpp"
#include "app/MeetingPanel/view/ChipListView.hpp"
#include "app/MeetingPanel/view/DestinationRow.hpp"
#include "app/MeetingPanel/view/FilingView.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/core/Notifier.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::panel {
namespace {

// Stands in for the desktop: a page that would be opened is only recorded, in order, and reported
// as opened.
class PageNotifier : public Notifier {
public:
    void post(const std::string&, const std::string&) override {}
    std::vector<std::string> opened;

protected:
    bool openCheckedWebPage(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

// Asks Qt's accessibility layer rather than the widget's own property, so it gives the name a
// screen reader would get. The widget must have an accessible interface.
QString accessibleName(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

// The term is built from the id, so "b" gives "Term b". That lets a test see whether a callback
// was handed the id or the term.
Chip chip(std::string id, ChipState state, std::string source = "web", std::string summary = "") {
    return {id, "Term " + id, std::move(summary), std::move(source), state, std::nullopt};
}

// Six chips go in and the first four are shown, in order.
TEST(ChipListTest, ShowsFourAndRebuildsOnlyOnChange) {
    ChipListView list;
    list.resize(340, 400);
    list.show();
    std::vector<Chip> six;
    for (int i = 0; i < 6; ++i) six.push_back(chip(std::to_string(i), ChipState::offer));
    list.configure(six);
    auto views = list.chipViews();
    ASSERT_EQ(views.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(views[i]->chip().id, std::to_string(i));
    // A QPointer turns null when its widget is deleted, which a raw pointer would not show.
    QPointer<ChipView> first = views[0];
    list.configure(six);
    EXPECT_EQ(list.chipViews()[0], first.data());
    six[5].summary = "changed";  // even beyond the fourth, a change rebuilds
    list.configure(six);
    // Replaced views go through a deferred delete, which needs the event loop. Without this line
    // the old view would still exist at the next check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // An empty list removes the chips but keeps the heading.
    list.configure({});
    EXPECT_TRUE(list.chipViews().empty());
    EXPECT_TRUE(list.heading()->isVisible());
}

// One chip for each case that differs: offered, loading, answered from the web and answered from
// the workspace.
TEST(ChipListTest, TapsDismissalsLooksAndLabels) {
    ChipListView list;
    list.resize(340, 400);
    list.show();
    list.configure({chip("a", ChipState::offer), chip("b", ChipState::loading),
                    chip("c", ChipState::answered, "web", "An answer"),
                    chip("d", ChipState::answered, "workspace", "Ours")});
    std::vector<std::string> tapped, dismissed;
    MeetingPanelActions actions;
    actions.chipTapped = [&](const std::string& id) { tapped.push_back(id); };
    actions.chipDismissed = [&](const std::string& term) { dismissed.push_back(term); };
    list.actions = &actions;  // set after the chips were built
    auto views = list.chipViews();

    QTest::mouseClick(views[0], Qt::LeftButton, {}, QPoint(30, 10));
    QTest::mouseClick(views[1], Qt::LeftButton, {}, QPoint(30, 10));  // loading: no tap
    // Press and release are sent apart, so that the pressed look can be read between them and the
    // release can fall elsewhere.
    QTest::mousePress(views[2], Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_TRUE(views[2]->pressed());
    QTest::mouseRelease(views[2], Qt::LeftButton, {}, QPoint(30, 500));  // released outside
    EXPECT_FALSE(views[2]->pressed());
    // Only the first click counts: the loading chip ignores its click, and the third chip's press
    // was given up by releasing at y = 500.
    EXPECT_EQ(tapped, std::vector<std::string>{"a"});
    views[1]->dismissButton()->click();
    // Dismissal passes the term, while a tap passes the id.
    EXPECT_EQ(dismissed, std::vector<std::string>{"Term b"});

    EXPECT_EQ(accessibleName(views[0]), "Term a. Tap for context.");
    EXPECT_EQ(accessibleName(views[1]), "Term b. Looking up.");
    EXPECT_EQ(accessibleName(views[2]), "Term c: An answer");
    EXPECT_EQ(views[1]->dismissButton()->accessibleName(), "Dismiss Term b, I already knew it");
    EXPECT_EQ(views[2]->iconSymbol(), "sparkle");
    EXPECT_EQ(views[3]->iconSymbol(), "rectangle.split.3x1");
    ASSERT_TRUE(views[2]->badge());
    EXPECT_EQ(views[2]->badge()->toolTip(), "Answered from the web");
    EXPECT_EQ(views[3]->badge()->toolTip(), "Answered from your workspace");
    EXPECT_EQ(views[0]->badge(), nullptr);
    EXPECT_EQ(views[1]->borderColor().alpha(), 0);
    // The value is alpha, red, green, blue: 0.13 of 255 is about 33, or 0x21, in front of the
    // colour 3547E0.
    EXPECT_EQ(views[3]->fillColor(), QColor::fromRgba(0x213547E0u));  // primary at 0.13
}

// The panel is 400 wide and stands 10 from its anchor. On the right, 100 + 360 + 10 gives x = 470.
// An anchor at 1000 would need 1370 + 400 = 1770, past the screen's 1440, so it goes left: 1000 -
// 10 - 400 = 590. With no room on either side x is held at 4. Vertically it follows the anchor's
// top within the same margin of 4: at most 900 - 300 - 4 = 596, at least 4.
TEST(ChipDetailTest, PlacesBesideTheAnchorWithinTheScreen) {
    const QRect screen(0, 0, 1440, 900);
    struct Case {
        const char* name;
        QRect anchor;
        int height;
        QPoint topLeft;
    };
    for (const Case& c : {
             Case{"right of the panel", {100, 200, 360, 300}, 300, {470, 200}},
             Case{"left when the right is short", {1000, 200, 360, 300}, 300, {590, 200}},
             Case{"clamped 4 in from the left edge", {20, 200, 1400, 300}, 300, {4, 200}},
             Case{"pushed up from the bottom", {100, 800, 360, 80}, 300, {470, 596}},
             Case{"kept under the top", {100, -50, 360, 80}, 300, {470, 4}},
         }) {
        const QRect frame = ChipDetailPanel::frameBeside(c.anchor, screen, c.height);
        EXPECT_EQ(frame.topLeft(), c.topLeft) << c.name;
        // Only the position gives way near an edge; the size stays as asked.
        EXPECT_EQ(frame.size(), QSize(400, c.height)) << c.name;
    }
}

// Presents the same panel twice, first while loading and then with its answer, and checks that the
// second content replaces the first.
TEST(ChipDetailTest, ShowsTheContentAndOpensOnlyWebLinks) {
    PageNotifier notifier;
    ChipDetailPanel detail(notifier);
    detail.dismiss();  // nothing shown yet: harmless
    EXPECT_FALSE(detail.showingTerm());
    // The last value marks it as loading, so the summary is held back although one is given.
    ChipDetailPanel::Content content{"Kafka", "", "web", "A log.", std::nullopt, {}, true};
    for (int i = 0; i < 6; ++i)
        content.links.push_back({"L" + std::to_string(i), "https://example.com/" + std::to_string(i)});
    // Two of the first four links get schemes that are not web ones, so their buttons are among
    // those clicked below.
    content.links[1].url = "file:///usr/bin/xterm";
    content.links[2].url = "vscode://open";
    detail.present(content, QRect(100, 100, 360, 300));
    EXPECT_EQ(detail.showingTerm(), "Kafka");
    ASSERT_TRUE(detail.window());
    EXPECT_TRUE(detail.window()->isVisible());
    // The window must not take the focus from the program the user is working in.
    EXPECT_TRUE(detail.window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(detail.shownTexts().contains("Looking…"));
    EXPECT_FALSE(detail.shownTexts().contains("A log."));
    EXPECT_TRUE(detail.shownTexts().contains("SOURCES"));
    // Six links are given and four get a button, whatever their scheme. The scheme matters at the
    // click: of links 0 to 3, only 0 and 3 are opened.
    ASSERT_EQ(detail.linkButtons().size(), 4u);
    for (auto* link : detail.linkButtons()) link->click();
    EXPECT_EQ(notifier.opened, (std::vector<std::string>{"https://example.com/0", "https://example.com/3"}));

    content.loading = false;
    content.context = "we moved to Kafka";
    content.attribution = "From the wiki";
    content.links.clear();
    detail.present(content, QRect(100, 100, 360, 300));
    EXPECT_TRUE(detail.shownTexts().contains("A log."));
    EXPECT_TRUE(detail.shownTexts().contains("we moved to Kafka"));
    EXPECT_FALSE(detail.shownTexts().contains("SOURCES"));
    EXPECT_GE(detail.window()->height(), 120);

    detail.closeButton()->click();
    EXPECT_FALSE(detail.showingTerm());
    // The term is cleared at once, but the window may take a little longer to hide, so this waits
    // up to 2 seconds.
    VD_WAIT_TRUE(!detail.window()->isVisible(), 2000);
}

PanelDestination destination(std::string id, std::string name) { return {id, name}; }

// Filing goes by id, since all twelve rows bear the same name: a click on the fourth row must
// report "p3".
TEST(FilingViewTest, RowsFileAndBothButtonsKeep) {
    MeetingPanelActions actions;
    std::vector<std::string> filed;
    int kept = 0;
    actions.fileTo = [&](const std::string& id) { filed.push_back(id); };
    actions.keepDefault = [&] { ++kept; };
    FilingView view(actions);
    view.resize(340, 400);
    view.show();
    view.configure({{}, "Keep in Inbox"});
    EXPECT_TRUE(view.rows().empty());
    // The list keeps a height of 36 even with no rows, and twelve rows stop at 190 and scroll.
    EXPECT_EQ(view.scroll()->height(), 36);
    EXPECT_EQ(view.keepButton()->text(), "Keep in Inbox");

    FilingState twelve{{}, "Keep"};
    for (int i = 0; i < 12; ++i) twelve.destinations.push_back(destination("p" + std::to_string(i), "Project"));
    view.configure(twelve);
    auto rows = view.rows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(view.scroll()->height(), 190);
    view.configure(twelve);
    // Compares the widget pointers, so rows rebuilt with the same content would fail here.
    EXPECT_EQ(view.rows(), rows);  // equal state: the same rows
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rows[0])->text(QAccessible::Name), "File to Project");

    QTest::mouseClick(rows[3], Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mousePress(rows[4], Qt::LeftButton, {}, QPoint(10, 10));
    // Released far below the row, so row 4 files nothing and loses its pressed look.
    QTest::mouseRelease(rows[4], Qt::LeftButton, {}, QPoint(10, 500));
    EXPECT_FALSE(rows[4]->pressed());
    view.keepButton()->click();
    view.closeButton()->click();
    EXPECT_EQ(filed, std::vector<std::string>{"p3"});
    // Closing counts as keeping, so the two buttons together make 2.
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(view.closeButton()->accessibleName(), "Dismiss");
}

// Fields are added to one destination step by step and never removed, so each check shows which
// one wins: a picture over the icon, the icon over the code, the code over the name's initials.
TEST(ProjectTileTest, PictureIconOrInitials) {
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded in memory, which gives valid PNG bytes without a file.
    picture.save(&buffer, "PNG");

    ProjectTileView big(30), small(12);
    PanelDestination d{"p", "ab"};
    // The leading space has to be ignored when the colour is read.
    d.color = " #80C276";
    big.configure(d);
    EXPECT_EQ(big.text(), "AB");
    EXPECT_EQ(big.background(), QColor(0x80, 0xC2, 0x76));
    // A colour that cannot be read falls back to 3547E0 instead of keeping the previous one.
    d.color = "#zzzzzz";
    d.code = "platform9";
    big.configure(d);
    // The code is cut to four characters and put in capitals: "platform9" becomes "PLAT".
    EXPECT_EQ(big.text(), "PLAT");
    EXPECT_EQ(big.background(), QColor(0x35, 0x47, 0xE0));
    d.icon = " 🚀 ";
    big.configure(d);
    EXPECT_EQ(big.text(), "🚀");
    // Data that cannot be decoded must not count as a picture.
    d.iconData = "not base64!";
    big.configure(d);
    EXPECT_FALSE(big.showsImage());
    d.iconData = png.toBase64().toStdString();
    big.configure(d);
    EXPECT_TRUE(big.showsImage());
    EXPECT_EQ(big.text(), "");
    // No destination clears the tile, including the picture from the step before.
    big.configure(std::nullopt);
    EXPECT_FALSE(big.showsImage());
    EXPECT_EQ(big.text(), "");
    // The corner follows the tile's size: 7 for a side of 30, 4 for a side of 12.
    EXPECT_EQ(big.cornerRadius(), 7);
    EXPECT_EQ(small.cornerRadius(), 4);
}

}  // namespace
}  // namespace vd::app::panel
