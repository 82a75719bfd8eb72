// The C entry points as a C++ caller sees them: argument checks, the
// answers' ownership, the rule functions and the span options.

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "textnorm/textnorm.h"

namespace {

// The answer as a string (nullopt for NULL), released through the library.
std::optional<std::string> take(char* answer) {
    // Constructing a std::string from a null pointer is undefined, so NULL has to become nullopt
    // first. The tests can then tell "no answer" from an empty answer.
    if (answer == nullptr) return std::nullopt;
    std::string out(answer);
    // The text is already copied into out, because the answer must not be read once it has been
    // released.
    nemo_free_string(answer);
    return out;
}

// The custom rules outlive a single test, so they are cleared on both sides: no test starts with
// leftovers, and none leaves a rule behind that would change another's answers.
class CApi : public ::testing::Test {
protected:
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

TEST_F(CApi, OuterChecks) {
    EXPECT_EQ(take(nemo_normalize("five dollars and fifty cents")), "$5.50");
    // Empty input is not an error: the answer is an empty string, which would compare unequal to
    // the nullopt that take() makes of NULL.
    EXPECT_EQ(take(nemo_normalize("")), "");
    EXPECT_EQ(take(nemo_normalize_sentence("wait!really")), "wait! really");
    EXPECT_EQ(take(nemo_normalize_sentence("the period of time")), "the . of time");
    EXPECT_EQ(take(nemo_tn_normalize("  words ")), "words");
    EXPECT_EQ(take(nemo_tn_normalize("$1.50")), "one dollar fifty cents");
    EXPECT_EQ(take(nemo_tn_normalize_sentence("123 N Main St, Rivertown, OR 97000")),
              "one twenty three North Main Street, Rivertown, Oregon nine seven zero zero zero");
    EXPECT_EQ(take(nemo_tn_normalize_sentence("``a``")), "\"a\"");
    nemo_free_string(nullptr);
}

TEST_F(CApi, NullAndInvalidUtf8GiveNull) {
    const char* const invalid[] = {
        "\xFF",               // never a UTF-8 byte
        "abc\xC3",            // truncated two-byte sequence
        "\xE2\x82",           // truncated three-byte sequence
        "\xC0\xAF",           // overlong '/'
        "\xE0\x80\xAF",       // overlong, three bytes
        "\xED\xA0\x80",       // a surrogate
        "\xF4\x90\x80\x80",   // above U+10FFFF
        "\x80 continuation",  // a lone continuation byte
    };
    for (const char* text : invalid) {
        EXPECT_EQ(nemo_normalize(text), nullptr) << text;
        EXPECT_EQ(nemo_normalize_sentence(text), nullptr) << text;
        EXPECT_EQ(nemo_normalize_sentence_with_options(text, 0, 16, 0), nullptr) << text;
        EXPECT_EQ(nemo_tn_normalize(text), nullptr) << text;
        EXPECT_EQ(nemo_tn_normalize_sentence(text), nullptr) << text;
        // nemo_add_rule's result is not looked at here, so a refusal shows only in the rule count
        // after the loop. The bad text is tried once as the spoken form and once as the written
        // form.
        nemo_add_rule(text, "x");
        nemo_add_rule("x", text);
        EXPECT_EQ(nemo_remove_rule(text), 0);
    }
    EXPECT_EQ(nemo_rule_count(), 0u);
    EXPECT_EQ(nemo_normalize(nullptr), nullptr);
    EXPECT_EQ(nemo_normalize_sentence(nullptr), nullptr);
    EXPECT_EQ(nemo_normalize_sentence_with_options(nullptr, 1, 0, 1), nullptr);
    EXPECT_EQ(nemo_tn_normalize(nullptr), nullptr);
    EXPECT_EQ(nemo_tn_normalize_sentence(nullptr), nullptr);
    nemo_add_rule(nullptr, "x");
    nemo_add_rule("x", nullptr);
    EXPECT_EQ(nemo_rule_count(), 0u);
    EXPECT_EQ(nemo_remove_rule(nullptr), 0);
    // Valid multi-byte text passes.
    EXPECT_EQ(take(nemo_normalize("caf\u00E9 \U0001F600")), "caf\u00E9 \U0001F600");
}

TEST_F(CApi, RulesThroughTheCInterface) {
    nemo_add_rule("Hello World", "HW");
    EXPECT_EQ(take(nemo_normalize("  HELLO WORLD  ")), "HW");
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(nemo_remove_rule("hello world"), 1);
    // The first removal took the rule out, so the same key now reports 0, just like a key that was
    // never added.
    EXPECT_EQ(nemo_remove_rule("hello world"), 0);
    EXPECT_EQ(nemo_remove_rule("never added"), 0);
    nemo_add_rule("a", "b");
    nemo_add_rule("c", "d");
    nemo_clear_rules();
    EXPECT_EQ(nemo_rule_count(), 0u);
    // Megabytes of rule text are fine.
    const std::string big(4 << 20, 'x');
    nemo_add_rule(big.c_str(), big.c_str());
    EXPECT_EQ(take(nemo_normalize(big.c_str())), big);
    // With an empty spoken form the empty expression has an answer.
    nemo_add_rule("", "E");
    // Without this rule the same call answers "", as OuterChecks expects.
    EXPECT_EQ(take(nemo_normalize("")), "E");
}

TEST_F(CApi, SpanOptions) {
    const auto options = [](const char* text, int aviation, uint32_t span, int keep) {
        return take(nemo_normalize_sentence_with_options(text, aviation, span, keep));
    };
    // The mapping of 0 to 16 is made for this entry point; the C++ driver called with a limit of 0
    // gives "20 5" in DriverTests.cpp.
    EXPECT_EQ(options("twenty five", 0, 0, 0), "25");  // 0 means 16
    // With one token per span, "twenty" and "five" can't be read together, so each is written
    // alone.
    EXPECT_EQ(options("twenty five", 0, 1, 0), "20 5");
    // Any nonzero value switches aviation on, here 2 and then -1. With it off, the C++ driver
    // writes this text as the time "07:47".
    EXPECT_EQ(options("seven forty seven", 2, 16, 0), "747");
    EXPECT_EQ(options("seven forty seven", -1, 16, 0), "747");
    EXPECT_EQ(options("wait a second", 0, 16, 2), "wait a second");
    EXPECT_EQ(options("wait a second", 0, 16, -1), "wait a second");
    EXPECT_EQ(options("wait a second", 0, 16, 0), "wait a 2nd");
    // The largest 32-bit limit is far beyond the six words given, so it must act as no limit and
    // not wrap round to a small one.
    EXPECT_EQ(options("one two three four five six", 1, 4294967295u, 0), "123456");
}

// Eight threads normalize while a ninth adds and removes rules (the same
// load the Python script drives through the shared library; here the
// thread-sanitizer build checks it).
TEST_F(CApi, NormalizingWhileRulesChange) {
    struct Case {
        const char* text;
        const char* written;
        bool sentence;
    };
    static const Case cases[] = {
        {"five dollars and fifty cents", "$5.50", false},
        {"quarter to one", "12:45", false},
        {"user dot name at example dot com", "user.name@example.com", false},
        {"first quarter of twenty twenty four", "Q1 2024", false},
        {"He said (twenty five)!", "He said (25)!", true},
        {"the period of time", "the . of time", true},
    };
    std::atomic<bool> stop{false};
    // The readers only count mismatches; the one expectation on the total runs after the threads
    // have been joined.
    std::atomic<int> wrong{0};
    std::thread rules([&] {
        for (int n = 0; !stop.load(); ++n) {
            // None of these phrases occurs in the cases, so the expected answers hold whatever
            // rules exist at the moment.
            nemo_add_rule(("unused phrase " + std::to_string(n % 40)).c_str(), "X");
            // As 7 and 40 share no factor, removal visits all forty keys in another order than
            // adding: n = 1 adds phrase 1 and removes phrase 7. The rule set therefore keeps
            // growing and shrinking, with at most forty entries. The capitals rely on keys
            // matching without regard to case.
            nemo_remove_rule(("UNUSED PHRASE " + std::to_string((n * 7) % 40)).c_str());
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            // Eight threads, thirty rounds and six cases make 1440 answers checked.
            for (int round = 0; round < 30; ++round) {
                for (const auto& c : cases) {
                    const auto answer = take(c.sentence ? nemo_normalize_sentence(c.text) : nemo_normalize(c.text));
                    // A NULL answer arrives as nullopt, which differs from every expected text and
                    // so counts as wrong too.
                    if (answer != c.written) ++wrong;
                }
            }
        });
    }
    // The readers are joined first so that rules keep changing until the last answer is in. The
    // flag must be set before joining the rule thread, whose loop ends only on it.
    for (auto& reader : readers) reader.join();
    stop = true;
    rules.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CApi, VersionIsOneConstant) {
    const char* first = nemo_version();
    EXPECT_STREQ(first, "0.3.0");
    // This compares addresses, not characters: both calls must return the same pointer. Unlike the
    // normalizers' answers, it is not passed to nemo_free_string.
    EXPECT_EQ(nemo_version(), first);
}

}  // namespace
