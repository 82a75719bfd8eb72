// A Chatterbox tokenizer file (JSON); what follows a separator line, when
// present, is a text to clean up and encode, and after another a language.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "fuzz/support/TableIds.hpp"
#include "platform/json/FastJson.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "speech/Chatterbox.hpp"

// Cleans up a text, builds a tokenizer from the first part and encodes the cleaned text in the
// given language, checking the ids against the tokenizer's table. The clean-up comes first and
// outside the try, so it runs even when the tokenizer file is refused, and an exception from it is
// not caught here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const std::string text =
        parts.size() > 1 ? std::string(parts[1]) : std::string("Hello [en] w\u00f6rld... \xff 日本");
    const std::string language = parts.size() > 2 ? std::string(parts[2]) : std::string("EN");
    const std::string normalised = vd::speech::ChatterboxTokenizer::puncNorm(text);
    // Applies to an empty text too: a second part that is present but empty replaces the default.
    if (normalised.empty()) vd::fuzz::fail("an empty normalised text");
    try {
        const auto tokenizer = vd::speech::ChatterboxTokenizer::fromJson(parts[0]);
        vd::fuzz::idsWithinTable<vd::speech::ChatterboxError>(
            tokenizer, [&](const auto& t) { return t.encode(normalised, language); });
    } catch (const vd::speech::ChatterboxError& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer error");
    } catch (const vd::json::FastJsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a JSON error");
    }
    return 0;
}
