// Text preparation, budgets and chunking of the PocketTTS synthesiser, on a
// tokenizer that gives one token per character (so counts are plain to
// see), and its model inputs.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/speech/TTS/PocketTTS/Tokenizer/SentencePieceModelBytes.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace S = vd::speech::PocketTtsSynthesizer;
using S::TextChunk;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLanguage;

// Two languages, because some rules depend on them: guillemets become straight quotes only with
// fr, and "Mme." counts as an abbreviation there but ends a sentence with en.
const PocketTtsLanguage en = PocketTtsLanguage::english;
const PocketTtsLanguage fr = PocketTtsLanguage::french24L;

// "<unk>", "▁" and every printable ASCII character, one token each.
const vd::speech::SentencePieceTokenizer& charTokenizer() {
    // Built once, on the first call, then shared by reference. The pieces have equal scores and
    // none joins two characters, so token counts follow the length of the text; a character
    // outside the list can only become the unknown piece.
    static const vd::speech::SentencePieceTokenizer tokenizer = [] {
        std::vector<vd::test::PieceSpec> pieces = {{"<unk>", 0, 2}, {"\u2581", -1}};
        // The space is left out because SentencePiece writes it as "▁", added above. The loop
        // stops with c at 127, which still fits a signed char.
        for (char c = '!'; c <= '~'; ++c) pieces.push_back({std::string(1, c), -1});
        return vd::speech::SentencePieceTokenizer(vd::test::modelBytes(pieces));
    }();
    return tokenizer;
}

// The eight spaces expected before a short text that starts a sentence.
std::string pad(const std::string& s) { return std::string(8, ' ') + s; }

// Opening chunks get a capital and a closing period; mid-sentence ones keep their case and ending.
// An opening chunk of up to four words is also padded and gets 3 frames after the end instead of
// 1.
TEST(PocketTtsText, PreparesAChunkForConditioning) {
    struct Case {
        std::string text;
        bool mid;
        PocketTtsLanguage language;
        std::string want;
        std::int64_t frames;
    };
    // The cases sit on the borders of the rules: four words are padded and five are not, a
    // trailing comma or dash gives way to the period, and an ellipsis or question mark stays. Text
    // with nothing to say yields the padding alone, without a period. The byte \xff, which is not
    // valid UTF-8, becomes U+FFFD.
    const std::vector<Case> cases = {
        {"hello world", false, en, pad("Hello world."), 3},
        {"hello world", true, en, "hello world", 1},
        {"one two three four five", false, en, "One two three four five.", 1},
        {"a b c d -", false, en, pad("A b c d."), 3},
        {"Wait,", false, en, pad("Wait."), 3},
        {"He said (wait,)", false, en, pad("He said (wait.)"), 3},
        {"He said (hi)", false, en, pad("He said (hi)."), 3},
        {"What?", false, en, pad("What?"), 3},
        {"Well\u2026", false, en, pad("Well\u2026"), 3},
        {"\u2014", false, en, pad(""), 3},
        {" \n\t ", false, en, pad(""), 3},
        {"", true, en, "", 1},
        {"\u00ab Bonjour \u00bb", false, fr, pad("\" Bonjour \"."), 3},
        {"\u00ab Bonjour \u00bb", false, en, pad("\u00ab Bonjour \u00bb."), 3},
        {"\u00ab\u00a0Oui\u202f\u00bb", true, fr, "\" Oui \"", 1},
        {"\u00ab\u00a0Oui\u202f\u00bb", true, en, "\u00ab Oui \u00bb", 1},
        {"a\tb\n c  d e f", true, en, "a b c d e f", 1},
        {"\u2018hi\u2019 \u201cthere\u201d", true, en, "'hi' \"there\"", 1},
        {"\u00e9lan", false, en, pad("\u00c9lan."), 3},
        {"\u00dfe and more words here", false, en, "SSe and more words here.", 1},
        {"3 apples", false, en, pad("3 apples."), 3},
        {"\xff ok", true, en, "\ufffd ok", 1},
    };
    for (const auto& c : cases) {
        // Names the input in a failure message, as all cases share the same two checks.
        SCOPED_TRACE(c.text);
        const auto prepared = S::normalizeText(c.text, c.mid, c.language);
        EXPECT_EQ(prepared.text, c.want);
        EXPECT_EQ(prepared.framesAfterEos, c.frames);
    }
}

