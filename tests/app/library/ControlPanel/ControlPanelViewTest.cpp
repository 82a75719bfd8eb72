#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/library/ControlPanel/view/ControlPanelView.hpp"
#include "app/library/ControlPanel/view/DictionaryPageView.hpp"
#include "app/library/ControlPanel/view/InsightsPageView.hpp"
#include "app/library/ControlPanel/view/SetupCards.hpp"
#include "app/library/ControlPanel/view/SnippetsPageView.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/Contrast.hpp"
#include "tests/support/FadedImage.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TabStops.hpp"

using namespace vd::app;
using namespace vd::app::controlpanel;

namespace {

// The app's navigation as the panel sees it.
struct Navigation {
    ViewModel model;
    PanelSection section = PanelSection::recent;
    std::optional<std::string> update;
    void go(PanelSection s) {
        section = s;
        emit model.changed();
    }
};

struct Panel {
    explicit Panel(DictationStatusModel::Services dictationServices = {}) : dictation(std::move(dictationServices)) {
        ControlPanelView::Inputs in;
        in.panel.navigation = &nav.model;
        in.panel.section = [this] { return nav.section; };
        in.panel.selectSection = [this](PanelSection s) { nav.go(s); };
        in.panel.offeredUpdate = [this] { return nav.update; };
        in.panel.dictation = &dictation;
        in.panel.speechModel = &speech;
        in.panel.account = &account;
        in.panel.actions.toggleTodo = [this] { ++todos; };
        in.panel.actions.checkForUpdates = [this] { ++updateChecks; };
        in.dictionary.stores = &stores;
        in.snippets.stores = &stores;
        in.insights.dictation = &dictation;
        view = std::make_unique<ControlPanelView>(std::move(in));
        view->resize(1000, 700);
    }
    Navigation nav;
    DictationStatusModel dictation;
    SpeechModelStatus speech;
    AccountModel account;
    vd::test::FakeStores stores;
    int todos = 0;
    int updateChecks = 0;
    std::unique_ptr<ControlPanelView> view;
};

std::vector<std::optional<QString>> counts(const StudioSegmented& s) {
    std::vector<std::optional<QString>> out;
    for (const auto& item : s.items()) out.push_back(item.count);
    return out;
}

}  // namespace

// The header names the dictation key by its label and says what to do
// with it where the desktop's key is tapped (GNOME) and where it is held.
TEST(ControlPanelViewTest, TheHeaderNamesTheKeyAndItsVerbOnEachDesktop) {
    const struct {
        const char* desktop;
        bool reportsRelease;
        bool handsFree;
        const char* subtitle;
    } cases[] = {
        {"gnome", false, false, "Tap F9 in any app, speak, and tap it again — your words land at the cursor"},
        {"kde", true, false, "Hold F9 in any app, speak, and release — your words land at the cursor"},
        {"kde hands-free", true, true, "Tap F9 in any app, speak, and tap it again — your words land at the cursor"},
    };
    for (const auto& c : cases) {
        DictationStatusModel::Services services;
        services.keyDesktop = [release = c.reportsRelease] {
            KeyDesktop desktop;
            desktop.reportsRelease = release;
            return desktop;
        };
        Panel p(std::move(services));
        Settings s;
        s.dictationKeyCode = 101;
        s.handsFreeMode = c.handsFree;
        p.dictation.applySettings(s);
        EXPECT_EQ(p.view->subtitleLabel()->text().toStdString(), c.subtitle) << c.desktop;
    }
}

