#pragma once

// Text normalization for the application: spoken English written out
// ("five dollars and fifty cents" as "$5.50"), written English spoken as
// words ("$1.50" as "one dollar fifty cents"), and exact phrase rules
// added at run time. Any thread; nothing is loaded beyond the word
// tagger's dictionary on the first sentence that needs it.
//
//   auto written = vd::speech::TextNormalization::normalizeSentence("it costs twenty dollars");

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vd::speech {

class TextNormalization {
public:
    // Spoken to written, the whole text as one expression.
    static std::string normalize(std::string_view text);
    // Spoken to written, a sentence, rewriting spans of up to MAX_SPAN_TOKENS
    // tokens; spoken punctuation names that read as ordinary words ("the
    // period of time") stay words.
    static std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens = 16);
    // Written to spoken, one expression or a sentence.
    static std::string speak(std::string_view text);
    static std::string speakSentence(std::string_view text);

    // Exact phrase rules of the spoken-to-written side, shared by the whole
    // process: SPOKEN (any case) is written as WRITTEN.
    static void addRule(std::string_view spoken, std::string_view written);
    static bool removeRule(std::string_view spoken);
    static void clearRules();
    static std::size_t ruleCount();
    // The normalizer's version, "0.3.0".
    static std::string version();
};

}  // namespace vd::speech
