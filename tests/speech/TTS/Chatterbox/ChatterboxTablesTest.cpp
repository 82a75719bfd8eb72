/*
 * Checks how safetensors containers are opened and read, and how the Chatterbox tables and voice
 * loaded from them are held against a model geometry. The tests build containers in memory or in a
 * temporary folder, then compare the exact error text, with "no error" standing for success.
 * Refusal comes in three stages: opening checks the header and the entries' offsets, reading a
 * tensor checks its type and size, and validation compares dimensions across tables, voice and
 * geometry. Several cases are broken for a later stage on purpose and must pass the earlier ones.
 */
#include <gtest/gtest.h>

#include "platform/ml/DataType.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
using vd::test::SafetensorsWriter;
namespace fixture = vd::test::chatterbox;

// Constructing the file is enough to parse the header and check every entry, so no tensor is read
// here. The fixed name lets the cases expect it in the message.
std::string failureOpening(const std::string& bytes) {
    return failureOf([&] { SafetensorsFile(bytes, "t.safetensors"); });
}

TEST(ChatterboxSafetensorsTest, RefusesBrokenContainersNamingTheFile) {
    const std::string malformed = "Chatterbox asset is malformed: t.safetensors: ";
    // Eight 0xff bytes are the largest 64-bit header length, so adding the 8 bytes of the length
    // field to it would wrap. The reader has to refuse it without such a sum passing as in range.
    std::string hugeLength(8, '\xff');
    std::string pastEnd = SafetensorsWriter::container("{}");
    pastEnd[0] = 3;  // a header of 3 bytes in a file of 2 after the length
    // After the header cases, each entry breaks one rule: no dtype, a negative dimension, offsets
    // in reverse order, or an end at 5 in a data section of 4 bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(7, '\0'), malformed + "truncated header"},
        {hugeLength, malformed + "bad JSON header"},
        {pastEnd, malformed + "bad JSON header"},
        {SafetensorsWriter::container("[1]"), malformed + "bad JSON header"},
        {SafetensorsWriter::container(R"({"a": {"shape": [1], "data_offsets": [0, 4]}})", "abcd"),
         malformed + "entry a"},
        {SafetensorsWriter::container(R"({"a": {"dtype": "F32", "shape": [-1], "data_offsets": [0, 4]}})", "abcd"),
         malformed + "entry a"},
        {SafetensorsWriter::container(R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [4, 0]}})", "abcd"),
         malformed + "entry a"},
        {SafetensorsWriter::container(R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 5]}})", "abcd"),
         malformed + "entry a"},
        // Offsets whose sum leaves the 64-bit range.
        {SafetensorsWriter::container(
             R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [9223372036854775800, 9223372036854775807]}})",
             "abcd"),
         malformed + "entry a"},
    };
    for (const auto& [bytes, message] : cases) EXPECT_EQ(failureOpening(bytes), message);
    // An 8-byte file with an empty header is no JSON: the reader's own error.
    const std::string empty = failureOpening(std::string(8, '\0'));
    EXPECT_TRUE(empty.starts_with("safetensors header is not JSON")) << empty;

    // An empty data section, "__metadata__" of any kind, an empty tensor.
    EXPECT_EQ(failureOpening(SafetensorsWriter::container(R"({"__metadata__": "x"})")), "no error");
    // A dimension of 0 makes the expected size 0 bytes, which matches the offsets [0, 0]. The
    // table keeps its 1024 columns though it has no rows.
    const SafetensorsFile file(
        SafetensorsWriter::container(R"({"e": {"dtype": "F32", "shape": [0, 1024], "data_offsets": [0, 0]}})"),
        "t.safetensors");
    const auto table = file.table("e");
    EXPECT_EQ(table.rows, 0);
    EXPECT_EQ(table.cols, 1024);
    // An absent name is found out at lookup, since opening cannot know which tensors a caller
    // wants.
    EXPECT_EQ(failureOf([&] { file.entry("f"); }), "Chatterbox asset is malformed: missing tensor 'f'");
}

