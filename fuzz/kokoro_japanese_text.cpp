// The Japanese word list "ja_words.txt" (first part), and text (second
// part) through the normaliser, the half-width folding and the number
// reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

// Parses the first part as a word list, then passes a text through four separate conversions and
// requires UTF-8 from every result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vd::speech;
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    for (const auto& word : JapaneseG2P::parseWordList(parts[0]))
        if (!vd::fuzz::isUtf8(word)) vd::fuzz::fail("a listed word that is not UTF-8");
    // With a single part, the same bytes serve as word list and text.
    const std::string_view text = parts.size() > 1 ? parts[1] : parts[0];
    // Each conversion takes the original text, not the previous one's output, and all four finish
    // before the first result is checked.
    for (const std::string& out : {JapaneseCutlet::normalize(text), JapaneseCutlet::foldingHalfWidthForms(text),
                                   JapaneseCutlet::katakanaToHiragana(text), JapaneseNumberReader::hiragana(text)})
        if (!vd::fuzz::isUtf8(out)) vd::fuzz::fail("normalised text that is not UTF-8");
    return 0;
}
