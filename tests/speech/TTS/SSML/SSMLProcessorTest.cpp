/*
 * Checks how SSML markup is reduced to the text to be spoken. SSMLTagParser finds the elements
 * with their positions and values, and process() replaces each with its words and records an
 * override for each phoneme element. What the parser does not accept stays in the text exactly as
 * written. A last group of tests compares the parser with xmllint, element by element.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "speech/TTS/SSML/SSMLProcessor.hpp"
#include "speech/TTS/SSML/SSMLTagParser.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::speech::SSMLParsedTag;
using vd::speech::SSMLProcessingResult;
using vd::speech::TtsPhoneticOverride;
using vd::speech::SSMLProcessor::process;

TEST(SSMLProcessor, PhonemeElementBecomesItsWordAndAnOverride) {
    const auto result = process("I say <phoneme alphabet='ipa' ph='təˈmɑːtoʊ'>tomato</phoneme>.");
    EXPECT_EQ(result.text, "I say tomato.");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride& o = result.phoneticOverrides[0];
    // "I" and "say" come before the element, so "tomato" is word 2, counting from 0.
    EXPECT_EQ(o.wordIndex, 2);
    EXPECT_EQ(o.word, "tomato");
    // Tokens are split at spaces, so this one stays whole, while scalarTokens splits it at every
    // code point: the stress and length marks become tokens of their own.
    EXPECT_EQ(o.tokens, std::vector<std::string>{"təˈmɑːtoʊ"});
    EXPECT_EQ(o.raw, "təˈmɑːtoʊ");
    EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{"t", "ə", "ˈ", "m", "ɑ", "ː", "t", "o", "ʊ"}));
}

TEST(SSMLProcessor, PhonemesWithSpacesAreSplitIntoTokens) {
    const auto result = process("<phoneme ph=' t ə  m '> tom\t</phoneme>");
    // The blanks around the content stay in the text, but the override's word is trimmed. Leading,
    // trailing and doubled spaces in ph make no empty tokens.
    EXPECT_EQ(result.text, " tom\t");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    EXPECT_EQ(result.phoneticOverrides[0].tokens, (std::vector<std::string>{"t", "ə", "m"}));
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(result.phoneticOverrides[0].word, "tom");
}

struct Reduction {
    std::string input;
    std::string expected;
};

// gtest finds this by argument-dependent lookup and names a failing case by its input.
void PrintTo(const Reduction& r, std::ostream* os) { *os << r.input; }

class SSMLReductions : public ::testing::TestWithParam<Reduction> {};

TEST_P(SSMLReductions, GiveTheWordsToSay) { EXPECT_EQ(process(GetParam().input).text, GetParam().expected); }

// Element names, attribute names and the values of interpret-as and format are accepted in any
// case. References are decoded before the content is interpreted: &#65;&#x42;C becomes ABC and is
// then spelled out as "A B C". An empty alias is valid and removes the word.
INSTANTIATE_TEST_SUITE_P(
    Elements, SSMLReductions,
    ::testing::Values(
        Reduction{"Read <sub alias='World Wide Web'>WWW</sub> now", "Read World Wide Web now"},
        Reduction{"<say-as interpret-as='cardinal'>42</say-as> apples", "forty-two apples"},
        Reduction{"<SAY-AS INTERPRET-AS='date' FORMAT='dmy'>25/12/2024</SAY-AS>",
                  "twenty-fifth December twenty twenty-four"},
        // Character references are decoded; either quote may hold the other.
        Reduction{"Call <sub alias=\"AT&amp;T\">ATT</sub>.", "Call AT&T."},
        Reduction{"<sub alias=\"O'Brien\">OB</sub> said", "O'Brien said"},
        Reduction{"<sub alias='say \"hi\"'>x</sub>", "say \"hi\""},
        Reduction{"<say-as interpret-as='characters'>&#65;&#x42;C</say-as>", "A B C"},
        // An unreadable say-as leaves its content.
        Reduction{"<say-as interpret-as='date'>someday</say-as>", "someday"},
        Reduction{"<sub alias=''>gone</sub>!", "!"}));

// A missing ph or alias, a missing end tag or a child element leaves the element as it was. In the
// nested case only the inner sub is reduced, to b; the result is not scanned again, although the
// outer element could by then be read. XML itself predefines only amp, lt, gt, quot and apos, so
// &nbsp; is an unknown reference.
INSTANTIATE_TEST_SUITE_P(
    Untouched, SSMLReductions,
    ::testing::Values(Reduction{"<phoneme alphabet='ipa'>word</phoneme>", "<phoneme alphabet='ipa'>word</phoneme>"},
                      Reduction{"<sub>WWW</sub>", "<sub>WWW</sub>"},
                      Reduction{"<break time='1s'/> pause", "<break time='1s'/> pause"},
                      Reduction{"<sub alias='a'>x <b>y</b></sub>", "<sub alias='a'>x <b>y</b></sub>"},
                      Reduction{"<sub alias='a'>unclosed", "<sub alias='a'>unclosed"},
                      Reduction{"a < b and c > d", "a < b and c > d"},
                      Reduction{"<sub alias='a'><sub alias='b'>c</sub></sub>", "<sub alias='a'>b</sub>"},
                      // Not well-formed XML: a bare "&", an unquoted value, tags in
                      // different cases, a reference to no character.
                      Reduction{"<sub alias='AT&T'>ATT</sub>", "<sub alias='AT&T'>ATT</sub>"},
                      Reduction{"<sub alias=x>y</sub>", "<sub alias=x>y</sub>"},
                      Reduction{"<Sub alias='a'>b</sub>", "<Sub alias='a'>b</sub>"},
                      Reduction{"<sub alias='a&#0;'>b</sub>", "<sub alias='a&#0;'>b</sub>"},
                      Reduction{"<sub alias='a&#xD800;'>b</sub>", "<sub alias='a&#xD800;'>b</sub>"},
                      Reduction{"<sub alias='&nbsp;'>b</sub>", "<sub alias='&nbsp;'>b</sub>"},
                      Reduction{"no markup at all", "no markup at all"}));

TEST(SSMLProcessor, TextWithoutMarkupOrNotUtf8ComesBackIdentical) {
    // The byte 0xFF never occurs in UTF-8. It sits inside an otherwise valid sub element to show
    // that one such byte leaves the whole text unreduced.
    for (const std::string& text : {std::string("plain text"), std::string("<sub alias='a'>\xff</sub>")}) {
        const auto result = process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, WordIndexCountsTheWordsOfTheTextAsWritten) {
    // A run that reaches the element is not counted.
    auto glued = process("hello<phoneme ph='x'>y</phoneme>");
    ASSERT_EQ(glued.phoneticOverrides.size(), 1u);
    EXPECT_EQ(glued.phoneticOverrides[0].wordIndex, 0);
    // Apostrophes, emoji (and "#") join words; an earlier sub's markup counts
    // as written.
    auto counted = process("don't 👍 #1 <sub alias='x'>y</sub> <phoneme ph='p'>w</phoneme>");
    ASSERT_EQ(counted.phoneticOverrides.size(), 1u);
    // The eight words before it are don't, the emoji, #1, sub, alias, 'x', y and sub. In the
    // reduced text the same word would be number 4, so the index must not be used to look it up
    // there.
    EXPECT_EQ(counted.phoneticOverrides[0].wordIndex, 8);
    EXPECT_EQ(counted.text, "don't 👍 #1 x w");
    // A decomposed accent belongs to its letter.
    auto accented = process("cafe\u0301 <phoneme ph='p'>w</phoneme>");
    // If the accent counted as a word of its own, the index would be 2. at() throws on an empty
    // list, so no size check is needed first.
    EXPECT_EQ(accented.phoneticOverrides.at(0).wordIndex, 1);
}

TEST(SSMLProcessor, OverridesComeInWordOrderWhateverTheOrderOfProcessing) {
    // The elements are reduced from the last to the first; the overrides
    // still come first to last, each counting the markup before it as
    // written ("phoneme", "ph", "'a'", "one", "phoneme", "two").
    const auto result = process("<phoneme ph='a'>one</phoneme> two <phoneme ph='b'>three</phoneme>");
    EXPECT_EQ(result.text, "one two three");
    ASSERT_EQ(result.phoneticOverrides.size(), 2u);
    EXPECT_EQ(result.phoneticOverrides[0].word, "one");
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(result.phoneticOverrides[1].word, "three");
    EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 6);
}

// Guards against work that grows with the square of the input. Replacing inside one 2.3 MB string
// would move its tail 100,000 times, and searching to the end of the text from every unclosed
// start would cost as much. No time limit is asserted, so a slowdown shows only as a long run.
TEST(SSMLProcessor, ManyElementsAndUnclosedStartsInOneText) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        text += "<sub alias='b'>a</sub> ";
        expected += "b ";
    }
    EXPECT_EQ(process(text).text, expected);
    std::string unclosed;
    for (int i = 0; i < 100000; ++i) unclosed += "<sub alias ";
    EXPECT_EQ(process(unclosed).text, unclosed);
}

TEST(SSMLTagParser, FindsTheElementsLastFirstWithTheirValues) {
    const std::string text = "<say-as interpret-as='date' format='ymd'>x</say-as> <phoneme ph='p'>w</phoneme>";
    const auto tags = vd::speech::SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 2u);
    // begin and end are byte offsets into the text, end being one past the element. With the last
    // element first, a caller can replace from the back without shifting the offsets still to be
    // used.
    EXPECT_EQ(tags[0].begin, text.find("<phoneme"));
    EXPECT_EQ(tags[0].end, text.size());
    // The element names no alphabet, so "ipa" is filled in.
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[0].type), (SSMLParsedTag::Phoneme{"ipa", "p", "w"}));
    EXPECT_EQ(tags[1].begin, 0u);
    EXPECT_EQ(std::get<SSMLParsedTag::SayAs>(tags[1].type), (SSMLParsedTag::SayAs{"date", "ymd", "x"}));
}

// xmllint reads each element the way our parser does: the same verdict on
// whether it is well-formed, and the same attribute values and inner text.
class XmlPeer : public ::testing::TestWithParam<std::string> {
protected:
    // The expression and the path are put in single quotes for the shell, so neither may contain
    // one. Only one newline is removed, the one xmllint adds; a line end that belongs to the value
    // survives.
    static std::string xmllint(const std::filesystem::path& file, const std::string& xpath) {
        std::string out = vd::test::runCommand("xmllint --xpath '" + xpath + "' '" + file.string() + "'");
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_P(XmlPeer, ReadsTheElementAsXmllintDoes) {
    if (vd::test::findProgram("xmllint").empty()) GTEST_SKIP() << "xmllint is not installed";
    const std::string element = GetParam();
    vd::test::TempDir dir;
    const auto file = dir / "element.xml";
    // Binary mode keeps \r\n as given, which the line-end case depends on.
    std::ofstream(file, std::ios::binary) << element;
    // xmllint's exit status decides between yes and no, and its diagnostics are thrown away.
    const bool wellFormed =
        vd::test::runCommand("xmllint --noout '" + file.string() + "' 2>/dev/null && echo yes || echo no") ==
        "yes\n";
    const auto tags = vd::speech::SSMLTagParser::parse(element);
    // Stops the test when the verdicts differ, so tags[0] below is read only if an element was
    // found.
    ASSERT_EQ(!tags.empty(), wellFormed) << element;
    if (!wellFormed) return;
    // std::get throws for any other kind, so each parameter must be a sub element.
    const auto& sub = std::get<SSMLParsedTag::Sub>(tags[0].type);
    EXPECT_EQ(sub.alias, xmllint(file, "string(/*/@alias)"));
    EXPECT_EQ(sub.content, xmllint(file, "string(/*)"));
}

