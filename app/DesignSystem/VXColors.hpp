/*
 * Holds a palette of compile-time constants, each pairing a dark-theme RGB value with a
 * light-theme one. The painting code picks the side by calling resolve with the widget being
 * painted, so no constant here is a finished QColor.
 */
#pragma once

#include "app/DesignSystem/DadezTheme.hpp"

namespace vd::app::VXColors {

// The service's own colours for work items (dark value, light value).
inline constexpr AdaptiveColor foreground = DadezTheme::adaptive(0xFAFAFA, 0x18181B);
// In the dark theme the surfaces grow lighter from 1 to 3, while in the light theme surface3 is
// the darkest, so it stands out from surface2 in both.
inline constexpr AdaptiveColor surface1 = DadezTheme::adaptive(0x101013, 0xFBFBFB);
inline constexpr AdaptiveColor surface2 = DadezTheme::adaptive(0x141418, 0xFFFFFF);
inline constexpr AdaptiveColor surface3 = DadezTheme::adaptive(0x1D1D22, 0xEFEFF1);
inline constexpr AdaptiveColor mutedForeground = DadezTheme::adaptive(0xA1A1AA, 0x696972);
inline constexpr AdaptiveColor border = DadezTheme::adaptive(0x26262B, 0xE6E6EA);
inline constexpr AdaptiveColor borderStrong = DadezTheme::adaptive(0x3A3A42, 0xD1D1D6);
// From here to danger both themes share one value.
inline constexpr AdaptiveColor primary = DadezTheme::adaptive(0x4F63FF, 0x4F63FF);
inline constexpr AdaptiveColor gold = DadezTheme::adaptive(0xF5B637, 0xF5B637);
inline constexpr AdaptiveColor success = DadezTheme::adaptive(0x22C55E, 0x22C55E);
inline constexpr AdaptiveColor info = DadezTheme::adaptive(0x3B82F6, 0x3B82F6);
inline constexpr AdaptiveColor warning = DadezTheme::adaptive(0xF59E0B, 0xF59E0B);
inline constexpr AdaptiveColor danger = DadezTheme::adaptive(0xEF4444, 0xEF4444);
// The text variants differ by theme: the light value is darker, as with gold's 0xF5B637 against
// 0xA16207 here, which keeps wording legible on pale surfaces.
inline constexpr AdaptiveColor goldText = DadezTheme::adaptive(0xF5B637, 0xA16207);
inline constexpr AdaptiveColor successText = DadezTheme::adaptive(0x4ADE80, 0x107535);
inline constexpr AdaptiveColor infoText = DadezTheme::adaptive(0x60A5FA, 0x1556E5);
inline constexpr AdaptiveColor warningText = DadezTheme::adaptive(0xFBBF24, 0x9A5404);
inline constexpr AdaptiveColor dangerText = DadezTheme::adaptive(0xF87171, 0xC11F1F);
inline constexpr AdaptiveColor newBorder = DadezTheme::adaptive(0x3B4590, 0xC7CDFF);
inline constexpr AdaptiveColor newFill = DadezTheme::adaptive(0x1B1F45, 0xEEF0FF);
inline constexpr AdaptiveColor newText = DadezTheme::adaptive(0x9AA6FF, 0x3547E0);

}  // namespace vd::app::VXColors
