/*
 * Shows the voices of a running meeting as lanes that can be folded and focused. Whatever changes,
 * new inputs or the fold state, ends in render(), which builds the whole content anew from inputs_
 * and expanded_. Focus is not stored here: a click reports the wanted key through onFocus, and the
 * highlight follows once the owner passes new inputs.
 */
#include "app/MeetingWorkspace/Playback/view/MeetingLiveLanes.hpp"

#include <QVBoxLayout>

#include <QPushButton>
#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"
#include "app/MeetingWorkspace/Playback/view/TimelineLanes.hpp"

namespace vd::app::workspace {

namespace rules = playback_rules;

MeetingLiveLanes::MeetingLiveLanes(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("MeetingLiveLanes"));
    setStyleSheet(QStringLiteral("#MeetingLiveLanes { background: %1; border: 1px solid %2; border-radius: 18px; }")
                      .arg(Studio::surface.resolve(this).name(), Studio::surfaceEdge.resolve(this).name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 10, 18, 10);
    column->setSpacing(5);
    TimelineLanes::Look look;
    look.laneHeight = 12;
    look.blockHeight = 8;
    look.spacing = 5;
    look.timeColumn = true;
    look.scrubs = false;
    look.marksTalking = true;
    lanes_ = new TimelineLanes(look, this);
    // A click on the folded lane only opens it; closing is left to the fold button. On a speaker's
    // lane, a second click on the focused name sends an empty key, which clears the focus.
    lanes_->setLabelHandler([this](const timeline::Lane& lane) {
        if (rules::isFolded(lane)) {
            expanded_ = true;
            render();
        } else if (inputs_.onFocus) {
            inputs_.onFocus(inputs_.focusedKey == lane.id ? std::nullopt : std::optional<std::string>(lane.id));
        }
    });
    column->addWidget(lanes_);
    auto* fold = makeFoldButton(this);
    connect(fold, &QPushButton::clicked, this, [this] {
        expanded_ = !expanded_;
        render();
    });
    fold_ = fold;
    column->addWidget(fold_, 0, Qt::AlignLeft);
    // Needs lanes_ and fold_ to exist, so it comes last; inputs_ is still empty here.
    render();
}

// Replaces all inputs at once; expanded_ is not among them, so the lanes stay folded or unfolded
// as the user left them.
void MeetingLiveLanes::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    render();
}

void MeetingLiveLanes::render() {
    TimelineLanes::Content content;
    content.lanes = timeline::lanes(inputs_.voices, expanded_);
    content.color = inputs_.color;
    content.focusedKey = inputs_.focusedKey;
    content.speakingKey = inputs_.speakingKey;
    lanes_->setContent(std::move(content));
    fold_->setVisible(rules::showsFoldButton(inputs_.voices.size()));
    fold_->setText(rules::foldTitle(inputs_.voices.size(), expanded_));
}

}  // namespace vd::app::workspace
