/*
 * Draws a button entirely by hand from two flags, hover and press, plus the kind and the titled or
 * glyph-only form settled at construction. Pointer events change the flags and ask for a repaint;
 * painting then works out fill, border and ink afresh from the current state, so no colour is
 * cached. The pointer handlers also call their QAbstractButton counterparts, and that base class
 * decides when a press and release count as a click, which runs the stored action.
 */
#include "app/DesignSystem/PanelButton.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PanelTrace.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app {
namespace {
constexpr AdaptiveColor kField = fixedColor(0x1A1E28);
constexpr AdaptiveColor kGlyphField = fixedColor(0x22262F);
constexpr double kTitleSize = 11.5;
constexpr double kImageGap = 4;

// Moves each colour channel of base towards with by level and keeps base's alpha, so a 12 % tint
// stays a 12 % tint when hovered or pressed. A red of 26 blended 0.16 towards white gives 26 + 229
// × 0.16, about 63.
QColor blend(const QColor& base, const QColor& with, double level) {
    return QColor::fromRgbF(float(base.redF() + (with.redF() - base.redF()) * level),
                            float(base.greenF() + (with.greenF() - base.greenF()) * level),
                            float(base.blueF() + (with.blueF() - base.blueF()) * level), base.alphaF());
}
}  // namespace

PanelButton::PanelButton(Kind kind, const QString& title, const QString& symbol, std::function<void()> action,
                         QWidget* parent)
    : QAbstractButton(parent), kind_(kind), glyphOnly_(title.isEmpty()), onAction_(std::move(action)) {
    setText(title);
    symbolSize_ = glyphOnly_ ? 11 : 12;
    // An unknown name leaves symbol_ empty, and the button is then measured and painted as one
    // without a symbol.
    if (!symbol.isEmpty() && hasSymbol(symbol)) symbol_ = symbol;
    // Without tracking, Qt sends move events only while a mouse button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    paint::markOwnsCursor(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onAction_) onAction_();
    });
}

void PanelButton::setSymbol(const QString& name) {
    if (!hasSymbol(name)) return;
    symbol_ = name;
    // A glyph-only button starts at 11 and takes this size from its first replacement on.
    symbolSize_ = 12;
    update();
}

// Glyph-only buttons of the primary and destructive kinds get a 12 % tint, titled ones a solid
// colour; foreground() picks its ink to match.
QColor PanelButton::restBackground() const {
    switch (kind_) {
        case Kind::primary:
            return glyphOnly_ ? DadezStyle::primary.withAlpha(0.12).resolve(this) : DadezStyle::primary.resolve(this);
        case Kind::quiet:
        case Kind::icon: return (glyphOnly_ ? kGlyphField : kField).resolve(this);
        case Kind::destructive:
            return glyphOnly_ ? DadezStyle::danger.withAlpha(0.12).resolve(this) : DadezStyle::record.resolve(this);
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return kField.resolve(this);
}

QColor PanelButton::shownBackground() const {
    const QColor rest = restBackground();
    // Tested before hovering, since a pressed button is normally hovered as well.
    if (pressed_) return blend(rest, Qt::black, 0.18);
    if (hovering_) return blend(rest, Qt::white, 0.16);
    return rest;
}

QColor PanelButton::borderColor() const {
    if (!glyphOnly_) return Qt::transparent;
    switch (kind_) {
        case Kind::primary: return DadezStyle::primary.withAlpha(0.4).resolve(this);
        case Kind::quiet:
        case Kind::icon: return DadezStyle::surfaceEdge.resolve(this);
        case Kind::destructive: return DadezStyle::danger.withAlpha(0.3).resolve(this);
    }
    return Qt::transparent;
}

QColor PanelButton::foreground() const {
    switch (kind_) {
        // Quiet and icon buttons sit on the fixed dark field in both looks:
        // their text is the dark look's ink, never the light look's.
        case Kind::icon: return DadezStyle::ink.resolve(Appearance::dark);
        case Kind::quiet: return DadezStyle::inkDim.resolve(Appearance::dark);
        case Kind::primary: return glyphOnly_ ? DadezStyle::accentInk.resolve(this) : QColor(Qt::white);
        case Kind::destructive: return glyphOnly_ ? DadezStyle::danger.resolve(this) : QColor(Qt::white);
    }
    return Qt::white;
}

QSize PanelButton::sizeHint() const {
    if (glyphOnly_) return {26, 26};
    double content = paint::textWidth(Studio::font(kTitleSize, Studio::Weight::semibold), text());
    if (!symbol_.isEmpty()) content += symbolSize_ + kImageGap;
    // Rounded up so the content is not a fraction short, then 13 points of room on each side: 50.3
    // of text with a 12-point symbol and its gap of 4 is 66.3, so the button is 67 + 26 = 93 wide.
    return {int(std::ceil(content)) + 26, 30};
}

void PanelButton::cursorUpdate() {
    panelTrace(QStringLiteral("PanelButton.cursorUpdate"));
    setCursor(Qt::PointingHandCursor);
}

void PanelButton::enterEvent(QEnterEvent* event) {
    panelTrace(QStringLiteral("PanelButton.mouseEntered"));
    hovering_ = true;
    update();
    setCursor(Qt::PointingHandCursor);
    QAbstractButton::enterEvent(event);
}

void PanelButton::mouseMoveEvent(QMouseEvent* event) {
    panelTrace(QStringLiteral("PanelButton.mouseMoved"));
    // With tracing on, one move therefore writes two lines, mouseMoved and then cursorUpdate,
    // while entering writes one.
    cursorUpdate();
    QAbstractButton::mouseMoveEvent(event);
}

void PanelButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    pressed_ = false;
    update();
    setCursor(Qt::ArrowCursor);
    QAbstractButton::leaveEvent(event);
}

void PanelButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    update();
    QAbstractButton::mousePressEvent(event);
}

void PanelButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);  // sends clicked() when released inside
    pressed_ = false;
    update();
}

void PanelButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void PanelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled, the whole button fades as one piece: its fill never shows
    // through its title or glyph.
    paint::paintFaded(p, this, drawOpacity(), [this](QPainter& q) { paintLook(q); });
}

void PanelButton::paintLook(QPainter& p) const {
    const QRectF r = rect();
    paint::fillRounded(p, r, cornerRadius(), shownBackground());
    if (glyphOnly_) paint::strokeInside(p, r, cornerRadius(), borderColor());
    const QColor fg = foreground();
    if (glyphOnly_) {
        if (!symbol_.isEmpty()) drawSymbol(p, r, symbol_, symbolSize_, Studio::Weight::semibold, fg);
        return;
    }
    const QFont f = Studio::font(kTitleSize, Studio::Weight::semibold);
    const double textW = paint::textWidth(f, text());
    const double imageW = symbol_.isEmpty() ? 0 : symbolSize_ + kImageGap;
    // Symbol, gap and title are centred as one group. In a button 93 wide with 50.3 of text and 16
    // for symbol and gap, x is 46.5 - 33.15 = 13.35 and the title starts at 29.35.
    double x = r.center().x() - (textW + imageW) / 2;
    if (!symbol_.isEmpty()) {
        drawSymbol(p, QRectF(x, r.top(), symbolSize_, r.height()), symbol_, symbolSize_, Studio::Weight::semibold, fg);
        x += imageW;
    }
    paint::drawLine(p, QRectF(x, r.top(), r.right() - x, r.height()), text(), f, fg);
}

}  // namespace vd::app
