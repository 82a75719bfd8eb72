#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "speech/LuxTts.hpp"
#include "speech/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

std::string rawDeflate(const std::string& text, int level = 9) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Rows: key, mid, final, unstr, vowel, pause, start, rvar.
const char* const kLexicon =
    "hello\th\u0259l\u02C8o\u028A\n"
    "world\tw\u02C8\u025C\u02D0ld\n"
    "hi\th\u02C8a\u026A\n"
    "bye\tb\u02C8a\u026A\n"
    "this\t\u00F0\u02C8\u026As\n"
    "that\t\u00F0\u02C8\u00E6t\n"
    "dog\td\u02C8\u0254\u0261\n"
    "box\tb\u02C8\u0251\u02D0ks\n"
    "bus\tb\u02C8\u028Cs\n"
    "book\tb\u02C8\u028Ak\n"
    "well\tw\u02C8\u025Bl\n"
    "known\tn\u02C8o\u028An\n"
    "it\t\u026At\n"
    "go\t\u0261\u02C8o\u028A\n"
    "to\tt\u02C8u\u02D0\t\tt\u0259\n"
    "ka\tka\t\tk\u0259a\tka\u0279\n"
    "gat\tgat\t\tg\u0259t\tga\u027E\n"
    "one\tw\u02C8\u028Cn\n"
    "two\tt\u02C8u\u02D0\t\t\t\tt\u02C8u\u02D0P\n"
    "three\t\u03B8\u0279\u02C8i\u02D0\n"
    "and\t\u00E6nd\n"
    "end\tEND\tFINAL\n"
    "start\tmid\t\t\t\t\tSTART\n"
    "read\t\u0279\u02C8i\u02D0d\n"
    "have\th\u02C8\u00E6v\n"
    "I\t\u02C8a\u026A\n"
    "solo\n"
    "\n";

const char* const kAux = R"({
  "phrases": {"good morning": {"start": "GM-START"}, "at last": {"final": "AT-LAST", "flags": ["$atend"]},
              "thank you": {"mid": "TY"}},
  "homographs": {"read": {"verb": "READ-V", "past": "READ-P"}},
  "flag_sets": {"verbf": ["to"], "pastf": ["have"], "pause": ["and"], "allcaps": ["nasa", "ok"], "abbrev": ["ok"]},
  "letters": {"x": "\u025Bks", "y": "w\u02C8a\u026A", "z": "z\u02C8i\u02D0", "e": "\u02C8i\u02D0", "b": "b\u02C8i\u02D0"}
})";

class LuxTtsG2pTest : public ::testing::Test {
protected:
    LuxTtsG2pTest() {
        writeFile(dir_ / LuxTtsG2p::lexiconFileName, rawDeflate(kLexicon));
        writeFile(dir_ / LuxTtsG2p::auxFileName, kAux);
    }

    LuxTtsG2p load() const { return LuxTtsG2p(dir_ / LuxTtsG2p::lexiconFileName, dir_ / LuxTtsG2p::auxFileName); }

    vd::test::TempDir dir_;
};

struct Case {
    const char* in;
    const char* out;
};

TEST_F(LuxTtsG2pTest, CutsClausesAndPlacesPunctuation) {
    const LuxTtsG2p g2p = load();
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"Hello, world.", "h\u0259l\u02C8o\u028A, w\u02C8\u025C\u02D0ld."},
        {"Hi. Bye.", "h\u02C8a\u026A.b\u02C8a\u026A."},
        {"this.that", "\u00F0\u02C8\u026As d\u02C8\u0251\u02D0t \u00F0\u02C8\u00E6t"},
        {"hi!bye", "h\u02C8a\u026A \u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n b\u02C8a\u026A"},
        {"hi,bye", "h\u02C8a\u026A b\u02C8a\u026A"},
        {"hi?bye", "h\u02C8a\u026Ab\u02C8a\u026A"},
        {"hi \u2014 bye", "h\u02C8a\u026A; b\u02C8a\u026A"},
        {"hi\u2026 bye", "h\u02C8a\u026Ab\u02C8a\u026A"},
        {"hi  %  bye", "h\u02C8a\u026A b\u02C8a\u026A"},
        // A compound reads its parts' forms joined; spaced hyphens are two words.
        {"well-known", "w\u02C8\u025Bln\u02C8o\u028An"},
        {"well - known", "w\u02C8\u025Bl n\u02C8o\u028An"},
    };
    for (const auto& c : cases) EXPECT_EQ(g2p.phonemizeNormalized(c.in), c.out) << c.in;
    // The normaliser runs first: digits are spelled before lookup.
    EXPECT_EQ(g2p.phonemize("1 2 3"), "w\u02C8\u028Cn t\u02C8u\u02D0 \u03B8\u0279\u02C8i\u02D0");
}

