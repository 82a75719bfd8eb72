/*
 * Pins the conversions between pinyin, bopomofo and phoneme symbols. The normaliser turns pinyin
 * with tone marks or digits into a base and a tone, writing ü as v. The bopomofo map encodes such
 * a pair into symbols and decodes bopomofo into the same kind of pair, and the round-trip test
 * chains the two so that their tables must agree. Digit forms, syllables and bopomofo that cannot
 * be read give an empty optional, not an exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Mandarin/MandarinTestHelpers.hpp"

using namespace vd::speech;
using Syllable = MandarinPinyinNormalizer::Syllable;
using vd::speech::test::syllable;

TEST(MandarinPinyinNormalizer, ToneMarksBecomeDigits) {
    const struct {
        const char* pinyin;
        const char* base;
        int tone;
    } cases[] = {
        {"lǘ", "lv", 2},
        {"lü", "lv", 5},
        {"ma", "ma", 5},
        {"Mā", "Ma", 1},
        {"zhōng", "zhong", 1},
        {"ń", "n", 2},
        {"ḿ", "m", 2},
        {"hǎo", "hao", 3},
        // A combining caron after a plain letter is the same letter as ǎ.
        {"ha\u030Co", "hao", 3},
        {"nu\u0308", "nv", 5},
        {"", "", 5},
        // The last marked letter decides.
        {"āá", "aa", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pinyin);
        // Tone 5 is the result when there is no mark, even for the empty string. Case survives
        // here (Mā gives Ma), while parseDigitForm lowers it.
        EXPECT_EQ(MandarinPinyinNormalizer::normalize(c.pinyin), syllable(c.base, c.tone));
    }
}

TEST(MandarinPinyinNormalizer, DigitFormsParseOrGiveNothing) {
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("Lü4"), syllable("lv", 4));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("zhong1"), syllable("zhong", 1));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("de5"), syllable("de", 5));
    // The form needs letters and then an ASCII digit from 1 to 5. The ü of Lü4 is accepted, but a
    // tone mark as in ā1 is not, nor is a full-width digit.
    for (const char* bad : {"", "zhong0", "zhong6", "zhong", "4", "u:3", "zh ong2", "ā1", "zhong１"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(bad), std::nullopt);
    }
}

TEST(MandarinBopomofoMap, EncodesSyllablesAsPhonemes) {
    const struct {
        const char* syllable;
        int tone;
        bool erhua;
        const char* phonemes;
    } cases[] = {
        {"zhi", 1, false, "ㄓ十1"},  {"si", 4, false, "ㄙㄭ4"},  {"yi", 1, false, "ㄧ1"},
        {"jun", 1, false, "ㄐ云1"},  {"qiu", 2, false, "ㄑ又2"}, {"lve", 4, false, "ㄌ月4"},
        {"er", 2, false, "ㄦ2"},     {"ge", 5, true, "ㄍㄦ5"},   {"e", 4, true, "ㄜR4"},
        {"hua", 1, true, "ㄏ穵R1"},  {"m", 2, false, "ㄇ2"},     {"jiong", 3, false, "ㄐ用3"},
        {"xuan", 2, false, "ㄒ元2"}, {"gui", 4, false, "ㄍ为4"}, {"lun", 2, false, "ㄌ文2"},
        {"weng", 1, false, "瓮1"},   {"ri", 4, false, "ㄖ十4"},  {"ni", 0, false, "ㄋㄧ"},
        {"ni", 6, false, "ㄋㄧ"},    {"yue", 4, false, "月4"},
    };
    for (const auto& c : cases) {
        // A final's symbol can depend on the initial: un is 云 in jun, where the u stands for ü,
        // but 文 in lun. Tones 0 and 6 lie outside 1 to 5, so ni comes out without a digit. Erhua
        // puts R before the tone in hua (ㄏ穵R1), but turns ge into ㄍㄦ5.
        SCOPED_TRACE(c.syllable);
        EXPECT_EQ(MandarinBopomofoMap::encode(c.syllable, c.tone, c.erhua), std::optional<std::string>(c.phonemes));
    }
    for (const char* none : {"", "ng", "nue", "yo", "zhx"}) {
        SCOPED_TRACE(none);
        // nue is refused although lve encodes: the ü has to arrive as v, the way the normaliser
        // writes it.
        EXPECT_EQ(MandarinBopomofoMap::encode(none, 1, false), std::nullopt);
    }
}

TEST(MandarinBopomofoMap, DecodesBopomofo) {
    const struct {
        const char* bopomofo;
        const char* base;
        int tone;
    } cases[] = {
        {"ㄓ", "zhi", 1},   {"ㄉㄨㄥ", "dong", 1}, {"ㄐㄩㄝˊ", "jue", 2}, {"ㄨㄥ˙", "weng", 5},
        {"ㄇㄚ3", "ma", 3}, {"ㄗ˙", "zi", 5},      {"ㄌㄧㄡˇ", "liu", 3}, {"ㄍㄨㄟˋ", "gui", 4},
        {"ㄧ", "yi", 1},    {"ㄦˊ", "er", 2},      {"ㄑㄩㄣˊ", "qun", 2}, {"ㄋㄩˇ", "nv", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bopomofo);
        // No mark means tone 1, and a trailing digit works like a mark. A lone ㄓ or ㄗ is a whole
        // syllable (zhi, zi), a lone ㄅ is not. ㄩ becomes u in jue and qun but v in nv, which keeps
        // it apart from nu.
        EXPECT_EQ(MandarinBopomofoMap::decode(c.bopomofo), std::optional<Syllable>(syllable(c.base, c.tone)));
    }
    for (const char* none : {"", "ㄅ", "ㄝ", "ㄭ", "ˊ", "3", "ㄅㄅ", "ma3"}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(MandarinBopomofoMap::decode(none), std::nullopt);
    }
}

TEST(MandarinBopomofoMap, DecodedSyllablesEncodeBack) {
    const auto roundTrip = [](const char* bopomofo) {
        const auto decoded = MandarinBopomofoMap::decode(bopomofo);
        // ASSERT cannot be used in a function that returns a value, so the check on the return
        // line guards the dereference.
        EXPECT_TRUE(decoded.has_value()) << bopomofo;
        return decoded ? MandarinBopomofoMap::encode(decoded->base, decoded->tone, false) : std::nullopt;
    };
    EXPECT_EQ(roundTrip("ㄓ"), "ㄓ十1");
    // ie has the single symbol ㄝ, so the standalone ye comes back without ㄧ.
    EXPECT_EQ(roundTrip("ㄧㄝ"), "ㄝ1");
    // Every final with every initial that spells it comes back to its own symbol.
    for (const auto& [spelling, final] : MandarinBopomofoMap::bopomofoFinalMap()) {
        SCOPED_TRACE(spelling);
        // The spelling is decoded as a syllable without an initial, so the expected text is the
        // final's symbol and the tone with nothing before them.
        const auto decoded = MandarinBopomofoMap::decode(spelling + "4");
        ASSERT_TRUE(decoded.has_value());
        const auto encoded = MandarinBopomofoMap::encode(decoded->base, 4, false);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(*encoded, MandarinBopomofoMap::finalMap().at(final) + "4");
    }
}

TEST(MandarinPolyphoneCatalog, ToneMarksBecomeTrailingDigits) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},           {"ㄇㄚ", "ㄇㄚ1"},  {"ㄇㄚˊ", "ㄇㄚ2"}, {"ㄇㄚˇ", "ㄇㄚ3"},
        {"ㄇㄚˋ", "ㄇㄚ4"}, {"ㄇㄚ˙", "ㄇㄚ5"}, {"ㄇㄚ3", "ㄇㄚ3"}, {"ㄇㄚ6", "ㄇㄚ61"},
    };
    // A missing mark counts as tone 1. 6 is no tone, so it stays as text and ㄇㄚ6 becomes ㄇㄚ61.
    for (const auto& c : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(c.in), c.out) << c.in;
}
