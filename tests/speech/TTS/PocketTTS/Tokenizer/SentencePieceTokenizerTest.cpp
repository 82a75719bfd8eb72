// The SentencePiece reader and search: the rules of the search on small
// hand-written models, malformed files, and real models made by spm_train
// compared piece by piece and id by id with libsentencepiece.

#include <gtest/gtest.h>

#include <sentencepiece_processor.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "tests/speech/TTS/PocketTTS/Tokenizer/SentencePieceModelBytes.hpp"
#include "tests/speech/TTS/PocketTTS/Tokenizer/TrainedModels.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

using vd::speech::SentencePieceTokenizer;
using vd::speech::SentencePieceProto::ParseError;
using vd::test::modelBytes;
using vd::test::PieceSpec;
using Ids = std::vector<int>;

// These numbers go unchanged into a piece's type field as a varint. A `PieceSpec` without a type
// leaves the field out, and the tests count on such a piece being searched like a normal one.
constexpr int kNormal = 1, kUnknown = 2, kControl = 3, kUserDefined = 4, kByte = 6;

TEST(SentencePieceTokenizer, TiesGoToTheLongerPieceAndEmptyTextHasNoIds) {
    // A piece's id is its place in this list: 1 is the marker, 2 is a, 3 is b and 4 is ab.
    const SentencePieceTokenizer tokenizer(
        modelBytes({{"<unk>", 0, kUnknown}, {"\u2581", -1}, {"a", -1}, {"b", -1}, {"ab", -2}}));
    // The search sees a marker, then "ab". Marker + a + b scores -1 - 1 - 1 = -3 and marker + ab
    // scores -1 - 2 = -3, so only the tie rule decides between {1, 2, 3} and {1, 4}.
    EXPECT_EQ(tokenizer.encode("ab"), (Ids{1, 4}));
    // The leading marker is added only to text that has something in it; otherwise this would give
    // {1}.
    EXPECT_EQ(tokenizer.encode(""), Ids{});
    // A single space is searched as two markers.
    EXPECT_EQ(tokenizer.encode(" "), (Ids{1, 1}));
}

struct EncodeCase {
    const char* what;
    std::vector<PieceSpec> pieces;
    // Three states matter here: absent writes no trainer settings at all, while false writes the
    // field with the value 0.
    std::optional<bool> byteFallback;
    std::string text;
    Ids ids;
};

// Works on its own copy, so the caller's list stays as it was. The byte pieces are appended in
// byte order, which makes the id of byte b the old list size plus b.
std::vector<PieceSpec> withBytes(std::vector<PieceSpec> pieces) {
    const char* hex = "0123456789ABCDEF";
    // Two uppercase digits, high one first: b = 195 gives 195 / 16 = 12 and 195 % 16 = 3, hence
    // "<0xC3>".
    for (int b = 0; b < 256; ++b) pieces.push_back({std::string("<0x") + hex[b / 16] + hex[b % 16] + ">", 0, kByte});
    return pieces;
}

TEST(SentencePieceTokenizer, EncodesByTheSearchRules) {
    // Ids: 0 <unk>, 1 ▁, 2 a, 3 b; byte pieces (when added) from 4.
    const std::vector<PieceSpec> base = {{"<unk>", 0, kUnknown}, {"\u2581", -1}, {"a", -1}, {"b", -1}};
    const auto bytes = withBytes(base);
    // Expected lists start with the marker's id, which is 1 where <unk> comes first and 0 where
    // the list has no <unk>. In the user-defined case the written -100 must not count: x + y + z
    // costs only -0.3, so a search using -100 would return {0, 3, 4, 5} instead of {0, 2}.
    const std::vector<EncodeCase> cases = {
        {"spaces become markers", base, {}, "a b", {1, 2, 1, 3}},
        {"adjacent unknowns give one unknown id", base, {}, "axyb", {1, 2, 0, 3}},
        {"an unknown, a piece, an unknown: two ids", base, {}, "xay", {1, 0, 2, 0}},
        {"unknowns are dropped without an unknown piece", {{"\u2581", -1}, {"a", -1}}, {}, "axa", {0, 1, 1}},
        {"byte fallback spells the scalar's UTF-8", bytes, true, "a\u00e9", {1, 2, 4 + 0xC3, 4 + 0xA9}},
        {"byte pieces without the flag are never used", bytes, std::nullopt, "a\u00e9", {1, 2, 0}},
        {"byte pieces with the flag at 0 are never used", bytes, false, "\n", {1, 0}},
        {"a user-defined piece scores by its length",
         {{"\u2581", -1}, {"a", -0.1f}, {"xyz", -100, kUserDefined}, {"x", -0.1f}, {"y", -0.1f}, {"z", -0.1f}},
         {},
         "xyz",
         {0, 2}},
        {"the later of two equal pieces wins", {{"\u2581", -1}, {"a", -1}, {"a", -1}}, {}, "a", {0, 2}},
        {"types 0 and 9 read as normal", {{"\u2581", -1}, {"a", -1, 0}, {"b", -1, 9}}, {}, "ab", {0, 1, 2}},
        {"control pieces are not searched", {{"\u2581", -1}, {"a", -1, kControl}}, {}, "a", {0}},
        {"a decomposed letter finds the precomposed piece",
         {{"\u2581", -1}, {"\u00e9", -1}, {"xyz", -1}},
         {},
         "e\u0301",
         {0, 1}},
        {"a precomposed letter finds the decomposed piece", {{"\u2581", -1}, {"e\u0301", -1}}, {}, "\u00e9", {0, 1}},
        {"invalid UTF-8 reads as U+FFFD", {{"<unk>", 0, kUnknown}, {"\u2581", -1}, {"\ufffd", -1}}, {}, "\xff", {1, 2}},
    };
    for (const auto& c : cases) {
        // A failed expectation does not stop the loop, so the trace is what tells which case a
        // mismatch belongs to.
        SCOPED_TRACE(c.what);
        const SentencePieceTokenizer tokenizer(modelBytes(c.pieces, c.byteFallback));
        EXPECT_EQ(tokenizer.encode(c.text), c.ids);
    }
}

