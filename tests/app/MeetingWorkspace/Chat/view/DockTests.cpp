#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <mutex>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Chat/ChatInterfaces.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::app::workspace {
namespace {

using meetings::ChatStream;
using meetings::MeetingChat;
using meetings::MeetingChatController;
using Item = MeetingChat::StreamItem;
using Event = MeetingChat::Event;

void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(vd::test::processEventsUntil(done)); }

QString accessibleName(QWidget* widget) {
    auto* a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Name) : QString();
}

// Answers the tests feed by hand: each question opens a channel.
struct HandFedChat {
    HandFedChat() {
        MeetingChatController::Services services;
        services.stream = [this](const std::string& message, const std::optional<std::string>&,
                                 const std::optional<std::string>&, const vd::exec::CancelToken& token) {
            auto channel = std::make_shared<ChatStream::Channel>(token.child());
            std::lock_guard lock(mutex);
            messages.push_back(message);
            channels.push_back(channel);
            return ChatStream(channel);
        };
        services.stop = [this](const std::string& job) { stops.push_back(job); };
        controller = std::make_unique<MeetingChatController>(std::move(services));
    }
    // The channel of question I, once the controller has opened it.
    std::shared_ptr<ChatStream::Channel> channel(std::size_t i) {
        runUntil([&] {
            std::lock_guard lock(mutex);
            return channels.size() > i;
        });
        std::lock_guard lock(mutex);
        return channels.size() > i ? channels[i] : nullptr;
    }
    void finish(std::size_t i, std::exception_ptr error = nullptr) {
        channel(i)->finish(std::move(error));
        runUntil([&] { return !controller->streaming(); });
    }

    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::shared_ptr<ChatStream::Channel>> channels;
    std::vector<std::string> stops;
    std::unique_ptr<MeetingChatController> controller;
};

struct DockFixture : ::testing::Test {
    DockFixture() {
        MeetingChatDock::Services services;
        services.meeting = [this] {
            ++meetingCalls;
            return MeetingChat::Meeting{"Weekly sync", "", "", std::nullopt};
        };
        services.seek = [this](double ms) { seeks.push_back(ms); };
        services.addActionItem = [this](const std::string& answer) { filed.push_back(answer); };
        services.openLink = [this](const QUrl& url) { opened.push_back(url.toString()); };
        services.copy = [this](const QString& text) { copied.push_back(text); };
        dock = std::make_unique<MeetingChatDock>(*chat.controller, std::move(services));
        dock->resize(480, 600);
        dock->show();
    }
    ~DockFixture() override { dock.reset(); }

    HandFedChat chat;
    int meetingCalls = 0;
    std::vector<double> seeks;
    std::vector<std::string> filed;
    std::vector<QString> opened;
    std::vector<QString> copied;
    std::unique_ptr<MeetingChatDock> dock;
};

TEST_F(DockFixture, AnEmptyChatOffersStartersAndIgnoresBlankQuestions) {
    EXPECT_TRUE(dock->starterRow()->isVisible());
    EXPECT_FALSE(dock->turnList()->isVisible());
    EXPECT_EQ(dock->composer()->placeholderText(), QStringLiteral("Ask about this meeting\u2026"));
    EXPECT_EQ(accessibleName(dock->composer()), QStringLiteral("Ask about this meeting"));
    EXPECT_EQ(accessibleName(dock->sendButton()), QStringLiteral("Ask"));
    EXPECT_FALSE(dock->sendButton()->isEnabled());

    dock->composer()->setPlainText(QStringLiteral(" \n  "));
    EXPECT_FALSE(dock->sendButton()->isEnabled());
    QTest::keyClick(dock->composer(), Qt::Key_Return);
    EXPECT_EQ(dock->composer()->toPlainText(), QStringLiteral(" \n  "));
    EXPECT_TRUE(chat.controller->turns().empty());
    EXPECT_EQ(meetingCalls, 0);
}

