#include "app/dictation/HotkeyCatalog.hpp"

namespace vd::app {

const std::vector<std::pair<std::string, std::uint16_t>>& HotkeyCatalog::choices() {
    static const std::vector<std::pair<std::string, std::uint16_t>> keys{
        // Fn sends no key event on Linux: it stays listed (a setting may hold
        // it) and says so.
        {"Right Alt", 61},
        {"Left Alt", 58},
        {"Right Super", 54},
        {"Left Super", 55},
        {"Right Control", 62},
        {"Right Shift", 60},
        {"Fn (no key event on Linux)", 63},
    };
    return keys;
}

std::string HotkeyCatalog::label(std::uint16_t keyCode) {
    for (const auto& [label, code] : choices()) {
        if (code == keyCode) return label;
    }
    return "Key " + std::to_string(keyCode);
}

}  // namespace vd::app
