/*
 * Measures repetition by how well data compresses, and reduces text to a plain form for comparing
 * words. Both ratio overloads turn their input into bytes and share one helper, which reports any
 * compression failure as infinity. Nothing is kept between calls.
 */
#include "whisper/Utilities/TextUtilities.hpp"

#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace vd::whisper {

namespace {

// Raw DEFLATE (no zlib header or checksum) at the level the platform's
// stream encoder uses.
std::optional<std::size_t> deflatedSize(const unsigned char* data, std::size_t size, std::string& error) {
    // Zeroing matters: null allocator fields make zlib use its default ones.
    z_stream stream{};
    // The negative window size asks for raw DEFLATE, so no header or checksum bytes weigh on the
    // ratio of short inputs.
    if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "cannot start the compressor";
        return std::nullopt;
    }
    // The bound is taken after initialisation because it depends on the stream's settings. It
    // leaves room for the whole output, so a single call with Z_FINISH can complete it.
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(size)) + 16);
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    // Anything but Z_STREAM_END means the output is incomplete and its size meaningless.
    if (status != Z_STREAM_END) {
        error = stream.msg ? stream.msg : "the compressor stopped early";
        return std::nullopt;
    }
    return written;
}

float ratio(const unsigned char* data, std::size_t size) {
    std::string error;
    const auto compressed = deflatedSize(data, size, error);
    if (!compressed || *compressed == 0) {
        Logging::debug("Compression error: " + (error.empty() ? std::string("nothing was produced") : error));
        return std::numeric_limits<float>::infinity();
    }
    // 400 bytes packed into 100 give 4.0.
    return static_cast<float>(size) / static_cast<float>(*compressed);
}

}  // namespace

float TextUtilities::compressionRatio(const std::vector<Token>& tokens) {
    std::vector<unsigned char> bytes(tokens.size() * 4);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Checked before the narrowing cast, which would otherwise change the id silently.
        if (tokens[i] < std::numeric_limits<std::int32_t>::min() ||
            tokens[i] > std::numeric_limits<std::int32_t>::max()) {
            Logging::debug("Compression error: token " + std::to_string(tokens[i]) + " does not fit in 32 bits");
            return std::numeric_limits<float>::infinity();
        }
        const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(tokens[i]));
        // Shifting fixes the byte order whatever the host's: 50257 (0xC451) becomes 51 C4 00 00.
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(value >> (8 * b));
    }
    return ratio(bytes.data(), bytes.size());
}

float TextUtilities::compressionRatio(const std::string& text) {
    // An empty token list is not caught like this; its ratio comes out as 0.
    if (text.empty()) return std::numeric_limits<float>::infinity();
    return ratio(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string normalized(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    // The root locale keeps the result independent of the user's language settings.
    s.toLower(icu::Locale::getRoot());
    // Hyphens go before punctuation is dropped, so the parts stay separate words: "Well-Known!"
    // becomes "well known".
    s.findAndReplace(icu::UnicodeString(u"-"), icu::UnicodeString(u" "));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < s.length();) {
        // Reads and steps by whole code points, so surrogate pairs are not split.
        const UChar32 c = s.char32At(i);
        if (!vd::unicode::isPunctuation(static_cast<char32_t>(c))) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string utf8;
    kept.toUTF8String(utf8);
    std::string collapsed;
    for (const char c : utf8) {
        // Runs after the removal, which can itself leave neighbouring spaces: "a - b" passes
        // through three spaces to "a b". Only the plain space is collapsed, not tabs or line
        // breaks.
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return std::string(vd::text::trimWhitespace(collapsed));
}

}  // namespace vd::whisper