TEST_F(DockFixture, AnAnswerStreamsInWithSeekLinksAndThenItsActions) {
    QTest::keyClicks(dock->composer(), QStringLiteral("  What did we decide?  "));
    EXPECT_TRUE(dock->sendButton()->isEnabled());
    QTest::keyClick(dock->composer(), Qt::Key_Return);
    EXPECT_EQ(dock->composer()->toPlainText(), QString());
    EXPECT_EQ(meetingCalls, 1);
    ASSERT_EQ(chat.controller->turns().size(), 1u);
    EXPECT_EQ(chat.controller->turns()[0].question, "What did we decide?");

    // Streaming: the field is off, Stop replaces Ask, the turn is thinking.
    EXPECT_FALSE(dock->composer()->isEnabled());
    EXPECT_TRUE(dock->stopButton()->isVisible());
    EXPECT_FALSE(dock->sendButton()->isVisible());
    EXPECT_TRUE(dock->thinkingRow(0)->isVisible());
    EXPECT_FALSE(dock->starterRow()->isVisible());
    EXPECT_EQ(dock->composer()->placeholderText(), QStringLiteral("Ask a follow-up\u2026"));

    auto channel = chat.channel(0);
    channel->yield(Item::started("C1", "J1"));
    channel->yield(Item::of(Event::delta("Agreed [1:23].")));
    runUntil([&] { return !chat.controller->turns()[0].answer.empty(); });
    EXPECT_FALSE(dock->thinkingRow(0)->isVisible());
    EXPECT_EQ(dock->answerView(0)->toPlainText(), QStringLiteral("Agreed 1:23."));
    EXPECT_TRUE(dock->answerView(0)->document()->toHtml().contains(QStringLiteral("href=\"vellumox-seek:83000\"")));
    EXPECT_FALSE(dock->addButton(0)->isVisibleTo(dock.get()));

    chat.finish(0);
    EXPECT_TRUE(dock->addButton(0)->isVisibleTo(dock.get()));
    EXPECT_TRUE(dock->composer()->isEnabled());

    // A click on the citation seeks there; a click on plain text does not.
    AnswerText* answer = dock->answerView(0);
    const auto pointAt = [&](const QString& text) {
        QTextCursor found = answer->document()->find(text);
        found.setPosition(found.selectionStart() + 1);
        return answer->cursorRect(found).center();
    };
    ASSERT_TRUE(answer->isVisible());
    QTest::mouseClick(answer->viewport(), Qt::LeftButton, {}, pointAt(QStringLiteral("Agreed")));
    EXPECT_TRUE(seeks.empty());
    QTest::mouseClick(answer->viewport(), Qt::LeftButton, {}, pointAt(QStringLiteral("1:23")));
    EXPECT_EQ(seeks, std::vector<double>{83000});
    for (const char* url : {"https://example.com/doc", "mailto:a@b.c", "file:///etc/passwd", "x-handler:run"})
        dock->followLink(QUrl(QString::fromUtf8(url)));
    EXPECT_EQ(opened, (std::vector<QString>{"https://example.com/doc", "mailto:a@b.c"}));

    dock->copyButton(0)->click();
    dock->addButton(0)->click();
    EXPECT_EQ(copied, std::vector<QString>{"Agreed [1:23]."});
    EXPECT_EQ(filed, std::vector<std::string>{"Agreed [1:23]."});
}

// Whether WIDGET shows whole inside the turn list's viewport.
bool inTurnListView(MeetingChatDock& dock, QWidget* widget) {
    QWidget* viewport = dock.turnList()->viewport();
    return widget->isVisibleTo(&dock) &&
           viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
}

// An answer taller than the list follows its end while it streams; when it
// ends, the row that then appears under it (its actions, or the note of an
// error) is scrolled into view too, without the user scrolling to find it.
TEST_F(DockFixture, WhenALongAnswerEndsWhatAppearsUnderItIsInView) {
    std::string answer;
    for (int i = 0; i < 30; ++i)
        answer += "Point " + std::to_string(i) + " of what was agreed [0:0" + std::to_string(i % 10) + "].\n\n";
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "ended by an error" : "ended");
        const std::size_t i = chat.controller->turns().size();
        dock->send(QStringLiteral("Everything, please"));
        auto channel = chat.channel(i);
        channel->yield(Item::started(std::nullopt, std::nullopt));
        channel->yield(Item::of(Event::delta(answer)));
        runUntil([&] { return dock->answerView(i) && dock->answerView(i)->shownBytes() == answer.size(); });
        ASSERT_GT(dock->turnList()->widget()->height(), dock->turnList()->viewport()->height());
        chat.finish(i, failed ? std::make_exception_ptr(std::runtime_error("connection lost")) : nullptr);
        QWidget* under = failed ? static_cast<QWidget*>(dock->noteLabel(i)) : dock->addButton(i);
        runUntil([&] { return inTurnListView(*dock, under); });
        EXPECT_TRUE(inTurnListView(*dock, dock->addButton(i)));
    }
}

