/*
 * Turns a keymap's text into one that can type a given set of keysyms, and UTF-8 text into the
 * code points and keysyms to ask for. KeymapBase::from compiles the layout once, then indexes the
 * stroke that gives each keysym and the keycodes that give nothing. KeymapBase::with edits a copy
 * of the text: it puts the lacking keysyms on unused keycodes, compiles the result and reads the
 * strokes back from it. The compiled base is shared and read-only, so one base can serve many
 * calls. A failed step gives an empty result, not a partial keymap.
 */
#include "platform/input/XkbKeymaps.hpp"

#include <xkbcommon/xkbcommon.h>

#include <bit>
#include <cstdlib>
#include <set>

namespace vd::input::detail {

std::vector<char32_t> codePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Length 0 is a byte that cannot start a character; the other case is a sequence cut off
        // by the end of the text, which must not be read past.
        if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. For "é" (C3 A9) the mask is 0x7F >> 2 = 0x1F,
        // which leaves 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            // Only the lead byte is dropped, so a good character inside the broken sequence
            // survives: C3 41 still gives "A".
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
    // Unicode keysyms are the code point with 0x01000000 added, so U+1F600 becomes 0x0101F600.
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
using KeymapPtr = std::shared_ptr<xkb_keymap>;

// Keycodes an X11 client can receive too (Xwayland's stop at 255); XKB's
// are evdev's plus 8.
constexpr xkb_keycode_t kFirstCode = 8;
constexpr xkb_keycode_t kLastCode = 255;

// One context serves the whole process, made on the first call. It is null when the library cannot
// make one, so callers test it first.
xkb_context* context() {
    // Keymaps from text need no include path; the US layout's names do.
    static const std::unique_ptr<xkb_context, ContextFree> shared(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    return shared.get();
}

// Null stands for every failure alike: no context, empty text or a keymap the library refuses.
KeymapPtr compile(const std::string& text) {
    if (!context() || text.empty()) return nullptr;
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(context(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    return keymap ? KeymapPtr(keymap, KeymapFree()) : nullptr;
}

// Empty when the number has no keysym name. KeymapBase::with relies on this, because a keysym can
// only be written into the keymap's text by name.
std::string symbolName(std::uint32_t sym) {
    char name[64] = {};
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
    return name;
}

xkb_keycode_t lastCode(xkb_keymap* keymap) { return std::min(xkb_keymap_max_keycode(keymap), kLastCode); }
xkb_keycode_t firstCode(xkb_keymap* keymap) { return std::max(xkb_keymap_min_keycode(keymap), kFirstCode); }

// The best stroke of every keysym a key of KEYMAP's first group gives:
// the one with the fewest modifiers, never Control, Alt or a lock (they
// would make it a shortcut, or stick).
std::map<std::uint32_t, Stroke> strokesOf(xkb_keymap* keymap) {
    // Mask of the modifiers a stroke may not use. A modifier the keymap does not define has no
    // index and is left out, since shifting by the invalid index would be undefined.
    xkb_mod_mask_t avoid = 0;
    for (const char* name : {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_NUM}) {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
        if (index != XKB_MOD_INVALID) avoid |= 1u << index;
    }
    std::map<std::uint32_t, Stroke> best;
    for (xkb_keycode_t code = firstCode(keymap); code <= lastCode(keymap); ++code) {
        if (xkb_keymap_num_layouts_for_key(keymap, code) == 0) continue;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            // A level that gives no keysym, or several at once, cannot type exactly the one
            // wanted.
            if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) != 1) continue;
            xkb_mod_mask_t masks[32];
            const std::size_t found = xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks, 32);
            for (std::size_t m = 0; m < found; ++m) {
                // One level can have several modifier combinations. On a US keyboard "A" comes
                // with Shift or with Caps Lock; the second is dropped here and Shift remains.
                if (masks[m] & avoid) continue;
                // Back from XKB's keycode to evdev's: the V key is 55 here and 47 in the stroke.
                const Stroke stroke{static_cast<int>(code) - 8, masks[m]};
                const auto it = best.find(syms[0]);
                // Codes rise through the loop and only a strictly smaller modifier count replaces
                // an entry, so among equal strokes the lowest keycode wins.
                if (it == best.end()) {
                    best.emplace(syms[0], stroke);
                } else if (std::popcount(stroke.mods) < std::popcount(it->second.mods)) {
                    it->second = stroke;
                }
            }
        }
    }
    return best;
}

