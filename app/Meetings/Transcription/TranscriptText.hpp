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

// A recogniser given one sentence cut in two pieces closes the first with a
// full stop. FIRST as it reads when NEXT, the piece cut right after it,
// goes on in lower case: without that one full stop ("light." before "and
// the museum" reads "light"). Any other ending ("?", "!", "...", "…") and
// a next piece that opens otherwise leave FIRST as it is.
std::string continuedBy(std::string first, std::string_view next);

}  // namespace vd::app::transcript
