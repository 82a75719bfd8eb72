#pragma once

// The dictation overlay: a small floating pill at the bottom centre of the
// screen that shows what dictation is doing: listening (the animated face
// and a live level waveform), working (three pulsing dots) or a short
// message (red-tinted pill that shakes, plays the error cue and hides
// itself). It never takes focus and lets clicks through. UI thread only.

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include "app/dictation/DictationInterfaces.hpp"

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace vd::app {

class BuddyView;
class FloatingPanel;
class HUDPillView;

// Thirteen level bars, drawn 60 times a second while listening.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    explicit WaveformView(QWidget* parent = nullptr);

    static constexpr int barCount = 13;
    QColor barColor = Qt::white;
    double displayLevel = 0;
    double targetLevel = 0;
    double phase = 0;

    void startTimer();
    void stop();
    bool timerRunning() const;
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
};

// Three dots that pulse in turn while working.
class ProcessingDotsView : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingDotsView(QWidget* parent = nullptr);
    // The opacity of dot INDEX now (0.25…1).
    double dotOpacity(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QElapsedTimer clock_;
    QTimer* timer_;
};

class DadezHUDController : public DictationOverlay {
public:
    DadezHUDController();
    ~DadezHUDController() override;

    void show(Look look) override;
    void flashMessage(const std::string& text) override;
    void update(float level) override;
    void hide() override;

    static constexpr int height = 34;
    static constexpr int baseWidth = 144;
    static constexpr int maxMessageWidth = 480;
    static constexpr int messageMs = 2400;

    // For the shell's diagnostics and for tests.
    FloatingPanel* panel() const { return panel_; }
    HUDPillView* pill() const { return pill_; }
    WaveformView* waveform() const { return waveform_; }
    ProcessingDotsView* processing() const { return processing_; }
    BuddyView* buddy() const { return buddy_; }
    QLabel* message() const { return message_; }
    int pillWidth() const { return pillWidth_; }
    bool hidePending() const;

private:
    void apply(Look look);
    void shake();
    void place(int width);
    void layoutPill();

    FloatingPanel* panel_;
    HUDPillView* pill_;
    WaveformView* waveform_;
    ProcessingDotsView* processing_;
    BuddyView* buddy_;
    QLabel* message_;
    int pillWidth_ = baseWidth;
    QTimer* hideTimer_;
    QPropertyAnimation* shake_ = nullptr;
    QPoint restingPos_;
};

}  // namespace vd::app
