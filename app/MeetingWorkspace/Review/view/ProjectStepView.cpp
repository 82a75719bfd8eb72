/*
 * Asks which project a meeting goes to, or offers to save it to the one already chosen, drawing a
 * ProjectStepState and reporting clicks through callbacks. setState() is the way in: it refreshes
 * the status line each time, but has render() rebuild content_ only when more than a few live
 * fields changed. render() then follows the state's layout to renderChosen(), renderQuestion() or
 * nothing at all. The one thing the view decides itself is showAll_, whether the candidate list is
 * unfolded, which is kept across rebuilds.
 */
#include "app/MeetingWorkspace/Review/view/ProjectStepView.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/WrappingRow.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsViewKit.hpp"

namespace vd::app::workspace {

using reviewkit::label;
using reviewkit::qs;
using W = Studio::Weight;

namespace {

const QString justMeTooltip =
    QStringLiteral("Keep it on this computer: a summary and personal to-dos, nothing filed to a project");

}  // namespace

// The status line and the stretch go into layout_ once and stay; render() later inserts its
// content above them. Both closing calls draw the default state, so the view is consistent before
// the first setState().
ProjectStepView::ProjectStepView(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    status_ = label({}, 12, W::regular, Studio::muted, true, this);
    status_->setObjectName(QStringLiteral("projectStepStatus"));
    status_->setContentsMargins(16, 0, 16, 10);
    layout_->addWidget(status_);
    layout_->addStretch(1);
    render();
    syncStatus();
}

// Kept apart from render() because the status line lives outside content_ and can change without a
// rebuild.
void ProjectStepView::syncStatus() {
    const auto line = state_.statusLine();
    status_->setVisible(line.has_value());
    status_->setText(line ? qs(*line) : QString());
    status_->setColor(state_.statusIsWarning() ? Studio::warnInk : Studio::muted);
}

void ProjectStepView::setState(ProjectStepState state) {
    // The page hands its state in on every change of anything it shows: a
    // step that looks the same keeps its buttons, so a click pressed on one
    // is not lost to a rebuild before it is released.
    ProjectStepState shape = state;
    // shape is the new state with these three fields set back to their old values, so it equals
    // state_ when nothing else changed. If only busyLine goes from empty to a text, shape still
    // matches and the buttons stay. A field added here is no longer drawn by render() on its own,
    // so it must be refreshed by hand below.
    shape.canSave = state_.canSave;
    shape.busyLine = state_.busyLine;
    shape.actionError = state_.actionError;
    // Compared before state_ is overwritten; afterwards the old state would be gone.
    const bool same = shape == state_;
    state_ = std::move(state);
    syncStatus();
    if (!same) return render();
    // Without a rebuild the save button is the only part of content_ that follows the live fields.
    // It is null while the layout is nothing.
    if (save_) save_->setEnabled(state_.saveEnabled());
}

// Replaces content_ and every pointer into it. The old content is deleted later, not here, because
// the toggle's click calls render() from a button inside it.
void ProjectStepView::render() {
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = nullptr;
    title_ = nullptr;
    // Reset before the switch, since each layout creates only some of these parts and the rest
    // must read as null.
    save_ = justMe_ = nullptr;
    toggle_ = nullptr;
    loadingRow_ = candidateBox_ = nullptr;
    error_ = nullptr;
    noProjects_ = nullptr;
    retry_ = nullptr;
    rows_.clear();
    switch (state_.layout()) {
        // Returns with content_ null, so nothing is inserted and only the status line can show.
        case ProjectStepState::Layout::nothing: return;
        // This layout must come only with a chosen project, as the value is dereferenced without a
        // check.
        case ProjectStepState::Layout::chosen: renderChosen(*state_.chosen()); break;
        case ProjectStepState::Layout::question: renderQuestion(); break;
    }
    // Index 0 puts the content above the status line and the stretch added by the constructor.
    layout_->insertWidget(0, content_);
}

// Caption and busy mark are set here only, so a change of saving reaches the button through a
// rebuild, while its enabled state is also updated by setState().
StudioButton* ProjectStepView::saveButton(double height, const QString& tooltip, QWidget* parent) {
    auto* button =
        new StudioButton(StudioButton::Kind::accent, height,
                         state_.saving ? QStringLiteral("Saving…") : QStringLiteral("Save and review"), parent);
    button->setToolTip(tooltip);
    button->setEnabled(state_.saveEnabled());
    if (state_.saving) reviewkit::showBusy(button);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onSave) callbacks_.onSave();
    });
    return button;
}

