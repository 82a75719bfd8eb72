#pragma once

// The trim sheet's track: the whole recording as a bar with its loudness,
// the kept range highlighted between two handles, five ticks and the
// playhead. It holds no state: it draws what it is given and hands every
// change to its host (a handle's new time, or a time to seek to).

#include <QWidget>

#include <functional>
#include <optional>

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app::workspace {

// To a screen reader it is one group of two adjustable handles, "Start of
// kept audio" and "End of kept audio", each read as its time (hh:mm:ss) and
// stepped a second at a time within the same limits as a drag; the group,
// which takes the keyboard focus, reads and steps the handle the arrow keys
// step.
class RecordingTrimTimeline : public QWidget {
    Q_OBJECT
public:
    struct State {
        double start = 0;
        double end = 0;
        double duration = 0;
        double position = 0;
        const SpeechEnvelope* envelope = nullptr;
    };
    struct Callbacks {
        std::function<void(double)> setStart;
        std::function<void(double)> setEnd;
        std::function<void(double)> seek;
    };
    enum class Part { none, track, startHandle, endHandle };

    explicit RecordingTrimTimeline(Callbacks callbacks, QWidget* parent = nullptr);

    void setState(const State& state);
    const State& state() const { return state_; }
    // Moves a handle to V seconds, limited as a drag is (what a screen
    // reader's step does).
    void setHandle(Part handle, double v);
    // The handle the arrow keys step: the one last taken hold of (Home and
    // End choose the start or the end).
    Part keyHandle() const { return focused_; }
    // What a press at POINT would take hold of: a handle (the later one
    // drawn wins where both overlap), else the track.
    Part partAt(const QPointF& point) const;
    // The handle's hit rectangle, in the widget's coordinates.
    QRectF handleRect(double time) const;
    double barWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void dragTo(double x);
    void showCursorFor(Part part);

    Callbacks callbacks_;
    State state_;
    Part dragging_ = Part::none;
    Part focused_ = Part::startHandle;  // the handle the arrow keys step
};

}  // namespace vd::app::workspace
