#pragma once

// The meeting page: top to bottom, the header of its stage (the live page's
// head, or the back button and title with the after-meeting header), the
// recording error banner, the notice lines, then the live lanes (live) or
// the screen clips and timeline card (after), and the main row: the notes
// pane, the side panel with the selected rail tab, and the rail.
//
// Slots the rooms around it fill (the page shows nothing in a slot until it
// is filled, and a rail tab only once it has content; the page owns what it
// is given):
//   setLiveTop(w)          the setup card / live header, prepared and live
//                          stages only;
//   setAfterHeader(w)      the after-meeting header, after stage only;
//   setNotesPane(w)        the notes editor, every stage;
//   setRailTab(tab, w)     a side-panel tab's content, every stage;
//   setAfterRailTab(tab, w) that tab's content in the after stage (the
//                          review page, the meeting chat), when it differs;
//   setChatDock(w)         the chat dock, under the main row, after stage.

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"

class QDialog;
class QLabel;
class QLineEdit;
class QAbstractButton;
class QStackedWidget;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace {

class MeetingLiveLanes;
class MeetingTimelineCard;
class MeetingVideoView;
class ScreenRecordingSheet;

class MeetingWorkspaceView : public QWidget {
public:
    using RailTab = MeetingWorkspaceModel::RailTab;

    explicit MeetingWorkspaceView(MeetingWorkspaceModel& model, QWidget* parent = nullptr);

    void setLiveTop(QWidget* top);
    QWidget* liveTop() const { return liveTop_; }
    void setAfterHeader(QWidget* header);
    void setNotesPane(QWidget* pane);
    QWidget* notesPane() const { return notesPane_; }
    void setRailTab(RailTab tab, QWidget* content);
    void setAfterRailTab(RailTab tab, QWidget* content);
    void setChatDock(QWidget* dock);
    // The agenda's covered/total label for the side panel's title.
    void setAgendaProgress(const std::optional<QString>& label);
    // The number shown after a tab's label on the rail (what waits there);
    // none shows no number.
    void setRailBadge(RailTab tab, std::optional<int> count);

    QAbstractButton* backButton() const { return back_; }
    QLineEdit* titleField() const { return titleField_; }
    // The player's message (after stage) and the page's notice line.
    QLabel* message() const { return message_; }
    QLabel* pageNotice() const { return notice_; }
    QWidget* errorBanner() const { return banner_; }
    QLabel* bannerMessage() const { return bannerMessage_; }
    QAbstractButton* micSettingsButton() const { return micSettings_; }
    QAbstractButton* tryAgainButton() const { return tryAgain_; }
    QAbstractButton* bannerBackButton() const { return bannerBack_; }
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
    // A back button that leaves the page as the page's own does, drawn for a
    // dark bar (ON_BAR) or a light surface; the caller places it.
    StudioButton* makeBackButton(bool onBar);
    QWidget* sidePanel() const { return panel_; }
    QLabel* sidePanelTitle() const { return panelTitle_; }
    QAbstractButton* railButton(RailTab tab) const { return railButtons_[index(tab)]; }
    // The card that asks before leaving a running recording; none until
    // first asked.
    QDialog* leaveConfirm() const { return leaveConfirm_; }

protected:
    // A click on the page outside the title field ends title editing.
    void mousePressEvent(QMouseEvent* event) override;

private:
    static std::size_t index(RailTab tab) { return static_cast<std::size_t>(tab); }
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildMainRow();
    void render();
    void renderRail();
    void renderLeaveConfirm();
    void openRecording();
    QWidget* tabContent(RailTab tab) const;

    MeetingWorkspaceModel& model_;
    QVBoxLayout* column_;
    QWidget* header_;
    QAbstractButton* back_;
    QLineEdit* titleField_;
    QAbstractButton* recording_;
    QAbstractButton* trim_;
    ScreenRecordingSheet* sheet_ = nullptr;
    QWidget* banner_;
    QLabel* bannerMessage_;
    QAbstractButton* micSettings_;
    QAbstractButton* tryAgain_;
    QAbstractButton* bannerBack_;
    QLabel* notice_;
    QLabel* message_;
    QLabel* empty_;
    MeetingLiveLanes* live_;
    MeetingTimelineCard* card_ = nullptr;
    // The voices the card was given, and the page's revision of them.
    std::shared_ptr<const std::vector<timeline::Dadez>> cardVoices_;
    std::uint64_t cardVoicesRevision_ = 0;
    MeetingVideoView* video_ = nullptr;
    std::string videoFor_;
    QWidget* liveTop_ = nullptr;
    QWidget* afterHeader_ = nullptr;
    QWidget* mainRow_;
    QVBoxLayout* notesHolder_;
    QWidget* notesPane_ = nullptr;
    QWidget* panel_;
    QLabel* panelTitle_;
    QStackedWidget* panelStack_;
    QWidget* rail_;
    std::array<QAbstractButton*, 3> railButtons_{};
    std::array<QWidget*, 3> tabs_{};
    std::array<QWidget*, 3> afterTabs_{};
    QWidget* chatDock_ = nullptr;
    std::optional<QString> agendaProgress_;
    std::array<std::optional<int>, 3> badges_{};
    QDialog* leaveConfirm_ = nullptr;
};

}  // namespace vd::app::workspace
