#pragma once

// Mandarin text to the Kokoro Mandarin phoneme string: numbers read as
// numerals, punctuation mapped (and traced to its source character), Han
// text segmented by the user's lexicon, the phrase dictionary and the
// hidden Markov model, prosodic words marked with "/", the readings of
// polyphonic characters chosen by the polyphone model when there is one,
// erhua folded, tones changed in context and every syllable written as its
// symbols.
//
// A MandarinG2P is a value, copied freely; its phrase index is built once
// and shared by the copies, and so is the polyphone model (whose calls are
// serialised).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

namespace vd::speech {

class MandarinG2pwModel;

class MandarinG2P {
public:
    struct Result {
        std::string phonemes;
        // Scalar offset of each punctuation mark in `phonemes` → the input
        // character it came from.
        std::map<long long, std::string> punctuationSources;
    };

    // Without G2PW every polyphonic character takes its first dictionary
    // reading.
    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw = nullptr);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    // Throws KokoroAneError (input processing) for text with nothing to
    // read and for text that yields no phonemes.
    Result phonemizeTracingPunctuation(std::string_view text) const;
    std::string phonemize(std::string_view text) const { return phonemizeTracingPunctuation(text).phonemes; }

    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }
    const MandarinPinyinDict& dict() const;
    const std::shared_ptr<MandarinG2pwModel>& g2pw() const;

    // Whether TEXT holds a Han character (〇 included).
    static bool looksLikeHanzi(std::string_view text);

    struct Tables;

private:
    std::shared_ptr<const Tables> tables_;
    MandarinCustomLexicon customLexicon_;
};

}  // namespace vd::speech
