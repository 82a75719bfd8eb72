// Supertonic-3's text front end over arbitrary text: chunking never fails,
// loses no word and keeps every chunk trimmed, non-empty and within the
// limit unless it is one word; normalising never fails and tags the text;
// encoding gives fixed rows whose mask counts the tagged scalars, or one of
// its two errors.
//
// Parts: the text; optionally the language code.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Supertonic3.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const std::string text(parts[0]);
    const std::string lang = parts.size() > 1 ? std::string(parts[1]) : "en";
    const int limit = 1 + static_cast<int>(size % 80);

    std::size_t words = 0;
    for (const auto& chunk : Supertonic3TextChunker::chunk(text, limit)) {
        if (chunk.empty() || chunk != vd::text::trimWhitespace(chunk)) vd::fuzz::fail("a chunk not trimmed");
        const auto pieces = vd::text::splitWhitespace(chunk);
        if (vd::unicode::characterCount(chunk) > static_cast<std::size_t>(limit) && pieces.size() > 1)
            vd::fuzz::fail("a chunk of several words over the limit");
        words += pieces.size();
    }
    // Commas may part a word, never drop one.
    if (words < vd::text::splitWhitespace(text).size() && text.find(',') == std::string::npos)
        vd::fuzz::fail("chunking lost words");

    const auto tagged = Supertonic3UnicodeProcessor::preprocess(text, lang);
    if (!tagged.starts_with("<" + lang + ">") || !tagged.ends_with("</" + lang + ">"))
        vd::fuzz::fail("preprocessed text not tagged");

    std::vector<std::int64_t> indexer(0x800);
    for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = static_cast<std::int64_t>(v % 7) - 1;
    const Supertonic3UnicodeProcessor processor(indexer);
    try {
        const auto encoded = processor.encode({text}, {lang});
        if (encoded.ids.size() != 1 || encoded.ids[0].size() != 128 || encoded.mask[0].size() != 1 ||
            encoded.mask[0][0].size() != 128)
            vd::fuzz::fail("encoded rows not of 128 positions");
        const auto scalars = vd::text::codePoints(tagged).size();
        std::size_t ones = 0;
        for (const float m : encoded.mask[0][0]) ones += m == 1.0f ? 1 : 0;
        if (ones != std::min<std::size_t>(scalars, 128)) vd::fuzz::fail("mask does not count the tagged scalars");
    } catch (const Supertonic3Error& e) {
        vd::fuzz::checkMessage(e.what(), "encode error");
        if (e.code() != Supertonic3ErrorCode::unsupportedLanguage && e.code() != Supertonic3ErrorCode::emptyText)
            vd::fuzz::fail("an encode error of another kind");
    }
    return 0;
}
