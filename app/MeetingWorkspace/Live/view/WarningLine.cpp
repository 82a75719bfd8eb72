/*
 * Draws one warning as a dot with a line of text, and takes clicks and focus only when its message
 * leads somewhere. setMessage keeps the words in the button's own text, which sizeHint measures
 * and paintEvent draws, so both follow the latest message.
 */
#include "app/MeetingWorkspace/Live/view/WarningLine.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include "app/DesignSystem/Studio.hpp"

namespace vd::app::workspace::live {
namespace {
constexpr double kDot = 7;
constexpr double kGap = 6;
}  // namespace

WarningLine::WarningLine(QWidget* parent) : QAbstractButton(parent) {
    setFont(Studio::font(12.5));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void WarningLine::setMessage(const QString& text, bool pressable) {
    setText(text);
    setAccessibleName(text);
    pressable_ = pressable;
    // A warning that leads nowhere lets clicks through and shows no hand.
    setAttribute(Qt::WA_TransparentForMouseEvents, !pressable);
    setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
    // The size hint depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize WarningLine::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up with a pixel to spare, so that the text is not elided at its own hint: an advance
    // of 80.3 gives 94 + 1 = 95, which leaves 82 for the text.
    return QSize(static_cast<int>(std::ceil(kDot + kGap + metrics.horizontalAdvance(text()))) + 1,
                 static_cast<int>(std::ceil(metrics.height())));
}

void WarningLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Studio::warnDot.resolve(this));
    painter.drawEllipse(QRectF(0, (height() - kDot) / 2, kDot, kDot));
    painter.setPen(Studio::warnInk.resolve(this));
    painter.setFont(font());
    const QRectF textRect(kDot + kGap, 0, width() - kDot - kGap, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
}

}  // namespace vd::app::workspace::live
