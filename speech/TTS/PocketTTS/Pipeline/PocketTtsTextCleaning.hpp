#pragma once

// What text preparation and chunking share inside the synthesiser.

#include <string>
#include <string_view>

#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech::PocketTtsSynthesizer {

// The quotes and brackets that may follow the end of a sentence.
bool isClosingPunctuation(char32_t c);
// The first steps of preparation: trimmed, quotes straightened (and the
// French replacements), white-space runs collapsed to one space.
std::string cleanText(std::string_view text, PocketTtsLanguage language);

}  // namespace vd::speech::PocketTtsSynthesizer
