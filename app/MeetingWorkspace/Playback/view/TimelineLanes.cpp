/*
 * Paints the timeline as a stack of rows, an optional topics strip, one lane for each voice and an
 * optional strip of moments, with the playhead across them. rows() fixes the order and rowRect()
 * the places, and painting, clicks and tooltips go through both, so what is drawn is also what is
 * hit. Blocks, chips and pins are computed by the shared rules in track coordinates, which start
 * at trackLeft(). Clicks and drags only report through the label and seek callbacks; the playhead
 * moves when the clock says so.
 */
#include "app/MeetingWorkspace/Playback/view/TimelineLanes.hpp"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>
#include <optional>
#include <utility>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"

namespace vd::app::workspace {

namespace rules = playback_rules;

namespace {
constexpr double kTimeColumn = 44;
constexpr double kStripHeight = 16;
}  // namespace

// The parent both owns the button and supplies the look in which its colour is resolved.
QPushButton* makeFoldButton(QWidget* parent) {
    auto* button = new PointerButton(parent);
    button->setFlat(true);
    button->setFont(Studio::font(11.5, Studio::Weight::medium));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                              .arg(Studio::accent.resolve(parent).name()));
    return button;
}

TimelineLanes::TimelineLanes(Look look, QWidget* parent) : QWidget(parent), look_(look) {
    setMouseTracking(true);
    // The height is fixed to sizeHint(), which depends on the content, so setContent() must
    // announce each change of it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TimelineLanes::setContent(Content content) {
    // Compared before the new content is moved in. Only the number of lanes and the presence of a
    // strip change the height: going from three pins to five needs a repaint but no new layout.
    const bool resized = content.lanes.size() != content_.lanes.size() ||
                         content.topics.empty() != content_.topics.empty() ||
                         content.pins.empty() != content_.pins.empty();
    content_ = std::move(content);
    if (resized) updateGeometry();
    update();
}

void TimelineLanes::setClock(PlaybackClock* clock) {
    // The old clock's connection goes first, or two clocks would repaint the lanes. On the first
    // call the handle is still empty and disconnecting it does nothing. A null clock is allowed
    // and leaves the lanes without a playhead.
    disconnect(clockWatch_);
    clock_ = clock;
    if (clock_) clockWatch_ = connect(clock_, &PlaybackClock::progressChanged, this, qOverload<>(&QWidget::update));
    update();
}

// With topics, two lanes and pins the rows are 0 topics, 1 and 2 lanes, 3 pins; without topics the
// lanes start at row 0. laneRow() repeats this order, so change both together.
std::vector<TimelineLanes::Row> TimelineLanes::rows() const {
    std::vector<Row> out;
    if (!content_.topics.empty()) out.push_back({RowKind::topics});
    for (int i = 0; i < static_cast<int>(content_.lanes.size()); ++i) out.push_back({RowKind::lane, i});
    if (!content_.pins.empty()) out.push_back({RowKind::pins});
    return out;
}

double TimelineLanes::rowHeight(RowKind kind) const {
    if (kind != RowKind::lane) return kStripHeight;
    // The name's line is taller than a live lane's 12-point track.
    return std::max(look_.laneHeight, 16.0);
}

// Adds up the heights and gaps of the rows above. With a spacing of 6 and a topics strip, the
// first lane starts at 16 + 6 = 22. A row that does not exist gives an empty rectangle.
QRectF TimelineLanes::rowRect(int row) const {
    const auto all = rows();
    double y = 0;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        const double h = rowHeight(all[static_cast<std::size_t>(i)].kind);
        if (i == row) return {0, y, static_cast<double>(width()), h};
        y += h + look_.spacing;
    }
    return {};
}

int TimelineLanes::laneRow(int lane) const { return (content_.topics.empty() ? 0 : 1) + lane; }

// Gives -1 below the last row and in the gaps between rows, so a click there hits nothing. The x
// of 1 is merely a point inside the row, as rows span the full width.
int TimelineLanes::rowAt(double y) const {
    const auto all = rows();
    for (int i = 0; i < static_cast<int>(all.size()); ++i)
        if (rowRect(i).contains(QPointF(1, y))) return i;
    return -1;
}

