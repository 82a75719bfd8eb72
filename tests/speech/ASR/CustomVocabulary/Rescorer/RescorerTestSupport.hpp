#pragma once

// "we deploy on cuber netes" and the term Kubernetes, for the tests of
// vocabulary rescoring and of the recognisers that hold a boosting session:
// a CTC head folder (tiny models over 11 pieces and the blank, with the
// tokenizer that spells the words in them), the token timings a recogniser
// gives for the heard words, and audio whose CTC frames say either the term
// or the heard words.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "speech/Shared/ASRTypes.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyCtcModels.hpp"

namespace vd::speech::test {

inline const std::vector<std::string>& deployPieces() {
    static const std::vector<std::string> pieces = {"<unk>", "▁we", "▁deploy", "▁on", "▁cub", "er",
                                                    "▁net",  "es",  "▁kub",    "ern", "et"};
    return pieces;
}
constexpr int kDeployBlank = 11;

inline std::string deployTokenizerJson() {
    std::map<std::string, int> vocab;
    for (std::size_t id = 0; id < deployPieces().size(); ++id) vocab[deployPieces()[id]] = static_cast<int>(id);
    return vd::test::bpeTokenizerJson(vocab, {"▁ w",   "▁w e", "▁ d", "▁d e", "▁de p", "▁dep l", "▁depl o", "▁deplo y",
                                              "▁ o",   "▁o n", "▁ c", "▁c u", "▁cu b", "e r",    "▁ n",     "▁n e",
                                              "▁ne t", "e s",  "▁ k", "▁k u", "▁ku b", "er n",   "e t"});
}

// The folder CtcModels::loadDirect reads.
inline void writeDeployCtcFolder(const std::filesystem::path& folder) {
    vd::test::TinyCtcOptions options;
    options.vocabularySize = kDeployBlank + 1;
    vd::test::writeTinyCtcModels(folder, options);
    vd::test::writeFile(folder / "vocab.json", vd::test::ctcVocabularyJson(deployPieces()));
    vd::test::writeFile(folder / "tokenizer.json", deployTokenizerJson());
}

// The recogniser's tokens for "we deploy on cuber netes", one 80 ms frame
// each, at frames 2, 5, 8, 12, 13, 15 and 16.
inline std::vector<TokenTiming> deployTimings(float confidence = 0.9f) {
    const auto at = [confidence](const char* token, int frame) {
        return TokenTiming{token, 0, frame * 0.08, (frame + 1) * 0.08, confidence};
    };
    return {at("▁we", 2), at("▁deploy", 5), at("▁on", 8), at("▁cub", 12), at("er", 13), at("▁net", 15), at("es", 16)};
}

// 25 frames of CTC ids: the start of the sentence, then either
// "▁kub ern et es" (the term) or "▁cub er ▁net es" (the heard words).
inline std::vector<float> deployAudio(bool saysTheTerm) {
    std::vector<int> frames(25, kDeployBlank);
    frames[2] = 1;
    frames[5] = 2;
    frames[8] = 3;
    if (saysTheTerm) {
        frames[12] = 8;
        frames[13] = 9;
        frames[14] = 10;
        frames[15] = 7;
    } else {
        frames[12] = 4;
        frames[13] = 5;
        frames[15] = 6;
        frames[16] = 7;
    }
    return vd::test::ctcSpellingAudio(frames);
}

}  // namespace vd::speech::test
