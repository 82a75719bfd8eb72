// The project step: which layout each state gives, the folded candidate
// list and its toggle, the save button's state and the three callbacks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QTest>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Review/view/ProjectStepView.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/app/MeetingWorkspace/Review/views/WholeControls.hpp"

namespace vd::app::workspace {
namespace {

using Candidate = MeetingProjectRanking::Candidate;
using Layout = ProjectStepState::Layout;
using vd::test::accessibleTexts;
using vd::test::buttonNamed;

// With no mentions the row gives no reason and is named by the project alone.
Candidate candidate(std::string id, std::string name, int mentions = 0) {
    Candidate c;
    c.project.id = std::move(id);
    c.project.name = std::move(name);
    c.mentions = mentions;
    return c;
}

// Ids and names count from 1, so candidates(3) holds p1 to p3 and "p9" stands for a project that
// is not listed.
std::vector<Candidate> candidates(int count) {
    std::vector<Candidate> out;
    for (int i = 1; i <= count; ++i) out.push_back(candidate("p" + std::to_string(i), "Project " + std::to_string(i)));
    return out;
}

TEST(ProjectStepTest, LayoutPerState) {
    // A selected project that is listed gives the chosen layout, even while loading. One that is
    // not listed shows nothing while the list may still bring it, and falls back to the question
    // once loading is over. With nothing selected the question shows at once.
    const struct {
        const char* name;
        int count;
        bool loading;
        std::optional<std::string> selectedId;
        Layout expected;
    } cases[] = {
        {"selected, list not there yet", 0, true, "p2", Layout::nothing},
        {"selected and listed while loading", 3, true, "p2", Layout::chosen},
        {"selected, not listed, loaded", 3, false, "p9", Layout::question},
        {"selected, not listed, loading", 3, true, "p9", Layout::nothing},
        {"nothing selected, loading", 0, true, std::nullopt, Layout::question},
        {"nothing selected", 3, false, std::nullopt, Layout::question},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectStepState s;
        s.candidates = candidates(c.count);
        s.loading = c.loading;
        s.selectedId = c.selectedId;
        EXPECT_EQ(s.layout(), c.expected);

        // A new view with empty callbacks for each case, so no widgets are left from the layout
        // before.
        ProjectStepView view({});
        view.setState(s);
        EXPECT_EQ(view.titleLabel() == nullptr, c.expected == Layout::nothing);
        if (c.expected == Layout::chosen) {
            // The name is fixed because the only case with this layout selects p2.
            EXPECT_EQ(view.titleLabel()->text(), "Not in Project 2 yet");
        }
        if (c.expected == Layout::question) {
            EXPECT_EQ(view.titleLabel()->text(), "Where does this meeting belong?");
        }
    }
}

TEST(ProjectStepTest, LoadingRowOnlyUntilCandidatesArrive) {
    ProjectStepView view({});
    ProjectStepState s;
    s.loading = true;
    view.setState(s);
    ASSERT_NE(view.loadingRow(), nullptr);
    EXPECT_TRUE(accessibleTexts(view.loadingRow()).contains("Loading your projects…"));
    EXPECT_EQ(view.candidateBox(), nullptr);

    // Loading stays true here, so it is the arrival of candidates, not the end of loading, that
    // removes the row.
    s.candidates = candidates(2);
    view.setState(s);
    EXPECT_EQ(view.loadingRow(), nullptr);
    EXPECT_EQ(view.rows().size(), 2);

    EXPECT_EQ(view.noProjectsLabel(), nullptr);
}

// An account without projects is told so, in place of an empty list, and
// keeps "Just me"; there is no project to save to.
TEST(ProjectStepTest, AnAccountWithoutProjectsIsToldSo) {
    int justMe = 0;
    // The callbacks are given by position: pick, save, just me, tile. Here only the third is set.
    ProjectStepView view({{}, {}, [&] { ++justMe; }, {}});
    // A selected project that is not in the loaded, empty list must end at the same message as no
    // selection at all.
    for (const std::optional<std::string> selected : {std::optional<std::string>(), std::optional<std::string>("p9")}) {
        SCOPED_TRACE(selected.value_or("none chosen"));
        ProjectStepState s;
        s.selectedId = selected;
        view.setState(s);
        EXPECT_EQ(view.candidateBox(), nullptr);
        EXPECT_EQ(view.loadingRow(), nullptr);
        ASSERT_NE(view.noProjectsLabel(), nullptr);
        EXPECT_EQ(view.noProjectsLabel()->text(),
                  "Your Vellumox workspace has no projects yet, so there is none to save it to. Just me keeps it on "
                  "this computer.");
        ASSERT_NE(view.saveButton(), nullptr);
        EXPECT_FALSE(view.saveButton()->isEnabled());
        ASSERT_NE(view.justMeButton(), nullptr);
        view.justMeButton()->click();
    }
    // One click per round, on a view that was given a new state in between, so the button works
    // after each of them.
    EXPECT_EQ(justMe, 2);

    ProjectStepState listed;
    listed.candidates = candidates(1);
    view.setState(listed);
    EXPECT_EQ(view.noProjectsLabel(), nullptr);
    EXPECT_EQ(view.rows().size(), 1);
    // No candidates here either, but the list is still on its way, so an empty list must not yet
    // be read as an account without projects.
    ProjectStepState loading;
    loading.loading = true;
    view.setState(loading);
    EXPECT_EQ(view.noProjectsLabel(), nullptr) << "not before the list has come";
}

TEST(ProjectStepTest, FoldsMoreThanFourCandidates) {
    ProjectStepView view({});
    ProjectStepState s;
    // Four is the most that shows without folding: no toggle appears. With five the view shows
    // four rows and a toggle that names the full count.
    s.candidates = candidates(4);
    view.setState(s);
    EXPECT_EQ(view.rows().size(), 4);
    EXPECT_EQ(view.listToggle(), nullptr);

    s.candidates = candidates(5);
    view.setState(s);
    EXPECT_EQ(view.rows().size(), 4);
    ASSERT_NE(view.listToggle(), nullptr);
    EXPECT_EQ(view.listToggle()->text(), "All 5 projects");
    // The click changes only the view's own fold, with no new state from outside. Rows and toggle
    // are asked for again after each click instead of being kept across it.
    view.listToggle()->click();
    EXPECT_EQ(view.rows().size(), 5);
    EXPECT_EQ(view.listToggle()->text(), "Show fewer");
    view.listToggle()->click();
    EXPECT_EQ(view.rows().size(), 4);
}

TEST(ProjectStepTest, RowsNameTheProjectAndItsReason) {
    std::vector<std::string> picked;
    ProjectStepView view({[&](const meetings::ProjectSummary& p) { picked.push_back(p.id); }, {}, {}, {}});
    ProjectStepState s;
    s.candidates = {candidate("a", "Apollo", 3), candidate("b", "Borealis")};
    view.setState(s);
    ASSERT_EQ(view.rows().size(), 2);
    // The accessible name joins the project's name and the reason with a comma, so a screen reader
    // hears both.
    EXPECT_EQ(view.rows()[0]->accessibleName(), "Apollo, Mentioned 3 times");
    EXPECT_EQ(view.rows()[1]->accessibleName(), "Borealis");
    view.rows()[1]->click();
    EXPECT_EQ(picked, (std::vector<std::string>{"b"}));
}

TEST(ProjectStepTest, SaveButtonFollowsCanSaveAndSaving) {
    const struct {
        bool canSave, saving;
        bool enabled;
        const char* text;
    } cases[] = {{true, false, true, "Save and review"},
                 {false, false, false, "Save and review"},
                 {true, true, false, "Saving…"}};
    // Each case runs in both layouts, because the save button must behave alike whether a project
    // is chosen or still asked for.
    for (const auto chosen : {false, true}) {
        for (const auto& c : cases) {
            int saves = 0, justMe = 0;
            ProjectStepView view({{}, [&] { ++saves; }, [&] { ++justMe; }, {}});
            ProjectStepState s;
            s.candidates = candidates(2);
            if (chosen) s.selectedId = "p1";
            s.canSave = c.canSave;
            s.saving = c.saving;
            view.setState(s);
            ASSERT_NE(view.saveButton(), nullptr);
            EXPECT_EQ(view.saveButton()->isEnabled(), c.enabled);
            EXPECT_EQ(view.saveButton()->text(), QString::fromUtf8(c.text));
            // Just me is the quieter button once a project is chosen, and outlined while the
            // question is open.
            EXPECT_EQ(view.justMeButton()->kind(), chosen ? StudioButton::Kind::quiet : StudioButton::Kind::outline);
            EXPECT_EQ(view.saveButton()->toolTip(),
                      chosen ? "Uploads the recording, transcript and notes to Project 1, then reviews them"
                             : "Uploads the recording, transcript and notes to the project, then reviews them");
            // Sends real mouse events, which a disabled button ignores, so the count also shows
            // that no save starts when saving is not possible or already under way.
            QTest::mouseClick(view.saveButton(), Qt::LeftButton);
            EXPECT_EQ(saves, c.enabled ? 1 : 0);
            // click() does nothing on a disabled button, so the count of one shows that Just me
            // stays enabled in every case, also during a save.
            view.justMeButton()->click();
            EXPECT_EQ(justMe, 1);
        }
    }
}

// A load that failed says why in place of the empty list and offers to
// try again; once projects are there, or while they load, it is not shown.
TEST(ProjectStepTest, AFailedLoadIsSaidWithTryAgain) {
    int retries = 0;
    ProjectStepView::Callbacks callbacks;
    // Set by name, since the retry is not among the four callbacks the other tests give by
    // position.
    callbacks.onRetry = [&] { ++retries; };
    ProjectStepView view(std::move(callbacks));
    ProjectStepState s;
    s.error = "Couldn't load your projects. Vellumox had a problem. Try again in a moment.";
    view.setState(s);
    ASSERT_NE(view.errorLabel(), nullptr);
    // The error is shown word for word as the state holds it; the view adds nothing.
    EXPECT_EQ(view.errorLabel()->text(), QString::fromStdString(*s.error));
    EXPECT_EQ(view.candidateBox(), nullptr);
    EXPECT_EQ(view.noProjectsLabel(), nullptr) << "a failed load is not an empty account";
    ASSERT_NE(view.retryButton(), nullptr);
    EXPECT_EQ(view.retryButton()->text(), "Try again");
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_NE(view.justMeButton(), nullptr) << "Just me stays on offer";

    // The state still holds the error from here on. It is hidden first because loading is on, and
    // after that because candidates are there, so the caller need not clear it.
    s.loading = true;  // the retry under way
    view.setState(s);
    EXPECT_EQ(view.errorLabel(), nullptr);
    EXPECT_NE(view.loadingRow(), nullptr);
    s.loading = false;
    s.candidates = candidates(2);
    view.setState(s);
    EXPECT_EQ(view.errorLabel(), nullptr);
    EXPECT_EQ(view.rows().size(), 2);
}

// Under the step, the upload's progress, else its failure; a failure that
// stands colours the line as a warning even while a new upload runs.
TEST(ProjectStepTest, TheStatusLineShowsTheUploadsProgressOrFailure) {
    // The progress line wins over the failure as the text, but the colour depends on the failure
    // alone. With both set the line reads "Pushing to Pilot…" in the warning colour.
    const struct {
        const char* name;
        std::optional<std::string> busy, error;
        std::optional<QString> shown;
        bool warning;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false},
        {"under way", "Pushing to Pilot…", std::nullopt, QStringLiteral("Pushing to Pilot…"), false},
        {"failed", std::nullopt, "Couldn't finish saving", QStringLiteral("Couldn't finish saving"), true},
        {"again after a failure", "Pushing to Pilot…", "Couldn't finish saving", QStringLiteral("Pushing to Pilot…"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool chosen : {false, true}) {
            ProjectStepView view({});
            ProjectStepState s;
            s.candidates = candidates(2);
            if (chosen) s.selectedId = "p1";
            s.busyLine = c.busy;
            s.actionError = c.error;
            view.setState(s);
            ASSERT_NE(view.statusLabel(), nullptr);
            // The label exists even with nothing to say and is only hidden. The view itself is not
            // shown here, so isHidden() is asked, which tells whether the label was hidden
            // explicitly; isVisible() would be false in every case.
            EXPECT_EQ(!view.statusLabel()->isHidden(), c.shown.has_value());
            if (c.shown) {
                EXPECT_EQ(view.statusLabel()->text(), *c.shown);
                EXPECT_EQ(view.statusLabel()->color(), c.warning ? Studio::warnInk : Studio::muted);
            }
        }
    }
}

// The page hands its state in again whenever anything on it changes (a
// project's boards arriving just after the pick): a click pressed on Save
// before that and released after it still saves, once.
TEST(ProjectStepTest, AClickOnSaveSurvivesTheStateComingAgain) {
    int saves = 0;
    std::optional<std::string> picked;
    // The pick is only recorded. The view does not select the project itself, so the test puts the
    // id into the state and hands it back, as a page would.
    ProjectStepView view({[&](const meetings::ProjectSummary& p) { picked = p.id; }, [&] { ++saves; }, {}, {}});
    view.resize(600, 300);
    view.show();
    ProjectStepState s;
    s.candidates = candidates(3);
    view.setState(s);
    QTest::mouseClick(view.rows()[1], Qt::LeftButton);
    ASSERT_EQ(picked, "p2");
    s.selectedId = picked;
    // Goes through the chosen layout with saving still off and then turns it on, so the button
    // pressed below has already lived through a change of state.
    view.setState(s);  // chosen, not yet savable
    s.canSave = true;
    view.setState(s);
    QApplication::processEvents();
    StudioButton* save = view.saveButton();
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    QTest::mousePress(save, Qt::LeftButton);
    // An equal state between press and release. If the view built a new save button here, the
    // release would reach one that was never pressed and no click would come of it.
    view.setState(s);
    // Deletes at once whatever was handed to deleteLater(), which a plain processEvents() may
    // leave waiting. A button replaced by the call above would be gone before the release.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(view.saveButton(), nullptr);
    // The view is asked for the button again instead of using the earlier pointer, which would
    // dangle if the button had been replaced.
    QTest::mouseRelease(view.saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves, 1);
}

TEST(ProjectStepTest, TileComesFromThePage) {
    std::vector<std::pair<std::string, int>> tiles;
    // The returned widget is made with the parent it is given, so Qt's parent ownership deletes
    // it.
    ProjectStepView view({{}, {}, {}, [&](const meetings::ProjectSummary& p, int side, QWidget* parent) {
                              tiles.emplace_back(p.id, side);
                              return new QWidget(parent);
                          }});
    ProjectStepState s;
    s.candidates = candidates(1);
    view.setState(s);
    s.selectedId = "p1";
    view.setState(s);
    // One tile per layout: side 24 for the row in the list and 32 once the project is chosen. A
    // second call for the same state would add an entry and fail the comparison.
    EXPECT_EQ(tiles, (std::vector<std::pair<std::string, int>>{{"p1", 24}, {"p1", 32}}));
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

using vd::test::cutControls;

// The chosen project's buttons stand beside its text in a wide panel and
// under it in a narrow one (a larger desktop font makes the panel as good as
// narrow): whole in both.
TEST(ProjectStepTest, TheButtonsStayWholeWhateverThePanelsWidth) {
    ProjectStepState s;
    s.candidates = candidates(3);
    s.selectedId = "p2";
    s.canSave = true;
    // At 560 the buttons have room beside the text; 380 and 300 are too narrow for that.
    for (const int width : {560, 380, 300}) {
        SCOPED_TRACE(width);
        QWidget panel;
        auto* column = new QVBoxLayout(&panel);
        column->setContentsMargins(0, 0, 0, 0);
        // The panel owns the view and deletes it at the end of each round, so every width starts
        // with a new view.
        auto* view = new ProjectStepView({}, &panel);
        view->setState(s);
        column->addWidget(view);
        // The stretch takes the spare height, so the view keeps the height it asks for and is not
        // pulled to the panel's 400.
        column->addStretch(1);
        panel.resize(width, 400);
        panel.show();
        QApplication::processEvents();
        EXPECT_EQ(cutControls(&panel), "");
        // A top-level widget with a layout is not made smaller than the layout's minimum, so a
        // view that needs more room would silently widen the panel and still look whole. This
        // check makes sure that it really fits the width asked for.
        EXPECT_LE(view->minimumSizeHint().width(), width);
        const auto* save = buttonNamed(&panel, "Save and review");
        ASSERT_NE(save, nullptr);
        // Found by how its text begins, since the rest of the sentence does not matter here. It
        // stays null if no label matches.
        const QLabel* text = nullptr;
        for (const auto* label : panel.findChildren<QLabel*>())
            if (label->text().startsWith("Save it there")) text = label;
        ASSERT_NE(text, nullptr);
        // Text and button may have different parents, so both positions are mapped to the panel
        // before they are compared.
        const int textBottom = text->mapTo(&panel, QPoint(0, text->height())).y();
        // Beside means that the button's top lies above the text's bottom edge; stacked under the
        // text, it starts at that edge or below.
        const bool beside = save->mapTo(&panel, QPoint(0, 0)).y() < textBottom;
        EXPECT_EQ(beside, width >= 560) << "the buttons beside the text only where it has room";
    }
}

}  // namespace
}  // namespace vd::app::workspace
