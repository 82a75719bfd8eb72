/*
 * Hand-made matrices of log-probabilities go through the greedy and beam decoders, and the text
 * that comes out is compared with the words their peaks spell. Language models are written as ARPA
 * text into a temporary folder and loaded from there, so parsing and scoring are tested together.
 * The last test draws random vocabularies' scores, models and searches from a fixed seed, sends
 * them to a Python script and expects the same answers. Its results are matched by position, so
 * the order in which cases are queued must agree with the order in which they are read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

constexpr float kLow = -20.0f;
// The mark "▁" starts a word and is spelled as a space, so ids 0, 1, 2 give " hello world" before
// trimming. The blank, id 5, has no entry here, which makes a row 6 wide.
const CtcVocabulary kVocabulary = {{0, "▁he"}, {1, "llo"}, {2, "▁world"}, {3, "▁"}, {4, "s"}};
constexpr int kBlank = 5;

// One frame per id, that id at 0 and the rest at kLow, over WIDTH ids.
CtcLogProbs spelled(const std::vector<int>& ids, int width = 6) {
    CtcLogProbs frames;
    for (const int id : ids) {
        std::vector<float> row(static_cast<std::size_t>(width), kLow);
        // A negative id leaves the row flat at kLow. An id must stay below the width, as the index
        // is not checked.
        if (id >= 0) row[static_cast<std::size_t>(id)] = 0.0f;
        frames.push_back(row);
    }
    return frames;
}

TEST(CtcDecoders, TokenIdsSpellWords) {
    EXPECT_EQ(decodeCtcTokenIds({0, 1, 2}, kVocabulary), "hello world");
    // Id 9 is not in the vocabulary. It adds nothing, not even a space, so the pieces on either
    // side of it still join into one word.
    EXPECT_EQ(decodeCtcTokenIds({0, 9, 1}, kVocabulary), "hello");
    EXPECT_EQ(decodeCtcTokenIds({}, kVocabulary), "");
    // Inner runs of spaces stay; the ends are trimmed.
    EXPECT_EQ(decodeCtcTokenIds({3, 3, 0, 3, 3, 2, 3}, kVocabulary), "he   world");
}

// The blank is what lets a piece occur twice in a row. The ids 0 0 5 0 4 4 collapse to 0, 0, 4,
// which spell "▁he▁hes".
TEST(CtcDecoders, GreedyCollapsesRepeatsAndDropsBlanks) {
    // a a blank a b b → a a b.
    EXPECT_EQ(ctcGreedyDecode(spelled({0, 0, kBlank, 0, 4, 4}), kVocabulary, kBlank), "he hes");
    // An empty frame between two equal ids does not separate them.
    CtcLogProbs frames = spelled({0, 0});
    // A row with no entries has no best id, so it is passed over and the previous id is kept. The
    // second 0 therefore still counts as a repeat; a blank in its place would have given "he he".
    frames.insert(frames.begin() + 1, std::vector<float>{});
    EXPECT_EQ(ctcGreedyDecode(frames, kVocabulary, kBlank), "he");
    // Equal maxima pick the lowest id.
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbs{{-1.0f, -1.0f, -1.0f, -2, -2, -2}}, kVocabulary, kBlank), "he");
}

// Builds the shape [1, frames, width], a batch of one. Each row needs at least WIDTH entries, so
// matrices with empty or short rows cannot be passed here.
vd::ml::MultiArray arrayOf(const CtcLogProbs& frames, std::int64_t width) {
    vd::ml::MultiArray array({1, static_cast<std::int64_t>(frames.size()), width}, vd::ml::DataType::float32);
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (std::int64_t v = 0; v < width; ++v) {
            array.set({0, static_cast<std::int64_t>(t), v}, frames[t][static_cast<std::size_t>(v)]);
        }
    }
    return array;
}

TEST(CtcDecoders, TheArrayFormsReadFramesRowByRow) {
    const CtcLogProbs frames = spelled({0, 1, kBlank, 2});
    // The four frames hold different ids, so swapping the frame and id axes would not spell the
    // same text.
    EXPECT_EQ(ctcGreedyDecode(arrayOf(frames, 6), kVocabulary, kBlank), "hello world");
    EXPECT_EQ(ctcBeamSearch(arrayOf(frames, 6), kVocabulary, nullptr, 4, 0, 0, kBlank, 3), "hello world");
    // A vocabulary of width 0 makes every frame id 0.
    const vd::ml::MultiArray empty({1, 3, 0}, vd::ml::DataType::float32);
    // Three frames of id 0 collapse into one "he". This differs from an empty row in the nested
    // form, which is skipped and yields no id.
    EXPECT_EQ(ctcGreedyDecode(empty, kVocabulary, kBlank), "he");
    // A frame of negative infinities is id 0 too.
    const CtcLogProbs dead{std::vector<float>(6, -INFINITY)};
    EXPECT_EQ(ctcGreedyDecode(arrayOf(dead, 6), kVocabulary, kBlank), "he");
}

TEST(CtcDecoders, LogAddExpIsExactAtNegativeInfinity) {
    EXPECT_EQ(logAddExp(-INFINITY, -3.0f), -3.0f);
    EXPECT_EQ(logAddExp(-2.0f, -INFINITY), -2.0f);
    // With both inputs at negative infinity, subtracting one from the other would give a NaN,
    // which isinf does not accept. Paths of probability zero must be able to merge without
    // poisoning the beam.
    EXPECT_TRUE(std::isinf(logAddExp(-INFINITY, -INFINITY)));
    // Adding in the log domain adds the probabilities: 0.25 + 0.5 = 0.75.
    EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6f);
}

TEST(CtcDecoders, BeamSearchWithoutAModelFollowsTheAcoustics) {
    const CtcLogProbs frames = spelled({0, 1, kBlank, 2});
    // Other ids lie 20 below each frame's peak, so the value of 3 passed as the bonus is far too
    // small to pay for a different token.
    EXPECT_EQ(ctcBeamSearch(frames, kVocabulary, nullptr, 8, 0.5f, 3.0f, kBlank, 3), "hello world");
    // A beam width of 0 keeps no hypothesis, and the result is empty text rather than an error.
    EXPECT_EQ(ctcBeamSearch(frames, kVocabulary, nullptr, 0, 0.5f, 0.0f, kBlank, 3), "");
    // Only blanks followed.
    EXPECT_EQ(ctcBeamSearch(frames, kVocabulary, nullptr, 8, 0.5f, 0.0f, kBlank, 0), "");
    // No frames leave only the empty start, which reads as empty text.
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{}, kVocabulary, nullptr, 8, 0, 0, kBlank, 3), "");
}

TEST(CtcDecoders, AShorterFrameReadsItsMissingIdsAsImpossible) {
    // The second frame lacks ids 2…5: id 1 is all it can say, and it was
    // read past its end before.
    CtcLogProbs frames = spelled({0, 2});
    frames[1] = {kLow, 0.0f};
    // Five candidates are asked for although the second row has two entries, and the blank's id
    // lies beyond its end as well. The search has to bound both lookups by the row's own length.
    EXPECT_EQ(ctcBeamSearch(frames, kVocabulary, nullptr, 4, 0, 0, kBlank, 5), "hello");
}

TEST(CtcDecoders, TheLanguageModelPicksBetweenEqualAcoustics) {
    vd::test::TempDir dir;
    // "▁cat" and "▁hat" are equally likely; the bigram after "the" decides.
    const CtcVocabulary vocabulary = {{0, "▁the"}, {1, "▁cat"}, {2, "▁hat"}};
    vd::test::writeFile(dir / "lm.arpa",
                        "\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1.0\tthe\t-0.5\n-2.0\tcat\n-2.0\that\n\n"
                        "\\2-grams:\n-0.1\tthe cat\n\n\\end\\\n");
    const ARPALanguageModel lm = ARPALanguageModel::load(dir / "lm.arpa");
    CtcLogProbs frames = spelled({0, 3}, 4);
    // Id 3 is the blank here. After "the", "cat" costs 0.1 × ln 10 ≈ 0.23 and "hat" costs the
    // backoff 0.5 plus its unigram 2.0, times ln 10 ≈ 5.76. With the acoustics that makes -0.93
    // against -6.46, and "cat" also beats the blank's -2.0.
    frames[1] = {kLow, -0.7f, -0.7f, -2.0f};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 1.0f, 0.0f, 3, 3), "the cat");
}

TEST(ARPALanguageModel, ScoresWithOneLevelOfBackoff) {
    vd::test::TempDir dir;
    // The text mixes what a reader has to accept: carriage returns before the line ends, fields
    // split by tabs or by spaces, a backoff that is not a number, and an entry after the end
    // marker.
    vd::test::writeFile(dir / "lm.arpa",
                        "\\data\\\r\nngram 1=4\r\n\r\n\\1-grams:\r\n-1.0\tthe\t-0.5\r\n-2.0\tcat\r\n"
                        "-1.5\tdog\tjunk\r\n-3.0 sat -0.25\r\n\r\n\\2-grams:\r\n-0.3\tthe cat\t-0.2\r\n"
                        "-0.4 the sat\r\n\r\n\\end\\\r\n-9.0\tafter\r\n");
    const ARPALanguageModel lm = ARPALanguageModel::load(dir / "lm.arpa");
    // ARPA files hold base-10 logarithms while the decoder adds natural ones, so each loaded value
    // is multiplied by this factor, about 2.3026.
    const float ln10 = ARPALanguageModel::log10ToNat;
    EXPECT_EQ(lm.unigrams.size(), 4u);
    // The field "junk" cannot be read as a backoff. The word is kept with a backoff of 0 instead
    // of the whole line being dropped.
    EXPECT_EQ(lm.unigrams.at("dog").backoff, 0.0f);
    EXPECT_FLOAT_EQ(lm.unigrams.at("sat").backoff, -0.25f * ln10);
    // Reading stops at the end marker, so the well-formed entry below it is not loaded.
    EXPECT_FALSE(lm.unigrams.contains("after"));
    // A known bigram, written in one field or in separate ones.
    EXPECT_FLOAT_EQ(lm.score("cat", std::string("the")), -0.3f * ln10);
    EXPECT_FLOAT_EQ(lm.score("sat", std::string("the")), -0.4f * ln10);
    // Backoff of the previous word plus the unigram; nothing for an unknown
    // previous word; the unknown log-probability for an unknown word.
    EXPECT_FLOAT_EQ(lm.score("dog", std::string("the")), -0.5f * ln10 + -1.5f * ln10);
    EXPECT_FLOAT_EQ(lm.score("dog", std::string("zebra")), -1.5f * ln10);
    // The unknown word's value is added without the factor, so it is already a natural logarithm.
    // The backoff of "the" still applies, even though the word itself is unknown.
    EXPECT_FLOAT_EQ(lm.score("zebra", std::string("the")), -0.5f * ln10 + ARPALanguageModel::unkLogProb);
    EXPECT_FLOAT_EQ(lm.score("zebra"), ARPALanguageModel::unkLogProb);
}

TEST(ARPALanguageModel, MalformedLinesAreLoggedAndSkipped) {
    vd::test::TempDir dir;
    vd::test::SpeechLogCapture log;
    // Ten bytes over the limit, so that this line is turned away and the good one after it is
    // still read.
    const std::string longLine(ARPALanguageModel::maxLineBytes + 10, 'x');
    vd::test::writeFile(dir / "lm.arpa",
                        "\\1-grams:\nword\tonly\nnan\tnope\n-1.0\tbad\xFF\n" + longLine + "\n-inf\tinf\n-2.0\tgood\n");
    const ARPALanguageModel lm = ARPALanguageModel::load(dir / "lm.arpa");
    // Five lines are refused and one stays. The file has neither a data header nor an end marker:
    // the section title is enough to start reading entries, and the end of the file closes them.
    EXPECT_EQ(lm.unigrams.size(), 1u);
    EXPECT_TRUE(lm.unigrams.contains("good"));
    EXPECT_TRUE(log.hasMessage("Skipping malformed ARPA line: word\tonly"));
    EXPECT_TRUE(log.hasMessage("Skipping malformed ARPA line: nan\tnope"));
    // The byte FF is not valid UTF-8. The log shows the replacement character U+FFFD in its place,
    // whose three bytes are EF BF BD.
    EXPECT_TRUE(log.hasMessage("Skipping malformed ARPA line: -1.0\tbad\xEF\xBF\xBD"));
    // Negative infinity and NaN are refused like text that is no number, so they cannot enter a
    // score.
    EXPECT_TRUE(log.hasMessage("Skipping malformed ARPA line: -inf\tinf"));
    EXPECT_TRUE(log.containsPrefix("Skipping malformed ARPA line: xxxx"));
    // The header's counts are skipped silently.
    EXPECT_FALSE(log.containsPrefix("Skipping malformed ARPA line: ngram"));

    try {
        // A file that cannot be opened throws instead of giving an empty model, which would
        // otherwise look like one that knows no words.
        ARPALanguageModel::load(dir / "missing.arpa");
        FAIL() << "a missing file loaded";
    } catch (const ARPAError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open ARPA file: " + (dir / "missing.arpa").string());
    }
}

TEST(CtcDecoders, GreedyBeamSearchAndArpaScoresMatchTheReference) {
    // The expected values are computed during the run from the same input, so none are stored
    // here. Each draw moves the generator on: adding or reordering one changes every case after
    // it.
    std::mt19937 random(1217);
    // Pieces that make words of one to three pieces.
    const std::vector<std::string> words = {"the", "cat", "hat", "sat", "on", "mat", "a", "dog"};
    CtcVocabulary vocabulary;
    int id = 0;
    for (const auto& word : words) {
        // Even ids are whole words and odd ids first letters: 0 is "▁the", 1 is "t", 2 is "▁cat".
        // Some texts can be reached in several ways, as "s" is both id 7 and id 17, and "▁"
        // followed by "a" spells the same as "▁a".
        vocabulary[id++] = "▁" + word;
        vocabulary[id++] = word.substr(0, 1);
    }
    vocabulary[id++] = "▁";
    vocabulary[id++] = "s";
    // After 16 word pieces and 2 extra ones the counter stands at 18. That becomes the blank, the
    // last column of rows 19 wide.
    const int width = id + 1;
    const int blank = id;

    // A bigram model over the words, in both field layouts.
    std::string arpa = "\\data\\\nngram 1=8\n\n\\1-grams:\n";
    std::uniform_real_distribution<float> logProb(-3.0f, -0.1f);
    for (const auto& word : words)
        arpa += std::to_string(logProb(random)) + "\t" + word + "\t" + std::to_string(logProb(random)) + "\n";
    arpa += "\n\\2-grams:\n";
    // Pairs are drawn with replacement, so a bigram may appear twice with different values. Both
    // implementations then have to settle on the same one.
    for (int i = 0; i < 20; ++i) {
        const std::string& first = words[random() % words.size()];
        const std::string& second = words[random() % words.size()];
        arpa +=
            std::to_string(logProb(random)) + (i % 2 ? "\t" + first + " " + second : " " + first + " " + second) + "\n";
    }
    arpa += "\\end\\\n";
    vd::test::TempDir dir;
    vd::test::writeFile(dir / "lm.arpa", arpa);
    const ARPALanguageModel lm = ARPALanguageModel::load(dir / "lm.arpa");

    nlohmann::json vocabularyJson = nlohmann::json::object();
    // JSON object keys are strings, so the ids travel as decimal text.
    for (const auto& [key, piece] : vocabulary) vocabularyJson[std::to_string(key)] = piece;

    std::vector<std::pair<std::string, std::optional<std::string>>> queries;
    for (int i = 0; i < 40; ++i) {
        std::optional<std::string> prev;
        // Every third query has no previous word, and "zebra" is a previous word the model lacks.
        // Query 7 asks for an unknown word after a known one, and query 35 for an unknown word
        // after "zebra".
        if (i % 3) prev = i % 5 ? words[random() % words.size()] : std::string("zebra");
        queries.emplace_back(i % 7 ? words[random() % words.size()] : "unknown", prev);
    }
    nlohmann::json input;
    nlohmann::json queryJson = nlohmann::json::array();
    for (const auto& [word, prev] : queries)
        queryJson.push_back({word, prev ? nlohmann::json(*prev) : nlohmann::json()});
    // This case goes in first, which fixes the language model's scores at index 0 of the results.
    input["cases"].push_back({{"op", "arpa"}, {"text", arpa}, {"queries", queryJson}});

    // Keeps what was sent to the script, so the comparison at the end runs the C++ decoders with
    // exactly the same arguments.
    struct Search {
        CtcLogProbs frames;
        bool withModel;
        int beamWidth;
        float lmWeight;
        float wordBonus;
        int candidates;
    };
    std::vector<Search> searches;
    for (int i = 0; i < 24; ++i) {
        Search search;
        // From 0 to 39 frames, so a search over no audio can occur.
        const int frames = static_cast<int>(random() % 40);
        for (int t = 0; t < frames; ++t) {
            auto row = vd::test::randomLogProbabilities(random, static_cast<std::size_t>(width), -6.0f, 3.0f);
            // About one row in nine gets an impossible id, which brings negative infinity into the
            // sums.
            if (random() % 9 == 0) row[random() % row.size()] = -INFINITY;
            search.frames.push_back(row);
        }
        search.withModel = i % 3 != 0;
        search.beamWidth = 1 + static_cast<int>(random() % 8);
        search.lmWeight = 0.3f + static_cast<float>(random() % 10) / 10.0f;
        // The range is -1 to 3, so a bonus can also count against extra words. The candidates
        // below may be 0, where only blanks are followed.
        search.wordBonus = static_cast<float>(random() % 5) - 1.0f;
        search.candidates = static_cast<int>(random() % 8);
        searches.push_back(search);
        // Each search queues two cases, greedy and then beam. With the scores at index 0, search 3
        // finds its answers at 7 and 8.
        input["cases"].push_back({{"op", "greedy"},
                                  {"logProbs", vd::test::jsonRows(search.frames)},
                                  {"vocab", vocabularyJson},
                                  {"blankId", blank}});
        input["cases"].push_back({{"op", "beam"},
                                  {"logProbs", vd::test::jsonRows(search.frames)},
                                  {"vocab", vocabularyJson},
                                  {"arpa", search.withModel ? nlohmann::json(arpa) : nlohmann::json()},
                                  {"beamWidth", search.beamWidth},
                                  {"lmWeight", search.lmWeight},
                                  {"wordBonus", search.wordBonus},
                                  {"blankId", blank},
                                  {"tokenCandidates", search.candidates}});
    }
    const auto output = vd::test::runPythonReference(VD_REFERENCE_DIR "/ctc_decode.py", input);
    const auto& scores = output["results"][0];
    for (std::size_t i = 0; i < queries.size(); ++i) {
        // Scores are allowed a small difference for rounding; the decoded texts below must be
        // identical.
        EXPECT_NEAR(lm.score(queries[i].first, queries[i].second), scores[i].get<float>(), 1e-4f) << i;
    }
    for (std::size_t i = 0; i < searches.size(); ++i) {
        SCOPED_TRACE("search " + std::to_string(i));
        const auto& s = searches[i];
        EXPECT_EQ(ctcGreedyDecode(s.frames, vocabulary, blank), output["results"][1 + 2 * i].get<std::string>());
        EXPECT_EQ(ctcBeamSearch(s.frames, vocabulary, s.withModel ? &lm : nullptr, s.beamWidth, s.lmWeight, s.wordBonus,
                                blank, s.candidates),
                  output["results"][2 + 2 * i].get<std::string>());
    }
}

}  // namespace
}  // namespace vd::speech