// The list keeps to its end as it grows after the update that showed it
// (the layouts give a finished answer's actions their room a pass or more
// later; here, the dock made narrower rewraps the answer taller), until the
// reader scrolls it with the wheel: then it stays where they left it (here,
// as the dock made shorter leaves more of it out of view).
TEST_F(DockFixture, TheListKeepsToItsEndAsItGrowsUntilTheReaderScrollsIt) {
    std::string answer;
    for (int i = 0; i < 30; ++i)
        answer += "Point " + std::to_string(i) + " of what was agreed, said at some length and then said again [0:0" +
                  std::to_string(i % 10) + "].\n\n";
    dock->send(QStringLiteral("Everything, please"));
    auto channel = chat.channel(0);
    channel->yield(Item::started(std::nullopt, std::nullopt));
    channel->yield(Item::of(Event::delta(answer)));
    chat.finish(0);
    runUntil([&] { return inTurnListView(*dock, dock->addButton(0)); });
    QScrollBar* bar = dock->turnList()->verticalScrollBar();
    const int before = bar->maximum();
    dock->resize(320, 600);
    runUntil([&] { return bar->maximum() > before; });
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(inTurnListView(*dock, dock->addButton(0)));

    QWidget* viewport = dock->turnList()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &up);
    const int readerAt = bar->value();
    ASSERT_LT(readerAt, bar->maximum());
    const int taller = bar->maximum();
    dock->resize(320, 330);
    runUntil([&] { return bar->maximum() > taller; });
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), readerAt);
}

TEST_F(DockFixture, AStarterChipAsksItsQuestionAndDropsTheDraft) {
    dock->composer()->setPlainText(QStringLiteral("half typed"));
    auto chips = dock->starterRow()->findChildren<StarterChip*>();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[1]->text(), QStringLiteral("Who owes what?"));
    chips[1]->click();
    EXPECT_EQ(dock->composer()->toPlainText(), QString());
    ASSERT_EQ(chat.controller->turns().size(), 1u);
    EXPECT_EQ(chat.controller->turns()[0].question, "Who owes what?");
    chat.finish(0);
}

TEST_F(DockFixture, StopBeforeAnyTextShowsStoppedWithoutActions) {
    dock->send(QStringLiteral("Q"));
    auto channel = chat.channel(0);
    channel->yield(Item::started(std::nullopt, "J9"));
    runUntil([&] { return chat.controller->jobId().has_value(); });
    dock->stopButton()->click();
    runUntil([&] { return !chat.controller->streaming(); });
    EXPECT_EQ(chat.stops, std::vector<std::string>{"J9"});
    EXPECT_TRUE(dock->noteLabel(0)->isVisibleTo(dock.get()));
    EXPECT_EQ(dock->noteLabel(0)->text(), QStringLiteral("Stopped."));
    EXPECT_FALSE(dock->addButton(0)->isVisibleTo(dock.get()));
    EXPECT_FALSE(dock->answerView(0)->isVisibleTo(dock.get()));
}

// A reply that ends with no text and no reason (the service sent a web page
// where the answer stream should be) says so under the question; while it
// is still awaited the turn thinks instead.
TEST_F(DockFixture, AReplyThatEndsWithoutAWordSaysNoAnswerCame) {
    dock->send(QStringLiteral("Q"));
    auto channel = chat.channel(0);
    channel->yield(Item::of(Event::other()));
    runUntil([&] { return dock->thinkingRow(0)->isVisibleTo(dock.get()); });
    EXPECT_FALSE(dock->noteLabel(0)->isVisibleTo(dock.get()));

    chat.finish(0);
    EXPECT_FALSE(dock->thinkingRow(0)->isVisibleTo(dock.get()));
    EXPECT_FALSE(dock->answerView(0)->isVisibleTo(dock.get()));
    EXPECT_FALSE(dock->addButton(0)->isVisibleTo(dock.get()));
    EXPECT_TRUE(dock->noteLabel(0)->isVisibleTo(dock.get()));
    EXPECT_EQ(dock->noteLabel(0)->text(), QStringLiteral("Vellumox AI sent no answer. Try again."));
}

