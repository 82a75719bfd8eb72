#pragma once

// The follow-ups of the assistant tab while a meeting is live or before its
// review: the task and decision markers of the notes as pending cards
// (approve, edit, skip) and approved rows (undo), the errors of the last
// filing, the assistant's review panel while the meeting is filed, and the
// footer that approves every ready item or skips them all.

#include <QWidget>

#include <map>
#include <string>

#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vd::app::workspace {

class ReviewModel;

// The review panel's inputs wired to MODEL: its service actions go to the
// model's assistant with the page's agenda; without one they do nothing.
MeetingAssistantPanel::Inputs reviewPanelInputs(ReviewModel& model, AIBlockNotice::Services notice);

class FollowUpsView : public QWidget {
    Q_OBJECT
public:
    FollowUpsView(ReviewModel& model, AIBlockNotice::Services notice, QWidget* parent = nullptr);

    // The card or row of the marker ID, and its buttons by caption
    // ("Approve", "Edit", "Save", "Skip", "Undo").
    QWidget* entryFor(const std::string& id) const;
    QAbstractButton* buttonOf(const std::string& id, const QString& caption) const;
    QLineEdit* editField() const { return editField_; }
    QLabel* hintLabel() const { return hint_; }
    QWidget* footer() const { return footer_; }
    QAbstractButton* approveReadyButton() const { return approveReady_; }
    QAbstractButton* skipAllButton() const { return skipAll_; }
    MeetingAssistantPanel* reviewPanel() const { return panel_; }

private:
    void sync();
    void rebuildEntries();
    QWidget* pendingCard(const MeetingMarker& marker);
    QWidget* approvedRow(const MeetingMarker& marker);
    QWidget* boardChip(const MeetingMarker& marker);

    ReviewModel& model_;
    QVBoxLayout* entries_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* footer_ = nullptr;
    QAbstractButton* approveReady_ = nullptr;
    QAbstractButton* skipAll_ = nullptr;
    QLineEdit* editField_ = nullptr;
    MeetingAssistantPanel* panel_ = nullptr;
    std::map<std::string, QWidget*> entryById_;
    // What the entries were last built from; the in-place text alone does
    // not rebuild them, so the field keeps its focus while typing.
    std::string builtFrom_;
};

}  // namespace vd::app::workspace