TEST(ControlPanelViewTest, HeaderAndSegmentsFollowTheApp) {
    Panel p;
    auto& v = *p.view;
    EXPECT_EQ(v.titleLabel()->text(), "Dictation");
    EXPECT_EQ(v.subtitleLabel()->text(),
              "Hold Right Alt in any app, speak, and release — your words land at the cursor");
    ASSERT_EQ(v.segments()->items().size(), 5);
    EXPECT_EQ(v.segments()->items()[4].title, "Mic Check");
    EXPECT_EQ(counts(*v.segments()), std::vector<std::optional<QString>>(5));

    for (int i = 0; i < 3; ++i) p.dictation.record({});
    p.dictation.setSuggestionCount(2);
    EXPECT_EQ(v.segments()->items()[0].count, QString("3"));
    EXPECT_EQ(v.segments()->items()[1].count, QString("2"));
    p.dictation.setSuggestionCount(0);
    EXPECT_EQ(v.segments()->items()[1].count, std::nullopt);

    // The pill names itself for assistive technology.
    p.speech.setState({ModelPrepareState::Kind::ready});
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(v.statusPill());
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(QAccessible::Name), "Dictation: Ready");

    p.nav.go(PanelSection::settings);
    EXPECT_EQ(v.titleLabel()->text(), "Settings");
    EXPECT_EQ(v.subtitleLabel()->text(), "Version dev · everything here stays on this computer");
    EXPECT_FALSE(v.segments()->isVisibleTo(&v));
    EXPECT_FALSE(v.installButton()->isVisibleTo(&v));
    p.nav.update = "2.4.1";
    emit p.nav.model.changed();
    ASSERT_TRUE(v.installButton()->isVisibleTo(&v));
    EXPECT_EQ(v.installButton()->text(), "Install version 2.4.1");
    v.installButton()->click();
    EXPECT_EQ(p.updateChecks, 1);

    p.nav.go(PanelSection::profile);
    EXPECT_EQ(v.subtitleLabel()->text(), "Your Vellumox account");
    p.account.setAccount(AccountInfo{std::nullopt, "Ada Lovelace", "ada@example.org", std::nullopt, std::nullopt});
    EXPECT_EQ(v.subtitleLabel()->text(), "ada@example.org");
}

TEST(ControlPanelViewTest, TheToDoButtonWaitsWhileDictating) {
    Panel p;
    auto& v = *p.view;
    EXPECT_FALSE(v.todoButton()->isVisibleTo(&v));
    p.nav.go(PanelSection::assistant);
    ASSERT_TRUE(v.todoButton()->isVisibleTo(&v));
    EXPECT_EQ(v.todoButton()->text(), "Speak a to-do");
    EXPECT_TRUE(v.todoButton()->isEnabled());
    using K = DictationStatusModel::Activity::Kind;
    p.dictation.setActivity({K::listening, ""});
    EXPECT_FALSE(v.todoButton()->isEnabled());
    p.dictation.setTodoListening(true);
    EXPECT_TRUE(v.todoButton()->isEnabled());
    EXPECT_EQ(v.todoButton()->text(), "Finish speaking");
    v.todoButton()->click();
    EXPECT_EQ(p.todos, 1);
    p.dictation.setActivity({K::transcribing, ""});
    EXPECT_FALSE(v.todoButton()->isEnabled());
    p.dictation.setActivity({K::error, "x"});
    EXPECT_TRUE(v.todoButton()->isEnabled());
}

TEST(ControlPanelViewTest, ChoosingASectionStartsItsPageAfresh) {
    Panel p;
    p.stores.dictionary = {{"Helm"}, {}};
    p.nav.go(PanelSection::dictionary);
    auto* page = qobject_cast<DictionaryPageView*>(p.view->page());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->wordFields().size(), 1u);
    QLineEdit* field = page->wordFields()[0];
    // Typing edits the working copy and keeps the very field being typed in.
    QTest::keyClicks(field, "Chart");
    EXPECT_EQ(page->model().data().vocabulary[0], "HelmChart");
    EXPECT_EQ(page->wordFields()[0], field);
    page->addWordButton()->click();
    EXPECT_EQ(page->wordFields().size(), 2u);
    EXPECT_EQ(page->wordFields()[0]->text(), "HelmChart");

    // Another section and back: the unsaved edits are gone.
    p.nav.go(PanelSection::insights);
    p.nav.go(PanelSection::dictionary);
    page = qobject_cast<DictionaryPageView*>(p.view->page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model().data().vocabulary, std::vector<std::string>{"Helm"});
    EXPECT_FALSE(page->suggestionsGroup()->isVisibleTo(page));
}

