// The LuxTTS text front end over hostile inputs: a token table
// ("tokens.txt" of a downloaded model set), a pronunciation lexicon (its
// text, compressed here as the data folder holds it), the aux JSON and a
// text to speak. Loading either gives a table or a LuxTtsError (the JSON
// parser's error for bad syntax) with a bounded UTF-8 message; a loaded
// front end phonemises any text into well-formed UTF-8 and the table maps
// it to ids it holds.
//
// Parts: tokens.txt; lexicon text; aux JSON; the text.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/LuxTts.hpp"
#include "speech/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "speech/TTS/LuxTts/LuxTtsTokenizer.hpp"

namespace {

std::string rawDeflate(std::string_view text) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

    std::optional<LuxTtsTokenizer> tokenizer;
    try {
        tokenizer.emplace(LuxTtsTokenizer::parse(std::string(part(0)), "tokens.txt"));
        if (tokenizer->idOf("_") != tokenizer->padId()) vd::fuzz::fail("the pad id is not the id of \"_\"");
    } catch (const LuxTtsError& error) {
        vd::fuzz::checkMessage(error.what(), "the token table error");
    }

    const auto folder = vd::fuzz::freshFolder("luxtts");
    vd::fuzz::writeFile(folder / LuxTtsG2p::lexiconFileName, rawDeflate(part(1)));
    vd::fuzz::writeFile(folder / LuxTtsG2p::auxFileName, part(2));
    std::optional<LuxTtsG2p> g2p;
    try {
        g2p.emplace(folder / LuxTtsG2p::lexiconFileName, folder / LuxTtsG2p::auxFileName);
    } catch (const std::exception& error) {
        vd::fuzz::checkMessage(error.what(), "the lexicon error");
    }
    const std::string text(part(3));
    const std::string normalized = LuxTtsEnglishNormalizer::normalize(text);
    if (vd::fuzz::isUtf8(text) && !vd::fuzz::isUtf8(normalized)) vd::fuzz::fail("normalising broke UTF-8");
    if (!g2p) return 0;
    const std::string phonemes = g2p->phonemize(text);
    if (!vd::fuzz::isUtf8(phonemes)) vd::fuzz::fail("phonemes that are not UTF-8");
    if (tokenizer) {
        std::set<int> known;
        for (const auto& [token, id] : tokenizer->tokenToId()) known.insert(id);
        for (const int id : tokenizer->tokenIds(phonemes)) {
            if (!known.contains(id)) vd::fuzz::fail("an id the table does not hold");
        }
    }
    return 0;
}