double TimelineLanes::trackLeft() const { return rules::kTimelineOrigin; }

double TimelineLanes::trackWidth() const {
    const double right = look_.timeColumn ? kTimeColumn + rules::kColumnGap : 0;
    // Kept at 1 or more, so that a very narrow widget gives the rules no zero or negative width.
    return std::max(width() - trackLeft() - right, 1.0);
}

QRectF TimelineLanes::playheadRect() const {
    const auto extent = rules::playhead(trackLeft(), trackWidth(), clock_ ? clock_->progress() : 0);
    return {extent.x, 0, extent.width, static_cast<double>(height())};
}

// There is one gap fewer than there are rows: topics and two lanes of height 20 with a spacing of
// 6 make 16 + 20 + 20 + 2 × 6 = 68. The sum is rounded up so the last row is not cut.
QSize TimelineLanes::sizeHint() const {
    const auto all = rows();
    double h = 0;
    for (const Row& row : all) h += rowHeight(row.kind);
    if (!all.empty()) h += look_.spacing * static_cast<double>(all.size() - 1);
    return {420, static_cast<int>(std::ceil(h))};
}

QSize TimelineLanes::minimumSizeHint() const {
    return {static_cast<int>(rules::kTimelineOrigin) + 60, sizeHint().height()};
}

