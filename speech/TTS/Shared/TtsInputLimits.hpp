#pragma once

// How much one synthesis call of a speech engine takes. Every engine keeps
// all the audio of a call in memory, and long text is spoken as a chain of
// pieces with nothing else to stop it: a megabyte of text would be hours of
// audio and gigabytes of samples. So a call's text is bounded before any
// work, and so is what an engine derives from it (phonemes, tokens), which
// a phoneme or token input gives directly and which numbers spelled out
// can make several times longer than the text. Each engine refuses with its
// own error carrying the message these checks give.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech::TtsInputLimits {

// The most characters (Unicode scalars) of text one call speaks: some ten
// thousand, a dozen minutes of speech.
inline constexpr std::size_t maxTextCharacters = 10000;
// The most phonemes or tokens one call speaks, as given or as derived from
// its text: twice the text's limit, room for numbers and symbols written
// out.
inline constexpr std::size_t maxSymbols = 2 * maxTextCharacters;

// The characters of TEXT (the lead bytes of its UTF-8; a stray byte counts
// as one).
std::size_t characterCount(std::string_view text);

// Nothing when TEXT is within maxTextCharacters; else "text of N
// characters is longer than the 10000 one call speaks".
std::optional<std::string> textTooLong(std::string_view text);

// Nothing when COUNT is within maxSymbols; else "N WHAT are more than the
// 20000 one call speaks" (WHAT: "phonemes", "tokens", …).
std::optional<std::string> tooManySymbols(std::size_t count, std::string_view what);

}  // namespace vd::speech::TtsInputLimits
