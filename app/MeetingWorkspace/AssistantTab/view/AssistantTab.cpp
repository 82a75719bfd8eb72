/*
 * Arranges widgets handed over by the page into one scrolling column with a footer below it. The
 * setters store a piece or a state and then call arrange(), the one place that decides order and
 * visibility. Replacing a piece deletes the old one.
 */
#include "app/MeetingWorkspace/AssistantTab/view/AssistantTab.hpp"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"

namespace vd::app::workspace::insights {
namespace {

// A full-width hairline with room around it.
class Divider : public QWidget {
public:
    // The 17 points are 8 above the line, the line itself and 8 below; paintEvent relies on this
    // split.
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1 + 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(16, 8, width() - 32, 1), Studio::hairlineSoft.resolve(this));
    }
};

}  // namespace

AssistantTab::AssistantTab(QWidget* parent) : QWidget(parent) {
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    stack_ = new QVBoxLayout(content);
    stack_->setContentsMargins(0, 6, 0, 6);
    stack_->setSpacing(6);
    scroll_->setWidget(content);
    outer_->addWidget(scroll_, 1);
    followUpsFrame_ = new QWidget(content);
    auto* frame = new QVBoxLayout(followUpsFrame_);
    frame->setContentsMargins(16, 8, 16, 8);
    frame->setSpacing(8);
    // Named for their place next to the follow-ups: one goes above them in review, the other below
    // them during the meeting.
    dividerAbove_ = new Divider(content);
    dividerBelow_ = new Divider(content);
    arrange();
}

void AssistantTab::setLiveInsights(QWidget* insights) {
    // The old piece is deleted first, so the argument must be a different widget or null.
    // Reparenting hides the new one until arrange() places it.
    delete insights_;
    insights_ = insights;
    if (insights) insights->setParent(scroll_->widget());
    arrange();
}

void AssistantTab::setReviewPanel(QWidget* panel) {
    delete review_;
    review_ = panel;
    if (panel) panel->setParent(scroll_->widget());
    arrange();
}

void AssistantTab::setFollowUps(QWidget* section) {
    delete followUps_;
    followUps_ = section;
    if (section) followUpsFrame_->layout()->addWidget(section);
    arrange();
}

void AssistantTab::setApprovalsFooter(QWidget* footer) {
    delete footer_;
    footer_ = footer;
    if (footer) outer_->addWidget(footer);
    arrange();
}

void AssistantTab::setState(const State& state) {
    if (state_ == state) return;
    state_ = state;
    arrange();
}

QList<QWidget*> AssistantTab::order() const {
    QList<QWidget*> shown;
    for (int i = 0; i < stack_->count(); ++i) {
        QWidget* w = stack_->itemAt(i)->widget();
        // isHidden() reports an explicit hide, so the order is right even before the tab itself is
        // on screen. The closing stretch has no widget and is skipped.
        if (w && !w->isHidden()) shown.push_back(w);
    }
    return shown;
}

void AssistantTab::arrange() {
    while (stack_->count() > 0) delete stack_->takeAt(0);
    // Everything is hidden first, so a piece that the current state does not place stays out of
    // sight though it remains a child of the content.
    for (QWidget* w : {insights_, review_, followUpsFrame_, dividerAbove_, dividerBelow_}) {
        if (w) w->hide();
    }
    const auto place = [this](QWidget* w) {
        if (!w) return;
        stack_->addWidget(w);
        w->show();
    };
    if (state_.reviewStage) {
        // The divider goes in only with the panel, so the follow-ups never start under a lone
        // line.
        if (review_) {
            place(review_);
            place(dividerAbove_);
        }
        place(followUpsFrame_);
    } else {
        place(insights_);
        place(followUpsFrame_);
        if (state_.pushedAgenda && review_) {
            place(dividerBelow_);
            place(review_);
        }
    }
    stack_->addStretch(1);
    if (footer_) footer_->setVisible(state_.pendingMarkers);
}

}  // namespace vd::app::workspace::insights
