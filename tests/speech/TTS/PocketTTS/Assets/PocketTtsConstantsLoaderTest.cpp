// A language pack's constants and voices read from real files: sizes,
// optional files, voice snapshots, and every refusal with its message.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"

namespace {

namespace fs = std::filesystem;
namespace Loader = vd::speech::PocketTtsConstantsLoader;
using Loader::LoadError;
using Code = LoadError::Code;
using vd::test::floatBytes;
using vd::test::voiceFile;
using vd::test::VoiceLayer;
using vd::test::writeFile;

// Gives each test a pack that holds the three required constants files, written by writeConstants
// with its default of 3 table rows, and deletes the folder afterwards. The optional
// bos_before_dadez.bin is not part of it, so a test that needs that file writes it itself.
class PackFolder : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / "pack";
    fs::path constants = root / "constants_bin";
    void SetUp() override { vd::test::writeConstants(root); }
    void TearDown() override { fs::remove_all(root); }
};

// What a refusal must carry. The two numbers default to 0, so a case that names only a code and a
// message also requires the error to report 0 for both.
struct Expected {
    Code code;
    std::string message;
    std::int64_t expected = 0, actual = 0;
};

// Runs f and compares all four parts of the LoadError it throws. The checks are EXPECTs, so a
// table-driven test goes on to its next case after a mismatch. An exception of another type is not
// caught here and fails the whole test.
template <typename F>
void expectLoadError(F&& f, const Expected& want) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.code(), want.code) << e.what();
        EXPECT_EQ(e.message(), want.message);
        EXPECT_EQ(e.expected(), want.expected);
        EXPECT_EQ(e.actual(), want.actual);
    }
}

TEST_F(PackFolder, LoadsTheConstantsWholeAndIgnoresTrailingBytes) {
    // The floats run from 5 to 36, and the two extra bytes are too few for a 33rd value. The load
    // must still give 32 values with 36 as the last.
    writeFile(constants / "bos_emb.bin", floatBytes(32, 5) + "xy");
    vd::test::SpeechLogCapture log;
    const auto bundle = Loader::load(root);
    // An ASSERT, because the next line indexes element 31 and must not run on a shorter vector.
    ASSERT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.bosEmbedding[31], 36.0f);
    EXPECT_EQ(bundle.textEmbedTable.size(), 3u * 1024u);
    // The table counts up from 0 and has 1024 values to a row, so element 2048 is the first value
    // of the third row and equals its own index.
    EXPECT_EQ(bundle.textEmbedTable[2048], 2048.0f);
    // Without the optional file the load succeeds, leaves the member empty and logs one warning
    // about the missing file.
    EXPECT_FALSE(bundle.bosBeforeDadez);
    EXPECT_EQ(log.count("PocketTTS constants_bin/bos_before_dadez.bin not present; cloned-dadez v1 prefill will fail "
                        "until the language pack is updated"),
              1u);
    EXPECT_EQ(log.count("Loaded PocketTTS constants from pack"), 1u);
    // Token ids are positions in tinyTokenizerModel's list: the word mark is 1, "a" 2, "b" 3 and
    // "ab" 4. The text gets a leading word mark and then the joined piece, not 2 and 3.
    EXPECT_EQ(bundle.tokenizer.encode("ab"), (std::vector<int>{1, 4}));

    // Here the values run from 1 to 1024, so the last one tells a full read from a short one. The
    // second load reads the folder again and picks the new file up.
    writeFile(constants / "bos_before_dadez.bin", floatBytes(1024, 1));
    const auto withStart = Loader::load(root);
    ASSERT_TRUE(withStart.bosBeforeDadez);
    EXPECT_EQ(withStart.bosBeforeDadez->back(), 1024.0f);
}

TEST_F(PackFolder, RefusesConstantsOfTheWrongSizeOrForm) {
    // One damaged file per case: it is either deleted or overwritten with the given bytes, and the
    // other files stay valid.
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;  // empty with REMOVE
        bool remove;
        Expected want;
    };
    // Sizes are reported in whole floats, so the 3-byte table counts as 0 values. A table must be
    // one or more full rows of 1024: 1025 values are one row and a stray value, and the error
    // names the row width 1024 as expected and 1025 as actual.
    const std::vector<Case> cases = {
        {"short start embedding", "bos_emb.bin", floatBytes(31), false, {Code::invalidSize, "bos_emb", 32, 31}},
        {"no start embedding", "bos_emb.bin", "", true, {Code::fileNotFound, "bos_emb"}},
        {"empty table", "text_embed_table.bin", "", false, {Code::invalidSize, "text_embed_table", 1024, 0}},
        {"3-byte table", "text_embed_table.bin", "abc", false, {Code::invalidSize, "text_embed_table", 1024, 0}},
        {"table of 1025 values",
         "text_embed_table.bin",
         floatBytes(1025),
         false,
         {Code::invalidSize, "text_embed_table", 1024, 1025}},
        {"no tokenizer", "tokenizer.model", "", true, {Code::fileNotFound, "tokenizer.model"}},
        {"1023-value start before a voice",
         "bos_before_dadez.bin",
         floatBytes(1023),
         false,
         {Code::invalidSize, "bos_before_dadez", 1024, 1023}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back what the previous case broke. writeConstants does not touch the optional file,
        // so that one is removed separately; fs::remove accepts a path that does not exist.
        vd::test::writeConstants(root);
        fs::remove(constants / "bos_before_dadez.bin");
        if (c.remove) {
            fs::remove(constants / c.file);
        } else {
            writeFile(constants / c.file, c.bytes);
        }
        expectLoadError([&] { Loader::load(root); }, c.want);
    }
    vd::test::writeConstants(root);
    // The file exists but does not parse, which gives a code of its own instead of fileNotFound.
    // The 1023-value optional file of the last case is still in the folder, so this error also
    // shows that the tokenizer is refused before that file's size is.
    writeFile(constants / "tokenizer.model", std::string("\x0b", 1));
    try {
        Loader::load(root);
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.code(), Code::tokenizerLoadFailed);
        EXPECT_EQ(e.message(), "The tokenizer model holds invalid data");
    }
}