// Leaving the dictation sections from elsewhere (the rail, a menu) hides the
// section tabs; when a click had left the focus on them, no other control of
// the window takes it as if Tab had been pressed, so no ring shows on, say,
// the rail's first item.
TEST(ControlPanelViewTest, HidingTheSectionTabsHandsTheirFocusToNoOtherControl) {
    Panel p;
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* rail = new QPushButton(QStringLiteral("Meetings"));
    rail->setFocusPolicy(Qt::TabFocus);
    row->addWidget(rail);
    ControlPanelView* view = p.view.release();
    row->addWidget(view);
    window.resize(1100, 720);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    p.nav.go(PanelSection::insights);
    view->segments()->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), view->segments());

    for (const PanelSection away : {PanelSection::settings, PanelSection::profile}) {
        p.nav.go(away);
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->segments()->isVisible());
        EXPECT_NE(QApplication::focusWidget(), rail) << "the rail took the focus on leaving for another section";
        p.nav.go(PanelSection::insights);
        view->segments()->setFocus(Qt::MouseFocusReason);
    }
}

// A suggested word and a fix start where the card's other content does (its
// title, the vocabulary's fields), and their hover highlight reaches past
// them into the card's padding instead of pushing them in.
TEST(DictionaryPageTest, SuggestionsAndFixesLineUpWithTheCardsOtherContent) {
    Panel p;
    p.stores.dictionary = {{"Helm"}, {{"f1", "vellum ox", "Vellumox"}}};
    p.stores.words = {"Tamsin"};
    p.nav.go(PanelSection::dictionary);
    p.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.view.get()));
    QApplication::processEvents();
    auto* page = qobject_cast<DictionaryPageView*>(p.view->page());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->suggestionsGroup()->isVisible());
    const auto left = [&](const QWidget* w) { return w->mapTo(p.view.get(), QPoint(0, 0)).x(); };
    const QLabel* title = nullptr;
    const QLabel* word = nullptr;
    for (const auto* label : page->suggestionsGroup()->findChildren<QLabel*>()) {
        if (label->text() == "Suggested words") title = label;
        if (label->text() == "Tamsin") word = label;
    }
    ASSERT_TRUE(title && word);
    EXPECT_EQ(left(word), left(title)) << "the suggested word is pushed in";
    EXPECT_EQ(left(word->parentWidget()), left(title) - HoverRow::reach) << "the highlight has no room beside the word";
    ASSERT_EQ(page->fixRows().size(), 1u);
    ASSERT_EQ(page->wordFields().size(), 1u);
    EXPECT_EQ(left(page->fixRows()[0].from), left(page->wordFields()[0])) << "the fix is pushed in";
    // The rows' far ends line up too: a fix's remove button with the
    // suggestion's Dismiss button.
    const auto right = [&](const QWidget* w) { return w->mapTo(p.view.get(), QPoint(w->width(), 0)).x(); };
    QAbstractButton* dismiss = page->suggestionButton("Tamsin", false);
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(right(page->fixRows()[0].remove), right(dismiss));
    EXPECT_EQ(right(dismiss), right(title->parentWidget()) - 20) << "the rows run past the card's padding";
}

