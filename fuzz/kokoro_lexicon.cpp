// The Spanish or French lexicon file as the Kokoro engine's store reads it:
// any bytes either load whole, every entry then found by its own key, or
// give a KokoroAneError naming the file whose message is bounded UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vd::speech::KokoroAneLexicon;
    vd::fuzz::prepareProcess();
    const auto folder = vd::fuzz::freshFolder("kokoro");
    const auto file = folder / "es_lexicon_cache.json";
    vd::fuzz::writeFile(file, vd::fuzz::asText(data, size));
    try {
        const auto lexicon = KokoroAneLexicon::contentsOf(file);
        for (const auto& [word, phonemes] : lexicon.caseSensitive()) {
            if (lexicon.lookup(word) != phonemes) vd::fuzz::fail("a case-sensitive entry is not found by its key");
        }
        if (lexicon.caseSensitive().empty()) {
            for (const auto& [word, phonemes] : lexicon.lower()) {
                // A key with a capital can never be found; any other is.
                if (vd::unicode::lowercased(word) == word && lexicon.lookup(word) != phonemes) {
                    vd::fuzz::fail("a lower-case entry is not found by its key");
                }
            }
        }
    } catch (const vd::speech::KokoroAneError& error) {
        const std::string message = error.what();
        vd::fuzz::checkMessage(message, "the lexicon error");
        if (!message.starts_with(
                "KokoroAne input processing failed: Failed to load lexicon cache es_lexicon_cache.json: ")) {
            vd::fuzz::fail("a lexicon error that does not name the file");
        }
    }
    return 0;
}
