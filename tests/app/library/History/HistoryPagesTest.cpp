#include <gtest/gtest.h>

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QKeyEvent>
#include <QTest>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/library/History/view/HistoryWidgets.hpp"
#include "app/library/History/view/RecentDictationsView.hpp"
#include "app/library/History/view/SpokenTodosView.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "tests/app/library/History/HistoryFixture.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TabStops.hpp"
#include "tests/support/TextContrast.hpp"

// Copying goes through the clipboard of a private X display.
extern "C" const int vd_test_wants_x_display = 1;

namespace vd::app::history {
namespace {

using namespace vd::test::history;

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The history as stored in the temporary home and read back, as the program
// starts with it.
std::vector<DictationEntry> storedHistory(const std::vector<DictationEntry>& entries) {
    EXPECT_TRUE(HistoryStore::save(entries));
    return HistoryStore::load();
}

// Delayed work the test runs when it chooses.
struct ManualTimers {
    std::vector<std::function<void()>> due;
    void run(std::size_t i) { due.at(i)(); }
};

RecentHistoryModel::Services services(DictationStatusModel& dictation, ManualTimers* timers = nullptr) {
    RecentHistoryModel::Services s;
    s.dictation = &dictation;
    s.now = [] { return kNow; };
    s.zone = kZone;
    if (timers)
        s.after = [timers](std::chrono::milliseconds, std::function<void()> work) { timers->due.push_back(work); };
    return s;
}

std::vector<DictationEntry> sampleHistory() {
    return {
        entry("a", "Send the proposal to Tamsin", berlin(2026, 12, 17, 14), "Mail"),
        entry("b", "Ship the caf\xC3\xA9 menu", berlin(2026, 12, 17, 0, 1), "Notes"),
        entry("c", "Call the bank", berlin(2026, 12, 16, 23, 59), std::nullopt, DictationMode::todo),
        entry("d", "Mail the invoice", berlin(2025, 6, 2, 9), "Mail", DictationMode::command),
    };
}

TEST(RecentHistoryModel, FiltersChooseAndHoverAsClicked) {
    DictationStatusModel dictation({}, sampleHistory());
    RecentHistoryModel model(services(dictation));
    model.toggleApp("Mail");
    EXPECT_EQ(model.filtered().size(), 2u);
    model.toggleApp("Mail");
    EXPECT_FALSE(model.app());
    model.toggleApp("Mail");
    model.toggleApp("Notes");
    EXPECT_EQ(model.app(), "Notes");

    model.clickRow("a");
    model.setQuery("bank");
    // The search hides the chosen row; the side column still shows it.
    ASSERT_NE(model.selected(), nullptr);
    EXPECT_EQ(model.selected()->id, "a");
    model.clickRow("a");
    EXPECT_EQ(model.selected(), nullptr);

    model.pointerEntered("a");
    model.pointerEntered("b");
    model.pointerLeft("a");  // late
    EXPECT_EQ(model.hovered(), "b");
    model.pointerLeft("b");
    EXPECT_FALSE(model.hovered());

    model.setQuery("zzz");
    EXPECT_EQ(model.emptyListMessage(), "No matches for \u201Czzz\u201D.");
    model.setQuery("");
    model.toggleApp("Gone");
    EXPECT_EQ(model.emptyListMessage(), "Nothing dictated in Gone yet.");
}

TEST(RecentHistoryModel, CopiedMarkFollowsTheLatestCopyTheClipboardTook) {
    DictationStatusModel dictation({}, sampleHistory());
    ManualTimers timers;
    auto s = services(dictation, &timers);
    bool accepts = true;
    std::vector<std::string> written;
    s.copyText = [&](const std::string& text) {
        written.push_back(text);
        return accepts;
    };
    RecentHistoryModel model(s);
    const auto& h = dictation.history();

    EXPECT_TRUE(model.copy(h[0]));
    EXPECT_EQ(model.copiedID(), "a");
    EXPECT_TRUE(model.copy(h[0]));  // again: no second reset
    EXPECT_EQ(timers.due.size(), 1u);
    EXPECT_TRUE(model.copy(h[1]));
    EXPECT_EQ(model.copiedID(), "b");
    timers.run(0);  // A's reset leaves B's mark
    EXPECT_EQ(model.copiedID(), "b");
    timers.run(1);
    EXPECT_FALSE(model.copiedID());

    // A clipboard that did not take the text shows no mark.
    accepts = false;
    EXPECT_FALSE(model.copy(h[2]));
    EXPECT_FALSE(model.copiedID());
    EXPECT_EQ(written.back(), "Call the bank");
}

class RecentPage : public ::testing::Test {
protected:
    DictationStatusModel dictation{{}, storedHistory(sampleHistory())};
    ManualTimers timers;
    std::unique_ptr<RecentDictationsView> view;