TEST_F(DockFixture, ARefusalShowsTheNoticeAndRemovesTheOnlyTurn) {
    dock->send(QStringLiteral("Q"));
    EXPECT_EQ(dock->composer()->placeholderText(), QStringLiteral("Ask a follow-up\u2026"));
    chat.finish(0, std::make_exception_ptr(meetings::APIError::from(
                       403, R"({"error":{"code":"AI_DISABLED_IN_WORKSPACE","message":"AI is off"}})")));
    ASSERT_NE(dock->notice(), nullptr);
    EXPECT_TRUE(dock->notice()->isVisible());
    EXPECT_FALSE(dock->starterRow()->isVisible());
    EXPECT_FALSE(dock->turnList()->isVisible());
    EXPECT_EQ(dock->composer()->placeholderText(), QStringLiteral("Ask about this meeting\u2026"));

    // The next question clears the refusal.
    dock->send(QStringLiteral("Again"));
    EXPECT_EQ(dock->notice(), nullptr);
    chat.finish(1);
}

// A question and its answer, the composer's placeholder and its typed text
// read in either look and after a switch; the one-line field shows no
// scroll bar.
TEST_F(DockFixture, TheChatReadsInBothLooksAndAfterASwitch) {
    dock->send(QStringLiteral("When do we launch?"));
    auto channel = chat.channel(0);
    channel->yield(Item::of(Event::delta("The pilot launches on **4 March** [1:23].")));
    chat.finish(0);
    runUntil([&] { return dock->answerView(0) && !dock->answerView(0)->toPlainText().isEmpty(); });
    for (const char* look : {"dark", "light", "dark"}) {
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        QCoreApplication::processEvents();
        for (const QString& typed : {QString(), QStringLiteral("And the budget?")}) {
            dock->composer()->setPlainText(typed);
            QCoreApplication::processEvents();
            const auto faults = vd::test::contrastFaults(dock.get());
            EXPECT_TRUE(faults.empty()) << look << ":\n" << vd::test::describeFaults(faults).toStdString();
            EXPECT_FALSE(dock->composer()->verticalScrollBar()->isVisible());
        }
    }
    dock->composer()->clear();
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

TEST_F(DockFixture, TheComposerGrowsFromOneToFourLines) {
    EXPECT_EQ(dock->composer()->shownLines(), 1);
    const int oneLine = dock->composer()->height();
    dock->composer()->setPlainText(QStringLiteral("a\nb"));
    EXPECT_EQ(dock->composer()->shownLines(), 2);
    dock->composer()->setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf"));
    EXPECT_EQ(dock->composer()->shownLines(), ComposerField::maxLines);
    EXPECT_GT(dock->composer()->height(), oneLine * 3);
    dock->composer()->clear();
    EXPECT_EQ(dock->composer()->height(), oneLine);
}

TEST(ChatAnswerText, RunsKeepTheirStylesAndAGrownAnswerRewritesOnlyItsTail) {
    AnswerText view;
    view.resize(300, 100);
    view.setAnswer("a <b> & **bold**\n*it* `x` [1:23]");
    EXPECT_EQ(view.toPlainText(), QStringLiteral("a <b> & bold\nit x 1:23"));
    const auto formatAt = [&](const QString& text) {
        QTextCursor cursor = view.document()->find(text);
        return cursor.charFormat();
    };
    EXPECT_EQ(formatAt(QStringLiteral("bold")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(QStringLiteral("it")).fontItalic());
    EXPECT_EQ(formatAt(QStringLiteral("x")).fontFamilies().toStringList(), QStringList{"monospace"});
    EXPECT_EQ(formatAt(QStringLiteral("1:23")).anchorHref(), QStringLiteral("vellumox-seek:83000"));
    EXPECT_FALSE(formatAt(QStringLiteral("a <b>")).isAnchor());

    // A delta that closes the emphasis restyles what came before it.
    view.setAnswer("Plan *first");
    const int shortHeight = view.height();
    view.setAnswer("Plan *first* step\nthen the next\nand more");
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Plan first step\nthen the next\nand more"));
    EXPECT_TRUE(formatAt(QStringLiteral("first")).fontItalic());
    EXPECT_FALSE(formatAt(QStringLiteral("Plan")).fontItalic());
    EXPECT_GT(view.height(), shortHeight);
    view.setAnswer("Other");
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Other"));
}

// RUNS without their line breaks, neighbours of one look merged: a line
// break is a block's end in the document, a character of a run in the text.
meetings::StyledText withoutBreaks(const meetings::StyledText& runs) {
    meetings::StyledText merged;
    for (meetings::StyledRun run : runs) {
        std::erase(run.text, '\n');
        if (run.text.empty()) continue;
        if (!merged.empty() && merged.back().sameStyle(run)) merged.back().text += run.text;
        else merged.push_back(std::move(run));
    }
    return merged;
}

// The document's text as runs of one look each.
meetings::StyledText shownRuns(const QTextDocument& document) {
    meetings::StyledText runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            meetings::StyledRun run{it.fragment().text().toStdString()};
            run.strong = f.fontWeight() == QFont::Bold;
            run.emphasis = f.fontItalic();
            run.code = f.fontFamilies().toStringList() == QStringList{"monospace"};
            if (f.isAnchor()) run.link = f.anchorHref().toStdString();
            runs.push_back(std::move(run));
        }
    }
    return withoutBreaks(runs);
}

