/*
 * Paints the trim track and turns mouse, keyboard and screen reader input into requested times. No
 * input changes the shown times directly: a new handle time is limited by trimtrack::keptStart or
 * keptEnd and passed to a callback, and the picture changes when the host answers with setState.
 * Painting, hit testing and dragging share one mapping between seconds and pixels, offset by
 * kInset. The accessibility classes read the same state and step through setHandle, so they obey
 * the limits of a drag.
 */
#include "app/MeetingWorkspace/Trim/view/RecordingTrimTimeline.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Trim/TrimTrack.hpp"

namespace vd::app::workspace {

namespace {

// Vertical layout in widget pixels: the bar spans 16 to 82 and a handle 12 to 86, so a handle
// sticks out 4 pixels above and below the bar.
constexpr double kBarTop = 16;
constexpr double kBarHeight = 66;
constexpr double kSeekHeight = 88;
constexpr double kHandleTop = 12;
constexpr double kHandleWidth = 16;
constexpr double kHandleHeight = 74;
constexpr double kHandleReach = 5;  // extra hit area on each side

using Part = RecordingTrimTimeline::Part;

// A handle's time as a screen reader reads and steps it: hh:mm:ss, a
// second a step, limited as a drag is.
class HandleValue : public QAccessibleValueInterface {
public:
    explicit HandleValue(RecordingTrimTimeline* track) : track_(track) {}
    virtual ~HandleValue() = default;

    QVariant currentValue() const override { return seconds(); }
    // A variant that holds no number converts to 0, so it asks for time 0 and is then limited like
    // any other value.
    void setCurrentValue(const QVariant& value) override {
        if (track_) track_->setHandle(part(), value.toDouble());
    }
    // The whole duration is reported for both handles, not the narrower range the other handle
    // leaves; setHandle applies that. A negative duration reads as 0.
    QVariant maximumValue() const override { return track_ ? std::max(track_->state().duration, 0.0) : 0.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }

    // Increase and Decrease, while the track takes input.
    QStringList stepActions() const {
        if (!track_ || !track_->isEnabled()) return {};
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    // Steps by a second; false for any other action.
    bool step(const QString& action) {
        // stepActions is empty when the track is gone or disabled, so passing this test also
        // guarantees that track_ can be used below.
        if (!stepActions().contains(action)) return false;
        const double by = action == QAccessibleActionInterface::increaseAction() ? 1 : -1;
        // The step counts from the state last given by the host: a start at 12.4 asks for 13.4.
        // Until the host calls setState, a second step asks for 13.4 again.
        track_->setHandle(part(), seconds() + by);
        return true;
    }

protected:
    // Which handle is meant: fixed for a handle's own interface, but changing with the keyboard
    // choice for the group.
    virtual Part part() const = 0;
    double seconds() const {
        if (!track_) return 0;
        return part() == Part::endHandle ? track_->state().end : track_->state().start;
    }
    // Becomes null when the widget is destroyed, since an assistive client may still hold an
    // interface then; hence the null checks before its use.
    QPointer<RecordingTrimTimeline> track_;
};

// One handle: a slider named for its end of the kept range.
class HandleAccessible : public QAccessibleInterface, public HandleValue, public QAccessibleActionInterface {
public:
    HandleAccessible(RecordingTrimTimeline* track, Part part) : HandleValue(track), part_(part) {}

