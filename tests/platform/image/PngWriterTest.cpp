/*
 * Encodes small pictures with encodePng, takes the resulting PNG apart with a reader built on
 * zlib, and compares the pixels that come out with those that went in. The reader uses nothing of
 * the encoder's, so a mistake has to show as a bad checksum, a bad stream or a wrong byte.
 * picture() makes the input, decode() walks the chunks and undoes the row filters, and the tests
 * compare the two. Other cases cover padded rows, the stored density and the descriptions the
 * encoder must refuse.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/PngWriter.hpp"

namespace {

using vd::image::encodePng;
using vd::image::PngOptions;
using vd::image::PngPixels;

// PNG stores its numbers with the highest byte first. Each char goes through unsigned char, since
// a byte above 0x7F would otherwise be sign-extended and fill the upper bits. The caller must see
// to it that four bytes exist from that position on.
std::uint32_t bigEndian(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

struct Decoded {
    int width = 0, height = 0, colorType = 0;
    std::vector<std::string> chunkTypes;
    std::vector<std::uint8_t> pixels;  // unfiltered, tightly packed
};

// A strict reader: every chunk's CRC, one zlib stream (its Adler-32
// included), the Sub and None filters.
Decoded decode(const std::string& png) {
    Decoded d;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    for (std::size_t at = 8; at < png.size();) {
        // A chunk is a length, a four-letter type, the data and a CRC. The CRC covers type and
        // data but not the length, hence length + 4 bytes from at + 4; the step to the next chunk
        // is 12 + length.
        const std::uint32_t length = bigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        EXPECT_EQ(bigEndian(png, at + 8 + length), crc) << type;
        d.chunkTypes.push_back(type);
        if (type == "IHDR") {
            d.width = static_cast<int>(bigEndian(data, 0));
            d.height = static_cast<int>(bigEndian(data, 4));
            // In IHDR the width takes bytes 0 to 3, the height 4 to 7 and the bit depth byte 8, so
            // the colour type is byte 9.
            d.colorType = data[9];
        }
        // The compressed stream may be cut at any byte between IDAT chunks, so they are joined
        // before anything is inflated.
        if (type == "IDAT") idat += data;
        at += 12 + length;
    }
    const int channels = d.colorType == 6 ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(d.width) * channels;
    // Each row carries one filter byte before its pixels. A picture 37 wide with 3 channels has
    // rows of 111 + 1 bytes. The exact size matters: a longer stream makes uncompress fail, a
    // shorter one shows in the size check.
    std::vector<std::uint8_t> raw((rowBytes + 1) * static_cast<std::size_t>(d.height));
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    EXPECT_EQ(size, raw.size());
    for (int y = 0; y < d.height; ++y) {
        const std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * (rowBytes + 1);
        std::vector<std::uint8_t> out(row + 1, row + 1 + rowBytes);
        if (row[0] == 1) {
            // The Sub filter stores the difference to the pixel on the left. Going left to right
            // in place, the left pixel is already restored; the first pixel has no neighbour and
            // stays as it is. With three channels, 10 20 30 5 5 5 becomes 10 20 30 15 25 35.
            for (std::size_t i = channels; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(out[i] + out[i - channels]);
        } else {
            EXPECT_EQ(row[0], 0);
        }
        d.pixels.insert(d.pixels.end(), out.begin(), out.end());
    }
    return d;
}

std::vector<std::uint8_t> picture(int width, int height, int channels) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * channels);
    // i * 7 alone would repeat every 256 bytes; the slow i / 97 term shifts the pattern, so rows
    // or strips put in the wrong place do not compare equal by chance. Byte 97 is (679 + 1) & 0xff
    // = 168.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 7 + i / 97) & 0xff);
    return p;
}

TEST(PngWriter, StripsMakeOneStreamThatDecodesToThePixels) {
    struct Case {
        int width, height, channels;
        std::size_t parallel;
    };
    for (const Case c : {Case{1, 1, 4, 0}, Case{37, 5, 3, 4}, Case{300, 1000, 4, 8}, Case{257, 640, 3, 3}}) {
        const auto pixels = picture(c.width, c.height, c.channels);
        PngOptions options;
        options.maxParallel = c.parallel;
        const auto png = encodePng(
            {pixels.data(), c.width, c.height, static_cast<std::size_t>(c.width) * c.channels, c.channels}, options);
        ASSERT_TRUE(png.has_value());
        const Decoded d = decode(*png);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.colorType, c.channels == 4 ? 6 : 2);
        EXPECT_EQ(d.pixels, pixels) << c.width << "×" << c.height;
        EXPECT_EQ(d.chunkTypes.front(), "IHDR");
        EXPECT_EQ(d.chunkTypes.back(), "IEND");
    }
}

TEST(PngWriter, RowPaddingIsSkippedAndTheDensityIsKept) {
    const int width = 3, height = 2;
    // Rows are 16 bytes apart but hold only 12 bytes of pixels. The four spare bytes keep 0xEE, so
    // padding taken for pixels would put 238 where the second row's 50 is expected.
    std::vector<std::uint8_t> padded(16 * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 4; ++i)
            padded[static_cast<std::size_t>(y) * 16 + i] = static_cast<std::uint8_t>(y * 50 + i);
    PngOptions options;
    options.dotsPerMeterX = 5669;
    options.dotsPerMeterY = 5669;
    const auto png = encodePng({padded.data(), width, height, 16, 4}, options);
    ASSERT_TRUE(png.has_value());
    const Decoded d = decode(*png);
    ASSERT_EQ(d.pixels.size(), 24u);
    EXPECT_EQ(d.pixels[12], 50);  // the second row starts after the padding
    const auto phys = png->find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    // The horizontal density is the first number of the chunk's data, right after the four letters
    // found.
    EXPECT_EQ(bigEndian(*png, phys + 4), 5669u);
}

TEST(PngWriter, RefusesPixelsItCannotDescribe) {
    // The buffer is larger than any of these pictures needs, so each refusal comes from the
    // description alone: no pixels, no width, a stride of 7 where two pixels need 8, and a channel
    // count that is neither 3 nor 4.
    std::vector<std::uint8_t> p(64);
    EXPECT_FALSE(encodePng({nullptr, 2, 2, 8, 4}));
    EXPECT_FALSE(encodePng({p.data(), 0, 2, 8, 4}));
    EXPECT_FALSE(encodePng({p.data(), 2, 2, 7, 4}));  // a line shorter than its pixels
    EXPECT_FALSE(encodePng({p.data(), 2, 2, 8, 2}));  // grey with alpha is not written
}

}  // namespace
