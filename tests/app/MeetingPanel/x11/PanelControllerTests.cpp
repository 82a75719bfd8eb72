#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <algorithm>

#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/AttachedSurfaces.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/MeetingPanel/view/NoteComposerView.hpp"
#include "app/MeetingPanel/view/ProjectPickerView.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"
#include "app/MeetingPanel/view/TranscriptView.hpp"
#include "app/MeetingPanel/view/PanelController.hpp"
#include "platform/screen/Screen.hpp"
#include "tests/app/MeetingPanel/x11/TypingElsewhere.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::panel {
namespace {

// A window manager on the private display, as on a desktop: it keeps
// windows above, on every desktop, and moves them when asked.
class PanelControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manager = vd::test::spawnChild({vd::test::findProgram("openbox"), "--sm-disable"},
                                       vd::test::environmentWithout({}), "", "/dev/null");
        QTest::qWait(800);
    }
    static void TearDownTestSuite() { vd::test::stopChild(manager); }

    PanelControllerTest() {
        QSettings().remove(PanelController::kOriginKey);
        services.keepOnAllDesktops = [](QWidget* window) { vd::screen::keepOnAllDesktopsAbove(window->winId()); };
    }

    static PanelState recordingState() {
        PanelState state;
        state.recording = RecordingState{1000, false, 0.2, 0.1, false, std::nullopt};
        state.chips = {{"Atlas", "Atlas", "the launch", "web", ChipState::offer}};
        state.transcript = {{"s1", "Speaker 1", "Good morning everyone.", 0}};
        state.notes = NotesState{};
        return state;
    }

    static bool hasState(QWidget* window, const std::string& name) {
        const auto states = vd::screen::windowStates(window->winId());
        return std::find(states.begin(), states.end(), name) != states.end();
    }

    static inline pid_t manager = -1;
    MeetingPanelActions actions;
    PanelController::Services services;
};

TEST_F(PanelControllerTest, ThePanelStaysOutOfTheWayAboveOnEveryDesktopAndItsSurfaceFollowsADrag) {
    vd::test::TypingElsewhere other;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.editor));

    PanelController controller(actions, services);
    controller.apply(recordingState());
    QWidget* panel = controller.panel();
    QWidget* surface = controller.surfaces().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(surface));
    for (QWidget* window : {panel, surface}) {
        VD_WAIT_TRUE(vd::screen::onEveryDesktop(window->winId()) && hasState(window, "_NET_WM_STATE_ABOVE"), 5000);
    }
    EXPECT_TRUE(other.stillTyping());  // nothing took the keyboard

    // First shown at the top centre of the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    VD_WAIT_EQ(panel->geometry().top(), area.top() + 16, 5000);
    EXPECT_EQ(panel->width(), PanelController::kWidth);
    VD_WAIT_EQ(surface->geometry().topLeft(), panel->geometry().bottomLeft() + QPoint(0, 1 + AttachedSurfaces::kGap), 5000);

    // A drag on the panel's background goes through the window manager.
    const QPoint grab = panel->geometry().topLeft() + QPoint(190, 4);
    const QPoint before = panel->geometry().topLeft();
    const pid_t drag = vd::test::spawnChild({vd::test::findProgram("xdotool"),
                                             "mousemove",
                                             std::to_string(grab.x()),
                                             std::to_string(grab.y()),
                                             "mousedown",
                                             "1",
                                             "sleep",
                                             "0.4",
                                             "mousemove",
                                             std::to_string(grab.x() - 120),
                                             std::to_string(grab.y() + 150),
                                             "sleep",
                                             "0.4",
                                             "mousemove",
                                             std::to_string(grab.x() - 200),
                                             std::to_string(grab.y() + 250),
                                             "sleep",
                                             "0.4",
                                             "mouseup",
                                             "1"},
                                            vd::test::environmentWithout({}), "", "/dev/null");
    VD_WAIT_TRUE(panel->geometry().topLeft() != before && panel->geometry().top() > before.y() + 150, 5000);
    QTest::qWait(600);
    vd::test::stopChild(drag);
    EXPECT_EQ(surface->geometry().topLeft(), panel->geometry().bottomLeft() + QPoint(0, 1 + AttachedSurfaces::kGap));

    // Nothing to show: both go, and the place is remembered.
    const QRect left = panel->geometry();
    controller.apply(PanelState::empty);
    EXPECT_FALSE(surface->isVisible());
    VD_WAIT_TRUE(!panel->isVisible(), 5000);
    const QVariantList stored = QSettings().value(PanelController::kOriginKey).toList();
    ASSERT_EQ(stored.size(), 2);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(stored[0].toInt(), left.x());
    EXPECT_EQ(stored[1].toInt(), screen.bottom() + 1 - (left.y() + left.height()));
}