TEST(SentencePieceTokenizer, BuildsItsTablesFromThePieces) {
    // Five pieces come before the byte pieces, so byte b has id 5 + b. The scores below differ on
    // purpose, to show which pieces feed which derived value.
    const SentencePieceTokenizer tokenizer(modelBytes(
        withBytes(
            {{"<unk>", 0, kUnknown}, {"\u2581", -2}, {"abc", -5}, {"<s>", 0, kControl}, {"xyz", -9, kUserDefined}}),
        true));
    EXPECT_EQ(tokenizer.scores().size(), 5u + 256u);
    // The score written for "xyz" is -9; a user-defined piece gets one worked out from its three
    // letters instead.
    EXPECT_FLOAT_EQ(tokenizer.scores()[4], 0.2f);
    EXPECT_EQ(tokenizer.unknownId(), 0);
    // Ten below the lowest normal score: -5 - 10 = -15. The -9 of the user-defined piece is left
    // out, or this would be -19.
    EXPECT_FLOAT_EQ(tokenizer.unknownScore(), -15.0f);
    // Only searchable pieces count: "<unk>" has five characters and a byte piece's name six, yet
    // the longest stays at three.
    EXPECT_EQ(tokenizer.maxPieceLength(), 3);
    EXPECT_EQ(tokenizer.byteId(0x0A), 5 + 0x0A);
    // A control piece keeps its id and its slot in the scores but cannot be looked up by its text.
    EXPECT_FALSE(tokenizer.pieceId("<s>"));
    // A model without searchable pieces still encodes, scalar by scalar.
    const SentencePieceTokenizer bare(modelBytes({{"<unk>", 0, kUnknown}}));
    EXPECT_EQ(bare.maxPieceLength(), 0);
    // With no normal piece to take a minimum from, the base is 0, so 0 - 10.
    EXPECT_FLOAT_EQ(bare.unknownScore(), -10.0f);
    // The marker and the three letters are all unknown, and the run of four collapses into one id.
    EXPECT_EQ(bare.encode("abc"), Ids{0});
    // A hostile longest piece never makes a step longer than the text.
    const SentencePieceTokenizer huge(modelBytes({{"\u2581", -1}, {"a", -1}, {std::string(100000, 'a'), -1}}));
    EXPECT_EQ(huge.encode("aa"), (Ids{0, 1, 1}));
}

