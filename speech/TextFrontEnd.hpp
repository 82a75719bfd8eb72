#pragma once

// The text front end the speech engines share, as embedding programs use
// it: English text with its numerals, times, decades, ordinals, years and
// roman enumerators written out as words; SSML phoneme, sub and say-as
// elements reduced to plain text and word-indexed phonetic overrides; long
// phoneme strings cut into pieces a model accepts; and the phonemes of a
// word no lexicon knows, from the English or the nine-language neural model
// of a models folder.
//
//   auto spoken = vd::speech::TextFrontEnd::normalizeEnglish("the 1990s");
//   // "the nineteen nineties"
//   auto reduced = vd::speech::TextFrontEnd::processSsml("I say <sub alias='AT&amp;T'>ATT</sub>");
//   // reduced.text == "I say AT&T"
//   auto pieces = vd::speech::TextFrontEnd::chunkPhonemes(phonemes, 510);
//   auto ipa = vd::speech::TextFrontEnd::englishWordPhonemes("tomato");
//
// The text functions are pure: they never throw (text that is not UTF-8
// comes back unchanged) and may run on any thread at once. The phoneme
// lookups load their model once per models folder, share it between
// callers and serialise its predictions; they throw std::runtime_error
// subclasses that say what failed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "speech/TTS/SSML/SSMLTypes.hpp"

namespace vd::speech {

namespace TextFrontEnd {

// TEXT with numerals and similar written forms spelled out for an English
// phonemiser: first the compiled grammars of the text normalizer, and when
// they leave the text as it is, the front end's own rules.
std::string normalizeEnglish(std::string_view text);

// TEXT with its SSML phoneme, sub and say-as elements replaced by the words
// to say; every other markup stays as written.
SSMLProcessingResult processSsml(std::string_view text);

// PHONEMES cut into pieces of at most MAX_LENGTH Unicode scalars, after
// white space or punctuation where one lies within reach, trimmed of white
// space. Throws std::invalid_argument when MAX_LENGTH is below 1.
std::vector<std::string> chunkPhonemes(std::string_view phonemes, int maxLength = 510);

// The phonemes of WORD from the English G2P model of MODELS_FOLDER/kokoro
// (the default models folder is the speech engines' cache,
// $XDG_CACHE_HOME/corvelaudio/Models); none when the model gives none.
std::optional<std::vector<std::string>> englishWordPhonemes(
    const std::string& word, const std::optional<std::filesystem::path>& modelsFolder = std::nullopt);

// The phoneme characters of WORD in LANGUAGE from the byte-level model of
// the same folder; none when the model gives none.
std::optional<std::vector<std::string>> wordPhonemes(
    const std::string& word, MultilingualG2PLanguage language,
    const std::optional<std::filesystem::path>& modelsFolder = std::nullopt);

}  // namespace TextFrontEnd

}  // namespace vd::speech