    void open(int width = 1200, RecentHistoryModel::Services s = {}) {
        if (!s.dictation) s = services(dictation, &timers);
        view = std::make_unique<RecentDictationsView>(RecentDictationsView::Inputs{s});
        view->resize(width, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
};

TEST_F(RecentPage, ListsDaysWithTitlesAndFiltersAsTyped) {
    open();
    EXPECT_EQ(view->dayHeaders(), (std::vector<std::pair<QString, QString>>{
                                      {"TODAY", "2"}, {"YESTERDAY", "1"}, {"MONDAY, JUN 2, 2025", "1"}}));
    EXPECT_EQ(view->visibleRows().size(), 4u);
    QTest::keyClicks(view->searchField(), "CAF\xC3\x89");
    EXPECT_EQ(view->dayHeaders(), (std::vector<std::pair<QString, QString>>{{"TODAY", "1"}}));
    EXPECT_EQ(view->visibleRows(), std::vector<HistoryRow*>{view->row("b")});
    view->searchField()->clear();
    QTest::keyClicks(view->searchField(), "cafe");
    EXPECT_TRUE(view->visibleRows().empty());
    EXPECT_EQ(view->listMessage(), QStringLiteral("No matches for \u201Ccafe\u201D."));

    // Chips: All, then the applications; the search leaves them alone.
    const auto chips = view->chips();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[1]->text(), "Mail");
    view->searchField()->clear();
    chips[1]->click();
    EXPECT_TRUE(view->chips()[1]->on());
    EXPECT_FALSE(view->chips()[0]->on());
    EXPECT_EQ(view->visibleRows().size(), 2u);
    view->chips()[0]->click();
    EXPECT_EQ(view->visibleRows().size(), 4u);
}

// Escape leaves a typed search, as in the meetings search, keeping the
// focus; in an empty field it goes on to the window.
TEST_F(RecentPage, EscapeLeavesTheSearchThenGoesToTheWindow) {
    struct Window : QWidget {
        int escapes = 0;
        void keyPressEvent(QKeyEvent* e) override {
            if (e->key() == Qt::Key_Escape) ++escapes;
        }
    } window;
    auto* page = new RecentDictationsView(RecentDictationsView::Inputs{services(dictation, &timers)}, &window);
    window.resize(1200, 700);
    page->resize(1200, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLineEdit* search = page->searchField();
    search->setFocus();
    QTest::keyClicks(search, "cafe");
    EXPECT_TRUE(page->visibleRows().empty());
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(page->visibleRows().size(), 4u);
    EXPECT_EQ(window.escapes, 0) << "the window had the key while the field held a search";
    EXPECT_EQ(window.focusWidget(), search) << "the field let the focus go";
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(window.escapes, 1);
}

// The search field reads in either look, empty (its placeholder) and with
// text typed in it, and so does every other text of the page, a row opened.
TEST_F(RecentPage, EveryTextReadsInBothLooksWithASearchTyped) {
    open();
    // Dark, light, and dark again: a row opened in the first and the last.
    for (const Appearance look : {Appearance::dark, Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        DadezAppearance::setAppearance(view.get(), look);
        view->searchField()->clear();
        QCoreApplication::processEvents();
        auto fieldTexts = [&] {
            std::vector<vd::test::PaintedText> out;
            for (auto& t : vd::test::paintedTexts(view.get()))
                if (t.painter == view->searchField()) out.push_back(t);
            return out;
        };
        auto placeholder = fieldTexts();
        ASSERT_EQ(placeholder.size(), 1u);
        EXPECT_EQ(placeholder[0].text, "Search what you said");
        EXPECT_GE(placeholder[0].ratio, 4.5) << vd::test::describeFaults(placeholder).toStdString();
        QTest::keyClicks(view->searchField(), "Send");
        QCoreApplication::processEvents();
        auto typed = fieldTexts();
        ASSERT_EQ(typed.size(), 1u);
        EXPECT_EQ(typed[0].text, "Send");
        EXPECT_GE(typed[0].ratio, 4.5) << vd::test::describeFaults(typed).toStdString();
        QTest::mouseClick(view->row("a"), Qt::LeftButton);
        QCoreApplication::processEvents();
        const auto faults = vd::test::contrastFaults(view.get());
        EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
    }
}

// A long history shows its first rows at once and makes the rest on the
// following turns of the event loop; a search made before then still looks
// at every entry, and the days count every entry from the start.
TEST(RecentPageLong, MakesTheFirstRowsFirstAndEveryRowASearchNeeds) {
    std::vector<DictationEntry> entries;
    for (int i = 0; i < 120; ++i)
        entries.push_back(entry("e" + std::to_string(i), "Entry number " + std::to_string(i),
                                kNow - std::chrono::hours(7 * i), "Mail"));
    DictationStatusModel dictation{{}, storedHistory(entries)};
    const auto made = [](const RecentDictationsView& v) { return v.findChildren<HistoryRow*>().size(); };
    int sum = 0;
    {
        RecentDictationsView view(RecentDictationsView::Inputs{services(dictation)});
        EXPECT_GT(made(view), 0);
        EXPECT_LT(made(view), 120);
        view.searchField()->setText(QStringLiteral("number 119"));
        EXPECT_EQ(made(view), 120);
        EXPECT_EQ(view.visibleRows(), std::vector<HistoryRow*>{view.row("e119")});
    }
    RecentDictationsView view(RecentDictationsView::Inputs{services(dictation)});
    view.resize(1200, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made(view) == 120; }, 5000));
    EXPECT_EQ(view.visibleRows().size(), 120u);
    for (const auto& [title, count] : view.dayHeaders()) sum += count.toInt();
    EXPECT_EQ(sum, 120);
    // In the order of the history: the newest first.
    const auto rows = view.visibleRows();
    EXPECT_EQ(rows.front(), view.row("e0"));
    EXPECT_EQ(rows.back(), view.row("e119"));
}

// Tab reaches the page's controls only: the list and its side column
// scroll, but show no focus, so a stop on either would seem to do nothing.
TEST_F(RecentPage, TabStopsOnlyOnControls) {
    open();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const auto stops = vd::test::tabStops(view.get());
    for (QWidget* stop : stops)
        EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << stop->metaObject()->className() << " takes a Tab stop";
    // The search, the chips and each row at the least, in the order they
    // read: the chips above the rows.
    EXPECT_GE(stops.size(), 1u + 3u + 4u);
    const auto at = [&](QWidget* w) { return std::find(stops.begin(), stops.end(), w) - stops.begin(); };
    const auto chips = view->chips();
    ASSERT_FALSE(chips.empty());
    EXPECT_LT(at(view->searchField()), at(chips.front()));
    EXPECT_LT(at(chips.back()), at(view->row("a")));
    // And each shows that it holds the focus (the search by its caret).
    QWidget* search = view->searchField();
    for (QWidget* stop : stops) {
        if (stop == search) continue;
        stop->setFocus(Qt::TabFocusReason);
        VD_WAIT_TRUE(stop->hasFocus(), 2000);
        const QImage focused = stop->grab().toImage();
        search->setFocus(Qt::TabFocusReason);
        VD_WAIT_TRUE(search->hasFocus(), 2000);
        EXPECT_NE(stop->grab().toImage(), focused)
            << stop->metaObject()->className() << " " << stop->accessibleName().toStdString()
            << " looks the same with the focus and without";
    }
}

// A keyboard user reaches each dictation with Tab, sees which holds the
// focus, and opens it with Return as a click opens it.
TEST_F(RecentPage, EachDictationOpensFromTheKeyboard) {
    open();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const auto stops = vd::test::tabStops(view.get());
    for (const char* id : {"a", "b"}) {
        HistoryRow* row = view->row(id);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(std::find(stops.begin(), stops.end(), row), stops.end()) << id << " is never reached with Tab";
    }
    HistoryRow* row = view->row("a");
    const QImage unfocused = row->grab().toImage();
    row->setFocus(Qt::TabFocusReason);
    VD_WAIT_TRUE(row->hasFocus(), 2000);
    EXPECT_NE(row->grab().toImage(), unfocused) << "the row looks the same with the focus and without";
    EXPECT_FALSE(view->showsDetail());
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_TRUE(view->showsDetail());
}

// Where a one-line LABEL writes its text's baseline, in ROW's coordinates.
int baselineIn(const QWidget* row, const QLabel* label) {
    const QRect box = label->contentsRect();
    const QFontMetrics metrics(label->font());
    int top = box.top();
    if (label->alignment() & Qt::AlignBottom) top = box.bottom() + 1 - metrics.height();
    else if (!(label->alignment() & Qt::AlignTop)) top += (box.height() - metrics.height()) / 2;
    return label->mapTo(row, QPoint(0, top + metrics.ascent())).y();
}

// A row's time, its text and the application it went to read on one line:
// the three share the text's first baseline, with or without a mode pill,
// whatever the copy button beside them.
TEST(RecentRow, TheTimeTheTextAndTheApplicationShareOneBaseline) {
    for (const char* pill : {"", "To-do"}) {
        HistoryRow row("11:24 AM", "I'd like a table for four near the window if possible.", pill, "XTerm", {});
        row.resize(900, row.sizeHint().height());
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        const QLabel* time = nullptr;
        for (const auto* label : row.findChildren<QLabel*>())
            if (label->text() == "11:24 AM") time = label;
        ASSERT_TRUE(time && row.appLabel());
        const int text = baselineIn(&row, row.textLabel());
        EXPECT_NEAR(baselineIn(&row, time), text, 1) << pill;
        EXPECT_NEAR(baselineIn(&row, row.appLabel()), text, 1) << pill;
    }
}

// A mode pill's word reads on the same line as the dictation beside it: the
// pill's lettering (drawn here, "To-do" has no descender) ends on the text's
// first baseline, not centred lower on the taller copy button.
TEST(RecentRow, TheModePillsWordSitsOnTheTextsBaseline) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        HistoryRow row("11:24 AM", "Call the bank", "To-do", "XTerm", {});
        DadezAppearance::setAppearance(&row, look);
        row.resize(900, row.sizeHint().height());
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        QApplication::processEvents();
        StudioPill* pill = row.findChild<StudioPill*>();
        ASSERT_NE(pill, nullptr);
        const QImage face = pill->grab().toImage();
        const QColor ground = face.pixelColor(face.width() / 2, 1);
        int inkBottom = -1;
        for (int y = 0; y < face.height(); ++y) {
            for (int x = 0; x < face.width(); ++x) {
                const QColor c = face.pixelColor(x, y);
                if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                        std::abs(c.blue() - ground.blue()) > 150)
                    inkBottom = y;
            }
        }
        ASSERT_GE(inkBottom, 0) << "no lettering found";
        const int pillBaseline = pill->mapTo(&row, QPoint(0, inkBottom + 1)).y();
        EXPECT_NEAR(pillBaseline, baselineIn(&row, row.textLabel()), 1.5) << "the pill's word is off the line";
    }
}

