/*
 * Pins the text half of NeuTts with exact token ids and exact error texts. Tokenizers are built
 * from JSON strings, by the fixtures or inline, and go through the same parser that reads
 * tokenizer.json from disk. The prompt tests then pass such a tokenizer, a speaker reference and
 * an emotion to buildIds and compare the whole id sequence, while extractCodes is checked as the
 * way back from speech tokens to codes. Merge rules, special-token names and message wording are
 * therefore contracts here: changing one in the code means changing it in these expectations too.
 */
#include <gtest/gtest.h>

#include "platform/json/FastJson.hpp"
#include "platform/json/Json.hpp"
#include "platform/text/Regex.hpp"
#include "speech/TTS/NeuTts/NeuTtsConstants.hpp"
#include "speech/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "tests/speech/TTS/NeuTts/NeuTtsFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::neutts;
namespace ids = fixture::ids;
using Ids = std::vector<std::int64_t>;

const NeuTtsGeometry g = fixture::smallGeometry();

NeuTtsBpeTokenizer tokenizer(const nlohmann::json& preTokenizer = nullptr) {
    return NeuTtsBpeTokenizer::fromJson(fixture::tokenizerJson(g, preTokenizer));
}

// Maps each char by itself, so it gives the right expectation only where no merge applies, as for
// "1 w" split into single characters.
Ids charIds(const std::string& text) {
    Ids out;
    for (const char c : text) out.push_back(fixture::charId(c));
    return out;
}

// Ties the separate sources of the same numbers together: the constants, the production geometry
// and the defaults of a request. A value changed in one of them alone fails here.
TEST(NeuTtsConstantsTest, SpeakersEmotionsAndSizes) {
    EXPECT_EQ(NeuTtsConstants::speakers.size(), 4u);
    EXPECT_EQ(NeuTtsConstants::emotions.size(), 7u);
    EXPECT_TRUE(NeuTtsConstants::isEmotion(NeuTtsConstants::defaultEmotion));
    EXPECT_TRUE(NeuTtsConstants::isSpeaker(NeuTtsConstants::defaultSpeaker));
    // Speaker names are matched by exact case: "emily" is a speaker, "Emily" is not.
    EXPECT_FALSE(NeuTtsConstants::isSpeaker("Emily"));
    // Multiplying instead of dividing also catches a sample rate that is not a whole multiple of
    // the hop, which integer division would round away.
    EXPECT_EQ(NeuTtsConstants::hopLength * 50, NeuTtsConstants::sampleRate);
    const auto p = NeuTtsGeometry::production();
    EXPECT_EQ(p.layerElements(), 1'048'576);
    EXPECT_EQ(p.prefillLength, NeuTtsConstants::prefillLength);
    EXPECT_EQ(p.maxContext, NeuTtsConstants::maxContext);
    EXPECT_EQ(p.layerCount, NeuTtsConstants::layerCount);
    EXPECT_EQ(p.codebookSize, NeuTtsConstants::codebookSize);
    EXPECT_EQ(p.maxCodecCodes, NeuTtsConstants::maxCodecCodes);
    EXPECT_EQ(p.minNewTokens, NeuTtsConstants::minNewTokens);
    EXPECT_EQ(NeuTtsRequest().topK, NeuTtsConstants::topK);
    EXPECT_EQ(NeuTtsRequest().temperature, NeuTtsConstants::temperature);
    // A length check notices a character or escape lost from the long pattern literal, though not
    // one swapped for another.
    EXPECT_EQ(NeuTtsBpeTokenizer::defaultSplitPattern.size(), 110u);
}

