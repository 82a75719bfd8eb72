#pragma once

#include <QString>

#include "app/DesignSystem/Studio.hpp"

class QPainter;
class QPixmap;
class QRectF;
class QColor;

namespace vd::app {

// Images of the named symbols the design system shows ("checkmark", "xmark",
// "chevron.down", …). A symbol comes from the desktop's icon theme (its
// monochrome "-symbolic" form, tinted) or, where the theme has none, from the
// glyphs drawn for this program. Unknown names give no image.
bool hasSymbol(const QString& name);

// The symbol, tinted, in a square of side pointSize (device-independent
// pixels) at the given device pixel ratio; a null pixmap when unknown.
QPixmap symbolPixmap(const QString& name, double pointSize, Studio::Weight weight, const QColor& color,
                     double devicePixelRatio = 1.0);

// Draws the symbol centred in rect; returns false when there is no image.
bool drawSymbol(QPainter& painter, const QRectF& rect, const QString& name, double pointSize, Studio::Weight weight,
                const QColor& color);

}  // namespace vd::app
