// Text an embedding program hands the speech engines' front end: English
// normalisation, SSML reduction, every say-as reading and phoneme chunking
// take any bytes without an exception, give back what is not UTF-8
// unchanged and well-formed UTF-8 for the rest, and the chunks by scalars
// hold every scalar of the text that is not white space, in order, none
// past the limit. A chunk is read alone: two stray bytes on either side of
// a cut may spell a character together (U+2000 from "\xE2\x80" and
// "\x80"), which no chunk holds.
//
// Parts: the text; a say-as kind; a say-as format; the chunk limit (its
// first byte, 1 to 64).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/SSML/SSMLProcessor.hpp"
#include "speech/TTS/SSML/SayAsInterpreter.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"

namespace {

// An empty grammar folder: the text normalizer reads nothing, so the front
// end's own rules run on every input.
void withoutGrammars() {
    static const bool done = [] {
        const auto folder = vd::fuzz::home() / "no-grammars";
        std::filesystem::create_directories(folder);
        ::setenv("VD_TEXTNORM_GRAMMARS", folder.c_str(), 1);
        return true;
    }();
    (void)done;
}

void checkText(std::string_view in, std::string_view out, const char* what) {
    if (!vd::fuzz::isUtf8(in)) {
        if (in != out) vd::fuzz::fail(std::string(what) + " changed text that is not UTF-8");
    } else if (!vd::fuzz::isUtf8(out)) {
        vd::fuzz::fail(std::string(what) + " made UTF-8 text malformed");
    }
}

// TEXT without its white space (each scalar judged alone), as the chunks
// must hold it.
std::string withoutWhiteSpace(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = vd::text::codePointAt(text, at);
        const std::size_t length = decoded ? decoded->second : 1;
        if (!decoded || !vd::text::isWhitespace(decoded->first)) out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const auto decoded = vd::text::codePointAt(text, at);
        at += decoded ? decoded->second : 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    withoutGrammars();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const std::string_view text = parts[0];
    const std::string_view kind = parts.size() > 1 ? parts[1] : "cardinal";
    const std::optional<std::string_view> format =
        parts.size() > 2 ? std::optional<std::string_view>(parts[2]) : std::nullopt;
    const int limit = parts.size() > 3 && !parts[3].empty() ? 1 + static_cast<unsigned char>(parts[3][0]) % 64 : 8;

    checkText(text, EnglishTextNormalizer::normalizeForFrontend(text), "the normaliser");

    const auto reduced = SSMLProcessor::process(text);
    checkText(text, reduced.text, "SSML reduction");
    if (text.find('<') == std::string_view::npos && (reduced.text != text || !reduced.phoneticOverrides.empty())) {
        vd::fuzz::fail("SSML reduction changed a text without markup");
    }
    for (std::size_t i = 0; i < reduced.phoneticOverrides.size(); ++i) {
        const auto& o = reduced.phoneticOverrides[i];
        if (i > 0 && o.wordIndex < reduced.phoneticOverrides[i - 1].wordIndex) vd::fuzz::fail("overrides out of order");
        std::string joined;
        for (const auto& s : o.scalarTokens) joined += s;
        if (joined != o.raw) vd::fuzz::fail("the scalar tokens do not spell the phonemes");
    }

    for (const std::string_view k : {kind, std::string_view("ordinal"), std::string_view("date"),
                                     std::string_view("time"), std::string_view("fraction")}) {
        checkText(text, SayAsInterpreter::interpret(text, k, format), "a say-as reading");
    }

    for (const bool scalars : {false, true}) {
        const auto chunks = PhonemeChunker::chunk(text, limit, PhonemeChunker::defaultBoundaryPunctuation(), scalars);
        std::string kept;
        for (const auto& piece : chunks) {
            if (piece.empty()) vd::fuzz::fail("an empty chunk");
            if (scalars && scalarCount(piece) > static_cast<std::size_t>(limit))
                vd::fuzz::fail("a chunk past the limit");
            kept += withoutWhiteSpace(piece);
        }
        // By scalars nothing but white space falls between or around the
        // chunks (by characters, a mark riding on a blank goes with it).
        if (scalars && kept != withoutWhiteSpace(text)) vd::fuzz::fail("the chunks lost or added text");
    }
    return 0;
}
