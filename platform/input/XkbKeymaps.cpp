#include "platform/input/XkbKeymaps.hpp"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>

namespace vd::input::detail {

std::vector<char32_t> codePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
            ++i;
            continue;
        }
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::uint32_t keysymFor(char32_t cp) {
    if (cp == '\n' || cp == '\r') return XKB_KEY_Return;
    if (cp == '\t') return XKB_KEY_Tab;
    if (cp == 0x08) return XKB_KEY_BackSpace;
    const std::uint32_t sym = xkb_utf32_to_keysym(cp);
    return sym != XKB_KEY_NoSymbol ? sym : 0x01000000u | static_cast<std::uint32_t>(cp);
}

std::vector<std::pair<std::uint32_t, bool>> keysymStrokes(const std::string& utf8) {
    std::vector<std::pair<std::uint32_t, bool>> keys;
    for (const char32_t cp : codePoints(utf8)) {
        const std::uint32_t sym = keysymFor(cp);
        keys.emplace_back(sym, true);
        keys.emplace_back(sym, false);
    }
    return keys;
}

namespace {

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// Fixed keys of every keymap (XKB keycodes; evdev is 8 less).
constexpr int kXkbControl = 37;
constexpr int kXkbShift = 50;
constexpr int kXkbV = 55;

std::string symbolName(std::uint32_t sym) {
    char name[64] = {};
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
    return name;
}

}  // namespace

std::optional<Keymap> keymapFor(const std::vector<std::uint32_t>& keysyms) {
    std::set<std::uint32_t> unique;
    std::vector<std::uint32_t> ordered;
    for (const auto sym : keysyms) {
        if (sym == XKB_KEY_Shift_L || sym == XKB_KEY_Control_L || sym == XKB_KEY_v) continue;
        if (unique.insert(sym).second) ordered.push_back(sym);
    }
    if (ordered.size() > keymapCapacity) return std::nullopt;

    Keymap out;
    out.shift = kXkbShift - 8;
    out.control = kXkbControl - 8;
    out.v = kXkbV - 8;
    out.keys[XKB_KEY_Shift_L] = out.shift;
    out.keys[XKB_KEY_Control_L] = out.control;
    out.keys[XKB_KEY_v] = out.v;
    std::string keycodes = "<SHFT> = 50; <LCTL> = 37; <V> = 55; ";
    std::string symbols =
        "key <SHFT> { [ Shift_L ] }; key <LCTL> { [ Control_L ] }; key <V> { [ v ] }; "
        "modifier_map Shift { <SHFT> }; modifier_map Control { <LCTL> }; ";
    int code = 9;
    for (const auto sym : ordered) {
        while (code == kXkbControl || code == kXkbShift || code == kXkbV) ++code;
        const std::string name = symbolName(sym);
        if (name.empty()) return std::nullopt;
        const std::string key = "<I" + std::to_string(code) + ">";
        keycodes += key + " = " + std::to_string(code) + "; ";
        symbols += "key " + key + " { [ " + name + " ] }; ";
        out.keys[sym] = code - 8;
        ++code;
    }
    out.text =
        "xkb_keymap {\n"
        "xkb_keycodes \"vellumox\" { minimum = 8; maximum = 255; " +
        keycodes +
        "};\n"
        "xkb_types \"vellumox\" { type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; }; };\n"
        "xkb_compat \"vellumox\" { };\n"
        "xkb_symbols \"vellumox\" { " +
        symbols + "};\n};\n";

    // Compiled once here, so a keymap the compositor would refuse is never
    // sent, and the masks are read from it rather than assumed.
    std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
    if (!context) return std::nullopt;
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_string(
        context.get(), out.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    if (shift == XKB_MOD_INVALID || control == XKB_MOD_INVALID) return std::nullopt;
    out.shiftMask = 1u << shift;
    out.controlMask = 1u << control;
    return out;
}

}  // namespace vd::input::detail
