#pragma once

// Japanese text split into words by the cheapest path through a lattice of
// dictionary entries and unknown words proposed by character category,
// MeCab's way. Each call builds its own lattice; the dictionary is shared.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace vd::speech {

class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;
        std::string kana;
        // The default category of the word's first character.
        int charType = 0;
        bool isUnknown = false;
        friend bool operator==(const Word&, const Word&) = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    // Words in text order; nothing for an empty or unsegmentable text.
    // Invalid UTF-8 is read with each bad sequence as U+FFFD.
    std::vector<Word> tokenize(std::string_view text) const;

    const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace vd::speech
