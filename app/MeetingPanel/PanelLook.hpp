#pragma once

// The colours and short texts the panel's faces derive from names, keys and
// the service's colour strings. Colours are 0xRRGGBB. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::app::panel {

struct PanelDestination;

// A transcript speaker's avatar colour: the microphone's own, else a
// numbered key's place in the far-end palette, else the key's scalar sum.
std::uint32_t speakerColor(std::string_view key);
// The first characters of a name's first two words, upper-cased.
std::string avatarInitials(std::string_view name);
// One of seven colours ("#RRGGBB") picked by a stable hash of SEED, the
// same everywhere a person or speaker is drawn.
std::string avatarColorHex(std::string_view seed);
// A "#RRGGBB" colour, the sign optional, spaces around allowed.
std::optional<std::uint32_t> hexColor(const std::optional<std::string>& text);

// What a project tile shows when it has neither picture nor icon: the code
// (or the name's first three characters), upper-cased, cut to four
// characters on tiles of at least 20 points, else two.
std::string tileInitials(const PanelDestination& destination, double side);

}  // namespace vd::app::panel
