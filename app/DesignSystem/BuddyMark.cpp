/*
 * Draws a fixed-size mark from vectors: an optional blurred halo, a ring, a shaded face and two
 * eyes, painted back to front so that later shapes cover earlier ones. paintEvent centres the
 * square in the widget and hands over to the static paint, which keeps no state and can serve
 * another painter as well. The halo is rendered into a separate image at device resolution and
 * blurred there on each paint with the glow on.
 */
#include "app/DesignSystem/BuddyMark.hpp"

#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace vd::app {
namespace {

// Three passes of a separable box blur approximate a Gaussian of the radius;
// the halo has one colour, so only its coverage is blurred.
void blur(QImage& img, double radius) {
    // Half-width of the box in pixels, at least 1 so that a tiny mark still gets blurred: a radius
    // of 3.4 gives 3.4 / 1.5 = 2.27, so 2, a box of 5 pixels.
    const int r = std::max(1, int(std::lround(radius / 1.5)));
    const int w = img.width(), h = img.height();
    QImage tmp(w, h, QImage::Format_ARGB32);
    auto run = [r](const QImage& src, QImage& dst, bool horizontal) {
        const int w = src.width(), h = src.height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The box is cut at the image's edge and the sum divided by the pixels found, so
                // the borders do not fade; the middle pixel is inside, so n is at least 1.
                int a = 0, n = 0;
                for (int k = -r; k <= r; ++k) {
                    const int xx = horizontal ? x + k : x, yy = horizontal ? y : y + k;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const QRgb c = src.pixel(xx, yy);
                    a += qAlpha(c), ++n;
                }
                dst.setPixel(x, y, qRgba(0x4F, 0x63, 0xFF, a / n));  // the halo is one colour
            }
    };
    for (int pass = 0; pass < 3; ++pass) {
        run(img, tmp, true);
        run(tmp, img, false);
    }
}

}  // namespace

BuddyMark::BuddyMark(double size, bool glow, QWidget* parent) : QWidget(parent), size_(size), glow_(glow) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QString());  // decorative
}

void BuddyMark::setGlow(bool glow) {
    glow_ = glow;
    update();
}

QSize BuddyMark::sizeHint() const {
    const int s = int(std::ceil(size_));
    return {s, s};
}

void BuddyMark::paint(QPainter& p, double size, bool glow) {
    const double u = size / 36.0;
    auto box = [u](double x, double y, double w, double h) { return QRectF(x * u, y * u, w * u, h * u); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF ring = box(5, 5, 26, 26);
    if (glow) {
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // Rounded up to whole pixels: size 25 at a ratio of 1.5 gives 38 for 37.5, and drawing
        // into the square below squeezes out the difference.
        const int side = int(std::ceil(size * dpr));
        QImage halo(side, side, QImage::Format_ARGB32_Premultiplied);
        halo.fill(Qt::transparent);
        {
            // This painter must end before the image is converted below, hence the inner scope.
            QPainter hp(&halo);
            hp.setRenderHint(QPainter::Antialiasing);
            hp.scale(dpr, dpr);
            QColor c(0x4F, 0x63, 0xFF);
            c.setAlphaF(0.75);
            hp.setPen(QPen(c, 4.5 * u));
            hp.drawEllipse(ring);
        }
        // Unpremultiplied, because blur writes the full colour next to a separate alpha.
        QImage plain = halo.convertToFormat(QImage::Format_ARGB32);
        blur(plain, 1.7 * u * dpr);
        plain.setDevicePixelRatio(dpr);
        p.drawImage(QRectF(0, 0, size, size), plain);
    }

    p.setPen(QPen(glow ? QColor(0xA3, 0xAF, 0xFF) : QColor(0x6F, 0x80, 0xFF), 1.4 * u));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);

    QRadialGradient face(QPointF(19.8 * u, 13 * u), 14 * u);
    face.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    face.setColorAt(0.5, QColor(0xF3, 0xF5, 0xFB));
    face.setColorAt(1, QColor(0xD9, 0xDF, 0xF0));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(box(6.4, 6.4, 23.2, 23.2));

    p.setBrush(QColor(0x1B, 0x21, 0x40));
    p.drawEllipse(box(14.3, 14.1, 4.2, 5.8));
    p.drawEllipse(box(20.3, 14.1, 4.2, 5.8));
    p.restore();
}

void BuddyMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.translate((width() - size_) / 2, (height() - size_) / 2);
    paint(p, size_, glow_);
}

}  // namespace vd::app
