#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/library/LibraryInterfaces.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/library/ControlPanel/view/ControlPanelView.hpp"
#include "app/library/ControlPanel/view/SettingsPageView.hpp"
#include "app/library/Root/view/RootView.hpp"
#include "app/library/view/LibraryViews.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/app/Meetings/Library/NullStoredMeetings.hpp"
#include "tests/app/library/Root/RootFakes.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::library {
namespace {

using testing::navigationOf;
using testing::ScriptedSession;
using K = RecordingState::Kind;

QString a11yName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

bool a11yChecked(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face && face->state().checked;
}

struct RootViewTest : ::testing::Test {
    AppModel app;
    ScriptedSession session;
    workspace::testing::FakePlayback playback;
    std::function<void(int)> suggestions;
    std::unique_ptr<RootModel> model;
    std::unique_ptr<RootView> view;
    int librariesMade = 0;
    vd::test::FakeKeychainFile keychain;
    SettingsStore settings{keychain.file};

    void make(RootView::Surfaces surfaces = {}) {
        auto services = navigationOf(app);
        services.session = &session;
        services.playback = playback.controller.get();
        services.observeSuggestionCount = [this](std::function<void(int)> handler) {
            suggestions = handler;
            handler(0);
            return Subscription();
        };
        model = std::make_unique<RootModel>(std::move(services));
        if (!surfaces.library)
            surfaces.library = [this] {
                ++librariesMade;
                return new QWidget;
            };
        if (!surfaces.meetingPage) surfaces.meetingPage = [] { return new QWidget; };
        view = std::make_unique<RootView>(*model, std::move(surfaces), nullptr);
        view->resize(1000, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    std::vector<QString> names() {
        std::vector<QString> out;
        for (auto* item : view->rail()->items()) out.push_back(a11yName(item));
        out.push_back(a11yName(view->rail()->profileButton()));
        return out;
    }
};

// In a window narrower than a surface can be (a tiling desktop's tile of
// 700 points), the window still fits its tile: the surface keeps its least
// width and scrolls sideways, its far edge in reach, the rail in place;
// given the room again, it fills it and nothing scrolls.
TEST_F(RootViewTest, ASurfaceWiderThanTheWindowScrollsSidewaysAndTheWindowFitsItsTile) {
    QWidget* wide = nullptr;
    QPushButton* farRight = nullptr;
    RootView::Surfaces surfaces;
    surfaces.library = [&] {
        wide = new QWidget;
        auto* row = new QHBoxLayout(wide);
        row->addStretch(1);
        farRight = new QPushButton(QStringLiteral("Far right"), wide);
        row->addWidget(farRight);
        wide->setMinimumSize(900, 300);
        return wide;
    };
    make(surfaces);
    ASSERT_NE(wide, nullptr);
    EXPECT_LE(view->minimumSizeHint().width(), 700);
    view->resize(700, 700);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(view->width(), 700);
    EXPECT_GE(wide->width(), 900) << "the surface was squeezed below its least width";
    auto* room = view->findChild<QScrollArea*>(QStringLiteral("surfaceRoom"));
    ASSERT_NE(room, nullptr);
    QScrollBar* sideways = room->horizontalScrollBar();
    ASSERT_TRUE(sideways->isVisible());
    sideways->setValue(sideways->maximum());
    QCoreApplication::processEvents();
    const QPoint edge = farRight->mapTo(room->viewport(), QPoint(farRight->width() - 1, farRight->height() / 2));
    EXPECT_TRUE(room->viewport()->rect().contains(edge)) << "the surface's far edge cannot be scrolled to";
    EXPECT_EQ(view->rail()->mapTo(view.get(), QPoint(0, 0)).x(), 0);
    EXPECT_TRUE(view->rail()->isVisible());

    view->resize(1200, 700);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sideways->isVisible());
    EXPECT_EQ(wide->width(), room->viewport()->width());
}

TEST_F(RootViewTest, RailSpeaksItsItemsWithTheirMarkersAndSelection) {
    make();
    EXPECT_EQ(names(), (std::vector<QString>{"Meetings", "Dictation", "Assistant", "Screenshots", "Settings",
                                             "Sign in to Vellumox"}));
    EXPECT_TRUE(a11yChecked(view->rail()->items()[0]));
    EXPECT_FALSE(a11yChecked(view->rail()->items()[1]));
    EXPECT_EQ(view->rail()->items()[3]->toolTip(), "Screenshots");

    suggestions(12);
    session.publishState(K::paused);
    app.setUpdate(AppUpdate{"2.0"});
    app.setSection(PanelSection::profile);
    EXPECT_EQ(names(), (std::vector<QString>{"Meetings — recording live", "Dictation — 12 pending", "Assistant",
                                             "Screenshots", "Settings — update available", "Sign in to Vellumox"}));
    EXPECT_TRUE(a11yChecked(view->rail()->profileButton()));
    for (auto* item : view->rail()->items()) EXPECT_FALSE(a11yChecked(item));

    session.publishState(K::reviewing);
    EXPECT_EQ(a11yName(view->rail()->items()[0]), "Meetings");
}

TEST_F(RootViewTest, RailWorksFromTheKeyboard) {
    make();
    auto items = view->rail()->items();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    items[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), items[1]);
    items[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), items[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(app.section(), PanelSection::assistant);
    EXPECT_EQ(view->shownSurface(), RootSurface::controlPanel);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(app.section(), PanelSection::recent);
    // Past the last item the profile button takes the focus.
    items[4]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), view->rail()->profileButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_EQ(app.section(), PanelSection::profile);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(view->shownSurface(), RootSurface::library);
}

// A click on the rail opens its page and leaves the keyboard where the user
// had it: the rail's rings are for the keyboard only, and a field the user
// typed in still has the focus after a click that kept it on show.
TEST_F(RootViewTest, AClickOnTheRailLeavesTheFocusWhereItWas) {
    QLineEdit* field = nullptr;
    RootView::Surfaces surfaces;
    surfaces.library = [&field] {
        auto* page = new QWidget;
        field = new QLineEdit(page);
        return page;
    };
    make(std::move(surfaces));
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::MouseFocusReason);
    VD_WAIT_TRUE(field->hasFocus(), 2000);
    auto items = view->rail()->items();
    QTest::mouseClick(items[0], Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus()) << "the click took the focus from the field";
    EXPECT_FALSE(items[0]->hasFocus());
    // Another page: the rail still shows no ring, the profile takes nothing.
    QTest::mouseClick(items[4], Qt::LeftButton);
    EXPECT_EQ(app.section(), PanelSection::settings);
    EXPECT_FALSE(items[4]->hasFocus());
    EXPECT_NE(QApplication::focusWidget(), view->rail()->profileButton());
    QTest::mouseClick(view->rail()->profileButton(), Qt::LeftButton);
    EXPECT_EQ(app.section(), PanelSection::profile);
    EXPECT_FALSE(view->rail()->profileButton()->hasFocus());
}

