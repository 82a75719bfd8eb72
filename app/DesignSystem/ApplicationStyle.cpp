/*
 * Replaces Fusion's scroll bars and passes other controls on to the base style. subControlRect()
 * works out the handle and the page areas around it, and drawComplexControl() paints the handle at
 * that same place, so what is drawn and what the mouse hits agree. The option carries the bar's
 * range, position and state; the style keeps none of its own.
 */
#include "app/DesignSystem/ApplicationStyle.hpp"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

ApplicationStyle::ApplicationStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int ApplicationStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent) return kScrollBarExtent;
    if (metric == PM_ScrollBarSliderMin) return 24;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect ApplicationStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                       const QWidget* widget) const {
    // The cast gives null for an option of another type, which then takes the base style's path.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, part, widget);
    const QRect r = bar->rect;
    const bool vertical = bar->orientation == Qt::Vertical;
    const int length = vertical ? r.height() : r.width();
    // Widened to 64 bits before subtracting: the ends of an int range can lie further apart than
    // an int holds.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    // Capped at the bar's length, because std::clamp needs its lower bound not to exceed the upper
    // one on a very short bar.
    const int minimum = std::min(length, pixelMetric(PM_ScrollBarSliderMin, option, widget));
    // The handle takes the page's share of the content: length 200, range 300 and page 100 give
    // 100 * 200 / 400 = 50. With no range it fills the bar.
    const int handle =
        range > 0 ? std::clamp(int(qint64(bar->pageStep) * length / (range + bar->pageStep)), minimum, length) : length;
    // The handle travels only over the length it leaves free: in that example, position 150 of 0
    // to 300 puts it at 75 of 150.
    const int at =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
    const auto span = [&](int from, int size) {
        return vertical ? QRect(r.x(), r.y() + from, r.width(), size) : QRect(r.x() + from, r.y(), size, r.height());
    };
    switch (part) {
        case SC_ScrollBarAddLine:
        case SC_ScrollBarSubLine: return {};
        case SC_ScrollBarGroove: return r;
        case SC_ScrollBarSlider: return span(at, handle);
        case SC_ScrollBarSubPage: return span(0, at);
        case SC_ScrollBarAddPage: return span(at + handle, length - at - handle);
        default: return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

void ApplicationStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                          const QWidget* widget) const {
    if (control != CC_ScrollBar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // Nothing to scroll: the bar's place shows what lies behind it.
    if (!bar || bar->maximum <= bar->minimum) return;
    QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    if (handle.isEmpty()) return;
    const bool vertical = bar->orientation == Qt::Vertical;
    handle = vertical ? handle.adjusted(2.5, 1, -2.5, -1) : handle.adjusted(1, 2.5, -1, -2.5);
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
    const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
    const AdaptiveColor& tone = active || pressed ? Studio::faint : Studio::dashed;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // Without a widget there is no appearance to resolve the tone for, so the option's palette
    // supplies the colour.
    painter->setBrush(widget ? tone.resolve(widget) : bar->palette.color(QPalette::Mid));
    const double radius = (vertical ? handle.width() : handle.height()) / 2;
    painter->drawRoundedRect(handle, radius, radius);
    painter->restore();
}

}  // namespace vd::app
