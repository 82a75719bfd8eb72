// The Mandarin front end over arbitrary text, with a user lexicon parsed
// from hostile text: the lexicon parses or fails with a bounded UTF-8
// "MandarinCustomLexicon: " error; numbers normalise into well-formed UTF-8;
// phonemising gives well-formed UTF-8 whose traced punctuation stands at the
// scalar offsets it names, or fails with the front end's own error.
//
// Parts: lexicon text; the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace {

using namespace vd::speech;

// Builds the front end once, on first use, and keeps it for the whole process, so each input pays
// only for a copy. The small tables are fixed, which makes a result depend on the input alone.
const MandarinG2P& frontEnd() {
    static const MandarinG2P g2p = [] {
        // The entries include odd cases on purpose of coverage: a phrase with no syllables, a
        // reading that is not pinyin ("xyzq"), characters with two readings, and two phrases that
        // overlap in 银行行长.
        MandarinPinyinDict dict({{"银行", {"yín", "háng"}},
                                 {"行长", {"háng", "zhǎng"}},
                                 {"哪儿", {"nǎ", "er"}},
                                 {"一会儿", {"yí", "huì", "er"}},
                                 {"空", {}}},
                                {{U'你', {"nǐ"}},
                                 {U'好', {"hǎo", "hào"}},
                                 {U'一', {"yī"}},
                                 {U'不', {"bù"}},
                                 {U'儿', {"ér"}},
                                 {U'行', {"xíng", "háng"}},
                                 {U'长', {"cháng", "zhǎng"}},
                                 {U'了', {"le", "liǎo"}},
                                 {U'哪', {"nǎ"}},
                                 {U'坏', {"xyzq"}},
                                 {U'我', {"wǒ"}}});
        // The values are natural logarithms of probabilities: -0.26 and -1.47 are about 0.77 and
        // 0.23, which add up to 1, and -3.14e38 marks a step that cannot happen. The states stand
        // in the order begin, middle, end, single, so a text can open only with begin or single.
        MandarinJiebaHmmTables::Row start = {-0.26, -3.14e38, -3.14e38, -1.47};
        // Rows are the state left, columns the state entered. Begin and middle lead only to middle
        // or end; end and single lead only to begin or single.
        std::array<MandarinJiebaHmmTables::Row, 4> trans = {{{-3.14e38, -0.92, -0.51, -3.14e38},
                                                             {-3.14e38, -1.26, -0.33, -3.14e38},
                                                             {-0.59, -3.14e38, -3.14e38, -0.81},
                                                             {-0.72, -3.14e38, -3.14e38, -0.67}}};
        // Only three characters have emissions, so other characters in a text have no entry here.
        MandarinJiebaHmmTables::Emissions emit = {
            {U'你', {-8.0, -9.0, -9.5, -7.0}}, {U'好', {-7.5, -8.0, -6.5, -7.0}}, {U'我', {-6.0, -9.0, -9.0, -5.0}}};
        return MandarinG2P(std::move(dict), MandarinJiebaHmm(MandarinJiebaHmmTables(start, trans, std::move(emit))));
    }();
    return g2p;
}

}  // namespace

// Sets the optional lexicon first, since phonemising uses it, then tests number normalising and
// phonemising separately on the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    // A lone part is the text; only with two or more is the first one the lexicon.
    const std::string_view text = parts.size() > 1 ? parts[1] : parts[0];

    // A copy, so that a lexicon set for this input does not carry over to the next.
    MandarinG2P mandarin = frontEnd();
    if (parts.size() > 1) {
        try {
            // If parsing throws, nothing is set and the text is still phonemised without a custom
            // lexicon.
            mandarin.setCustomLexicon(MandarinCustomLexicon::parse(parts[0]));
        } catch (const KokoroAneError& e) {
            vd::fuzz::checkMessage(e.what(), "lexicon error");
            if (std::string_view(e.what()).find("MandarinCustomLexicon: ") == std::string_view::npos)
                vd::fuzz::fail("a lexicon error without its prefix");
        }
    }
    // The normaliser gets repaired text, while the phonemiser below gets the raw bytes.
    if (!vd::fuzz::isUtf8(MandarinNumberNormalizer::normalize(g2p::repairedUtf8(text))))
        vd::fuzz::fail("normalised numbers that are not UTF-8");
    try {
        const auto result = mandarin.phonemizeTracingPunctuation(text);
        if (!vd::fuzz::isUtf8(result.phonemes)) vd::fuzz::fail("phonemes that are not UTF-8");
        // Offsets count code points, not bytes: in "a，b" the b is at offset 2, though it is byte
        // 4.
        const auto scalars = vd::text::codePoints(result.phonemes);
        for (const auto& [offset, source] : result.punctuationSources) {
            // The bounds test must come before the lookup below, which indexes with the same
            // offset.
            if (offset < 0 || static_cast<std::size_t>(offset) >= scalars.size())
                vd::fuzz::fail("a punctuation source past the phonemes");
            if (vd::text::isWhitespace(scalars[static_cast<std::size_t>(offset)]))
                vd::fuzz::fail("a punctuation source at white space");
        }
    } catch (const KokoroAneError& e) {
        vd::fuzz::checkMessage(e.what(), "front end error");
    }
    return 0;
}
