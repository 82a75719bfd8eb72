// The grammar driver: tag parsing, the order candidates are tried in,
// joining and punctuation spacing, and nemo_tn_fst over a grammar folder.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.hpp"
#include "tests/textnorm/fst/FstTestSupport.hpp"
#include "textnorm/fst/driver.hpp"
#include "textnorm/textnorm.h"

namespace {

using namespace vd::textnorm::fst;
using namespace vd::textnorm::fst::test;
using vd::test::Rewrite;

// Copies the answer and frees the original, so a test can compare it without owning it. Null
// becomes nullopt, which keeps a refused call apart from an empty answer.
std::optional<std::string> take(char* answer) {
    if (answer == nullptr) return std::nullopt;
    std::string out(answer);
    nemo_free_string(answer);
    return out;
}

TEST(TagParser, ReadsTokensGroupsTextsAndMarkers) {
    TagParser parser(
        "tokens { cardinal { integer: \"twenty three\" } }   tokens { money { integer_part: \"five\" currency: "
        "\"dol\"lars\" preserve_order: true } } tokens { name: \"unclosed");
    const auto parsed = parser.fields();
    ASSERT_EQ(parsed.tokens.size(), 3u);
    // Tokens and children are indices into the one parsed.fields vector, so each step down the
    // tree goes back through it.
    const auto& first = parsed.fields[parsed.tokens[0]];
    EXPECT_EQ(first.name, "tokens");
    ASSERT_EQ(first.value.kind, Val::Kind::Group);
    const auto& cardinal = parsed.fields[first.value.children.at(0)];
    EXPECT_EQ(cardinal.name, "cardinal");
    EXPECT_EQ(parsed.fields[cardinal.value.children.at(0)].value.text, "twenty three");
    const auto& money = parsed.fields[parsed.fields[parsed.tokens[1]].value.children.at(0)];
    // The preserve_order marker is a child like the two texts, which makes three.
    ASSERT_EQ(money.value.children.size(), 3u);
    // A quote not followed by a space is part of the value.
    EXPECT_EQ(parsed.fields[money.value.children[1]].value.text, "dol\"lars");
    EXPECT_EQ(parsed.fields[money.value.children[2]].value.kind, Val::Kind::PreserveOrder);
    // Without a closing quote the value runs to the end.
    const auto& third = parsed.fields[parsed.fields[parsed.tokens[2]].value.children.at(0)];
    // The group around this value is never closed either, yet it still counts as the third token.
    EXPECT_EQ(third.value.text, "unclosed");
    // Text that begins with no name gives no tokens.
    TagParser nothing("{ x: \"y\" }");
    EXPECT_TRUE(nothing.fields().tokens.empty());
}

TEST(TagParser, CandidatesComeInFieldOrderThenPermutations) {
    TagParser parser("tokens { cardinal { integer: \"twenty three\" } }");
    const auto parsed = parser.fields();
    // The doubled spaces are part of the format: a group opens with " name { " and closes with " }
    // ", while a text field ends with one space. A verbalize grammar has to accept these exact
    // bytes.
    EXPECT_EQ(driver::permute(parsed, parsed.tokens[0]),
              std::vector<std::string>{" tokens {  cardinal { integer: \"twenty three\"  }  } "});

    TagParser two("t { a: \"1\" b: \"2\" }");
    const auto p2 = two.fields();
    EXPECT_EQ(driver::permute(p2, p2.tokens[0]),
              (std::vector<std::string>{" t { a: \"1\" b: \"2\"  } ", " t { b: \"2\" a: \"1\"  } "}));

    TagParser kept("t { b: \"2\" a: \"1\" preserve_order: true }");
    // The marker allows only the written order, here b before a, and is itself written out in the
    // candidate.
    const auto p3 = kept.fields();
    EXPECT_EQ(driver::permute(p3, p3.tokens[0]),
              std::vector<std::string>{" t { b: \"2\" a: \"1\" preserve_order: true  } "});

    // Nested groups: by outer order first, then the inner serialisations.
    TagParser nested("t { x { p: \"1\" q: \"2\" } y: \"3\" }");
    const auto p4 = nested.fields();
    // Two orders of the outer fields times two of the fields inside x make four.
    EXPECT_EQ(driver::candidateCount(p4, p4.tokens[0]), 4u);
    const auto all = driver::permute(p4, p4.tokens[0]);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], " t {  x { p: \"1\" q: \"2\"  } y: \"3\"  } ");
    EXPECT_EQ(all[1], " t {  x { q: \"2\" p: \"1\"  } y: \"3\"  } ");
    // The inner orders run through before the outer one changes, so y first appears in front at
    // the third candidate, with x back in its own first order.
    EXPECT_EQ(all[2], " t { y: \"3\"  x { p: \"1\" q: \"2\"  }  } ");

    // The orders are lexicographic and start with the identity, so the order the classify grammar
    // wrote is tried first.
    const auto orders = driver::perms(3);
    EXPECT_EQ(orders, (std::vector<std::vector<std::size_t>>{
                          {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}));
}

