#pragma once

// The one-row capsule shown while a meeting records: a pulsing dot, the
// length recorded (moved on with the dot's steps), the call and
// microphone levels, an optional accessory (the project picker) and pause,
// mute and stop; a status line under the row when there is one.

#include <QImage>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QTimer;

namespace vd::app {
class PanelButton;
}

namespace vd::app::panel {

class PanelLabel;

// The recording's state at a glance: red and pulsing, or gold and steady.
// It has no timer of its own: the capsule steps it with its meters, so the
// pulse and the levels cost one wake-up and one repaint a step between them.
class StatusDotView : public QWidget {
    Q_OBJECT
public:
    // The pulse is stepped ten times a second, not at the display's
    // rate: an 8-point dot needs no more, and the panel stays nearly idle.
    static constexpr int kPulseStepMs = 100;
    explicit StatusDotView(QWidget* parent = nullptr);
    void setPaused(bool paused);
    // Whether it pulses while shown; hidden, it draws nothing and wakes no
    // one.
    bool pulsing() const { return !paused_; }
    QColor color() const { return color_; }
    double pulse() const { return pulse_; }
    void setPulse(double value);
    // Takes the pulse of this moment, when it pulses, without asking for a
    // repaint; true when the dot must be drawn again (the capsule draws a
    // step's changes together).
    bool advance();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    double pulse_ = 1;
    bool paused_ = false;
    std::chrono::steady_clock::time_point pulseStart_;
    // The dot drawn at each strength shown so far, for this colour, size
    // and pixel ratio.
    std::map<int, QImage> drawn_;
    QColor drawnColor_;
    QSize drawnSize_;
    double drawnRatio_ = 0;
};

// A 3-point bar: a faint track and a fill of the level's share of the width.
// Levels arrive faster than they are worth drawing: set() only keeps the
// value, present() tells what to draw again when the fill has moved by a
// whole pixel or changed colour since it was last drawn.
class LevelBarView : public QWidget {
    Q_OBJECT
public:
    explicit LevelBarView(QColor tint, QWidget* parent = nullptr);
    void set(double value, bool muted);
    // The part of the bar to draw again, in its own coordinates: the span
    // between the fill's end as drawn and as it stands, or the whole bar
    // for a new colour; empty when nothing moved enough. Asks for no
    // repaint itself.
    QRect present();
    // Whether present() would draw something now.
    bool pending() const;
    double value() const { return value_; }
    bool muted() const { return muted_; }
    QColor fillColor() const;
    double fillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The span between the fill's end as drawn and as it stands (the whole
    // bar while what is drawn is not known).
    QRect changedSpan() const;

    QColor tint_;
    double value_ = 0;
    bool muted_ = false;
    int presentedWidth_ = -1;
    bool presentedMuted_ = false;
    // The fill's width as last drawn.
    double drawnWidth_ = -1;
    // The track as drawn, and its colour.
    QImage track_;
    QColor trackColor_;
};

class RecordingCapsuleView : public QWidget {
    Q_OBJECT
public:
    // RECORDED_SECONDS tells how long the recording shown is so far.
    explicit RecordingCapsuleView(MeetingPanelActions& actions, std::function<double()> recordedSeconds = {},
                                  QWidget* parent = nullptr);
    ~RecordingCapsuleView() override;

    void configure(const RecordingState& state);
    // Many times a second: only the bars' values change; they are drawn at
    // the capsule's own step (the dot's), however often levels arrive.
    void updateLevels(double mic, double system);
    // One step: the clock, the dot's pulse and the bars as they stand now,
    // drawn at once and together.
    void step();
    // Replaces the view shown between the levels and the buttons.
    void setAccessory(QWidget* accessory);
    // Brings the clock up to date now (each step does it while shown, a
    // one-second timer while hidden).
    void tick();

    PanelLabel* clock() const { return clock_; }
    QLabel* status() const { return status_; }
    PanelButton* pauseButton() const { return pauseButton_; }
    PanelButton* muteButton() const { return muteButton_; }
    PanelButton* stopButton() const { return stopButton_; }
    StatusDotView* dot() const { return dot_; }
    LevelBarView* micLevel() const { return micLevel_; }
    LevelBarView* systemLevel() const { return systemLevel_; }
    QWidget* accessory() const { return accessory_; }
    bool clockRunning() const;
    bool stepping() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildPauseButton();
    void rebuildMuteButton();

    MeetingPanelActions& actions_;
    std::function<double()> recordedSeconds_;
    StatusDotView* dot_;
    PanelLabel* clock_;
    LevelBarView* micLevel_;
    LevelBarView* systemLevel_;
    QHBoxLayout* row_;
    QHBoxLayout* transport_;
    PanelButton* pauseButton_ = nullptr;
    PanelButton* muteButton_ = nullptr;
    PanelButton* stopButton_;
    QLabel* status_;
    QWidget* accessory_ = nullptr;
    QTimer* ticker_;
    QTimer* stepper_;
    // The start of the recording shown; none before the first configure.
    std::optional<double> startedAt_;
    bool paused_ = false;
    bool micMuted_ = false;
};

}  // namespace vd::app::panel
