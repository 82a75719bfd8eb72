/*
 * Reads the four mapped dictionary files through little-endian accessors at computed offsets.
 * Construction checks each file's size against its own header, then checks that both lexicons
 * agree with the matrix on context counts; the lookups depend on those checks. A lookup walks the
 * double array to find keys, unpacks each key's value into a run of tokens, and returns entries
 * whose feature offsets are turned into text only when feature() is called. Character categories
 * and connection costs are separate single-cell reads.
 */
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <cstring>

#include "platform/text/Text.hpp"
#include "speech/Shared/MappedData.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t headerBytes = 72;
constexpr std::uint32_t layoutVersion = 102;
constexpr std::size_t unitBytes = 8;
constexpr std::size_t tokenBytes = 16;
constexpr std::size_t categoryNameBytes = 32;
// One entry for each of U+0000 ... U+FFFE.
constexpr std::size_t charEntries = 65535;

// OFFSET must leave four readable bytes; callers establish that from the size checks. Each byte is
// widened before shifting, because a high byte shifted by 24 as a plain int could run into the
// sign bit.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t u16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::int64_t i32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int32_t>(u32At(bytes, offset));
}

// Narrowing to 16 signed bits restores the sign before widening: bytes FF FF give -1, not 65535.
// Costs can be negative, so they are read this way, while context ids use u16At.
std::int64_t i16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(u16At(bytes, offset));
}

[[noreturn]] void layoutError(const std::string& message) { throw KokoroAneError::modelNotLoaded(message); }

std::string repaired(std::string_view bytes) { return vd::text::encodeUtf8(vd::text::codePoints(bytes)); }

std::shared_ptr<const MappedData> mapFile(const fs::path& file) { return MappedData::map(file); }

}  // namespace

// The header gives the byte lengths of three sections that follow it in order: double array,
// tokens, features. Lengths of 16, 32 and 100 demand a file of exactly 72 + 16 + 32 + 100 = 220
// bytes. The sum is taken in 64 bits, so large 32-bit lengths cannot wrap around to a matching
// size.
void JapaneseMecabDictionary::validateLexicon(std::span<const std::uint8_t> bytes, std::string_view name) {
    const std::string label = "MeCab dictionary " + std::string(name);
    if (bytes.size() < headerBytes) layoutError(label + " is truncated");
    const std::uint32_t version = u32At(bytes, 4);
    if (version != layoutVersion)
        layoutError(label + " has version " + std::to_string(version) + ", expected " + std::to_string(layoutVersion));
    // Covers six fields: the one at 12, which is only tested here, the context counts at 16 and
    // 20, and the section lengths at 24, 28 and 32. A zero context count is therefore reported as
    // an empty section too.
    for (std::size_t offset = 12; offset <= 32; offset += 4)
        if (u32At(bytes, offset) == 0) layoutError(label + " has an empty section");
    const std::uint64_t d = u32At(bytes, 24), t = u32At(bytes, 28), f = u32At(bytes, 32);
    if (d % unitBytes != 0 || t % tokenBytes != 0) layoutError(label + " has an empty section");
    const std::uint64_t implied = headerBytes + d + t + f;
    if (implied != bytes.size())
        layoutError(label + " is " + std::to_string(bytes.size()) + " bytes, header implies " +
                    std::to_string(implied));
}

// The layout is a four-byte count, n names of 32 bytes and one 32-bit word per character entry.
// With n = 1 that is 4 + 32 + 262140 = 262176 bytes.
void JapaneseMecabDictionary::validateCharCategories(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) layoutError("MeCab char.bin is truncated");
    const std::uint64_t n = u32At(bytes, 0);
    if (n == 0 || bytes.size() != categoryNameBytes * n + 4 * charEntries + 4)
        layoutError("MeCab char.bin is " + std::to_string(bytes.size()) + " bytes with " + std::to_string(n) +
                    " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) layoutError("MeCab matrix.bin is truncated");
    const std::uint64_t l = u16At(bytes, 0), r = u16At(bytes, 2);
    if (l == 0 || r == 0 || bytes.size() != 2 * l * r + 4)
        layoutError("MeCab matrix.bin is " + std::to_string(bytes.size()) + " bytes for " + std::to_string(l) +
                    "\u00D7" + std::to_string(r) + " contexts");
}

