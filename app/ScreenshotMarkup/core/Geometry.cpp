/*
 * Rectangle arithmetic on doubles, plus the distance from a point to a segment. A rectangle with
 * an infinite origin is null, meaning no rectangle at all, while an empty one may still have a
 * place. Sizes may be negative, so the operations go through the min and max edges, and most test
 * for null first because arithmetic on infinities can yield NaN.
 */
#include "app/ScreenshotMarkup/core/Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vd::app::shots {

Rect Rect::spanning(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

bool Rect::isNull() const { return std::isinf(x) || std::isinf(y); }

bool Rect::isEmpty() const { return isNull() || width == 0 || height == 0; }

double Rect::minX() const { return width < 0 ? x + width : x; }
double Rect::maxX() const { return width < 0 ? x : x + width; }
double Rect::minY() const { return height < 0 ? y + height : y; }
double Rect::maxY() const { return height < 0 ? y : y + height; }

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return {minX(), minY(), std::abs(width), std::abs(height)};
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    const Rect s = standardized();
    const Rect r{s.x + dx, s.y + dy, s.width - 2 * dx, s.height - 2 * dy};
    // A width of 10 inset by 5 leaves a valid zero width; inset by 6 it would be -2, hence null.
    // Negative insets grow the rectangle.
    if (r.width < 0 || r.height < 0) return null();
    return r;
}

bool Rect::contains(Point p) const {
    if (isNull()) return false;
    // Half-open: the min edges are inside, the max edges outside, so adjoining rectangles never
    // both contain a point on their shared edge.
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

Rect Rect::intersected(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Strict comparison: rectangles that merely touch give a zero-size result that is empty but
    // not null.
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::united(const Rect& other) const {
    // Null adds nothing, but an empty rectangle with a place still stretches the union.
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    return {x0, y0, std::max(maxX(), other.maxX()) - x0, std::max(maxY(), other.maxY()) - y0};
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    const double x0 = std::floor(minX());
    const double y0 = std::floor(minY());
    // Rounds edges outward, not the size: x 0.5 with width 1 becomes 0 to 2.
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

double distanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // Coinciding ends would otherwise divide by zero below.
    if (length2 <= 0) return std::hypot(p.x - a.x, p.y - a.y);
    // Clamping keeps the nearest point on the segment: for (0,0) to (10,0) and p (13,4), 1.3
    // becomes 1 and the distance is 5.
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace vd::app::shots