TEST_F(PanelControllerTest, ARememberedPlaceIsUsedOnlyWhenItIsOnAScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const struct {
        QVariant stored;
        bool used;
    } cases[] = {{QVariantList{100.0, 300.0}, true},
                 {QVariantList{5000.0, 300.0}, false},
                 {QVariantList{100.0}, false},
                 {QVariantList{100.0, 300.0, 1.0}, false},
                 {QVariantList{"left", 300.0}, false}};
    for (const auto& c : cases) {
        QSettings().setValue(PanelController::kOriginKey, c.stored);
        PanelController controller(actions, services);
        controller.apply(recordingState());
        QWidget* panel = controller.panel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        QTest::qWait(100);
        if (c.used) {
            EXPECT_EQ(panel->x(), 100);
            // Its bottom edge where it was left (the height then fitted downwards keeps the top).
            EXPECT_EQ(panel->y(), screen.bottom() + 1 - 300 - 92);
        } else {
            EXPECT_EQ(panel->y(), QGuiApplication::primaryScreen()->availableGeometry().top() + 16)
                << c.stored.toString().toStdString();
        }
    }
}

// The place is remembered by the panel's bottom edge: a panel left small at
// the top of the screen, shown again as the taller offer, opens whole on the
// screen (its heading was above the top edge), and one that grows keeps its
// bottom on the screen too.
TEST_F(PanelControllerTest, TheOfferOpensWholeOnTheScreenWhereverThePanelWasLeft) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A 100-point panel left at the very top: its bottom 116 points down.
    QSettings().setValue(PanelController::kOriginKey, QVariantList{200.0, double(screen.bottom() + 1 - 116)});
    PanelController controller(actions, services);
    PanelState offer;
    offer.prompt = PromptState{""};
    offer.projectPicker = ProjectPicker{"", {{"p1", "Apollo"}, {"p2", "Boreal"}}};
    controller.apply(offer);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::qWait(100);
    EXPECT_GT(panel->height(), 116);
    EXPECT_TRUE(area.contains(panel->frameGeometry().adjusted(1, 1, -1, -1)))
        << panel->x() << "," << panel->y() << " " << panel->width() << "×" << panel->height();
    EXPECT_EQ(panel->x(), 200);
    // Left low on the screen and then grown: still whole on it.
    controller.apply(PanelState::empty);
    VD_WAIT_TRUE(!panel->isVisible(), 5000);
    QSettings().setValue(PanelController::kOriginKey, QVariantList{200.0, 4.0});
    PanelController again(actions, services);
    again.apply(offer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.panel()));
    QTest::qWait(100);
    EXPECT_LE(again.panel()->geometry().bottom(), area.bottom());
}

TEST_F(PanelControllerTest, TheHeightFitsTheContentWithTheTopEdgeFixedAndPausingGildsTheEdge) {
    PanelController controller(actions, services);
    PanelState state;
    state.prompt = PromptState{"Zoom"};
    state.projectPicker = ProjectPicker{"", {{"p1", "Apollo"}}};
    controller.apply(state);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The offer's project chooser is shown under it, outside the (hidden) capsule.
    auto* picker = static_cast<QWidget*>(controller.projectPicker());
    EXPECT_TRUE(picker->isVisibleTo(panel));
    EXPECT_FALSE(controller.capsule()->isAncestorOf(picker));
    const int top = panel->y();
    const int promptHeight = panel->height();
    controller.apply(recordingState());
    QTest::qWait(50);
    EXPECT_EQ(panel->y(), top);
    EXPECT_NE(panel->height(), promptHeight);
    EXPECT_TRUE(controller.capsule()->isAncestorOf(picker));
    EXPECT_EQ(controller.surface()->edgeWidth(), 1.0);

    auto paused = recordingState();
    paused.recording->paused = true;
    controller.apply(paused);
    EXPECT_EQ(controller.surface()->edgeWidth(), 1.5);
    EXPECT_NEAR(controller.surface()->edgeColor().alphaF(), 0.5, 0.01);
    EXPECT_EQ(controller.companionStatus()->text().toStdString(), "PAUSED");
}

