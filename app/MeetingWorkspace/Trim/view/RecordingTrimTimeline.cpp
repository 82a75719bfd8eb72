#include "app/MeetingWorkspace/Trim/view/RecordingTrimTimeline.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingWorkspace/Trim/TrimTrack.hpp"

namespace vd::app::workspace {

namespace {

constexpr double kBarTop = 16;
constexpr double kBarHeight = 66;
constexpr double kSeekHeight = 88;
constexpr double kHandleTop = 12;
constexpr double kHandleWidth = 16;
constexpr double kHandleHeight = 74;
constexpr double kHandleReach = 5;  // extra hit area on each side

}  // namespace

using trimtrack::kInset;

RecordingTrimTimeline::RecordingTrimTimeline(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
    setFixedHeight(static_cast<int>(trimtrack::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Kept audio"));
}

QSize RecordingTrimTimeline::sizeHint() const { return {660, static_cast<int>(trimtrack::kHeight)}; }

void RecordingTrimTimeline::setState(const State& state) {
    state_ = state;
    update();
}

double RecordingTrimTimeline::barWidth() const { return trimtrack::barWidth(width()); }

QRectF RecordingTrimTimeline::handleRect(double time) const {
    const double x = kInset + trimtrack::xOf(time, barWidth(), state_.duration);
    const double reach = kHandleWidth / 2 + kHandleReach;
    return {x - reach, kHandleTop, 2 * reach, kHandleHeight};
}

RecordingTrimTimeline::Part RecordingTrimTimeline::partAt(const QPointF& point) const {
    if (handleRect(state_.end).contains(point)) return Part::endHandle;
    if (handleRect(state_.start).contains(point)) return Part::startHandle;
    if (QRectF(kInset, 0, barWidth(), kSeekHeight).contains(point)) return Part::track;
    return Part::none;
}

void RecordingTrimTimeline::showCursorFor(Part part) {
    switch (part) {
        case Part::startHandle:
        case Part::endHandle: setCursor(Qt::SizeHorCursor); break;
        case Part::track: setCursor(Qt::PointingHandCursor); break;
        case Part::none: unsetCursor(); break;
    }
}

void RecordingTrimTimeline::dragTo(double x) {
    const double t = trimtrack::timeAt(x - kInset, barWidth(), state_.duration);
    switch (dragging_) {
        case Part::startHandle:
            if (callbacks_.setStart) callbacks_.setStart(trimtrack::keptStart(t, state_.end));
            break;
        case Part::endHandle:
            if (callbacks_.setEnd) callbacks_.setEnd(trimtrack::keptEnd(t, state_.start, state_.duration));
            break;
        case Part::track:
            if (callbacks_.seek) callbacks_.seek(t);
            break;
        case Part::none: break;
    }
}

void RecordingTrimTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = partAt(event->position());
    if (dragging_ == Part::startHandle || dragging_ == Part::endHandle) focused_ = dragging_;
    // A press on a handle takes hold of it without moving it; one on the
    // track seeks at once.
    if (dragging_ == Part::track) dragTo(event->position().x());
    event->accept();
}

void RecordingTrimTimeline::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ != Part::none) dragTo(event->position().x());
    else showCursorFor(partAt(event->position()));
}

void RecordingTrimTimeline::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = Part::none;
    showCursorFor(partAt(event->position()));
}

void RecordingTrimTimeline::leaveEvent(QEvent* event) {
    if (dragging_ == Part::none) unsetCursor();
    QWidget::leaveEvent(event);
}