// A 1 MB answer streamed in 10,000 deltas is laid out as it grows, by
// appending: showing it styles each byte a bounded number of times (once
// again for each update that found it still open), a burst that arrived at
// once is shown a slice per pass of the event loop, and what shows at the
// end is the whole answer styled at once.
TEST_F(DockFixture, AMegabyteAnswerIsLaidOutByAppendingAndReadsAsAWhole) {
    dock->send(QStringLiteral("Tell me everything"));
    auto channel = chat.channel(0);
    const std::string paragraph =
        "The team **agreed** to ship on Friday [12:34] after the `build` passes. Ana owns the *release\nnotes* "
        "[15:02], see [the plan](https://example.com/plan).\n- Follow up with legal [20:11]\n\n";
    std::string answer;
    while (answer.size() < (std::size_t(1) << 20)) answer += paragraph;
    const std::size_t deltas = 10000;
    const std::size_t step = answer.size() / deltas + 1;
    channel->yield(Item::started(std::nullopt, std::nullopt));
    for (std::size_t at = 0; at < answer.size(); at += step)
        channel->yield(Item::of(Event::delta(answer.substr(at, step))));
    runUntil([&] { return dock->answerView(0); });
    AnswerText* view = dock->answerView(0);
    // Each position the view stood at as it followed the answer's end.
    int moves = 0;
    QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view, [&] { ++moves; });
    runUntil([&] { return view->shownBytes() == answer.size(); });
    EXPECT_FALSE(view->catchingUp());
    EXPECT_LE(view->styledBytes(), 3 * answer.size()) << "the answer was styled again and again";
    EXPECT_EQ(view->toPlainText().toStdString(), meetings::plainText(MeetingChat::linkingCitations(answer)));
    // Past its full height it scrolls on its own, keeping to its end, and
    // only what showed was laid out: what was measured while it grew to
    // that height, and at each place its end stood (the view, and a view's
    // height below it, for its looks), however the deltas were paced.
    ASSERT_TRUE(view->scrolls());
    EXPECT_EQ(view->height(), AnswerText::kScrolledHeight);
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view did not keep to the answer's end";
    EXPECT_GT(view->document()->blockCount(), 20000);
    const std::string grown = answer.substr(0, AnswerText::kFlowBytes + AnswerText::kSliceBytes);
    const int measured = static_cast<int>(std::count(grown.begin(), grown.end(), '\n')) + 1;
    const int linesInView = AnswerText::kScrolledHeight / view->fontMetrics().lineSpacing() + 1;
    EXPECT_GT(moves, 0);
    EXPECT_LE(view->laidOutBlocks(), measured + moves * 2 * linesInView);
    // Read through from its start, a view at a time, it shows the whole
    // answer in its looks.
    for (bar->setValue(0);; bar->setValue(bar->value() + bar->pageStep())) {
        QApplication::processEvents();
        if (bar->value() >= bar->maximum()) break;
    }
    const bool sameLooks = shownRuns(*view->document()) == withoutBreaks(MeetingChat::linkingCitations(answer));
    EXPECT_TRUE(sameLooks) << "the answer read through does not show the looks of its text";
    chat.finish(0);

    // Arrived all at once, it is shown a slice at a time.
    AnswerText burst;
    burst.resize(420, 100);
    burst.setAnswer(answer, 0);
    EXPECT_LE(burst.shownBytes(), AnswerText::kSliceBytes);
    EXPECT_TRUE(burst.catchingUp());
    runUntil([&] { return !burst.catchingUp(); });
    EXPECT_EQ(burst.shownBytes(), answer.size());
    EXPECT_EQ(burst.toPlainText().size(), view->toPlainText().size());
}