// The dictation sections are a tab list a screen reader walks: each tab is
// named as drawn (with its count), says whether it is chosen, and its
// action opens its section as a click does; the keyboard moves along them.
TEST(ControlPanelViewTest, TheSectionTabsAreReachedAndChosenByAScreenReader) {
    Panel p;
    for (int i = 0; i < 3; ++i) p.dictation.record({});
    p.view->show();
    QCoreApplication::processEvents();
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(p.view->segments());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->role(), QAccessible::PageTabList);
    EXPECT_EQ(tabs->text(QAccessible::Name), "Dictation sections");
    ASSERT_EQ(tabs->childCount(), 5);
    QStringList names;
    for (int i = 0; i < tabs->childCount(); ++i) {
        QAccessibleInterface* tab = tabs->child(i);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->parent(), tabs);
        EXPECT_EQ(tabs->indexOfChild(tab), i);
        EXPECT_EQ(tab->state().selected, i == 0);
        names << tab->text(QAccessible::Name);
    }
    EXPECT_EQ(names, QStringList({"Recent 3", "Dictionary", "Insights", "Snippets", "Mic Check"}));
    const auto faults = vd::test::unreachableControls(p.view.get());
    EXPECT_TRUE(faults.empty()) << vd::test::describeControls(faults).toStdString();

    ASSERT_TRUE(vd::test::pressControl(vd::test::findControl(p.view.get(), "Snippets", QAccessible::PageTab)));
    EXPECT_EQ(p.nav.section, PanelSection::snippets);
    EXPECT_NE(qobject_cast<SnippetsPageView*>(p.view->page()), nullptr);
    EXPECT_TRUE(tabs->child(3)->state().selected);

    // The keyboard: the arrows choose the tab beside, Home the first.
    p.view->segments()->setFocus();
    QTest::keyClick(p.view->segments(), Qt::Key_Right);
    EXPECT_EQ(p.nav.section, PanelSection::micCheck);
    QTest::keyClick(p.view->segments(), Qt::Key_Right);
    EXPECT_EQ(p.nav.section, PanelSection::micCheck);
    QTest::keyClick(p.view->segments(), Qt::Key_Home);
    EXPECT_EQ(p.nav.section, PanelSection::recent);
}

TEST(ControlPanelViewTest, SuggestedWordsHaveTheirButtons) {
    Panel p;
    p.stores.words = {"Vellumox"};
    p.nav.go(PanelSection::dictionary);
    auto* page = qobject_cast<DictionaryPageView*>(p.view->page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->suggestionsGroup()->isVisibleTo(page));
    QAbstractButton* add = page->suggestionButton("Vellumox", true);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->accessibleName(), "Add Vellumox");
    add->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->suggestionsGroup()->isVisibleTo(page); }, 2000));
    EXPECT_EQ(p.stores.accepted, std::vector<std::string>{"Vellumox"});
    EXPECT_EQ(p.stores.dictionary.vocabulary, std::vector<std::string>{"Vellumox"});
}

// A new snippet typed as a user types it: the trigger, Tab, the expansion.
// Tab goes on to the row's own expansion (never its Remove, which the first
// space would press), and from the expansion to the Remove of that row.
TEST(ControlPanelViewTest, TabGoesFromASnippetsTriggerToItsExpansion) {
    Panel p;
    p.stores.snippets = {{"seed", "sig", "Kind regards"}};
    p.nav.go(PanelSection::snippets);
    p.view->show();
    QApplication::setActiveWindow(p.view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
    auto* page = qobject_cast<SnippetsPageView*>(p.view->page());
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(page->rows().size(), 2u);
    const auto row = page->rows()[1];
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == row.trigger; }, 2000));

    QTest::keyClicks(QApplication::focusWidget(), "my address");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row.expansion);
    QTest::keyClicks(QApplication::focusWidget(), "12 Harbour Lane");
    QCoreApplication::processEvents();
    const auto& snippets = page->model().snippets();
    ASSERT_EQ(snippets.size(), 2u) << "the new snippet was removed";
    EXPECT_EQ(snippets[1].trigger, "my address");
    EXPECT_EQ(snippets[1].expansion, "12 Harbour Lane");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->rows()[1].remove);

    // The first row keeps the same order: its trigger, then its expansion.
    page->rows()[0].trigger->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->rows()[0].expansion);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->rows()[0].remove);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->rows()[1].trigger);
}