TEST_F(RecentPage, CopyPutsTheTextOnTheClipboardAndMarksTheRow) {
    open();
    QApplication::clipboard()->clear();
    HistoryRow* row = view->row("b");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(accessibleName(row->copyButton()), "Copy");
    row->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("Ship the caf\xC3\xA9 menu"));
    EXPECT_TRUE(row->copyButton()->copied());
    EXPECT_EQ(accessibleName(row->copyButton()), "Copied");
    ASSERT_EQ(timers.due.size(), 1u);
    timers.run(0);
    EXPECT_FALSE(row->copyButton()->copied());
    EXPECT_EQ(accessibleName(row->copyButton()), "Copy");
}

TEST_F(RecentPage, NoCopiedMarkWhenTheClipboardDoesNotHoldTheText) {
    auto s = services(dictation, &timers);
    // Another program takes the clipboard straight after the write.
    s.copyText = [](const std::string& text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
        QApplication::clipboard()->setText(QStringLiteral("someone else"));
        return QApplication::clipboard()->text() == QString::fromStdString(text);
    };
    open(1200, s);
    view->row("a")->copyButton()->click();
    EXPECT_FALSE(view->row("a")->copyButton()->copied());
    EXPECT_TRUE(timers.due.empty());
}

TEST_F(RecentPage, SideColumnShowsSummaryOrTheChosenDictation) {
    open();
    EXPECT_TRUE(view->sideColumn()->isVisible());
    EXPECT_FALSE(view->showsDetail());
    EXPECT_EQ(view->summaryValue("dictations"), "2");
    EXPECT_EQ(view->summaryValue("words"), "9");
    EXPECT_EQ(view->summaryValue("saved"), "~0m");
    ASSERT_EQ(view->summaryApps().size(), 2u);
    view->summaryApps()[1]->click();  // Notes
    EXPECT_EQ(view->model().app(), "Notes");
    EXPECT_TRUE(view->chips()[2]->on());

    QTest::mouseClick(view->row("a"), Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_TRUE(view->showsDetail());
    EXPECT_EQ(view->detailPills(), (std::vector<QString>{"Mail", "5 words"}));
    EXPECT_EQ(accessibleName(view->detailCopyButton()), "Copy");
    view->detailCopyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "Send the proposal to Tamsin");
    EXPECT_EQ(view->detailCopyButton()->text(), "Copied");
    EXPECT_TRUE(view->row("a")->copyButton()->copied());
    view->detailCloseButton()->click();
    EXPECT_FALSE(view->showsDetail());

    view->resize(959 + 0, 700);  // the list takes the whole width below 960
    QApplication::processEvents();
    EXPECT_FALSE(view->sideColumn()->isVisible());
}

