/*
 * Turns one gzip member or raw DEFLATE stream held in memory into its bytes by running zlib in a
 * loop. Input goes in by steps, output grows by chunks up to one byte past the caller's cap, and
 * zlib's status after each step decides whether to go on, stop or throw.
 */
#include "platform/compression/Inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vd::compression {
namespace {

using Code = InflateError::Code;

// zlib names the trailer checks in its message only.
InflateError dataError(const z_stream& stream, Framing framing) {
    const char* message = stream.msg != nullptr ? stream.msg : "";
    if (std::strcmp(message, "incorrect header check") == 0 || std::strcmp(message, "unknown compression method") == 0)
        return {Code::notCompressed, framing == Framing::gzip ? "not gzip data" : "not DEFLATE data"};
    if (std::strcmp(message, "incorrect data check") == 0) return {Code::checksumMismatch, "CRC-32 mismatch"};
    if (std::strcmp(message, "incorrect length check") == 0) return {Code::sizeMismatch, "size mismatch"};
    return {Code::corrupt, std::string("damaged data (") + message + ")"};
}

}  // namespace

std::vector<std::uint8_t> inflate(std::span<const std::uint8_t> data, Framing framing, std::size_t maxOutput) {
    // Tested before zlib runs, so empty or one-byte gzip input counts as notCompressed, not
    // truncated.
    if (framing == Framing::gzip && (data.size() < 2 || data[0] != 0x1F || data[1] != 0x8B))
        throw InflateError(Code::notCompressed, "not gzip data");
    z_stream stream{};
    // 16 + 15: a gzip wrapper only; -15: raw DEFLATE.
    if (inflateInit2(&stream, framing == Framing::gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    // Declared only once the stream is set up, so inflateEnd runs on each way out after that,
    // throws included.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    std::vector<std::uint8_t> out;
    // A gzip trailer ends with the size (modulo 2^32): room for an honest
    // member at once, never past the cap.
    if (framing == Framing::gzip && data.size() >= 18) {
        // Lowest byte first: a trailer ending 00 10 00 00 states 4096. It only sizes the reserve;
        // zlib does the checking.
        const std::size_t stated = data[data.size() - 4] | (data[data.size() - 3] << 8) |
                                   (data[data.size() - 2] << 16) | (std::size_t{data[data.size() - 1]} << 24);
        out.reserve(std::min(stated, maxOutput) + 1);
    }
    std::size_t consumed = 0;
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // avail_in is a uInt, so with 32 bits 5 GiB goes in as 4294967295 bytes, then 1073741825.
        if (stream.avail_in == 0 && consumed < data.size()) {
            const std::size_t step = std::min(data.size() - consumed, kMaxStep);
            stream.next_in = const_cast<Bytef*>(data.data() + consumed);
            stream.avail_in = static_cast<uInt>(step);
            consumed += step;
        }
        // One byte past the cap is room enough to tell that it would pass.
        const std::size_t room = std::min(kChunk, maxOutput + 1 - out.size());
        const std::size_t had = out.size();
        out.resize(had + room);
        stream.next_out = out.data() + had;
        stream.avail_out = static_cast<uInt>(room);
        status = ::inflate(&stream, Z_NO_FLUSH);
        // Cuts off what zlib left unfilled, so out holds only real bytes. With a cap of 10, room
        // is 11: ten bytes pass, an eleventh throws below.
        out.resize(had + room - stream.avail_out);
        if (out.size() > maxOutput)
            throw InflateError(Code::tooLarge, "more than " + std::to_string(maxOutput) + " bytes decompressed");
        if (status == Z_STREAM_END) break;
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR) throw dataError(stream, framing);
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // There is always output room here, so no progress with all input used means the stream is
        // cut short.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == data.size())
            throw InflateError(Code::truncated, "the data ends early");
    }
    // Bytes may be left in the current step or in steps not yet fed; a second gzip member counts
    // as such too.
    if (stream.avail_in != 0 || consumed != data.size()) throw InflateError(Code::trailingData, "data after the end");
    out.shrink_to_fit();
    return out;
}

}  // namespace vd::compression
