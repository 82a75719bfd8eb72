#include "app/DesignSystem/StudioPill.hpp"

#include <QPainter>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app {
namespace {
constexpr double kItemSpacing = 5;
constexpr double kPadding = 8;
constexpr double kDot = 6;
}  // namespace

StudioPill::StudioPill(const QString& text, Tone tone, QWidget* parent) : QWidget(parent), text_(text), tone_(tone) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioPill::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}
void StudioPill::setIcon(const QString& symbolName) {
    icon_ = symbolName;
    updateGeometry();
    update();
}
void StudioPill::setTone(Tone tone) {
    tone_ = tone;
    update();
}
void StudioPill::setDot(bool dot) {
    dot_ = dot;
    updateGeometry();
    update();
}
void StudioPill::setSize(double size) {
    size_ = size;
    updateGeometry();
    update();
}

AdaptiveColor StudioPill::dotColor(Tone tone) {
    switch (tone) {
        case Tone::success: return Studio::successInk;
        case Tone::warn: return Studio::warnInk;
        case Tone::accent: return Studio::accent;
        case Tone::neutral: return Studio::ink2;
        case Tone::gold: return Studio::goldInk;
        case Tone::barSuccess: return Studio::barSuccessInk;
        case Tone::barWarn: return Studio::barWarnInk;
    }
    return Studio::ink2;
}

AdaptiveColor StudioPill::textColor(Tone tone) { return tone == Tone::accent ? Studio::accentInk : dotColor(tone); }

AdaptiveColor StudioPill::fillColor(Tone tone) {
    switch (tone) {
        case Tone::success: return Studio::successSoft;
        case Tone::warn: return Studio::warnSoft;
        case Tone::accent: return Studio::accentSoft;
        case Tone::neutral: return Studio::chip;
        case Tone::gold: return Studio::goldSoft;
        case Tone::barSuccess: return Studio::barSuccessSoft;
        case Tone::barWarn: return Studio::barWarnSoft;
    }
    return Studio::chip;
}

QSize StudioPill::sizeHint() const {
    double w = 2 * kPadding + paint::textWidth(Studio::font(size_, Studio::Weight::semibold), text_);
    if (dot_) w += kDot + kItemSpacing;
    if (!icon_.isEmpty()) w += (size_ - 1.5) + kItemSpacing;
    return {int(std::ceil(w)), int(std::ceil(size_ + 10.5))};
}

void StudioPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    paint::fillRounded(p, r, r.height() / 2, fillColor(tone_).resolve(this));
    double x = kPadding;
    const double cy = r.center().y();
    if (dot_) {
        paint::fillEllipse(p, QRectF(x, cy - kDot / 2, kDot, kDot), dotColor(tone_).resolve(this));
        x += kDot + kItemSpacing;
    }
    const QColor ink = textColor(tone_).resolve(this);
    if (!icon_.isEmpty()) {
        const double side = size_ - 1.5;
        drawSymbol(p, QRectF(x, cy - side / 2, side, side), icon_, side, Studio::Weight::bold, ink);
        x += side + kItemSpacing;
    }
    paint::drawLine(p, QRectF(x, 0, r.width() - x - kPadding + 1, r.height()), text_,
                    Studio::font(size_, Studio::Weight::semibold), ink);
}

}  // namespace vd::app