// The review face of a recording nothing was transcribed from says so under
// TRANSCRIPT; it does not say it is listening.
TEST_F(PanelControllerTest, TheReviewOfARecordingWithoutATranscriptIsNotSaidToListen) {
    PanelController controller(actions, services);
    controller.apply(recordingState());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.panel()));
    PanelState review;
    review.playback = PlaybackState{"/lib/mic_A.wav", "/lib/system_A.wav"};
    review.postActions = PostActionsState{false, std::nullopt};
    review.transcriptEnded = true;
    controller.apply(review);
    EXPECT_TRUE(controller.transcript()->isVisibleTo(controller.panel()));
    EXPECT_EQ(controller.transcript()->placeholder()->fullText(), "No transcript for this meeting.");
}

// The panel stays above every window, so a Save dialog of ours (the
// review's "Save video…") would open partly under it: while a modal dialog
// is open the panel is out of the way, also when a new state comes, and it
// is back, above the others, once the dialog closes.
TEST_F(PanelControllerTest, ThePanelStepsAsideWhileADialogOfOursIsOpen) {
    PanelController controller(actions, services);
    PanelState review;
    review.playback = PlaybackState{"/lib/mic_A.wav", "/lib/system_A.wav"};
    review.postActions = PostActionsState{false, std::nullopt};
    review.transcriptEnded = true;
    controller.apply(review);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    VD_WAIT_TRUE(controller.panelVisible(), 5000);

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Save video"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.resize(500, 300);
    dialog.show();
    VD_WAIT_TRUE(controller.asideForDialog() && !panel->isVisible(), 5000);
    auto later = review;
    later.postActions->summary = "We agreed.";
    controller.apply(later);
    QTest::qWait(300);
    EXPECT_FALSE(panel->isVisible());

    dialog.hide();
    VD_WAIT_TRUE(!controller.asideForDialog() && controller.panelVisible(), 5000);
    VD_WAIT_TRUE(hasState(panel, "_NET_WM_STATE_ABOVE"), 5000);

    // Hidden meanwhile (the review closed), it stays hidden.
    dialog.show();
    VD_WAIT_TRUE(controller.asideForDialog(), 5000);
    controller.apply(PanelState::empty);
    dialog.hide();
    VD_WAIT_TRUE(!controller.asideForDialog(), 5000);
    QTest::qWait(300);
    EXPECT_FALSE(controller.panelVisible());
}

TEST_F(PanelControllerTest, TheNoteComposerTakesTypingOnlyWhileItIsOpen) {
    std::vector<std::string> saved;
    actions.noteSaved = [&](const std::string& text) { saved.push_back(text); };
    std::vector<PanelMode> modes;
    actions.modeChanged = [&](PanelMode mode) { modes.push_back(mode); };
    vd::test::TypingElsewhere other;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other.editor));

    PanelController controller(actions, services);
    controller.apply(recordingState());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.surfaces().window()));
    EXPECT_TRUE(other.stillTyping());

    controller.select(PanelMode::note);
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.surfaces().window()));
    VD_WAIT_TRUE(controller.note()->field()->hasFocus(), 5000);
    QTest::keyClicks(controller.note()->field(), "follow up");
    QTest::keyClick(controller.note()->field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(saved, std::vector<std::string>{"follow up"});

    controller.select(PanelMode::note);  // the open mode again closes it
    EXPECT_EQ(controller.mode(), PanelMode::none);
    EXPECT_EQ(modes, (std::vector<PanelMode>{PanelMode::note, PanelMode::none}));
    EXPECT_TRUE(controller.note()->isHidden());
}

