#pragma once

// Whether a disabled control is drawn as its enabled self faded as one
// piece: every pixel of DISABLED should be the same pixel of ENABLED at
// OPACITY over GROUND. Fading the parts one after the other lets a lower
// part show through an upper one and misses by far more than rounding.
// For test programs that render widgets.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vd::test {

// The largest miss, in levels of one colour channel (0…255), of DISABLED
// from ENABLED faded to OPACITY over GROUND; both images the same size.
inline int worstFadeMiss(const QImage& enabled, const QImage& disabled, double opacity, const QColor& ground) {
    int worst = 0;
    auto faded = [opacity](int shown, int behind) { return int(std::lround(opacity * shown + (1 - opacity) * behind)); };
    for (int y = 0; y < enabled.height(); ++y)
        for (int x = 0; x < enabled.width(); ++x) {
            const QRgb a = enabled.pixel(x, y), b = disabled.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(b) - faded(qRed(a), ground.red())),
                              std::abs(qGreen(b) - faded(qGreen(a), ground.green())),
                              std::abs(qBlue(b) - faded(qBlue(a), ground.blue()))});
        }
    return worst;
}

// WIDGET as it draws itself (and its children) over GROUND.
inline QImage renderedOver(QWidget& widget, const QColor& ground) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(ground);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace vd::test
