/*
 * Lays out the review page once, in the constructor, and from then on only adjusts it. Each change
 * signal of the model runs sync, which reads the model afresh and sets texts and visibility. The
 * failure notice is the one part that is rebuilt, and only when its content differs from what is
 * shown. Jump buttons and section containers are kept in two maps under the same keys, which ties
 * a click to the place jumpTo scrolls to.
 */
#include "app/MeetingWorkspace/Review/view/ReviewPageView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Review/ReviewModel.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewViewKit.hpp"

namespace vd::app::workspace {

using review::qs;
using review::styledLabel;

// The names serve as object names of the jump buttons. The switch has no default, so a compiler
// that checks enum switches can point out a section added without a name.
const char* ReviewPageView::rawValue(PageSection section) {
    switch (section) {
        case PageSection::summary: return "summary";
        case PageSection::actions: return "actions";
        case PageSection::lookups: return "lookups";
    }
    return "";
}

namespace {

// Adding the content to the layout makes the holder its parent. sync relies on that when it
// reaches the hint's holder through parentWidget().
QWidget* padded(QWidget* content, int h, int top, int bottom, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(h, top, h, bottom);
    layout->addWidget(content);
    return holder;
}

}  // namespace

// The model is held by reference and must outlive the page. The section widgets handed in become
// children of their containers when added to the layouts, so the page owns them from then on.
ReviewPageView::ReviewPageView(ReviewModel& model, Sections sections, AIBlockNotice::Services notice, QWidget* parent)
    : QWidget(parent), model_(model), noticeServices_(std::move(notice)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setSpacing(4);
    for (const auto& [section, title] :
         {std::pair{PageSection::summary, "Summary"}, std::pair{PageSection::actions, "Action items"},
          std::pair{PageSection::lookups, "In Vellumox"}}) {
        auto* jump = new PointerButton(title, bar);
        jump->setFlat(true);
        jump->setFixedHeight(30);
        jump->setFont(Studio::font(13, Studio::Weight::medium));
        jump->setObjectName(rawValue(section));
        // The section is copied into a capture of its own, since C++17 does not let a lambda
        // capture a structured binding directly.
        connect(jump, &QAbstractButton::clicked, this, [this, s = section] { jumpTo(s); });
        barLayout->addWidget(jump);
        jumps_[section] = jump;
    }
    barLayout->addStretch(1);
    outer->addWidget(bar);
    outer->addWidget(review::divider(0, 0, this));

    scroll_ = new QScrollArea(this);
    // Keeps the column as wide as the viewport, which is what makes its rows wrap.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The review is one column as wide as the panel: its rows wrap, it
    // never scrolls sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);

    // The step and the divider below it share a container, so hiding it leaves no stray line
    // behind.
    projectStepArea_ = new QWidget(content);
    auto* stepLayout = new QVBoxLayout(projectStepArea_);
    stepLayout->setContentsMargins(0, 0, 0, 0);
    stepLayout->setSpacing(0);
    if (sections.projectStep) stepLayout->addWidget(sections.projectStep);
    stepLayout->addWidget(review::divider(16, 8, projectStepArea_));
    column->addWidget(projectStepArea_);

    auto* recap = new QWidget(content);
    auto* recapLayout = new QVBoxLayout(recap);
    recapLayout->setContentsMargins(0, 0, 0, 0);
    recapLayout->setSpacing(0);
    // Empty for now: syncNotice fills this layout and hides the widget when there is nothing to
    // tell.
    notice_ = new QWidget(recap);
    noticeLayout_ = new QVBoxLayout(notice_);
    noticeLayout_->setContentsMargins(16, 12, 16, 0);
    recapLayout->addWidget(notice_);

    titleRow_ = new QWidget(recap);
    auto* titleLayout = new QHBoxLayout(titleRow_);
    titleLayout->setContentsMargins(16, 12, 16, 0);
    titleLayout->setSpacing(8);
    titleLayout->addWidget(styledLabel("\u2336", 11, Studio::Weight::regular, Studio::accent, false, titleRow_));
    titleLabel_ = styledLabel({}, 13, Studio::Weight::regular, Studio::ink2, false, titleRow_);
    titleLayout->addWidget(titleLabel_, 1);
    auto* use = new StudioButton(StudioButton::Kind::outline, 24, "Use", titleRow_);
    use->setFont(Studio::font(12, Studio::Weight::medium));
    // Neither this button nor the dismiss one touches the row. It disappears when sync next finds
    // no suggestion line in the model.
    connect(use, &QAbstractButton::clicked, this, [this] { model_.useTitleSuggestion(); });
    titleLayout->addWidget(use);
    auto* dismiss = new PointerButton(QStringLiteral("\u2715"), titleRow_);
    dismiss->setFlat(true);
    dismiss->setToolTip("Keep the date as its name");
    dismiss->setAccessibleName("Keep the date as its name");
    connect(dismiss, &QAbstractButton::clicked, this, [this] { model_.dismissTitleSuggestion(); });
    titleLayout->addWidget(dismiss);
    useTitle_ = use;
    dismissTitle_ = dismiss;
    recapLayout->addWidget(titleRow_);
    if (sections.recapCard) recapLayout->addWidget(sections.recapCard);
    hint_ = styledLabel({}, 13, Studio::Weight::regular, Studio::muted, true, recap);
    recapLayout->addWidget(padded(hint_, 16, 0, 12, recap));
    column->addWidget(recap);
    // The target is the whole section, not just the card, so a jump to the summary also brings the
    // notice and the title suggestion into view.
    sections_[PageSection::summary] = recap;

    column->addWidget(review::divider(16, 8, content));
    auto* actions = new QWidget(content);
    auto* actionsLayout = new QVBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    if (sections.actionItems) actionsLayout->addWidget(sections.actionItems);
    column->addWidget(actions);
    sections_[PageSection::actions] = actions;

    // Here the divider comes first, as this is the last section; it hides together with the
    // related work.
    lookupArea_ = new QWidget(content);
    auto* lookupLayout = new QVBoxLayout(lookupArea_);
    lookupLayout->setContentsMargins(0, 0, 0, 0);
    lookupLayout->setSpacing(0);
    lookupLayout->addWidget(review::divider(16, 8, lookupArea_));
    if (sections.lookup) lookupLayout->addWidget(sections.lookup);
    column->addWidget(lookupArea_);
    sections_[PageSection::lookups] = lookupArea_;
    column->addStretch(1);

    scroll_->setWidget(content);
    outer->addWidget(scroll_, 1);

    // The signal reports later changes only, so the present state is applied by hand. This has to
    // come last, because sync uses the widgets and the jump map without checking that they exist.
    connect(&model_, &ViewModel::changed, this, &ReviewPageView::sync);
    sync();
}

void ReviewPageView::sync() {
    const bool connected = model_.page().connected;
    const int pending = model_.pendingActionCount();
    jumps_[PageSection::summary]->setText("Summary");
    // With 3 pending the button reads "Action items  3"; with 0 it goes back to the plain title.
    jumps_[PageSection::actions]->setText(pending >= 1 ? QString("Action items  %1").arg(pending) : "Action items");
    // The button and the section follow the same flag, so there is no visible button for a hidden
    // section.
    jumps_[PageSection::lookups]->setVisible(connected);
    projectStepArea_->setVisible(model_.needsProjectStep());
    lookupArea_->setVisible(connected);

    syncNotice();
    const auto line = model_.titleSuggestionLine();
    titleRow_->setVisible(line.has_value());
    if (line) titleLabel_->setText(qs(*line));
    hint_->setText(qs(model_.reviewHint()));
    // Hides the holder instead of the label, so its 12 points of bottom margin go as well.
    hint_->parentWidget()->setVisible(model_.showsReviewHint());
}

// Shows the assistant's block or its error, and keeps copies of both to compare with on the next
// call. Most model changes concern neither, and rebuilding on each would replace a notice the user
// may be working with.
void ReviewPageView::syncNotice() {
    const auto& block = model_.assistant().block();
    const auto& error = model_.assistant().error();
    // On the first call with neither block nor error, the comparison alone would return here and
    // leave the empty notice visible with its top margin. The flag forces that first pass.
    if (noticeBuilt_ && block == shownBlock_ && error == shownError_) return;
    noticeBuilt_ = true;
    shownBlock_ = block;
    shownError_ = error;
    while (auto* item = noticeLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            // Deferred, as the change that led here may have come from a control inside the notice
            // itself.
            widget->deleteLater();
        }
        delete item;
    }
    // A block takes precedence: an error present at the same time is remembered but not displayed.
    if (block) {
        noticeLayout_->addWidget(new AIBlockNotice(*block, noticeServices_, notice_));
    } else if (error) {
        auto* label = styledLabel("\u26A0 " + qs(*error), 12, Studio::Weight::regular, Studio::warnInk, true, notice_);
        label->setObjectName("reviewError");
        noticeLayout_->addWidget(label);
    }
    notice_->setVisible(block || error);
}

// The constructor enters all three sections in both maps, so at() finds each enumerator; any other
// value would throw.
QAbstractButton* ReviewPageView::jumpButton(PageSection section) const { return jumps_.at(section); }

QWidget* ReviewPageView::sectionWidget(PageSection section) const { return sections_.at(section); }

void ReviewPageView::jumpTo(PageSection section) {
    auto* target = sections_.at(section);
    auto* bar = scroll_->verticalScrollBar();
    // Measured against the scrolled column, not the viewport, so the result is the same wherever
    // the page is scrolled to now.
    const int y = target->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(bar->value());
    // A section near the end can't reach the top. With y at 900 and a maximum of 600, the
    // animation ends at 600 instead of running on against the stop.
    animation->setEndValue(std::min(y, bar->maximum()));
    // The animation deletes itself when done; the page as its parent covers the case where the
    // page goes first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace vd::app::workspace