// The keys of KEYMAP that give nothing, by keycode, with their names where
// the keymap names them.
std::vector<std::pair<xkb_keycode_t, std::string>> spareKeys(xkb_keymap* keymap) {
    std::vector<std::pair<xkb_keycode_t, std::string>> out;
    for (xkb_keycode_t code = firstCode(keymap); code <= lastCode(keymap); ++code) {
        if (xkb_keymap_num_layouts_for_key(keymap, code) != 0) continue;
        const char* name = xkb_keymap_key_get_name(keymap, code);
        out.emplace_back(code, name ? name : "");
    }
    return out;
}

// Puts ADDITION at the end of SECTION's body ("xkb_symbols" …{ … }) in
// TEXT; false when the section is not found whole.
bool appendToSection(std::string& text, const std::string& section, const std::string& addition) {
    std::size_t at = 0;
    for (;;) {
        at = text.find(section, at);
        if (at == std::string::npos) return false;
        // The keyword itself, not a longer word that starts with it.
        const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
        // A match must also end where the word ends, at a space, a quote or the opening brace;
        // otherwise the search goes on behind it.
        const std::size_t after = at + section.size();
        if (starts && after < text.size() &&
            (std::isspace(static_cast<unsigned char>(text[after])) || text[after] == '"' || text[after] == '{'))
            break;
        at = after;
    }
    std::size_t open = text.find('{', at);
    if (open == std::string::npos) return false;
    // Key definitions have braces of their own, so the section ends only where the depth returns
    // to 0.
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        // Braces inside a quoted name do not count. A backslash skips the character after it, so
        // an escaped quote does not end the string.
        if (quoted) {
            if (c == '\\') ++i;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            // Inserted just before the closing brace, which makes the addition the section's last
            // statements. TEXT is untouched on every path that returns false.
            text.insert(i, addition);
            return true;
        }
    }
    return false;
}

}  // namespace

// Filled by KeymapBase::from and constant afterwards; copies of a KeymapBase share it. The strokes
// and spare keys are read from the compiled keymap, and the text is that same keymap written out,
// so the members must stay in step.
struct KeymapBase::Data {
    std::string text;
    KeymapPtr keymap;
    std::map<std::uint32_t, Stroke> strokes;  // what the first group gives
    std::vector<std::pair<xkb_keycode_t, std::string>> spare;
};

