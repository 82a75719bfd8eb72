#pragma once

// Small values the screenshot tests build their cases from.

#include <QColor>
#include <QImage>

#include "app/ScreenshotMarkup/core/Markup.hpp"

namespace vd::app::shots::test {

inline QImage solidImage(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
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

}  // namespace vd::app::shots::test
