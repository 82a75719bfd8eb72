#pragma once

// The project step of the review: asks which project a local meeting
// belongs to (the user's projects, best-ranked first, and "Just me"), or,
// once a listed project is chosen, offers to save the meeting there and
// review it. It shows a ProjectStepState; only whether the whole list is
// unfolded is its own, and it starts folded.

#include <QWidget>

#include <functional>

#include "app/MeetingWorkspace/Review/ProjectStep.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
class TokenLabel;
}

namespace vd::app::workspace {

class ProjectStepView : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const meetings::ProjectSummary&)> onPick;
        std::function<void()> onSave;
        std::function<void()> onJustMe;
        // The project's tile at a side in points (the page's project tile);
        // without one the space stays empty.
        std::function<QWidget*(const meetings::ProjectSummary&, int side, QWidget* parent)> makeTile;
        // Loads the projects again after a failed load.
        std::function<void()> onRetry;
    };

    explicit ProjectStepView(Callbacks callbacks, QWidget* parent = nullptr);

    void setState(ProjectStepState state);
    const ProjectStepState& state() const { return state_; }
    bool showsAll() const { return showAll_; }

    // Parts for tests (null while not shown).
    QLabel* titleLabel() const { return title_; }
    StudioButton* saveButton() const { return save_; }
    StudioButton* justMeButton() const { return justMe_; }
    QAbstractButton* listToggle() const { return toggle_; }
    QWidget* loadingRow() const { return loadingRow_; }
    QWidget* candidateBox() const { return candidateBox_; }
    // The failed load's message and its "Try again" (null unless shown).
    QLabel* errorLabel() const { return error_; }
    QAbstractButton* retryButton() const { return retry_; }
    // What stands in for the list when the account has no projects.
    QLabel* noProjectsLabel() const { return noProjects_; }
    // The upload's progress or failure under the step (hidden without one).
    TokenLabel* statusLabel() const { return status_; }
    // The candidate rows, in order.
    QList<QAbstractButton*> rows() const { return rows_; }

private:
    void render();
    void syncStatus();
    void renderChosen(const meetings::ProjectSummary& project);
    void renderQuestion();
    StudioButton* saveButton(double height, const QString& tooltip, QWidget* parent);
    StudioButton* justMeButton(int kind, double height, QWidget* parent);
    QWidget* tile(const meetings::ProjectSummary& project, int side, QWidget* parent);
    QAbstractButton* candidateRow(const MeetingProjectRanking::Candidate& candidate, QWidget* parent);

    Callbacks callbacks_;
    ProjectStepState state_;
    bool showAll_ = false;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    QLabel* title_ = nullptr;
    StudioButton* save_ = nullptr;
    StudioButton* justMe_ = nullptr;
    QAbstractButton* toggle_ = nullptr;
    QWidget* loadingRow_ = nullptr;
    QLabel* noProjects_ = nullptr;
    QWidget* candidateBox_ = nullptr;
    QLabel* error_ = nullptr;
    QAbstractButton* retry_ = nullptr;
    TokenLabel* status_ = nullptr;
    QList<QAbstractButton*> rows_;
};

}  // namespace vd::app::workspace
