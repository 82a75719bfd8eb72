/*
 * Picks rescoring settings by vocabulary size and reads tuning switches from environment
 * variables. Each default method names one variable, passes it to the reader for its type and
 * falls back to a fixed number when the reader returns nothing. Nothing is cached, so a later call
 * sees a changed variable.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace vd::speech {
namespace {

// The view points into the environment's own storage, so the readers parse it at once and do not
// keep it.
std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

// Both limits belong to the lower tier: 10 terms give 0.50, 11 and 100 give 0.55, 101 gives 0.60.
VocabSizeConfig ContextBiasingConstants::rescorerConfig(int vocabSize) {
    if (vocabSize <= largeVocabThreshold) return {0.50f, 4.5f};
    if (vocabSize <= extraLargeVocabThreshold) return {0.55f, 4.5f};
    return {0.60f, 4.5f};
}

std::optional<std::int64_t> ContextBiasingConstants::envInt(const char* name) {
    const auto value = environmentValue(name);
    if (!value || value->empty()) return std::nullopt;
    // An optional sign and digits only, within 64 bits ("007" reads 7).
    return Tokenizer::parseId(*value);
}

std::optional<float> ContextBiasingConstants::envFloat(const char* name) {
    const auto value = environmentValue(name);
    if (!value || value->empty()) return std::nullopt;
    return vd::text::parseFloat(*value);
}

// An empty value needs no test of its own here, as it matches neither list of spellings.
std::optional<bool> ContextBiasingConstants::envBool(const char* name) {
    const auto value = environmentValue(name);
    if (!value) return std::nullopt;
    const std::string lowered = vd::text::lowerAscii(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

// Only a missing result takes the default; a variable set to "0" yields 0, not 1.
std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return envInt("CORVEL_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("CORVEL_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("CORVEL_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("CORVEL_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() { return envBool("CORVEL_SPOTTER_RESCUE").value_or(true); }

}  // namespace vd::speech
