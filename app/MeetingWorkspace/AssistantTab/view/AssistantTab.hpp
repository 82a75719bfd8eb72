#pragma once

// The Assistant tab of the meeting page's rail: during the meeting the live
// insights above the follow-ups (and the review panel below them once the
// meeting has been filed to an agenda); after it the review panel first.
// The approvals footer sits under the scrolling part while markers wait for
// approval. The tab arranges the pieces the page gives it; it owns no state
// of the meeting.

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vd::app::workspace::insights {

class AssistantTab : public QWidget {
    Q_OBJECT
public:
    explicit AssistantTab(QWidget* parent = nullptr);

    // The pieces; the tab takes each. Unset pieces are left out.
    void setLiveInsights(QWidget* insights);
    void setReviewPanel(QWidget* panel);
    void setFollowUps(QWidget* section);
    void setApprovalsFooter(QWidget* footer);

    struct State {
        bool reviewStage = false;
        bool pushedAgenda = false;
        bool pendingMarkers = false;
        bool operator==(const State&) const = default;
    };
    void setState(const State& state);

    // The scrolling part's pieces in their current order (for tests).
    QList<QWidget*> order() const;

private:
    void arrange();
    QWidget* divider();

    State state_;
    QWidget* insights_ = nullptr;
    QWidget* review_ = nullptr;
    QWidget* followUps_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* followUpsFrame_;
    QWidget* dividerAbove_;
    QWidget* dividerBelow_;
    QScrollArea* scroll_;
    QVBoxLayout* stack_;
    QVBoxLayout* outer_;
};

}  // namespace vd::app::workspace::insights