// kind is a StudioButton::Kind passed as an int and cast back here, so callers must pass one of
// that enum's values.
StudioButton* ProjectStepView::justMeButton(int kind, double height, QWidget* parent) {
    auto* button = new StudioButton(static_cast<StudioButton::Kind>(kind), height, QStringLiteral("Just me"), parent);
    button->setToolTip(justMeTooltip);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onJustMe) callbacks_.onJustMe();
    });
    return button;
}

// makeTile may be unset or return null; an empty widget then takes the tile's place, so the text
// beside it keeps its position. The size is forced to side by side pixels whatever the callback
// made.
QWidget* ProjectStepView::tile(const meetings::ProjectSummary& project, int side, QWidget* parent) {
    QWidget* made = callbacks_.makeTile ? callbacks_.makeTile(project, side, parent) : nullptr;
    if (!made) made = new QWidget(parent);
    made->setFixedSize(side, side);
    return made;
}

void ProjectStepView::renderChosen(const meetings::ProjectSummary& project) {
    content_ = new QWidget(this);
    auto* outer = new QVBoxLayout(content_);
    outer->setContentsMargins(16, 16, 16, 16);
    QHBoxLayout* leadRow = nullptr;
    auto* lead = reviewkit::flatBox(content_, 12, &leadRow);
    leadRow->addWidget(tile(project, 32, lead), 0, Qt::AlignVCenter);
    auto* texts = new QWidget(lead);
    auto* column = reviewkit::flatLayout<QVBoxLayout>(texts, 2);
    title_ = label(QStringLiteral("Not in ") + qs(project.name) + QStringLiteral(" yet"), 14, W::semibold, Studio::ink,
                   false, texts);
    column->addWidget(title_);
    column->addWidget(
        label(QStringLiteral("Save it there and the review sorts the action items onto its boards and tickets."), 12.5,
              W::regular, Studio::muted, true, texts));
    leadRow->addWidget(texts, 1);
    justMe_ = justMeButton(int(StudioButton::Kind::quiet), 32, content_);
    save_ = saveButton(32,
                       QStringLiteral("Uploads the recording, transcript and notes to ") + qs(project.name) +
                           QStringLiteral(", then reviews them"),
                       content_);
    // Beside the text while the panel leaves it room, under it otherwise:
    // the buttons are never cut.
    outer->addWidget(new WrappingRow(lead, {justMe_, save_}, 180, 12, content_));
}