// The arrow keys step the handle last taken hold of by a second (Tab-like
// switching with Home/End); the same limits as a drag apply.
void RecordingTrimTimeline::keyPressEvent(QKeyEvent* event) {
    double step = 0;
    if (event->key() == Qt::Key_Left) step = -1;
    else if (event->key() == Qt::Key_Right) step = 1;
    else if (event->key() == Qt::Key_Home) focused_ = Part::startHandle;
    else if (event->key() == Qt::Key_End) focused_ = Part::endHandle;
    else return QWidget::keyPressEvent(event);
    if (step != 0) {
        if (focused_ == Part::endHandle && callbacks_.setEnd)
            callbacks_.setEnd(trimtrack::keptEnd(state_.end + step, state_.start, state_.duration));
        else if (focused_ == Part::startHandle && callbacks_.setStart)
            callbacks_.setStart(trimtrack::keptStart(state_.start + step, state_.end));
    }
    event->accept();
}

void RecordingTrimTimeline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = barWidth();
    const double d = state_.duration;
    auto xOf = [&](double t) { return kInset + trimtrack::xOf(t, w, d); };

    QColor hair = DadezTheme::hairline.resolve(this);
    QColor bar = hair;
    bar.setAlphaF(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(kInset, kBarTop, w, kBarHeight), 10, 10);

    // The recording's loudness, so the talk and the silences show where to cut.
    if (state_.envelope && !state_.envelope->levels.empty() && d > 0) {
        const auto& levels = state_.envelope->levels;
        const float loudest = *std::max_element(levels.begin(), levels.end());
        if (loudest > 0) {
            QColor ink = Studio::muted.resolve(this);
            ink.setAlphaF(0.55);
            p.setBrush(ink);
            const int columns = std::max(1, static_cast<int>(w / 3));
            for (int c = 0; c < columns; ++c) {
                const double from = d * c / columns, to = d * (c + 1) / columns;
                auto first = static_cast<std::size_t>(from / SpeechEnvelope::kWindowSeconds);
                auto last = static_cast<std::size_t>(to / SpeechEnvelope::kWindowSeconds);
                last = std::min(std::max(last, first + 1), levels.size());
                if (first >= last) break;
                const float peak = *std::max_element(levels.begin() + first, levels.begin() + last);
                const double h = std::max(1.0, (kBarHeight - 12) * std::sqrt(peak / loudest));
                p.drawRect(QRectF(kInset + w * c / columns, kBarTop + (kBarHeight - h) / 2, 2, h));
            }
        }
    }

    QColor brand = DadezTheme::brand.resolve(this);
    QColor keptFill = brand;
    keptFill.setAlphaF(0.17);
    const QRectF kept(xOf(state_.start), kBarTop, std::max(xOf(state_.end) - xOf(state_.start), 1.0), kBarHeight);
    p.setBrush(keptFill);
    p.setPen(QPen(brand, 2));
    p.drawRoundedRect(kept.adjusted(1, 1, -1, -1), 8, 8);

    p.setPen(Qt::NoPen);
    p.setBrush(hair);
    for (int i = 0; i <= 4; ++i) p.drawRect(QRectF(kInset + w * i * 0.25, 86, 1, 9));

    const QColor handleFill = DadezTheme::fill.resolve(this);
    for (double t : {state_.start, state_.end}) {
        const QRectF handle(xOf(t) - kHandleWidth / 2, kHandleTop, kHandleWidth, kHandleHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(handleFill);
        p.drawRoundedRect(handle, 5, 5);
        p.setPen(QPen(Qt::white, 1.5));
        for (int line = -1; line <= 1; ++line) {
            const double y = handle.center().y() + line * 3.5;
            p.drawLine(QPointF(handle.center().x() - 3, y), QPointF(handle.center().x() + 3, y));
        }
    }

    const QColor ink = Studio::ink.resolve(this);
    const double px = xOf(state_.position);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPainterPath triangle;
    triangle.moveTo(px - 5, 5);
    triangle.lineTo(px + 5, 5);
    triangle.lineTo(px, 13);
    triangle.closeSubpath();
    p.drawPath(triangle);
    p.drawRect(QRectF(px - 1, 13, 2, 65));
}

}  // namespace vd::app::workspace
