#include "speech/TTS/KokoroAne/G2P/English/MisakiBritishFallback.hpp"

#include <set>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"

namespace vd::speech::MisakiBritishFallback {

namespace {

using CharacterSet = std::set<std::string_view, std::less<>>;

const CharacterSet& stressMarks() {
    static const CharacterSet marks{"ˈ", "ˌ"};
    return marks;
}

// Capital letters are single symbols of the alphabet (diphthongs); the
// length mark counts as a vowel so that "ɑː" keeps its long vowel.
const CharacterSet& vowels() {
    static const CharacterSet set{"A", "I", "O", "Q", "W", "Y", "a", "æ", "e", "i", "o", "u",
                                  "ɑ", "ɒ", "ɔ", "ə", "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵊ", "ᵻ", "ː"};
    return set;
}

std::string_view swapped(std::string_view c) {
    if (c == "O") return "Q";
    if (c == "ᵻ") return "ɪ";
    if (c == "ɾ" || c == "T" || c == "ʔ") return "t";
    return c;
}

}  // namespace

std::string fromAmerican(std::string_view american) {
    const std::string text = g2p::repairedUtf8(american);
    std::vector<std::string_view> pass1;
    for (const auto c : g2p::characters(text)) pass1.push_back(swapped(c));

    std::vector<std::string_view> pass2;
    pass2.reserve(pass1.size());
    for (std::size_t i = 0; i < pass1.size(); ++i) {
        if (pass1[i] != "ɹ") {
            pass2.push_back(pass1[i]);
            continue;
        }
        std::size_t next = i + 1;
        while (next < pass1.size() && stressMarks().contains(pass1[next])) ++next;
        if (next < pass1.size() && vowels().contains(pass1[next])) {
            pass2.push_back("ɹ");
            continue;
        }
        if (pass2.empty()) {
            pass2.push_back("ɹ");
            continue;
        }
        const std::string_view last = pass2.back();
        if (last == "ɜ" || last == "ɑ" || last == "ɔ" || last == "ɛ") {
            pass2.push_back("ː");
        } else if (last == "ɪ" || last == "ʊ" || last == "I" || last == "W") {
            pass2.push_back("ə");
        } else if (last != "ə") {
            pass2.push_back("ɹ");
        }
    }

    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < pass2.size(); ++i) {
        if (pass2[i] == "æ") {
            out += "a";
        } else if (pass2[i] == "ɑ" && !(i + 1 < pass2.size() && pass2[i + 1] == "ː")) {
            out += "ɒ";
        } else {
            out += pass2[i];
        }
    }
    return out;
}

}  // namespace vd::speech::MisakiBritishFallback
