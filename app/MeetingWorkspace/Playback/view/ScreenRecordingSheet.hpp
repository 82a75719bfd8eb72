#pragma once

// A sheet that plays one screen recording large, with its own play button
// and position slider, independently of the meeting's playback: "Show in
// File Manager" shows the file, "Done" closes the sheet (and pauses it).

#include <QDialog>

#include <filesystem>
#include <functional>

#include "app/MeetingWorkspace/Playback/ScreenRecordingPlayback.hpp"

class QLabel;
class QPushButton;
class QSlider;

namespace vd::app::workspace {

class VideoSurface;

class ScreenRecordingSheet : public QDialog {
public:
    ScreenRecordingSheet(std::filesystem::path file, ScreenRecordingPlayback::Opener open,
                         std::function<void(const std::filesystem::path&)> reveal, QWidget* parent = nullptr);

    ScreenRecordingPlayback& playback() { return playback_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* playButton() const { return play_; }
    QSlider* slider() const { return slider_; }
    QLabel* timeLabel() const { return time_; }
    VideoSurface* surface() const { return surface_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    ScreenRecordingPlayback playback_;
    QPushButton* reveal_;
    QPushButton* done_;
    QPushButton* play_;
    QSlider* slider_;
    QLabel* time_;
    QLabel* error_;
    VideoSurface* surface_;
};

}  // namespace vd::app::workspace