TEST(RecentPageSummary, ThreeHundredWordsTodaySaveSixMinutes) {
    DictationStatusModel dictation({}, storedHistory({entry("w", wordsText(300), berlin(2026, 12, 17, 9), "Mail")}));
    RecentDictationsView view({services(dictation)});
    EXPECT_EQ(view.summaryValue("saved"), "~6m");
    EXPECT_EQ(view.summaryValue("words"), "300");
}

// A figure of one takes the singular: "1 dictation", "1 word", also in the
// chosen dictation's word count; any other number the plural.
TEST(RecentPageSummary, OneTakesTheSingular) {
    const struct {
        std::vector<std::string> texts;  // today's dictations
        const char* dictations;
        const char* words;
    } cases[] = {
        {{"Hello"}, "dictation", "word"},
        {{"Hello there"}, "dictation", "words"},
        {{"Hello", "there"}, "dictations", "words"},
        {{"   "}, "dictation", "words"},
        {{}, "dictations", "words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.size());
        std::vector<DictationEntry> entries;
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            entries.push_back(entry("e" + std::to_string(i), c.texts[i], berlin(2026, 12, 17, 9), "Mail"));
        // An older entry keeps the page from its empty face.
        entries.push_back(entry("old", "one two three", berlin(2026, 12, 1, 9), "Mail"));
        DictationStatusModel dictation({}, storedHistory(entries));
        RecentDictationsView view({services(dictation)});
        EXPECT_EQ(view.summaryLabel("dictations"), c.dictations);
        EXPECT_EQ(view.summaryLabel("words"), c.words);
        EXPECT_EQ(view.summaryLabel("saved"), "saved");
    }

    const struct {
        const char* text;
        const char* pill;
    } pills[] = {{"Hello", "1 word"}, {"Hello there", "2 words"}, {"   ", "0 words"}};
    for (const auto& c : pills) {
        DictationStatusModel dictation({}, storedHistory({entry("a", c.text, berlin(2026, 12, 17, 9))}));
        RecentDictationsView view({services(dictation)});
        view.resize(1200, 700);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_NE(view.row("a"), nullptr);
        QTest::mouseClick(view.row("a"), Qt::LeftButton, {}, QPoint(200, 10));
        ASSERT_TRUE(view.showsDetail());
        EXPECT_EQ(view.detailPills(), std::vector<QString>{QString::fromUtf8(c.pill)});
    }
}

TEST(RecentPageEmpty, ShowsTheHintWithTheDictationKey) {
    DictationStatusModel dictation({}, storedHistory({}));
    RecentDictationsView view({services(dictation)});
    view.resize(1200, 600);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.searchField()->isVisible());
    EXPECT_FALSE(view.sideColumn()->isVisible());
    // A first dictation replaces the hint with the list.
    dictation.record(entry("n", "hello there", kNow));
    EXPECT_FALSE(view.emptyState()->isVisible());
    EXPECT_EQ(view.visibleRows().size(), 1u);
}