// A control holding the focus that a click hides (a card closing, a page's
// part going away) makes Qt hand the focus on as Tab would, wrapping to the
// rail's top: no ring shows there, as no key was pressed. A Tab press from
// a control still on show rings it as before.
TEST_F(RootViewTest, TheFocusHandedOnFromAVanishingControlShowsNoRingOnTheRail) {
    QPushButton* closeButton = nullptr;
    QPushButton* stays = nullptr;
    RootView::Surfaces surfaces;
    surfaces.library = [&] {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        stays = new QPushButton(QStringLiteral("Stays"));
        closeButton = new QPushButton(QStringLiteral("Close"));
        column->addWidget(stays);
        column->addWidget(closeButton);
        return page;
    };
    make(std::move(surfaces));
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const auto items = view->rail()->items();
    const QImage plain = items[0]->grab().toImage();

    // Hidden (or taken out of its scroll area, which hides it first), the
    // control hands the focus on to the rail's top.
    closeButton->setFocus(Qt::MouseFocusReason);
    VD_WAIT_TRUE(closeButton->hasFocus(), 2000);
    closeButton->hide();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), items[0]);
    EXPECT_EQ(items[0]->grab().toImage(), plain) << "a ring shows though no key was pressed";
    // Tab from the last control still on show: the rail's top rings.
    stays->setFocus(Qt::MouseFocusReason);
    VD_WAIT_TRUE(stays->hasFocus(), 2000);
    QTest::keyClick(stays, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), items[0]);
    EXPECT_NE(items[0]->grab().toImage(), plain) << "Tab's focus shows no ring";
}

