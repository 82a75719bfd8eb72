#pragma once

// Unicode text rules of transcripts, beside the shared ones of
// platform/text/UnicodeText.hpp (counting, cutting, trimming, case,
// regular expressions): characters are user-perceived characters, and a character
// is a letter or a number by the Unicode properties of its first code
// point. Texts are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vd::app::transcript {

bool hasLetterOrNumber(std::string_view text);
// The maximal runs of letter-or-number characters, in order; everything
// else (spaces, punctuation, symbols, apostrophes, hyphens) separates.
std::vector<std::string> letterOrNumberRuns(std::string_view text);

// The clean-up of every recognised meeting text: bracketed annotations
// ("(laughs)", "[noise]") removed, runs of spaces squeezed, spaces before
// , . ! ? dropped, trimmed; empty when no letter or number is left.
std::string cleanTranscript(std::string_view text);

}  // namespace vd::app::transcript
