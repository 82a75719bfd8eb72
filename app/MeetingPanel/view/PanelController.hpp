#pragma once

// The floating meeting panel's windows: a small window that never takes
// focus from the application in front, stays above other windows on every
// desktop, shows each PanelState the coordinator hands it, switches the
// panel's mode, fades in and out, keeps its height fitted to its content
// with the top edge fixed, can be dragged anywhere, and remembers where the
// user left it. The chips, note composer and transcript hang under it in
// an attached window that follows it. UI thread only.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QWidget;

namespace vd::app {
class DadezPanelSurface;
class FloatingPanel;
}  // namespace vd::app

namespace vd::app::panel {

class AttachedSurfaces;
class ChipListView;
class FilingView;
class FolderPickerView;
class ModeBar;
class NoteComposerView;
class PanelLabel;
class PlaybackView;
class PostActionsView;
class ProjectPickerView;
class PromptView;
class RecordingCapsuleView;
class TranscriptView;

class PanelController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kFadeInMs = 180;
    static constexpr int kFadeOutMs = 140;
    // Where the panel was left: its bottom-left corner, x and y counted
    // from the bottom-left of the primary screen upwards.
    static constexpr const char* kOriginKey = "MeetingPanelOrigin2";

    struct Services {
        // Asks the window manager to keep a shown window on every desktop
        // and above the others (none: left as Qt shows it).
        std::function<void(QWidget* window)> keepOnAllDesktops;
        // The capsule's clock: how long the recording is so far, in seconds.
        std::function<double()> recordedSeconds;
        // The sound server sink for the review player (empty: default).
        std::string playbackSink;
    };

    explicit PanelController(MeetingPanelActions& actions);
    PanelController(MeetingPanelActions& actions, Services services);
    ~PanelController() override;

    void apply(const PanelState& state);
    // Shown (and not fading out).
    bool panelVisible() const;
    // Stepped aside for a modal dialog of ours.
    bool asideForDialog() const { return asideForDialog_; }
    PanelMode mode() const { return mode_; }

    FloatingPanel* panel() const { return panel_; }
    RecordingCapsuleView* capsule() const { return capsule_; }
    AttachedSurfaces& surfaces() const { return *surfaces_; }
    DadezPanelSurface* surface() const { return surface_; }
    PromptView* prompt() const { return prompt_; }
    QWidget* companionHeader() const { return companionHeader_; }
    PanelLabel* companionStatus() const { return companionStatus_; }
    ChipListView* chips() const { return chips_; }
    TranscriptView* transcript() const { return transcript_; }
    NoteComposerView* note() const { return note_; }
    FilingView* filing() const { return filing_; }
    PlaybackView* playback() const { return playback_; }
    PostActionsView* postActions() const { return postActions_; }
    FolderPickerView* folderPicker() const { return folderPicker_; }
    ProjectPickerView* projectPicker() const { return projectPicker_; }

    void select(PanelMode mode);
    // Files the note box's text as Ctrl+Enter would (nothing when blank):
    // a recording is stopping, and the draft belongs to its meeting.
    void fileDraftNote();

    // The remembered origin, as Qt's top-left of a panel HEIGHT high; none
    // when nothing usable is stored.
    static std::optional<QPoint> savedTopLeft(int height);
    // Converts between Qt's top-left and the stored bottom-left form.
    static QPointF storedOrigin(const QRect& frame, const QRect& primaryScreen);
    static QPoint topLeftFor(const QPointF& origin, int height, const QRect& primaryScreen);
    // Whether the stored ORIGIN lies on any screen.
    static bool isOnAnyScreen(const QPointF& origin);
    // FRAME moved (not resized) to lie inside AVAILABLE, as far as it fits.
    static QRect keptOnScreen(const QRect& frame, const QRect& available);
    // The free area of the screen FRAME is on (the primary one if none).
    static QRect screenAreaFor(const QRect& frame);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void show();
    void hide();
    void applyMode(const PanelState& state);
    void syncSurfaces();
    void fitHeight();
    void positionForFirstShow();
    void rememberOrigin();
    void keepOnAllDesktopsOnceMapped(QWidget* window);
    void placeProjectPicker(bool underOffer);
    // A modal dialog of ours (a Save dialog) would sit under the panel,
    // which stays above every window: the panel steps aside while one is
    // open (ASIDE), and comes back when the last one closes.
    void followModalDialogs(bool aside);

    MeetingPanelActions& actions_;
    Services services_;
    FloatingPanel* panel_;
    DadezPanelSurface* surface_;
    PromptView* prompt_;
    RecordingCapsuleView* capsule_;
    ChipListView* chips_;
    PanelLabel* companionStatus_;
    QWidget* companionHeader_;
    ModeBar* modeBar_;
    NoteComposerView* note_;
    TranscriptView* transcript_;
    FilingView* filing_;
    ProjectPickerView* projectPicker_;
    FolderPickerView* folderPicker_;
    PlaybackView* playback_;
    PostActionsView* postActions_;
    QWidget* barRow_;
    QWidget* offerRow_;
    bool pickerUnderOffer_ = false;
    std::unique_ptr<AttachedSurfaces> surfaces_;
    PanelState state_;
    PanelMode mode_ = PanelMode::transcriptHidden;
    std::set<QObject*> awaitingMap_;  // window handles shown, not yet exposed
    bool asideForDialog_ = false;     // a modal dialog of ours is open
    bool wantedMeanwhile_ = false;    // the panel would show but for that dialog
    // The start of the recording the note box was last shown for (ms since
    // 1970): a different one is a new recording.
    std::optional<double> noteRecordingStart_;
};

}  // namespace vd::app::panel
