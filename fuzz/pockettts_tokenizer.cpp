// A "tokenizer.model" of a PocketTTS pack, read by our own reader; what
// follows a separator line, when present, is a text to encode.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    // Section 0 is used below without a size check, so splitParts has to give at least one part
    // even for empty input.
    const auto sections = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    try {
        const vd::speech::SentencePieceTokenizer tokenizer(sections[0]);
        // The default text lets a bare model reach encode too, and mixes composed and combining
        // accents, a byte that is invalid in UTF-8 and multi-byte characters.
        const std::string text =
            sections.size() > 1 ? std::string(sections[1]) : std::string("Hello world, caf\u00e9 e\u0301 \xff 日本 🎉");
        const auto ids = tokenizer.encode(text);
        const auto vocabulary = tokenizer.scores().size();
        for (const int id : ids) {
            if (id < 0 || static_cast<std::size_t>(id) >= vocabulary) vd::fuzz::fail("an id outside the model");
        }
        // A generous bound that grows with the bytes: a 2-byte text may give up to 4 * 3 + 3 = 15
        // ids.
        if (!text.empty() && ids.size() > 4 * (text.size() + 1) + 3) vd::fuzz::fail("more ids than bytes");
    } catch (const vd::speech::SentencePieceProto::ParseError& e) {
        vd::fuzz::checkMessage(e.what(), "a tokenizer error");
    }
    return 0;
}