// On a tall page the empty state keeps to its own height at the top, its
// parts 12 apart, and its hint shows every line it wraps to.
TEST(RecentPageEmpty, TheEmptyStateKeepsItsHeightAndShowsTheWholeHint) {
    DictationStatusModel dictation({}, storedHistory({}));
    SpeechModelStatus speech;
    RecentDictationsView::Inputs inputs{services(dictation), &speech};
    inputs.modelStatusCard = [] { return new QLabel(QStringLiteral("model card")); };
    RecentDictationsView view(inputs);
    view.resize(1200, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    QLabel* title = nullptr;
    QLabel* hint = nullptr;
    for (auto* label : view.emptyState()->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Nothing dictated yet")) title = label;
        if (label->text().startsWith(QStringLiteral("Hold "))) hint = label;
    }
    ASSERT_TRUE(title && hint);
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint is cut short";
    EXPECT_GE(hint->heightForWidth(hint->width()), 2 * hint->fontMetrics().height()) << "the hint is not wrapped";
    const QRect titleBox(title->mapTo(&view, QPoint(0, 0)), title->size());
    const QRect hintBox(hint->mapTo(&view, QPoint(0, 0)), hint->size());
    EXPECT_EQ(hintBox.top() - titleBox.bottom() - 1, 12);
    // The card ends its padding below the hint; the room left is below it.
    const QRect card(view.emptyState()->mapTo(&view, QPoint(0, 0)), view.emptyState()->size());
    EXPECT_LE(card.bottom() - hintBox.bottom(), 56 + 2);
    EXPECT_LT(card.bottom(), view.height() / 2);
    EXPECT_LE(view.modelStatusCard()->height(), view.modelStatusCard()->sizeHint().height());
}

// The empty page's hint names the key by its label, with the desktop's
// verb: tapped on GNOME, held elsewhere.
TEST(RecentPageEmpty, TheHintNamesTheKeyAndItsVerbOnEachDesktop) {
    const struct {
        const char* desktop;
        bool reportsRelease;
        std::uint16_t code;
        const char* hint;
    } cases[] = {
        {"gnome", false, 101,
         "Tap F9 in any app, speak, and tap it again. What you say shows up here to copy and reuse."},
        {"x11", true, 61,
         "Hold Right Alt in any app, speak, and release. What you say shows up here to copy and reuse."},
        {"kde", true, 101, "Hold F9 in any app, speak, and release. What you say shows up here to copy and reuse."},
    };
    for (const auto& c : cases) {
        DictationStatusModel::Services dictationServices;
        dictationServices.keyDesktop = [release = c.reportsRelease] {
            KeyDesktop desktop;
            desktop.reportsRelease = release;
            return desktop;
        };
        DictationStatusModel dictation(std::move(dictationServices), storedHistory({}));
        Settings s;
        s.dictationKeyCode = c.code;
        dictation.applySettings(s);
        RecentDictationsView view({services(dictation)});
        QStringList shown;
        for (const auto* label : view.emptyState()->findChildren<QLabel*>()) shown << label->text();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.hint))) << c.desktop << ": " << shown.join(" | ").toStdString();
    }
}

