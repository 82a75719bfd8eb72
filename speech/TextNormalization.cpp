/*
 * Static facade over the one TextNormalizer that shared() returns, so the calls need no object and
 * all work on the same instance. The normalize functions go from spoken to written form, while the
 * speak functions go the other way through the tn methods.
 */
#include "speech/TextNormalization.hpp"

#include "speech/ITN/TextNormalizer.hpp"

namespace vd::speech {

std::string TextNormalization::normalize(std::string_view text) { return TextNormalizer::shared().normalize(text); }

std::string TextNormalization::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) {
    return TextNormalizer::shared().normalizeSentence(text, maxSpanTokens);
}

std::string TextNormalization::speak(std::string_view text) { return TextNormalizer::shared().tnNormalize(text); }

std::string TextNormalization::speakSentence(std::string_view text) {
    return TextNormalizer::shared().tnNormalizeSentence(text);
}

void TextNormalization::addRule(std::string_view spoken, std::string_view written) {
    // The rule lands in the shared instance, so it outlasts the caller until removeRule or
    // clearRules.
    TextNormalizer::shared().addRule(spoken, written);
}

bool TextNormalization::removeRule(std::string_view spoken) { return TextNormalizer::shared().removeRule(spoken); }

void TextNormalization::clearRules() { TextNormalizer::shared().clearRules(); }

std::size_t TextNormalization::ruleCount() { return TextNormalizer::shared().ruleCount(); }

// A normalizer that reports no version yields an empty string.
std::string TextNormalization::version() { return TextNormalizer::shared().version().value_or(""); }

}  // namespace vd::speech
