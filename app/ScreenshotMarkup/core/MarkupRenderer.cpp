#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"

#include <QBuffer>
#include <QColorSpace>
#include <QFont>
#include <QFontMetricsF>
#include <QImageWriter>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/image/PngWriter.hpp"
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/ScreenshotMarkup/core/Overloaded.hpp"
#include "platform/crypto/Digest.hpp"

namespace vd::app::shots {

namespace {

QPointF qt(Point p) { return {p.x, p.y}; }
QRectF qt(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Bitmaps larger than this are refused rather than allocated (a crop or
// point size read from outside must not ask for gigabytes).
constexpr double kMaxPixels = 400.0e6;

constexpr double kShadowOpacity = 0.35;
constexpr int kShadowBlur = 3;     // device pixels
constexpr int kShadowOffsetY = 1;  // device pixels, downwards

// Blurs the alpha of a premultiplied image in place: three box passes of
// RADIUS each way, close to a Gaussian of three times that radius.
void blurAlpha(QImage& image, int radius) {
    const int w = image.width();
    const int h = image.height();
    const int taps = 2 * radius + 1;
    std::vector<int> a(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = qAlpha(row[x]);
    }
    std::vector<int> tmp(a.size());
    // One box pass over N values, STRIDE apart, from IN to OUT; the edges
    // stand for the values beyond them.
    auto pass = [radius, taps](const int* in, int* out, int n, std::ptrdiff_t stride) {
        auto at = [&](int i) { return in[static_cast<std::ptrdiff_t>(std::clamp(i, 0, n - 1)) * stride]; };
        int sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += at(k);
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::ptrdiff_t>(i) * stride] = sum / taps;
            sum += at(i + radius + 1) - at(i - radius);
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) pass(&a[static_cast<std::size_t>(y) * w], &tmp[static_cast<std::size_t>(y) * w], w, 1);
        for (int x = 0; x < w; ++x) pass(&tmp[static_cast<std::size_t>(x)], &a[static_cast<std::size_t>(x)], h, w);
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int alpha = static_cast<int>(a[static_cast<std::size_t>(y) * w + x] * kShadowOpacity + 0.5);
            row[x] = qRgba(0, 0, 0, alpha);
        }
    }
}

// Draws DRAW_SHAPE with a soft dark shadow below it. The shape is drawn
// into a layer over AREA (image points) so that its shadow can be blurred.
// SPREAD (a whole number, 1 or more) widens the shadow's blur and offset.
void withShadow(QPainter& painter, const Rect& area, int spread, const std::function<void(QPainter&)>& drawShape) {
    const QPaintDevice* device = painter.device();
    const int offset = kShadowOffsetY * spread;
    const int margin = kShadowBlur * 2 * spread + offset + 1;
    QRect box = painter.transform().mapRect(qt(area)).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    box = box.intersected(QRect(0, 0, device->width(), device->height()));
    if (box.isEmpty()) return;
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(painter.renderHints());
        lp.setTransform(painter.transform() * QTransform::fromTranslate(-box.x(), -box.y()));
        drawShape(lp);
    }
    QImage shadow = layer.copy();
    blurAlpha(shadow, spread);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPoint(box.x(), box.y() + offset), shadow);
    painter.drawImage(box.topLeft(), layer);
    painter.restore();
}

// How many times its usual blur and offset the shadow of MARKUP is drawn at.
// A mark at scale 1 has the usual shadow of a few device pixels wherever it
// is drawn. A mark drawn wide (scale above 1, on a huge shot) has a shadow
// as wide as its stroke is to the usual one, at the shot's own pixels, so a
// copied image shows it as the editor does; the editor, showing the shot
// small, draws it no narrower than the usual one.
int shadowSpread(const Markup& markup, const QImage& base, Size pointSize, const QPainter& painter) {
    if (!(markup.scale > 1)) return 1;
    const QTransform& t = painter.transform();
    const double devicePerPoint = std::sqrt(std::abs(t.determinant()));
    const double pixelsPerPoint =
        pointSize.width > 0 && !base.isNull() ? base.width() / pointSize.width : 1.0;
    const double spread = markup.scale * devicePerPoint / pixelsPerPoint;
    if (!std::isfinite(spread)) return 1;
    return static_cast<int>(std::lround(std::clamp(spread, 1.0, kMaxMarkScale)));
}