// Checks one file in isolation. Whether the lexicons and the matrix belong together is tested only
// by the constructor, so files that each pass here can still be refused there.
void JapaneseMecabDictionary::validateAsset(std::string_view name, const fs::path& file) {
    const auto data = mapFile(file);
    if (name == "sys.dic" || name == "unk.dic") validateLexicon(data->bytes(), name);
    else if (name == "char.bin") validateCharCategories(data->bytes());
    else if (name == "matrix.bin") validateConnectionMatrix(data->bytes());
    else if (data->size() == 0) layoutError("Japanese G2P asset " + std::string(name) + " is empty");
}

// Validation comes before the offsets are stored, since token() and feature() later index with
// them. In the 220-byte example, there are 2 units, tokens start at 88, there are 2 of them, and
// features start at 120.
JapaneseMecabDictionary::Lexicon::Lexicon(const fs::path& file) : data_(mapFile(file)) {
    const auto bytes = data_->bytes();
    validateLexicon(bytes, file.filename().string());
    const std::size_t d = u32At(bytes, 24), t = u32At(bytes, 28), f = u32At(bytes, 32);
    dartsUnits_ = d / unitBytes;
    tokensOffset_ = headerBytes + d;
    tokenCount_ = t / tokenBytes;
    featuresOffset_ = headerBytes + d + t;
    featuresLength_ = f;
    leftSize_ = u32At(bytes, 16);
    rightSize_ = u32At(bytes, 20);
}

// Walks the double array one byte at a time. From base b, byte c leads to unit b + c + 1, which
// belongs to the path only if its check equals b; with b = 1 and c = 65 that is unit 67. The added
// 1 keeps slot b itself free for the end-of-key mark.
std::vector<JapaneseMecabDictionary::Lexicon::Match> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::span<const std::uint8_t> bytes, std::size_t from) const {
    std::vector<Match> found;
    const auto units = static_cast<std::int64_t>(dartsUnits_);
    if (units < 1 || from > bytes.size()) return found;
    const auto all = data_->bytes();
    const auto base = [&](std::int64_t unit) {
        return i32At(all, headerBytes + static_cast<std::size_t>(unit) * unitBytes);
    };
    const auto check = [&](std::int64_t unit) {
        return static_cast<std::int64_t>(u32At(all, headerBytes + static_cast<std::size_t>(unit) * unitBytes + 4));
    };
    // A key ends here when unit b points back at b with a negative base.
    // Only units inside the array are read: a crafted negative base would
    // otherwise reach before it.
    const auto record = [&](std::int64_t b, std::size_t i) {
        if (b >= 0 && b < units && check(b) == b) {
            // The stored value is encoded as -value - 1, so that even value 0 is negative: a base
            // of -1 means 0 and -516 means 515.
            const std::int64_t n = base(b);
            if (n < 0) found.push_back({-n - 1, static_cast<std::int64_t>(i - from)});
        }
    };
    std::int64_t b = base(0);
    std::size_t i = from;
    for (; i < bytes.size(); ++i) {
        // Tested before byte i is consumed, so a match here covers only the bytes from FROM up to
        // i. This order also yields shorter keys first.
        record(b, i);
        const std::int64_t p = b + bytes[i] + 1;
        // The first condition is p < 0 in another form. Both bounds must be settled before
        // check(p) reads the unit.
        if (b + bytes[i] < -1 || p >= units) return found;
        if (b < 0 || check(p) != b) return found;
        b = base(p);
    }
    // A key that ends exactly at the end of the input has no following byte to trigger the test
    // inside the loop.
    record(b, bytes.size());
    return found;
}