// Every Tab stop of a page is a control the user sees take the focus: the
// pages' scroll areas hold controls and show no focus of their own, so a
// stop on one is a Tab press that seems to do nothing.
TEST(ControlPanelViewTest, TabStopsOnlyOnControlsNeverOnAPagesScrollArea) {
    for (const PanelSection section :
         {PanelSection::dictionary, PanelSection::insights, PanelSection::snippets,
          PanelSection::micCheck, PanelSection::settings}) {
        SCOPED_TRACE(panelSectionName(section));
        Panel p;
        p.stores.dictionary = {{"Helm"}, {{"f1", "vellum ox", "Vellumox"}}};
        p.nav.go(section);
        p.view->show();
        QApplication::setActiveWindow(p.view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
        const auto stops = vd::test::tabStops(p.view.get());
        for (QWidget* stop : stops)
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr)
                << stop->metaObject()->className() << " takes a Tab stop";
        EXPECT_FALSE(stops.empty());
    }
}

// Every button Tab reaches on the editing pages shows that it holds the
// focus, so a keyboard user sees what Space will press: its picture with
// the focus is not its picture without.
TEST(ControlPanelViewTest, EveryButtonTabReachesShowsItHoldsTheFocus) {
    for (const PanelSection section : {PanelSection::dictionary, PanelSection::snippets}) {
        SCOPED_TRACE(section == PanelSection::dictionary ? "Dictionary" : "Snippets");
        Panel p;
        p.stores.dictionary = {{"Helm"}, {{"f1", "vellum ox", "Vellumox"}}};
        p.stores.snippets = {{"seed", "sig", "Kind regards"}};
        p.nav.go(section);
        p.view->show();
        QApplication::setActiveWindow(p.view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
        QWidget* page = p.view->page();
        ASSERT_NE(page, nullptr);
        QLineEdit* start = page->findChild<QLineEdit*>();
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::MouseFocusReason);
        VD_WAIT_TRUE(start->hasFocus(), 2000);

        std::vector<QAbstractButton*> reached;
        // Round the window's whole Tab order, back to where it started.
        for (int step = 0; step < 60; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == start || !now) break;
            auto* button = qobject_cast<QAbstractButton*>(now);
            if (!button || !page->isAncestorOf(button)) continue;
            reached.push_back(button);
            const QImage focused = button->grab().toImage();
            start->setFocus(Qt::MouseFocusReason);
            VD_WAIT_TRUE(!button->hasFocus(), 2000);
            EXPECT_NE(button->grab().toImage(), focused)
                << (button->text().isEmpty() ? button->accessibleName() : button->text()).toStdString()
                << " looks the same with the focus and without";
            button->setFocus(Qt::TabFocusReason);
            VD_WAIT_TRUE(button->hasFocus(), 2000);
        }
        // The row's remove, the add and the save buttons at the least.
        EXPECT_GE(reached.size(), 3u);
    }
}

