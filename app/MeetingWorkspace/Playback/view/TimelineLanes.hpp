#pragma once

// The rows of a meeting's timeline, painted: an optional topics strip, one
// lane per speaker (dot, name, track with the talk ranges, optionally the
// talk time), an optional moments strip, and the playhead across them. The
// timeline card scrubs from the tracks and seeks from topics and moments;
// the live lanes only show who talked and who talks now.

#include <QWidget>

class QPushButton;

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"

namespace vd::app::workspace {

class PlaybackClock;

// The "Show all N people" / "Fold to the top 3" button under the lanes.
QPushButton* makeFoldButton(QWidget* parent);

class TimelineLanes : public QWidget {
public:
    struct Look {
        double laneHeight = 16;   // the track's row
        double blockHeight = 10;  // a talk range's bar
        double spacing = 6;
        bool timeColumn = false;    // the talk time at the right, 44 wide
        bool scrubs = true;         // a press or drag on a track seeks
        bool marksTalking = false;  // the talking speaker's ring and bold name
    };
    struct Content {
        std::vector<timeline::Lane> lanes;
        std::vector<timeline::Topic> topics;
        std::vector<timeline::Pin> pins;
        std::function<QColor(const std::string& key)> color;
        std::optional<std::string> focusedKey;
        std::optional<std::string> speakingKey;
    };

    explicit TimelineLanes(Look look, QWidget* parent = nullptr);

    void setContent(Content content);
    // The playhead follows CLOCK (none: no playhead).
    void setClock(PlaybackClock* clock);

    // A fraction of the kept range to seek to (tracks, topics, moments).
    void setSeekHandler(std::function<void(double fraction)> handler) { onSeek_ = std::move(handler); }
    // A click on a lane's name.
    void setLabelHandler(std::function<void(const timeline::Lane&)> handler) { onLabel_ = std::move(handler); }

    // Geometry, for painting, clicks and tests.
    double trackLeft() const;
    double trackWidth() const;
    QRectF rowRect(int row) const;  // topics (when any), lanes, moments (when any), in order
    int laneRow(int lane) const;
    QRectF playheadRect() const;
    const Content& content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class RowKind { topics, lane, pins };
    struct Row {
        RowKind kind;
        int lane = -1;
    };
    std::vector<Row> rows() const;
    double rowHeight(RowKind kind) const;
    int rowAt(double y) const;
    QString tooltipAt(const QPointF& point) const;

    Look look_;
    Content content_;
    PlaybackClock* clock_ = nullptr;
    QMetaObject::Connection clockWatch_;
    std::function<void(double)> onSeek_;
    std::function<void(const timeline::Lane&)> onLabel_;
    bool scrubbing_ = false;
};

}  // namespace vd::app::workspace