// Token fields are left id at 0, right id at 2, cost at 6 and feature offset at 8; the other bytes
// of the 16 are not read. INDEX is not checked here, so entries() filters it first.
JapaneseMecabDictionary::Lexicon::Token JapaneseMecabDictionary::Lexicon::token(std::size_t index) const {
    const auto all = data_->bytes();
    const std::size_t at = tokensOffset_ + index * tokenBytes;
    return {u16At(all, at), u16At(all, at + 2), i16At(all, at + 6), u32At(all, at + 8)};
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(
    std::span<const std::uint8_t> bytes, std::size_t from) const {
    std::vector<Entry> out;
    for (const Match& match : commonPrefixSearch(bytes, from)) {
        // A value packs the number of tokens in its low 8 bits and the first token's index above
        // them: 515 is 0x203, which means 3 tokens starting at index 2, so 2, 3 and 4.
        const std::int64_t count = match.value & 0xFF;
        const std::int64_t first = match.value >> 8;
        for (std::int64_t k = 0; k < count; ++k) {
            const auto index = static_cast<std::uint64_t>(first + k);
            if (index >= tokenCount_) continue;
            const Token t = token(static_cast<std::size_t>(index));
            out.push_back({match.length, t.leftID, t.rightID, t.cost, t.featureOffset});
        }
    }
    return out;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(exactKey.data()), exactKey.size());
    std::vector<Entry> all = entries(key, 0);
    // The search also returns shorter keys that begin the exact key; only matches spanning its
    // full length are kept.
    std::erase_if(all, [&](const Entry& e) { return e.byteLength != static_cast<std::int64_t>(exactKey.size()); });
    return all;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    Feature out;
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= featuresLength_) return out;
    const auto all = data_->bytes();
    const auto* begin = reinterpret_cast<const char*>(all.data() + featuresOffset_ + static_cast<std::size_t>(offset));
    // Bounds the search for the terminator to the feature section, so text without a closing NUL
    // ends with the section.
    const std::size_t room = featuresLength_ - static_cast<std::size_t>(offset);
    const void* nul = std::memchr(begin, 0, room);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : room;
    const std::string text = repaired(std::string_view(begin, length));
    std::string* columns[] = {&out.first, &out.pron, &out.kana};
    std::size_t start = 0;
    for (std::string* column : columns) {
        if (start > text.size()) break;
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        *column = text.substr(start, end - start);
        if (*column == "*") column->clear();
        // With no comma left, start moves past the end and the loop stops, leaving later columns
        // empty. "A,*,B,C" gives A, an empty pron and B; the rest is ignored.
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    }
    return out;
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const fs::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
    charData_ = mapFile(directory / "char.bin");
    validateCharCategories(charData_->bytes());
    const auto chars = charData_->bytes();
    const std::size_t n = u32At(chars, 0);
    categoryNames_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto* field = reinterpret_cast<const char*>(chars.data() + 4 + categoryNameBytes * k);
        // A name may fill all 32 bytes with no NUL, so the search stops at the field's width.
        const void* nul = std::memchr(field, 0, categoryNameBytes);
        const std::size_t length =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : categoryNameBytes;
        categoryNames_.push_back(repaired(std::string_view(field, length)));
    }
    charMapOffset_ = 4 + categoryNameBytes * n;

    matrix_ = mapFile(directory / "matrix.bin");
    validateConnectionMatrix(matrix_->bytes());
    leftSize_ = u16At(matrix_->bytes(), 0);
    rightSize_ = u16At(matrix_->bytes(), 2);
    // Token context ids index this matrix. If the counts differed, connectionCost() would pick
    // wrong cells or fall back to 0 without any error.
    for (const Lexicon* lexicon : {&system_, &unknown_})
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            layoutError("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                        std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) +
                        "\u00D7" + std::to_string(rightSize_));
}

// Each word holds the category set in bits 0 to 17, the default category in 18 to 25, the length
// in 26 to 29, group in bit 30 and invoke in bit 31. For example, 0x40040001 means category set 1,
// default category 1, length 0, group set and invoke clear.
JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    const std::size_t index = scalar < 0xFFFF ? scalar : 0;
    const std::uint32_t v = u32At(charData_->bytes(), charMapOffset_ + 4 * index);
    return {v & 0x3FFFFU, (v >> 18) & 0xFFU, (v >> 26) & 0xFU, ((v >> 30) & 1U) != 0, ((v >> 31) & 1U) != 0};
}

std::string JapaneseMecabDictionary::categoryName(std::size_t index) const {
    return index < categoryNames_.size() ? categoryNames_[index] : "DEFAULT";
}

// The right id runs along the matrix's left dimension, hence the crossed bounds. With leftSize_ 3,
// right id 2 and left id 1 select cell 2 + 3 * 1 = 5, at byte 14.
std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t rightID, std::int64_t leftID) const {
    if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
    return i16At(matrix_->bytes(), 4 + 2 * static_cast<std::size_t>(rightID + leftSize_ * leftID));
}

}  // namespace vd::speech
