#include "platform/image/PngWriter.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/exec/TaskGroup.hpp"

namespace vd::image {
namespace {

// Rows a strip holds at least: smaller strips lose more to the restarted
// dictionary than they win in parallel.
constexpr int kMinRowsPerStrip = 64;

void putBigEndian(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void putChunk(std::string& out, const char type[4], const std::string& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

struct Strip {
    std::string deflated;
    uLong adler = 1;
    std::size_t rawLength = 0;
};

// Rows [FIRST, END) with the Sub filter (each byte less the byte one pixel
// to its left): flat screenshot colour then becomes runs of zeros.
Strip compressStrip(const PngPixels& pixels, int first, int end, int level, bool last) {
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.channels);
    std::vector<std::uint8_t> raw((rowBytes + 1) * static_cast<std::size_t>(end - first));
    std::uint8_t* out = raw.data();
    const int bpp = pixels.channels;
    for (int y = first; y < end; ++y) {
        const std::uint8_t* row = pixels.data + static_cast<std::size_t>(y) * pixels.bytesPerLine;
        *out++ = 1;  // Sub
        std::memcpy(out, row, static_cast<std::size_t>(bpp));
        for (std::size_t i = static_cast<std::size_t>(bpp); i < rowBytes; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - row[i - static_cast<std::size_t>(bpp)]);
        out += rowBytes;
    }
    Strip strip;
    strip.rawLength = raw.size();
    strip.adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    z_stream z{};
    // Raw deflate: the zlib header and trailer are written once, around all
    // the strips.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return strip;
    strip.deflated.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(strip.deflated.data());
    z.avail_out = static_cast<uInt>(strip.deflated.size());
    // A full flush ends the strip on a byte boundary with no reference back,
    // so the next strip's stretch follows it in the one stream.
    const int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool ok = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
    strip.deflated.resize(ok ? strip.deflated.size() - z.avail_out : 0);
    deflateEnd(&z);
    return strip;
}

}  // namespace

std::optional<std::string> encodePng(const PngPixels& pixels, const PngOptions& options) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || (pixels.channels != 3 && pixels.channels != 4))
        return std::nullopt;
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.channels);
    if (pixels.bytesPerLine < rowBytes) return std::nullopt;
    // One strip's filtered bytes must fit zlib's 32-bit counts.
    if ((rowBytes + 1) * kMinRowsPerStrip > 0x7fffffffu) return std::nullopt;

    std::size_t parallel =
        options.maxParallel ? options.maxParallel : std::max(1u, std::thread::hardware_concurrency());
    const int maxStrips = std::max(1, pixels.height / kMinRowsPerStrip);
    const std::size_t byBytes = ((rowBytes + 1) * static_cast<std::size_t>(pixels.height)) / 0x40000000u + 1;
    const int strips = static_cast<int>(std::min<std::size_t>(
        std::max<std::size_t>(std::min<std::size_t>(parallel, static_cast<std::size_t>(maxStrips)), byBytes),
        static_cast<std::size_t>(pixels.height)));
    const int level = std::clamp(options.level, 1, 9);

    std::vector<Strip> parts;
    {
        vd::exec::TaskGroup<Strip> group({.width = parallel});
        for (int i = 0; i < strips; ++i) {
            const int first = static_cast<int>(static_cast<long long>(pixels.height) * i / strips);
            const int end = static_cast<int>(static_cast<long long>(pixels.height) * (i + 1) / strips);
            const bool last = i == strips - 1;
            group.spawn([&pixels, first, end, level, last] { return compressStrip(pixels, first, end, level, last); });
        }
        parts = group.collect();
    }

    std::string idat;
    idat.push_back(static_cast<char>(0x78));  // deflate, 32 KB window
    idat.push_back(static_cast<char>(0x01));  // fastest; (0x7801 % 31 == 0)
    uLong adler = 1;
    for (const Strip& part : parts) {
        if (part.deflated.empty()) return std::nullopt;
        idat += part.deflated;
        adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.rawLength));
    }
    putBigEndian(idat, static_cast<std::uint32_t>(adler));

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(pixels.width));
    putBigEndian(header, static_cast<std::uint32_t>(pixels.height));
    header.push_back(8);                             // bits per sample
    header.push_back(pixels.channels == 4 ? 6 : 2);  // RGBA or RGB
    header.append(3, '\0');                          // deflate, adaptive filters, no interlace
    putChunk(png, "IHDR", header);
    if (options.srgb) putChunk(png, "sRGB", std::string(1, '\0'));  // perceptual
    if (options.dotsPerMeterX > 0 && options.dotsPerMeterY > 0) {
        std::string phys;
        putBigEndian(phys, static_cast<std::uint32_t>(options.dotsPerMeterX));
        putBigEndian(phys, static_cast<std::uint32_t>(options.dotsPerMeterY));
        phys.push_back(1);  // metres
        putChunk(png, "pHYs", phys);
    }
    // IDAT chunks of at most 1 MiB, as readers that stream expect.
    constexpr std::size_t kChunk = 1u << 20;
    for (std::size_t at = 0; at < idat.size(); at += kChunk) putChunk(png, "IDAT", idat.substr(at, kChunk));
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace vd::image
