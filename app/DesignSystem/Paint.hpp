#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <Qt>

#include <functional>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QPainter;
class QPainterPath;
class QWidget;

namespace vd::app::paint {

// A rounded rectangle (radius clamped to half the shorter side).
QPainterPath rounded(const QRectF& rect, double radius);
void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& color);
// A border drawn inside the shape's edge (the line's outer edge on it).
void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& color, double width = 1.0,
                  bool dashed = false);
void fillEllipse(QPainter& p, const QRectF& rect, const QColor& color);
void strokeEllipseInside(QPainter& p, const QRectF& rect, const QColor& color, double width);

// One line of text, elided at the tail when it does not fit.
void drawLine(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, bool strikeOut = false);
double textWidth(const QFont& font, const QString& text);
double lineHeight(const QFont& font);

// Paints what DRAW paints onto WIDGET's area as one layer faded to OPACITY,
// so a label fades with its fill instead of letting the fill show through it
// (a disabled filled button). At full opacity DRAW paints directly.
void paintFaded(QPainter& p, const QWidget* widget, double opacity, const std::function<void(QPainter&)>& draw);

// Marks a widget that shows its own pointing-hand cursor: the app-wide
// pointer cursor leaves it and what lies inside it alone.
void markOwnsCursor(QWidget* widget);
bool ownsCursor(const QWidget* widget);
// Pointing hand while enabled, the inherited cursor otherwise.
void handWhileEnabled(QWidget* widget);

// Clips painting to the rounded shape of the nearest ancestor that clips its
// content (it carries the "vdClipRadius" property), e.g. rows that run edge
// to edge in a rounded list.
void clipToRoundedAncestor(QPainter& p, const QWidget* widget);

// A 1-point rounded border drawn over everything inside host (so rows that
// run edge to edge do not cover it); it follows the host's size and lets the
// pointer through.
void overlayBorder(QWidget* host, double radius, AdaptiveColor color);

}  // namespace vd::app::paint