TEST(NeuTtsBpeTokenizerTest, SplitsMapsBytesAndMergesOnePairAPass) {
    const auto t = tokenizer();
    // "Hello" and " world": the second piece starts with U+0120 for its
    // space; "ll" merges, "he" cannot (capital H), " w" then " wo" merge,
    // "or" merges into a symbol the vocabulary lacks and is dropped.
    EXPECT_EQ(t.encode("Hello world"),
              (Ids{fixture::charId('H'), fixture::charId('e'), ids::ll, fixture::charId('o'), ids::spaceWo,
                   fixture::charId('r'), fixture::charId('l'), fixture::charId('d')}));
    // With a small h both "he" and "ll" form, and the two then join as "hell". No rule takes in
    // the "o", so it keeps its own id.
    EXPECT_EQ(t.encode("hello"), (Ids{ids::hell, fixture::charId('o')}));
    // A merge is not undone when its result has no id: there is no falling back to the ids of "o"
    // and "r", and the outcome is an empty list instead of an error.
    EXPECT_EQ(t.encode("or"), Ids{});
    EXPECT_EQ(t.encode(""), Ids{});
    // Special-token text is split like any other text.
    const auto special = t.encode("<|speech_0|>");
    // encode must not turn user text into a control token. The check below it that the result is
    // not empty keeps this count of zero from passing merely because nothing was encoded.
    EXPECT_EQ(std::count(special.begin(), special.end(), ids::speech0), 0);
    EXPECT_FALSE(special.empty());
    // Bytes outside the vocabulary (é's two bytes) are dropped; the rest stays.
    EXPECT_EQ(t.encode("\xC3\xA9h"), charIds("h"));

    // Looking up a whole name finds special tokens and plain vocabulary entries alike, and an
    // unknown name gives nullopt instead of throwing.
    EXPECT_EQ(t.tokenId("<|speech_0|>"), ids::speech0);
    EXPECT_EQ(t.tokenId("hell"), ids::hell);
    EXPECT_EQ(t.tokenId("nothing"), std::nullopt);
}

TEST(NeuTtsBpeTokenizerTest, RulesFromBothFormsRankByTheirLaterPosition) {
    // "a b" then ["b", "c"] then ["a", "b"] again: a b ranks after b c, so
    // "abc" merges b c first.
    const auto make = [](const nlohmann::json& merges) {
        // Letters have ids 1 to 3 and merged symbols 4 to 6, so the output tells which rule ran
        // first: {4, 3} is "ab" then "c", {1, 5} is "a" then "bc".
        const nlohmann::json root = {
            {"model",
             {{"vocab", {{"a", 1}, {"b", 2}, {"c", 3}, {"ab", 4}, {"bc", 5}, {"abc", 6}}}, {"merges", merges}}}};
        return NeuTtsBpeTokenizer::fromJson(root.dump());
    };
    // Both ways of writing a rule share one ranking. "a b" stands first here, so it wins over the
    // array form of b c, and no rule joins "ab" with "c".
    EXPECT_EQ(make({"a b", nlohmann::json::array({"b", "c"})}).encode("abc"), (Ids{4, 3}));
    EXPECT_EQ(make({"a b", nlohmann::json::array({"b", "c"}), nlohmann::json::array({"a", "b"})}).encode("abc"),
              (Ids{1, 5}));
    // Entries of other forms are skipped but keep their place.
    EXPECT_EQ(make({7, "a  b", nlohmann::json::array({"a"}), "b c", "a bc"}).encode("abc"), (Ids{6}));
    // A vocabulary value that is no integer is skipped.
    const auto odd =
        NeuTtsBpeTokenizer::fromJson(R"({"model": {"vocab": {"a": 1.5, "b": "2", "c": 3}, "merges": []}})");
    // Only "c" has kept an id, so "a" and "b" vanish from the result just as bytes outside the
    // vocabulary do.
    EXPECT_EQ(odd.encode("abc"), Ids{3});
}