std::string usKeymapText() {
    if (!context()) return {};
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        xkb_keymap_new_from_names(context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return {};
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return {};
    std::string out = text;
    // The library hands over a malloc'ed string, so it is copied and released with free, not
    // delete.
    std::free(text);
    return out;
}

std::optional<KeymapBase> KeymapBase::from(const std::string& base) {
    auto data = std::make_shared<Data>();
    data->keymap = compile(base);
    if (!data->keymap) return std::nullopt;
    // The text as libxkbcommon writes it: sections in a form the additions
    // are made to, whatever the compositor sent.
    char* written = xkb_keymap_get_as_string(data->keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!written) return std::nullopt;
    data->text = written;
    std::free(written);
    xkb_keymap* keymap = data->keymap.get();
    data->strokes = strokesOf(keymap);
    data->spare = spareKeys(keymap);
    // A layout without Control or Shift could not paste.
    const auto& strokes = data->strokes;
    // Either side's key is enough; KeymapBase::with makes the same choice between left and right.
    if (!strokes.count(XKB_KEY_Control_L) && !strokes.count(XKB_KEY_Control_R)) return std::nullopt;
    if (!strokes.count(XKB_KEY_Shift_L) && !strokes.count(XKB_KEY_Shift_R)) return std::nullopt;
    return KeymapBase(std::move(data));
}

// Counts only what strokesOf kept: a keysym found solely in a later group, or reached solely with
// Control, Alt or a lock, is reported as lacking and will take a spare key.
bool KeymapBase::has(std::uint32_t keysym) const { return data_->strokes.count(keysym) != 0; }

std::size_t KeymapBase::spare() const { return data_->spare.size(); }

const std::string& KeymapBase::text() const { return data_->text; }

std::optional<Keymap> KeymapBase::with(const std::vector<std::uint32_t>& keysyms) const {
    std::vector<std::uint32_t> missing;
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> wanted = keysyms;
    // The paste chord needs a V key even when the text has no "v", and a layout such as a Cyrillic
    // one may not give it. It can therefore take up a spare key of its own.
    wanted.push_back(XKB_KEY_v);
    for (const auto sym : wanted) {
        // Repeated keysyms and those the layout already gives use no spare key.
        if (!seen.insert(sym).second || has(sym)) continue;
        if (symbolName(sym).empty()) return std::nullopt;
        missing.push_back(sym);
    }
    if (missing.size() > spare()) return std::nullopt;

    Keymap out;
    out.text = data_->text;
    if (!missing.empty()) {
        std::string codes, symbols;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            // The pair is copied, so a name made up below does not change the shared data.
            auto [code, name] = data_->spare[i];
            if (name.empty()) {
                // A name of our own for a keycode the layout leaves unnamed.
                for (const char prefix : {'V', 'W', 'X', 'Y'}) {
                    // Keycode 120 tries V120, then W120 and so on until a name is free. Codes end
                    // at 255, so the name stays within XKB's four characters.
                    std::string candidate = prefix + std::to_string(code);
                    if (xkb_keymap_key_by_name(data_->keymap.get(), candidate.c_str()) == XKB_KEYCODE_INVALID) {
                        name = candidate;
                        break;
                    }
                }
                if (name.empty()) return std::nullopt;
                // A made-up name must be declared among the keycodes before the symbols section
                // can refer to it.
                codes += "\t<" + name + "> = " + std::to_string(code) + ";\n";
            }
            // The key gets a single level, so its keysym comes without modifiers.
            symbols += "\tkey <" + name + "> { [ " + symbolName(missing[i]) + " ] };\n";
        }
        // The keycodes section is edited only when names were made up; the symbols always need
        // their addition. Both go into the copy, so a failure between them leaves the base as it
        // was.
        if ((!codes.empty() && !appendToSection(out.text, "xkb_keycodes", codes)) ||
            !appendToSection(out.text, "xkb_symbols", symbols)) {
            return std::nullopt;
        }
    }

    // Compiled once here, so a keymap the compositor would refuse is never
    // sent, and every key and mask is read from it rather than assumed.
    const KeymapPtr keymap = missing.empty() ? data_->keymap : compile(out.text);
    if (!keymap) return std::nullopt;
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    if (shift == XKB_MOD_INVALID || control == XKB_MOD_INVALID) return std::nullopt;
    // The index is a bit position: Shift at index 0 gives mask 1, Control at index 2 gives mask 4.
    out.shiftMask = 1u << shift;
    out.controlMask = 1u << control;
    const auto strokes = missing.empty() ? data_->strokes : strokesOf(keymap.get());
    // The first of the two keysyms that has a stroke wins, so the left Shift and Control are
    // preferred.
    auto stroke = [&](std::uint32_t a, std::uint32_t b) -> std::optional<Stroke> {
        for (const auto sym : {a, b}) {
            if (const auto it = strokes.find(sym); it != strokes.end()) return it->second;
        }
        return std::nullopt;
    };
    const auto shiftKey = stroke(XKB_KEY_Shift_L, XKB_KEY_Shift_R);
    const auto controlKey = stroke(XKB_KEY_Control_L, XKB_KEY_Control_R);
    const auto vKey = stroke(XKB_KEY_v, XKB_KEY_v);
    if (!shiftKey || !controlKey || !vKey) return std::nullopt;
    out.shift = *shiftKey;
    out.control = *controlKey;
    out.v = *vKey;
    // Only the keysyms asked for go into the map; the V added above is found in out.v alone. One
    // keysym without a stroke fails the whole request.
    for (const auto sym : keysyms) {
        const auto found = stroke(sym, sym);
        if (!found) return std::nullopt;
        out.keys[sym] = *found;
    }
    return out;
}

}  // namespace vd::input::detail