QStringList noteLines(const std::string& text) {
    return QString::fromStdString(text.empty() ? std::string(" ") : text).split(QLatin1Char('\n'));
}

// The text of a note as outlines, each line at its baseline inside RECT.
QPainterPath noteTextPath(const Rect& rect, const std::string& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    QPainterPath path;
    double baseline = rect.y + metrics.ascent();
    for (const QString& line : noteLines(text)) {
        path.addText(QPointF(rect.x, baseline), font, line);
        baseline += metrics.lineSpacing();
    }
    return path;
}

}  // namespace

QColor colorOf(MarkupColor color) { return QColor::fromRgba(argb(color)); }

QFont MarkupRenderer::noteFont(double pixelSize) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont MarkupRenderer::noteFont(MarkupWeight weight) { return noteFont(noteFontSize(weight)); }

QColor MarkupRenderer::noteHaloColor(MarkupColor color) {
    QColor halo = (color == MarkupColor::gold || color == MarkupColor::white) ? QColor(16, 19, 26) : QColor(Qt::white);
    halo.setAlphaF(0.9f);
    return halo;
}

Rect MarkupRenderer::noteRect(Point origin, const std::string& text, MarkupWeight weight, double scale) {
    const QFontMetricsF metrics(noteFont(noteFontSize(weight) * scale));
    const QStringList lines = noteLines(text);
    double width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    const double height = metrics.lineSpacing() * static_cast<double>(lines.size());
    return {origin.x, origin.y, std::ceil(width) + 8 * scale, std::ceil(height) + 4 * scale};
}

QPainterPath MarkupRenderer::arrowPath(Point from, Point to, double lw) {
    QPainterPath path;
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    if (length <= 0.5) return path;
    const double theta = std::atan2(to.y - from.y, to.x - from.x);
    const QPointF u(std::cos(theta), std::sin(theta));
    const QPointF n(-std::sin(theta), std::cos(theta));
    const double t = 0.3 * lw;
    const double m = 0.5 * lw;
    const double h = std::max(2.2 * lw, 7.0);
    const double k = std::min(length, std::max(4.5 * lw, 14.0));
    const QPointF a = qt(from);
    const QPointF b = qt(to) - k * u;
    path.moveTo(a + t * n);
    path.lineTo(b + m * n);
    path.lineTo(b + h * n);
    path.lineTo(qt(to));
    path.lineTo(b - h * n);
    path.lineTo(b - m * n);
    path.lineTo(a - t * n);
    path.closeSubpath();
    path.setFillRule(Qt::WindingFill);
    return path;
}

QPainterPath MarkupRenderer::smoothPath(const std::vector<Point>& points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(qt(points[0]));
    const std::size_t n = points.size();
    if (n == 1) {
        path.lineTo(qt(points[0]));
    } else if (n == 2) {
        path.lineTo(qt(points[1]));
    } else {
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const QPointF mid = (qt(points[i]) + qt(points[i + 1])) / 2;
            path.quadTo(qt(points[i]), mid);
        }
        path.lineTo(qt(points[n - 1]));
    }
    return path;
}

std::pair<int, int> MarkupRenderer::pixelCells(const Rect& rect) {
    return {std::max(1, static_cast<int>(std::ceil(rect.width / 12))),
            std::max(1, static_cast<int>(std::ceil(rect.height / 12)))};
}