// A window that comes back with nothing focused gives the first Tab stop
// to the rail's top, not to the profile at its foot, where one Space would
// open the profile unseen.
TEST_F(RootViewTest, AWindowComingBackWithNothingFocusedStartsAtTheTopOfTheRail) {
    make();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->hide();
    QApplication::processEvents();
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    EXPECT_NE(QApplication::focusWidget(), view->rail()->profileButton());
    // The focus the window hands out as it comes forward shows no ring:
    // the keyboard has not been used.
    const auto items = view->rail()->items();
    ASSERT_EQ(QApplication::focusWidget(), items[0]);
    const QImage handed = items[0]->grab().toImage();
    items[1]->setFocus(Qt::TabFocusReason);
    VD_WAIT_TRUE(items[1]->hasFocus(), 2000);
    EXPECT_EQ(items[0]->grab().toImage(), handed) << "a ring shows though no key was pressed";
    const QImage tabbed = items[1]->grab().toImage();
    items[0]->setFocus(Qt::TabFocusReason);
    VD_WAIT_TRUE(items[0]->hasFocus(), 2000);
    EXPECT_NE(items[1]->grab().toImage(), tabbed) << "Tab's focus shows no ring";
    // Tab runs down the rail as it is drawn, the profile last.
    std::vector<QWidget*> order;
    QWidget* at = view->rail()->items().front();
    at->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 7 && QApplication::focusWidget(); ++step) {
        order.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_GE(order.size(), items.size() + 1);
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(order[i], items[i]) << i;
    EXPECT_EQ(order[items.size()], view->rail()->profileButton());
}

