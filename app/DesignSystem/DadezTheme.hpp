#pragma once

#include <cstdint>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QImage;

namespace vd::app::DadezTheme {

// The one builder of every appearance-adaptive colour: dark value first, then
// the light one, each 0xRRGGBB; the result is opaque.
constexpr AdaptiveColor adaptive(std::uint32_t dark, std::uint32_t light) {
    return {0xFF000000u | (dark & 0xFFFFFFu), 0xFF000000u | (light & 0xFFFFFFu)};
}

inline constexpr AdaptiveColor brand = adaptive(0x9AA6FF, 0x3547E0);
inline constexpr AdaptiveColor fill = adaptive(0x3547E0, 0x3547E0);
inline constexpr AdaptiveColor canvas = adaptive(0x0A0C11, 0xE9ECF2);
inline constexpr AdaptiveColor sidebar = adaptive(0x11141C, 0xF5F7FA);
inline constexpr AdaptiveColor card = adaptive(0x151924, 0xFFFFFF);
inline constexpr AdaptiveColor hairline = adaptive(0x262B38, 0xDDE2EB);
inline constexpr AdaptiveColor amber = adaptive(0xF2C77A, 0x7A5000);
// sRGB (0.078, 0.086, 0.11): the ink of initials on avatars, both looks.
inline constexpr AdaptiveColor avatarInk = fixedColor(0x14161C);

// The application mark "VellumoxMark.png" from the resources beside the
// program, loaded anew on each call; a null image when missing or unreadable.
QImage logo();

}  // namespace vd::app::DadezTheme