// Tab runs down the editing pages as they read, top to bottom: a row's
// fields and its Remove, the group's add button, then the save button;
// the rows went after the save button, so Tab left the page from a row.
TEST(ControlPanelViewTest, TabRunsDownTheEditingPagesAsTheyRead) {
    for (const PanelSection section : {PanelSection::dictionary, PanelSection::snippets}) {
        SCOPED_TRACE(section == PanelSection::dictionary ? "Dictionary" : "Snippets");
        Panel p;
        p.stores.dictionary = {{"Helm", "Istio"}, {{"f1", "vellum ox", "Vellumox"}}};
        p.stores.snippets = {{"a", "sig", "Kind regards"}, {"b", "addr", "12 Harbour Lane"}};
        p.nav.go(section);
        p.view->show();
        QApplication::setActiveWindow(p.view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
        std::vector<QWidget*> expected;
        if (auto* page = qobject_cast<DictionaryPageView*>(p.view->page())) {
            for (std::size_t i = 0; i < page->wordFields().size(); ++i)
                expected.insert(expected.end(), {page->wordFields()[i], page->wordRemoveButtons()[i]});
            expected.push_back(page->addWordButton());
            for (const auto& row : page->fixRows()) expected.insert(expected.end(), {row.from, row.to, row.remove});
            expected.insert(expected.end(), {page->addFixButton(), page->saveButton()});
        } else {
            auto* snippets = qobject_cast<SnippetsPageView*>(p.view->page());
            ASSERT_NE(snippets, nullptr);
            for (const auto& row : snippets->rows())
                expected.insert(expected.end(), {row.trigger, row.expansion, row.remove});
            expected.insert(expected.end(), {snippets->addButton(), snippets->saveButton()});
        }
        ASSERT_GE(expected.size(), 5u);
        expected.front()->setFocus(Qt::MouseFocusReason);
        VD_WAIT_TRUE(expected.front()->hasFocus(), 2000);
        std::vector<QWidget*> reached{expected.front()};
        while (reached.size() < expected.size()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.push_back(QApplication::focusWidget());
        }
        EXPECT_EQ(reached, expected);
    }
}

// An expansion grows with its lines up to four and shows them whole,
// without a scroll bar; past four it scrolls.
TEST(ControlPanelViewTest, ASnippetsExpansionShowsUpToFourLinesWithoutScrolling) {
    Panel p;
    p.stores.snippets = {{"a", "one", "Kind regards"}, {"b", "three", "A\nB\nC"}, {"c", "six", "1\n2\n3\n4\n5\n6"}};
    p.nav.go(PanelSection::snippets);
    p.view->resize(1000, 800);
    p.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.view.get()));
    auto* page = qobject_cast<SnippetsPageView*>(p.view->page());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rows().size(), 3u);
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < 2; ++i) {
        auto* field = qobject_cast<QPlainTextEdit*>(page->rows()[i].expansion);
        ASSERT_NE(field, nullptr);
        SCOPED_TRACE(field->toPlainText().toStdString());
        EXPECT_FALSE(field->verticalScrollBar()->isVisible());
        EXPECT_EQ(field->verticalScrollBar()->maximum(), 0) << "part of the text is scrolled away";
    }
    auto* six = qobject_cast<QPlainTextEdit*>(page->rows()[2].expansion);
    EXPECT_TRUE(six->verticalScrollBar()->isVisible());
    EXPECT_GT(six->height(), qobject_cast<QPlainTextEdit*>(page->rows()[1].expansion)->height());
}

// Every control of the dictation sections is named by what it is, never by
// the value it holds: filled in, each section's fields and lists hold values.
TEST(ControlPanelViewTest, TheDictationSectionsNameTheirControlsApartFromTheirValues) {
    Panel p;
    for (int i = 0; i < 2; ++i) p.dictation.record({});
    p.stores.snippets = {{"seed", "sig", "Kind regards"}};
    p.stores.dictionary.vocabulary = {"Vellumox"};
    p.stores.words = {"Dadez"};
    p.view->show();
    for (const PanelSection section : {PanelSection::recent, PanelSection::dictionary, PanelSection::insights,
                                       PanelSection::snippets, PanelSection::micCheck}) {
        SCOPED_TRACE(static_cast<int>(section));
        p.nav.go(section);
        QCoreApplication::processEvents();
        const auto byValue = vd::test::namedByValue(p.view.get());
        EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
    }
}

TEST(ControlPanelViewTest, PagesStayWithinTheirColumn) {
    Panel p;
    p.view->resize(1600, 800);
    p.nav.go(PanelSection::snippets);
    p.view->show();
    QApplication::processEvents();
    auto* page = qobject_cast<StudioPage*>(p.view->page());
    ASSERT_NE(page, nullptr);
    EXPECT_LE(page->column()->width(), 900);
    EXPECT_EQ(page->column()->mapTo(page, QPoint(0, 0)).x(), page->frameWidth());
}

TEST(InsightsPageTest, ShowsTheFiguresAndTheStyleLine) {
    DictationStatusModel dictation;
    InsightsPageView page({&dictation, [](const std::vector<DictationEntry>& h) {
                               return h.size() < 5 ? std::string("Still learning") : std::string("Based on");
                           }});
    EXPECT_EQ(page.value("Time saved"), "~0 min");
    EXPECT_EQ(page.styleText(), "Still learning");
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "w ";
    DictationEntry e;
    e.text = text;
    e.date = std::chrono::system_clock::now();
    dictation.record(e);
    EXPECT_EQ(page.value("Words"), "1000");
    EXPECT_EQ(page.value("Today"), "1");
    EXPECT_EQ(page.value("Time saved"), "~18 min");

    // A filed to-do joins the history but not the figures.
    DictationEntry todo;
    todo.text = "Call the plumber about the boiler";
    todo.date = e.date;
    todo.mode = DictationMode::todo;
    dictation.record(todo);
    EXPECT_EQ(page.value("Dictations"), "1");
    EXPECT_EQ(page.value("Words"), "1000");
    EXPECT_EQ(page.value("Today"), "1");
}

