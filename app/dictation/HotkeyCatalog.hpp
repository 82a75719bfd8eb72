#pragma once

// The dictation keys the program offers, as (label, key code) pairs; the
// codes are the ones stored in config.json (see HotKeyMonitor).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vd::app {

class HotkeyCatalog {
public:
    HotkeyCatalog() = delete;
    static const std::vector<std::pair<std::string, std::uint16_t>>& choices();
    // The label of the key, or "Key <code>" for a key not in the list.
    static std::string label(std::uint16_t keyCode);
};

}  // namespace vd::app
