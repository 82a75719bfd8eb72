/*
 * Decodes a tokenizer model by walking Protocol Buffers fields directly over the input bytes.
 * parseModel runs forEachField on the whole buffer, which reads a key, lets payload find the bytes
 * that belong to it and hands both to a visitor. Nested messages are walked the same way inside
 * their span, with offsets that still count from the start of the buffer. Each read is bounded by
 * the end of its own message, and a malformed field throws ParseError, so no partial model comes
 * back.
 */
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include "platform/text/Text.hpp"

namespace vd::speech::SentencePieceProto {
namespace {

const char* describe(ParseError::Code code) {
    switch (code) {
        case ParseError::Code::invalidData: return "The tokenizer model holds invalid data";
        case ParseError::Code::unexpectedEnd: return "The tokenizer model ends unexpectedly";
        case ParseError::Code::invalidUtf8: return "The tokenizer model holds a piece that is not UTF-8";
    }
    // Reached only for a value outside the enumeration, as each named code returns above.
    return "The tokenizer model cannot be read";
}

// One field's key, read at OFFSET before END.
struct Field {
    std::uint64_t number;
    int wireType;
};

// Skips or measures the payload of a field of WIRE_TYPE at OFFSET; for
// length-delimited fields returns [begin, end) of the payload.
struct Span {
    std::size_t begin = 0, end = 0;
};

// Moves the offset past the payload and returns where it lay. The offset must not exceed the end
// on entry, because the room left is found by unsigned subtraction.
Span payload(std::span<const std::uint8_t> bytes, std::size_t end, std::size_t& offset, int wireType) {
    using C = ParseError::Code;
    switch (wireType) {
        case 0: {
            // The varint is decoded only to find its end; a visitor that wants the value reads it
            // again from the span.
            const std::size_t begin = offset;
            readVarint(bytes, end, offset);
            return {begin, offset};
        }
        case 1:
            if (end - offset < 8) throw ParseError(C::unexpectedEnd);
            offset += 8;
            return {offset - 8, offset};
        case 2: {
            const std::uint64_t length = readVarint(bytes, end, offset);
            // Compared with the room left while still 64 bits wide, so a huge length can neither
            // wrap the offset nor be cut by the cast.
            if (length > end - offset) throw ParseError(C::unexpectedEnd);
            offset += static_cast<std::size_t>(length);
            return {offset - static_cast<std::size_t>(length), offset};
        }
        case 5:
            if (end - offset < 4) throw ParseError(C::unexpectedEnd);
            offset += 4;
            return {offset - 4, offset};
        default: throw ParseError(C::invalidData);
    }
}

template <typename Visit>
void forEachField(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end, Visit&& visit) {
    std::size_t offset = begin;
    while (offset < end) {
        // The low three bits are the wire type and the rest is the field number: key byte 0x0A is
        // 10, so type 10 & 7 = 2 and field 10 >> 3 = 1.
        const std::uint64_t key = readVarint(bytes, end, offset);
        const int wireType = static_cast<int>(key & 7);
        const Span span = payload(bytes, end, offset, wireType);
        visit(key >> 3, wireType, span);
    }
}

// A known field number with another wire type is passed over, and a repeated field overwrites the
// earlier value.
Piece parsePiece(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end) {
    Piece piece;
    forEachField(bytes, begin, end, [&](std::uint64_t number, int wireType, Span span) {
        if (number == 1 && wireType == 2) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + span.begin,
                                        span.end - span.begin);
            if (!vd::text::isValidUtf8(text)) throw ParseError(ParseError::Code::invalidUtf8);
            piece.piece = std::string(text);
        } else if (number == 2 && wireType == 5) {
            std::uint32_t bits = 0;
            // The four bytes are little-endian and joined from the last down, whatever the host's
            // byte order: 00 00 80 BF gives 0xBF800000, which is -1.0.
            for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[span.begin + static_cast<std::size_t>(i)];
            piece.score = std::bit_cast<float>(bits);
        } else if (number == 3 && wireType == 0) {
            std::size_t at = span.begin;
            piece.type = pieceTypeFromRawValue(readVarint(bytes, span.end, at)).value_or(PieceType::normal);
        }
    });
    return piece;
}

bool parseByteFallback(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end) {
    bool on = false;
    forEachField(bytes, begin, end, [&](std::uint64_t number, int wireType, Span span) {
        // Field 35 as a varint has key 35 × 8 = 280, stored as the bytes 98 02.
        if (number == 35 && wireType == 0) {
            std::size_t at = span.begin;
            on = readVarint(bytes, span.end, at) != 0;
        }
    });
    return on;
}

}  // namespace

ParseError::ParseError(Code code) : std::runtime_error(describe(code)), code_(code) {}

std::optional<PieceType> pieceTypeFromRawValue(std::uint64_t raw) {
    // Checked at full width before the cast, so a large value cannot wrap into the range.
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<PieceType>(raw);
}

// Groups of seven bits arrive lowest first, and a set top bit means that more follow: AC 02 gives
// 44 + (2 << 7) = 300.
std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t count, std::size_t& offset) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (offset >= count) throw ParseError(ParseError::Code::unexpectedEnd);
        const std::uint8_t byte = bytes[offset++];
        if (i == 9) {
            // The tenth byte carries only bit 63; more bytes would overflow.
            if (byte & 0x80) throw ParseError(ParseError::Code::invalidData);
            return value | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    return value;
}

Model parseModel(std::span<const std::uint8_t> bytes) {
    Model model;
    forEachField(bytes, 0, bytes.size(), [&](std::uint64_t number, int wireType, Span span) {
        if (wireType != 2) return;
        // Appending keeps file order, which matters because the tokenizer uses a piece's index as
        // its id.
        if (number == 1) model.pieces.push_back(parsePiece(bytes, span.begin, span.end));
        if (number == 2) model.byteFallback = parseByteFallback(bytes, span.begin, span.end);
    });
    return model;
}

}  // namespace vd::speech::SentencePieceProto