void TimelineLanes::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double left = trackLeft();
    const double w = trackWidth();
    const auto all = rows();
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        const Row row = all[static_cast<std::size_t>(i)];
        const QRectF r = rowRect(i);
        if (row.kind == RowKind::topics || row.kind == RowKind::pins) {
            p.setFont(Studio::font(11.5, Studio::Weight::medium));
            p.setPen(Studio::muted.resolve(this));
            p.drawText(QRectF(0, r.y(), rules::kLabelColumn, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       row.kind == RowKind::topics ? QStringLiteral("Topics") : QStringLiteral("Moments"));
        }
        if (row.kind == RowKind::topics) {
            p.setFont(Studio::font(10.5, Studio::Weight::medium));
            for (std::size_t t = 0; t < content_.topics.size(); ++t) {
                // The chip is measured from the track's start, so the left edge is added only for
                // drawing; the clicks subtract it instead.
                const auto chip = rules::topicChip(content_.topics[t], w);
                const QRectF box(left + chip.x, r.y(), chip.width, kStripHeight);
                QPainterPath path;
                path.addRoundedRect(box, 4, 4);
                // Neighbouring chips alternate between two fills, so that touching ones can still
                // be told apart.
                p.fillPath(path, (t % 2 ? Studio::soft : Studio::chip).resolve(this));
                p.setPen(Studio::ink2.resolve(this));
                const QRectF text = box.adjusted(5, 0, -5, 0);
                p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                           p.fontMetrics().elidedText(QString::fromStdString(content_.topics[t].title), Qt::ElideRight,
                                                      static_cast<int>(text.width())));
            }
        } else if (row.kind == RowKind::pins) {
            const double mid = r.center().y();
            p.fillRect(QRectF(left, mid - 0.5, w, 1), Studio::hairlineSoft.resolve(this));
            for (const auto& pin : content_.pins) {
                const auto frame = rules::pinFrame(pin.fraction, w);
                // The marker's centre is 8 points in from the left of its frame, the same frame
                // that clicks and tooltips test.
                const QPointF c(left + frame.x + 8, mid);
                p.setPen(Qt::NoPen);
                if (pin.kind == timeline::Pin::Kind::decision) {
                    // A decision is a 9-point square turned into a diamond, any other pin a circle
                    // 9 points wide. The saved state undoes the shift and the turn, which would
                    // otherwise carry over to everything drawn after it.
                    p.save();
                    p.translate(c);
                    p.rotate(45);
                    QPainterPath path;
                    path.addRoundedRect(QRectF(-4.5, -4.5, 9, 9), 2, 2);
                    p.fillPath(path, VXColors::gold.resolve(this));
                    p.restore();
                } else {
                    p.setBrush(VXColors::primary.resolve(this));
                    p.drawEllipse(c, 4.5, 4.5);
                }
            }
        } else {
            const auto& lane = content_.lanes[static_cast<std::size_t>(row.lane)];
            const bool folded = rules::isFolded(lane);
            // A folded lane is drawn faint and its id is never passed to the colour callback,
            // which may also be missing.
            const QColor c = folded || !content_.color ? Studio::faint.resolve(this) : content_.color(lane.id);
            const bool talking = look_.marksTalking && rules::isTalking(lane, content_.speakingKey);
            const bool focused = content_.focusedKey && *content_.focusedKey == lane.id;
            // Lanes are dimmed only while some lane has the focus; with no focus all are at full
            // strength.
            const bool dimmed = content_.focusedKey && !focused;
            const QPointF dot(4, r.center().y());
            p.setPen(Qt::NoPen);
            // The ring is drawn first and the dot over it, leaving a pale edge of 2 points (radius
            // 6 against 4).
            if (talking) {
                QColor ring = c;
                ring.setAlphaF(0.45f);
                p.setBrush(ring);
                p.drawEllipse(dot, 6, 6);
            }
            p.setBrush(c);
            p.drawEllipse(dot, 4, 4);
            p.setFont(Studio::font(12, talking ? Studio::Weight::bold : Studio::Weight::semibold));
            p.setPen((focused ? Studio::accent : Studio::ink2).resolve(this));
            const QRectF name(14, r.y(), rules::kLabelColumn - 14, r.height());
            p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(QString::fromStdString(lane.name), Qt::ElideRight,
                                                  static_cast<int>(name.width())));
            p.save();
            // The dimming covers the track and its blocks only. The name is drawn before it and
            // the time after the state is restored, so both stay readable.
            p.setOpacity(dimmed ? 0.35 : 1);
            // A look that marks talking centres its track, as the row can be taller than the lane:
            // a 12-point lane in a 16-point row starts 2 points down.
            const double top = look_.marksTalking ? r.center().y() - look_.laneHeight / 2 : r.y();
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(left, top, w, look_.blockHeight), look_.blockHeight / 2,
                                   look_.blockHeight / 2);
            p.fillPath(capsule, Studio::chip.resolve(this));
            // Turns closer than half a pixel are one shape on screen, and a
            // shape too narrow for its rounded corners is a plain bar: a long
            // meeting's thousands of turns cost a few hundred fills.
            std::optional<std::pair<double, double>> run;  // x, end
            // Draws the run gathered so far; before the first turn there is none and it does
            // nothing.
            const auto fill = [&] {
                if (!run) return;
                const QRectF box(left + run->first, top, run->second - run->first, look_.blockHeight);
                if (box.width() < 6) {
                    p.fillRect(box, c);
                    return;
                }
                QPainterPath path;
                path.addRoundedRect(box, 3, 3);
                p.fillPath(path, c);
            };
            for (const auto& span : lane.segments) {
                const auto block = rules::laneBlock(span, w);
                // With a run from 10 to 12, a block at 12.4 that is 3 wide extends it to 15.4,
                // while one at 12.6 starts a new run. A block that starts left of the run also
                // starts a new one, so turns out of order are still drawn. The larger end is kept,
                // so a short turn inside a long one does not shorten it.
                if (run && block.x >= run->first && block.x <= run->second + 0.5) {
                    run->second = std::max(run->second, block.x + block.width);
                    continue;
                }
                fill();
                run = std::pair{block.x, block.x + block.width};
            }
            // The loop draws a run only when the next one begins, so the last is still waiting
            // here.
            fill();
            p.restore();
            if (look_.timeColumn) {
                p.setFont(Studio::mono(11));
                p.setPen(Studio::muted.resolve(this));
                p.drawText(QRectF(width() - kTimeColumn, r.y(), kTimeColumn, r.height()),
                           Qt::AlignRight | Qt::AlignVCenter, clockLabel(lane.seconds));
            }
        }
    }
    // Drawn last, so that it lies over every row.
    if (clock_ && !all.empty()) {
        QPainterPath line;
        line.addRoundedRect(playheadRect(), 1.5, 1.5);
        p.fillPath(line, Studio::ink.resolve(this));
    }
}