TEST_F(PackFolder, ReadsAVoiceSnapshotUnderItsSanitisedName) {
    std::vector<VoiceLayer> layers;
    // The third dimension is the sequence length, here 77. Each layer then holds 2 * 77 * 16 * 64
    // floats, which is the 2 * 77 * 1024 checked below.
    for (int i = 0; i < 3; ++i) layers.push_back({.index = i, .shape = {2, 1, 77, 16, 64}});
    // Tensors the reader does not use are ignored.
    auto file = voiceFile(layers);
    writeFile(constants / "alba_2.safetensors", file);
    vd::test::SpeechLogCapture log;
    // All four spellings reduce to alba_2: hyphens, spaces, the exclamation mark, dots and slashes
    // drop out, while the underscore stays. The last one therefore resolves inside constants_bin
    // and not in the folder above it.
    for (const char* name : {"alba_2", "alba-_2", " alba _2!", "../alba_2"}) {
        SCOPED_TRACE(name);
        const auto voice = Loader::loadDadez(name, root);
        EXPECT_TRUE(voice.audioPrompt.empty());
        EXPECT_EQ(voice.promptLength, 0);
        // Stops the test before the snapshot is dereferenced below.
        ASSERT_TRUE(voice.cacheSnapshot);
        EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 77);
        ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
        // voiceFile gives layer 2 the offset 10 + 2 and fills its cache with 2 + 0.5, so these
        // checks show that the layers come back in index order.
        EXPECT_EQ(voice.cacheSnapshot->layers[2].offset, 12);
        EXPECT_EQ(voice.cacheSnapshot->layers[2].cache.size(), 2u * 77u * 1024u);
        EXPECT_EQ(voice.cacheSnapshot->layers[2].cache.back(), 2.5f);
    }
    // One line for each of the four spellings, under the reduced name.
    EXPECT_EQ(log.count("Loaded PocketTTS dadez 'alba_2' from safetensors (3 layers, seq=77)"), 4u);
    // Letters and digits of any script are kept, not just ASCII ones; the hyphen, space, slash and
    // dot go.
    EXPECT_EQ(Loader::sanitizedDadezName("Zoë-٣ 日本/x.y"), "Zoë٣日本xy");
    // Nothing is left of this name, so it is refused and quoted as given. The next one reduces to
    // a usable name whose file is missing, and the message names that file.
    expectLoadError([&] { Loader::loadDadez("?!-", root); }, {Code::fileNotFound, "invalid dadez name: ?!-"});
    expectLoadError([&] { Loader::loadDadez("bob-by", root); }, {Code::fileNotFound, "bobby.safetensors"});
}

