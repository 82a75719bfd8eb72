#pragma once

// Small values the screenshot tests build their cases from.

#include <QColor>
#include <QImage>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/ScreenshotMarkup/core/Markup.hpp"
#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"

namespace vd::app::shots::test {

inline QImage solidImage(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Single-pixel black and white checks: detail that reads as mid grey when
// averaged and beats into a pattern when pixels are picked.
inline QImage checks(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

inline Markup markupOf(MarkupKind kind, MarkupColor color = MarkupColor::red,
                       MarkupWeight weight = MarkupWeight::regular, Uuid id = Uuid::random()) {
    return Markup{id, std::move(kind), color, weight};
}

// A 30 × 20 shot of one colour taken SECONDS after the epoch.
inline Screenshot shotAt(long long seconds, QColor colour = Qt::blue) {
    return Screenshot{Uuid::random(),
                      solidImage(30, 20, colour),
                      {30, 20},
                      std::nullopt,
                      Clock::time_point(std::chrono::seconds(seconds))};
}

inline std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG of W × H at DPI whose EXIF user comment is COMMENT (none: no EXIF).
inline std::string png(int w, int h, std::optional<std::string> comment, int dpi = 72, QColor colour = Qt::red) {
    QImage image = solidImage(w, h, colour);
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    std::string bytes = *encodePng(image);
    if (!comment) return bytes;
    std::string tiff("MM\0*", 4);
    tiff += be32(8);
    tiff += std::string("\0\1", 2) + std::string("\x87\x69\0\4", 4) + be32(1) + be32(26) + be32(0);
    const std::string text = std::string("ASCII\0\0\0", 8) + *comment;
    tiff += std::string("\0\1", 2) + std::string("\x92\x86\0\7", 4) + be32(static_cast<std::uint32_t>(text.size())) +
            be32(44) + be32(0);
    tiff += text;
    const std::string chunk = "eXIf" + tiff;
    bytes.insert(33, be32(static_cast<std::uint32_t>(tiff.size())) + chunk + be32(crc32(chunk)));
    return bytes;
}

// SIZE bytes that no compressor shrinks, as a huge shot's encodings are
// in size, made in a fraction of a second.
inline std::string noiseBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, 8);
    }
    return bytes;
}

// The number of a process that has ended: what a temporary file of a save
// cut short names as its writer.
inline pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace vd::app::shots::test