void MarkupRenderer::drawPixelated(const QImage& base, Size pointSize, const Rect& rect, QPainter& painter) {
    if (rect.width < 1 || rect.height < 1 || !(pointSize.width > 0) || base.isNull()) return;
    const double s = base.width() / pointSize.width;
    const Rect pixels = Rect{rect.x * s, rect.y * s, rect.width * s, rect.height * s}.integral().intersected(
        {0, 0, static_cast<double>(base.width()), static_cast<double>(base.height())});
    if (pixels.isEmpty()) return;
    const QImage cut = base.copy(QRect(static_cast<int>(pixels.x), static_cast<int>(pixels.y),
                                       static_cast<int>(pixels.width), static_cast<int>(pixels.height)));
    if (cut.isNull()) return;
    const auto [columns, rows] = pixelCells(rect);
    const QImage small = cut.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .scaled(columns, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (small.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawImage(QRectF(pixels.x / s, pixels.y / s, pixels.width / s, pixels.height / s), small);
    painter.restore();
}

void MarkupRenderer::draw(const Markup& markup, const QImage& base, Size pointSize, QPainter& painter) {
    const QColor color = colorOf(markup.color);
    const double lw = markup.lineWidth();
    QPen pen(color, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int spread = shadowSpread(markup, base, pointSize, painter);
    auto stroked = [&](const QPainterPath& path) {
        withShadow(painter, markup.bounds().insetBy(-lw, -lw), spread, [&](QPainter& p) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        });
    };
    std::visit(
        Overloaded{[&](const ArrowShape& s) {
                       const QPainterPath path = arrowPath(s.from, s.to, lw);
                       if (path.isEmpty()) return;
                       // The head reaches past the bounds (2.2 against 2
                       // line widths): a mark drawn many times its weight's
                       // width would lose its corners with the layer's edge.
                       const QRectF outline = path.boundingRect();
                       const Rect area = markup.bounds().united(
                           {outline.x(), outline.y(), outline.width(), outline.height()});
                       withShadow(painter, area, spread, [&](QPainter& p) { p.fillPath(path, color); });
                   },
                   [&](const LineShape& s) {
                       QPainterPath path(qt(s.from));
                       path.lineTo(qt(s.to));
                       stroked(path);
                   },
                   [&](const RectangleShape& s) {
                       QPainterPath path;
                       path.addRoundedRect(qt(s.rect.standardized()), 3, 3);
                       stroked(path);
                   },
                   [&](const EllipseShape& s) {
                       QPainterPath path;
                       path.addEllipse(qt(s.rect.standardized()));
                       stroked(path);
                   },
                   [&](const HighlightShape& s) {
                       QColor fill = color;
                       fill.setAlphaF(0.45f);
                       painter.setCompositionMode(QPainter::CompositionMode_Multiply);
                       painter.fillRect(qt(s.rect.standardized()), fill);
                   },
                   [&](const PenShape& s) {
                       if (s.points.empty()) return;
                       if (s.points.size() == 1) {
                           // Qt's stroker drops a zero-length segment that
                           // round caps would draw as a dot.
                           QPainterPath dot;
                           dot.addEllipse(qt(s.points[0]), lw / 2, lw / 2);
                           withShadow(painter, markup.bounds(), spread, [&](QPainter& p) { p.fillPath(dot, color); });
                           return;
                       }
                       stroked(smoothPath(s.points));
                   },
                   [&](const NoteShape& s) {
                       const Rect box = noteRect(s.origin, s.text, markup.weight, markup.scale);
                       const Rect textRect = box.insetBy(4 * markup.scale, 2 * markup.scale);
                       const QFont font = noteFont(markup.noteFontSize());
                       const QPainterPath text = noteTextPath(textRect, s.text, font);
                       QPen halo(noteHaloColor(markup.color), 0.22 * markup.noteFontSize(), Qt::SolidLine,
                                 Qt::RoundCap, Qt::RoundJoin);
                       painter.strokePath(text, halo);
                       painter.fillPath(text, color);
                   },
                   [&](const RedactShape& s) { drawPixelated(base, pointSize, s.rect.standardized(), painter); }},
        markup.kind);
    painter.restore();
}

std::optional<RenderedImage> MarkupRenderer::render(const QImage& base, Size pointSize,
                                                    const std::vector<Markup>& markups,
                                                    const std::optional<Rect>& crop) {
    if (!(pointSize.width > 0) || !(pointSize.height > 0) || !std::isfinite(pointSize.width) ||
        !std::isfinite(pointSize.height) || base.isNull()) {
        return std::nullopt;
    }
    const double s = base.width() / pointSize.width;
    Rect pixels{0, 0, static_cast<double>(base.width()), static_cast<double>(base.height())};
    if (crop) {
        const Rect c = crop->standardized();
        pixels = Rect{c.x * s, c.y * s, c.width * s, c.height * s}.integral().intersected(pixels);
    }
    if (pixels.isNull() || !(pixels.width > 0) || !(pixels.height > 0) || pixels.width * pixels.height > kMaxPixels) {
        return std::nullopt;
    }
    const int width = static_cast<int>(pixels.width);
    const int height = static_cast<int>(pixels.height);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return std::nullopt;
    const QColorSpace space = base.colorSpace();
    out.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(QTransform(s, 0, 0, s, -pixels.x, -pixels.y));
        painter.drawImage(QRectF(0, 0, pointSize.width, pointSize.height), base);
        for (const Markup& markup : markups) draw(markup, base, pointSize, painter);
    }
    return RenderedImage{std::move(out), {width / s, height / s}};
}

std::optional<std::string> encodePng(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    // Every settled edit encodes one, so a 5K shot is compressed in strips
    // on every core at zlib's fastest level: screenshots are mostly flat
    // colour, and the file is barely larger than at the default level.
    const QImage pixels =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    vd::image::PngOptions options;
    options.level = 1;
    options.dotsPerMeterX = pixels.dotsPerMeterX();
    options.dotsPerMeterY = pixels.dotsPerMeterY();
    options.srgb = !image.colorSpace().isValid() || image.colorSpace() == QColorSpace(QColorSpace::SRgb);
    return vd::image::encodePng({pixels.constBits(), pixels.width(), pixels.height(),
                                 static_cast<std::size_t>(pixels.bytesPerLine()), pixels.hasAlphaChannel() ? 4 : 3},
                                options);
}

std::optional<std::string> ScreenshotClipboard::write(const RenderedImage& image, Pasteboard& pasteboard) {
    auto png = encodePng(image.pixels);
    if (!png || !write(image, *png, pasteboard)) return std::nullopt;
    return png;
}

namespace {

// IMAGE (32 bits a pixel, premultiplied or opaque) at half its width and
// height, each pixel the mean of the two by two it stands for; an odd last
// row or column stands for itself twice. Every source pixel counts, so fine
// stripes come out as their mean grey, where sampling every other pixel
// would keep one colour of them or beat with them in moiré.
QImage halved(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const int hw = (w + 1) / 2;
    const int hh = (h + 1) / 2;
    QImage out(hw, hh, image.format());
    if (out.isNull()) return {};
    // Each byte on its own, rounded to nearest: two bytes at a time in
    // 16-bit lanes, where four of them sum without a carry.
    constexpr std::uint32_t lanes = 0x00FF00FF;
    const auto mean = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        const std::uint32_t even = (a & lanes) + (b & lanes) + (c & lanes) + (d & lanes) + 0x00020002;
        const std::uint32_t odd =
            ((a >> 8) & lanes) + ((b >> 8) & lanes) + ((c >> 8) & lanes) + ((d >> 8) & lanes) + 0x00020002;
        return ((even >> 2) & lanes) | (((odd >> 2) & lanes) << 8);
    };
    const int pairs = w / 2;
    for (int y = 0; y < hh; ++y) {
        const auto* top = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y));
        const auto* bottom = reinterpret_cast<const std::uint32_t*>(image.constScanLine(std::min(2 * y + 1, h - 1)));
        auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        int x = 0;
#if defined(__SSE2__)
        // Four at a time: the rows averaged, then the pairs (each average
        // rounds up, so a mean may come out one above the exact one).
        for (; x + 4 <= pairs; x += 4) {
            const auto load = [](const std::uint32_t* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            const __m128i left = _mm_avg_epu8(load(top + 2 * x), load(bottom + 2 * x));
            const __m128i right = _mm_avg_epu8(load(top + 2 * x + 4), load(bottom + 2 * x + 4));
            const __m128 l = _mm_castsi128_ps(left);
            const __m128 r = _mm_castsi128_ps(right);
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(l, r, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(l, r, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_avg_epu8(even, odd));
        }
#endif
        for (; x < pairs; ++x) row[x] = mean(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
        if (w % 2) row[pairs] = mean(top[w - 1], top[w - 1], bottom[w - 1], bottom[w - 1]);
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

}  // namespace

QImage fitImage(const QImage& image, QSize bound) {
    if (image.isNull() || bound.isEmpty()) return {};
    if (image.width() <= bound.width() && image.height() <= bound.height()) return image;
    const QSize target = image.size().scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage source = image;
    if (source.width() > 2 * target.width() && source.height() > 2 * target.height()) {
        // Halved (averaging) while more than twice the target: each step is
        // a quarter of the last, so a huge shot costs about one pass over
        // its pixels, and the smooth pass after it a small image's.
        if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied)
            source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        while (source.width() > 2 * target.width() && source.height() > 2 * target.height()) {
            QImage half = halved(source);
            if (half.isNull()) return {};
            source = std::move(half);
        }
    }
    return source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

// A file in memory that is the string itself: the TIFF of a huge shot is
// as large as its pixels, and is written once, not grown in a buffer and
// then copied.
class StringDevice : public QIODevice {
public:
    explicit StringDevice(std::string& out) : out_(out) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(out_.size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const auto at = static_cast<std::size_t>(pos());
        if (at >= out_.size()) return 0;
        const std::size_t n = std::min(out_.size() - at, static_cast<std::size_t>(maxSize));
        std::memcpy(data, out_.data() + at, n);
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char* data, qint64 length) override {
        const auto at = static_cast<std::size_t>(pos());
        const auto n = static_cast<std::size_t>(length);
        if (out_.size() < at + n) out_.resize(at + n);
        std::memcpy(out_.data() + at, data, n);
        return length;
    }

private:
    std::string& out_;
};

std::optional<std::string> encodeTiff(const QImage& image) {
    if (!QImageWriter::supportedImageFormats().contains("tiff")) return std::nullopt;
    std::string bytes;
    // Uncompressed: its pixels and a little more.
    bytes.reserve(static_cast<std::size_t>(image.sizeInBytes()) + (64u << 10));
    StringDevice device(bytes);
    device.open(QIODevice::ReadWrite);
    QImageWriter writer(&device, "tiff");
    if (!writer.write(image)) return std::nullopt;
    device.close();
    return bytes;
}

}  // namespace

std::optional<PreparedImage> MarkupRenderer::prepare(const QImage& base, Size pointSize,
                                                     const std::vector<Markup>& markups,
                                                     const std::optional<Rect>& crop) {
    auto rendered = render(base, pointSize, markups, crop);
    if (!rendered) return std::nullopt;
    auto png = encodePng(rendered->pixels);
    if (!png) return std::nullopt;
    auto tiff = encodeTiff(rendered->pixels);
    QImage preview = fitImage(rendered->pixels, {kShotPreviewSide, kShotPreviewSide});
    std::string digest = crypto::sha256Hex(*png);
    return PreparedImage{std::move(*rendered), std::make_shared<const std::string>(std::move(*png)),
                         tiff ? std::make_shared<const std::string>(std::move(*tiff)) : nullptr, std::move(preview),
                         std::move(digest)};
}

bool ScreenshotClipboard::write(const RenderedImage& image, const std::string& png, Pasteboard& pasteboard) {
    return pasteboard.writeImage(png, encodeTiff(image.pixels));
}

std::optional<std::string> ScreenshotClipboard::tiffOf(const QImage& image) { return encodeTiff(image); }

bool ScreenshotClipboard::write(const PreparedImage& image, Pasteboard& pasteboard) {
    if (!image.png) return false;
    return pasteboard.writeImage(*image.png, image.tiff ? std::optional<std::string>(*image.tiff) : std::nullopt);
}

}  // namespace vd::app::shots
