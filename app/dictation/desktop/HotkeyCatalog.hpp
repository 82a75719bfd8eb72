#pragma once

// The dictation keys the program offers, as (label, key code) pairs; the
// codes are the ones stored in config.json (see HotKeyMonitor). Desktops
// where a modifier alone cannot be a shortcut are offered the function
// keys too (DesktopKeys).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vd::app {

class HotkeyCatalog {
public:
    HotkeyCatalog() = delete;
    // The modifier keys (and Fn), in the order the pickers list them.
    static const std::vector<std::pair<std::string, std::uint16_t>>& choices();
    // F1 to F12, under the codes the other platform gives them.
    static const std::vector<std::pair<std::string, std::uint16_t>>& functionKeys();
    // The program's label of the key (KeyWording.hpp's), or "Key <code>"
    // for a code of no key.
    static std::string label(std::uint16_t keyCode);
};

}  // namespace vd::app
