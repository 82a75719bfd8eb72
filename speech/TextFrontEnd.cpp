/*
 * Thin forwarding layer that gives embedding programs one set of free functions over the
 * normalizer, the SSML processor, the phoneme chunker and the two G2P models. It keeps no state of
 * its own; results and exceptions pass through unchanged.
 */
#include "speech/TextFrontEnd.hpp"

#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/G2P/MultilingualG2PModel.hpp"
#include "speech/TTS/SSML/SSMLProcessor.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"

namespace vd::speech::TextFrontEnd {

std::string normalizeEnglish(std::string_view text) { return EnglishTextNormalizer::normalizeForFrontend(text); }

SSMLProcessingResult processSsml(std::string_view text) { return SSMLProcessor::process(text); }

std::vector<std::string> chunkPhonemes(std::string_view phonemes, int maxLength) {
    // Callers choose only the length; the boundary punctuation is fixed to the chunker's default
    // set.
    return PhonemeChunker::chunk(phonemes, maxLength, PhonemeChunker::defaultBoundaryPunctuation(), true);
}

std::optional<std::vector<std::string>> englishWordPhonemes(const std::string& word,
                                                            const std::optional<std::filesystem::path>& modelsFolder) {
    // The shared model is looked up by folder on every call, so no model is held here between
    // words.
    return G2PModel::shared(modelsFolder)->phonemize(word);
}

std::optional<std::vector<std::string>> wordPhonemes(const std::string& word, MultilingualG2PLanguage language,
                                                     const std::optional<std::filesystem::path>& modelsFolder) {
    return MultilingualG2PModel::shared(modelsFolder)->phonemize(word, language);
}

}  // namespace vd::speech::TextFrontEnd