TEST(ChatterboxSafetensorsTest, ReadsTypedTensorsAndChecksTheirSizes) {
    std::vector<float> values(1024);
    // The values run from -7 to 248.75 in steps of 0.25. Float16 spacing is at most 0.125 below
    // 256, so the round trip can be compared for equality.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f - 7.0f;
    const auto halves = fixture::halfBytes(values);
    SafetensorsWriter writer;
    // The 1024 halves fill 2048 bytes, while the same shape as F32 needs 4096. In "overflow", 2^32
    // × 2^32 is 2^64, which wraps to 0 in 64 bits, so the product must be checked as it is built
    // and not just compared with the byte count.
    writer.add("half", "F16", {1, 1024}, halves)
        .add("same_bytes_as_f32", "F32", {1, 1024}, halves)
        .add("bf16", "BF16", {2}, std::string(4, '\0'))
        .add("odd_bf16", "BF16", {1}, std::string(3, '\0'))
        .add("ids", "I32", {3}, fixture::int32Bytes({1, -2, 300}))
        .add("i64", "I64", {1}, std::string(8, '\0'))
        .add("ragged_i32", "I32", {1}, std::string(6, '\0'))
        .add("nested", "F32", {1, 2, 3}, fixture::floatBytes({1, 2, 3, 4, 5, 6}))
        .add("scalar", "F32", {}, fixture::floatBytes({9}))
        .add("overflow", "F32", {4294967296, 4294967296, 2}, std::string(8, '\0'));
    // Opening succeeds although several tensors do not fit their shape or type: those faults
    // surface when the tensor is read, so one bad tensor leaves the others readable.
    const SafetensorsFile file(writer.bytes(), "t.safetensors");

    const auto half = file.table("half");
    EXPECT_EQ(half.rows, 1);
    EXPECT_EQ(half.cols, 1024);
    EXPECT_EQ(half.values, values);  // every value is exact in float16
    const std::string m = "Chatterbox asset is malformed: ";
    EXPECT_EQ(failureOf([&] { file.table("same_bytes_as_f32"); }),
              m + "tensor 'same_bytes_as_f32' shape/data mismatch");
    EXPECT_EQ(failureOf([&] { file.floatValues("bf16"); }), m + "tensor 'bf16': unsupported dtype BF16");
    // The type is as unsupported as in the case before, yet the alignment message comes out: the
    // byte count is checked before the type is refused.
    EXPECT_EQ(failureOf([&] { file.floatValues("odd_bf16"); }), m + "tensor 'odd_bf16': 3 bytes not 2-aligned");
    EXPECT_EQ(file.int32Values("ids"), (std::vector<std::int32_t>{1, -2, 300}));
    EXPECT_EQ(failureOf([&] { file.int32Values("i64"); }), m + "tensor 'i64': expected I32, got I64");
    EXPECT_EQ(failureOf([&] { file.int32Values("ragged_i32"); }), m + "tensor 'ragged_i32': 6 bytes not 4-aligned");
    // The shape 1 × 2 × 3 reads as two rows of three, so row 1 begins with the fourth value.
    const auto nested = file.table("nested");
    EXPECT_EQ(nested.rows, 2);
    EXPECT_EQ(nested.cols, 3);
    EXPECT_EQ(nested.row(1)[0], 4.0f);
    EXPECT_EQ(file.table("scalar").rows, 1);
    EXPECT_EQ(failureOf([&] { file.table("overflow"); }), m + "tensor 'overflow': shape overflow");
}