TEST_F(PanelControllerTest, ANoteTypedButNotSavedIsKeptForThatMeetingOnly) {
    std::vector<std::string> calls;
    actions.noteSaved = [&](const std::string& text) { calls.push_back("note: " + text); };
    actions.stop = [&] { calls.push_back("stop"); };
    PanelController controller(actions, services);
    controller.apply(recordingState());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.surfaces().window()));
    controller.select(PanelMode::note);
    VD_WAIT_TRUE(controller.note()->field()->hasFocus(), 5000);
    QTest::keyClicks(controller.note()->field(), "Budget approved by Sam");
    // The main window comes to the front and goes again: the panel hides
    // and shows, and the draft is still there.
    controller.apply(PanelState::empty);
    controller.apply(recordingState());
    EXPECT_EQ(controller.note()->field()->toPlainText(), "Budget approved by Sam");
    // Stop asks the recording to stop; the draft is filed as the stop
    // begins, as Ctrl+Enter would file it.
    controller.capsule()->stopButton()->click();
    controller.fileDraftNote();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "note: Budget approved by Sam"}));
    EXPECT_TRUE(controller.note()->field()->toPlainText().isEmpty());
    PanelState review;
    review.postActions = PostActionsState{false, std::nullopt, false};
    review.transcript = {{"s1", "Speaker 1", "Good morning everyone.", 0}};
    review.transcriptEnded = true;
    controller.apply(review);
    controller.apply(PanelState{});

    // A blank draft files nothing, and the next meeting's composer starts
    // empty, whatever the last one held.
    calls.clear();
    PanelState next = recordingState();
    next.recording->startedAt += 60000;
    controller.apply(next);
    if (controller.mode() != PanelMode::note) controller.select(PanelMode::note);
    EXPECT_TRUE(controller.note()->field()->toPlainText().isEmpty());
    QTest::keyClicks(controller.note()->field(), "   ");
    controller.fileDraftNote();
    EXPECT_TRUE(calls.empty());
    controller.apply(review);
    next.recording->startedAt += 60000;
    controller.apply(next);
    EXPECT_TRUE(controller.note()->field()->toPlainText().isEmpty());
}

// The live transcript under the panel is drawn on the panel's dark ground:
// not see-through to what lies behind the panel (where nothing composites,
// the window is cut to what it draws, and only frayed letters were left on
// the screen's black), and not on a light fill of the list's own.
TEST_F(PanelControllerTest, TheTranscriptUnderThePanelIsDrawnOnItsGroundWhereNothingComposites) {
    ASSERT_FALSE(FloatingPanel::screenComposited());
    PanelController controller(actions, services);
    auto state = recordingState();
    state.chips.clear();
    controller.apply(state);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.panel()));
    state.transcript.push_back({"s1", "Speaker 1", "Her grandmother was born in 1952 and still walks every morning.", 4000});
    state.transcript.push_back({"s2", "Speaker 2", "The recipe needs three eggs, two cups of flour and a pinch of salt.", 9000});
    controller.apply(state);
    TranscriptView* transcript = controller.transcript();
    // The transcript opens folded; SHOW unfolds it, as a user does.
    if (transcript->hideButton()->text() == "SHOW") transcript->hideButton()->click();
    QWidget* window = transcript->window();
    ASSERT_NE(window, controller.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(vd::test::processEventsUntil([&] { return transcript->box()->height() > 30; }));
    QTest::qWait(200);
    const QRect box(transcript->box()->mapTo(window, QPoint(0, 0)), transcript->box()->size());
    ASSERT_LE(box.bottom(), window->height());
    // Points of the box's own ground, clear of the avatars and the text.
    for (const QPoint at : {QPoint(box.left() + 4, box.top() + 4), QPoint(box.right() - 4, box.center().y()),
                            QPoint(box.right() - 4, box.bottom() - 4)}) {
        if (!window->mask().isEmpty()) {
            EXPECT_TRUE(window->mask().contains(at)) << at.x() << "," << at.y();
        }
        const QImage shown = window->screen()->grabWindow(0, window->x() + at.x(), window->y() + at.y(), 1, 1).toImage();
        // The dark ground of the panel: neither the black of the screen
        // behind nor a light fill of the list's own.
        EXPECT_GT(qGray(shown.pixel(0, 0)), 8) << "black at " << at.x() << "," << at.y();
        EXPECT_LT(qGray(shown.pixel(0, 0)), 80) << "light at " << at.x() << "," << at.y();
    }
}

}  // namespace
}  // namespace vd::app::panel