TEST(SentencePieceProto, RefusesMalformedFiles) {
    using Code = ParseError::Code;
    // The last piece's body is 9 bytes: 4 for the text field, 1 for the score's tag and 4 for the
    // score. Cutting 3 bytes leaves its declared length of 9 with only 6 behind it.
    const std::string good = modelBytes({{"\u2581", -1}, {"ab", -2}});
    struct Bad {
        const char* what;
        std::string bytes;
        Code code;
    };
    // A tag byte is field << 3 | wire type, so 0x0b, 0x0c and 0x0f are field 1 with types 3, 4 and
    // 7. A 64-bit varint needs at most ten bytes, which makes eleven invalid. The huge length is a
    // well-formed ten-byte varint of 2^64 - 1: adding it to a position would wrap round, so it has
    // to be compared with the bytes left.
    const std::vector<Bad> cases = {
        {"cut inside a piece", good.substr(0, good.size() - 3), Code::unexpectedEnd},
        {"wire type 3", std::string("\x0b", 1), Code::invalidData},
        {"wire type 4", std::string("\x0c", 1), Code::invalidData},
        {"wire type 7", std::string("\x0f", 1), Code::invalidData},
        {"an 11-byte varint", std::string("\x08") + std::string(10, '\x80') + std::string("\x01"), Code::invalidData},
        {"a varint cut short", std::string("\x08\x80", 2), Code::unexpectedEnd},
        {"a length past the message", std::string("\x0a\x05\x0a\x01", 4), Code::unexpectedEnd},
        {"a length too large for any file", std::string("\x0a") + std::string(9, '\xff') + std::string("\x01"),
         Code::unexpectedEnd},
        {"a 64-bit field cut short", std::string("\x09\x01\x02", 3), Code::unexpectedEnd},
        {"a piece of byte 0xFF", modelBytes({{"\xff", -1}}), Code::invalidUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            SentencePieceTokenizer tokenizer(c.bytes);
            // Reached only when the constructor returns, since the refusal must come while the
            // model is being read and not at the first encode.
            ADD_FAILURE() << "accepted";
        } catch (const ParseError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
    // An empty file is a model without pieces.
    EXPECT_TRUE(vd::speech::SentencePieceProto::parseModel({}).pieces.empty());
    // Unknown fields of every allowed wire type are skipped; the last
    // trainer settings decide the flag.
    const std::string extras = std::string("\x18\x05", 2) + std::string("\x21", 1) + std::string(8, '\0') +
                               std::string("\x2d", 1) + std::string(4, '\0') + good +
                               vd::test::lengthDelimited(2, vd::test::varint(35 << 3) + vd::test::varint(1)) +
                               vd::test::lengthDelimited(2, "");
    // The extras open with field 3 as a varint, field 4 as 64 bits and field 5 as 32 bits.
    // Skipping one by the wrong width would lose the two pieces that follow.
    const auto model = vd::speech::SentencePieceProto::parseModel(
        {reinterpret_cast<const std::uint8_t*>(extras.data()), extras.size()});
    EXPECT_EQ(model.pieces.size(), 2u);
    // The first settings message sets the flag and the second is empty, so nothing may carry over
    // from one to the next.
    EXPECT_FALSE(model.byteFallback);
}

// Real models from spm_train, with the identity normaliser so both sides
// search the same text.
class TrainedModels : public ::testing::Test {
protected:
    static std::vector<std::string> sentences() { return vd::test::trainingSentences(); }

    // Each setting has its own folder because both runs write the same file names. The byte model
    // asks for 400 pieces since 256 of them are taken by the bytes.
    static std::filesystem::path train(bool byteFallback) {
        return vd::test::trainSentencePiece(
            std::filesystem::temp_directory_path() / (byteFallback ? "spm-bytes" : "spm-plain"),
            byteFallback ? 400 : 150, byteFallback);
    }

    // Checks the parsed pieces before the encoding, so a reading error shows up as such and not as
    // a puzzling difference in ids. It returns void because the ASSERT macros leave the function
    // with a plain return.
    static void compare(bool byteFallback) {
        ASSERT_FALSE(vd::test::findProgram("spm_train").empty());
        const auto path = train(byteFallback);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sentencepiece::SentencePieceProcessor peer;
        ASSERT_TRUE(peer.Load(path.string()).ok());

        const auto model = vd::speech::SentencePieceProto::parseModel(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_EQ(model.byteFallback, byteFallback);
        // Has to stop on a mismatch: the loop below indexes our pieces with the peer's ids.
        ASSERT_EQ(static_cast<int>(model.pieces.size()), peer.GetPieceSize());
        using vd::speech::SentencePieceProto::PieceType;
        for (int id = 0; id < peer.GetPieceSize(); ++id) {
            const auto& piece = model.pieces[static_cast<std::size_t>(id)];
            EXPECT_EQ(piece.piece, peer.IdToPiece(id));
            // Exact equality is right here, as both sides read the same 32 bits from the file.
            EXPECT_EQ(piece.score, peer.GetScore(id));
            EXPECT_EQ(piece.type == PieceType::unknown, peer.IsUnknown(id));
            EXPECT_EQ(piece.type == PieceType::control, peer.IsControl(id));
            EXPECT_EQ(piece.type == PieceType::byte, peer.IsByte(id));
        }

        const SentencePieceTokenizer tokenizer(bytes);
        std::vector<std::string> texts = sentences();
        // The corpus is plain ASCII, so the accents, the euro sign, the Japanese text and the
        // emoji reach the unknown path in one model and the byte path in the other.
        texts.insert(texts.end(), {"Naïve café owners sell crème brûlée for 5 €.", "Zebras quietly yawn.",
                                   "QUICK FOX JUMPS", "x", "日本語のテキスト", "emoji 🎉 here"});
        for (const auto& text : texts) {
            EXPECT_EQ(tokenizer.encode(text), peer.EncodeAsIds(text)) << text;
        }
    }
};

TEST_F(TrainedModels, MatchLibsentencepieceWithoutByteFallback) { compare(false); }
TEST_F(TrainedModels, MatchLibsentencepieceWithByteFallback) { compare(true); }

}  // namespace
