// The three Chatterbox Nano tokenizer files, "vocab.json", "merges.txt" and
// "added_tokens.json", as the first three parts; what follows another
// separator line, when present, is a text to clean up and encode.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "fuzz/support/TableIds.hpp"
#include "platform/json/FastJson.hpp"
#include "speech/Chatterbox.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i, const char* absent) {
        return parts.size() > i ? std::string(parts[i]) : std::string(absent);
    };
    const std::string merges = part(1, "#version: 0.2\nH e\nl l\n");
    const std::string added = part(2, "{}");
    const std::string text = part(3, "Hello \u2026 w\u00f6rld: \u201cok\u201d \xff \xe6\x97\xa5 <|x|>");
    const std::string normalised = vd::speech::ChatterboxNanoTokenizer::puncNorm(text);
    if (text.empty() && normalised.empty()) vd::fuzz::fail("an empty text normalised to nothing");
    try {
        const auto tokenizer = vd::speech::ChatterboxNanoTokenizer::fromTexts(parts[0], merges, added);
        const auto ids = vd::fuzz::idsWithinTable<vd::speech::ChatterboxError>(
            tokenizer, [&](const auto& t) { return t.encode(normalised); });
        // Every id stands for at least one byte of the text.
        if (ids.size() > normalised.size()) vd::fuzz::fail("more ids than bytes");
    } catch (const vd::speech::ChatterboxError& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer error");
    } catch (const vd::json::FastJsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a JSON error");
    }
    return 0;
}
