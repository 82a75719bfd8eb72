#pragma once

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app::DadezStyle {

// Colours of the floating panels, overlays and their controls. Most are fixed;
// the label and separator colours are the desktop's own text colours of each
// look (label: 85 % black or white, secondary: 50 % black / 55 % white,
// separator: 10 %).
inline constexpr AdaptiveColor primary = fixedColor(0x3547E0);
inline constexpr AdaptiveColor accentInk = DadezTheme::adaptive(0x9AA6FF, 0x3547E0);
inline constexpr AdaptiveColor ink = {0xD9FFFFFFu, 0xD9000000u};
inline constexpr AdaptiveColor inkDim = {0x8CFFFFFFu, 0x80000000u};
inline constexpr AdaptiveColor inkFaint = inkDim;
inline constexpr AdaptiveColor danger = fixedColor(0xFF5A4E);
inline constexpr AdaptiveColor record = Studio::record;  // white text reads on it
inline constexpr AdaptiveColor gold = fixedColor(0xF5B637);
inline constexpr AdaptiveColor ok = fixedColor(0x7FD6B4);
inline constexpr AdaptiveColor meterMic = fixedColor(0x4DB39A);
inline constexpr AdaptiveColor meterCall = fixedColor(0x9D86F0);
inline constexpr AdaptiveColor surface = {0xF710131Au, 0xF710131Au};  // alpha 0.97
inline constexpr AdaptiveColor surfaceEdge = fixedColor(0x2A2F3D);
inline constexpr AdaptiveColor hair = {0x1AFFFFFFu, 0x1A000000u};

// The label colour of whichever look it is drawn in, at the given opacity.
constexpr AdaptiveColor inkOpacity(double opacity) { return ink.withAlpha(opacity); }

}  // namespace vd::app::DadezStyle