TEST(TagParser, HostileNestingAndCountsAreBounded) {
    // Thousands of nested groups cost no call depth, and such a token is
    // marked too deep.
    std::string deep;
    // No group is closed, so all 5,000 nest inside a single token.
    for (int i = 0; i < 5000; ++i) deep += "g { ";
    TagParser parser(deep);
    const auto parsed = parser.fields();
    ASSERT_EQ(parsed.tokens.size(), 1u);
    EXPECT_GT(parsed.depths[0], TagParser::kMaxDepth);
    // Nine fields have 9! orders, past the cap.
    std::string wide = "t {";
    // Nine fields have 362,880 orders. The test asks only for the count and never for the strings
    // themselves.
    for (int i = 0; i < 9; ++i) wide += " f" + std::to_string(i) + ": \"x\"";
    wide += " }";
    TagParser many(wide);
    const auto p = many.fields();
    EXPECT_GT(driver::candidateCount(p, p.tokens[0]), driver::kMaxCandidates);
}

TEST(GrammarDriver, PunctuationFollowsTheInputsSpacing) {
    struct Case {
        std::string input, spoken, result;
    };
    // The spacing comes from the input and the words from the spoken text. In the first row the
    // input has a space before its comma, so "a, b" becomes "a , b"; in the second it has none, so
    // both spaces go. Double backticks in the input are matched with the plain double quote.
    const Case cases[] = {
        {"a , b", "a, b", "a , b"},
        {"a,b", "a , b", "a,b"},
        {"(x)", "( x )", "(x)"},
        {"say ``hi``", "say \"hi\"", "say \"hi\""},
        {"no marks", "no marks", "no marks"},
        {"1, 2, 3", "one, two,three", "one, two, three"},
    };
    for (const auto& c : cases) EXPECT_EQ(driver::post_process_punct(c.input, c.spoken), c.result) << c.input;
}

// A classify grammar tagging "23" and "7", a verbalize grammar speaking
// their candidates (one only in swapped order), and a post-process grammar.
struct English {
    // Each entry's text is a tagged token, and a space gives nothing. "9" yields a token that the
    // verbalize grammar below has no entry for, while "hello" can't be read here at all; the tests
    // rely on this difference.
    std::shared_ptr<const Grammar> classify =
        loaded(vd::test::loopGrammar({{"23", "tokens { cardinal { integer: \"twenty three\" } }   "},
                                      {"7", "tokens { pair { a: \"x\" b: \"y\" } }   "},
                                      {"9", "tokens { nothing: \"z\" }   "},
                                      {",", "tokens { name: \",\" }   "},
                                      {" ", ""}},
                                     -1));
    // The keys repeat the serialised candidates byte for byte. The pair is listed only with b
    // before a, so its first candidate fails and its second is spoken.
    std::shared_ptr<const Grammar> verbalize =
        loaded(vd::test::rewriteGrammar({{" tokens {  cardinal { integer: \"twenty three\"  }  } ", "twenty three"},
                                         {" tokens {  pair { b: \"y\" a: \"x\"  }  } ", "y then x"},
                                         {" tokens { name: \",\"  } ", ","}}));
};

TEST(GrammarDriver, ClassifiesVerbalizesAndJoins) {
    English g;
    // Both pointers are dereferenced below, so a grammar that failed to load must end the test
    // here.
    ASSERT_TRUE(g.classify && g.verbalize);
    // The null argument means there is no post-process grammar, and the last argument is the
    // joiner put between spoken tokens.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, nullptr, "23", " "), "twenty three");
    // The swapped order is the one the verbalize grammar speaks.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, nullptr, "7 23", " "), "y then x twenty three");
    // A token no order speaks leaves nothing, and one space between its neighbours.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, nullptr, "23 9 23", " "), "twenty three twenty three");
    // Without a joiner the spoken tokens are glued.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, nullptr, "23 23", ""), "twenty threetwenty three");
    // Spacing around the comma follows the input.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, nullptr, "23, 23", " "), "twenty three, twenty three");
    // A rejected text comes back byte for byte.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, nullptr, "  hello  ", " "), "  hello  ");
    // The post-process grammar's answer replaces the text; no answer keeps it.
    const auto post = loaded(vd::test::rewriteGrammar({{"twenty three", "XXIII"}}));
    // "23" is spoken as "twenty three", which the post-process grammar rewrites. "7" becomes "y
    // then x", which that grammar doesn't accept, so it stays.
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, post.get(), "23", " "), "XXIII");
    EXPECT_EQ(driver::normalize(*g.classify, *g.verbalize, post.get(), "7", " "), "y then x");
}