// The first nine are well-formed, the other eight are not. XML turns tabs and line ends in an
// attribute into spaces, so "a\tb\r\nc" reads as "a b c", while \r\n in the content becomes a
// single \n. The alias 'a>b' shows that the first ">" need not end the tag.
INSTANTIATE_TEST_SUITE_P(
    Elements, XmlPeer,
    ::testing::Values("<sub alias=\"AT&amp;T\">ATT</sub>", "<sub alias=\"O'Brien\">OB</sub>",
                      "<sub alias='say \"hi\"'>x</sub>", "<sub alias='&lt;&gt;&quot;&apos;'>&amp;more&gt;</sub>",
                      "<sub alias='caf&#233; &#x1F600;'>cafe</sub>", "<sub alias='a\tb\r\nc'>x\r\ny</sub>",
                      "<sub  alias = 'spaced' >  inner  </sub>", "<sub alias='a>b'>c</sub>",
                      "<sub alias='x' other='y'>z</sub>", "<sub alias='AT&T'>ATT</sub>", "<sub alias=x>y</sub>",
                      "<sub alias='a&#0;'>b</sub>", "<sub alias='a&#xD800;'>b</sub>", "<sub alias='&nbsp;'>b</sub>",
                      "<sub alias='a' alias='b'>c</sub>", "<sub alias='\x01'>c</sub>", "<sub alias='a'>&#1;</sub>"));

}  // namespace