// With the setup cards above taking most of the window, the side column
// (which shows no scroll bar) still shows the whole of its face, the
// summary's closing hint and the detail pane's Copy button: the page grows
// and scrolls instead.
TEST(RecentPageCards, TheSideColumnShowsItsWholeFaceUnderTallCards) {
    DictationStatusModel dictation({}, storedHistory(sampleHistory()));
    SpeechModelStatus speech;
    RecentDictationsView::Inputs inputs{services(dictation), &speech, [] { return false; }};
    const auto tall = [] {
        auto* card = new QWidget;
        card->setFixedHeight(300);
        return card;
    };
    inputs.modelStatusCard = tall;
    inputs.permissionsCard = tall;
    QScrollArea page;  // the window's room scrolls what does not fit
    page.setWidgetResizable(true);
    auto* view = new RecentDictationsView(inputs);
    page.setWidget(view);
    page.resize(1240, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QApplication::processEvents();
    ASSERT_TRUE(view->sideColumn()->isVisible());
    const auto* side = qobject_cast<QScrollArea*>(view->sideColumn());
    ASSERT_NE(side, nullptr);
    const auto bottomInColumn = [&](const QWidget* w) {
        return w->mapTo(side->viewport(), QPoint(0, w->height())).y();
    };
    const QLabel* hint = nullptr;
    for (const auto* label : side->widget()->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Click a dictation"))) hint = label;
    }
    ASSERT_NE(hint, nullptr);
    EXPECT_LE(bottomInColumn(hint), side->viewport()->height()) << "the summary's hint is cut off";

    QTest::mouseClick(view->row("a"), Qt::LeftButton, {}, QPoint(200, 10));
    QApplication::processEvents();
    ASSERT_TRUE(view->showsDetail());
    EXPECT_LE(bottomInColumn(view->detailCopyButton()), side->viewport()->height()) << "the Copy button is cut off";
}

TEST(RecentPageCards, ModelAndPermissionCardsWhileDictationIsNotReady) {
    DictationStatusModel dictation({}, storedHistory({}));
    SpeechModelStatus speech;
    AccountModel grants;  // stands in for the permissions' model
    bool granted = true;
    RecentDictationsView::Inputs inputs{
        services(dictation), &speech, [&] { return granted && speech.state().kind == ModelPrepareState::Kind::ready; }};
    inputs.readiness = &grants;
    inputs.modelStatusCard = [] { return new QWidget; };
    inputs.permissionsCard = [] { return new QWidget; };
    RecentDictationsView view(inputs);
    view.show();
    // Not ready: both cards, above the empty state.
    EXPECT_TRUE(view.modelStatusCard()->isVisible());
    EXPECT_TRUE(view.permissionsCard()->isVisible());
    EXPECT_TRUE(view.emptyState()->isVisible());
    speech.setState({ModelPrepareState::Kind::ready});
    EXPECT_FALSE(view.modelStatusCard()->isVisible());
    EXPECT_FALSE(view.permissionsCard()->isVisible());
    granted = false;
    grants.setConnected(true);  // a change of the grants' model
    EXPECT_TRUE(view.permissionsCard()->isVisible());
    EXPECT_FALSE(view.modelStatusCard()->isVisible());
}

TEST(SpokenTodosPage, ListsTheTwentyNewestToDosAndOffersToConnect) {
    std::vector<DictationEntry> history;
    for (int i = 0; i < 25; ++i) {
        history.push_back(entry("t" + std::to_string(i), "to-do " + std::to_string(i), berlin(2026, 12, 10, 9),
                                std::nullopt, DictationMode::todo));
        history.push_back(entry("d" + std::to_string(i), "dictated", kNow));
    }
    DictationStatusModel dictation({}, storedHistory(history));
    AccountModel account;
    int profileOpened = 0;
    SpokenTodosView page({&dictation, &account, [&] { ++profileOpened; }, kZone});
    page.resize(900, 700);
    page.show();
    const auto rows = page.rows();
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front(), (std::pair<QString, QString>{"to-do 0", "Dec 10, 2026"}));
    EXPECT_EQ(rows.back().first, "to-do 19");
    EXPECT_TRUE(page.emptyText().isEmpty());

    ASSERT_TRUE(page.connectButton()->isVisible());
    EXPECT_EQ(accessibleName(page.connectButton()), "Connect Vellumox to save to-dos");
    page.connectButton()->click();
    EXPECT_EQ(profileOpened, 1);
    account.setConnected(true);
    EXPECT_FALSE(page.connectButton()->isVisible());
}

