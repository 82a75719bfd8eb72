// The pieces of Cohere Transcribe's decoding that need no model: masks,
// the two decoding rules, text from pieces, and the joining of windows.

#include <gtest/gtest.h>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Cohere/CoherePipeline.hpp"

namespace vd::speech {
namespace {

using P = CoherePipeline;
using vd::ml::DataType;

// The length is scaled by 438 / 3500, so 100 features give 12.51 and count as 13 frames. A length
// of 1 gives 0.125 and still counts as one frame, as does a length of 0, so at least one frame
// stays open to attention.
TEST(CohereDecoding, EncoderValidFramesScaleTheFeatureLength) {
    EXPECT_EQ(P::encoderValidFrames(100, 438, 3500, 438), 13);
    EXPECT_EQ(P::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(P::encoderValidFrames(1, 438, 3500, 438), 1);
    EXPECT_EQ(P::encoderValidFrames(0, 438, 3500, 438), 1);
    // Never past the encoder's own frames.
    EXPECT_EQ(P::encoderValidFrames(3500, 200, 3500, 438), 200);
}

TEST(CohereDecoding, MasksOpenExactlyTheirSlots) {
    for (DataType type : {DataType::float16, DataType::float32, DataType::float64}) {
        SCOPED_TRACE(std::string(vd::ml::toString(type)));
        const auto cross = P::buildCrossAttentionMask(438, 13, type);
        EXPECT_EQ(cross.shape(), (std::vector<std::int64_t>{1, 1, 1, 438}));
        EXPECT_EQ(cross.dataType(), type);
        const auto values = vd::ml::toFloats(cross);
        // With 13 valid frames the slots 0 to 12 are open, so indices 12 and 13 are the two sides
        // of the edge. Open slots hold 0 and blocked ones -10000.
        EXPECT_EQ(values[12], 0.0f);
        EXPECT_EQ(values[13], -10000.0f);
        EXPECT_EQ(values[437], -10000.0f);

        // Step 5 opens slots 0 to 5, its own included, which leaves 108 - 6 = 102 blocked in the
        // fixed-size form.
        const auto fixed = vd::ml::toFloats(P::buildSelfAttentionMask(5, 108, true, type));
        ASSERT_EQ(fixed.size(), 108u);
        EXPECT_EQ(std::count(fixed.begin(), fixed.begin() + 6, 0.0f), 6);
        EXPECT_EQ(std::count(fixed.begin() + 6, fixed.end(), -10000.0f), 102);

        // The growing form has no blocked slots at all: its length is the step plus one, and every
        // value is 0.
        const auto growing = P::buildSelfAttentionMask(5, 108, false, type);
        EXPECT_EQ(growing.shape(), (std::vector<std::int64_t>{1, 1, 1, 6}));
        const auto zeros = vd::ml::toFloats(growing);
        EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0.0f), 6);
    }
    // Nothing is blocked when every frame holds audio.
    const auto open = vd::ml::toFloats(P::buildCrossAttentionMask(438, 500, DataType::float32));
    EXPECT_EQ(std::count(open.begin(), open.end(), 0.0f), 438);

    // A row spans 3 x 2 = 6 units but the next one starts at 8, so the storage has a gap. The
    // clearing has to follow the strides; treating the elements as one packed run would miss some
    // of them.
    vd::ml::MultiArray strided({2, 3}, DataType::float16, {8, 2});
    vd::ml::fill(strided, 3.0);
    P::zeroFill(strided);
    const auto cleared = vd::ml::toFloats(strided);
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0.0f), 6);
}

TEST(CohereDecoding, LogitsOfEveryTypeReadAsFloats) {
    for (DataType type : {DataType::float16, DataType::float32, DataType::int32}) {
        vd::ml::MultiArray logits({1, 1, 4}, type);
        // Gives -3, -1, 1 and 3, small whole numbers that each of these types holds exactly, so
        // the floats can be compared for equality.
        for (int i = 0; i < 4; ++i) logits.set(i, i * 2 - 3);
        EXPECT_EQ(P::copyLogitsFloat32(logits), (std::vector<float>{-3, -1, 1, 3}));
    }
}

// A positive score is divided and a negative one multiplied, so both move down: 4 / 2 = 2 and -4 x
// 2 = -8. Token 1 occurs twice in the history but is penalised once, or it would reach -16. The
// ids 7 and -2 lie outside the scores and are skipped. A penalty of 1 or an empty history changes
// nothing.
TEST(CohereDecoding, RepetitionPenaltyShrinksTheScoresOfSeenTokens) {
    std::vector<float> scores = {4.0f, -4.0f, 1.0f, 0.0f};
    const std::vector<int> history = {0, 1, 1, 7, -2};
    P::applyRepetitionPenalty(scores, history, 2.0f);
    EXPECT_EQ(scores, (std::vector<float>{2.0f, -8.0f, 1.0f, 0.0f}));
    P::applyRepetitionPenalty(scores, history, 1.0f);
    P::applyRepetitionPenalty(scores, {}, 2.0f);
    EXPECT_EQ(scores, (std::vector<float>{2.0f, -8.0f, 1.0f, 0.0f}));
}

