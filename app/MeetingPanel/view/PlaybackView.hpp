#pragma once

// Reviewing what was just recorded: play/pause, the elapsed time, a seek
// track and the total, over both recorded tracks played in step.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QTimer;

namespace vd::app {
class PanelButton;
}

namespace vd::app::panel {

class PanelLabel;
class ReviewPlayer;

class SeekTrackView : public QWidget {
    Q_OBJECT
public:
    explicit SeekTrackView(QWidget* parent = nullptr);
    std::function<void(double fraction)> onSeek;
    void setProgress(double progress);
    double progress() const { return progress_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double progress_ = 0;
};

class PlaybackView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 250;
    // SINK: the output to play to (empty: the default one).
    explicit PlaybackView(MeetingPanelActions& actions, std::string sink = {}, QWidget* parent = nullptr);
    ~PlaybackView() override;

    void configure(const PlaybackState& state);
    void stopAndReset();
    // What the play/pause button and the track do.
    void toggle();
    void seekTo(double fraction);
    void refreshClock();

    // "m:ss" of whole seconds, minutes not wrapped into hours.
    static QString timeStamp(double seconds);

    bool playing() const { return playing_; }
    ReviewPlayer& player() const { return *player_; }
    PanelButton* toggleButton() const { return toggle_; }
    PanelButton* closeButton() const { return close_; }
    PanelLabel* elapsed() const { return elapsed_; }
    PanelLabel* total() const { return total_; }
    PanelLabel* trouble() const { return trouble_; }
    SeekTrackView* track() const { return track_; }

private:
    void play();
    void pause();
    void showPlaying(bool playing);

    MeetingPanelActions& actions_;
    std::unique_ptr<ReviewPlayer> player_;
    PanelButton* toggle_;
    PanelButton* close_;
    PanelLabel* elapsed_;
    SeekTrackView* track_;
    PanelLabel* total_;
    PanelLabel* trouble_;
    QTimer* ticker_ = nullptr;
    std::optional<PlaybackState> loaded_;
    bool playing_ = false;
};

}  // namespace vd::app::panel
