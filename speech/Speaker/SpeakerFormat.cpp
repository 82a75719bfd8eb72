#include "speech/Speaker/SpeakerFormat.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

std::optional<std::int64_t> numericSpeakerId(std::string_view id) {
    std::string_view digits = id;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse the sign with the digits so the most negative value fits.
    const std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string formatFloat(float value) {
    if (!std::isfinite(value)) return formatDouble(value);
    // The double nearest the float's shortest decimal prints as that decimal.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    double shortest = 0;
    std::from_chars(text, result.ptr, shortest);
    return formatDouble(shortest);
}

}  // namespace vd::speech