// The last n - 1 tokens are looked up earlier in the history, and whatever followed them there is
// banned. For 1 2 3 1 2 with n = 3 the ending 1 2 was followed by 3, so 3 is banned. With n = 1
// the ending is empty and every token seen is banned; n = 0 or too short a history bans nothing.
TEST(CohereDecoding, NoRepeatNgramBansWhatWouldRepeat) {
    struct Case {
        std::vector<int> history;
        int n;
        std::vector<int> banned;
    };
    const Case cases[] = {
        {{1, 2, 3, 1, 2}, 3, {3}},
        {{1, 2, 3, 1, 2, 4, 1, 2}, 3, {3, 4}},
        {{1, 2, 3, 1, 2}, 2, {3}},
        {{1, 2, 2}, 2, {2}},
        {{5, 6, 5}, 1, {5, 6}},
        {{1, 2}, 3, {}},
        {{1}, 3, {}},
        {{1, 2, 3, 1, 2}, 0, {}},
        {{1, 2, 9, 1, 2}, 3, {}},  // 9 lies outside the scores
    };
    for (const auto& c : cases) {
        std::vector<float> scores(8, 1.0f);
        P::applyNoRepeatNgram(scores, c.history, c.n);
        std::vector<int> banned;
        for (int i = 0; i < 8; ++i) {
            if (scores[i] == -1e9f) banned.push_back(i);
        }
        EXPECT_EQ(banned, c.banned) << "n = " << c.n;
    }
}

// A byte piece is exactly two hex digits, in either case, between the markers. The signed forms
// are listed because common number parsers would accept them.
TEST(CohereDecoding, BytePiecesAndText) {
    EXPECT_EQ(P::parseByteFallback("<0xC3>"), std::uint8_t{0xC3});
    EXPECT_EQ(P::parseByteFallback("<0xa9>"), std::uint8_t{0xA9});
    for (const char* piece : {"<0x4G>", "<0xC3", "<0xC3>>", "<0x+F>", "0xC3>", "<0x-1>"}) {
        EXPECT_FALSE(P::parseByteFallback(piece)) << piece;
    }

    // Ids 3 and 4 have plain words as their pieces, so their absence from the text below shows
    // that they are not dropped for their spelling. Id 99 is left out on purpose, to stand for a
    // token the vocabulary does not know.
    const P::Vocabulary vocabulary = {{0, "<unk>"},      {3, "eos"},          {4, "start"},        {5, "<|pnc|>"},
                                      {20, "\u2581caf"}, {21, "<0xC3>"},      {22, "<0xA9>"},      {23, "<0xFF>"},
                                      {24, "<0x4G>"},    {25, "\u2581hello"}, {26, "\u2581world"}, {27, ""},
                                      {28, "\tx\t"},     {29, "\n"}};
    const auto text = [&](std::vector<int> ids) { return P::convertTokensToText(ids, vocabulary); };
    // The bytes C3 and A9 are one character in UTF-8, so byte pieces have to be gathered before
    // they are decoded.
    EXPECT_EQ(text({20, 21, 22}), "caf\u00e9");
    // FF never occurs in valid UTF-8, so it becomes the replacement character, whereas the
    // malformed piece after it stays as literal text.
    EXPECT_EQ(text({23}), "\ufffd");
    EXPECT_EQ(text({24}), "<0x4G>");
    EXPECT_EQ(text({25, 5, 26}), "hello world");
    EXPECT_EQ(text({0, 3, 4, 25, 99, 27}), "hello");
    EXPECT_EQ(text({}), "");
    // Spaces and tabs are trimmed, line breaks are kept.
    EXPECT_EQ(text({28}), "x");
    EXPECT_EQ(text({29, 25}), "\n hello");
    // Pending bytes are flushed before the next piece.
    EXPECT_EQ(text({21, 25}), "\ufffd hello");
}

// An overlap is dropped from the second list only if it is long enough. The run 3 4 5 6 meets the
// minimum of 4, so the second window adds just 7 and 8; the run 2 3 is too short, and both lists
// are kept whole.
TEST(CohereDecoding, WindowsJoinWhereTheirTokensOverlap) {
    EXPECT_EQ(P::mergeTokenStreams({1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 48, 4),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(P::mergeTokenStreams({1, 2, 3, 9}, {2, 3, 5}, 48, 4), (std::vector<int>{1, 2, 3, 9, 2, 3, 5}));
    EXPECT_EQ(P::mergeTokenStreams({}, {1, 2}, 48, 4), (std::vector<int>{1, 2}));
    EXPECT_EQ(P::mergeTokenStreams({1, 2}, {}, 48, 4), (std::vector<int>{1, 2}));

    // A run of 5 ending 30 tokens before the end of the 48-token tail and
    // at head position 24: 30 + 24 > 48, so nothing is dropped.
    std::vector<int> prefix, suffix;
    // The fillers start at 1000 and 2000 and never meet, so the planted run 10 to 14 is the only
    // possible match and its position alone decides the result.
    for (int i = 0; i < 48; ++i) prefix.push_back(1000 + i);
    for (int i = 0; i < 5; ++i) prefix[13 + i] = 10 + i;  // ends at tail position 18
    for (int i = 0; i < 30; ++i) suffix.push_back(2000 + i);
    for (int i = 0; i < 5; ++i) suffix[19 + i] = 10 + i;  // ends at head position 24
    auto joined = prefix;
    joined.insert(joined.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(P::mergeTokenStreams(prefix, suffix, 48, 4), joined);

    // Of two equal runs, the one ending later in the tail is kept once.
    EXPECT_EQ(P::mergeTokenStreams({7, 1, 2, 3, 4, 8, 1, 2, 3, 4}, {1, 2, 3, 4, 9}, 48, 4),
              (std::vector<int>{7, 1, 2, 3, 4, 8, 1, 2, 3, 4, 9}));
    // Only the last W tokens of the prefix and the first W of the suffix
    // are searched.
    EXPECT_EQ(P::mergeTokenStreams({1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 9}, 4, 4),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 9}));
}

}  // namespace
}  // namespace vd::speech
