/*
 * Backs the language type with one constant table indexed by the enumerator's value, so code, name
 * and token id are direct lookups, while turning a code back into a language scans the same
 * values. The decoder prompt combines fixed control-token ids with the language's own id. Each
 * error factory ties a code to its prefix, and the logger is built once and shared.
 */
#include "speech/ASR/Cohere/CohereAsrConfig.hpp"

namespace vd::speech {

namespace {

struct LanguageRow {
    std::string_view code;
    std::string_view name;
    int tokenId;
};

// In the order of Language::Case.
constexpr std::array<LanguageRow, 14> kLanguages = {{
    {"en", "English", 62},
    {"fr", "French", 69},
    {"de", "German", 76},
    {"es", "Spanish", 169},
    {"it", "Italian", 97},
    {"pt", "Portuguese", 149},
    {"nl", "Dutch", 60},
    {"pl", "Polish", 148},
    {"el", "Greek", 77},
    {"ar", "Arabic", 28},
    {"ja", "Japanese", 98},
    {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194},
    {"ko", "Korean", 110},
}};

}  // namespace

// Compares whole strings, case included, so "EN" and "en-US" both give nothing.
std::optional<CohereAsrConfig::Language> CohereAsrConfig::Language::fromRawValue(std::string_view raw) {
    for (Language language : allCases()) {
        if (language.rawValue() == raw) return language;
    }
    return std::nullopt;
}

const std::array<CohereAsrConfig::Language, 14>& CohereAsrConfig::Language::allCases() {
    static const std::array<Language, 14> cases = {english, french, german, spanish,  italian, portuguese, dutch,
                                                   polish,  greek,  arabic, japanese, chinese, vietnamese, korean};
    return cases;
}

// The enumerator is the row index with no bounds check: german is 2 and reads the third row, so
// the enum and the table must change together.
std::string_view CohereAsrConfig::Language::rawValue() const { return kLanguages[value_].code; }

std::string_view CohereAsrConfig::Language::englishName() const { return kLanguages[value_].name; }

int CohereAsrConfig::Language::tokenId() const { return kLanguages[value_].tokenId; }

// The order is fixed and the language id stands twice in a row; English gives 13764, 7, 4, 16, 62,
// 62, 5, 9, 11, 13.
std::vector<int> CohereAsrConfig::Language::promptSequence() const {
    using T = SpecialTokens;
    return {T::wordBoundary, T::startOfContext, T::startToken,  T::emoUndefined, tokenId(), tokenId(),
            T::pnc,          T::noitn,          T::notimestamp, T::nodiarize};
}

CohereAsrError CohereAsrError::modelNotFound(const std::string& message) {
    return {Code::modelNotFound, "Model not found: ", message};
}

CohereAsrError CohereAsrError::encodingFailed(const std::string& message) {
    return {Code::encodingFailed, "Encoding failed: ", message};
}

CohereAsrError CohereAsrError::decodingFailed(const std::string& message) {
    return {Code::decodingFailed, "Decoding failed: ", message};
}

CohereAsrError CohereAsrError::invalidInput(const std::string& message) {
    return {Code::invalidInput, "Invalid input: ", message};
}

CohereAsrError CohereAsrError::generationFailed(const std::string& message) {
    return {Code::generationFailed, "Generation failed: ", message};
}

// The logger is never deleted, so code that runs during static destruction can still use it.
const AppLogger& cohereLogger() {
    static const AppLogger* logger = new AppLogger("CoherePipeline");
    return *logger;
}

}  // namespace vd::speech
