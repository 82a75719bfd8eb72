#pragma once

// Text for the phonemiser benchmarks: pronounceable made-up words, sentences
// of them, and espeak-ng's speed on the same sentences.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

// COUNT distinct consonant-vowel words.
inline std::vector<std::string> madeUpWords(std::size_t count, const std::string& consonants, const std::string& vowels,
                                            unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> words;
    words.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string word;
        for (std::size_t n = i;; n /= 7) {
            word += consonants[random() % consonants.size()];
            word += vowels[(n + random()) % vowels.size()];
            if (n < 7) break;
        }
        word += std::to_string(i % 10) == "0" ? "s" : "";
        words.push_back(word + consonants[i % consonants.size()]);
    }
    return words;
}

// COUNT words drawn from WORDS, a full stop after every twelfth.
inline std::string sentenceText(const std::vector<std::string>& words, std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += words[random() % words.size()];
        text += (i % 12 == 11) ? ". " : " ";
    }
    return text;
}

// espeak-ng's words per second on TEXT of WORDS words (-q -x --ipa, VOICE),
// or a negative value when it cannot run.
inline double espeakRate(const std::filesystem::path& work, const std::string& voice, const std::string& text,
                         std::size_t words) {
    const std::filesystem::path file = work / ("espeak-" + voice + ".txt");
    std::ofstream(file, std::ios::binary) << text;
    const double seconds =
        commandSeconds("espeak-ng -q -x --ipa -v " + voice + " -f '" + file.string() + "' > /dev/null");
    return seconds > 0 ? static_cast<double>(words) / seconds : -1;
}

}  // namespace vd::test
