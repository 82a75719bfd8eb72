#include "app/dictation/HotkeyCatalog.hpp"

namespace vd::app {

const std::vector<std::pair<std::string, std::uint16_t>>& HotkeyCatalog::choices() {
    static const std::vector<std::pair<std::string, std::uint16_t>> keys{
        {"Right Option ⌥", 61}, {"Left Option ⌥", 58},   {"Right Command ⌘", 54}, {"Left Command ⌘", 55},
        {"Right Control ⌃", 62}, {"Right Shift ⇧", 60}, {"Fn / Globe 🌐", 63},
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
