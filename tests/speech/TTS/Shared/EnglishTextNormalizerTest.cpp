#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/Shared/NemoTextNormalizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FstGrammars.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::speech::EnglishTextNormalizer::normalizeForFrontend;

// The English grammars the text normalizer reads in this process: they read
// exactly "23" (as "a score and three", words no rule of ours would give) and
// leave every other text as it is, so both branches of the normaliser run.
// The normalizer loads its grammars once per process, before any test.
class EnglishGrammars : public ::testing::Environment {
public:
    void SetUp() override {
        const auto folder = vd::test::makeTempFolder("grammars");
        const std::string dir = folder.string();
        vd::test::writeMember(
            dir, "en_classify.fst",
            vd::test::loopGrammar({{"23", "tokens { cardinal { integer: \"twenty three\" } }   "}, {" ", ""}}, -1));
        vd::test::writeMember(dir, "en_verbalize.fst",
                              vd::test::rewriteGrammar(
                                  {{" tokens {  cardinal { integer: \"twenty three\"  }  } ", "a score and three"}}));
        vd::test::writeMember(dir, "en_postprocess.fst", vd::test::grammarFromArcs(1, 0, {}, {}));
        setenv("VD_TEXTNORM_GRAMMARS", dir.c_str(), 1);
    }
};
const auto* const kGrammars = ::testing::AddGlobalTestEnvironment(new EnglishGrammars);

TEST(NemoTextNormalizer, SpeaksWhatTheGrammarsReadAndKeepsTheRest) {
    using vd::speech::NemoTextNormalizer::Language;
    using vd::speech::NemoTextNormalizer::normalize;
    EXPECT_EQ(normalize("23", Language::english), "a score and three");
    EXPECT_EQ(normalize("23 apples", Language::english), "23 apples");
    // No French grammars here, and a NUL byte would cut the text short.
    EXPECT_EQ(normalize("23", Language::french), "23");
    EXPECT_EQ(normalize(std::string("23\0 and more", 12), Language::english), std::string("23\0 and more", 12));
    EXPECT_EQ(vd::speech::NemoTextNormalizer::rawValue(Language::mandarin), "zh");
    EXPECT_TRUE(vd::speech::NemoTextNormalizer::isAvailable());
}

TEST(EnglishTextNormalizer, ReturnsWhatTheTransducerChanges) {
    EXPECT_EQ(normalizeForFrontend("23"), "a score and three");
    // The roman step runs first and the transducer reads its result.
    EXPECT_EQ(normalizeForFrontend("(ii) 23"), "(two) twenty three");
}