// An answer past its full height keeps to its end while it grows, from the
// update that makes it scroll on; once the reader scrolls up in it, what
// arrives next leaves the view where the reader put it.
TEST(ChatAnswerText, ALongAnswerKeepsToItsEndWhileItGrowsUnlessTheReaderScrolledUp) {
    AnswerText view;
    view.resize(420, 100);
    view.show();
    const std::string paragraph = "The team **agreed** to ship on Friday [12:34] after the `build` passes.\n\n";
    std::string answer;
    while (answer.size() < 3 * AnswerText::kFlowBytes) answer += paragraph;
    QScrollBar* bar = view.verticalScrollBar();
    const auto show = [&](std::size_t bytes) {
        view.setAnswer(answer.substr(0, bytes), 0);
        runUntil([&] { return !view.catchingUp(); });
    };
    show(AnswerText::kFlowBytes / 2);
    EXPECT_FALSE(view.scrolls());
    for (const std::size_t bytes : {AnswerText::kFlowBytes + AnswerText::kSliceBytes, 2 * AnswerText::kFlowBytes}) {
        show(bytes);
        ASSERT_TRUE(view.scrolls());
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum()) << bytes << " bytes shown";
    }
    bar->setValue(bar->maximum() / 2);
    const int readerAt = bar->value();
    show(answer.size());
    EXPECT_EQ(bar->value(), readerAt);
    EXPECT_GT(bar->maximum(), readerAt);
}

// The lines of each paragraph of DOCUMENT as they wrap, pieces of a
// paragraph joined into one.
std::vector<QStringList> wrappedParagraphs(const QTextDocument& document) {
    std::vector<QStringList> paragraphs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        document.documentLayout()->blockBoundingRect(block);
        if (paragraphs.empty() || block.userState() != 1) paragraphs.emplace_back();
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i)
            paragraphs.back() << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    return paragraphs;
}

// DOCUMENT's pieces joined: each paragraph's lines as they wrap whole.
std::vector<QStringList> wrappedWhole(QTextDocument& document) {
    std::vector<int> separators;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.userState() == 1) separators.push_back(block.position() - 1);
    QTextCursor join(&document);
    for (auto at = separators.rbegin(); at != separators.rend(); ++at) {
        join.setPosition(*at);
        join.deleteChar();
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) block.setUserState(-1);
    return wrappedParagraphs(document);
}

// A paragraph of hundreds of kilobytes, streamed: it goes into the document
// in pieces, each cut where a line of it wraps, so that a delta lays out
// only the last line again; it wraps, reads and copies exactly as the
// paragraph whole, in its looks.
TEST(ChatAnswerText, ALongParagraphIsKeptInPiecesCutWhereItsLinesWrap) {
    AnswerText view;
    view.resize(420, 100);
    view.show();
    const std::string sentence =
        "The team **agreed** to ship on Friday [12:34] after the `build` passes, and *Ana* owns the notes. ";
    std::string answer;
    while (answer.size() < 200 * 1024) answer += sentence;
    answer += "\nA second paragraph, short.";
    for (std::size_t at = 0; at < answer.size();) {
        at = std::min(answer.size(), at + 211);
        view.setAnswer(answer.substr(0, at), 0);
        if (at % 25 == 0) QApplication::processEvents();
    }
    runUntil([&] { return !view.catchingUp(); });
    ASSERT_EQ(view.shownBytes(), answer.size());
    ASSERT_TRUE(view.scrolls());
    int pieces = 0, longest = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        pieces += block.userState() == 1;
        longest = std::max(longest, block.length());
    }
    EXPECT_GT(pieces, 50) << "the paragraph was not cut";
    EXPECT_LT(longest, 2 * AnswerText::kPieceChars) << "a piece lays out far more than its share";

    const std::string plain = meetings::plainText(MeetingChat::linkingCitations(answer));
    EXPECT_EQ(view.shownText().toStdString(), plain);
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), plain);
    view.setTextCursor(QTextCursor(view.document()));

    // Read through, a view at a time: every run in its look.
    QScrollBar* bar = view.verticalScrollBar();
    for (bar->setValue(0);; bar->setValue(bar->value() + bar->pageStep())) {
        QApplication::processEvents();
        if (bar->value() >= bar->maximum()) break;
    }
    EXPECT_TRUE(shownRuns(*view.document()) == withoutBreaks(MeetingChat::linkingCitations(answer)))
        << "the answer read through does not show the looks of its text";

    // Joined again in the same view, each paragraph whole wraps alike.
    const auto shown = wrappedParagraphs(*view.document());
    const auto expected = wrappedWhole(*view.document());
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t p = 0; p < shown.size(); ++p) {
        ASSERT_EQ(shown[p].size(), expected[p].size()) << "paragraph " << p << " wraps into another number of lines";
        for (int line = 0; line < shown[p].size(); ++line)
            ASSERT_EQ(shown[p][line], expected[p][line]) << "paragraph " << p << ", line " << line;
    }
}

