#pragma once

// The meeting page, in its least form until its tabs arrive: the live
// speaker lanes while a meeting is recorded; once it is saved, its screen
// clips and its timeline card, with the player's message above them.

#include <QWidget>

#include <string>

class QLabel;
class QAbstractButton;

namespace vd::app::workspace {

class MeetingLiveLanes;
class MeetingTimelineCard;
class MeetingVideoView;
class MeetingWorkspaceModel;
class ScreenRecordingSheet;

class MeetingWorkspaceView : public QWidget {
public:
    explicit MeetingWorkspaceView(MeetingWorkspaceModel& model, QWidget* parent = nullptr);

    // The head of the live page (the setup card or the live header), shown
    // above everything while the page shows the meeting being recorded.
    void setLiveTop(QWidget* top);
    QWidget* liveTop() const { return liveTop_; }

    QLabel* message() const { return message_; }
    QLabel* emptyNote() const { return empty_; }
    // Opens the sheet that plays the meeting's whole screen recording.
    QAbstractButton* screenRecordingButton() const { return recording_; }
    ScreenRecordingSheet* sheet() const { return sheet_; }
    // Opens the sheet that trims the shown meeting's recording.
    QAbstractButton* trimButton() const { return trim_; }
    MeetingLiveLanes* liveLanes() const { return live_; }
    MeetingTimelineCard* timelineCard() const { return card_; }
    // The screen clips' panel of the shown meeting (none without clips).
    MeetingVideoView* videoView() const { return video_; }

private:
    void render();

    MeetingWorkspaceModel& model_;
    void openRecording();

    QLabel* title_;
    QAbstractButton* recording_;
    QAbstractButton* trim_;
    ScreenRecordingSheet* sheet_ = nullptr;
    QLabel* message_;
    QLabel* empty_;
    MeetingLiveLanes* live_;
    MeetingTimelineCard* card_ = nullptr;
    MeetingVideoView* video_ = nullptr;
    std::string videoFor_;
    QWidget* liveTop_ = nullptr;
};

}  // namespace vd::app::workspace