TEST_F(LuxTtsG2pTest, ChoosesFormsFromTheClauseContext) {
    const LuxTtsG2p g2p = load();
    const Case cases[] = {
        // The clause end takes `final`; a row without one its `mid`.
        {"end end", "END FINAL"},
        {"start start", "START mid"},
        // Weak forms only where nothing stressed follows.
        {"to it", "t\u0259 \u026At"},
        {"to go", "t\u02C8u\u02D0 \u0261\u02C8o\u028A"},
        // Linking r and flap on the weak form before a vowel.
        {"ka it", "k\u0259a\u0279 \u026At"},
        {"gat it", "g\u0259\u027E \u026At"},
        // A pause word after two words gets a break; the word before it its pause form.
        {"one two and three", "w\u02C8\u028Cn t\u02C8u\u02D0P \u00E6nd \u03B8\u0279\u02C8i\u02D0"},
        {"two and three", "t\u02C8u\u02D0 \u00E6nd \u03B8\u0279\u02C8i\u02D0"},
        // Homographs take the key the flag words before them set.
        {"to read it", "t\u0259 READ-V \u026At"},
        {"have read read read", "h\u02C8\u00E6v READ-P READ-P \u0279\u02C8i\u02D0d"},
        {"read", "\u0279\u02C8i\u02D0d"},
        // Phrases: a start-only entry only at the clause start, an end-only one only at its end.
        {"good morning", "GM-START"},
        {"hi good morning", "h\u02C8a\u026A"},
        {"hi at last", "h\u02C8a\u026A AT-LAST"},
        {"thank you hi", "TY h\u02C8a\u026A"},
        // A quote between the words of a phrase prevents it.
        {"thank \"you\" hi", ""},
        // Capitals are spelled unless the word is read as a word.
        {"XYZ", "\u02CC\u025Bksw\u02CCa\u026Az\u02C8i\u02D0"},
        {"NASA", ""},
        {"OK", ""},
    };
    for (const auto& c : cases) {
        const std::string out = g2p.phonemizeNormalized(c.in);
        if (std::string(c.in) == "hi good morning") {
            // "good" and "morning" are unknown and spelled from missing letter names.
            EXPECT_TRUE(out.starts_with("h\u02C8a\u026A ")) << out;
            EXPECT_EQ(out.find("GM-START"), std::string::npos) << out;
        } else if (std::string(c.in) == "thank \"you\" hi") {
            EXPECT_EQ(out.find("TY"), std::string::npos) << out;
        } else if (std::string(c.in) == "NASA" || std::string(c.in) == "OK") {
            // NASA is looked up (and then spelled by the fallback, being unknown
            // and in capitals); OK is in both lists, so it is spelled at once.
            EXPECT_EQ(out, g2p.spellLetters(c.in)) << c.in;
        } else {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST_F(LuxTtsG2pTest, ReadsUnknownWordsFromStemsPartsOrLetters) {
    const LuxTtsG2p g2p = load();
    const Case cases[] = {
        {"dogs", "d\u02C8\u0254\u0261z"},
        {"dogs'", "d\u02C8\u0254\u0261z"},
        {"dog's", "d\u02C8\u0254\u0261z"},
        {"books", "b\u02C8\u028Aks"},
        {"buss", "b\u02C8\u028Cs\u026Az"},
        // Only one final "s" goes: "boxes" is not "box", and is spelled.
        {"boxes", ""},
        {"XYZ", "\u02CC\u025Bksw\u02CCa\u026Az\u02C8i\u02D0"},
        {"eBook", "\u02C8i\u02D0 b\u02C8\u028Ak"},
        {"\u0661\u0662", ""},
    };
    for (const auto& c : cases) {
        if (std::string(c.in) == "boxes") {
            EXPECT_EQ(g2p.oovPron(c.in), g2p.spellLetters("boxes"));
        } else {
            EXPECT_EQ(g2p.oovPron(c.in), c.out) << c.in;
        }
    }
    // A letter without a name contributes only its stress mark.
    EXPECT_EQ(g2p.spellLetters("qx"), "\u02CC\u02C8\u025Bks");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("b\u02C8i\u02D0", "\u02CC"), "b\u02CCi\u02D0");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("", "\u02C8"), "\u02C8");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("zz", "\u02C8"), "\u02C8zz");
    EXPECT_EQ(g2p.lookup("I") != nullptr, true);
    EXPECT_EQ(g2p.lookup("Hello")->mid, "h\u0259l\u02C8o\u028A");
    EXPECT_EQ(g2p.lookup("solo"), nullptr);  // a line of one field is skipped
}