// An answer that grows to its full height, with a paragraph long enough to
// be cut, shown narrower and then wider: it is cut again where its lines
// wrap at each width, and reads and looks as before.
TEST(ChatAnswerText, APieceCutParagraphWrapsWholeAgainAtANewWidth) {
    AnswerText view;
    view.resize(420, 100);
    view.show();
    const std::string sentence = "The team **agreed** to ship on Friday [12:34] once *Ana* has the `build`. ";
    std::string answer = "A first line.\n";
    while (answer.size() < 12 * 1024) answer += sentence;
    answer += "\nAnd a last one.";
    for (std::size_t at = 0; at < answer.size();) {
        at = std::min(answer.size(), at + 53);
        view.setAnswer(answer.substr(0, at), 0);
    }
    runUntil([&] { return !view.catchingUp(); });
    ASSERT_FALSE(view.scrolls());
    const std::string plain = meetings::plainText(MeetingChat::linkingCitations(answer));
    const auto expectedRuns = withoutBreaks(MeetingChat::linkingCitations(answer));
    for (const int width : {300, 520}) {
        SCOPED_TRACE(width);
        view.resize(width, view.height());
        QApplication::processEvents();
        int pieces = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            pieces += block.userState() == 1;
        EXPECT_GT(pieces, 2);
        EXPECT_EQ(view.shownText().toStdString(), plain);
        EXPECT_TRUE(shownRuns(*view.document()) == expectedRuns) << "the looks moved with the cuts";
        // The same answer shown at this width from the start, its pieces
        // joined: each paragraph whole.
        const auto shown = wrappedParagraphs(*view.document());
        AnswerText fresh;
        fresh.resize(view.size());
        fresh.show();
        fresh.setAnswer(answer, 0);
        runUntil([&] { return !fresh.catchingUp(); });
        const auto whole = wrappedWhole(*fresh.document());
        ASSERT_EQ(shown.size(), whole.size());
        for (std::size_t p = 0; p < shown.size(); ++p) EXPECT_EQ(shown[p], whole[p]) << "paragraph " << p;
    }
}

struct PanelViewFixture : DockFixture {
    PanelViewFixture() {
        ConversationPanelModel::Services services;
        services.speakerName = [](const std::string& key) { return key == "a" ? std::string("Ana") : "Bo"; };
        services.seek = [this](double ms) { panelSeeks.push_back(ms); };
        services.transcriptInputs = [] {
            ChatTranscriptInputs inputs;
            inputs.trimStartMs = 60000;
            return inputs;
        };
        model = std::make_unique<ConversationPanelModel>(std::move(services));
        model->setSpeakerKeys({"a", "b"});
        ConversationPanel::Services viewServices;
        viewServices.speakerColor = [](const std::string&) { return QColor(Qt::red); };
        panel = std::make_unique<ConversationPanel>(*model, *chat.controller, std::move(viewServices));
        panel->show();
    }
    ~PanelViewFixture() override { panel.reset(); }
    std::vector<double> panelSeeks;
    std::unique_ptr<ConversationPanelModel> model;
    std::unique_ptr<ConversationPanel> panel;
};