TEST_F(PackFolder, RefusesVoiceFilesThatDoNotDescribeACache) {
    const auto layers = [](std::vector<VoiceLayer> l) { return voiceFile(l); };
    const std::string label = "alba.safetensors: ";
    struct Case {
        const char* what;
        std::string file;
        Expected want;
    };
    // For a gap the two numbers are the index wanted and the index found, as 2 and 3 for layers 0,
    // 1, 3. The half-precision case changes only the declared type, which is enough for a refusal.
    // The 4-byte offset is built with the writer directly, since voiceFile stores 8 bytes for each
    // offset; its cache has a zero dimension and so needs no data.
    const std::vector<Case> cases = {
        {"a gap at 2",
         layers({{0}, {1}, {3}}),
         {Code::invalidSize, label + "layer indices not contiguous (gap at 2)", 2, 3}},
        {"an offset missing",
         layers({{0}, {.index = 1, .offset = false}}),
         {Code::malformed, label + "cache/offset layer indices differ (caches: [0, 1], offsets: [0])"}},
        {"no caches",
         layers({{.index = 0, .cache = false}}),
         {Code::invalidSize, label + "no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"starting at 1", layers({{1}}), {Code::invalidSize, label + "layer indices not contiguous (gap at 0)", 0, 1}},
        {"a four-dimensional cache",
         layers({{.index = 0, .shape = {2, 1, 3, 1024}}}),
         {Code::malformed, label + "unexpected cache shape [2, 1, 3, 1024]"}},
        {"another length at layer 1",
         layers({{0}, {.index = 1, .shape = {2, 1, 4, 16, 64}}}),
         {Code::malformed, label + "cache shape mismatch at layer 1 ([2, 1, 4, 16, 64] vs [2, 1, 3, 16, 64])"}},
        {"a half-precision cache",
         layers({{0}, {.index = 1, .cacheType = "F16"}}),
         {Code::malformed, label + "layer 1 cache dtype F16 (want F32)"}},
        {"a 32-bit offset",
         layers({{.index = 0, .offsetType = "I32"}}),
         {Code::malformed, label + "layer 0 offset shape/dtype unexpected ([1], I32)"}},
        {"an offset of shape [1, 1]",
         layers({{.index = 0, .offsetShape = {1, 1}}}),
         {Code::malformed, label + "layer 0 offset shape/dtype unexpected ([1, 1], I64)"}},
        {"a 4-byte offset",
         vd::test::SafetensorsWriter()
             .add("transformer.layers.0.self_attn/cache", "F32", {2, 1, 0, 16, 64}, "")
             .add("transformer.layers.0.self_attn/offset", "I64", {1}, "abcd")
             .bytes(),
         {Code::malformed, label + "layer 0 offset holds 4 bytes (want 8)"}},
        {"only other tensors",
         vd::test::SafetensorsWriter()
             .add("transformer.layers.x.self_attn/cache", "F32", {1}, "abcd")
             .add("transformer.layers.0.self_attn/cache_extra", "F32", {1}, "abcd")
             .add("transformer.layers.0", "F32", {1}, "abcd")
             .bytes(),
         {Code::invalidSize, label + "no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"not a container", "abc", {Code::invalidSize, label + "too small", 8, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the same file, so loadDadez has to read it from disk on each call.
        writeFile(constants / "alba.safetensors", c.file);
        expectLoadError([&] { Loader::loadDadez("alba", root); }, c.want);
    }
}

TEST(PocketTtsSafetensors, WordsEachContainerProblemAfterTheLabel) {
    using vd::test::SafetensorsWriter;
    // The parser gets a view of the string's bytes, and the string outlives the call. The label
    // "v" shows up in the messages as "v.safetensors: ".
    const auto parse = [](const std::string& file) {
        Loader::parseSafetensors({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, "v");
    };
    // The first eight bytes are the header length as a little-endian unsigned number, so eight
    // 0xff bytes give the largest 64-bit value, beyond what a signed length can hold.
    std::string huge(8, '\xff');
    // The data part has 4 bytes but the tensor claims to end at 5, one byte past the end. The
    // error reports the file size and that size plus one.
    const std::string past =
        SafetensorsWriter::container(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[0,5]}})", "abcd");
    struct Case {
        std::string file;
        Expected want;
    };
    // The second case announces a 5-byte header in a 10-byte file: 8 + 5 = 13 runs past the end.
    // Its string needs the explicit length because it contains zero bytes. A negative span reports
    // its start and end, 10 and 4.
    const std::vector<Case> cases = {
        {huge,
         {Code::invalidSize, "v.safetensors: header length 18446744073709551615 exceeds Int.max", 9223372036854775807,
          8}},
        {std::string("\x05\0\0\0\0\0\0\0{}", 10), {Code::invalidSize, "v.safetensors: header overflow", 10, 5}},
        {SafetensorsWriter::container("[]"), {Code::malformed, "v.safetensors: header is not a JSON object"}},
        {SafetensorsWriter::container(R"({"t":{"dtype":"F32","shape":[1]}})"),
         {Code::malformed, "v.safetensors: malformed entry 't'"}},
        {SafetensorsWriter::container(R"({"t":{"dtype":"F32","shape":[null],"data_offsets":[0,0]}})"),
         {Code::malformed, "v.safetensors: bad shape for 't'"}},
        {SafetensorsWriter::container(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[-1,0]}})"),
         {Code::malformed, "v.safetensors: bad offsets for 't'"}},
        {SafetensorsWriter::container(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[10,4]}})"),
         {Code::invalidSize, "v.safetensors: negative span for 't'", 10, 4}},
        {past,
         {Code::invalidSize, "v.safetensors: tensor 't' overflows file", static_cast<std::int64_t>(past.size()),
          static_cast<std::int64_t>(past.size()) + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.message);
        expectLoadError([&] { parse(c.file); }, c.want);
    }
    // A header of length 0 is empty text, which is not JSON. Only the start of the message is
    // compared, so the wording of the parser's own reason stays open.
    try {
        parse(std::string(8, '\0'));
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_TRUE(e.message().starts_with("v.safetensors: header JSON parse failed: ")) << e.message();
    }
}

}  // namespace
