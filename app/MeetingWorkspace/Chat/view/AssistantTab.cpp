/*
 * Builds the tab's fixed skeleton once, then only shows, hides and fills its holders. The
 * scrolling column has the insights, a holder above the follow-ups, the follow-ups and a holder
 * below them, while the footer stays outside the scroll area. A new state or review panel goes
 * through apply(), which takes the layout from assistantTabLayout() and moves the one review panel
 * between the two holders.
 */
#include "app/MeetingWorkspace/Chat/view/AssistantTab.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"
#include "app/MeetingWorkspace/Chat/view/LiveInsightsTab.hpp"

namespace vd::app::workspace {
namespace {

// A full-width hairline between sections.
QWidget* sectionDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QVBoxLayout(holder);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(hairlineRule(holder));
    return holder;
}

QWidget* holderWithLayout(QWidget* parent, int left = 0, int top = 0) {
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    // Right and bottom margins repeat the left and top ones.
    column->setContentsMargins(left, top, left, top);
    column->setSpacing(0);
    return holder;
}

}  // namespace

AssistantTab::AssistantTab(LiveInsightsTab* insights, QWidget* parent) : QWidget(parent), insights_(insights) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent, since setWidget() below hands it to the scroll area, which then owns
    // it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(6);
    if (insights_) column->addWidget(insights_);

    above_ = holderWithLayout(content);
    above_->layout()->addWidget(sectionDivider(above_));
    column->addWidget(above_);

    followUps_ = holderWithLayout(content, 16, 8);
    column->addWidget(followUps_);

    below_ = holderWithLayout(content);
    below_->layout()->addWidget(sectionDivider(below_));
    column->addWidget(below_);
    // Takes up the spare height, so that a short column stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    footer_ = holderWithLayout(this);
    outer->addWidget(footer_);
    // Needed here because setState() returns early for a state equal to the default one.
    apply();
}

void AssistantTab::place(QWidget* holder, QWidget* widget) {
    // The layout gives the widget the holder as its parent; null adds nothing.
    if (widget) holder->layout()->addWidget(widget);
}

void AssistantTab::setReviewPanel(QWidget* panel) {
    reviewPanel_ = panel;
    apply();
}

void AssistantTab::setFollowUps(QWidget* section) { place(followUps_, section); }

void AssistantTab::setApprovalsFooter(QWidget* footer) { place(footer_, footer); }

void AssistantTab::setState(const AssistantTabState& state) {
    if (state == state_) return;
    state_ = state;
    apply();
}

void AssistantTab::apply() {
    shown_ = assistantTabLayout(state_);
    if (insights_) insights_->setVisible(shown_.insights);
    if (reviewPanel_) {
        // Above: the panel, then its divider; below: the divider, then the panel.
        above_->layout()->removeWidget(reviewPanel_);
        below_->layout()->removeWidget(reviewPanel_);
        // The holders come from holderWithLayout(), so the cast holds; insertWidget() is not part
        // of QLayout. When the panel belongs in neither place, it waits in below_, hidden with it.
        auto* layout = static_cast<QVBoxLayout*>((shown_.reviewPanelOnTop ? above_ : below_)->layout());
        if (shown_.reviewPanelOnTop) layout->insertWidget(0, reviewPanel_);
        else layout->addWidget(reviewPanel_);
    }
    // Hiding the holder hides its divider too, so no stray line shows without a panel.
    above_->setVisible(shown_.reviewPanelOnTop && reviewPanel_);
    below_->setVisible(shown_.reviewPanelBelow && reviewPanel_);
    footer_->setVisible(shown_.approvalsFooter);
}

}  // namespace vd::app::workspace