// Between heading and buttons comes exactly one of four parts, tested in this order: loading,
// error, no projects, candidates. Loading therefore hides an error, and the list appears only when
// none of the others applies. Both buttons are added in each case.
void ProjectStepView::renderQuestion() {
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* heading = new QWidget(content_);
    auto* headingColumn = reviewkit::flatLayout<QVBoxLayout>(heading, 4);
    title_ = label(QStringLiteral("Where does this meeting belong?"), 16, W::semibold, Studio::ink, false, heading);
    headingColumn->addWidget(title_);
    headingColumn->addWidget(label(QStringLiteral("Pick its project first. The review then sorts what was agreed onto "
                                                  "that project’s boards and ticket queue, and checks what’s already "
                                                  "there."),
                                   13, W::regular, Studio::muted, true, heading));
    column->addWidget(heading);

    if (state_.showsLoadingRow()) {
        QHBoxLayout* row = nullptr;
        loadingRow_ = reviewkit::flatBox(content_, 8, &row);
        row->addWidget(new Spinner(loadingRow_, 14));
        row->addWidget(
            label(QStringLiteral("Loading your projects…"), 12.5, W::regular, Studio::muted, false, loadingRow_));
        row->addStretch(1);
        column->addWidget(loadingRow_);
    } else if (const auto error = state_.shownError()) {
        auto* failed = new QWidget(content_);
        auto* failedColumn = reviewkit::flatLayout<QVBoxLayout>(failed, 6);
        error_ = label(qs(*error), 12.5, W::regular, Studio::warnInk, true, failed);
        error_->setObjectName(QStringLiteral("projectsError"));
        failedColumn->addWidget(error_);
        auto* retry = new StudioButton(StudioButton::Kind::quiet, 26, QStringLiteral("Try again"), failed);
        connect(retry, &QAbstractButton::clicked, this, [this] {
            if (callbacks_.onRetry) callbacks_.onRetry();
        });
        retry_ = retry;
        failedColumn->addWidget(retry, 0, Qt::AlignLeft);
        column->addWidget(failed);
    } else if (state_.showsNoProjects()) {
        noProjects_ = label(QStringLiteral("Your Vellumox workspace has no projects yet, so there is none to save it "
                                           "to. Just me keeps it on this computer."),
                            12.5, W::regular, Studio::muted, true, content_);
        noProjects_->setObjectName(QStringLiteral("noProjects"));
        column->addWidget(noProjects_);
    } else {
        auto* box = new reviewkit::TintedBox(VXColors::surface1, 12, VXColors::border, content_);
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(4, 4, 4, 4);
        rows->setSpacing(2);
        // showAll_ goes to both shown() and toggleText(), so the rows and the toggle's caption
        // describe the same state. No caption means no toggle.
        for (const auto& candidate : state_.shown(showAll_)) {
            auto* row = candidateRow(candidate, box);
            rows->addWidget(row);
            rows_ << row;
        }
        candidateBox_ = box;
        column->addWidget(box);
        if (const auto toggle = state_.toggleText(showAll_)) {
            auto* button = new PointerButton(qs(*toggle), content_);
            button->setFlat(true);
            button->setFont(Studio::font(12.5, W::medium));
            button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; "
                                                 "text-align: left; color: %1; }")
                                      .arg(Studio::accent.resolve(this).name()));
            // Only the view's own flag changes, so it must call render() itself; no setState()
            // follows from this click.
            connect(button, &QAbstractButton::clicked, this, [this] {
                showAll_ = !showAll_;
                render();
            });
            toggle_ = button;
            column->addWidget(button, 0, Qt::AlignLeft);
        }
    }

    QHBoxLayout* buttons = nullptr;
    auto* buttonRow = reviewkit::flatBox(content_, 8, &buttons);
    save_ = saveButton(
        34, QStringLiteral("Uploads the recording, transcript and notes to the project, then reviews them"), buttonRow);
    buttons->addWidget(save_);
    justMe_ = justMeButton(int(StudioButton::Kind::outline), 34, buttonRow);
    buttons->addWidget(justMe_);
    buttons->addStretch(1);
    column->addWidget(buttonRow);
}

// The row is one button with a layout laid over it. As the button has no text of its own, its
// accessible name is put together from the labels: a project "Alpha" with the reason "recent"
// reads "Alpha, recent", and without a reason just "Alpha".
QAbstractButton* ProjectStepView::candidateRow(const MeetingProjectRanking::Candidate& candidate, QWidget* parent) {
    auto* button = new PointerButton(parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    button->setFixedHeight(38);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    auto* projectTile = tile(candidate.project, 24, button);
    // The tile and the labels let the mouse through, so that a press anywhere on the row lands on
    // the button beneath them.
    projectTile->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(projectTile);
    auto* name = label(qs(candidate.project.name), 14, W::regular, VXColors::foreground, false, button);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(name);
    QString accessible = qs(candidate.project.name);
    if (const auto reason = candidate.reason()) {
        auto* why = label(qs(*reason), 12, W::regular, VXColors::mutedForeground, false, button);
        why->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(why);
        accessible += QStringLiteral(", ") + qs(*reason);
    }
    row->addStretch(1);
    button->setAccessibleName(accessible);
    button->setObjectName(qs(candidate.project.id));
    // Copied for the click handler, which runs long after the candidate passed in by
    // renderQuestion() may have gone.
    const auto project = candidate.project;
    connect(button, &QAbstractButton::clicked, this, [this, project] {
        if (callbacks_.onPick) callbacks_.onPick(project);
    });
    return button;
}

}  // namespace vd::app::workspace