TEST(NeuTtsBpeTokenizerTest, TakesTheSplitPatternInsideOrOutsideASequence) {
    // Digits as one piece each way: the default pattern splits them one by one.
    const std::string digits = R"(\p{N}+|\s+|[^\s\p{N}]+)";
    const nlohmann::json split = {{"type", "Split"}, {"pattern", {{"Regex", digits}}}};
    EXPECT_EQ(tokenizer(split).splitPattern(), digits);
    EXPECT_EQ(tokenizer(fixture::sequenceSplit(digits)).splitPattern(), digits);
    // A usable top-level entry wins over its list.
    nlohmann::json both = split;
    // The nested list carries a different pattern, "x", so the result shows which of the two was
    // taken.
    both["pretokenizers"] = fixture::sequenceSplit("x")["pretokenizers"];
    EXPECT_EQ(tokenizer(both).splitPattern(), digits);
    // No pattern anywhere, a "String" pattern, another type: the default.
    const std::string fallback(NeuTtsBpeTokenizer::defaultSplitPattern);
    // None of these shapes is an error. The type is compared by exact case, so "split" does not
    // count, and list entries or lists of the wrong JSON type are passed over.
    const nlohmann::json cases[] = {
        nullptr,
        {{"type", "ByteLevel"}},
        {{"type", "Split"}, {"pattern", {{"String", " "}}}},
        {{"type", "split"}, {"pattern", {{"Regex", digits}}}},
        {{"type", "Sequence"}, {"pretokenizers", {{{"type", "ByteLevel"}}, 5}}},
        {{"type", "Sequence"}, {"pretokenizers", "Split"}},
        "Split",
    };
    for (const auto& pre : cases) EXPECT_EQ(tokenizer(pre).splitPattern(), fallback) << pre.dump();
    // The pattern decides the pieces: " w" merges only when one piece holds it.
    EXPECT_EQ(tokenizer().encode("1 w"), (Ids{fixture::charId('1'), ids::spaceW}));
    // With "." every character is a piece of its own. Merges work inside a piece only, so the
    // space and the "w" can no longer join and three ids come out.
    EXPECT_EQ(tokenizer({{"type", "Split"}, {"pattern", {{"Regex", "."}}}}).encode("1 w"), charIds("1 w"));
}

