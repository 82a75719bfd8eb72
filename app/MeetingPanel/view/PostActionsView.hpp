#pragma once

// After the recording: switch between the transcript and a summary, open
// the meeting in Vellumox, "Generating summary…" while the service writes
// it, and the summary in a scrolling box.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QLabel;
class QPropertyAnimation;
class QScrollArea;

namespace vd::app {
class PanelButton;
class Spinner;
}  // namespace vd::app

namespace vd::app::panel {

class ModeSegment;
class RoundedBox;

class PostActionsView : public QWidget {
    Q_OBJECT
public:
    enum class ActiveSurface { none, transcript, summary };
    PostActionsView(MeetingPanelActions& actions, std::function<void()> onTranscriptToggle, QWidget* parent = nullptr);

    void configure(const PostActionsState& state);
    // The host sets transcriptOpen, then calls this.
    void refreshActive();
    bool transcriptOpen = false;
    std::function<void()> heightChanged;
    // What tapping "Summary" does.
    void summaryTapped();

    ActiveSurface active() const { return active_; }
    bool summaryCollapsed() const { return collapsed_; }
    ModeSegment* transcriptSegment() const { return transcriptSegment_; }
    ModeSegment* summarySegment() const { return summarySegment_; }
    QWidget* loadingRow() const { return loadingRow_; }
    Spinner* spinner() const { return spinner_; }
    RoundedBox* summaryBox() const { return summaryBox_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    PanelButton* openFull() const { return openFull_; }
    PanelButton* openButton() const { return open_; }
    QWidget* thumb() const { return thumb_; }
    bool thumbSliding() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string summary() const;
    bool loading() const;
    void applySummaryVisibility();
    void layoutSwitch();
    ModeSegment* segmentFor(ActiveSurface surface) const;

    MeetingPanelActions& actions_;
    QWidget* container_;
    QWidget* thumb_;
    ModeSegment* transcriptSegment_;
    ModeSegment* summarySegment_;
    QWidget* loadingRow_;
    Spinner* spinner_;
    RoundedBox* summaryBox_;
    QScrollArea* summaryScroll_;
    QLabel* summaryLabel_;
    PanelButton* openFull_;
    PanelButton* open_;
    QPropertyAnimation* slide_;
    std::optional<PostActionsState> rendered_;
    ActiveSurface active_ = ActiveSurface::none;
    bool collapsed_ = false;
};

}  // namespace vd::app::panel
