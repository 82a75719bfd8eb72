#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vd::app {

enum class DictationMode { dictate, command, todo };

// One dictation of the history.
struct DictationEntry {
    std::string id;  // a UUID
    std::string text;
    std::chrono::system_clock::time_point date;
    std::optional<std::string> sourceApp;
    DictationMode mode = DictationMode::dictate;
    bool operator==(const DictationEntry&) const = default;
};

}  // namespace vd::app
