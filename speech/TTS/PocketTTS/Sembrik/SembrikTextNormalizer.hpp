#pragma once

// The stages of the Sembrik normaliser behind speech/PocketTts.hpp: the
// character pass, which turns quotes, dashes, symbols, ratings, degrees and
// brackets into plain words and punctuation with single spaces between
// words, and the clean-up of trailing quotes. The word rewriter
// (SembrikTextRewriter.hpp) runs between them.

#include <string>
#include <string_view>

#include "speech/TTS/PocketTTS/Sembrik/SembrikText.hpp"

namespace vd::speech::SembrikTextNormalizer {

// The character pass over SCALARS; the result may end with one space.
std::u32string characterPass(std::u32string_view scalars);
// Drops trailing double quotes, then an apostrophe that closes a sentence
// ("'no.'" → "'no.").
void stripClosingQuote(std::u32string& text);
// How a superscript run reads after a letter or ")": "squared", "cubed",
// otherwise "to the power of" and the run.
std::string power(std::string_view run);

}  // namespace vd::speech::SembrikTextNormalizer
