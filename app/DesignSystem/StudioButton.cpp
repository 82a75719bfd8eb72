/*
 * Implements a button whose colours, corners, padding and label font all follow from its kind. The
 * static functions work for any widget, so other controls can borrow the look, and the member
 * versions pass in this button's own kind and height. Painting runs from paintEvent through
 * paintLook, which draws the frame, then the focus ring, then the symbol and label. The size hint
 * and paintLook share the same measurements and have to change together.
 */
#include "app/DesignSystem/StudioButton.hpp"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app {
namespace {
constexpr AdaptiveColor kNight = fixedColor(0x10131A);
constexpr AdaptiveColor kWhite = fixedColor(0xFFFFFF);
constexpr AdaptiveColor kClear = {0, 0};
}  // namespace

StudioButton::StudioButton(Kind kind, double height, const QString& text, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), height_(height) {
    setText(text);
    // Focus arrives with the Tab key and not with a click, so a mouse press does not bring up the
    // focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    paint::markOwnsCursor(this);
    paint::handWhileEnabled(this);
}

// Only the horizontal policy changes; the height stays fixed, and the size hint is the same either
// way.
void StudioButton::setFullWidth(bool fullWidth) {
    fullWidth_ = fullWidth;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

void StudioButton::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    // Padding and label font depend on the kind, so a new kind can change the width as well as the
    // colours.
    updateGeometry();
    update();
}

void StudioButton::setSymbol(const QString& name) {
    symbol_ = name;
    updateGeometry();
    update();
}

double StudioButton::cornerRadius() const { return radiusOf(kind_, height_); }

// A record button is a pill: at height 44 the radius is 22. The other kinds have a fixed radius
// whatever their height.
double StudioButton::radiusOf(Kind kind, double height) {
    switch (kind) {
        case Kind::record: return height / 2;
        case Kind::dark:
        case Kind::outline:
        case Kind::dashed:
        case Kind::quiet: return 10;
        default: return 12;
    }
}

double StudioButton::horizontalPadding() const {
    switch (kind_) {
        case Kind::record: return 22;
        // A barIcon button is a square sized by its height, so padding would only take room from
        // the symbol.
        case Kind::barIcon: return 0;
        case Kind::quiet: return 4;
        default: return 14;
    }
}

QFont StudioButton::labelFont() const {
    switch (kind_) {
        case Kind::record: return Studio::font(15, Studio::Weight::semibold);
        case Kind::outline:
        case Kind::dashed:
        case Kind::onBar:
        case Kind::quiet: return Studio::font(13.5, Studio::Weight::medium);
        default: return Studio::font(13.5, Studio::Weight::semibold);
    }
}

QColor StudioButton::foregroundColor() const { return foregroundOf(kind_, this); }

QColor StudioButton::foregroundOf(Kind kind, const QWidget* in) {
    const bool darkScheme = DadezAppearance::effective(in) == Appearance::dark;
    switch (kind) {
        case Kind::accent:
        case Kind::record:
        case Kind::stop: return kWhite.resolve(in);
        // The label follows the fill chosen in backgroundOf: ink on the raised segment colour in
        // the dark look, white on near-black in the light one. Change both together.
        case Kind::dark: return darkScheme ? Studio::ink.resolve(in) : kWhite.resolve(in);
        case Kind::outline: return Studio::ink.resolve(in);
        case Kind::dashed: return Studio::ink2.resolve(in);
        case Kind::onBar:
        case Kind::barIcon: return Studio::barInk.resolve(in);
        case Kind::onBarLight: return kNight.resolve(in);
        case Kind::quiet: return Studio::accent.resolve(in);
    }
    // Only a value outside the enumeration gets here; backgroundOf ends the same way with a clear
    // fill.
    return Studio::ink.resolve(in);
}

QColor StudioButton::backgroundColor() const { return backgroundOf(kind_, this); }

QColor StudioButton::backgroundOf(Kind kind, const QWidget* in) {
    const bool darkScheme = DadezAppearance::effective(in) == Appearance::dark;
    switch (kind) {
        case Kind::accent: return Studio::accentFill.resolve(in);
        case Kind::dark: return darkScheme ? Studio::segmentOn.resolve(in) : kNight.resolve(in);
        case Kind::outline: return Studio::surface.resolve(in);
        case Kind::dashed: return Studio::soft.resolve(in);
        case Kind::record:
        case Kind::stop: return Studio::record.resolve(in);
        case Kind::onBar: return Studio::barField.resolve(in);
        case Kind::onBarLight: return kWhite.resolve(in);
        case Kind::barIcon: return Studio::barButton.resolve(in);
        case Kind::quiet: return kClear.resolve(in);
    }
    return kClear.resolve(in);
}

