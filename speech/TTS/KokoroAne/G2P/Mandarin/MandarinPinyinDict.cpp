/*
 * Turns the two pinyin files into hash tables and back. Loading walks each byte buffer with one
 * moving offset: a record's key is read first, then the shared readings reader moves the offset
 * past the list, so fields must be consumed in file order. The parsers check each length against
 * the buffer before touching its bytes, and a mismatch throws instead of returning what was read
 * so far. The constructor then derives the phrase lengths, while the encoders sort the keys and
 * write the same layout.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>
#include <set>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

namespace vd::speech {

namespace {

using Readings = MandarinPinyinDict::Readings;

// The cast through an unsigned byte matters where char is signed: 0xE5 would otherwise widen to
// 0xFFFFFFE5 and ruin the lengths built from it. There is no bounds check, so AT must already be
// known to lie inside BYTES.
std::uint32_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// N readings from AT, each a length byte and that many bytes of UTF-8; AT
// moves past them. PART names the file's readings in errors.
Readings readReadings(std::string_view bytes, std::size_t& at, std::size_t count, const std::string& part) {
    Readings readings;
    readings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (at >= bytes.size()) throw MandarinPinyinDict::LoadError(part);
        const std::size_t length = byteAt(bytes, at);
        if (at + 1 + length > bytes.size()) throw MandarinPinyinDict::LoadError(part + " payload");
        const auto reading = bytes.substr(at + 1, length);
        if (!text::isValidUtf8(reading)) throw MandarinPinyinDict::LoadError(part + " utf8");
        readings.emplace_back(reading);
        at += 1 + length;
    }
    return readings;
}

// Writes VALUE low byte first, so 300 in two bytes becomes 2C 01. LIMIT must be no more than BYTES
// can hold, since higher bits are cut off without notice.
void appendLength(std::string& out, std::size_t value, int bytes, std::size_t limit, const char* what) {
    if (value > limit) throw std::length_error(std::string("Mandarin G2P dict ") + what + " is too long to write");
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendReadings(std::string& out, const Readings& readings) {
    appendLength(out, readings.size(), 1, 255, "reading list");
    for (const auto& reading : readings) {
        appendLength(out, reading.size(), 1, 255, "reading");
        out += reading;
    }
}

}  // namespace

// The base class is built before part_, so the message copies PART before it is moved from.
MandarinPinyinDict::LoadError::LoadError(std::string part)
    : std::runtime_error("Mandarin G2P dict " + part + " is truncated"), part_(std::move(part)) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    // Descending order without repeats comes from the set: keys of 2, 4 and 2 characters leave 4,
    // 2. The loop reads the member because the parameter has been moved from.
    std::set<int, std::greater<>> counts;
    for (const auto& [key, readings] : phrases_) {
        const int count = static_cast<int>(mandarinCharacterCount(key));
        counts.insert(count);
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, count);
    }
    phraseCharCounts_.assign(counts.begin(), counts.end());
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    Singles singles;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 5) throw LoadError("singles");
        // The bytes 2D 4E 00 00 give 0x4E2D, the code point of 中.
        const std::uint32_t codePoint =
            byteAt(bytes, at) | byteAt(bytes, at + 1) << 8 | byteAt(bytes, at + 2) << 16 | byteAt(bytes, at + 3) << 24;
        const std::size_t count = byteAt(bytes, at + 4);
        at += 5;
        singles.insert_or_assign(codePoint, readReadings(bytes, at, count, "singles pinyin"));
    }
    return singles;
}

namespace {

// How many phrase records BYTES holds, counted by hopping over the length
// fields alone (stopping where one runs short: the parse then reports it),
// so the table is sized once instead of rehashed a dozen times on the way
// to hundreds of thousands of phrases.
std::size_t phraseRecordCount(std::string_view bytes) {
    std::size_t count = 0;
    std::size_t at = 0;
    // The breaks below keep AT within BYTES here, without which this unsigned subtraction would
    // wrap and the loop would run on.
    while (bytes.size() - at >= 3) {
        at += 2 + (byteAt(bytes, at) | byteAt(bytes, at + 1) << 8);
        if (at >= bytes.size()) break;
        const std::size_t readings = byteAt(bytes, at++);
        for (std::size_t i = 0; i < readings && at < bytes.size(); ++i) at += 1 + byteAt(bytes, at);
        if (at > bytes.size()) break;
        ++count;
    }
    return count;
}

}  // namespace

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    Phrases phrases;
    // The count is only a capacity hint: repeated keys are counted again and nothing has been
    // validated yet.
    phrases.reserve(phraseRecordCount(bytes));
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 3) throw LoadError("phrases");
        const std::size_t keyLength = byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
        const std::size_t keyEnd = at + 2 + keyLength;
        // The extra byte is the reading count, which follows the key and must exist before it is
        // read.
        if (keyEnd + 1 > bytes.size()) throw LoadError("phrases payload");
        const auto key = bytes.substr(at + 2, keyLength);
        if (!text::isValidUtf8(key)) throw LoadError("phrases utf8");
        const std::size_t count = byteAt(bytes, keyEnd);
        at = keyEnd + 1;
        phrases.insert_or_assign(std::string(key), readReadings(bytes, at, count, "phrases pinyin"));
    }
    return phrases;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
    auto singles = parseSingles(paths::readFile(singlesFile));
    auto phrases = parsePhrases(paths::readFile(phrasesFile));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

std::string MandarinPinyinDict::encoded(const Singles& singles) {
    // Sorting removes the hash table's arbitrary order, so equal tables give identical bytes.
    std::vector<std::uint32_t> keys;
    keys.reserve(singles.size());
    for (const auto& entry : singles) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto key : keys) {
        appendLength(out, key, 4, 0xFFFFFFFFu, "code point");
        appendReadings(out, singles.at(key));
    }
    return out;
}

std::string MandarinPinyinDict::encoded(const Phrases& phrases) {
    // Pointers spare a copy of each key; they stay valid because the table isn't changed
    // meanwhile.
    std::vector<const std::string*> keys;
    keys.reserve(phrases.size());
    for (const auto& entry : phrases) keys.push_back(&entry.first);
    std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::string out;
    for (const auto* key : keys) {
        appendLength(out, key->size(), 2, 0xFFFF, "phrase");
        out += *key;
        appendReadings(out, phrases.at(*key));
    }
    return out;
}

}  // namespace vd::speech