TEST(NeuTtsBpeTokenizerTest, RefusesMalformedFilesAndPatterns) {
    // Ids must fit a non-negative 32-bit signed integer, in the vocabulary and among the added
    // tokens alike. The value 4294967296 is 2^32, which a plain cut to 32 bits would turn into 0,
    // so the range has to be tested on the wider number.
    const struct {
        std::string json;
        std::string message;
    } cases[] = {
        {"[1, 2]", "Malformed tokenizer.json: root is not an object"},
        {R"({"model": []})", "Malformed tokenizer.json: missing model.vocab"},
        {R"({"model": {"merges": []}})", "Malformed tokenizer.json: missing model.vocab"},
        {R"({"model": {"vocab": [], "merges": []}})", "Malformed tokenizer.json: missing model.vocab"},
        {R"({"model": {"vocab": {}}})", "Malformed tokenizer.json: missing model.merges"},
        {R"({"model": {"vocab": {}, "merges": {}}})", "Malformed tokenizer.json: missing model.merges"},
        {R"({"model": {"vocab": {"a": -1}, "merges": []}})",
         "Malformed tokenizer.json: id -1 of 'a' is outside 0\u20262147483647"},
        {R"({"model": {"vocab": {}, "merges": []}, "added_tokens": [{"content": "x", "id": 4294967296}]})",
         "Malformed tokenizer.json: id 4294967296 of 'x' is outside 0\u20262147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // failureOf yields only the message, so the exception type needs a parse of its own.
        EXPECT_THROW(NeuTtsBpeTokenizer::fromJson(c.json), NeuTtsTokenizerError);
        EXPECT_EQ(failureOf([&] { NeuTtsBpeTokenizer::fromJson(c.json); }), c.message);
    }
    // Text that is not JSON at all surfaces as the parser's own error type. NeuTtsTokenizerError
    // is for well-formed JSON with the wrong content.
    EXPECT_THROW(NeuTtsBpeTokenizer::fromJson("{\"model\":"), vd::json::FastJsonError);
    // Added tokens lacking a field, or not objects, are skipped; absent
    // "added_tokens" is no error.
    const auto lenient = NeuTtsBpeTokenizer::fromJson(
        R"({"model": {"vocab": {"x": 1}, "merges": []}, "added_tokens": [{"content": "x"}, {"id": 3}, 5, {"content": "x", "id": 9}, {"content": "x", "id": 2}]})");
    // "x" is 1 in the vocabulary, then 9 and then 2 among the added tokens. Added tokens override
    // the vocabulary, and the last duplicate wins.
    EXPECT_EQ(lenient.tokenId("x"), 2);

    // A pattern that does not compile fails the load, naming it.
    try {
        // The pattern is compiled while the tokenizer is being built, so a bad one shows up at
        // load and not at the first encode.
        tokenizer({{"type", "Split"}, {"pattern", {{"Regex", "([a-z"}}}});
        FAIL() << "compiled";
    } catch (const vd::text::RegexError& e) {
        EXPECT_EQ(e.code(), vd::text::RegexErrorCode::invalidPattern);
        EXPECT_NE(std::string(e.what()).find("([a-z"), std::string::npos) << e.what();
    }
    // A huge one is quoted in part.
    const std::string huge = "(" + std::string(100'000, 'a');
    // The unclosed parenthesis makes this pattern of 100,001 characters invalid. Its message must
    // stay under 1000 bytes, so the pattern cannot be quoted whole.
    const std::string message = failureOf([&] { tokenizer({{"type", "Split"}, {"pattern", {{"Regex", huge}}}}); });
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 100);

    // One that backtracks without end is stopped by the match time limit.
    const std::string runaway = "(a+)+$";
    const auto slow = NeuTtsBpeTokenizer::fromJson(
        fixture::tokenizerJson(g, {{"type", "Split"}, {"pattern", {{"Regex", runaway}}}}), {.matchTimeLimit = 20});
    try {
        // The "!" keeps "$" from matching after the letters, so a backtracking engine tries every
        // way to divide 40 letters among the nested repeats, about 2^39 of them. The pattern
        // itself is valid, so the load succeeds and the limit acts in encode.
        slow.encode(std::string(40, 'a') + "!");
        FAIL() << "matched";
    } catch (const vd::text::RegexError& e) {
        EXPECT_EQ(e.code(), vd::text::RegexErrorCode::timeOut);
        EXPECT_EQ(std::string(e.what()), "The pattern " + runaway + " took too long to match");
    }
}

TEST(NeuTtsBpeTokenizerTest, ReadsTheFileAndRefusesWhatIsNotOne) {
    vd::test::TempDir folder;
    vd::test::writeFile(folder / "tokenizer.json", fixture::tokenizerJson(g));
    EXPECT_EQ(NeuTtsBpeTokenizer(folder / "tokenizer.json").encode("hello"), (Ids{ids::hell, fixture::charId('o')}));
    // A missing file and a folder in place of a file both give filesystem_error, which lets a
    // caller tell a wrong path from bad contents.
    EXPECT_THROW(NeuTtsBpeTokenizer(folder / "missing.json"), fs::filesystem_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(folder.path()), fs::filesystem_error);
}

TEST(NeuTtsPromptTest, NormalisesQuotesAndCompatibilityForms) {
    EXPECT_EQ(NeuTtsPrompt::normalized("\u2018a\u2019 \u201Cb\u201D"), "'a' \"b\"");
    // Fullwidth letters and the "fi" ligature are compatibility forms that Unicode's NFKC folds.
    // NFKC leaves curly quotes alone, so straightening those takes a step of its own.
    EXPECT_EQ(NeuTtsPrompt::normalized("\uFF28\uFF49 \uFB01"), "Hi fi");
    // Case, punctuation and runs of spaces come through untouched, including those at either end.
    EXPECT_EQ(NeuTtsPrompt::normalized("  Keep  CASE, 12. "), "  Keep  CASE, 12. ");
    // Curly quotes reach the tokenizer straight.
    const auto t = tokenizer();
    // The transcript has curly quotes and the text a fullwidth h, so the expected ids hold only if
    // both strings are normalised.
    const NeuTtsSpeakerReference reference{{}, "\u2018h\u2019"};
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "\uFF48", reference, "neutral", 32),
              (Ids{ids::textStart, fixture::charId('\''), fixture::charId('h'), fixture::charId('\''),
                   fixture::charId(' '), fixture::charId('h'), ids::textEnd, ids::speechStart}));
}

