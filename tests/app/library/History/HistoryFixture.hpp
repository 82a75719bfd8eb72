#pragma once

// Dictation histories for the history pages' tests: dates in one fixed
// locale and time zone, "now" on a Thursday afternoon.

#include <chrono>
#include <optional>
#include <string>

#include "app/core/DictationEntry.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::test::history {

using namespace std::chrono;

inline const unicode::CalendarZone kZone{"en_US", "Europe/Berlin"};

// A Berlin wall time in December 2026 (UTC+1).
inline system_clock::time_point berlin(int year, unsigned month, unsigned day, int hour, int minute = 0) {
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour - 1} +
           minutes{minute};
}

// Thursday 17 December 2026, 15:00 in Berlin.
inline const system_clock::time_point kNow = berlin(2026, 12, 17, 15);

inline app::DictationEntry entry(std::string id, std::string text, system_clock::time_point date,
                                 std::optional<std::string> app = std::nullopt,
                                 app::DictationMode mode = app::DictationMode::dictate) {
    return {std::move(id), std::move(text), date, std::move(app), mode};
}

// N words of "word".
inline std::string wordsText(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += i ? " word" : "word";
    return text;
}

}  // namespace vd::test::history
