/*
 * Draws the rounded pill surface, the bar that drains along its bottom and the buttons that sit on
 * it, and measures text for labels. The pill works out its colours and radius at each paint, so
 * changing the error flag only needs a repaint. The bar stores no progress: its timer merely asks
 * for repaints, and the fraction is computed from a clock started in the constructor.
 */
#include "app/DesignSystem/HUDPillView.hpp"

#include <QFontMetricsF>
#include <cmath>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

int textWidth(const QFont& font, const QString& text) {
    // Rounded up because widget widths are whole numbers: an advance of 41.2 gives 42, while 41
    // would cut into the last glyph.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString fittedText(const QFont& font, const QString& text, int width) {
    if (textWidth(font, text) <= width) return text;
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
}

namespace HUDPalette {
QColor ink() { return QColor(242, 244, 248); }
QColor todo() { return QColor(154, 166, 255); }
QColor errorFill() {
    QColor c(58, 20, 24);
    c.setAlphaF(0.97f);
    return c;
}
QColor brand() { return QColor::fromRgbF(0.29f, 0.23f, 1.0f); }
}  // namespace HUDPalette

// ---------------------------------------------------------------- pill

HUDPillView::HUDPillView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void HUDPillView::setErrorTint(bool tint) {
    errorTint_ = tint;
    update();
}

// A pill 40 high gets 20, fully round ends; one 80 high gets 28 and keeps straight sides.
double HUDPillView::cornerRadius() const { return cornerRadiusOverride.value_or(std::min(height() / 2.0, 28.0)); }

QColor HUDPillView::fillColor() const {
    return errorTint_ ? HUDPalette::errorFill() : DadezStyle::surface.resolve(Appearance::dark);
}

QColor HUDPillView::edgeColor() const {
    if (!errorTint_) return DadezStyle::surfaceEdge.resolve(Appearance::dark);
    QColor c = DadezStyle::record.resolve(Appearance::dark);
    c.setAlphaF(0.55f);
    return c;
}

void HUDPillView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset puts the 1-wide edge line wholly inside the widget; without it the outer
    // half would be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Clamped again because an override may be any number and the inset rectangle is one unit
    // smaller: at height 40 the radius 20 becomes 19.5.
    const double radius = std::min(cornerRadius(), std::min(r.width(), r.height()) / 2);
    p.setPen(QPen(edgeColor(), 1));
    p.setBrush(fillColor());
    p.drawRoundedRect(r, radius, radius);
}

// ---------------------------------------------------------------- timer bar

TimerBar::TimerBar(QWidget* pill, int width, int lifetimeMs)
    : QWidget(pill), lifetimeMs_(lifetimeMs), tick_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The position is taken from the pill's height at this moment, so the pill must already have
    // its final size: a height of 60 puts the top at 52.
    setGeometry(16, pill->height() - 6 - 2, std::max(width, 0), 3);
    clock_.start();
    tick_->setInterval(33);
    connect(tick_, &QTimer::timeout, this, [this] {
        update();
        if (fraction() <= 0) tick_->stop();  // holds its end state
    });
    tick_->start();
    show();
}

double TimerBar::fraction() const {
    // A lifetime of zero or less counts as already over, which also keeps the division below
    // defined.
    if (lifetimeMs_ <= 0) return 0;
    // 1500 ms into a lifetime of 4000 gives 0.625; the clamp holds 0 when a paint comes after the
    // end.
    return std::clamp(1.0 - static_cast<double>(clock_.elapsed()) / lifetimeMs_, 0.0, 1.0);
}

void TimerBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c(255, 255, 255);
    c.setAlphaF(0.28f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0, 0.25, width() * fraction(), 2.5), 1.25, 1.25);
}

// ---------------------------------------------------------------- buttons

PointerButton* pillButton(const QString& title, bool prominent, int height, int minimumWidth, QWidget* parent) {
    auto* button = new PointerButton(literalAmpersands(title), parent);
    button->setFont(Studio::font(11, Studio::Weight::semibold));
    // Clicking or tabbing never moves the keyboard focus to the button.
    button->setFocusPolicy(Qt::NoFocus);
    const QString fill = prominent ? HUDPalette::brand().name() : QStringLiteral("rgba(255, 255, 255, 31)");
    const QString ink = prominent ? QStringLiteral("white") : HUDPalette::ink().name();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px;"
                                         " padding: 0 10px; }")
                              .arg(fill, ink));
    // Measured after the font is set. The 20 added below covers the style sheet's padding of 10 on
    // both sides: a title 52 wide with a minimum of 60 gives 72.
    const int natural = button->fontMetrics().horizontalAdvance(title);
    button->setFixedHeight(height);
    button->setMinimumWidth(std::max(natural + 20, minimumWidth));
    return button;
}

}  // namespace vd::app
