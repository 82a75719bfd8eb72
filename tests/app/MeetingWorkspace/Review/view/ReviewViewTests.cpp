// The review's widgets, offscreen: the follow-ups' cards, rows and footer
// acting on the review, and the review page showing its sections for the
// page's state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>

#include "app/MeetingWorkspace/Review/view/MarkerEditorHost.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/app/MeetingWorkspace/Review/ReviewTestSupport.hpp"

namespace vd::test {
namespace {

using vd::app::workspace::AIBlockNotice;
using vd::app::workspace::FollowUpsView;
using vd::app::workspace::MarkerEditorHost;
using vd::app::workspace::ReviewPageView;
using Kind = MeetingMarker::Kind;

// Hands a view a pair of services with no state behind them: the first returns the same string on
// every call and the second drops what it is given. Nothing a view writes can therefore reach
// another view or a later test.
AIBlockNotice::Services noNotice() {
    return {[] { return std::string(); }, [](const std::string&) {}};
}

// Finds the label by object name at any depth below the entry. A missing label gives a null
// string, so a comparison fails with a readable mismatch rather than a crash. The entry itself
// must exist: entryFor returns null for a marker that isn't listed, and that isn't checked here.
QString labelText(QWidget* entry, const char* name) {
    auto* label = entry->findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

class ReviewViewTest : public ReviewTest {};

// One view is led through approve, undo and skip, and each step starts from what the one before
// left behind, so the blocks can't be reordered on their own.
TEST_F(ReviewViewTest, FollowUpsShowPendingCardsApprovedRowsAndTheFooter) {
    auto& review = model();
    auto page = filedPage();
    // 125000 ms is 2 minutes 5 seconds, hence "FROM 2:05" on b's card. The decision d has no entry
    // here and falls back to "FROM NOTES".
    page.markerTimes = {{"b", 125000}};
    review.setPage(page);
    // Approved and sent together make a closed row: its title ends in "filed" and it has no Undo.
    // The rows approved further down are not sent, so b's still offers Undo.
    auto filed = reviewMarker("f", Kind::task, "Filed", "b1");
    filed.approved = filed.sent = true;
    review.setMarkers({reviewMarker("d", Kind::decision, "Go"), reviewMarker("b", Kind::task, "Boarded", "b1"),
                       reviewMarker("n", Kind::task, "No board"), filed});
    FollowUpsView view(review, noNotice());

    EXPECT_EQ(labelText(view.entryFor("b"), "origin"), "FROM 2:05");
    EXPECT_EQ(labelText(view.entryFor("d"), "origin"), "FROM NOTES");
    EXPECT_EQ(labelText(view.entryFor("n"), "board"), "Choose a board");
    EXPECT_EQ(labelText(view.entryFor("f"), "title"), "Filed \u00B7 filed");
    EXPECT_EQ(view.buttonOf("f", "Undo"), nullptr);
    // The view is never shown, so isVisible() would be false for every child. isVisibleTo(&view)
    // asks instead whether the child would appear if the view did.
    EXPECT_FALSE(view.hintLabel()->isVisibleTo(&view));
    // The hint, shown with no follow-ups, names the marks the notes file.
    EXPECT_EQ(hintMarks(view.hintLabel()->text().toStdString()),
              (std::vector<std::pair<std::string, std::optional<Kind>>>{{"Task:", Kind::task},
                                                                        {"Decision:", Kind::decision}}))
        << view.hintLabel()->text().toStdString();
    EXPECT_TRUE(view.footer()->isVisibleTo(&view));
    EXPECT_TRUE(view.reviewPanel()->isVisibleTo(&view));

    // Approves what has all it needs: the decision d and the task b, which has a board. The task n
    // has none and keeps its Approve button.
    view.approveReadyButton()->click();
    EXPECT_EQ(labelText(view.entryFor("d"), "title"), "Go \u00B7 approved");
    ASSERT_NE(view.buttonOf("b", "Undo"), nullptr);
    EXPECT_NE(view.buttonOf("n", "Approve"), nullptr);  // still pending

    // Puts b back among the pending ones before the skip, so that Skip all has two cards to
    // remove, n and b, while the approved d has to survive it. With nothing pending left, the
    // footer goes too.
    view.buttonOf("b", "Undo")->click();
    EXPECT_NE(view.buttonOf("b", "Approve"), nullptr);
    view.skipAllButton()->click();
    EXPECT_EQ(view.entryFor("n"), nullptr);
    EXPECT_EQ(view.entryFor("b"), nullptr);
    EXPECT_NE(view.entryFor("d"), nullptr);
    EXPECT_FALSE(view.footer()->isVisibleTo(&view));

    // A meeting not in Vellumox: no review panel.
    page.pushedAgenda.reset();
    // The same view must follow the new page within this call, since no events are processed
    // before the check.
    review.setPage(page);
    EXPECT_FALSE(view.reviewPanel()->isVisibleTo(&view));
}

TEST_F(ReviewViewTest, RenamingInPlaceKeepsTheFieldWhileTyping) {
    auto& review = model();
    auto page = filedPage();
    // With no destination project, the decision's Edit button is labelled "Rename" and opens a
    // field in the card instead of the editor dialog.
    page.destinationProjectId.reset();
    review.setPage(page);
    review.setMarkers({reviewMarker("d", Kind::decision, "Go")});
    FollowUpsView view(review, noNotice());
    auto* edit = view.buttonOf("d", "Edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toolTip(), "Rename");
    edit->click();
    auto* field = view.editField();
    ASSERT_NE(field, nullptr);
    // Typed at the cursor, which has to stand at the end of the existing text with nothing
    // selected: "Go" then becomes "Go now". A selected title would be replaced.
    QTest::keyClicks(field, " now");
    // The same pointer, not just some field: rebuilding the card on a keystroke would give a new
    // field and lose the focus and cursor in mid-word.
    EXPECT_EQ(view.editField(), field);
    // Return both writes the marker to disk and closes the field.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(markersOnDisk().at(0).text, "Go now");
    EXPECT_EQ(view.editField(), nullptr);
}

TEST_F(ReviewViewTest, TheMarkerEditorOpensForATaskWithoutABoardAndSavesIntoIt) {
    auto& review = model();
    review.setPage(filedPage());
    review.setMarkers({reviewMarker("n", Kind::task, "No board")});
    // Declared before the host and the view, which are both given its address. Locals are
    // destroyed in reverse order, so the window outlives them and never deletes a child that lives
    // on the stack.
    QWidget window;
    MarkerEditorHost host(review, &window);
    FollowUpsView view(review, noNotice(), &window);
    // Without a board, Approve opens the editor and leaves the task unapproved.
    view.buttonOf("n", "Approve")->click();
    ASSERT_NE(host.dialog(), nullptr);
    // The draft starts from what the card holds, so only the board differs. It is committed
    // through the review rather than the card's button, and the host has to close its dialog in
    // response.
    auto draft = host.card()->draft();
    draft.boardId = "b1";
    review.commitMarkerDraft(draft);
    // Runs the event loop once, so that the dialog's closing is complete before the host is asked
    // for it.
    QTest::qWait(0);
    EXPECT_EQ(host.dialog(), nullptr);
    EXPECT_EQ(markersOnDisk().at(0).fields->boardId, "b1");
    // Saving a board is not an approval: the task now has what it needs, but it takes a second
    // click on Approve. The button is looked up again because the card may have been rebuilt
    // since.
    EXPECT_FALSE(markersOnDisk().at(0).approved);
    view.buttonOf("n", "Approve")->click();
    EXPECT_TRUE(markersOnDisk().at(0).approved);
}

// Every shown text of the dialog and its two buttons lie inside the
// dialog and, below the header, inside the scroll area's viewport: what
// the user must read needs no scrolling or resizing to be found.
void expectAllInView(QDialog* dialog) {
    auto* scroll = dialog->findChild<QScrollArea*>();
    // A fatal assertion leaves only this function; the calling test goes on.
    ASSERT_NE(scroll, nullptr);
    const QRect window = dialog->rect();
    for (auto* widget : dialog->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(dialog)) continue;
        const bool text = qobject_cast<QLabel*>(widget) && !qobject_cast<QLabel*>(widget)->text().isEmpty();
        if (!text && !qobject_cast<QAbstractButton*>(widget)) continue;
        // A widget's own position is relative to its parent, so nested widgets are mapped into the
        // dialog's coordinates before they are compared with its rectangle.
        const QRect shown(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        const QString what = text ? qobject_cast<QLabel*>(widget)->text() : widget->accessibleName();
        EXPECT_TRUE(window.contains(shown)) << what.toStdString();
        // Widgets outside the scrolled content, such as the header, need only lie in the dialog.
        // For the rest that isn't enough: with a dialog 720 high and a viewport covering y 60 to
        // 659, a label at 650 to 669 is inside the dialog but partly scrolled out of sight.
        if (scroll->widget()->isAncestorOf(widget)) {
            const QRect viewport(scroll->viewport()->mapTo(dialog, QPoint(0, 0)), scroll->viewport()->size());
            EXPECT_TRUE(viewport.contains(shown)) << what.toStdString() << " needs scrolling";
        }
    }
}

// Joins the texts of the labels that would be shown, one per line. A phrase is found only if a
// single label holds it whole, and a hidden label doesn't count, so a negative check means "not
// shown" rather than "no such label".
QString dialogTexts(QDialog* dialog) {
    QStringList texts;
    for (auto* label : dialog->findChildren<QLabel*>())
        if (label->isVisibleTo(dialog)) texts << label->text();
    return texts.join('\n');
}

// The page's window with the marker editor over it, an item started by
// hand and its dialog shown.
struct ItemByHand {
    // The host must exist before the item is added, as it is the one that opens the dialog for it.
    // A constructor can't use gtest's fatal assertions, so the outcome is kept in exposed for the
    // test to assert; it stays false when no dialog opened.
    explicit ItemByHand(ReviewModel& review) : host(review, &window) {
        window.resize(1400, 860);
        window.show();
        review.addItemByHand();
        if (host.dialog()) exposed = QTest::qWaitForWindowExposed(host.dialog());
    }
    QWidget window;
    // Must stay below window: members are initialised in the order they are declared, and the host
    // is built with the window's address.
    MarkerEditorHost host;
    bool exposed = false;
};

// The order of the pages matters. The two without a project come first, while no boards are known;
// then a page with a project brings the boards in; the last part signs out again with those boards
// still at hand.
TEST_F(ReviewViewTest, AddingAnItemByHandSaysWhyNoBoardCanBeChosenAndShowsItAll) {
    const QString noBoards =
        "No boards available. Create a board in this space\u2019s Content section, then reopen this editor.";
    auto signedOut = filedPage();
    signedOut.connected = false;
    signedOut.pushedAgenda.reset();
    signedOut.destinationProjectId.reset();
    // Copied after the resets, so this page differs from the signed-out one in its connection
    // alone, and the reason shown must change with it.
    auto noProject = signedOut;
    noProject.connected = true;
    const struct {
        const char* name;
        ReviewModel::Page page;
        QString reason;
    } cases[] = {
        {"signed out", signedOut, "Sign in to Vellumox to choose a board for this item."},
        {"no project", noProject, "Choose the meeting\u2019s project at the top of the page, then choose a board for this item."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model().setPage(c.page);
        ItemByHand opened(model());
        auto& host = opened.host;
        ASSERT_NE(host.dialog(), nullptr);
        ASSERT_TRUE(opened.exposed);
        // Lets pending layout work finish, as expectAllInView measures positions.
        QTest::qWait(0);
        const QString texts = dialogTexts(host.dialog());
        EXPECT_TRUE(texts.contains(c.reason)) << texts.toStdString();
        EXPECT_FALSE(texts.contains(noBoards)) << texts.toStdString();
        EXPECT_FALSE(host.card()->createButton()->isEnabled());
        expectAllInView(host.dialog());
        // Closes the dialog and lets its closing run before opened goes out of scope and the next
        // case builds another host on the same review.
        host.card()->cancelButton()->click();
        QTest::qWait(0);
        EXPECT_EQ(host.dialog(), nullptr);
    }

    // Signed in with a project: its boards and no reason.
    auto& review = model();
    review.setPage(filedPage());
    // The boards have to be loaded before the editor opens, both for the texts checked next and
    // for the signed-out part at the end.
    settleIdle();
    ItemByHand opened(review);
    auto& host = opened.host;
    ASSERT_NE(host.dialog(), nullptr);
    ASSERT_TRUE(opened.exposed);
    const QString texts = dialogTexts(host.dialog());
    EXPECT_FALSE(texts.contains("Sign in")) << texts.toStdString();
    EXPECT_FALSE(texts.contains(noBoards)) << texts.toStdString();
    expectAllInView(host.dialog());
    host.card()->cancelButton()->click();
    // The same host opens another dialog below, so the cancelled one has to be gone first.
    QTest::qWait(0);

    // Signed out later, with those boards still known: they stay offered,
    // and nothing claims a board can't be chosen.
    review.setPage(signedOut);
    review.addItemByHand();
    ASSERT_NE(host.dialog(), nullptr);
    const QString later = dialogTexts(host.dialog());
    EXPECT_FALSE(later.contains("Sign in")) << later.toStdString();
    auto* board = qobject_cast<QToolButton*>(vd::test::buttonNamed(host.dialog(), "Board in Content"));
    ASSERT_NE(board, nullptr);
    QStringList entries;
    for (auto* action : board->menu()->actions()) entries << action->text();
    EXPECT_TRUE(entries.contains("Roadmap")) << entries.join(", ").toStdString();
}

TEST_F(ReviewViewTest, ABoardListThatFailedToLoadIsNotCalledEmpty) {
    // Set before the page is, so that no request for boards made from then on meets another
    // answer. The editor is to show its own sentence followed by the message from this body.
    answer("GET", "/api/v1/projects/p1/boards", 503,
           R"({"error":{"code":"MAINTENANCE","message":"Boards are being moved; try again in a minute."}})");
    auto& review = model();
    review.setPage(filedPage());
    settleIdle();
    ItemByHand opened(review);
    ASSERT_NE(opened.host.dialog(), nullptr);
    settleIdle();  // opened without boards, it asks for them once more
    const QString texts = dialogTexts(opened.host.dialog());
    EXPECT_TRUE(texts.contains(
        "Couldn't load this space\u2019s boards and people. Boards are being moved; try again in a minute."))
        << texts.toStdString();
    // A failed request says nothing about how many boards there are, so the advice to create one
    // must not appear.
    EXPECT_FALSE(texts.contains("No boards available.")) << texts.toStdString();
}

// The editor's advice for a space without boards is to make one and open
// the editor again: opened again, it offers the board made meanwhile.
TEST_F(ReviewViewTest, ReopenedTheEditorOffersABoardMadeMeanwhile) {
    // A successful but empty answer, unlike a failed one, is what the "No boards available." text
    // stands for.
    answer("GET", "/api/v1/projects/p1/boards", 200, R"({"boards":[]})");
    auto& review = model();
    review.setPage(filedPage());
    settleIdle();
    {
        // The block ends this window and host before the second ones are made, so only one host at
        // a time reacts to an item added to the review.
        ItemByHand opened(review);
        ASSERT_NE(opened.host.dialog(), nullptr);
        settleIdle();
        EXPECT_TRUE(dialogTexts(opened.host.dialog()).contains("No boards available."));
        opened.host.card()->cancelButton()->click();
        QTest::qWait(0);
    }
    // The page is not set again after this, so the new board can reach the menu only through a
    // request made when the editor reopens.
    answer("GET", "/api/v1/projects/p1/boards", 200, R"({"boards":[{"id":"b1","title":"Roadmap"}]})");
    ItemByHand opened(review);
    ASSERT_NE(opened.host.dialog(), nullptr);
    settleIdle();
    const QString texts = dialogTexts(opened.host.dialog());
    EXPECT_FALSE(texts.contains("No boards available.")) << texts.toStdString();
    auto* board = qobject_cast<QToolButton*>(vd::test::buttonNamed(opened.host.dialog(), "Board in Content"));
    ASSERT_NE(board, nullptr);
    QStringList entries;
    for (auto* action : board->menu()->actions()) entries << action->text();
    EXPECT_TRUE(entries.contains("Roadmap")) << entries.join(", ").toStdString();
}

TEST_F(ReviewViewTest, TheReviewPageShowsItsSectionsForThePageState) {
    auto& review = model();
    ReviewModel::Page page;
    StoredMeeting stored;
    stored.id = "m1";
    page.stored = std::make_shared<const StoredMeeting>(stored);
    page.title = "Meeting \u2014 today";
    page.titleSuggestion = "Budget review";
    review.setPage(page);
    auto* step = new QLabel("step");
    ReviewPageView view(review, {step, new QLabel("recap"), new QLabel("actions"), new QLabel("lookup")}, noNotice());

    // Signed out: no related work, no project step, the sign-in hint.
    EXPECT_FALSE(view.jumpButton(ReviewPageView::PageSection::lookups)->isVisibleTo(&view));
    EXPECT_FALSE(view.lookupArea()->isVisibleTo(&view));
    EXPECT_FALSE(view.projectStepArea()->isVisibleTo(&view));
    EXPECT_TRUE(view.hintLabel()->text().startsWith("Sign in to Vellumox"));
    EXPECT_EQ(view.titleSuggestionLabel()->text(), "Name it \u201CBudget review\u201D?");

    // Only the connection changes. The project is still open, so the sections appear while the
    // hint moves from signing in to choosing the project.
    page.connected = true;
    review.setPage(page);
    EXPECT_TRUE(view.jumpButton(ReviewPageView::PageSection::lookups)->isVisibleTo(&view));
    EXPECT_TRUE(view.projectStepArea()->isVisibleTo(&view));
    EXPECT_EQ(view.hintLabel()->text(), "Choose the project above, or Just me, and the review starts from there.");

    review.setMarkers({reviewMarker("t", Kind::task, "One"), reviewMarker("u", Kind::task, "Two")});
    // The count comes from the two markers just set, and the button's text follows without a new
    // page.
    EXPECT_EQ(view.jumpButton(ReviewPageView::PageSection::actions)->text(), "Action items  2");

    // The page still carries its title suggestion; the dismissal alone hides the row.
    view.dismissTitleButton()->click();
    EXPECT_FALSE(view.titleRow()->isVisibleTo(&view));
}

}  // namespace
}  // namespace vd::test