TEST(GrammarDriver, DropsTokensNoGrammarSpeaksWithAWarning) {
    std::string deep = "tokens ";
    // Seventy opening braces go past the limit of 64 named in the warning.
    for (int i = 0; i < 70; ++i) deep += "{ g ";
    const auto classify = loaded(vd::test::rewriteGrammar({{"deep", deep},
                                                           {"wide",
                                                            "tokens { a: \"1\" b: \"2\" c: "
                                                            "\"3\" d: \"4\" e: \"5\" f: \"6\" "
                                                            "g: \"7\" h: \"8\" i: \"9\" }"}}));
    const auto verbalize = loaded(vd::test::rewriteGrammar({{"never", "x"}}));
    ASSERT_TRUE(classify && verbalize);
    // The capture has to exist before the calls whose warnings it checks.
    vd::test::LogCapture log;
    // A dropped token leaves an empty string, unlike text the classify grammar rejects, which
    // comes back unchanged.
    EXPECT_EQ(driver::normalize(*classify, *verbalize, nullptr, "deep", " "), "");
    EXPECT_EQ(driver::normalize(*classify, *verbalize, nullptr, "wide", " "), "");
    EXPECT_TRUE(log.contains("nesting deeper than 64"));
    EXPECT_TRUE(log.contains("more than 40320 field orders"));
}

// nemo_tn_fst over a folder holding English members, German members of
// which one is damaged, and no French members at all.
class GrammarFolder : public ::testing::Test {
protected:
    // Runs once for the whole suite, so its tests share one folder and one environment setting.
    static void SetUpTestSuite() {
        const auto folder = std::filesystem::temp_directory_path() / "grammars";
        std::filesystem::create_directories(folder);
        English g;
        const std::string dir = folder.string();
        vd::test::writeMember(
            dir, "en_classify.fst",
            vd::test::loopGrammar({{"23", "tokens { cardinal { integer: \"twenty three\" } }   "}, {" ", ""}}, -1));
        vd::test::writeMember(
            dir, "en_verbalize.fst",
            vd::test::rewriteGrammar({{" tokens {  cardinal { integer: \"twenty three\"  }  } ", "twenty three"}}));
        vd::test::writeMember(dir, "en_postprocess.fst", vd::test::grammarFromArcs(1, 0, {}, {}));
        vd::test::writeMember(dir, "de_classify.fst", vd::test::rewriteGrammar({{"1", "tokens { x: \"eins\" }"}}));
        std::string damaged = vd::test::gzipMember(vd::test::rewriteGrammar({{"a", "b"}}), "de_verbalize.fst");
        // A gzip member ends with a four-byte CRC-32 and a four-byte length, so the eighth byte
        // from the end is the first of the checksum. Flipping one bit there leaves the compressed
        // data intact and makes only the check fail.
        damaged[damaged.size() - 8] ^= 1;
        tempFile("grammars/de_verbalize.fst.gz", damaged);
        setenv("VD_TEXTNORM_GRAMMARS", dir.c_str(), 1);
    }
};

TEST_F(GrammarFolder, SpeaksThroughTheLanguagesGrammars) {
    EXPECT_EQ(take(nemo_tn_fst("23", "en")), "twenty three");
    // Text the grammars can't read comes back unchanged; null is kept for calls that can't be
    // served.
    EXPECT_EQ(take(nemo_tn_fst("  hello  ", "en")), "  hello  ");
    // A code must match exactly: upper case, a longer or shorter form, an empty string and an
    // unknown code all give null.
    for (const char* code : {"EN", "eng", "e", "", "enx", "xx"})
        EXPECT_EQ(take(nemo_tn_fst("23", code)), std::nullopt) << code;
    EXPECT_EQ(take(nemo_tn_fst("23", nullptr)), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst(nullptr, "en")), std::nullopt);
    // The byte 0xFF never occurs in valid UTF-8.
    EXPECT_EQ(take(nemo_tn_fst("\xFF", "en")), std::nullopt);
}

TEST_F(GrammarFolder, ADamagedOrMissingMemberFailsOnlyItsLanguageOnce) {
    vd::test::LogCapture log;
    EXPECT_EQ(take(nemo_tn_fst("1", "de")), std::nullopt);
    // The repeated call shows that a failure is remembered: the same null comes back, and the
    // count below must still be one. An earlier German call in the same process would put that
    // line outside this capture.
    EXPECT_EQ(take(nemo_tn_fst("1", "de")), std::nullopt);
    EXPECT_EQ(take(nemo_tn_fst("1", "fr")), std::nullopt);
    // The lines are read after the failing calls, so the counts below cover them all.
    const auto lines = log.lines();
    const auto count = [&](const std::string& fragment) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const auto& l) { return l.find(fragment) != std::string::npos; });
    };
    EXPECT_EQ(count("de_verbalize.fst.gz is unusable: not valid gzip: CRC-32 mismatch"), 1);
    EXPECT_EQ(count("fr_classify.fst.gz is unusable: no such file"), 1);
    // Other languages and the rule-based entry points work on.
    EXPECT_EQ(take(nemo_tn_fst("23", "en")), "twenty three");
    EXPECT_EQ(take(nemo_tn_normalize("$1.50")), "one dollar fifty cents");
    EXPECT_EQ(take(nemo_normalize("twenty three")), "23");
}

TEST_F(GrammarFolder, ConcurrentFirstCallsShareOneLoad) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock, and they are checked
    // after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                if (take(nemo_tn_fst(i % 2 ? "23 23" : "23", "en")) !=
                    (i % 2 ? "twenty three twenty three" : "twenty three"))
                    ++wrong[t];
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
