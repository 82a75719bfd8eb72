#pragma once

// The first stage of the LuxTTS English front end: typographic and
// full-width punctuation to ASCII (or the ellipsis), a fixed list of
// abbreviations expanded, and numbers, money, fractions, decimals,
// percentages and ordinals spelled out, so that the phonemiser can read the
// text word by word. The words come out framed by spaces (" one thousand ");
// the phonemiser collapses the doubled ones.
//
// Pure functions over tables and expressions built once; any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::text {
class Regex;
}

namespace vd::speech::LuxTtsEnglishNormalizer {

// Punctuation map, abbreviations, number rules, in this order.
std::string normalize(const std::string& text);
std::string mapPunctuations(const std::string& text);
std::string expandAbbreviations(const std::string& text);
std::string normalizeNumbers(const std::string& text);

// English words for N ("minus " before a negative one; no "and").
std::string cardinalWords(std::int64_t n);
// Ordinal words for a text that begins with digits ("21st" -> "twenty-first");
// TEXT unchanged when no number leads it.
std::string ordinalWords(const std::string& text);
// Cardinal words made ordinal at their last word.
std::string ordinalize(const std::string& words);
// The replacement builders of the number rules.
std::string expandNumber(std::int64_t n);
// A digit run as its value reads (expandNumber), or digit by digit when it
// is too long for a 64-bit value.
std::string expandDigitRun(const std::string& digits);
std::string expandDollars(const std::string& amount);
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);

// Every match of REGEX in TEXT replaced by TRANSFORM of its groups (entry 0
// the whole match, a group that took no part "").
std::string replace(const vd::text::Regex& regex, const std::string& text,
                    const std::function<std::string(const std::vector<std::string>&)>& transform);

}  // namespace vd::speech::LuxTtsEnglishNormalizer
