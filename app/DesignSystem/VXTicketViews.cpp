/*
 * Two small painted widgets, a status label and a dot with text, each measuring itself with the
 * same font it later paints with. Wording and colours for the label and colours for the dot come
 * from the shared vocabulary functions, so neither widget chooses them itself.
 */
#include "app/DesignSystem/VXTicketViews.hpp"

#include <QCoreApplication>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

VXTicketStatusPill::VXTicketStatusPill(VXTicketStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QCoreApplication::translate("VXTicketStatusPill", "Ticket status: ") + title(status_));
}

// Adds 10 of padding on each side and 3 above and below. The font must stay equal to the one in
// paintEvent, or the centred text no longer matches the box.
QSize VXTicketStatusPill::sizeHint() const {
    const QFont f = Studio::font(11.5, Studio::Weight::semibold);
    return {int(std::ceil(paint::textWidth(f, title(status_)) + 20)), int(std::ceil(paint::lineHeight(f) + 6))};
}

void VXTicketStatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillRounded(p, rect(), 4, ticketStatusFill(status_).resolve(this));
    paint::drawLine(p, rect(), title(status_), Studio::font(11.5, Studio::Weight::semibold),
                    ticketStatusTextColor(status_).resolve(this), Qt::AlignCenter);
}

VXSla::VXSla(const QString& text, VXSlaTone tone, QWidget* parent) : QWidget(parent), text_(text), tone_(tone) {
    setAccessibleName(text_);
}

// Dot of 7 plus a gap of 6, which is why the text is painted from x = 13.
QSize VXSla::sizeHint() const {
    const QFont f = Studio::font(12);
    return {int(std::ceil(7 + 6 + paint::textWidth(f, text_))), int(std::ceil(paint::lineHeight(f)))};
}

// The text may be squeezed away entirely, but the dot keeps its full width.
QSize VXSla::minimumSizeHint() const { return {7, sizeHint().height()}; }

void VXSla::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double cy = height() / 2.0;
    paint::fillEllipse(p, QRectF(0, cy - 3.5, 7, 7), slaDotColor(tone_).resolve(this));
    paint::drawLine(p, QRectF(13, 0, width() - 13, height()), text_, Studio::font(12),
                    slaTextColor(tone_).resolve(this));
}

}  // namespace vd::app