TEST_F(PanelViewFixture, HeaderFiltersAndTheChatShowsOnlyWhenItMay) {
    EXPECT_EQ(accessibleName(panel->peopleFilter()), QStringLiteral("Showing everyone"));
    EXPECT_EQ(panel->peopleFilter()->toolTip(), QStringLiteral("Show only one person\u2019s lines"));
    QMenu* menu = panel->buildPeopleMenu();
    QStringList titles;
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Everyone", "-", "Ana", "Bo"}));
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    menu->actions()[3]->trigger();
    EXPECT_EQ(model->speakerFilter(), "b");
    EXPECT_EQ(accessibleName(panel->peopleFilter()), QStringLiteral("Showing Bo only"));
    EXPECT_EQ(panel->peopleFilter()->text(), QStringLiteral("Bo"));

    QTest::keyClicks(panel->searchField(), QStringLiteral("budget"));
    EXPECT_EQ(model->searchQuery(), "budget");

    EXPECT_FALSE(panel->chatSection()->isVisible());
    model->setChatConditions({true, false, true});
    EXPECT_TRUE(panel->chatSection()->isVisible());

    // A citation clicked in the panel's dock seeks from the trim start.
    panel->dock()->followLink(QUrl(QStringLiteral("vellumox-seek:5000")));
    EXPECT_EQ(panelSeeks, std::vector<double>{65000});
}

// Runs the UI thread's events until the panel's layout stands still: the
// heights of its lists have not changed for a few passes.
void settle(const std::function<std::vector<int>()>& heights) {
    std::vector<int> last = heights();
    for (int still = 0, passes = 0; still < 3 && passes < 500; ++passes) {
        QApplication::processEvents();
        const std::vector<int> now = heights();
        still = now == last ? still + 1 : 0;
        last = now;
    }
}

// The height the turns take in the list: down to the last turn's actions,
// and the list's inset below them.
int turnsHeight(MeetingChatDock& dock, std::size_t last) {
    QWidget* end = dock.addButton(last);
    return end->mapTo(dock.turnList()->widget(), QPoint(0, end->height())).y() + 2;
}

// The chat's turn list in the conversation panel, over a transcript list
// that is nearly empty. With room it is as tall as its turns, up to 300,
// with nothing blank under them; in a short panel it gives way (not below
// its minimum) so that the transcript keeps as much as the list takes, and
// the dock fits in the panel. Whatever its height, it shows the end of the
// last answer. Tall, short and tall again, with a short answer and then a
// long one streamed in.
TEST_F(PanelViewFixture, TheTurnListIsAsTallAsItsTurnsUpTo300AndGivesWayInAShortPanel) {
    auto* transcript = new QScrollArea;
    auto* rows = new QWidget;
    rows->resize(400, 40);
    transcript->setWidget(rows);
    panel->setTranscriptList(transcript);
    model->setChatConditions({true, false, true});
    MeetingChatDock* dock = panel->dock();
    QScrollArea* list = dock->turnList();
    std::string longAnswer;
    for (int i = 0; i < 30; ++i)
        longAnswer += "Point " + std::to_string(i) + " of what was agreed [0:0" + std::to_string(i % 10) + "].\n\n";
    const auto heights = [&] {
        return std::vector<int>{list->height(), transcript->height(), list->verticalScrollBar()->maximum(),
                                list->verticalScrollBar()->value()};
    };
    for (const std::string& answer : {std::string("Ship it on Friday [1:23]."), longAnswer}) {
        const std::size_t last = chat.controller->turns().size();
        panel->resize(480, 1000);
        dock->send(QStringLiteral("What did we decide?"));
        auto channel = chat.channel(last);
        channel->yield(Item::started(std::nullopt, std::nullopt));
        for (std::size_t at = 0; at < answer.size(); at += 400) {
            channel->yield(Item::of(Event::delta(answer.substr(at, 400))));
            const std::size_t shown = std::min(answer.size(), at + 400);
            runUntil([&] { return dock->answerView(last) && dock->answerView(last)->shownBytes() == shown; });
        }
        chat.finish(last);
        for (const int height : {1000, 480, 1000}) {
            SCOPED_TRACE(std::to_string(last + 1) + " turns, panel " + std::to_string(height) + " high");
            panel->resize(480, height);
            settle(heights);
            const int turns = turnsHeight(*dock, last);
            if (height == 1000) {
                EXPECT_EQ(list->height(), std::min(turns, 300));
            } else {
                EXPECT_LE(list->height(), std::min(turns, 299));
                EXPECT_GE(list->height(), std::min(turns, 120));
                EXPECT_GE(transcript->height(), list->height());
            }
            EXPECT_LE(dock->mapTo(panel.get(), QPoint(0, dock->height())).y(), panel->height());
            EXPECT_TRUE(inTurnListView(*dock, dock->addButton(last)));
        }
    }
}

}  // namespace
}  // namespace vd::app::workspace
