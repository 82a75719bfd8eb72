/*
 * Drives the live insights list and the assistant tab as real widgets, with clicks sent through
 * QTest. Cards are pushed into a LiveInsights model, the tab redraws its rows from it, and clicks
 * come back through recorded service calls or the model's resolve callback. Rows are found by
 * object names made of the card type and id, such as "question:A" or "term:o". The last test
 * covers the enclosing AssistantTab, which orders and hides its sections by the meeting's state.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/AssistantTab/view/AssistantTab.hpp"
#include "app/MeetingWorkspace/AssistantTab/view/LiveInsightsTab.hpp"

namespace vd::app::workspace::insights {
namespace {

using Card = panel::LiveInsights::Card;
using Phase = panel::LiveInsights::Phase;

Card card(std::string id, Phase phase, std::string title = "Title") {
    Card c;
    c.id = std::move(id);
    c.phase = phase;
    c.title = std::move(title);
    return c;
}

// A shown tab over its own model, with notes and links recorded instead of carried out. The
// service lambdas hold a pointer to this struct, so it has to stay where it was built.
struct Tab {
    Tab() : tab(insights, services(), false) {
        tab.resize(420, 800);
        tab.show();
    }
    LiveInsightsTab::Services services() {
        LiveInsightsTab::Services s;
        s.addToNotes = [this](const std::string& text) { notes.push_back(text); };
        s.openLink = [this](const std::string& url) { opened.push_back(url); };
        s.webBase = [] { return std::string("https://app.example.com"); };
        return s;
    }
    // The rows' object names, top to bottom.
    QStringList rows() const {
        // Walks the layout because its order is what the user sees, which the order of child
        // objects need not match. Spacers and unnamed widgets are skipped.
        QStringList names;
        QLayout* rows = tab.list()->layout();
        for (int i = 0; i < rows->count(); ++i) {
            QWidget* w = rows->itemAt(i)->widget();
            if (w && !w->objectName().isEmpty()) names << w->objectName();
        }
        return names;
    }
    // Searches the list at any depth and returns null when no such widget exists, so callers that
    // expect a row use the result directly.
    template <typename T>
    T* find(const QString& name) const {
        return tab.list()->findChild<T*>(name);
    }

    panel::LiveInsights insights;
    std::vector<std::string> notes;
    std::vector<std::string> opened;
    // Declared last on purpose: it is built from insights and from callbacks that write to the
    // vectors above, and members are destroyed in reverse order, so the tab goes before what it
    // uses.
    LiveInsightsTab tab;
};

TEST(LiveInsightsTab, EmptyStateSpeaksOfListeningOnlyWhileRecording) {
    Tab t;
    // Looks the card up afresh on each call, because a state change may rebuild it. It works just
    // while the empty card exists, so it must not be called after the term is added below.
    auto text = [&] { return t.find<QWidget>(QStringLiteral("insightsEmpty"))->findChild<QLabel*>()->text(); };
    EXPECT_TRUE(text().startsWith(QStringLiteral("While you record")));
    t.tab.setRecording(true, true);
    EXPECT_TRUE(text().startsWith(QStringLiteral("Listening for questions")));
    // No recogniser loaded: nothing is heard, and the card does not say it listens.
    t.tab.setRecording(true, false);
    EXPECT_EQ(text(), QStringLiteral("Live transcription unavailable — recording audio only, so no questions or "
                                     "mentions are picked up here."));
    t.tab.setRecording(false, false);
    EXPECT_TRUE(text().startsWith(QStringLiteral("While you record")));
    // Signed out: the service that answers is not there, and the card says so.
    t.tab.setRecording(true, true, false);
    EXPECT_EQ(text(), QStringLiteral("Questions get answered and your Vellumox work linked here only while you're "
                                     "signed in to Vellumox; the recording itself needs no sign-in."));
    // Passes the third argument again to show that signing back in restores the listening text.
    t.tab.setRecording(true, true, true);
    EXPECT_TRUE(text().startsWith(QStringLiteral("Listening for questions")));
    // A single term is enough to remove the empty card, even with no questions.
    t.insights.setTerms({card("t1", Phase::offer)});
    EXPECT_EQ(t.find<QWidget>(QStringLiteral("insightsEmpty")), nullptr);
}

TEST(LiveInsightsTab, QuestionsReadInTheOrderAsked) {
    Tab t;
    // The model holds questions newest first and the list turns them round, so C, B, A is read as
    // A, B, C. Terms, by contrast, keep the order they are given.
    t.insights.setQuestions({card("C", Phase::loading), card("B", Phase::empty), card("A", Phase::failed)});
    EXPECT_EQ(t.rows(), (QStringList{"question:A", "question:B", "question:C"}));
    // The last descendant of a loading card is its progress indicator, which carries no text and
    // so needs an accessible name.
    auto* bars = t.find<QWidget>(QStringLiteral("question:C"))->findChildren<QWidget*>().constLast();
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->accessibleName(), QStringLiteral("Answering"));
}

TEST(LiveInsightsTab, AnAnswerShowsFourLinksAndGoesToTheNotes) {
    Tab t;
    Card answered = card("q", Phase::answered, "What did we decide?");
    answered.answer = "Ship it";
    answered.source = "workspace";
    for (const char* url : {"https://app.example.com/p/1", "https://app.example.com.evil.tld/",
                            "https://app.example.com:8443/x", "mailto:a@example.com", "https://five.example/"}) {
        answered.links.push_back({std::string("link"), std::string(url)});
    }
    t.insights.setQuestions({answered});
    QList<QAbstractButton*> links;
    for (auto* b : t.find<QWidget>(QStringLiteral("question:q"))->findChildren<QAbstractButton*>())
        if (b->objectName() == QStringLiteral("link")) links << b;
    // Five links go in and four buttons come out. The size is asserted first because links[1] is
    // used next.
    ASSERT_EQ(links.size(), 4);
    QTest::mouseClick(links[1], Qt::LeftButton);
    // The URL reaches openLink exactly as the card held it.
    EXPECT_EQ(t.opened, (std::vector<std::string>{"https://app.example.com.evil.tld/"}));
    StudioButton* add = nullptr;
    for (auto* b : t.find<QWidget>(QStringLiteral("question:q"))->findChildren<StudioButton*>())
        if (b->text() == QStringLiteral("Add to notes")) add = b;
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    // The note joins the card's title and answer as "Q:" and "A:" lines, and goes out through the
    // service rather than being written by the tab.
    EXPECT_EQ(t.notes, (std::vector<std::string>{"Q: What did we decide?\nA: Ship it"}));
}

TEST(LiveInsightsTab, TermsLookUpOnlyWhenOfferedOrFailed) {
    Tab t;
    std::vector<std::string> resolved;
    t.insights.setOnResolve([&](const std::string& id) { resolved.push_back(id); });
    Card failed = card("f", Phase::failed);
    failed.summary = "Couldn't look it up";
    Card answered = card("a", Phase::answered);
    answered.summary = "A budget";
    answered.answer = "A budget";
    t.insights.setTerms({card("o", Phase::offer), card("l", Phase::loading), answered, failed});
    EXPECT_EQ(t.rows(), (QStringList{"term:o", "term:l", "term:a", "term:f"}));
    // Clicks a row in each of the four phases, looking it up by name every time so that a redraw
    // after one click cannot leave a stale pointer for the next.
    for (const char* id : {"o", "l", "a", "f"})
        QTest::mouseClick(t.find<QAbstractButton>(QStringLiteral("term:") + id), Qt::LeftButton);
    // The loading and answered rows ignore the click, while a failed one may be tried again.
    EXPECT_EQ(resolved, (std::vector<std::string>{"o", "f"}));
    // An answer equal to the summary is not repeated under the row.
    EXPECT_EQ(t.find<QWidget>(QStringLiteral("term:a"))->findChild<QLabel*>(QStringLiteral("answer")), nullptr);
    EXPECT_EQ(t.find<QWidget>(QStringLiteral("term:o"))->findChild<QLabel*>(QStringLiteral("subtitle"))->text(),
              QStringLiteral("Click to look it up"));
}

TEST(AssistantTab, TheReviewPanelMovesUpAfterTheMeeting) {
    AssistantTab tab;
    auto* insights = new QWidget;
    auto* review = new QWidget;
    auto* followUps = new QWidget;
    auto* footer = new QWidget;
    tab.setLiveInsights(insights);
    tab.setReviewPanel(review);
    tab.setFollowUps(followUps);
    tab.setApprovalsFooter(footer);
    // The tab must be shown, because isVisible() is false for a child of a hidden window and the
    // footer checks would then mean nothing.
    tab.show();
    // During the meeting, not filed: insights and follow-ups only.
    QList<QWidget*> order = tab.order();
    ASSERT_EQ(order.size(), 2);
    EXPECT_EQ(order[0], insights);
    // The follow-ups widget sits inside a wrapper, so order() returns its ancestor and not the
    // widget itself.
    EXPECT_TRUE(order[1]->isAncestorOf(followUps));
    EXPECT_FALSE(footer->isVisible());
    // The review panel joins the list at the very end while the meeting is still on, and the
    // footer appears.
    tab.setState({false, true, true});
    order = tab.order();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order[3], review);
    EXPECT_TRUE(footer->isVisible());
    // Now the review panel leads the list and the live insights are hidden rather than merely
    // moved down.
    tab.setState({true, false, false});
    order = tab.order();
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order[0], review);
    EXPECT_FALSE(insights->isVisible());
    EXPECT_FALSE(footer->isVisible());
}

}  // namespace
}  // namespace vd::app::workspace::insights