TEST(NeuTtsPromptTest, FramesTextEmotionAndReferenceCodes) {
    const auto t = tokenizer();
    // The codes 0 and 31 are the two ends of a codebook of 32. Each code becomes the id of
    // <|speech_0|> plus the code, in the order given. For emotions, "happy" stands at index 3 of
    // angry, disgusted, fearful, happy, hence firstEmotion + 3 below.
    const NeuTtsSpeakerReference reference{{3, 0, 31}, "we"};
    // Neutral: one text "we hello"; the reference's codes as speech tokens.
    EXPECT_EQ(
        NeuTtsPrompt::buildIds(t, "hello", reference, "neutral", 32),
        (Ids{ids::textStart, fixture::charId('w'), fixture::charId('e'), fixture::charId(' '), ids::hell,
             fixture::charId('o'), ids::textEnd, ids::speechStart, ids::speech0 + 3, ids::speech0, ids::speech0 + 31}));
    // Another emotion: its token between the two texts, no space added.
    EXPECT_EQ(
        NeuTtsPrompt::buildIds(t, "hello", reference, "happy", 32),
        (Ids{ids::textStart, fixture::charId('w'), fixture::charId('e'), ids::firstEmotion + 3, ids::hell,
             fixture::charId('o'), ids::textEnd, ids::speechStart, ids::speech0 + 3, ids::speech0, ids::speech0 + 31}));
    // Empty text with neutral: the transcript and one space; no codes: the
    // prompt ends with the speech-start token.
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "", {{}, "we"}, "neutral", 32),
              (Ids{ids::textStart, fixture::charId('w'), fixture::charId('e'), fixture::charId(' '), ids::textEnd,
                   ids::speechStart}));

    // Emotions are matched by exact case as well, and the refusal lists the accepted names in
    // alphabetical order.
    EXPECT_EQ(failureOf([&] { NeuTtsPrompt::buildIds(t, "a", reference, "Happy", 32); }),
              "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_EQ(NeuTtsPromptError::unknownSpeaker("narrator").what(),
              std::string("Unknown speaker 'narrator'. Available: emily, paul, sophie, steven"));
    // A name that is not UTF-8, or a long one, is quoted as well-formed text.
    EXPECT_EQ(failureOf([&] { NeuTtsPrompt::buildIds(t, "a", reference, "hap\xffpy", 32); }),
              "Unknown emotion 'hap\uFFFDpy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    // The quoted name is cut to 64 characters and closed with an ellipsis. The broken last byte
    // lies beyond the cut, so no replacement character appears.
    EXPECT_EQ(NeuTtsPromptError::unknownSpeaker(std::string(1000, 'x') + "\xe2").what(),
              "Unknown speaker '" + std::string(64, 'x') + "\u2026'. Available: emily, paul, sophie, steven");
}

