#pragma once

// SSML reduced to what a speech engine reads: "sub" and "say-as" elements
// become the words to say, "phoneme" elements their inner text, and each
// phoneme element's phonemes come back as an override tied to the number
// of words before it. Every other markup stays in the text as written (no
// "speak" root is needed). Pure and never failing; callable from any
// thread.

#include <string_view>

#include "speech/TTS/SSML/SSMLTypes.hpp"

namespace vd::speech::SSMLProcessor {

// TEXT with its elements reduced, and the overrides in ascending word order
// (elements at the same word index: the later one first).
SSMLProcessingResult process(std::string_view text);

}  // namespace vd::speech::SSMLProcessor
