#pragma once

// The meeting page's Assistant tab: one scrolling column of the live
// insights (while the meeting is not under review), the review panel, the
// follow-ups section, and the approvals footer under it while markers
// wait. The review panel, the follow-ups and the footer are other rooms'
// widgets the page hands in; the tab only places them by the stage.

#include <QWidget>

#include "app/MeetingWorkspace/Chat/LiveInsightsRules.hpp"

class QVBoxLayout;

namespace vd::app::workspace {

class LiveInsightsTab;

class AssistantTab : public QWidget {
    Q_OBJECT
public:
    explicit AssistantTab(LiveInsightsTab* insights, QWidget* parent = nullptr);

    void setReviewPanel(QWidget* panel);
    void setFollowUps(QWidget* section);
    void setApprovalsFooter(QWidget* footer);
    void setState(const AssistantTabState& state);

    const AssistantTabLayout& layoutShown() const { return shown_; }
    // Where the review panel stands now: above or below the follow-ups.
    QWidget* reviewAbove() const { return above_; }
    QWidget* reviewBelow() const { return below_; }

private:
    static void place(QWidget* holder, QWidget* widget);
    void apply();

    LiveInsightsTab* insights_ = nullptr;
    QWidget* reviewPanel_ = nullptr;
    QWidget* above_ = nullptr;  // the panel, then a divider
    QWidget* below_ = nullptr;  // a divider, then the panel
    QWidget* followUps_ = nullptr;
    QWidget* footer_ = nullptr;
    AssistantTabState state_;
    AssistantTabLayout shown_;
};

}  // namespace vd::app::workspace