TEST(NeuTtsPromptTest, AcceptsTheWindowExactlyAndRefusesOneMore) {
    const auto t = tokenizer();
    // 1 + "we" + " " + "a" … = 1 + 4 + 2 framing ids, then the codes.
    const auto withCodes = [](std::size_t count) {
        // Parentheses are needed here: with braces the vector would hold the two values count and
        // 7 instead of count copies of 7.
        return NeuTtsSpeakerReference{std::vector<std::int64_t>(count, 7), "we"};
    };
    // The fixed part is measured by building a prompt without codes, and comes to 7 ids. So 761
    // codes fill the window of 768 exactly, and 762 make the 769 refused below.
    const std::size_t fixed = NeuTtsPrompt::buildIds(t, "a", withCodes(0), "neutral", 768).size();
    EXPECT_EQ(NeuTtsPrompt::buildIds(t, "a", withCodes(768 - fixed), "neutral", 768).size(), 768u);
    try {
        NeuTtsPrompt::buildIds(t, "a", withCodes(769 - fixed), "neutral", 768);
        FAIL() << "accepted 769 ids";
    } catch (const NeuTtsPromptError& e) {
        // An overlong prompt is refused whole; it is not cut to fit, and the message reports its
        // full length.
        EXPECT_EQ(e.code(), NeuTtsPromptErrorCode::promptTooLong);
        EXPECT_EQ(std::string(e.what()), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
    }
}

TEST(NeuTtsPromptTest, ReportsTheFirstMissingSpecialToken) {
    const NeuTtsSpeakerReference reference{{1}, "we"};
    // Only the vocabulary; each step adds what the previous one missed.
    nlohmann::json vocab = {{"w", 1}, {"e", 2}};
    // Captures vocab by reference, so each call builds a tokenizer from the tokens added so far.
    const auto missing = [&](const std::string& emotion) {
        const nlohmann::json root = {{"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
        return failureOf(
            [&] { NeuTtsPrompt::buildIds(NeuTtsBpeTokenizer::fromJson(root.dump()), "we", reference, emotion, 32); });
    };
    EXPECT_EQ(missing("sad"), "Special token <|SAD|> missing from tokenizer vocabulary");
    vocab["<|SAD|>"] = 3;  // found in the vocabulary as well
    // The list follows the order in which buildIds reports missing tokens, the emotion's token
    // having come before them. Reordering those lookups breaks this loop.
    for (const std::string token :
         {"<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}) {
        EXPECT_EQ(missing("sad"), "Special token " + token + " missing from tokenizer vocabulary");
        // The right side is evaluated before the new key is inserted, so the sizes 3 to 6 give the
        // ids 13 to 16, clear of the ids 1 to 3 already in use.
        vocab[token] = static_cast<int>(vocab.size()) + 10;
    }
    // failureOf returns "no error" when nothing is thrown. The finished prompt has 9 ids, well
    // inside the window of 32.
    EXPECT_EQ(missing("sad"), "no error");
}

TEST(NeuTtsPromptTest, ExtractsTheCodesOfSpeechTokensOnly) {
    const auto t = tokenizer();
    EXPECT_EQ(NeuTtsPrompt::extractCodes(t, {}, 32), Ids{});
    EXPECT_EQ(NeuTtsPrompt::extractCodes(t, {1, ids::speechEnd, ids::textStart}, 32), Ids{});
    // An id counts as speech when it lies from speech0 up to, but not including, speech0 + 32, and
    // its code is the distance from speech0. The 3, speech0 + 32 and the end token are skipped
    // without an error.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(
                  t, {ids::speech0 + 5, 3, ids::speech0, ids::speech0 + 31, ids::speech0 + 32, ids::speechEnd}, 32),
              (Ids{5, 0, 31}));
    const auto bare = NeuTtsBpeTokenizer::fromJson(R"({"model": {"vocab": {}, "merges": []}})");
    // Without <|speech_0|> there is no base to subtract, so this throws instead of returning an
    // empty list.
    EXPECT_EQ(failureOf([&] { NeuTtsPrompt::extractCodes(bare, {1}, 32); }),
              "Special token <|speech_0|> missing from tokenizer vocabulary");
}

TEST(NeuTtsPromptTest, ReadsReferencesAndNamesTheFileOfABadOne) {
    vd::test::TempDir folder;
    const fs::path file = folder / "samples" / "emily.json";
    vd::test::writeFile(file, fixture::referenceJson({0, 65535, 12}, "Hi."));
    // Called without a codebook size, the reader accepts codes up to 65535.
    EXPECT_EQ(NeuTtsPrompt::readReference(file), (NeuTtsSpeakerReference{{0, 65535, 12}, "Hi."}));
    // It encodes back to the same two keys.
    nlohmann::json encoded = NeuTtsSpeakerReference{{1, 2}, "x"};
    EXPECT_EQ(encoded, (nlohmann::json{{"codes", {1, 2}}, {"text", "x"}}));

    // The detail is searched for within the message, so the key at fault must be named but the
    // parser's wording is left free. Range errors are spelled out with the code, its index and the
    // bounds.
    const struct {
        std::string json;
        std::string detail;
    } cases[] = {
        {R"({"text": "a"})", "codes"},
        {R"({"codes": [1]})", "text"},
        {R"({"codes": [1.5], "text": "a"})", "codes"},
        {R"({"codes": "1", "text": "a"})", "codes"},
        {R"([1])", ""},
        {R"({"codes": [1, )", ""},
        {R"({"codes": [1, 65536], "text": "a"})", "code 65536 at 1 is outside 0\u202665535"},
        {R"({"codes": [-1], "text": "a"})", "code -1 at 0 is outside 0\u202665535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        vd::test::writeFile(file, c.json);
        try {
            NeuTtsPrompt::readReference(file);
            FAIL() << "read";
        } catch (const vd::json::JsonError& e) {
            const std::string message = e.what();
            // The path leads the message, so a bad reference can be found among the several
            // speakers' files.
            EXPECT_TRUE(message.starts_with(file.string() + ": ")) << message;
            EXPECT_NE(message.find(c.detail), std::string::npos) << message;
        }
    }
    // The geometry's codebook bounds the codes.
    vd::test::writeFile(file, fixture::referenceJson({31, 32}, "a"));
    // A codebook size of 32 narrows the range to 0 to 31: the 31 at index 0 passes and the 32 at
    // index 1 is refused.
    EXPECT_NE(failureOf([&] { NeuTtsPrompt::readReference(file, 32); }).find("code 32 at 1 is outside 0\u202631"),
              std::string::npos);
    EXPECT_THROW(NeuTtsPrompt::readReference(folder / "samples" / "paul.json"), fs::filesystem_error);
}

}  // namespace
}  // namespace vd::speech
