#pragma once

// Written forms spoken as words by the text normalizer's compiled grammars,
// through its C interface, for the speech engines' front ends. A text the
// grammars cannot read, or a normalizer without its grammar files, gives the
// text back unchanged.

#include <string>
#include <string_view>

namespace vd::speech::NemoTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

// "en", "zh", "ja", "fr", "es", "de", "hi".
std::string_view rawValue(Language language);

// TEXT with its written forms spoken in LANGUAGE; TEXT itself when the
// normalizer gives no result (no grammars, text that is not UTF-8 or holds
// a NUL byte).
std::string normalize(std::string_view text, Language language);

// TEXT with its written forms spoken by the normalizer's own English rules
// (its sentence driver): "$45.99" gives "forty five dollars ninety nine
// cents", "12%" "twelve percent". TEXT itself when there is no result.
std::string speakEnglish(std::string_view text);

// The normalizer is part of this library: always true.
inline bool isAvailable() { return true; }

}  // namespace vd::speech::NemoTextNormalizer
