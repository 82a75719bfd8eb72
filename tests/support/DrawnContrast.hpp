#pragma once

// The contrast of a widget's text as it is drawn in its window: the window
// is grabbed and the pixels of the widget's contents measured (Contrast.hpp).
// For test programs that run widgets.

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "tests/support/Contrast.hpp"

namespace vd::test {

inline double drawnTextContrast(QWidget* text) {
    QWidget* window = text->window();
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside = text->contentsRect();
    const QPoint at = text->mapTo(window, inside.topLeft());
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < inside.height(); ++y)
        for (int x = 0; x < inside.width(); ++x)
            if (image.valid(at.x() + x, at.y() + y)) pixels.push_back(image.pixel(at.x() + x, at.y() + y));
    return drawnContrast(pixels);
}

}  // namespace vd::test