TEST(ModelStatusCardTest, SaysWhatTheModelIsDoing) {
    SpeechModelStatus model;
    int setups = 0;
    ModelStatusCard card(
        {&model, [](const std::string& id) { return id == "p" ? std::string("Parakeet") : id; }, [&] { ++setups; }});
    EXPECT_EQ(card.text(), "Choose a model to start dictating.");
    EXPECT_EQ(card.button()->text(), "Choose model");
    card.button()->click();
    EXPECT_EQ(setups, 1);
    model.setModelName("custom-id");
    model.setState({ModelPrepareState::Kind::downloading, 0.995});
    EXPECT_EQ(card.text(), "Downloading custom-id… 100%");
    EXPECT_FALSE(card.button()->isVisibleTo(&card));
    model.setModelName("p");
    model.setState({ModelPrepareState::Kind::preparing});
    EXPECT_EQ(card.text(), "Preparing Parakeet…");
    model.setState({ModelPrepareState::Kind::failed, 0, "disk full"});
    EXPECT_EQ(card.text(), "disk full");
    EXPECT_EQ(card.button()->text(), "Retry");
    model.setState({ModelPrepareState::Kind::ready});
    EXPECT_EQ(card.text(), "");
    EXPECT_EQ(card.titleLabel()->text(), "Speech model");
}

// CARD shown 900 px wide, laid out, and the label of its text (null when
// none shows it).
static QLabel* shownText(ModelStatusCard& card) {
    card.resize(900, 200);
    card.show();
    if (!QTest::qWaitForWindowExposed(&card)) return nullptr;
    QLabel* text = nullptr;
    for (auto* label : card.findChildren<QLabel*>())
        if (label->text() == card.text()) text = label;
    QApplication::processEvents();
    return text;
}

// In a wide card the text takes the width the button leaves: a short one
// reads on one line, a long failure wraps beside the button.
TEST(ModelStatusCardTest, TheTextTakesTheWidthBesideTheButton) {
    SpeechModelStatus model;
    ModelStatusCard card({&model, {}, {}});
    QLabel* text = shownText(card);
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(text->text()));
    EXPECT_LE(text->height(), text->fontMetrics().height() + 2) << "a short text wrapped";
    model.setState({ModelPrepareState::Kind::failed, 0, std::string(40, 'x') + " " + std::string(300, 'y')});
    QApplication::processEvents();
    const QPoint button = card.button()->mapTo(&card, QPoint(0, 0));
    EXPECT_LE(text->mapTo(&card, QPoint(text->width(), 0)).x(), button.x());
    EXPECT_GT(text->width(), 900 / 2);
}

// The offer to choose a model reads as one line level with its button; a
// failure of several lines keeps its first line beside the Retry button.
TEST(ModelStatusCardTest, TheOfferSitsLevelWithItsButtonAFailureAtItsTop) {
    SpeechModelStatus model;
    ModelStatusCard card({&model, {}, {}});
    QLabel* text = shownText(card);
    ASSERT_NE(text, nullptr);
    const auto box = [&](const QWidget* w) { return QRect(w->mapTo(&card, QPoint(0, 0)), w->size()); };
    // The line's ink, not the label's box, is what the eye lines up.
    const auto inkMiddle = [&] {
        const QFontMetrics m = text->fontMetrics();
        const QRect r = box(text);
        const int top = r.top() + (r.height() - m.height()) / 2;
        return top + m.ascent() - m.capHeight() / 2;
    };
    ASSERT_EQ(card.text(), "Choose a model to start dictating.");
    EXPECT_NEAR(inkMiddle(), box(card.button()).center().y(), 2) << "the offer is not level with its button";

    model.setState({ModelPrepareState::Kind::failed, 0, std::string(40, 'x') + " " + std::string(300, 'y')});
    QApplication::processEvents();
    EXPECT_GT(text->height(), 2 * text->fontMetrics().height());
    EXPECT_NEAR(box(text).top(), box(card.button()).top(), 2) << "the failure does not start beside Retry";
}