    bool isValid() const override { return track_ != nullptr; }
    // A handle is a painted area, not a QObject, so Qt can't find its interface by object; the
    // group registers it and finds it by id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return track_ ? track_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return track_ ? QAccessible::queryAccessibleInterface(track_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return part_ == Part::startHandle ? QStringLiteral("Start of kept audio")
                                              : QStringLiteral("End of kept audio");
        if (t == QAccessible::Value) return timerLabel(seconds());
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!track_) return {};
        // The hit rectangle is fractional and is rounded outwards to cover all of it: x from 20.5
        // to 46.5 becomes 20 to 47. Qt expects screen coordinates here, hence the mapping that
        // follows.
        const QRect local = track_->handleRect(seconds()).toAlignedRect();
        return QRect(track_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!track_ || !track_->isVisible()) s.invisible = true;
        if (track_ && !track_->isEnabled()) s.disabled = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // With several base classes, each base may sit at its own address. The cast must come
        // before the conversion to void*, or the caller would use the wrong part of the object.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return stepActions(); }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& action) override { step(action); }

protected:
    Part part() const override { return part_; }

private:
    Part part_;
};

// The track as one group holding its two handles; focused, it reads and
// steps the handle the arrow keys step.
class TrackAccessible : public QAccessibleWidget, public HandleValue {
public:
    explicit TrackAccessible(RecordingTrimTimeline* track)
        : QAccessibleWidget(track, QAccessible::Grouping), HandleValue(track) {
        // The order fixes the child indexes: 0 is the start handle, 1 the end handle. Registering
        // hands ownership to Qt's accessibility cache, so just the ids are kept.
        for (Part part : {Part::startHandle, Part::endHandle})
            handles_.push_back(QAccessible::registerAccessibleInterface(new HandleAccessible(track, part)));
    }
    ~TrackAccessible() override {
        // The cache owns the handle interfaces, so they are deleted through it; otherwise they
        // would stay registered after their group is gone.
        for (QAccessible::Id id : handles_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return static_cast<int>(handles_.size()); }
    QAccessibleInterface* child(int index) const override {
        // The range is checked while the index is still signed; a negative one would turn into a
        // huge std::size_t.
        if (index < 0 || index >= childCount()) return nullptr;
        return QAccessible::accessibleInterface(handles_[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < handles_.size(); ++i)
            if (QAccessible::accessibleInterface(handles_[i]) == child) return static_cast<int>(i);
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return timerLabel(seconds());
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Adds the value interface to those of QAccessibleWidget. The action interface comes from
        // the base class, whose calls reach the overrides below.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() + stepActions(); }
    void doAction(const QString& action) override {
        // Increase and decrease are tried first; what step refuses, such as setting the focus,
        // goes to the widget's own handling.
        if (!step(action)) QAccessibleWidget::doAction(action);
    }

protected:
    // Asked afresh on each call, so Home, End or taking hold of a handle changes which time the
    // group reads and steps.
    Part part() const override { return track_ ? track_->keyHandle() : Part::startHandle; }

private:
    std::vector<QAccessible::Id> handles_;
};

// Qt offers objects of other classes here too; null leaves them to other factories.
QAccessibleInterface* trackFactory(const QString&, QObject* object) {
    if (auto* track = qobject_cast<RecordingTrimTimeline*>(object)) return new TrackAccessible(track);
    return nullptr;
}

}  // namespace

using trimtrack::kInset;

RecordingTrimTimeline::RecordingTrimTimeline(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
    // Before anything is said about the track (its name): its face is made then.
    static const bool faced = [] {
        // Runs once per process, in the initialiser of the static, however many tracks are made.
        QAccessible::installFactory(trackFactory);
        return true;
    }();
    (void)faced;
    setFixedHeight(static_cast<int>(trimtrack::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, moves with no button held would not arrive and the cursor could not change
    // on hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Kept audio"));
}

// Moves nothing by itself: the limited time goes to the host. A part that is not a handle, or a
// callback that was not set, makes this do nothing.
void RecordingTrimTimeline::setHandle(Part handle, double v) {
    if (handle == Part::startHandle && callbacks_.setStart) callbacks_.setStart(trimtrack::keptStart(v, state_.end));
    else if (handle == Part::endHandle && callbacks_.setEnd)
        callbacks_.setEnd(trimtrack::keptEnd(v, state_.start, state_.duration));
}

QSize RecordingTrimTimeline::sizeHint() const { return {660, static_cast<int>(trimtrack::kHeight)}; }

void RecordingTrimTimeline::setState(const State& state) {
    // The envelope is copied as a bare pointer and read on later paints, so the host must keep it
    // alive until it sets a state without it.
    state_ = state;
    update();
}

double RecordingTrimTimeline::barWidth() const { return trimtrack::barWidth(width()); }

QRectF RecordingTrimTimeline::handleRect(double time) const {
    const double x = kInset + trimtrack::xOf(time, barWidth(), state_.duration);
    // Half the handle plus the extra reach, 8 + 5 = 13, so the hit area is 26 pixels wide around a
    // 16-pixel handle.
    const double reach = kHandleWidth / 2 + kHandleReach;
    return {x - reach, kHandleTop, 2 * reach, kHandleHeight};
}

RecordingTrimTimeline::Part RecordingTrimTimeline::partAt(const QPointF& point) const {
    // Handles go before the track because they lie over it, and their hit areas reach past the
    // bar's ends. With start and end at the same time, the end handle is taken.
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
    // Widget x becomes bar x before it is turned into a time. No grab offset is kept, so the first
    // move of a drag brings the handle's centre under the pointer, within the limits.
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
    // Decided once per press and kept until release, so a drag goes on when the pointer leaves the
    // handle or crosses the other one.
    dragging_ = partAt(event->position());
    // A press on the track leaves the arrow keys with the handle they had.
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
    // During a drag the pointer may leave the widget while still holding the handle, so the drag
    // cursor stays.
    if (dragging_ == Part::none) unsetCursor();
    QWidget::leaveEvent(event);
}

// The arrow keys step the handle last taken hold of by a second (Tab-like
// switching with Home/End); the same limits as a drag apply.
void RecordingTrimTimeline::keyPressEvent(QKeyEvent* event) {
    // Stays 0 for Home and End, which choose a handle without moving it.
    double step = 0;
    if (event->key() == Qt::Key_Left) step = -1;
    else if (event->key() == Qt::Key_Right) step = 1;
    else if (event->key() == Qt::Key_Home) focused_ = Part::startHandle;
    else if (event->key() == Qt::Key_End) focused_ = Part::endHandle;
    else return QWidget::keyPressEvent(event);
    if (step != 0) setHandle(focused_, (focused_ == Part::endHandle ? state_.end : state_.start) + step);
    event->accept();
}

// Paints from back to front: bar, loudness, kept range, ticks, handles, playhead. Changing the
// order changes what covers what.
void RecordingTrimTimeline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = barWidth();
    const double d = state_.duration;
    auto xOf = [&](double t) { return kInset + trimtrack::xOf(t, w, d); };

    QColor hair = DadezTheme::hairline.resolve(this);
    QColor bar = hair;
    // Set on a copy, because the ticks below use the hairline colour without this alpha.
    bar.setAlphaF(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(kInset, kBarTop, w, kBarHeight), 10, 10);

    // The recording's loudness, so the talk and the silences show where to cut.
    if (state_.envelope && !state_.envelope->levels.empty() && d > 0) {
        const auto& levels = state_.envelope->levels;
        const float loudest = *std::max_element(levels.begin(), levels.end());
        // Levels are drawn relative to the loudest one; a wholly silent recording skips this,
        // which also avoids dividing by zero.
        if (loudest > 0) {
            QColor ink = Studio::muted.resolve(this);
            ink.setAlphaF(0.55);
            p.setBrush(ink);
            // One column per 3 pixels, drawn 2 wide to leave a gap: a 660-pixel bar gets 220. A
            // very narrow bar still gets one.
            const int columns = std::max(1, static_cast<int>(w / 3));
            for (int c = 0; c < columns; ++c) {
                const double from = d * c / columns, to = d * (c + 1) / columns;
                auto first = static_cast<std::size_t>(from / SpeechEnvelope::kWindowSeconds);
                auto last = static_cast<std::size_t>(to / SpeechEnvelope::kWindowSeconds);
                // Takes at least one window even where a column covers less time than that, and
                // stops at the end of the levels.
                last = std::min(std::max(last, first + 1), levels.size());
                // The levels may end before the recording does; the rest of the bar then stays
                // without columns.
                if (first >= last) break;
                const float peak = *std::max_element(levels.begin() + first, levels.begin() + last);
                // The square root lifts quiet passages: a quarter of the loudest level gives half
                // the full 54 pixels, 27. Silence still shows as a 1-pixel line.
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
    // Inset by 1 because the 2-pixel pen is centred on the outline; its outer edge then falls on
    // the range's bounds.
    p.drawRoundedRect(kept.adjusted(1, 1, -1, -1), 8, 8);

    p.setPen(Qt::NoPen);
    p.setBrush(hair);
    // Ticks at the quarters, both ends included: on a 660-pixel bar at 0, 165, 330, 495 and 660
    // from its left edge.
    for (int i = 0; i <= 4; ++i) p.drawRect(QRectF(kInset + w * i * 0.25, 86, 1, 9));

    const QColor handleFill = DadezTheme::fill.resolve(this);
    // The end handle is drawn second and so on top, which matches partAt testing it first.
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
    // The playhead is placed by its own time and may stand outside the kept range.
    const double px = xOf(state_.position);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPainterPath triangle;
    triangle.moveTo(px - 5, 5);
    triangle.lineTo(px + 5, 5);
    triangle.lineTo(px, 13);
    triangle.closeSubpath();
    p.drawPath(triangle);
    // The stem starts at y 13, where the triangle's tip ends, so the two join into one marker.
    p.drawRect(QRectF(px - 1, 13, 2, 65));
}

}  // namespace vd::app::workspace
