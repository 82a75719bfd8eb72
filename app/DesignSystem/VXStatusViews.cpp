/*
 * Draws the small status and priority marks of a work item, and labels that set wording beside
 * them. The glyph drawing sits in static paint functions taking a painter, a rectangle and a
 * context widget; the glyph widgets and the labels both call these, so a mark looks the same alone
 * or next to text. Labels measure the same text and font they later paint, so their size hints and
 * paint code have to change together. Colours are resolved while painting, not stored.
 */
#include "app/DesignSystem/VXStatusViews.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXColors.hpp"

namespace vd::app {
namespace {
// Used both when measuring a label and when placing its text; the two must agree or the wording no
// longer fits the hinted width.
constexpr double kLabelGap = 10;
QString statusText(const char* text) { return QCoreApplication::translate("VXStatusViews", text); }
}  // namespace

QPainterPath vxPie(const QRectF& rect, double fraction) {
    QPainterPath path;
    const QPointF c = rect.center();
    // Half the shorter side, so a rectangle that is not square gets a centred circle instead of an
    // ellipse.
    const double r = std::min(rect.width(), rect.height()) / 2;
    // Starting at the centre makes arcTo add a straight edge out to the arc's start; closeSubpath
    // later adds the edge back. A fraction of 0.6 sweeps -216 degrees.
    path.moveTo(c);
    // Qt's angles run counter-clockwise from three o'clock: start at 90°
    // (twelve o'clock) and sweep negatively (clockwise on screen).
    path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 90, -fraction * 360);
    path.closeSubpath();
    return path;
}

// ---- VXIdChip

VXIdChip::VXIdChip(const QString& text, bool isNew, QWidget* parent) : QWidget(parent), text_(text), isNew_(isNew) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tint alone would not reach a screen reader, so the new state is also put into the
    // accessible name. setNew has to rebuild it in the same way.
    setAccessibleName(isNew_ ? text_ + statusText(", new") : text_);
}

void VXIdChip::setNew(bool isNew) {
    isNew_ = isNew;
    setAccessibleName(isNew_ ? text_ + statusText(", new") : text_);
    // A repaint is enough: the text and font stay the same, so the size hint does not change.
    update();
}

QSize VXIdChip::sizeHint() const {
    const QFont f = Studio::mono(11, Studio::Weight::medium);
    // Leaves 7 pixels on each side of the text and 2 above and below. Rounding up keeps a
    // fractional text width from being clipped.
    return {int(std::ceil(paint::textWidth(f, text_) + 14)), int(std::ceil(paint::lineHeight(f) + 4))};
}

void VXIdChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    paint::fillRounded(p, r, 4, (isNew_ ? VXColors::newFill : VXColors::surface3).resolve(this));
    paint::strokeInside(p, r, 4, (isNew_ ? VXColors::newBorder : VXColors::borderStrong).resolve(this));
    p.setFont(Studio::mono(11, Studio::Weight::medium));
    p.setPen((isNew_ ? VXColors::newText : VXColors::mutedForeground).resolve(this));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// ---- VXStatusIcon

VXStatusIcon::VXStatusIcon(VXTaskStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setFixedSize(16, 16);
    setAccessibleName(title(status));
}

void VXStatusIcon::paint(QPainter& p, const QRectF& rect, VXTaskStatus status, const QWidget* context) {
    // Callers pass in their own painter, so the render hint and anything the drawing changes are
    // undone by the restore at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    const QRectF disc(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    switch (status) {
        case VXTaskStatus::todo:
            paint::strokeEllipseInside(p, disc, VXColors::mutedForeground.resolve(context), 2);
            break;
        case VXTaskStatus::inProgress:
            // The share is a fixed 0.6 for the in-progress look and does not measure the task's
            // progress. The ring is drawn after the pie so that its edge stays whole.
            p.fillPath(vxPie(disc, 0.6), VXColors::info.resolve(context));
            paint::strokeEllipseInside(p, disc, VXColors::info.resolve(context), 2);
            break;
        case VXTaskStatus::completed:
            paint::fillEllipse(p, disc, VXColors::success.resolve(context));
            drawSymbol(p, disc, QStringLiteral("checkmark"), 8, Studio::Weight::black, Qt::white);
            break;
        case VXTaskStatus::blocked:
            paint::fillEllipse(p, disc, VXColors::danger.resolve(context));
            paint::drawLine(p, disc, QStringLiteral("!"), Studio::font(11, Studio::Weight::bold), Qt::white,
                            Qt::AlignCenter);
            break;
    }
    p.restore();
}

void VXStatusIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), status_, this);
}

