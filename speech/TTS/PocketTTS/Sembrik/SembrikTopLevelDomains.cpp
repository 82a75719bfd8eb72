#include "speech/TTS/PocketTTS/Sembrik/SembrikTopLevelDomains.hpp"

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::speech::SembrikTopLevelDomains {

const std::unordered_set<std::string>& all() {
    static const std::unordered_set<std::string> domains = [] {
        std::unordered_set<std::string> set;
        set.reserve(list().size() * 2);
        for (const auto domain : list()) set.emplace(domain);
        return set;
    }();
    return domains;
}

bool contains(std::u32string_view label) {
    // The longest member has 24 characters; a longer label cannot match
    // however it upper-cases (full upper-casing never shortens a text).
    if (label.empty() || label.size() > 64) return false;
    std::string upper;
    upper.reserve(label.size());
    bool plain = true;
    for (const char32_t c : label) {
        if (c > 0x7F) {
            plain = false;
            break;
        }
        upper.push_back(c >= U'a' && c <= U'z' ? static_cast<char>(c - U'a' + U'A') : static_cast<char>(c));
    }
    if (!plain) {
        // Some letters upper-case to ASCII ("ı" → "I", "ﬁ" → "FI").
        upper = unicode::uppercased(text::encodeUtf8(label));
        for (const char c : upper) {
            if (static_cast<unsigned char>(c) > 0x7F) return false;
        }
    }
    return all().contains(upper);
}

}  // namespace vd::speech::SembrikTopLevelDomains
