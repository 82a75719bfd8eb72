// The safetensors header reader: the ranges it returns, and every way a
// hostile container is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/ml/Safetensors.hpp"
#include "tests/support/SafetensorsWriter.hpp"

namespace {

using vd::ml::parseSafetensors;
using vd::ml::SafetensorsError;
using vd::test::SafetensorsWriter;
using Code = SafetensorsError::Code;

// The span only points into the string, which must outlive it. A temporary works only within the
// same full expression.
std::span<const std::uint8_t> textBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Safetensors, ReturnsEachTensorAsARangeOfTheFile) {
    const std::vector<float> cache = {1.5f, -2.0f, 3.25f};
    const std::vector<std::int64_t> offset = {7};
    const std::string file = SafetensorsWriter()
                                 .metadata("format", "pt")
                                 .addFloats("a", {1, 3}, cache)
                                 .addInt64("b", {1}, offset)
                                 .add("empty", "F16", {0}, "")
                                 .bytes();
    const auto tensors = parseSafetensors(textBytes(file));
    ASSERT_EQ(tensors.size(), 3u);
    const auto& a = tensors.at("a");
    const auto& b = tensors.at("b");
    EXPECT_EQ(a.dtype, "F32");
    EXPECT_EQ(a.shape, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(a.byteCount, 12);
    // Three floats take 12 bytes, and the next tensor starts right after them. Offsets are counted
    // from the start of the file, not of the data section, which is why they can index the file
    // directly.
    EXPECT_EQ(b.byteOffset, a.byteOffset + 12);
    EXPECT_EQ(b.byteOffset + b.byteCount, static_cast<std::int64_t>(file.size()));
    float second = 0;
    // Copied rather than read through a float pointer, since a byte offset in a string need not be
    // aligned for float. The extra 4 skips the first float.
    std::memcpy(&second, file.data() + a.byteOffset + 4, 4);
    EXPECT_EQ(second, -2.0f);
    // A zero-length tensor sits at the end of what came before.
    EXPECT_EQ(tensors.at("empty").byteCount, 0);
}

TEST(Safetensors, SkipsMetadataAndNonObjectEntriesAndReadsOddButValidOnes) {
    // An empty object header ending exactly at the end of the file.
    EXPECT_TRUE(parseSafetensors(textBytes(SafetensorsWriter::container("{}"))).empty());
    const std::string file = SafetensorsWriter::container(
        R"({"__metadata__":{"k":"v"},"n":5,"s":"x","t":{"dtype":"Q9","shape":[2.7,3],"data_offsets":[0,4],"x":1}})",
        "abcd");
    const auto tensors = parseSafetensors(textBytes(file));
    // Only "t" is a tensor: the metadata, the number and the string are passed over. In "t" the
    // unfamiliar dtype is kept as text, the extra key is ignored and the extent 2.7 is cut to 2.
    ASSERT_EQ(tensors.size(), 1u);
    EXPECT_EQ(tensors.at("t").dtype, "Q9");
    EXPECT_EQ(tensors.at("t").shape, (std::vector<std::int64_t>{2, 3}));
}

// One refused file with what the error must report. The meaning of expected and actual depends on
// the code: for reversed offsets, for instance, they are the begin and the end.
struct Hostile {
    const char* what;
    std::string file;
    Code code;
    // Stays empty when the header as a whole is refused, before any tensor can be named.
    std::string entry;
    std::int64_t expected;
    std::int64_t actual;
};

// Writes the 8-byte header length, lowest byte first, with no header after it: 5 becomes the byte
// 05 followed by seven zeros. This lets a case claim a length that the file does not have.
std::string lengthOnly(std::uint64_t n) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
}

// The default data is ten bytes, so an end offset of 10 would still fit and 11 is the first one
// past the file.
std::string entry(const std::string& body, const std::string& data = "0123456789") {
    return SafetensorsWriter::container(R"({"t":)" + body + "}", data);
}

TEST(Safetensors, RefusesHostileContainersWithTheProblemAndItsNumbers) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Built ahead of the table because its row needs the file's size for the numbers it expects.
    const std::string overflowing = entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,11]})");
    // Actual numbers that do not fit are reported as the int64 maximum. In "sums past 2^63" the
    // end offset fits by itself, but adding the start of the data section does not; 1e30 is too
    // large from the outset. In "N past the end" the file has 8 + 2 = 10 bytes and the reported
    // number is the length 5 itself, not the sum 13.
    const std::vector<Hostile> cases = {
        {"under 8 bytes", "abc", Code::tooSmall, "", 8, 3},
        {"N of 2^63", lengthOnly(1ull << 63), Code::headerLengthTooLarge, "", kMax, 8},
        {"N past the end", lengthOnly(5) + "{}", Code::headerOverflow, "", 10, 5},
        {"empty header", lengthOnly(0), Code::headerNotJson, "", 0, 0},
        {"not JSON", SafetensorsWriter::container("{\"a\":"), Code::headerNotJson, "", 0, 0},
        {"an array", SafetensorsWriter::container("[1]"), Code::headerNotObject, "", 0, 0},
        {"too deep", SafetensorsWriter::container(std::string(5000, '[') + std::string(5000, ']')), Code::headerNotJson,
         "", 0, 0},
        {"no dtype", entry(R"({"shape":[1],"data_offsets":[0,4]})"), Code::malformedEntry, "t", 0, 0},
        {"dtype a number", entry(R"({"dtype":1,"shape":[1],"data_offsets":[0,4]})"), Code::malformedEntry, "t", 0, 0},
        {"three offsets", entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,8]})"), Code::malformedEntry, "t", 0,
         0},
        {"shape of text", entry(R"({"dtype":"F32","shape":["1"],"data_offsets":[0,4]})"), Code::badShape, "t", 0, 0},
        {"offset of text", entry(R"({"dtype":"F32","shape":[1],"data_offsets":["0",4]})"), Code::badOffsets, "t", 0, 0},
        {"negative begin", entry(R"({"dtype":"F32","shape":[1],"data_offsets":[-8,4]})"), Code::badOffsets, "t", 0, 0},
        {"fractional begin", entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0.5,4]})"), Code::badOffsets, "t", 0,
         0},
        {"reversed", entry(R"({"dtype":"F32","shape":[1],"data_offsets":[10,4]})"), Code::negativeSpan, "t", 10, 4},
        {"one byte past the end", overflowing, Code::tensorOverflowsFile, "t",
         static_cast<std::int64_t>(overflowing.size()), static_cast<std::int64_t>(overflowing.size()) + 1},
        {"sums past 2^63",
         entry(R"({"dtype":"F32","shape":[1],"data_offsets":[9223372036854775800,9223372036854775807]})"),
         Code::tensorOverflowsFile, "t", 0, kMax},
        {"past 2^64", entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,1e30]})"), Code::tensorOverflowsFile, "t",
         0, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            parseSafetensors(textBytes(c.file));
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const SafetensorsError& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_EQ(e.entry(), c.entry);
            // Two codes are left out: for text that is not JSON the numbers are not checked, and
            // for an overflow some rows hold just 0, so the size of the file is compared below
            // instead.
            if (c.code != Code::headerNotJson && c.code != Code::tensorOverflowsFile) {
                EXPECT_EQ(e.expected(), c.expected);
            }
            if (c.code == Code::tensorOverflowsFile) {
                EXPECT_EQ(e.expected(), static_cast<std::int64_t>(c.file.size()));
            }
            if (c.code != Code::headerNotJson) {
                EXPECT_EQ(e.actual(), c.actual);
            }
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

}  // namespace
