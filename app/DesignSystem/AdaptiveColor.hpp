#pragma once

#include <QColor>

#include <cstdint>

class QWidget;

namespace vd::app {

// The two looks every window can take.
enum class Appearance { light, dark };

// A colour that follows the appearance: one ARGB value for the dark look and
// one for the light look. It holds no appearance state itself; every paint
// resolves it anew, so a repaint after the appearance changes shows the other
// value without rebuilding anything.
struct AdaptiveColor {
    std::uint32_t dark = 0xFF000000u;   // 0xAARRGGBB
    std::uint32_t light = 0xFF000000u;  // 0xAARRGGBB

    constexpr std::uint32_t argb(Appearance a) const { return a == Appearance::dark ? dark : light; }
    constexpr bool isFixed() const { return dark == light; }

    // The colour under the given appearance.
    QColor resolve(Appearance a) const { return QColor::fromRgba(argb(a)); }
    // The colour under the appearance the widget is drawn in (its own or an
    // ancestor's override, else the application's, else the desktop's).
    QColor resolve(const QWidget* widget) const;
    // The colour under the application-wide appearance.
    QColor resolve() const;

    // The same pair with the alpha of both values replaced.
    constexpr AdaptiveColor withAlpha(double opacity) const {
        const auto a = static_cast<std::uint32_t>((opacity <= 0 ? 0.0 : opacity >= 1 ? 1.0 : opacity) * 255.0 + 0.5);
        return {(dark & 0x00FFFFFFu) | (a << 24), (light & 0x00FFFFFFu) | (a << 24)};
    }
    // The same pair with both alphas multiplied by opacity.
    constexpr AdaptiveColor times(double opacity) const {
        auto scale = [opacity](std::uint32_t v) {
            const double o = opacity <= 0 ? 0.0 : opacity >= 1 ? 1.0 : opacity;
            const auto a = static_cast<std::uint32_t>(((v >> 24) & 0xFFu) * o + 0.5);
            return (v & 0x00FFFFFFu) | (a << 24);
        };
        return {scale(dark), scale(light)};
    }

    friend constexpr bool operator==(const AdaptiveColor&, const AdaptiveColor&) = default;
};

// An opaque colour that is the same in both appearances, from 0xRRGGBB.
constexpr AdaptiveColor fixedColor(std::uint32_t rgb) {
    return {0xFF000000u | (rgb & 0xFFFFFFu), 0xFF000000u | (rgb & 0xFFFFFFu)};
}

}  // namespace vd::app