// ---- VXStatusLabel

VXStatusLabel::VXStatusLabel(VXTaskStatus status, std::optional<QString> label, double fontSize, QWidget* parent)
    : QWidget(parent), status_(status), label_(std::move(label)), fontSize_(fontSize) {
    // shownText reads status_ and label_, which the initializer list has already set.
    setAccessibleName(statusText("Status: ") + shownText());
}

// The fallback applies when no label was given. An empty string counts as given and is shown as
// such.
QString VXStatusLabel::shownText() const { return label_.value_or(title(status_)); }

QFont VXStatusLabel::textFont() const {
    // The weight depends on the status, so the text width does too; measuring and painting both go
    // through this function for that reason.
    return Studio::font(fontSize_, status_ == VXTaskStatus::todo ? Studio::Weight::regular : Studio::Weight::medium);
}

QColor VXStatusLabel::textColor() const { return statusTextColor(status_).resolve(this); }

QSize VXStatusLabel::sizeHint() const {
    // Text 50.3 wide gives 16 + 10 + 50.3 = 76.3, rounded up to 77. The height never drops below
    // the 16-pixel glyph.
    return {int(std::ceil(16 + kLabelGap + paint::textWidth(textFont(), shownText()))),
            int(std::ceil(std::max(16.0, paint::lineHeight(textFont()))))};
}

// Lets a layout squeeze the wording away while the glyph keeps its full width.
QSize VXStatusLabel::minimumSizeHint() const { return {16, sizeHint().height()}; }

void VXStatusLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double cy = height() / 2.0;
    VXStatusIcon::paint(p, QRectF(0, cy - 8, 16, 16), status_, this);
    paint::drawLine(p, QRectF(16 + kLabelGap, 0, width() - 16 - kLabelGap, height()), shownText(), textFont(),
                    textColor());
}

// ---- VXPriorityPill

VXPriorityPill::VXPriorityPill(VXPriority priority, QWidget* parent) : QWidget(parent), priority_(priority) {
    setFixedSize(18, 18);
    setAccessibleName(title(priority));
}

void VXPriorityPill::paint(QPainter& p, const QRectF& rect, VXPriority priority, const QWidget* context) {
    // Only the centre of rect matters: the pill stays 18 × 18 whatever size is passed, unlike the
    // status glyph, which scales its disc to the rectangle.
    const QRectF box(rect.center().x() - 9, rect.center().y() - 9, 18, 18);
    paint::fillRounded(p, box, 5, priorityPillColor(priority).resolve(context));
    const QColor glyph = priorityGlyphColor(priority).resolve(context);
    switch (priority) {
        case VXPriority::low:
            drawSymbol(p, box, QStringLiteral("chevron.down"), 9, Studio::Weight::heavy, glyph);
            break;
        case VXPriority::normal: drawSymbol(p, box, QStringLiteral("minus"), 9, Studio::Weight::heavy, glyph); break;
        case VXPriority::high: drawSymbol(p, box, QStringLiteral("chevron.up"), 9, Studio::Weight::heavy, glyph); break;
        case VXPriority::urgent:
            paint::drawLine(p, box, QStringLiteral("!!"), Studio::font(11, Studio::Weight::bold), glyph,
                            Qt::AlignCenter);
            break;
    }
}

void VXPriorityPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), priority_, this);
}

// ---- VXPriorityLabel

VXPriorityLabel::VXPriorityLabel(VXPriority priority, std::optional<QString> label, double fontSize, QWidget* parent)
    : QWidget(parent), priority_(priority), label_(std::move(label)), fontSize_(fontSize) {
    setAccessibleName(statusText("Priority: ") + shownText());
}

QString VXPriorityLabel::shownText() const { return label_.value_or(title(priority_)); }

QSize VXPriorityLabel::sizeHint() const {
    const QFont f = Studio::font(fontSize_);
    return {int(std::ceil(18 + kLabelGap + paint::textWidth(f, shownText()))),
            int(std::ceil(std::max(18.0, paint::lineHeight(f))))};
}

// As with the status label, the wording may be squeezed out but the pill may not.
QSize VXPriorityLabel::minimumSizeHint() const { return {18, sizeHint().height()}; }

void VXPriorityLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    VXPriorityPill::paint(p, QRectF(0, cy - 9, 18, 18), priority_, this);
    // The text starts at 28, after the pill and the gap, and gets the rest of the width.
    paint::drawLine(p, QRectF(18 + kLabelGap, 0, width() - 18 - kLabelGap, height()), shownText(),
                    Studio::font(fontSize_), VXColors::mutedForeground.resolve(this));
}

}  // namespace vd::app