// What a left click does depends on the row and side: on a lane's name it reports the lane, on a
// lane's track it seeks to that point if the look scrubs, and on a chip or marker it seeks to that
// item. The space between names and track does nothing.
void TimelineLanes::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    const int row = rowAt(at.y());
    if (row < 0) return;
    const Row r = rows()[static_cast<std::size_t>(row)];
    const double left = trackLeft();
    const double w = trackWidth();
    if (r.kind == RowKind::lane && at.x() < rules::kLabelColumn) {
        if (onLabel_) onLabel_(content_.lanes[static_cast<std::size_t>(r.lane)]);
        return;
    }
    if (at.x() < left || !onSeek_) return;
    const double x = at.x() - left;
    if (r.kind == RowKind::lane && look_.scrubs) {
        // Set before the first seek, and from then on each move seeks as well until the button is
        // released.
        scrubbing_ = true;
        onSeek_(rules::trackFraction(x, w));
    } else if (r.kind == RowKind::topics) {
        for (const auto& topic : content_.topics) {
            const auto chip = rules::topicChip(topic, w);
            // Seeks to the topic's start, not to the point clicked. The right edge is left out, so
            // where two chips touch the point belongs to the later one.
            if (x >= chip.x && x < chip.x + chip.width) return onSeek_(topic.start);
        }
    } else if (r.kind == RowKind::pins) {
        // The later marker lies on top.
        for (auto it = content_.pins.rbegin(); it != content_.pins.rend(); ++it) {
            const auto frame = rules::pinFrame(it->fraction, w);
            if (x >= frame.x && x < frame.x + frame.width) return onSeek_(it->fraction);
        }
    }
}

void TimelineLanes::mouseMoveEvent(QMouseEvent* event) {
    // Neither the row nor the track's bounds are checked: Qt keeps sending the moves here while
    // the button is held, so a drag may leave the lane and still seek. The fraction can therefore
    // be asked for an x outside the track.
    if (scrubbing_ && onSeek_) onSeek_(rules::trackFraction(event->position().x() - trackLeft(), trackWidth()));
}

void TimelineLanes::mouseReleaseEvent(QMouseEvent*) { scrubbing_ = false; }

// Follows the same hit tests as a click, but a lane answers only over its name, and its track has
// no tooltip. An empty text means there is nothing to show.
QString TimelineLanes::tooltipAt(const QPointF& at) const {
    const int row = rowAt(at.y());
    if (row < 0) return {};
    const Row r = rows()[static_cast<std::size_t>(row)];
    const double x = at.x() - trackLeft();
    const double w = trackWidth();
    if (r.kind == RowKind::lane) {
        if (at.x() >= rules::kLabelColumn) return {};
        const auto& lane = content_.lanes[static_cast<std::size_t>(r.lane)];
        if (look_.marksTalking) return rules::liveLaneTooltip(lane, rules::isTalking(lane, content_.speakingKey));
        return rules::cardLaneTooltip(lane);
    }
    if (r.kind == RowKind::topics) {
        for (const auto& topic : content_.topics) {
            const auto chip = rules::topicChip(topic, w);
            if (x >= chip.x && x < chip.x + chip.width) return rules::topicTooltip(topic);
        }
    } else {
        // Searched from the last pin back, as for a click, so the text belongs to the marker on
        // top.
        for (auto it = content_.pins.rbegin(); it != content_.pins.rend(); ++it) {
            const auto frame = rules::pinFrame(it->fraction, w);
            if (x >= frame.x && x < frame.x + frame.width) return rules::pinText(*it);
        }
    }
    return {};
}

bool TimelineLanes::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = tooltipAt(help->pos());
        // An empty text hides the tooltip at once, so that one from another item does not stay up.
        // Returning true ends the handling here, and QWidget gets all other events.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

}  // namespace vd::app::workspace
