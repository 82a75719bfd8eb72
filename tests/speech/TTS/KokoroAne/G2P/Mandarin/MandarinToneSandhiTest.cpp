/*
 * Checks tone changes on lists of syllables, first from the tones alone, then with word ranges and
 * part-of-speech tags. Each case is parsed from digit pinyin, changed in place by apply() and
 * printed back for comparison. The printed form holds base and tone, so a difference in the erhua
 * flag would not show.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

using namespace vd::speech;
using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

namespace {

// "bu4 shi4" as syllables, and back.
Syllables parse(const std::string& text) {
    Syllables out;
    std::istringstream in(text);
    // The optional is dereferenced without a check, so each token of a case must be letters and a
    // digit from 1 to 5.
    for (std::string token; in >> token;) out.push_back(*MandarinPinyinNormalizer::parseDigitForm(token));
    return out;
}

std::string print(const Syllables& syllables) {
    std::string out;
    for (const auto& s : syllables) out += (out.empty() ? "" : " ") + s.base + std::to_string(s.tone);
    return out;
}

}  // namespace

TEST(MandarinToneSandhi, ChangesTonesInOneStretch) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"bu4 bu4", "bu2 bu4"},
        {"bu4 ma5", "bu4 ma5"},
        {"shi4 bu4", "shi4 bu4"},
        {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"},
        {"yi1 nian2", "yi4 nian2"},
        {"yi1 qi3", "yi4 qi3"},
        {"yi1 ma5", "yi1 ma5"},
        {"yi1", "yi1"},
        {"bu4 cuo4", "bu2 cuo4"},  // 部 or 不 alike
        {"ni3 hao3", "ni2 hao3"},
        {"ni3 hao3 ma3", "ni2 hao2 ma3"},
        {"hen3 hao3 de5 ni3", "hen2 hao3 de5 ni3"},
        {"ta1 ni3 shuo1", "ta1 ni3 shuo1"},
        {"yi1 bu4 yi1", "yi2 bu4 yi1"},
        // 一 before a third tone takes tone 4 before the third-tone pass runs.
        {"yi1 qi3 wu3", "yi4 qi2 wu3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto syllables = parse(c.in);
        // A third tone becomes second when another third tone follows: ni3 hao3 ma3 gives 2 2 3.
        // In hen3 hao3 de5 ni3 the neutral de ends the run, so hao stays 3.
        MandarinToneSandhi::apply(syllables);
        EXPECT_EQ(print(syllables), c.out);
    }
}

TEST(MandarinToneSandhiPOS, UsesWordsAndTags) {
    using Range = MandarinToneSandhiPOS::WordRange;
    // Ranges are half-open syllable indexes, with one tag per word. yi1 ge4 shows their effect: as
    // a word of its own, yi keeps tone 1 when tagged m but becomes yi2 when tagged d, and it also
    // becomes yi2 inside one word with ge.
    const struct {
        const char* in;
        std::vector<Range> words;
        std::vector<std::string> tags;
        const char* out;
    } cases[] = {
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},
        {"bu4 shi4", {{0, 2}}, {"v"}, "bu2 shi4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
        {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"d", "q"}, "yi2 ge4"},
        {"ni3 hao3 ma3", {{0, 2}, {2, 3}}, {"l", "y"}, "ni2 hao2 ma3"},
        {"mai3 ma3", {{0, 1}, {1, 2}}, {"v", "n"}, "mai2 ma3"},
        {"ni3 hao3", {}, {}, "ni3 hao3"},
        // Ranges past the list are ignored, an empty word joins no seam.
        {"ni3 hao3", {{0, 1}, {1, 1}, {1, 9}}, {"r", "x", "a"}, "ni3 hao3"},
        {"ni3 hao3", {{5, 9}}, {"x"}, "ni3 hao3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto syllables = parse(c.in);
        MandarinToneSandhiPOS::apply(syllables, c.words, c.tags);
        EXPECT_EQ(print(syllables), c.out);
    }
    auto syllables = parse("ni3 hao3");
    // One word and no tag: lists of different lengths are refused.
    EXPECT_THROW(MandarinToneSandhiPOS::apply(syllables, {{0, 2}}, {}), std::invalid_argument);
}
