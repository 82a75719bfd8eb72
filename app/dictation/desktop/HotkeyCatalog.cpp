#include "app/dictation/desktop/HotkeyCatalog.hpp"

#include "app/core/KeyWording.hpp"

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

const std::vector<std::pair<std::string, std::uint16_t>>& HotkeyCatalog::functionKeys() {
    static const std::vector<std::pair<std::string, std::uint16_t>> keys{
        {"F1", 122}, {"F2", 120}, {"F3", 99},  {"F4", 118},  {"F5", 96},   {"F6", 97},
        {"F7", 98},  {"F8", 100}, {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111},
    };
    return keys;
}

std::string HotkeyCatalog::label(std::uint16_t keyCode) { return hotkeys::label(keyCode); }

}  // namespace vd::app