TEST(LuxTtsG2pParts, SplitsCamelCaseAndNamesFlagWords) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"camelCase", {"camel", "Case"}},
        {"XMLReader", {"XML", "Reader"}},
        {"eBook", {"e", "Book"}},
        {"hello", {"hello"}},
        {"ABC", {"ABC"}},
        {"O'Neil", {"O'", "Neil"}},
    };
    for (const auto& [word, parts] : cases) EXPECT_EQ(LuxTtsG2p::camelParts(word), parts) << word;
    EXPECT_EQ(luxTtsFlagWord("I"), "i");
    EXPECT_EQ(luxTtsFlagWord("i"), std::nullopt);
    EXPECT_EQ(luxTtsFlagWord("didn\u2019t"), "did");
    EXPECT_EQ(luxTtsFlagWord("won't"), "will");
    EXPECT_EQ(luxTtsFlagWord("we'll"), "will");
    EXPECT_EQ(luxTtsFlagWord("it's"), "is");
    EXPECT_EQ(LuxTtsG2p::suffixS(""), "");
}

TEST_F(LuxTtsG2pTest, RefusesBrokenResourcesWithClearMessages) {
    const auto expectFailure = [&](const std::string& message) {
        try {
            load();
            ADD_FAILURE() << "loaded";
        } catch (const LuxTtsError& e) {
            EXPECT_EQ(e.code(), LuxTtsErrorCode::tokenizerFailed);
            EXPECT_TRUE(std::string(e.what()).starts_with("LuxTTS tokenizer failure: " + message)) << e.what();
        }
    };
    writeFile(dir_ / LuxTtsG2p::lexiconFileName, "not deflate at all \xff\xff\xff");
    expectFailure("cannot decompress lexicon: ");
    // A stream that inflates past the bound stops there.
    writeFile(dir_ / LuxTtsG2p::lexiconFileName, rawDeflate(std::string(LuxTtsG2p::maxLexiconBytes + 1, 'a'), 1));
    expectFailure("cannot decompress lexicon: ");
    writeFile(dir_ / LuxTtsG2p::lexiconFileName, rawDeflate("ok\t\xc3\x28\n"));
    expectFailure("lexicon is not UTF-8");
    writeFile(dir_ / LuxTtsG2p::lexiconFileName, rawDeflate(kLexicon));
    for (const char* aux : {"[]", R"({"phrases": {}, "homographs": {}, "flag_sets": {}})",
                            R"({"phrases": [], "homographs": {}, "flag_sets": {}, "letters": {}})",
                            R"({"phrases": {}, "homographs": {"a": "b"}, "flag_sets": {}, "letters": {}})",
                            R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})",
                            R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": 1}})"}) {
        writeFile(dir_ / LuxTtsG2p::auxFileName, aux);
        expectFailure("malformed G2P aux JSON");
    }
    fs::remove(dir_ / LuxTtsG2p::auxFileName);
    expectFailure("bundled G2P resources missing");
    {
        vd::test::ScopedEnv env("VD_LUXTTS_G2P_DIR", (dir_ / "nowhere").c_str());
        EXPECT_THROW(LuxTtsG2p(), LuxTtsError);
    }
    // JSON that does not parse names the file.
    writeFile(dir_ / LuxTtsG2p::auxFileName, "{");
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(LuxTtsG2p::auxFileName), std::string::npos) << e.what();
    }
}

TEST_F(LuxTtsG2pTest, FindsItsFilesThroughTheDataFolder) {
    vd::test::ScopedEnv env("VD_LUXTTS_G2P_DIR", dir_.path().c_str());
    EXPECT_EQ(LuxTtsG2p::resourceFolder(), dir_.path());
    EXPECT_EQ(LuxTtsG2p().phonemize("Hello"), "h\u0259l\u02C8o\u028A");
}

}  // namespace
}  // namespace vd::speech
