#pragma once

// Points, sizes and rectangles in screenshot image points (origin top left,
// y downwards). Rectangles keep the sign of their size as stored; the
// operations that need a proper rectangle standardize it first. The null
// rectangle (nothing inside, not even its origin) is what an empty
// intersection or an over-shrunk rectangle gives.

#include <limits>

namespace vd::app::shots {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect null() {
        const double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    static Rect spanning(Point a, Point b);

    bool isNull() const;
    bool isEmpty() const;  // null, or no width or no height
    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    Size size() const { return {width, height}; }

    // The same area with a non-negative width and height.
    Rect standardized() const;
    // Every edge moved inwards by DX and DY (outwards when negative); null
    // when the result has a negative size.
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    // Minimum edges inside, maximum edges outside.
    bool contains(Point p) const;
    bool intersects(const Rect& other) const { return !intersected(other).isNull(); }
    Rect intersected(const Rect& other) const;
    Rect united(const Rect& other) const;
    // The smallest rectangle with whole-number edges that holds this one.
    Rect integral() const;

    // Exact equality of the stored values (a negative size is not the same
    // rectangle as its standardized form).
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The distance from P to the closest point of the segment A–B.
double distanceToSegment(Point p, Point a, Point b);

}  // namespace vd::app::shots
