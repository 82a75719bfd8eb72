/*
 * Drives the insights and assistant tabs as real Qt widgets and checks what a user would see and
 * click. Tests push cards into a LiveInsights model, read the tab back through its child labels
 * and buttons, then click and compare what the callbacks recorded. The last test places the
 * insights tab inside an AssistantTab and checks which parts show, and under which parent, as the
 * state changes. Events are processed before visibility is read, so that pending layout and show
 * work has run.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include "app/MeetingWorkspace/Chat/ChatInterfaces.hpp"

namespace vd::app::workspace {
namespace {

using Phase = panel::LiveInsights::Phase;

InsightCard tabCard(std::string id, std::string title, Phase phase) {
    InsightCard card;
    card.id = std::move(id);
    card.title = std::move(title);
    card.phase = phase;
    return card;
}

// The visible labels' texts, top to bottom in tree order, once rows made
// since the last look have been shown.
QStringList shownTexts(QWidget* root) {
    QCoreApplication::processEvents();
    QStringList out;
    // The search is recursive. isVisibleTo(root) asks whether a label would show if root were
    // shown, so labels inside a hidden section are left out.
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty()) out << label->text();
    return out;
}

// Matches the whole text exactly and returns the first hit in tree order, hidden buttons included,
// or nullptr when there is none.
QAbstractButton* buttonWithText(QWidget* root, const QString& text) {
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// Records each outgoing action in a vector, so a test can compare both the arguments and the order
// of calls. The callbacks capture this and write straight into those vectors.
struct InsightsTabFixture : ::testing::Test {
    InsightsTabFixture() {
        insights.setOnResolve([this](const std::string& id) { resolved.push_back(id); });
        insights.setOnRetryQuestion([this](const std::string& id) { retried.push_back(id); });
        LiveInsightsTab::Services services;
        services.addToNotes = [this](const std::string& text) { notes.push_back(text); };
        services.openLink = [this](const QUrl& url) { opened.push_back(url.toString()); };
        services.webBase = [] { return std::string("https://app.example.com"); };
        tab = std::make_unique<LiveInsightsTab>(insights, std::move(services), false);
        tab->resize(420, 800);
        tab->show();
    }
    panel::LiveInsights insights;
    std::vector<std::string> resolved, retried, notes;
    std::vector<QString> opened;
    // Declared last so that it is destroyed first, while the model it was built on and the vectors
    // its callbacks write to still exist.
    std::unique_ptr<LiveInsightsTab> tab;
};

TEST_F(InsightsTabFixture, TheEmptyStateFollowsTheRecording) {
    EXPECT_TRUE(shownTexts(tab.get()).contains(QString::fromUtf8(LiveInsightsTab::idleText)));
    tab->setRecording(true);
    EXPECT_TRUE(shownTexts(tab.get()).contains(QString::fromUtf8(LiveInsightsTab::listeningText)));
    insights.setTerms({tabCard("t", "Apollo", Phase::offer)});
    const QStringList texts = shownTexts(tab.get());
    EXPECT_FALSE(texts.contains(QString::fromUtf8(LiveInsightsTab::listeningText)));
    // The heading being first shows that nothing visible is left above the terms once a card
    // arrives.
    EXPECT_EQ(texts.first(), QStringLiteral("MENTIONED"));
}

TEST_F(InsightsTabFixture, QuestionsReadAsHeardWithTheirPhases) {
    auto answered = tabCard("a", "First?", Phase::answered);
    answered.answer = "Yes.";
    answered.source = "web";
    // Five links go in, one more than the tab is expected to show; link 0 alone has a file URL.
    for (int i = 0; i < 5; ++i)
        answered.links.push_back({"Link " + std::to_string(i), i == 0 ? "file:///etc/passwd" : "https://example.org"});
    auto loading = tabCard("b", "Second?", Phase::loading);
    loading.summary = "Looking\u2026";
    auto failed = tabCard("c", "Third?", Phase::failed);
    failed.summary = "Couldn't reach the service. Retry";
    insights.setQuestions({failed, loading, answered});  // newest first

    const QStringList texts = shownTexts(tab.get());
    const auto at = [&](const char* text) { return texts.indexOf(QString::fromUtf8(text)); };
    // The model got c, b, a, and the tab must list them as a, b, c, so the display order is the
    // reverse of the input.
    EXPECT_LT(at("First?"), at("Second?"));
    EXPECT_LT(at("Second?"), at("Third?"));
    // indexOf gives -1 for a missing text, so an index of 0 or more means a visible label has
    // exactly that text.
    for (const char* label : {"ANSWER", "ANSWERING", "NO ANSWER YET", "Yes."}) EXPECT_GE(at(label), 0) << label;
    EXPECT_FALSE(texts.contains(QStringLiteral("MENTIONED")));

    bool labelled = false;
    // The loading summary is looked for as an accessible name, which need not appear as label
    // text.
    for (auto* widget : tab->findChildren<QWidget*>())
        labelled = labelled || widget->accessibleName() == QStringLiteral("Looking\u2026");
    EXPECT_TRUE(labelled);

    int linkRows = 0;
    // Each comparison adds 0 or 1, so the sum counts the link buttons.
    for (auto* button : tab->findChildren<QAbstractButton*>()) linkRows += button->text().startsWith("Link ");
    EXPECT_EQ(linkRows, 4);
    buttonWithText(tab.get(), QStringLiteral("Link 0"))->click();  // a local file never opens
    buttonWithText(tab.get(), QStringLiteral("Link 1"))->click();
    // Two clicks leave one entry, because link 0 was refused and link 1 went through.
    EXPECT_EQ(opened, std::vector<QString>{"https://example.org"});

    buttonWithText(tab.get(), QStringLiteral("Add to notes"))->click();
    EXPECT_EQ(notes, std::vector<std::string>{"Q: First?\nA: Yes."});
    // The failed card's summary is itself the button text, and clicking it must hand back that
    // card's id, "c".
    buttonWithText(tab.get(), QStringLiteral("Couldn't reach the service. Retry"))->click();
    EXPECT_EQ(retried, std::vector<std::string>{"c"});
}

TEST_F(InsightsTabFixture, TermRowsLookUpOnlyWhenOfferedOrFailed) {
    insights.setTerms({tabCard("offer", "Apollo", Phase::offer), tabCard("loading", "Zeus", Phase::loading),
                       tabCard("failed", "Hera", Phase::failed)});
    for (const char* term : {"Apollo", "Zeus", "Hera"}) {
        QLabel* title = nullptr;
        for (auto* label : tab->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(term)) title = label;
        // ASSERT leaves the test on failure, so the parent lookup below is not reached with a null
        // title.
        ASSERT_NE(title, nullptr) << term;
        QWidget* row = title->parentWidget();
        // Clicks near the row's corner instead of on the title, so the row itself has to handle
        // the mouse.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, 2));
    }
    // All three rows were clicked, but "loading" is absent: a lookup already under way must not
    // start again.
    EXPECT_EQ(resolved, (std::vector<std::string>{"offer", "failed"}));
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

TEST(AssistantTabView, ThePartsMoveWithTheStage) {
    // Declared before the tab so that it outlives the widgets that refer to it.
    panel::LiveInsights insights;
    auto* tabInsights = new LiveInsightsTab(insights, {}, false);
    AssistantTab tab(tabInsights);
    auto* review = new QLabel(QStringLiteral("Review panel"));
    auto* followUps = new QLabel(QStringLiteral("Follow-ups"));
    auto* footer = new QLabel(QStringLiteral("Approve all"));
    tab.setReviewPanel(review);
    tab.setFollowUps(followUps);
    tab.setApprovalsFooter(footer);
    // isVisible() is true only when every ancestor is shown too, so the checks below need the tab
    // on screen.
    tab.show();

    tab.setState({false, false, 0});
    QCoreApplication::processEvents();
    EXPECT_TRUE(tabInsights->isVisible());
    EXPECT_FALSE(review->isVisible());
    EXPECT_FALSE(footer->isVisible());
    EXPECT_TRUE(followUps->isVisible());

    // The review panel now appears in the lower container, and the footer appears with a last
    // value of 1.
    tab.setState({false, true, 1});
    QCoreApplication::processEvents();
    EXPECT_TRUE(review->isVisible());
    EXPECT_EQ(review->parentWidget(), tab.reviewBelow());
    EXPECT_TRUE(footer->isVisible());

    // The same review widget must move from the lower container to the upper one, with the
    // insights and the emptied lower container hidden.
    tab.setState({true, true, 0});
    QCoreApplication::processEvents();
    EXPECT_FALSE(tabInsights->isVisible());
    EXPECT_TRUE(review->isVisible());
    EXPECT_EQ(review->parentWidget(), tab.reviewAbove());
    EXPECT_FALSE(tab.reviewBelow()->isVisible());
    EXPECT_FALSE(footer->isVisible());
}

}  // namespace
}  // namespace vd::app::workspace
