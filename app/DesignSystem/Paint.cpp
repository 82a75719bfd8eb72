/*
 * Provides shared drawing helpers for shapes, borders, elided text and faded layers, along with
 * cursor and clipping support. The drawing helpers restore the painter state they change, but
 * clipToRoundedAncestor leaves its clip in place for what the caller paints next. Dynamic
 * properties on the widgets carry the cursor mark and the clip radius, so no widget class has to
 * know another.
 */
#include "app/DesignSystem/Paint.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <algorithm>

namespace vd::app::paint {

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    // A radius of 14 in a rectangle 100 by 20 becomes 10; zero or less gives square corners.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) path.addRect(rect);
    else path.addRoundedRect(rect, r, r);
    return path;
}

void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& color) {
    if (color.alpha() == 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(rounded(rect, radius), color);
    p.restore();
}

void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& color, double width, bool dashed) {
    if (color.alpha() == 0 || width <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt counts dashes in pen widths, so dividing keeps them 4 long with gaps of 3: a width of 2
    // gives 2 and 1.5.
    if (dashed) pen.setDashPattern({4.0 / width, 3.0 / width});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double h = width / 2;
    // The pen is centred on the path, so the path moves in by half the width and its radius
    // shrinks as much to keep the corners concentric: radius 8 with width 2 gives 7.
    p.drawPath(rounded(rect.adjusted(h, h, -h, -h), std::max(0.0, radius - h)));
    p.restore();
}

void fillEllipse(QPainter& p, const QRectF& rect, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(rect);
    p.restore();
}

void strokeEllipseInside(QPainter& p, const QRectF& rect, const QColor& color, double width) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    const double h = width / 2;
    p.drawEllipse(rect.adjusted(h, h, -h, -h));
    p.restore();
}

void drawLine(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align, bool strikeOut) {
    p.save();
    QFont f = font;
    f.setStrikeOut(strikeOut);
    p.setFont(f);
    p.setPen(color);
    const QFontMetricsF fm(f);
    // The extra half unit keeps text that just fits from being elided over a rounding difference.
    const QString shown = fm.elidedText(text, Qt::ElideRight, rect.width() + 0.5);
    p.drawText(rect, int(align | Qt::TextSingleLine), shown);
    p.restore();
}

double textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

double lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

void paintFaded(QPainter& p, const QWidget* widget, double opacity, const std::function<void(QPainter&)>& draw) {
    if (opacity >= 1.0) {
        draw(p);
        return;
    }
    const qreal dpr = widget->devicePixelRatioF();
    // Sized in device pixels to stay sharp: a widget of 100 by 30 at ratio 1.5 gets 150 by 45.
    // With the ratio set below, DRAW still uses the widget's coordinates.
    QImage layer((QSizeF(widget->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        // Only the render hints are carried over; DRAW must set its own pen, font and transform.
        // The inner scope ends this painter before the layer is drawn.
        lp.setRenderHints(p.renderHints());
        draw(lp);
    }
    p.save();
    // Multiplied so that nested fades combine: 0.5 within 0.4 gives 0.2.
    p.setOpacity(p.opacity() * opacity);
    p.drawImage(QPointF(0, 0), layer);
    p.restore();
}

void markOwnsCursor(QWidget* widget) { widget->setProperty("vdOwnsCursor", true); }

bool ownsCursor(const QWidget* widget) { return widget->property("vdOwnsCursor").toBool(); }

void handWhileEnabled(QWidget* widget) {
    // Reads the state at the time of the call, so it must be called again after the widget is
    // enabled or disabled.
    if (widget->isEnabled()) widget->setCursor(Qt::PointingHandCursor);
    else widget->unsetCursor();
}

void clipToRoundedAncestor(QPainter& p, const QWidget* widget) {
    for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        const QVariant radius = w->property("vdClipRadius");
        if (!radius.isValid()) {
            // The search ends at the window, after the window's own property has been looked at.
            if (w->isWindow()) return;
            continue;
        }
        const QPoint offset = widget->mapTo(w, QPoint(0, 0));
        // The ancestor's rectangle is moved into the widget's coordinates: for a row 40 below the
        // ancestor's top it starts at -40.
        p.setClipPath(rounded(QRectF(w->rect()).translated(-offset), radius.toDouble()), Qt::IntersectClip);
        return;
    }
}

namespace {
class BorderOverlay : public QWidget {
public:
    BorderOverlay(QWidget* host, double radius, AdaptiveColor color) : QWidget(host), radius_(radius), color_(color) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(host->rect());
        host->installEventFilter(this);
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A child added later would be stacked above the border, so the overlay is raised again as
        // well as resized.
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
                                    event->type() == QEvent::LayoutRequest)) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        strokeInside(p, rect(), radius_, color_.resolve(this));
    }

private:
    double radius_;
    AdaptiveColor color_;
};
}  // namespace

// The host owns the overlay as its parent and must not be null; a second call adds another border
// instead of replacing the first.
void overlayBorder(QWidget* host, double radius, AdaptiveColor color) { new BorderOverlay(host, radius, color); }

}  // namespace vd::app::paint