// The symbol takes 13.5, and the gap of 6 counts only when text follows. An outline button with a
// symbol and text 50 wide needs 50 + 19.5 + 28 = 97.5, rounded up to 98 so that the label is not
// cut.
QSize StudioButton::sizeHint() const {
    const int h = int(std::lround(height_));
    if (kind_ == Kind::barIcon) return {h, h};
    double content = paint::textWidth(labelFont(), text());
    if (!symbol_.isEmpty()) content += 13.5 + (text().isEmpty() ? 0 : 6);
    return {int(std::ceil(content + 2 * horizontalPadding())), h};
}

// The minimum equals the hint, so a layout does not squeeze the button below the width of its
// label.
QSize StudioButton::minimumSizeHint() const { return sizeHint(); }

void StudioButton::changeEvent(QEvent* event) {
    // The cursor depends on the enabled state, so it is set again here. The base class must still
    // receive the event for its own handling.
    if (event->type() == QEvent::EnabledChange) paint::handWhileEnabled(this);
    QAbstractButton::changeEvent(event);
}

void StudioButton::paintFrame(QPainter& p, const QRectF& r, Kind kind, double height, const QWidget* in, bool down) {
    QColor fill = backgroundOf(kind, in);
    // The alpha is multiplied, not replaced, so a fill that is already translucent keeps its
    // proportion when pressed.
    if (down) fill.setAlphaF(fill.alphaF() * 0.82);
    const double radius = radiusOf(kind, height);
    paint::fillRounded(p, r, radius, fill);
    if (kind == Kind::outline) paint::strokeInside(p, r, radius, Studio::hairline.resolve(in));
    if (kind == Kind::dashed) paint::strokeInside(p, r, radius, Studio::dashed.resolve(in), 1.0, true);
    if (kind == Kind::onBar) paint::strokeInside(p, r, radius, Studio::barHair.resolve(in));
}

void StudioButton::paintFocusRing(QPainter& p, const QRectF& r, double radius, const QWidget* in, bool onFill) {
    // The white ring sits 2 inside the edge, and its radius shrinks by 2 to stay parallel to the
    // corners. The lower bound of 0 keeps a small radius from going negative.
    if (onFill) paint::strokeInside(p, r.adjusted(2, 2, -2, -2), std::max(radius - 2, 0.0), Qt::white, 2.0);
    else paint::strokeInside(p, r, radius, Studio::accent.resolve(in), 2.0);
}

void StudioButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled, the whole button fades as one piece: the fill never shows
    // through the label.
    paint::paintFaded(p, this, isEnabled() ? 1.0 : 0.45, [this](QPainter& q) { paintLook(q); });
}

// Draws the button at full strength; fading for the disabled state is left to paintEvent, which
// wraps this call.
void StudioButton::paintLook(QPainter& p) const {
    const QRectF r = rect();
    paintFrame(p, r, kind_, height_, this, isDown());
    if (hasFocus()) {
        // The remaining kinds, outline, dashed, onBarLight and quiet, get the accent ring at their
        // edge.
        const bool filled = kind_ == Kind::accent || kind_ == Kind::record || kind_ == Kind::stop ||
                            kind_ == Kind::dark || kind_ == Kind::barIcon || kind_ == Kind::onBar;
        paintFocusRing(p, r, cornerRadius(), this, filled);
    }

    const QColor fg = foregroundColor();
    const QFont f = labelFont();
    const double pad = horizontalPadding();
    QRectF content = r.adjusted(pad, 0, -pad, 0);
    if (!symbol_.isEmpty()) {
        // The gap belongs to the text width, so without text it vanishes and the symbol is centred
        // alone.
        const double textW = text().isEmpty() ? 0 : paint::textWidth(f, text()) + 6;
        const double total = 13.5 + textW;
        // Symbol, gap and text are centred as one block. With text 50 wide the block is 69.5, so
        // it starts 34.75 left of the centre and the text begins 19.5 after that.
        const double x = content.center().x() - total / 2;
        drawSymbol(p, QRectF(x, r.top(), 13.5, r.height()), symbol_, 13.5, Studio::Weight::semibold, fg);
        content = QRectF(x + 13.5 + 6, r.top(), textW, r.height());
        if (!text().isEmpty()) paint::drawLine(p, content, text(), f, fg, Qt::AlignLeft | Qt::AlignVCenter);
        // Leaves before the centred label below, which would otherwise be drawn a second time over
        // this one.
        return;
    }
    paint::drawLine(p, content, text(), f, fg, Qt::AlignCenter);
}

}  // namespace vd::app