struct Case {
    std::string input;
    std::string expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

class OwnRules : public ::testing::TestWithParam<Case> {};

TEST_P(OwnRules, SpellOutWhatTheTransducerLeaves) {
    EXPECT_EQ(normalizeForFrontend(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    RomanEnumerators, OwnRules,
    ::testing::Values(Case{"(ii) Install", "(two) Install"}, Case{"(x) marks the spot", "(x) marks the spot"},
                      Case{"(I) and (II)", "(one) and (two)"}, Case{"iv. Fourth item", "four. Fourth item"},
                      Case{"Intro\n  ii) Second", "Intro\n  two) Second"}, Case{"Chapter IV of", "Chapter IV of"},
                      Case{"(xxxx)", "(xxxx)"}, Case{"(i) alone", "(one) alone"}, Case{"(v) alone", "(v) alone"},
                      Case{"see: xi) and more", "see: eleven) and more"}, Case{"(xxxix) max", "(thirty nine) max"},
                      Case{"word(ii)", "word(ii)"}));

INSTANTIATE_TEST_SUITE_P(
    Times, OwnRules,
    ::testing::Values(Case{"3:30 PM", "three thirty p m"}, Case{"10:05 a.m. today", "ten oh five a m today"},
                      Case{"12:00pm", "twelve o'clock p m"}, Case{"13:00 pm", "thirteen o'clock pm"},
                      Case{"at 7:45 A.M.", "at seven forty five a m"}, Case{"9:15 amber", "nine fifteen amber"}));

INSTANTIATE_TEST_SUITE_P(Decades, OwnRules,
                         ::testing::Values(Case{"the 1990s", "the nineteen nineties"}, Case{"the '80s", "the eighties"},
                                           Case{"the 2000s", "the two thousands"},
                                           Case{"the 1985s", "the one nine eight five s"}, Case{"00s", "zero zero s"},
                                           Case{"the 1900s", "the nineteen hundreds"}));

INSTANTIATE_TEST_SUITE_P(Numbers, OwnRules,
                         ::testing::Values(Case{"3.14", "three point one four"}, Case{"1.2.3", "1.2.3"},
                                           Case{"21st", "twenty first"}, Case{"112th", "one hundred twelfth"},
                                           Case{"1th", "one th"}, Case{"12th", "twelfth"},
                                           Case{"007", "zero zero seven"}, Case{"1999", "nineteen ninety nine"},
                                           Case{"2005", "two thousand five"}, Case{"2100", "two thousand one hundred"},
                                           Case{"", ""}, Case{"x 5 y", "x five y"},
                                           Case{"24/7 and 50/50", "twenty four/seven and fifty/fifty"}));

// No number vanishes: a sign the rules above would drop, and a numeral they
// would leave, are spoken by the text normalizer's English rules.
INSTANTIATE_TEST_SUITE_P(
    WhatTheRulesLeave, OwnRules,
    ::testing::Values(Case{"I bought 1,250 shares", "I bought one thousand two hundred fifty shares"},
                      Case{"8,849 meters", "eight thousand eight hundred forty nine meters"},
                      Case{"1,000", "one thousand"}, Case{"1,250.50", "one thousand two hundred fifty point five zero"},
                      Case{"departs at 7:45 tonight", "departs at seven forty five tonight"},
                      Case{"$45.99", "forty five dollars ninety nine cents"},
                      Case{"raised $2 million.", "raised two million dollars."}, Case{"($4)", "(four dollars)"},
                      Case{"up 12%!", "up twelve percent!"}, Case{"-5", "minus five"},
                      Case{"42 is -7", "forty two is minus seven"}, Case{"lost -$5", "lost minus five dollars"},
                      Case{"\u22123.5", "minus three point five"}, Case{"apartment 4B", "apartment four B"},
                      Case{"add 3/4 cup", "add three quarters cup"}, Case{"v2", "v two"},
                      Case{"a 5-10 range", "a five-ten range"}));

// The outside check: every number of the sentence is in what the phonemiser
// gets, and no digit or sign is left for it to drop.
TEST(EnglishTextNormalizer, NoNumberOfASentenceVanishes) {
    const std::string spoken = normalizeForFrontend("I bought 1,250 shares for $45.99 at 7:45.");
    EXPECT_EQ(spoken,
              "I bought one thousand two hundred fifty shares for forty five dollars ninety nine cents at "
              "seven forty five.");
}

TEST(EnglishTextNormalizer, NeverFailsOnHostileText) {
    const std::string broken = "12 \xff 34";
    EXPECT_EQ(normalizeForFrontend(broken), broken);
    // No overflow: a numeral past every integer is spoken digit by digit.
    const std::string huge(10000, '7');
    const std::string spokenHuge = normalizeForFrontend(huge);
    EXPECT_EQ(spokenHuge.size(), 10000u * 6u - 1u);
    EXPECT_TRUE(spokenHuge.starts_with("seven seven "));
    const std::string zeros = "0" + std::string(9999, '1');
    EXPECT_EQ(normalizeForFrontend(zeros).size(), 4u + 9999u * 4u);
    // A megabyte of text with numerals comes through whole.
    std::string big;
    while (big.size() < (1u << 20)) big += "Item 7 of 12 costs 3.5 at 10:30 am; ";
    const std::string spoken = normalizeForFrontend(big);
    EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos);
    // And one of forms the normalizer's rules speak.
    std::string signs;
    while (signs.size() < (1u << 20)) signs += "($4.50) 12%, -3 1,250 7:45 4B; ";
    const std::string spokenSigns = normalizeForFrontend(signs);
    EXPECT_EQ(spokenSigns.find_first_of("0123456789$%"), std::string::npos);
}

TEST(EnglishInitialisms, CandidatesAreShortRunsOfAsciiCapitals) {
    using vd::speech::EnglishInitialisms::isCandidate;
    for (const char* yes : {"FBI", "TV", "NASA", "ABCDE"}) EXPECT_TRUE(isCandidate(yes)) << yes;
    for (const char* no : {"A", "NASAXY", "Fbi", "B2B", "", "ÉTÉ", "AB C"}) EXPECT_FALSE(isCandidate(no)) << no;
    EXPECT_EQ(vd::speech::EnglishInitialisms::letterNameOverrides(), (std::set<std::string, std::less<>>{"AI", "US"}));
}

// espeak-ng reads our words as it reads the written forms it handles the way
// we do (years aside: it reads them "nineteen hundred and …"), once stress
// marks, spaces and hyphens are dropped.
class EspeakPeer : public ::testing::TestWithParam<std::string> {};

TEST_P(EspeakPeer, ReadsOurWordsAsTheWrittenForm) {
    if (vd::test::findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    const auto phonemes = [](const std::string& text) {
        vd::test::TempDir dir;
        const auto file = dir / "text.txt";
        std::ofstream(file) << text;
        std::string out = vd::test::runCommand("espeak-ng -q -v en-us -x -f '" + file.string() + "'");
        std::string kept;
        for (const char c : out) {
            if (c != '\'' && c != ',' && c != ' ' && c != '-' && c != '\n') kept += c;
        }
        return kept;
    };
    const std::string written = GetParam();
    const std::string ours = normalizeForFrontend(written);
    ASSERT_NE(ours, written);
    EXPECT_EQ(phonemes(ours), phonemes(written)) << written << " → " << ours;
}

INSTANTIATE_TEST_SUITE_P(Forms, EspeakPeer, ::testing::Values("3.14", "2005", "007", "112th", "3:30 PM"));

}  // namespace
