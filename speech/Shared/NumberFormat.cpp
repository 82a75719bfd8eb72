#include "speech/Shared/NumberFormat.hpp"

#include <charconv>
#include <cmath>

namespace vd::speech {

std::string formatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    // Plain notation for ordinary magnitudes, exponent notation for the rest.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                              : std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    std::string out(text, result.ptr);
    if (plain) {
        if (out.find('.') == std::string::npos) out += ".0";
    } else {
        // "1e-05" rather than "1e-5".
        const auto e = out.find('e');
        if (e != std::string::npos && e + 2 < out.size() + 1) {
            std::string mantissa = out.substr(0, e);
            std::string exponent = out.substr(e + 1);
            const bool negative = !exponent.empty() && exponent[0] == '-';
            if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
            if (exponent.size() < 2) exponent = std::string(1, '0') + exponent;
            out = mantissa + "e" + (negative ? "-" : "+") + exponent;
        }
    }
    return out;
}

std::string formatFixed(double value, int decimals) {
    // Not printf: its decimal point is the C locale's, a comma under a
    // German one, and log lines and messages must read the same anywhere.
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return formatDouble(value);
    return std::string(text, result.ptr);
}

}  // namespace vd::speech
