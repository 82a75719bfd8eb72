// The character pass, the closing-quote clean-up, the prompt form and the
// whole normaliser on the examples a reader of English expects.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/text/Text.hpp"
#include "speech/PocketTts.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikStringAppender.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikTextNormalizer.hpp"

namespace {

using namespace vd::speech;

// Both views point at string literals, so a row copies no text. A view built from a plain literal
// stops at the first zero byte, so an input holding one would need an explicit length.
struct TextCase {
    std::string_view input;
    std::string_view expected;
};

// The character pass with its trailing space dropped, as normalize does.
std::string characterPass(std::string_view input) {
    // The pass can end in a space, because a word pushed into the appender brings one after it.
    // The loop asks for empty() before back(), so input made only of spaces or emoji shrinks to ""
    // without touching an empty string.
    auto out = SembrikTextNormalizer::characterPass(vd::text::codePoints(input));
    while (!out.empty() && out.back() == U' ') out.pop_back();
    return vd::text::encodeUtf8(out);
}

TEST(SembrikCharacterPass, TurnsSymbolsQuotesAndPunctuationIntoPlainText) {
    // Many rows come in pairs that differ only in what stands around the symbol, and changing one
    // rule tends to move its partner: "1°" is singular but "1.1°" and "21°" are plural. For
    // ratings the total counts full, half and empty stars, so "★★★½☆" is 3 + 1 + 1 = 5 with a
    // value of 3.5, and without an empty star no "out of" is said.
    const TextCase cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"😀🎉", ""},
        {"👨‍👩‍👧 and 🇫🇷", "and"},
        {"“Quoted” — text…", "\"Quoted\" text."},
        {"‘hi’ ‚x‛ «y» ″z″", "'hi' 'x' \"y\" \"z\""},
        {"a‐b‑c‒d―e", "a-b-c-d-e"},
        // Superscripts: powers after a letter or ")", plain digits elsewhere.
        {"x²", "x squared"},
        {"(a+b)³", ", a+b, cubed"},
        {"²", "2"},
        {"a ²", "a 2"},
        {"10⁻³", "10 to the power of -3"},
        {"m⁴⁵", "m to the power of 45"},
        {"H₂O", "H2O"},
        {"xₐ", "xa"},
        // Degrees and the number sign.
        {"25°C", "25 degrees Celsius"},
        {"98°F.", "98 degrees Fahrenheit."},
        {"1°", "1 degree"},
        {"1.1°", "1.1 degrees"},
        {"21°", "21 degrees"},
        {"5°Cx", "5 degrees Cx"},
        {"N° 5", "Number 5"},
        {"n°5", "number 5"},
        {"n.º5", "number 5"},
        {"in°", "in degrees"},
        {"xº", "xº"},
        // Folding keeps the common Latin-1 accents.
        {"Ōsaka", "Osaka"},
        {"café", "café"},
        {"Łódź Ẹ", "Łódz E"},
        // Brackets, semicolons and colons become pauses; clock times and
        // schemes keep their colon.
        {"a (b) c", "a, b, c"},
        {"Note: this", "Note, this"},
        {"10:30", "10:30"},
        {"x;y", "x, y"},
        {"end).", "end."},
        {"https://x.io", "https://x.io"},
        // Currency symbols after a spaced number join it.
        {"5 $", "5$"},
        {"5 $5", "5 $5"},
        {"5 €.", "5€."},
        // Asterisks: a rating marker before a digit, a pause otherwise.
        {"*5", "star 5"},
        {"a *5", "a star 5"},
        {"a*5", "a 5"},
        {"*bold*", "bold"},
        // A full stop or comma replaces loose punctuation before it.
        {"Hi!!", "Hi!!"},
        {"Hi !.", "Hi."},
        {"Wow!.", "Wow."},
        {"Hello .", "Hello."},
        {"5$.", "5$."},
        {"a $.", "a."},
        {"a \"b\".", "a \"b\"."},
        // Ratings.
        {"★★★☆☆", "3 out of 5 stars"},
        {"★★★½", "3.5 stars"},
        {"★★★½☆", "3.5 out of 5 stars"},
        {"★½☆☆☆ ☆", "1.5 out of 5 stars 0 out of 1 stars"},
        {"☆", "0 out of 1 stars"},
        {"★", "1 star"},
        {"★½", "1.5 stars"},
        {"★★", "2 stars"},
        // Named letters and symbols.
        {"α β Ω ς Σ", "alpha beta omega sigma sigma"},
        {"2×3÷4", "2 times 3 divided by 4"},
        {"a≠b≤c", "a is not equal to b less than or equal to c"},
        {"√2 ≈ 1.41", "square root of 2 approximately 1.41"},
        {"I ❤️ you ♥", "I love you love"},
        {"~5 km", "about 5 km"},
        {"~x", "~x"},
        {"±2", "plus or minus 2"},
        {"a=b", "a equals b"},
        {"• item → next", "item next"},
        {"[a] {b}", "a b"},
        {"a\tb\nc\x01"
         "d\u0085e",
         "a b c d e"},
        {"½", "½"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // input names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(characterPass(c.input), c.expected) << c.input;
}

TEST(SembrikCharacterPass, AppenderRulesAtTheEdges) {
    SembrikStringAppender out;
    // On an empty buffer there is nothing to look back at, so both questions have to answer false
    // rather than read before the start.
    EXPECT_FALSE(out.endsWithN());
    EXPECT_FALSE(out.endsWithOne());
    out.pushWhitespace();
    EXPECT_TRUE(out.empty()) << "no space at the start";
    // The opening bracket before "n." must not hide it: the check looks at the word, not at the
    // whole buffer.
    out.pushString("(n.");
    EXPECT_TRUE(out.endsWithN());
    // Assigning {} empties the buffer, so each check sees just the text pushed after it.
    out = {};
    out.pushString("1,1 ");
    EXPECT_FALSE(out.endsWithOne()) << "a 1 after a comma belongs to a bigger number";
    out = {};
    // Here the 1 stands alone after a space, unlike the one in "1,1", and the trailing space does
    // not hide it from either check.
    out.pushString("x 1 ");
    EXPECT_TRUE(out.endsWithOne());
    EXPECT_TRUE(out.endsWithSpacedDigit());
    // The buffer already ends in a space, so the word adds none before itself and one after: "x 1
    // " becomes "x 1 plus ".
    out.pushWord("plus");
    EXPECT_EQ(vd::text::encodeUtf8(out.scalars()), "x 1 plus ");
}

// These rows run the steps chained together, so a failure here while the narrower tables pass
// points at how one step's output suits the next. "★★★½" leaves the character pass as "3.5 stars"
// and the number reader then makes it "3 point 5 stars"; "5 $." is first joined to "5$." and only
// then read as dollars.
TEST(SembrikTextNormalizer, ReadsWrittenEnglishAloud) {
    const TextCase cases[] = {
        {"", ""},
        {"   ", ""},
        {"😀 😀", ""},
        {"25°C", "25 degrees Celsius"},
        {"1°", "1 degree"},
        {"N° 5", "Number 5"},
        {"$5 million.", "5 million dollars."},
        {"€1,234.56", "1 thousand 234 euros and 56 cents"},
        {"$0.01", "1 cent"},
        {"+1 555 123 4567.", "plus one, five five five, one two three, four five six seven."},
        {"Card ending in -4521.", "Card ending in four five two one."},
        {"It costs 5 $.", "It costs 5 dollars."},
        {"Call 020 7946 0018 now", "Call zero two zero, seven nine four six, zero zero one eight now"},
        {"★★★½", "3 point 5 stars"},
        {"x²", "x squared"},
        {"10⁻³", "10 to the power of minus 3"},
        {"Lt Col. Smith", "Lieutenant Colonel. Smith"},
        {"Meet on Jan. 5", "Meet on January 5"},
        {"Approx. 5 km/h", "Approximately 5 km/h"},
        {"$5m and €2 bn", "5 million dollars and 2 euros bn"},
        {"The 1990-95 era, 10-20 people", "The 1990 to 95 era, 10 to 20 people"},
        {"Agent 007.", "Agent zero zero seven."},
        {"Pop. 1,234,567.89", "Pop. 1 million 234 thousand 567 point 89"},
        {"On 2024-01-15 call 555-123-4567", "On 2024-01-15 call 555 123 4 5 6 7"},
        {"Visit https://example.com/docs.", "Visit H-T-T-P-S colon slash slash example dot com slash docs."},
        {"Mail john_doe+news@my-site.co.uk.", "Mail john underscore doe plus news at my dash site dot co dot U-K."},
        {"Open www.Example.Com or Hello.World", "Open W-W-W dot Example dot Com or Hello.World"},
        {"and/or he/she.", "and or he she."},
        {"sooo good!", "so good!"},
        {"A+B and C++", "A plus B and C plus plus"},
        {"Text (see below): ok", "Text, see below, ok"},
        {"“Hello.”", "\"Hello."},
        {"He said 'no.'", "He said 'no."},
        {"rock 'n' roll'", "rock 'n' roll'"},
        {"'", "'"},
        {"Wait… what?!", "Wait. what?!"},
    };
    for (const auto& c : cases) EXPECT_EQ(SembrikTextNormalizer::normalize(c.input), c.expected) << c.input;
}

TEST(SembrikTextNormalizer, ClosingQuotesGoButInnerApostrophesStay) {
    // Double quotes at the end go however many there are, so "\"\"" becomes empty. A single quote
    // goes after "." or "!" but stays after a letter, as in "it'", and when it is the whole text.
    const TextCase cases[] = {
        {"say \"hi\"\"", "say \"hi"}, {"no.'", "no."}, {"ok!'", "ok!"}, {"it'", "it'"}, {"'", "'"}, {"\"\"", ""},
    };
    for (const auto& c : cases) {
        // The quote is stripped in place, so the text must be a named, modifiable string of code
        // points.
        auto text = vd::text::codePoints(c.input);
        SembrikTextNormalizer::stripClosingQuote(text);
        EXPECT_EQ(vd::text::encodeUtf8(text), c.expected) << c.input;
    }
}

TEST(SembrikTextNormalizer, PreparesThePrompt) {
    struct Case {
        std::string_view input;
        // The first letter is raised, white space collapses and a full stop is added where no
        // closing mark stands. Raising can lengthen the text, as "ßig" gives "SSig.", and empty
        // input stays empty instead of becoming a lone full stop.
        std::string_view text;
        // The count depends on the number of words: "a b c d" with four still gets 3 frames, while
        // the five-word row gets 1. Empty text counts as short and also gets 3.
        int frames;
    };
    const Case cases[] = {
        {"hello world", "Hello world.", 3},
        {"  one two   three\tfour five  ", "One two three four five.", 1},
        {"a b c d", "A b c d.", 3},
        {"ßig", "SSig.", 3},
        {"ß", "SS.", 3},
        {"why?", "Why?", 3},
        {"done.", "Done.", 3},
        {"", "", 3},
        {" \n ", "", 3},
        {"élan 5", "Élan 5.", 3},
        {"(x", "(x.", 3},
    };
    for (const auto& c : cases) {
        const auto prompt = SembrikTextNormalizer::prepareTextPrompt(c.input);
        EXPECT_EQ(prompt.text, c.text) << c.input;
        EXPECT_EQ(prompt.framesAfterEos, c.frames) << c.input;
    }
}

}  // namespace