TEST(SpokenTodosPage, EmptyWhenNoToDoWasFiled) {
    DictationStatusModel dictation({}, {entry("d", "dictated", kNow)});
    SpokenTodosView page({&dictation, nullptr, {}, kZone});
    EXPECT_TRUE(page.rows().empty());
    EXPECT_EQ(page.emptyText(), "Your confirmed to-dos will appear here.");
}

// The page names the action key by its label on this desktop, says to tap
// it where it is tapped (GNOME, hands-free) and to hold it elsewhere, never
// offers it while it is the dictation key too, and follows a change of key
// or of hands-free.
TEST(SpokenTodosPage, TheIntroNamesTheActionKeyAndHowItIsWorkedHere) {
    const auto gnome = [] {
        KeyDesktop desktop;
        desktop.reportsRelease = false;
        return desktop;
    };
    const auto kde = [] {
        KeyDesktop desktop;
        desktop.label = [](vd::input::Key key) {
            return key == vd::input::Key::leftAlt ? std::string("Left Alt (KDE)") : std::string("other");
        };
        return desktop;
    };
    Settings f9;
    f9.actionKeyCode = 101;
    Settings handsFree;
    handsFree.handsFreeMode = true;
    Settings shared;
    shared.dictationKeyCode = shared.actionKeyCode;
    struct Case {
        const char* name;
        std::function<KeyDesktop()> desktop;
        Settings settings;
        const char* ending;
    };
    const Case cases[] = {
        {"X11, the default key", nullptr, Settings{}, "or hold Left Alt, your action key, from any app."},
        {"X11, F9 chosen", nullptr, f9, "or hold F9, your action key, from any app."},
        {"hands-free", nullptr, handsFree, "or tap Left Alt, your action key, from any app."},
        {"GNOME", gnome, Settings{}, "or tap Left Alt, your action key, from any app."},
        {"the desktop's own label", kde, Settings{}, "or hold Left Alt (KDE), your action key, from any app."},
        // The same key for both dictates: the page offers it for no to-do.
        {"the dictation key's too", nullptr, shared,
         "when you're ready. To say one from any app, give the action key a key of its own in Settings: it is Left "
         "Alt, the dictation key, now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationStatusModel::Services services;
        services.keyDesktop = c.desktop;
        DictationStatusModel dictation(std::move(services), {});
        dictation.applySettings(c.settings);
        SpokenTodosView page({&dictation, nullptr, {}, kZone});
        EXPECT_TRUE(page.introText().endsWith(QString::fromUtf8(c.ending))) << page.introText().toStdString();
    }

    // A page already shown follows the settings.
    DictationStatusModel dictation({}, {});
    dictation.applySettings(Settings{});
    SpokenTodosView page({&dictation, nullptr, {}, kZone});
    dictation.applySettings(f9);
    EXPECT_TRUE(page.introText().endsWith("or hold F9, your action key, from any app."))
        << page.introText().toStdString();
    dictation.applySettings(handsFree);
    EXPECT_TRUE(page.introText().endsWith("or tap Left Alt, your action key, from any app."))
        << page.introText().toStdString();
}

}  // namespace
}  // namespace vd::app::history
