// A custom vocabulary file as a caller hands it to keyword spotting and
// vocabulary rescoring: a JSON document or the line format, chosen by the
// first byte that is not blank.

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/Shared/AppLogger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vd::speech::CustomVocabularyContext;
    using vd::speech::CustomVocabularyTerm;
    vd::fuzz::prepareProcess();
    vd::speech::AppLogger::setMirrorsToConsole(false);
    const auto folder = vd::fuzz::freshFolder("vocabulary");
    vd::fuzz::writeFile(folder / "terms", vd::fuzz::asText(data, size));
    CustomVocabularyContext vocabulary;
    try {
        vocabulary = CustomVocabularyContext::loadVocabularyFile(folder / "terms");
    } catch (const vd::speech::CustomVocabularyError& e) {
        vd::fuzz::checkMessage(e.what(), "a vocabulary error");
        return 0;
    }
    for (const auto& term : vocabulary.terms) {
        if (term.text().empty()) vd::fuzz::fail("an empty term was kept");
        if (term.aliases() && term.aliases()->empty()) vd::fuzz::fail("an empty alias list was kept");
        if (term.minSimilarity() && !(*term.minSimilarity() >= 0.0f && *term.minSimilarity() <= 1.0f))
            vd::fuzz::fail("a term's similarity escaped [0, 1]");
        // A term reads back as it was written.
        const nlohmann::json written = term;
        if (written.get<CustomVocabularyTerm>() != term) vd::fuzz::fail("a term does not read back as written");
    }
    return 0;
}