TEST(ChatterboxTablesTest, ValidatesTablesAndVoiceAgainstTheModels) {
    const ChatterboxGeometry g = fixture::smallGeometry();
    vd::test::TempDir folder;
    fixture::writeTables(folder / "tables.safetensors", g, 1);
    fixture::writeDadez(folder / "dadez.safetensors", g, 3, 4, 2);
    const auto tables = ChatterboxTables::load(folder / "tables.safetensors");
    const auto dadez = ChatterboxTables::loadDadez(folder / "dadez.safetensors");
    // The voice has 4 prompt tokens and 8 feature rows: validation holds it to two mel frames for
    // each token.
    EXPECT_EQ(tables.textEmb.rows, g.textVocabSize);
    EXPECT_EQ(dadez.condEmb.rows, 3);
    EXPECT_EQ(dadez.promptTokens.size(), 4u);
    EXPECT_EQ(dadez.promptFeat.rows, 8);
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validate(tables, dadez, g); }), "no error");

    const std::string tablesMismatch = "Chatterbox asset is malformed: tables dimensions mismatch";
    const std::string dadezMismatch = "Chatterbox asset is malformed: dadez dimensions mismatch";
    // Each case changes the dimensions of a valid pair. Row counts of the text table are a
    // minimum, so 500 extra rows pass, while widths must match exactly. The values are not resized
    // along with the rows, and the passing cases show that validation goes by the declared
    // dimensions.
    const std::vector<std::pair<std::function<void(ChatterboxTables&, ChatterboxTables::Dadez&)>, std::string>> cases =
        {
            {[](auto& t, auto&) { t.textEmb.rows -= 1; }, tablesMismatch},
            {[](auto& t, auto&) { t.textEmb.rows += 500; }, "no error"},
            {[](auto& t, auto&) { t.speechEmb.rows -= 1; }, tablesMismatch},
            {[](auto& t, auto&) { t.textPos.rows -= 1; }, tablesMismatch},
            {[](auto& t, auto&) { t.speechPos.rows -= 1; }, tablesMismatch},
            {[](auto& t, auto&) { t.speechPos.cols += 1; }, tablesMismatch},
            {[](auto&, auto& d) { d.condEmb.cols -= 1; }, dadezMismatch},
            {[](auto&, auto& d) { d.condEmb.rows = 200; }, "no error"},
            {[](auto&, auto& d) { d.promptTokens.push_back(1); }, dadezMismatch},
            {[](auto&, auto& d) { d.promptFeat.cols = 81; }, dadezMismatch},
            {[](auto&, auto& d) { d.embedding.pop_back(); }, dadezMismatch},
            // Within the vocoder's frames: 2 × 24 rows pass, 2 × 25 do not.
            {[&](auto&, auto& d) {
                 // Tokens and frames change together to keep the 2 to 1 ratio, so the window limit
                 // alone decides the result.
                 d.promptTokens.assign(static_cast<std::size_t>(g.melFrameBucket / 2), 1);
                 d.promptFeat.rows = g.melFrameBucket;
             },
             "no error"},
            {[&](auto&, auto& d) {
                 d.promptTokens.assign(static_cast<std::size_t>(g.melFrameBucket / 2 + 1), 1);
                 d.promptFeat.rows = g.melFrameBucket + 2;
             },
             dadezMismatch},
        };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Fresh copies keep one case's change from reaching the next.
        auto t = tables;
        auto d = dadez;
        cases[i].first(t, d);
        EXPECT_EQ(failureOf([&] { ChatterboxTables::validate(t, d, g); }), cases[i].second) << "case " << i;
    }

    // The production sizes: 150 prompt tokens with 300 frames pass, 151 do not.
    ChatterboxTables::Dadez voice;
    voice.condEmb = {34, 1024, std::vector<float>(34 * 1024)};
    voice.promptTokens.assign(150, 0);
    voice.promptFeat = {300, 80, std::vector<float>(300 * 80)};
    voice.embedding.assign(192, 0.0f);
    ChatterboxTables full;
    // The values stay empty because validation does not read them, which spares the test large
    // allocations.
    full.textEmb = {2454, 1024, {}};
    full.speechEmb = {8194, 1024, {}};
    full.textPos = {256, 1024, {}};
    full.speechPos = {1024, 1024, {}};
    // With no geometry passed, the default one applies.
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validate(full, voice); }), "no error");
    full.textEmb.rows = 2453;
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validate(full, voice); }), tablesMismatch);
    // Back above the minimum of 2454, so the next failures can come from the voice alone.
    full.textEmb.rows = 3000;
    voice.promptTokens.push_back(0);
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validate(full, voice); }), dadezMismatch);
    // 501 tokens with 1002 frames keep the ratio, so this is refused for its length, unlike the
    // 151 tokens with 300 frames above.
    voice.promptTokens.assign(501, 0);
    voice.promptFeat = {1002, 80, {}};
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validate(full, voice); }), dadezMismatch);

    // Nano: 768 wide.
    const auto nanoSizes = ChatterboxNanoConstants::geometry(ChatterboxNanoOutputCapacity::standard);
    ChatterboxTables::Nano nano{{50276, 768, {}}, {6563, 768, {}}};
    // The voice is reused with its width changed from 1024 to 768; its rows and embedding still
    // fit.
    voice.condEmb.cols = 768;
    voice.promptTokens.assign(150, 0);
    voice.promptFeat = {300, 80, {}};
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validateNano(nano, voice, nanoSizes); }), "no error");
    // One voice serves both capacities: the extended one's longer window
    // lets no more than 1,000 prompt frames through.
    const auto extendedSizes = ChatterboxNanoConstants::geometry(ChatterboxNanoOutputCapacity::extended);
    voice.promptTokens.assign(500, 0);
    voice.promptFeat = {1000, 80, {}};
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validateNano(nano, voice, extendedSizes); }), "no error");
    voice.promptTokens.assign(501, 0);
    voice.promptFeat = {1002, 80, {}};
    for (const auto& sizes : {nanoSizes, extendedSizes})
        EXPECT_EQ(failureOf([&] { ChatterboxTables::validateNano(nano, voice, sizes); }), dadezMismatch);
    // The voice is still the overlong one from the loop, yet the tables' message is expected:
    // tables are checked before the voice, and swapping the two checks would fail here.
    nano.speechEmb.rows = 6562;
    EXPECT_EQ(failureOf([&] { ChatterboxTables::validateNano(nano, voice, nanoSizes); }), tablesMismatch);

    // A tensor read in the wrong type stops the load at that tensor.
    SafetensorsWriter broken;
    // The first two tensors are well typed, so loading gets as far as the tokens. Their I64 type
    // is refused even with no elements to convert.
    broken.addFloats("t3_cond_emb", {1, 2}, std::vector<float>{1, 2})
        .addFloats("prompt_feat", {0, 80}, std::vector<float>{})
        .add("prompt_token", "I64", {0}, "");
    broken.write(folder / "broken.safetensors");
    EXPECT_EQ(failureOf([&] { ChatterboxTables::loadDadez(folder / "broken.safetensors"); }),
              "Chatterbox asset is malformed: tensor 'prompt_token': expected I32, got I64");
    EXPECT_EQ(failureOf([&] { ChatterboxTables::load(folder / "broken.safetensors"); }),
              "Chatterbox asset is malformed: missing tensor 'text_emb'");
}

}  // namespace
}  // namespace vd::speech
