// A downloaded lexicon cache file as the speech engines' English front end
// reads it: any bytes either load, with only allowed tokens in the tables,
// or give a TTSError whose message is bounded UTF-8, after which a file
// that could not be read leaves the cache empty and unloaded.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/TTSError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vd::speech::LexiconAssetCache;
    vd::fuzz::prepareProcess();
    const auto folder = vd::fuzz::freshFolder("kokoro");
    const std::string fileName = LexiconAssetCache::englishFileName(false);
    vd::fuzz::writeFile(folder / fileName, vd::fuzz::asText(data, size));

    const std::set<std::string> allowed = {"a", "b", "k", "t", "\u0259", "\u02C8"};
    LexiconAssetCache cache;
    try {
        cache.ensureLoaded(folder, allowed, fileName);
    } catch (const vd::speech::TTSError& error) {
        const std::string message = error.what();
        vd::fuzz::checkMessage(message, "the lexicon error");
        if (message.starts_with("Processing failed: Failed to load lexicon cache: ") &&
            (cache.isLoaded() || !cache.lexicons().word->empty() || !cache.lexicons().caseSensitive->empty())) {
            vd::fuzz::fail("a file that could not be read left the cache loaded");
        }
        return 0;
    }
    if (!cache.isLoaded() || cache.lexicons().word->empty()) vd::fuzz::fail("a load without entries");
    for (const auto* table : {cache.lexicons().word.get(), cache.lexicons().caseSensitive.get()}) {
        for (const auto& [word, tokens] : *table) {
            for (const auto& token : tokens) {
                if (!allowed.contains(token)) vd::fuzz::fail("a token outside the allowed set was kept");
            }
        }
    }
    return 0;
}