// A screen reader's one action on a rail item opens its page, as a click
// does: it does not merely tick the item.
TEST_F(RootViewTest, TheRailsActionsOpenTheirPages) {
    make();
    auto press = [&](QWidget* item) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        EXPECT_EQ(face->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    const auto items = view->rail()->items();
    press(items[4]);
    EXPECT_EQ(app.section(), PanelSection::settings);
    EXPECT_EQ(view->shownSurface(), RootSurface::controlPanel);
    EXPECT_TRUE(a11yChecked(items[4]));
    // Pressed again it stays the page on show.
    press(items[4]);
    EXPECT_EQ(app.section(), PanelSection::settings);
    EXPECT_TRUE(a11yChecked(items[4]));
    press(items[3]);
    EXPECT_EQ(app.section(), PanelSection::screenshots);
    EXPECT_FALSE(a11yChecked(items[4]));
    press(view->rail()->profileButton());
    EXPECT_EQ(app.section(), PanelSection::profile);
    press(items[0]);
    EXPECT_EQ(view->shownSurface(), RootSurface::library);
}

TEST_F(RootViewTest, OpeningSettingsOverAMeetingShowsTheSettingsPageAndKeepsTheMeeting) {
    RootView::Surfaces surfaces;
    surfaces.controlPanel = [this]() -> QWidget* {
        controlpanel::ControlPanelView::Inputs in;
        in.panel.navigation = &app;
        in.panel.section = [this] { return app.section(); };
        in.panel.selectSection = [this](PanelSection s) { app.setSection(s); };
        in.settings.settings = &settings;
        return new controlpanel::ControlPanelView(std::move(in));
    };
    make(std::move(surfaces));
    app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
    EXPECT_EQ(view->shownSurface(), RootSurface::meetingPage);

    // What the tray's "Settings…" does.
    app.setSection(PanelSection::settings);
    ASSERT_EQ(view->shownSurface(), RootSurface::controlPanel);
    auto* panel = dynamic_cast<controlpanel::ControlPanelView*>(view->surfaceWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->model().section(), PanelSection::settings);
    EXPECT_NE(dynamic_cast<controlpanel::SettingsPageView*>(panel->page()), nullptr);
    EXPECT_TRUE(a11yChecked(view->rail()->items()[4]));

    view->rail()->items()[0]->click();
    EXPECT_EQ(view->shownSurface(), RootSurface::meetingPage);
}

// The window as the program makes it, on its Recent page, over a speech
// model's status and the grants.
class WindowContentTest : public ::testing::Test {
protected:
    void SetUp() override { speech.setState({ModelPrepareState::Kind::ready}); }
    void show(WindowContent content) {
        content.navigation = &app;
        content.navigationModel = &app;
        content.dictation = &dictation;
        content.speechModel = &speech;
        content.settings = [settings = settings] { return settings; };
        content.storedMeetings = [] { return std::make_shared<vd::test::NullStoredMeetings>(); };
        content.meetingPage = [] { return new QWidget; };
        window.reset(makeWindowContent(std::move(content)));
        window->resize(1200, 800);
        window->show();
        app.setSection(PanelSection::recent);
    }
    QLabel* shownLabel(const QString& text) const {
        for (auto* label : window->findChildren<QLabel*>())
            if (label->isVisibleTo(window.get()) && label->text() == text) return label;
        return nullptr;
    }

    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(keychain.file);
    AppModel app;
    DictationStatusModel dictation;
    SpeechModelStatus speech;
    std::unique_ptr<QWidget> window;
};

// A newcomer's Recent page says, above the empty history, that a model is
// still to be chosen, its button opens the model setup, and the card goes
// once the model is ready.
TEST_F(WindowContentTest, RecentOffersToChooseAModelUntilOneIsReady) {
    speech.setState({ModelPrepareState::Kind::notChosen});
    int setupsOpened = 0;
    WindowContent content;
    content.actions.openModelSetup = [&] { ++setupsOpened; };
    show(std::move(content));
    VD_WAIT_TRUE(shownLabel(QStringLiteral("Choose a model to start dictating.")) != nullptr, 5000);
    EXPECT_NE(shownLabel(QStringLiteral("Nothing dictated yet")), nullptr);
    QAbstractButton* choose = nullptr;
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(window.get()) && b->text() == QStringLiteral("Choose model")) choose = b;
    ASSERT_NE(choose, nullptr);
    choose->click();
    EXPECT_EQ(setupsOpened, 1);
    speech.setState({ModelPrepareState::Kind::ready});
    VD_WAIT_TRUE(shownLabel(QStringLiteral("Choose a model to start dictating.")) == nullptr, 5000);
    EXPECT_NE(shownLabel(QStringLiteral("Nothing dictated yet")), nullptr);
}

// Recent shows the grants' checklist under "Finish setup" while dictation
// cannot run: a grant missing, or the model not ready.
TEST_F(WindowContentTest, RecentShowsWhatIsLeftToSetUpUntilDictationCanRun) {
    PermissionFlags granted{true, true, false, true, true};
    PermissionsModel permissions({[&] { return granted; }});
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    int checklistsMade = 0;
    WindowContent content;
    content.permissions = &permissions;
    content.permissionChecklist = [&]() -> QWidget* {
        ++checklistsMade;
        return new QLabel(QStringLiteral("the checklist"));
    };
    show(std::move(content));
    // The microphone not granted.
    VD_WAIT_TRUE(shownLabel(QStringLiteral("the checklist")) != nullptr, 5000);
    EXPECT_NE(shownLabel(QStringLiteral("Finish setup")), nullptr);
    EXPECT_EQ(checklistsMade, 1);
    granted.microphone = true;
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    VD_WAIT_TRUE(shownLabel(QStringLiteral("the checklist")) == nullptr, 5000);
    EXPECT_NE(shownLabel(QStringLiteral("Nothing dictated yet")), nullptr);
    // Every grant there, but the model not ready: dictation cannot run yet.
    speech.setState({ModelPrepareState::Kind::preparing});
    VD_WAIT_TRUE(shownLabel(QStringLiteral("the checklist")) != nullptr, 5000);
    speech.setState({ModelPrepareState::Kind::ready});
    VD_WAIT_TRUE(shownLabel(QStringLiteral("the checklist")) == nullptr, 5000);
    // Screen recording is not needed for dictation.
    granted.screenRecording = false;
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    QTest::qWait(50);
    EXPECT_EQ(shownLabel(QStringLiteral("the checklist")), nullptr);
    window.reset();
}

