/*
 * Derives colours and initials for speakers, names and project tiles from their text, so equal
 * input looks the same each time without a stored choice. Colour picks reduce a number or a hash
 * to a slot in a fixed palette, and initials are cut by character rather than by byte. A key that
 * isn't numbered falls back to a sum in speakerColor, while hexColor gives no colour for text it
 * can't parse.
 */
#include "app/MeetingPanel/PanelLook.hpp"

#include <QString>
#include <array>
#include <charconv>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

constexpr std::uint32_t kMicColor = 0x7C8BFF;
// The divisors 6 and 7 are written out where the palettes are used, so a palette that changes
// length needs its divisor changed too.
constexpr std::array<std::uint32_t, 6> kFarEndPalette{0x4DB39A, 0xEAA15F, 0x9D86F0, 0x7EB4F9, 0xED93C5, 0xC9A227};
constexpr std::array<const char*, 7> kAvatarColors{"#7EB4F9", "#C4A0F5", "#80C276", "#EAA15F",
                                                   "#ED93C5", "#D3AC53", "#F1998F"};

std::string upper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

std::string firstCharacters(const std::string& text, std::size_t count) {
    std::string out;
    std::size_t taken = 0;
    for (auto& c : unicode::characters(text)) {
        if (taken++ == count) break;
        out += c;
    }
    return out;
}

}  // namespace

std::uint32_t speakerColor(std::string_view key) {
    if (key == "mic") return kMicColor;
    if (key.starts_with('s') && key.size() > 1) {
        std::string_view digits = key.substr(1);
        // from_chars accepts a minus sign but no plus, so the plus is stepped over here.
        if (digits.front() == '+') digits.remove_prefix(1);
        long long n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole rest must be a positive number: s1 takes the first colour and s7 wraps round
        // to it, while s0, s2x or a number too large for n goes on to the sum.
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && n > 0)
            return kFarEndPalette[static_cast<std::size_t>((n - 1) % 6)];
    }
    std::uint64_t sum = 0;
    // When decoding gives nothing the sum stays 0, which picks the first colour. For s0 it is 115
    // + 48 = 163, remainder 1, the second colour.
    if (auto scalars = text::decodeUtf8(key, true))
        for (char32_t c : *scalars) sum += c;
    return kFarEndPalette[sum % 6];
}

std::string avatarInitials(std::string_view name) {
    std::string out;
    int words = 0;
    std::size_t i = 0;
    while (i < name.size() && words < 2) {
        while (i < name.size() && name[i] == ' ') ++i;
        if (i == name.size()) break;
        std::size_t end = name.find(' ', i);
        if (end == std::string_view::npos) end = name.size();
        out += firstCharacters(std::string(name.substr(i, end - i)), 1);
        ++words;
        i = end;
    }
    return upper(out);
}

std::string avatarColorHex(std::string_view seed) {
    std::uint32_t hash = 0;  // the signed hash's bits; wraps like it
    for (char16_t unit : QString::fromUtf8(seed.data(), static_cast<qsizetype>(seed.size())).toStdU16String())
        hash = hash * 31u + unit;
    int slot = static_cast<std::int32_t>(hash) % 7;
    // The remainder keeps the sign of a negative hash, so -3 becomes slot 4. For "ab" the hash is
    // 97 * 31 + 98 = 3105, slot 4 directly.
    if (slot < 0) slot += 7;
    return kAvatarColors[static_cast<std::size_t>(slot)];
}

std::optional<std::uint32_t> hexColor(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string trimmed(unicode::trimSpacesAndTabs(*text));
    std::string_view digits = trimmed;
    if (digits.starts_with('#')) digits.remove_prefix(1);
    if (digits.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // Parsing stops at the first character that isn't a hex digit, so the end check is what
    // refuses "12G456".
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string tileInitials(const PanelDestination& destination, double side) {
    const std::string source = destination.code ? *destination.code : firstCharacters(destination.name, 3);
    // Upper-casing can lengthen a text, as ß becomes SS, so the cut comes last. The code ABCDE
    // shows as ABCD at side 20 and as AB at 16.
    return firstCharacters(upper(unicode::trimWhitespace(source)), side >= 20 ? 4 : 2);
}

}  // namespace vd::app::panel
