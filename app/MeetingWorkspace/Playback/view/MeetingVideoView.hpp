#pragma once

// The meeting page's panel for the screen clips: the one player's picture
// (the clips at their meeting times, black between), a note where no clip
// covers the playhead, and a button that shows the current clip's file.
// It plays nothing itself: it follows the controller and its clock. It is a
// card of its own, rounded, the picture inside its corners.

#include <QFrame>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

class QLabel;
class QPushButton;

namespace vd::app::workspace {

class PlaybackController;
class VideoSurface;

class MeetingVideoView : public QFrame {
public:
    // REVEAL shows a clip's file (the recordings folder plus its name).
    MeetingVideoView(StoredMeeting meeting, PlaybackController& playback,
                     std::function<void(const ScreenCaptureClip&)> reveal, QWidget* parent = nullptr);

    VideoSurface* surface() const { return surface_; }
    // The note over the picture (hidden while a clip plays).
    QLabel* note() const { return note_; }
    QPushButton* showFileButton() const { return showFile_; }
    std::optional<std::size_t> currentClip() const { return current_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    StoredMeeting meeting_;
    PlaybackController& playback_;
    std::function<void(const ScreenCaptureClip&)> reveal_;
    VideoSurface* surface_;
    QLabel* note_;
    QPushButton* showFile_;
    std::optional<std::size_t> current_;
};

}  // namespace vd::app::workspace
