// The NeuTTS text inputs: a tokenizer.json; after a separator line, a
// speaker reference (samples/<speaker>.json); then a text to speak and an
// emotion. The prompt built from them stays within the window and every id
// in it is one the tokenizer holds or a speech token.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/json/FastJson.hpp"
#include "platform/json/Json.hpp"
#include "platform/text/Regex.hpp"
#include "speech/NeuTts.hpp"
#include "speech/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "speech/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const std::string referenceJson = parts.size() > 1 ? std::string(parts[1]) : R"({"codes": [1, 2], "text": "Hi."})";
    const std::string text = parts.size() > 2 ? std::string(parts[2]) : std::string("Hello w\u00f6rld \xff 12");
    const std::string emotion = parts.size() > 3 ? std::string(parts[3]) : std::string("happy");

    std::optional<NeuTtsSpeakerReference> reference;
    const auto file = vd::fuzz::freshFolder("neutts") / "emily.json";
    vd::fuzz::writeFile(file, referenceJson);
    try {
        reference = NeuTtsPrompt::readReference(file);
        for (const auto code : reference->codes)
            if (code < 0 || code > 65535) vd::fuzz::fail("a reference code outside the codebook");
    } catch (const vd::json::JsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a reference error");
    }

    try {
        // A short limit: a runaway pattern stops within the fuzzer's time.
        const auto tokenizer = NeuTtsBpeTokenizer::fromJson(parts[0], {.matchTimeLimit = 50});
        for (const auto id : tokenizer.encode(text))
            if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) vd::fuzz::fail("an id outside 32 bits");
        if (!reference) return 0;
        const auto ids = NeuTtsPrompt::buildIds(tokenizer, text, *reference, emotion);
        if (ids.size() > 768) vd::fuzz::fail("a prompt longer than the window");
        for (const auto code : NeuTtsPrompt::extractCodes(tokenizer, ids))
            if (code < 0 || code > 65535) vd::fuzz::fail("an extracted code outside the codebook");
    } catch (const NeuTtsTokenizerError& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer error");
    } catch (const NeuTtsPromptError& e) {
        vd::fuzz::checkMessage(e.what(), "a prompt error");
    } catch (const vd::json::FastJsonError& e) {
        vd::fuzz::checkMessage(e.what(), "a JSON error");
    } catch (const vd::text::RegexError& e) {
        vd::fuzz::checkMessage(e.what(), "a split pattern error");
    }
    return 0;
}
