/*
 * Checks the inflater against streams packed by zlib itself, so encoder and decoder share no code
 * of their own here. Sample bytes go through deflated() and come back through inflate(), either
 * whole or, by way of failure(), as the error code that a damaged or oversized stream must raise.
 */
#include "platform/compression/Inflate.hpp"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vd::compression::Framing;
using vd::compression::inflate;
using vd::compression::InflateError;
using Bytes = std::vector<std::uint8_t>;

// DATA compressed by zlib itself: a gzip member (windowBits 16 + 15) or raw
// DEFLATE (-15).
Bytes deflated(const Bytes& data, Framing framing) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, framing == Framing::gzip ? 31 : -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound plus a margin lets one Z_FINISH call complete; a smaller buffer would return Z_OK
    // and fail the check below.
    Bytes out(deflateBound(&s, data.size()) + 64);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes sample(std::size_t size) {
    // The fixed seed gives the same bytes on each run, and the seven letters a to g keep them
    // compressible.
    std::mt19937 random(3);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random() % 7 + 'a');
    return data;
}

InflateError::Code failure(const Bytes& data, Framing framing, std::size_t cap = 1 << 30) {
    try {
        inflate(data, framing, cap);
    } catch (const InflateError& error) {
        return error.code();
    }
    // Reached only when nothing was thrown. The code returned next is a filler: the test has
    // already failed, even where corrupt was expected.
    ADD_FAILURE() << "no error";
    return InflateError::Code::corrupt;
}

TEST(Inflate, RoundTripsBothFramingsUpToTheCap) {
    const Bytes data = sample(5 << 19);  // several output chunks
    for (const Framing framing : {Framing::gzip, Framing::raw}) {
        const Bytes packed = deflated(data, framing);
        // The cap is inclusive: output of exactly data.size() bytes passes, and one byte less is
        // tooLarge.
        EXPECT_EQ(inflate(packed, framing, data.size()), data);
        EXPECT_EQ(failure(packed, framing, data.size() - 1), InflateError::Code::tooLarge);
    }
    EXPECT_TRUE(inflate(deflated({}, Framing::gzip), Framing::gzip, 0).empty());
}

TEST(Inflate, DamagedMembersAreRefusedEachWithItsReason) {
    const Bytes data = sample(5000);
    const Bytes gz = deflated(data, Framing::gzip);
    using Code = InflateError::Code;

    EXPECT_EQ(failure(data, Framing::gzip), Code::notCompressed);
    EXPECT_EQ(failure({}, Framing::gzip), Code::notCompressed);
    EXPECT_EQ(failure(Bytes(gz.begin(), gz.begin() + gz.size() / 2), Framing::gzip), Code::truncated);
    // The compressed data are complete here and only the last trailer byte is gone, which still
    // counts as truncated.
    EXPECT_EQ(failure(Bytes(gz.begin(), gz.end() - 1), Framing::gzip), Code::truncated);

    Bytes crc = gz;
    crc[crc.size() - 8] ^= 0x01;  // the trailer's CRC-32
    EXPECT_EQ(failure(crc, Framing::gzip), Code::checksumMismatch);
    Bytes size = gz;
    size[size.size() - 4] ^= 0x01;  // the trailer's size
    EXPECT_EQ(failure(size, Framing::gzip), Code::sizeMismatch);
    Bytes method = gz;
    method[2] = 7;  // not DEFLATE
    EXPECT_EQ(failure(method, Framing::gzip), Code::notCompressed);
    Bytes block = gz;
    // The header zlib writes takes 10 bytes, so index 10 starts the DEFLATE data. In 0xFF bit 0
    // marks the final block and bits 1 and 2 give type 3.
    block[10] = 0xFF;  // the first block header: a reserved block type
    EXPECT_EQ(failure(block, Framing::gzip), Code::corrupt);
    Bytes trailing = gz;
    trailing.push_back(0);
    EXPECT_EQ(failure(trailing, Framing::gzip), Code::trailingData);

    const Bytes raw = deflated(data, Framing::raw);
    EXPECT_EQ(failure(Bytes(raw.begin(), raw.begin() + 10), Framing::raw), Code::truncated);
    // Raw data have no header to recognise, so empty input is truncated here but notCompressed as
    // gzip.
    EXPECT_EQ(failure({}, Framing::raw), Code::truncated);
    EXPECT_EQ(failure({0xFF, 0xFF, 0xFF}, Framing::raw), Code::corrupt);
}

TEST(Inflate, ABombStopsAtTheCap) {
    // 16 MiB of zeros pack into some 16 KiB; the cap stops the output at
    // one megabyte.
    const Bytes zeros(16 << 20, 0);
    const Bytes packed = deflated(zeros, Framing::gzip);
    EXPECT_EQ(failure(packed, Framing::gzip, 1 << 20), InflateError::Code::tooLarge);
}

}  // namespace
