// The recap card and its timestamp chip: what the header offers in each
// state, the sections present, the chip's time text and the callbacks with
// their exact arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QTest>
#include <QUrlQuery>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsView.hpp"
#include "app/MeetingWorkspace/Review/view/RecapCardView.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/support/DrawnContrast.hpp"

namespace vd::app::workspace {
namespace {

using vd::test::accessibleTexts;
using vd::test::buttonNamed;

// Builds the recap card, its time chips and, in the last test, an action items list as real
// widgets, hands them a plain state, then reads back labels, buttons and callback arguments. Most
// card tests start from baseState and change only the fields they are about. setState has to come
// before a button, label or row is looked up, since the accessors give null for parts the state
// does not call for. Clicks and menu triggers go through the widgets themselves, so the path from
// button to callback is checked along with the text.
TEST(TimestampChipTest, ShowsMinutesAndSecondsAndSeeksToTheExactTime) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {59'999, "0:59"}, {61'000, "1:01"}, {3'725'000, "62:05"}, {-4'000, "0:00"}};
    for (const auto& c : cases) {
        std::optional<std::int64_t> sought;
        TimestampChip chip(c.ms, [&](std::int64_t ms) { sought = ms; });
        // 3'725'000 ms is 3725 s, or 62 minutes and 5 seconds: minutes run past 60 instead of
        // turning into hours. 59'999 stays at 0:59 because the part second is dropped, and a time
        // below zero shows as 0:00.
        EXPECT_EQ(chip.timeText(), QString::fromUtf8(c.text)) << c.ms;
        EXPECT_EQ(chip.button()->toolTip(), "Play from here");
        chip.button()->click();
        // Raising to zero is for display only: the chip made with -4'000 shows 0:00 but still
        // hands -4'000 to the callback.
        EXPECT_EQ(sought, c.ms);  // not rounded to the second shown
    }
}

// Has a recap text but no summary and no decisions, and that is not enough for a share button. A
// test that needs the share menu must add a summary or a decision first.
RecapCardState baseState() {
    RecapCardState s;
    s.canReview = true;
    s.reviewTitle = "Run the review";
    s.recap = "Weekly sync\nSummary: shipped";
    s.recapSubject = "Recap: Weekly sync";
    return s;
}

TEST(RecapCardTest, HeaderPerState) {
    const RecapDecision decision{"d1", "Ship Friday", std::nullopt, false};
    // The rows pin three rules. Sharing is offered once there is a summary or a decision, whether
    // or not a review can be run. The review button is accent until a summary exists, so decisions
    // alone do not turn it to outline. With canReview false there is no review button, even while
    // reviewing is true.
    const struct {
        const char* name;
        std::string summary;
        std::vector<RecapDecision> decisions;
        std::optional<std::string> reviewedLine;
        bool canReview, reviewing;
        // expected
        QString status;
        bool share;
        // No value means the card must have no review button; the text and enabled columns of that
        // row are then not read.
        std::optional<StudioButton::Kind> reviewKind;
        QString reviewText;
        bool reviewEnabled;
    } cases[] = {
        {"nothing yet",
         "",
         {},
         std::nullopt,
         true,
         false,
         "Vellumox AI review",
         false,
         StudioButton::Kind::accent,
         "Run the review",
         true},
        {"decisions only",
         "",
         {decision},
         "Reviewed 2 min ago",
         true,
         false,
         "Reviewed 2 min ago",
         true,
         StudioButton::Kind::accent,
         "Run the review",
         true},
        {"summary",
         "We shipped.",
         {},
         std::nullopt,
         true,
         false,
         "Vellumox AI review",
         true,
         StudioButton::Kind::outline,
         "Run the review",
         true},
        {"running",
         "",
         {},
         std::nullopt,
         true,
         true,
         "Vellumox AI review",
         false,
         StudioButton::Kind::accent,
         "Reviewing…",
         false},
        {"no review offered",
         "We shipped.",
         {},
         std::nullopt,
         false,
         true,
         "Vellumox AI review",
         true,
         std::nullopt,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecapCardView card({});
        auto s = baseState();
        s.summary = c.summary;
        s.decisions = c.decisions;
        s.reviewedLine = c.reviewedLine;
        s.canReview = c.canReview;
        s.reviewing = c.reviewing;
        card.setState(s);
        EXPECT_EQ(card.statusLabel()->text(), c.status);
        EXPECT_EQ(card.shareButton() != nullptr, c.share);
        // Asserted rather than expected because the button is dereferenced just below. A mismatch
        // ends the whole test, so later rows do not run.
        ASSERT_EQ(card.reviewButton() != nullptr, c.reviewKind.has_value());
        if (c.reviewKind) {
            EXPECT_EQ(card.reviewButton()->kind(), *c.reviewKind);
            EXPECT_EQ(card.reviewButton()->text(), c.reviewText);
            EXPECT_EQ(card.reviewButton()->isEnabled(), c.reviewEnabled);
        }
        // Without a summary the label is absent, not present with an empty text.
        EXPECT_EQ(card.summaryLabel() != nullptr, !c.summary.empty());
        EXPECT_EQ(card.decisionRows().size(), qsizetype(c.decisions.size()));
    }
}

TEST(RecapCardTest, DecisionsSeekAndOnlyTheUsersOwnAreRemovable) {
    std::vector<std::int64_t> seeks;
    std::vector<RecapDecision> removed;
    int reviews = 0;
    // The callbacks are given by position: run the review, seek, remove a decision. They write to
    // locals declared before the card, so those outlive it.
    RecapCardView card({[&] { ++reviews; }, [&](std::int64_t ms) { seeks.push_back(ms); },
                        [&](const RecapDecision& d) { removed.push_back(d); }});
    auto s = baseState();
    s.summary = "We shipped.";
    // The last field marks the user's own decision. The two decisions differ both in that and in
    // having a time, so one has a remove button and a chip and the other has neither.
    const RecapDecision mine{"m1", "Ana owns the launch", 61'234, true};
    const RecapDecision reviewed{"r1", "Ship Friday", std::nullopt, false};
    s.decisions = {mine, reviewed};
    card.setState(s);

    ASSERT_EQ(card.decisionRows().size(), 2);
    auto* first = card.decisionRows()[0];
    auto* second = card.decisionRows()[1];
    EXPECT_TRUE(accessibleTexts(first).contains("Ana owns the launch"));
    EXPECT_TRUE(accessibleTexts(first).contains("1:01"));
    EXPECT_EQ(buttonNamed(second, "Remove this decision"), nullptr);
    EXPECT_TRUE(first->findChildren<TimestampChip*>().size() == 1);
    EXPECT_TRUE(second->findChildren<TimestampChip*>().isEmpty());

    buttonNamed(first, "1:01")->click();
    // The chip reads 1:01, yet the seek gets all 61'234 ms.
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{61'234}));
    buttonNamed(first, "Remove this decision")->click();
    ASSERT_EQ(removed.size(), 1u);
    // The callback receives the decision itself, equal in all its compared fields, not a row
    // index.
    EXPECT_EQ(removed[0], mine);
    card.reviewButton()->click();
    EXPECT_EQ(reviews, 1);
}

namespace {

// Presses the share menu's "Copy Recap".
void pressCopyRecap(RecapCardView& card) {
    // A failed ASSERT leaves only this helper, not the calling test, so callers still have to
    // check an effect of the copy.
    ASSERT_NE(card.shareButton(), nullptr);
    auto* menu = card.shareButton()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // If no action has this text nothing is triggered and the helper does not fail; the callers'
    // counts show it.
    for (auto* action : menu->actions()) {
        if (action->text() == "Copy Recap") action->trigger();
    }
}

}  // namespace

TEST(RecapCardTest, ACopyTheClipboardDidNotTakeIsReported) {
    std::vector<std::string> offered;
    int failures = 0;
    RecapCardView::Callbacks callbacks;
    // Captured by reference, so changing it later changes the answer of the callback already moved
    // into the card.
    bool takes = false;
    callbacks.copyText = [&](const std::string& text) {
        offered.push_back(text);
        return takes;
    };
    callbacks.onCopyFailed = [&] { ++failures; };
    RecapCardView card(std::move(callbacks));
    auto s = baseState();
    s.summary = "We shipped.";
    card.setState(s);
    pressCopyRecap(card);
    EXPECT_EQ(failures, 1);
    takes = true;
    pressCopyRecap(card);
    EXPECT_EQ(failures, 1) << "a copy the clipboard took is no failure";
    // The failed copy does not block the next one: the text is offered both times. It is the
    // state's recap, not the summary "We shipped.".
    EXPECT_EQ(offered, (std::vector<std::string>{"Weekly sync\nSummary: shipped", "Weekly sync\nSummary: shipped"}));
}

// Here copyText is left unset, so the copy has to reach the system clipboard by itself.
TEST(RecapCardTest, ShareCopiesTheRecapText) {
    int failures = 0;
    RecapCardView::Callbacks callbacks;
    callbacks.onCopyFailed = [&] { ++failures; };
    RecapCardView card(std::move(callbacks));
    auto s = baseState();
    s.summary = "We shipped.";
    card.setState(s);
    ASSERT_NE(card.shareButton(), nullptr);
    EXPECT_EQ(card.shareButton()->toolTip(), "Send or copy a recap: summary, decisions and action items");
    auto* menu = card.shareButton()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // Emptied first, so that a text left by an earlier copy cannot satisfy the check below.
    QApplication::clipboard()->clear();
    for (auto* action : menu->actions()) {
        if (action->text() == "Copy Recap") action->trigger();
    }
    EXPECT_EQ(QApplication::clipboard()->text(), "Weekly sync\nSummary: shipped");
    EXPECT_EQ(failures, 0);
}

TEST(RecapCardTest, MailAddressKeepsTheRecapIntact) {
    // Holds characters that mean something in an address: & separates query items, = splits name
    // from value, % starts an escape and some readers take + for a space. The line break and the
    // non-ASCII quotes and dash have to survive as well.
    const std::string body = "Decisions: A&B = yes + more\n— 100% “done”?";
    const QUrl url = RecapCardView::mailURL("Recap: Q&A", body);
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_TRUE(url.isValid());
    // The query is split at & before values are decoded, so an unescaped & would cut the subject
    // to "Recap: Q" and lose the rest of the body.
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Recap: Q&A");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded).toStdString(), body);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

// The time chips read in both looks, on the recap card and on an action
// item's row, measured as drawn (a label inside a button once took the
// button's text colour, dark on the dark chip).
TEST(TimestampChipTest, ReadsInBothLooksWhereverItIsDrawn) {
    for (const Appearance look : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        DadezAppearance::setAppearance(&window, look);
        auto* layout = new QVBoxLayout(&window);
        auto* card = new RecapCardView({}, &window);
        auto state = baseState();
        // 65'000 ms reads 1:05 here and the action item's 125'000 ms reads 2:05, so each text
        // tells which widget its chip belongs to.
        state.decisions = {{"d1", "Ship Friday", 65'000, true}};
        card->setState(state);
        layout->addWidget(card);
        ActionItemsView::Callbacks none;
        auto* items = new ActionItemsView(none, &window);
        ActionItemsState itemsState;
        MeetingActionItems::Item item;
        item.source = {MeetingActionItems::Source::Kind::marker, "t1"};
        item.kind = MeetingActionItems::Kind::todo;
        item.title = "Send the budget";
        item.atMs = 125'000;
        item.destination = {MeetingActionItems::Destination::Kind::todos, {}};
        itemsState.groups = {{item.destination, "Your to-dos", {item}}};
        items->setState(itemsState);
        layout->addWidget(items);
        window.resize(420, 520);
        window.show();
        // A widget handed to deleteLater is still found by findChildren until its DeferredDelete
        // event is delivered, which processEvents alone does not do here. Sending those events
        // first keeps replaced chips out of the loop below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QStringList seen;
        for (auto* chip : window.findChildren<TimestampChip*>()) {
            for (auto* text : chip->findChildren<QLabel*>()) {
                // An empty or hidden label draws no text, so there is no contrast to measure.
                if (text->text().isEmpty() || !text->isVisibleTo(&window)) continue;
                seen << text->text();
                EXPECT_GE(vd::test::drawnTextContrast(text), 4.5) << text->text().toStdString();
            }
        }
        // Without this the test would pass when no chip label was found, as the loop would have
        // measured nothing.
        EXPECT_EQ(seen, (QStringList{"1:05", "2:05"}));
    }
}

}  // namespace
}  // namespace vd::app::workspace