// Whether the user is signed in reads the same on every surface of the
// window: a stored sign-in the service refused offers what no sign-in
// does, so that nothing offers the service's help that would then fail.
TEST_F(WindowContentTest, ARefusedSignInReadsAsNoneOnEverySurface) {
    PermissionsModel permissions({[] { return PermissionFlags{}; }});  // no meeting audio
    ASSERT_TRUE(vd::test::refreshAndWait(permissions));
    struct Case {
        const char* name;
        bool stored, refused, signedIn;
    };
    for (const Case c : {Case{"signed out", false, false, false}, Case{"signed in", true, false, true},
                         Case{"refused", true, true, false}}) {
        SCOPED_TRACE(c.name);
        settings->update([&](Settings& s) { s.vellumoxAccessToken = c.stored ? "A" : ""; });
        AccountModel account;
        account.setConnected(c.stored);
        account.setSessionRefused(c.refused);
        WindowContent content;
        content.account = &account;
        content.permissions = &permissions;
        show(std::move(content));
        const auto shownButton = [&](const QString& text) {
            for (auto* b : window->findChildren<QAbstractButton*>())
                if (b->isVisibleTo(window.get()) && b->text() == text) return true;
            return false;
        };
        auto* profile = window->findChild<RailProfileButton*>();
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->accessibleName(), c.signedIn ? "Profile" : "Sign in to Vellumox");

        app.openMeetings();  // the library: the meeting-audio card is for the signed-in
        VD_WAIT_TRUE(window->findChild<MeetingsLibraryView*>() != nullptr, 5000);
        EXPECT_EQ(shownButton(QStringLiteral("Enable meeting audio")), c.signedIn);

        app.setSection(PanelSection::assistant);
        QCoreApplication::processEvents();
        EXPECT_EQ(shownButton(QStringLiteral("Connect Vellumox to save to-dos")), !c.signedIn);

        app.setSection(PanelSection::settings);  // the action key's to-dos need the service
        QCoreApplication::processEvents();
        bool needsSignIn = false;
        for (auto* label : window->findChildren<QLabel*>())
            needsSignIn = needsSignIn || (label->isVisibleTo(window.get()) &&
                                          label->text().contains(QStringLiteral("Needs Vellumox — sign in")));
        EXPECT_EQ(needsSignIn, !c.signedIn);

        app.setSection(PanelSection::profile);
        QCoreApplication::processEvents();
        EXPECT_EQ(shownButton(QStringLiteral("Sign out")), c.signedIn);
        EXPECT_EQ(shownButton(QStringLiteral("Sign in to Vellumox")), !c.signedIn);
        window.reset();
    }
}

// The meetings' hero says what dictation is doing, as the control panel's
// header does, and follows it.
TEST_F(WindowContentTest, TheMeetingsHeroCarriesTheDictationPill) {
    speech.setState({ModelPrepareState::Kind::notChosen});
    show(WindowContent{});
    app.openMeetings();
    const auto pill = [&]() -> QString {
        for (auto* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window.get()) || !w->accessibleName().startsWith(QStringLiteral("Dictation: ")))
                continue;
            // Under the hero, beside the search field.
            for (QWidget* up = w; up; up = up->parentWidget())
                if (up->objectName() == QStringLiteral("dictationStatusSlot")) return w->accessibleName();
        }
        return {};
    };
    const QString chooseAModel = pill();
    ASSERT_FALSE(chooseAModel.isEmpty());
    speech.setState({ModelPrepareState::Kind::ready});
    EXPECT_EQ(pill(), QStringLiteral("Dictation: Ready"));
    EXPECT_NE(chooseAModel, pill());
    window.reset();
}

TEST_F(RootViewTest, ComingBackToTheLibraryMakesItAnew) {
    make();
    EXPECT_EQ(librariesMade, 1);
    app.setSection(PanelSection::dictionary);
    EXPECT_NE(view->pill(), nullptr);
    app.openMeetings();
    EXPECT_EQ(view->shownSurface(), RootSurface::library);
    EXPECT_EQ(librariesMade, 2);
}

