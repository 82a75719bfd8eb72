#pragma once

// Small builders the Mandarin tests share.

#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"

namespace vd::speech::test {

inline MandarinPinyinNormalizer::Syllable syllable(const char* base, int tone, bool erhuaSuffix = false) {
    MandarinPinyinNormalizer::Syllable s;
    s.base = base;
    s.tone = tone;
    s.isErhuaSuffix = erhuaSuffix;
    return s;
}

// The characters of TEXT, which holds three-byte Han characters only.
inline std::vector<std::string> hanCharacters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += 3) out.push_back(text.substr(at, 3));
    return out;
}

}  // namespace vd::speech::test