// A switch the mouse turned keeps no keyboard ring; Tab reaches it.
TEST(StudioSwitchTest, AClickLeavesNoFocusRingTabReachesIt) {
    EXPECT_EQ(vd::test::focusByTabNotByClick([](QWidget* parent) { return new StudioSwitch(parent); }, QPoint(19, 11)),
              "");
}

// A switch shows where its knob is in either look, on or off: some part of
// it stands out from the card it sits on by 3:1, as a control must.
TEST(StudioSwitchTest, OnOrOffItStandsOutFromItsCardInBothLooks) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(look == Appearance::dark ? "dark" : "light") + (on ? ", on" : ", off"));
            StudioSwitch toggle;
            DadezAppearance::setAppearance(&toggle, look);
            toggle.setChecked(on);
            toggle.resize(toggle.sizeHint());
            QImage picture(toggle.size(), QImage::Format_ARGB32);
            const QColor card = Studio::surface.resolve(look);
            picture.fill(card);
            toggle.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            double most = 1;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    most = std::max(most, vd::test::contrastRatio(picture.pixel(x, y) & 0xFFFFFF, card.rgb() & 0xFFFFFF));
            EXPECT_GE(most, 3.0);
        }
    }
}

// A disabled switch (polish where the system has none, hands-free where
// every press is a tap) fades as one piece: every pixel, knob included, is
// the enabled pixel at 45 % over its card, on or off, in both looks. Fading
// the track and then the knob would let the track show through the knob.
TEST(StudioSwitchTest, DisabledFadesTrackAndKnobTogetherOnOrOffInBothLooks) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(look == Appearance::dark ? "dark" : "light") + (on ? ", on" : ", off"));
            QWidget card;
            DadezAppearance::setAppearance(&card, look);
            auto* toggle = new StudioSwitch(&card);
            toggle->setChecked(on);
            const QColor ground = Studio::surface.resolve(look);
            auto draw = [&] { return vd::test::renderedOver(*toggle, ground); };
            const QImage shown = draw();
            toggle->setEnabled(false);
            const QImage faded = draw();
            const int knobX = on ? toggle->width() - toggle->height() / 2 : toggle->height() / 2;
            EXPECT_EQ(QColor(shown.pixel(knobX, toggle->height() / 2)), QColor(Qt::white));  // the knob was drawn
            EXPECT_LE(vd::test::worstFadeMiss(shown, faded, 0.45, ground), 2);
        }
    }
}

TEST(InitialsAvatarTest, ShowsInitialsUntilAnImageLoads) {
    std::function<void(const QImage&)> answer;
    std::vector<std::string> asked;
    const InitialsAvatar::ImageLoader loader = [&](const std::string& url, std::function<void(const QImage&)> done) {
        asked.push_back(url);
        answer = std::move(done);
    };
    InitialsAvatar avatar(QStringLiteral("Ada Lovelace"), 56, std::string("https://img.example/a.png"), loader);
    EXPECT_EQ(avatar.initials(), "AL");
    EXPECT_DOUBLE_EQ(avatar.initialsPointSize(), 23.52);
    EXPECT_EQ(asked, std::vector<std::string>{"https://img.example/a.png"});
    answer(QImage());  // a failed load leaves the initials
    EXPECT_FALSE(avatar.showsImage());
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    answer(picture);
    EXPECT_TRUE(avatar.showsImage());

    InitialsAvatar blank(QStringLiteral("   "), 40, std::nullopt, loader);
    EXPECT_EQ(blank.initials(), "?");
    EXPECT_EQ(asked.size(), 1u);  // no address, nothing asked
}