TEST(PocketTtsText, BudgetsOfFramesTokensAndVoices) {
    // The expected values fit 25 frames plus 6.25 a word, rounded up: four words give 50, five
    // give 56.25 and so 57. Tabs and newlines separate words too.
    EXPECT_EQ(S::estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(S::estimateRequiredCacheFrames("a b c d"), 50);
    EXPECT_EQ(S::estimateRequiredCacheFrames("a b\tc\nd e"), 57);
    // These fit 25 plus 12.5 a word, rounded down: one word gives 37.5 and so 37. Repeated spaces
    // add no words, so "  a  b " counts two and gives 50.
    EXPECT_EQ(S::estimateMaxFrames("word"), 37);
    EXPECT_EQ(S::estimateMaxFrames(""), 25);
    EXPECT_EQ(S::estimateMaxFrames("  a  b "), 50);

    // The arguments are the token limit, the positions the voice has taken and the cache length.
    // With room to spare the limit stands; at 510 of 512 only one token is left, and at 511 the
    // call is refused.
    EXPECT_EQ(S::effectiveMaxTokensPerChunk(50, 126, 512), 50);
    EXPECT_EQ(S::effectiveMaxTokensPerChunk(50, 510, 512), 1);
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> refused = {
        {{50, 511, 512},
         "Processing failed: PocketTTS dadez conditioning uses 511 of 512 cache positions, leaving too little room for "
         "generation"},
        {{0, 0, 512}, "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero"},
        {{50, -1, 512}, "Processing failed: PocketTTS dadez cache position cannot be negative"},
    };
    for (const auto& [args, message] : refused) {
        // Both a call that returns and a wrong message fail the test, so the exact wording is part
        // of what is checked.
        try {
            S::effectiveMaxTokensPerChunk(args[0], args[1], args[2]);
            ADD_FAILURE() << message;
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }

    // 125 rows of 1024 values take 126 positions, one more than the rows; data with no rows and no
    // snapshot takes 0.
    vd::speech::PocketTtsDadezData prompt{std::vector<float>(125 * 1024), 125, std::nullopt};
    EXPECT_EQ(S::dadezCachePosition(prompt), 126);
    EXPECT_EQ(S::dadezCachePosition({}), 0);
    // The layers' own positions win over the snapshot's general one: the largest of 3, 9 and 4 is
    // used, not 77. Only a snapshot without layers falls back to its general value, 7 below.
    vd::speech::PocketTtsDadezCacheSnapshot snapshot{{{{}, 3}, {{}, 9}, {{}, 4}}, 77};
    EXPECT_EQ(S::dadezCachePosition({{}, 0, snapshot}), 9);
    EXPECT_EQ(S::dadezCachePosition({{}, 0, vd::speech::PocketTtsDadezCacheSnapshot{{}, 7}}), 7);
}

TEST(PocketTtsText, SplitsSentencesAndClauses) {
    using Strings = std::vector<std::string>;
    // A period ends a sentence only where the text goes on after a space, so "3.50" stays whole.
    // Initials and known abbreviations do not end one either.
    EXPECT_EQ(S::splitSentences("He paid 3.50 dollars. Then left.", en),
              (Strings{"He paid 3.50 dollars.", "Then left."}));
    EXPECT_EQ(S::splitSentences("J. Smith came. Bye.", en), (Strings{"J. Smith came.", "Bye."}));
    EXPECT_EQ(S::splitSentences("Dr. Who left.", en), (Strings{"Dr. Who left."}));
    EXPECT_EQ(S::splitSentences("See e.g. this. Ok", en), (Strings{"See e.g. this.", "Ok"}));
    // A run of marks ends one sentence, not several, and a lower-case word may start the next.
    EXPECT_EQ(S::splitSentences("Wait... what?! Ok", en), (Strings{"Wait...", "what?!", "Ok"}));
    // A closing bracket or quote after the period belongs to the sentence it closes, even if the
    // quote marks do not match in style.
    EXPECT_EQ(S::splitSentences("He said (go.) Then left.", en), (Strings{"He said (go.)", "Then left."}));
    EXPECT_EQ(S::splitSentences("She said \"no.\u201d Then", en), (Strings{"She said \"no.\u201d", "Then"}));
    EXPECT_EQ(S::splitSentences("Mme. Dupont arrive.", fr), (Strings{"Mme. Dupont arrive."}));
    EXPECT_EQ(S::splitSentences("Mme. Dupont arrive.", en), (Strings{"Mme.", "Dupont arrive."}));
    EXPECT_TRUE(S::splitSentences("  \t ", en).empty());

    using P = S::ClausePart;
    // The flag says whether a space stood before the part, so that parts can be joined back
    // exactly: in "a,b; c" the "b;" has false and the next part true. Commas inside numbers and
    // hyphens inside words do not cut.
    EXPECT_EQ(S::clauseParts("1,000 people came"), (std::vector<P>{{"1,000 people came", false}}));
    EXPECT_EQ(S::clauseParts("a - b"), (std::vector<P>{{"a -", false}, {"b", true}}));
    EXPECT_EQ(S::clauseParts("well-known"), (std::vector<P>{{"well-known", false}}));
    EXPECT_EQ(S::clauseParts("see (the note) here"),
              (std::vector<P>{{"see", false}, {"(the note)", true}, {"here", true}}));
    // A bracket followed directly by a letter is not cut off from it.
    EXPECT_EQ(S::clauseParts("say (x)y"), (std::vector<P>{{"say", false}, {"(x)y", true}}));
    EXPECT_EQ(S::clauseParts("Hello, world"), (std::vector<P>{{"Hello,", false}, {"world", true}}));
    EXPECT_EQ(S::clauseParts("a,b; c\u2026 d"),
              (std::vector<P>{{"a,", false}, {"b;", false}, {"c\u2026", true}, {"d", true}}));
    EXPECT_EQ(S::clauseParts("x)"), (std::vector<P>{{"x)", false}}));
}

// Every chunk fits the limits, and together they are the cleaned text.
void expectWellFormed(const std::vector<TextChunk>& chunks, const std::string& text, std::int64_t maxTokens,
                      std::optional<std::int64_t> position = std::nullopt, std::int64_t cacheLen = 512) {
    // Stops only this helper; the calling test goes on.
    ASSERT_FALSE(chunks.empty());
    std::string joined;
    for (const auto& chunk : chunks) {
        if (!joined.empty()) joined += " ";
        // Joining with one space restores the text only if cuts fall at spaces and TEXT is already
        // cleaned, so callers must pass such text.
        joined += chunk.text;
        // The limit applies to the prepared text, because padding and an added period cost tokens
        // too.
        const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, en);
        const auto count = static_cast<std::int64_t>(charTokenizer().encode(prepared.text).size());
        // A single word is never cut, so it may exceed the limits and is exempt from them.
        const bool singleWord = chunk.text.find(' ') == std::string::npos;
        if (!singleWord) {
            EXPECT_LE(count, maxTokens) << chunk.text;
            if (position) {
                // Voice, text tokens and the frames to be generated share one cache, so their sum
                // must fit its length.
                EXPECT_LE(*position + count + S::estimateRequiredCacheFrames(prepared.text), cacheLen);
            }
        }
    }
    EXPECT_EQ(joined, text);
}

TEST(PocketTtsText, ChunksBySentencesClausesAndWords) {
    const auto chunk = [](const std::string& text, std::int64_t maxTokens, std::optional<std::int64_t> preferred = {}) {
        return S::chunkTextWithMetadata(text, charTokenizer(), maxTokens, preferred, std::nullopt, en, 512);
    };
    // Within the budget: one chunk of the cleaned, not the prepared, text.
    EXPECT_EQ(chunk("  hello\n world ", 50), (std::vector<TextChunk>{{"hello world", false}}));
    // Blank text still gives one empty chunk, not an empty list.
    EXPECT_EQ(chunk(" \t\n", 50), (std::vector<TextChunk>{{"", false}}));
    // Clauses one at a time; the continuation pieces merge with each other,
    // never with the sentence's start.
    EXPECT_EQ(chunk("A, B, C.", 12), (std::vector<TextChunk>{{"A,", false}, {"B, C.", true}}));
    EXPECT_EQ(chunk("A, B, C.", 14), (std::vector<TextChunk>{{"A, B,", false}, {"C.", true}}));
    // Whole sentences merge while the joined raw count stays preferred.
    const std::string three = "One two three four five. Six seven eight nine ten. Eleven twelve thirteen.";
    // The first two sentences join to 24 + 1 + 25 = 50 characters, within 55; the third would make
    // 74. That is under the hard limit of 100, so the preferred size alone makes the cut.
    EXPECT_EQ(chunk(three, 100, 55),
              (std::vector<TextChunk>{{"One two three four five. Six seven eight nine ten.", false},
                                      {"Eleven twelve thirteen.", false}}));
    // A word longer than the limit is a piece of its own.
    EXPECT_EQ(chunk("abcdefghijklmnopqrstuvwxyz", 10), (std::vector<TextChunk>{{"abcdefghijklmnopqrstuvwxyz", false}}));

    // Long clauses are cut at words, balanced, and a lone last word gets a
    // neighbour.
    const std::string clause = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu";
    const auto pieces = chunk(clause, 40);
    expectWellFormed(pieces, clause, 40);
    // The checks below need a second piece; the clause has 69 characters, so it cannot fit in 40.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_NE(pieces.back().text.find(' '), std::string::npos);
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_TRUE(pieces[i].isMidSentence);

    // The voice's cache share limits chunks further.
    const std::string prose =
        "The quick brown fox jumps over the lazy dog, again and again; then it rests. "
        "Nobody knows why (not even the fox) it keeps doing this - every single day.";
    const auto roomy = S::chunkTextWithMetadata(prose, charTokenizer(), 200, 60, std::nullopt, en, 512);
    // With 380 positions taken, 132 remain. The first sentence has 76 characters, which leaves 56
    // for frames, less than the 57 that five words need, and it has 15 words.
    const auto tight = S::chunkTextWithMetadata(prose, charTokenizer(), 200, 60, 380, en, 512);
    expectWellFormed(roomy, prose, 200);
    expectWellFormed(tight, prose, 200, 380);
    EXPECT_GT(tight.size(), roomy.size());
}

TEST(PocketTtsText, AnyTextIsChunkedWithoutFailing) {
    std::string unpunctuated;
    // Without punctuation there is one huge clause, so only the cutting at words can bring it
    // within the limit.
    for (int i = 0; unpunctuated.size() < 100000; ++i) unpunctuated += "word" + std::to_string(i % 97) + " ";
    // Drops the last space, which cleaning would remove and the comparison with the joined chunks
    // would then miss.
    unpunctuated.pop_back();
    const auto chunks = S::chunkTextWithMetadata(unpunctuated, charTokenizer(), 50, 50, std::nullopt, en, 512);
    expectWellFormed(chunks, unpunctuated, 50);
    for (const std::string& odd : {std::string("\xff\xfe..!? ((]]) - , ,"), std::string(3000, '.'),
                                   std::string("\u00e9\u0301 \U0001F389 \u65e5\u672c. ") + std::string(200, 'x')}) {
        // Only a result is asked for: invalid bytes are replaced in cleaning, so the chunks need
        // not match the input.
        EXPECT_FALSE(S::chunkTextWithMetadata(odd, charTokenizer(), 20, 10, 100, en, 512).empty());
    }
}

TEST(PocketTtsEmbeddings, RowsForIdsAndModelInputs) {
    vd::speech::PocketTtsConstantsBundle constants{std::vector<float>(32, 1.0f), std::vector<float>(4001 * 1024),
                                                   charTokenizer(), std::nullopt};
    for (std::size_t i = 0; i < constants.textEmbedTable.size(); ++i) {
        // Integer division gives each value its row number, so any element of a returned row tells
        // which row was read.
        constants.textEmbedTable[i] = static_cast<float>(i / 1024);
    }
    // Must exist before the call whose warnings it counts.
    vd::test::SpeechLogCapture log;
    const std::vector<int> ids = {4001, -3, 7};
    const auto rows = S::embedTokens(ids, constants);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), 1024u);
    // An id past the end takes the last row, 4000, and a negative one takes row 0; each logs one
    // warning.
    EXPECT_EQ(rows[0].front(), 4000.0f);
    EXPECT_EQ(rows[1].back(), 0.0f);
    EXPECT_EQ(rows[2][500], 7.0f);
    EXPECT_EQ(log.count("Token ID 4001 out of range [0, 4001), clamping"), 1u);
    EXPECT_EQ(log.count("Token ID -3 out of range [0, 4001), clamping"), 1u);
    EXPECT_TRUE(S::embedTokens({}, constants).empty());

    const auto nan = S::createNaNSequence();
    EXPECT_EQ(nan.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    // Compared as bits, since NaN never equals itself and the exact pattern matters here.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(nan.dataAs<float>()[i]), 0x7FC00000u);
    // Longer than the 32 values needed: the extra ones are ignored, so the last one read is 31 *
    // 0.5 = 15.5. One value too few is refused below.
    std::vector<float> latent(40);
    for (std::size_t i = 0; i < latent.size(); ++i) latent[i] = static_cast<float>(i) * 0.5f;
    const auto sequence = S::createSequenceFromLatent(latent);
    EXPECT_EQ(sequence.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(sequence.dataAs<float>()[31], 15.5f);
    const auto bos = S::createBosEmbedding(latent);
    EXPECT_EQ(bos.shape(), (std::vector<std::int64_t>{32}));
    EXPECT_EQ(bos.dataAs<float>()[1], 0.5f);
    EXPECT_THROW(S::createBosEmbedding(std::vector<float>(31)), PocketTTSError);
    // Less than one row of 1024 is left, so even a clamped id has no row to read and the call must
    // throw. This comes last because it spoils the table.
    constants.textEmbedTable.resize(1000);
    EXPECT_THROW(S::embedTokens(ids, constants), PocketTTSError);
}

}  // namespace