TEST_F(RootViewTest, PillShowsWhatRecordsAndDrivesTheSession) {
    make();
    app.setSection(PanelSection::recent);
    TransportPill* pill = view->pill();
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isHidden());  // nothing records or plays

    session.publishState(K::warming);
    EXPECT_FALSE(pill->isHidden());
    EXPECT_EQ(pill->label()->text(), "Starting…");
    EXPECT_TRUE(pill->primaryButton()->isHidden());

    session.publishState(K::recording);
    EXPECT_EQ(pill->clock()->text(), "00:00");
    EXPECT_TRUE(pill->label()->isHidden());
    EXPECT_EQ(a11yName(pill->body()), "Open the live recording");
    EXPECT_EQ(a11yName(pill->primaryButton()), "Pause recording");
    EXPECT_EQ(a11yName(pill->stopButton()), "Stop recording");
    session.publishLevels(0.5f, 0.25f);
    EXPECT_DOUBLE_EQ(pill->levelBar()->fillWidth(), 18);

    pill->primaryButton()->click();
    EXPECT_EQ(session.pauses, 1);
    EXPECT_EQ(pill->label()->text(), "PAUSED");
    EXPECT_EQ(a11yName(pill->primaryButton()), "Resume recording");
    EXPECT_EQ(pill->primaryButton()->symbol(), "play.fill");
    session.publishLevels(3, 0);
    EXPECT_DOUBLE_EQ(pill->levelBar()->fillWidth(), 36);
    pill->primaryButton()->click();
    EXPECT_EQ(session.resumes, 1);
    pill->stopButton()->click();
    EXPECT_EQ(session.stops, 1);

    session.publishState(K::finalizing);
    EXPECT_EQ(pill->label()->text(), "Finishing up…");
    pill->body()->click();
    EXPECT_EQ(view->shownSurface(), RootSurface::meetingPage);
    EXPECT_EQ(app.workspaceRoute()->kind, WorkspaceRoute::Kind::live);
}

// Leaving the live page for the library keeps the recording in reach: the
// library's hero carries the pill with its clock, pause and stop.
TEST_F(RootViewTest, TheLibrarysHeroCarriesThePillWhileARecordingRuns) {
    RootView::Surfaces surfaces;
    QWidget* slot = nullptr;
    surfaces.library = [&slot] {
        auto* library = new QWidget;
        auto* hero = new QWidget(library);
        slot = new QWidget(hero);
        slot->setObjectName(QStringLiteral("transportSlot"));
        new QHBoxLayout(slot);
        return library;
    };
    make(std::move(surfaces));
    session.publishState(K::recording);
    ASSERT_EQ(view->shownSurface(), RootSurface::library);
    TransportPill* pill = view->pill();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->parentWidget(), slot);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_TRUE(pill->clock()->isVisible());
    EXPECT_TRUE(pill->primaryButton()->isVisible());
    pill->stopButton()->click();
    EXPECT_EQ(session.stops, 1);
    session.publishState(K::idle);
    EXPECT_TRUE(pill->isHidden());
}

TEST_F(RootViewTest, PlayingPillNamesTheMeetingAndPausesIt) {
    make();
    app.setSection(PanelSection::settings);
    ASSERT_TRUE(playback.load(testing::storedMeeting("p1", "Quarterly planning")));
    playback.controller->toggle();
    TransportPill* pill = view->pill();
    ASSERT_FALSE(pill->isHidden());
    EXPECT_EQ(pill->label()->text(), "Quarterly planning");
    EXPECT_EQ(a11yName(pill->body()), "Open Quarterly planning");
    EXPECT_EQ(a11yName(pill->primaryButton()), "Pause playback");
    EXPECT_TRUE(pill->stopButton()->isHidden());
    pill->primaryButton()->click();
    EXPECT_FALSE(playback.controller->playing());
    EXPECT_TRUE(view->pill()->isHidden());
}

}  // namespace
}  // namespace vd::app::library
