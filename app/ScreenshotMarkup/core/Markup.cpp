/*
 * Turns annotation values into what the editor needs from them: names and styling numbers, hit
 * areas, grab points, moved or resized copies, and JSON. Tables indexed by enum value or variant
 * index supply the names, so their order must follow the declarations in the header. The geometry
 * methods visit the shape variant; moving and resizing work on a copy and leave the original as it
 * was. Reading JSON checks each value before it is used and reports a bad one by throwing
 * MarkupFormatError. No mutable state is shared between calls.
 */
#include "app/ScreenshotMarkup/core/Markup.hpp"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/ScreenshotMarkup/core/MarkupRenderer.hpp"
#include "app/ScreenshotMarkup/core/Overloaded.hpp"

namespace vd::app::shots {

using JsonValue = nlohmann::json;

// The capture time goes to Qt as whole milliseconds since the epoch, and Qt applies the local time
// zone. The quotes around "at" in the format are needed: unquoted, Qt would read the a as an am/pm
// marker and the t as the time zone.
std::string Screenshot::suggestedName() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(takenAt.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return "Screenshot " + local.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")).toStdString();
}

// ---- raw values

namespace {

// Indexed by MarkupColor, so the order must match the enum. These strings are also written into
// stored annotations: renaming one makes JSON that holds the old name fail to read.
constexpr std::array<std::string_view, 6> kColorNames = {"red", "gold", "indigo", "green", "white", "black"};

// One row per tool. raw is the name that markupToolFromRaw matches, while label is display text
// and may differ from it: the tool with raw name "redact" has the label "Blur" and the key 'b'.
struct ToolInfo {
    std::string_view raw;
    char key;
    std::string_view label;
    std::string_view symbol;
};
// Indexed by MarkupTool, so rows must stay in the enum's order. Keys must be lower case and
// unique, because MarkupCanvas::keyDown lowers the typed character and takes the first tool whose
// key matches.
constexpr std::array<ToolInfo, 10> kToolInfo = {{
    {"select", 'v', "Select", "cursorarrow"},
    {"arrow", 'a', "Arrow", "arrow.up.right"},
    {"line", 'l', "Line", "line.diagonal"},
    {"rectangle", 'r', "Box", "rectangle"},
    {"ellipse", 'o', "Circle", "circle"},
    {"highlight", 'h', "Highlight", "highlighter"},
    {"pen", 'p', "Draw", "scribble.variable"},
    {"note", 't', "Text", "character.cursor.ibeam"},
    {"redact", 'b', "Blur", "eye.slash"},
    {"crop", 'c', "Crop", "crop"},
}};

const ToolInfo& info(MarkupTool tool) { return kToolInfo[static_cast<std::size_t>(tool)]; }

}  // namespace

std::string_view rawValue(MarkupColor color) { return kColorNames[static_cast<std::size_t>(color)]; }

// Matches the exact, case-sensitive name: "red" gives a colour, "Red" gives nullopt, which
// from_json turns into an error.
std::optional<MarkupColor> markupColorFromRaw(std::string_view raw) {
    for (MarkupColor c : kMarkupColors) {
        if (rawValue(c) == raw) return c;
    }
    return std::nullopt;
}

std::uint32_t argb(MarkupColor color) {
    switch (color) {
        // The recording red, kept as it was drawn on captures: the record
        // button's fill was deepened for its white text, not for markups.
        case MarkupColor::red: return 0xFFE5484Du;
        case MarkupColor::gold: return DadezStyle::gold.dark;
        case MarkupColor::indigo: return 0xFF4F63FFu;
        case MarkupColor::green: return 0xFF2C9A73u;
        case MarkupColor::white: return 0xFFFFFFFFu;
        case MarkupColor::black: return 0xFF10131Au;
    }
    // Reached only by a value outside the enumerators, since the switch covers all six; it then
    // gives opaque black.
    return 0xFF000000u;
}

std::optional<MarkupWeight> markupWeightFromRaw(long long raw) {
    // The range is tested before the cast, so an integer from a file cannot become a MarkupWeight
    // without an enumerator: 2 gives bold, 3 and -1 give nullopt.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<MarkupWeight>(raw);
}

// The unscaled width. Markup::lineWidth() multiplies it by the mark's scale, so bounds and hit
// tests go through that method and not through this one.
double lineWidth(MarkupWeight weight) {
    switch (weight) {
        case MarkupWeight::thin: return 2.5;
        case MarkupWeight::regular: return 4.0;
        case MarkupWeight::bold: return 7.0;
    }
    return 4.0;
}

double noteFontSize(MarkupWeight weight) {
    switch (weight) {
        case MarkupWeight::thin: return 13;
        case MarkupWeight::regular: return 16;
        case MarkupWeight::bold: return 22;
    }
    return 16;
}

double markScale(double viewScale) {
    // Written as a negated comparison so that NaN, as well as zero and negative scales, takes the
    // plain scale of 1 and never reaches the division.
    if (!(viewScale > 0) || viewScale >= 0.5) return 1;
    // The inverse of the view scale, rounded to hundredths. At 0.25 it gives 4, so a 4-point
    // stroke is drawn 16 image points wide and shows as 4 on screen; 0.3 gives 3.33. A view scale
    // of 0.005 would give 200 and is held at 100, the largest scale from_json accepts.
    return std::min(std::round(100 / viewScale) / 100, kMaxMarkScale);
}

std::string_view rawValue(MarkupTool tool) { return info(tool).raw; }

std::optional<MarkupTool> markupToolFromRaw(std::string_view raw) {
    for (MarkupTool t : kMarkupTools) {
        if (info(t).raw == raw) return t;
    }
    return std::nullopt;
}

char toolKey(MarkupTool tool) { return info(tool).key; }
std::string_view toolLabel(MarkupTool tool) { return info(tool).label; }
std::string_view toolSymbol(MarkupTool tool) { return info(tool).symbol; }

// The position in the array is the variant index, so reordering MarkupKind means reordering this
// list, and the list and switch in from_json with it. The names are the case keys in the JSON
// form.
std::string_view kindName(const MarkupKind& kind) {
    static constexpr std::array<std::string_view, 8> names = {"arrow",     "line", "rectangle", "ellipse",
                                                              "highlight", "pen",  "note",      "redact"};
    return names[kind.index()];
}

// ---- geometry

const std::array<MarkupHandle, 8> MarkupHandle::box = {boxAt(-1, -1), boxAt(0, -1), boxAt(1, -1), boxAt(1, 0),
                                                       boxAt(1, 1),   boxAt(0, 1),  boxAt(-1, 1), boxAt(-1, 0)};

// Each box handle moves against a fixed anchor, the opposite edge or corner. For {10, 20, 100, 50}
// and the bottom-right handle the anchor is (10, 20); dragging to (60, 40) gives {10, 20, 50, 20}.
// Dragging past the anchor flips the rectangle instead of giving a negative size: (0, 10) gives
// {0, 10, 10, 10}.
Rect MarkupHandle::resize(const Rect& rect, Point p, bool constrained) const {
    if (kind != Kind::box) return rect;
    const Rect r = rect.standardized();
    const double ax = x == -1 ? r.maxX() : r.minX();
    const double ay = y == -1 ? r.maxY() : r.minY();
    // An edge handle changes one dimension only and returns before the square rule, so constrained
    // has no effect on it.
    if (x == 0) return {r.minX(), std::min(p.y, ay), r.width, std::abs(p.y - ay)};
    if (y == 0) return {std::min(p.x, ax), r.minY(), std::abs(p.x - ax), r.height};
    if (constrained) {
        // The longer side sets the square and each axis keeps its own direction. With the anchor
        // at (10, 20) and the pointer at (60, 40), s is 50 and the corner moves to (60, 70).
        const double s = std::max(std::abs(p.x - ax), std::abs(p.y - ay));
        p = {ax + (p.x - ax >= 0 ? s : -s), ay + (p.y - ay >= 0 ? s : -s)};
    }
    return {std::min(p.x, ax), std::min(p.y, ay), std::abs(p.x - ax), std::abs(p.y - ay)};
}

namespace {

// The point at the distance of P from ANCHOR in P's direction snapped to
// the nearest multiple of 45°.
Point snapped45(Point anchor, Point p) {
    // From (0, 0), the point (10, 3) lies at about 17°, which rounds to 0°, so the result is about
    // (10.44, 0): the length is kept, not the x position. A point equal to the anchor has length 0
    // and comes back as the anchor.
    const double step = std::numbers::pi / 4;
    const double theta = std::round(std::atan2(p.y - anchor.y, p.x - anchor.x) / step) * step;
    const double rho = std::hypot(p.x - anchor.x, p.y - anchor.y);
    return {anchor.x + rho * std::cos(theta), anchor.y + rho * std::sin(theta)};
}

// The pointer leads into the variant held by the caller and is valid only until that variant is
// given another shape. Arrow, line, pen and note have no box and give nullptr.
Rect* boxOf(MarkupKind& kind) {
    return std::visit(
        Overloaded{[](RectangleShape& s) -> Rect* { return &s.rect; }, [](EllipseShape& s) -> Rect* { return &s.rect; },
                   [](HighlightShape& s) -> Rect* { return &s.rect; }, [](RedactShape& s) -> Rect* { return &s.rect; },
                   [](auto&) -> Rect* { return nullptr; }},
        kind);
}

}  // namespace

Rect Markup::bounds() const {
    const double lw = lineWidth();
    // The padding of two stroke widths on each side gives a level or upright segment an area. A
    // regular line from (0, 10) to (50, 10) at scale 1 has the bounds {-8, 2, 66, 16}.
    auto segment = [lw](Point a, Point b) { return Rect::spanning(a, b).insetBy(-2 * lw, -2 * lw); };
    return std::visit(
        Overloaded{[&](const ArrowShape& s) { return segment(s.from, s.to); },
                   [&](const LineShape& s) { return segment(s.from, s.to); },
                   [&](const RectangleShape& s) { return s.rect.insetBy(-lw / 2, -lw / 2); },
                   [&](const EllipseShape& s) { return s.rect.insetBy(-lw / 2, -lw / 2); },
                   [&](const HighlightShape& s) { return s.rect; }, [&](const RedactShape& s) { return s.rect; },
                   [&](const PenShape& s) {
                       if (s.points.empty()) return Rect::null();
                       // The union starts from the first point as a zero-sized rectangle, so the
                       // origin of the image is not drawn into the bounds. A stroke of one point
                       // ends up as a square two stroke widths wide.
                       Rect r{s.points[0].x, s.points[0].y, 0, 0};
                       for (const Point& p : s.points) r = r.united({p.x, p.y, 0, 0});
                       return r.insetBy(-lw, -lw);
                   },
                   [&](const NoteShape& s) { return MarkupRenderer::noteRect(s.origin, s.text, weight, scale); }},
        kind);
}

// Arrows and lines give their two ends, box shapes the eight points in the order of
// MarkupHandle::box. Pen strokes and notes give an empty list, so they can be moved but offer
// nothing to resize by.
std::vector<HandlePoint> Markup::handles() const {
    std::vector<HandlePoint> out;
    auto ends = [&](Point from, Point to) {
        out.push_back({MarkupHandle::start(), from});
        out.push_back({MarkupHandle::end(), to});
    };
    auto box = [&](const Rect& stored) {
        // Standardized first so that a handle with x = -1 lies on the left edge even when the
        // stored width is negative: {100, 50, -40, 20} puts the top-left handle at (60, 50).
        const Rect r = stored.standardized();
        for (const MarkupHandle& h : MarkupHandle::box) {
            const double x = h.x < 0 ? r.minX() : h.x > 0 ? r.maxX() : r.midX();
            const double y = h.y < 0 ? r.minY() : h.y > 0 ? r.maxY() : r.midY();
            out.push_back({h, {x, y}});
        }
    };
    std::visit(
        Overloaded{[&](const ArrowShape& s) { ends(s.from, s.to); }, [&](const LineShape& s) { ends(s.from, s.to); },
                   [&](const RectangleShape& s) { box(s.rect); }, [&](const EllipseShape& s) { box(s.rect); },
                   [&](const HighlightShape& s) { box(s.rect); }, [&](const RedactShape& s) { box(s.rect); },
                   [](const PenShape&) {}, [](const NoteShape&) {}},
        kind);
    return out;
}

bool Markup::contains(Point p, double tolerance) const {
    // Half the stroke is added because the geometry runs along the middle of the stroke.
    // Highlight, redact and note have no such line and use the tolerance alone.
    const double r = tolerance + lineWidth() / 2;
    return std::visit(
        Overloaded{[&](const ArrowShape& s) { return distanceToSegment(p, s.from, s.to) <= r; },
                   [&](const LineShape& s) { return distanceToSegment(p, s.from, s.to) <= r; },
                   [&](const RectangleShape& s) {
                       // Only a band around the outline counts, so a click in the middle of a box
                       // can reach a mark beneath it. With r = 8, a box 12 wide has no inner
                       // rectangle left, and its whole grown area counts instead.
                       const Rect inner = s.rect.insetBy(r, r);
                       if (inner.isNull()) return s.rect.insetBy(-r, -r).contains(p);
                       return s.rect.insetBy(-r, -r).contains(p) && !inner.contains(p);
                   },
                   [&](const EllipseShape& s) {
                       const Rect e = s.rect.standardized();
                       // Both sizes are divisors below, so an ellipse without width or height is
                       // never hit.
                       if (!(e.width > 0 && e.height > 0)) return false;
                       // q is the distance from the centre measured in radii: 0 at the centre, 1
                       // on the outline.
                       const double q = std::hypot((p.x - e.midX()) / (e.width / 2), (p.y - e.midY()) / (e.height / 2));
                       // Turns r into the same unit by the shorter radius. For a 200 by 100
                       // ellipse and r = 8 the band is 0.16, which is 8 points at the top but 16
                       // at the sides. The floor of 1 keeps the divisor from getting tiny.
                       return std::abs(q - 1) <= r / std::max(std::min(e.width, e.height) / 2, 1.0);
                   },
                   [&](const HighlightShape& s) { return s.rect.insetBy(-tolerance, -tolerance).contains(p); },
                   [&](const RedactShape& s) { return s.rect.insetBy(-tolerance, -tolerance).contains(p); },
                   [&](const PenShape& s) {
                       if (s.points.empty()) return false;
                       // A single point forms no segment, so the loop below would never test it.
                       if (s.points.size() == 1) return std::hypot(p.x - s.points[0].x, p.y - s.points[0].y) <= r;
                       for (std::size_t i = 1; i < s.points.size(); ++i) {
                           if (distanceToSegment(p, s.points[i - 1], s.points[i]) <= r) return true;
                       }
                       return false;
                   },
                   [&](const NoteShape&) { return bounds().insetBy(-tolerance, -tolerance).contains(p); }},
        kind);
}

// The copy keeps its id, which is how the canvas finds the mark again in the list. The last,
// generic case covers the shapes with a rect member; a new shape without one needs its own case
// here.
Markup Markup::offsetBy(double dx, double dy) const {
    Markup m = *this;
    auto move = [dx, dy](Point& p) { p = {p.x + dx, p.y + dy}; };
    std::visit(
        Overloaded{[&](ArrowShape& s) { move(s.from), move(s.to); }, [&](LineShape& s) { move(s.from), move(s.to); },
                   [&](PenShape& s) { std::for_each(s.points.begin(), s.points.end(), move); },
                   [&](NoteShape& s) { move(s.origin); }, [&](auto& s) { s.rect = s.rect.offsetBy(dx, dy); }},
        m.kind);
    return m;
}

Markup Markup::resized(const MarkupHandle& handle, Point p, bool constrained) const {
    Markup m = *this;
    auto drag = [&](Point& from, Point& to) {
        // The end that is not dragged serves as the anchor for the 45° snapping, so it stays in
        // place.
        if (handle.kind == MarkupHandle::Kind::end) to = constrained ? snapped45(from, p) : p;
        if (handle.kind == MarkupHandle::Kind::start) from = constrained ? snapped45(to, p) : p;
    };
    std::visit(
        Overloaded{[&](ArrowShape& s) { drag(s.from, s.to); }, [&](LineShape& s) { drag(s.from, s.to); }, [](auto&) {}},
        m.kind);
    // A handle of the wrong kind for the shape, such as a box handle on an arrow, falls through
    // both steps and yields an unchanged copy.
    if (Rect* r = boxOf(m.kind); r && handle.kind == MarkupHandle::Kind::box) *r = handle.resize(*r, p, constrained);
    return m;
}

// ---- JSON

namespace {

[[noreturn]] void fail(const std::string& what) { throw MarkupFormatError(what); }

// Returns a reference into object, which must outlive it. A value that is not an object is
// reported apart from a missing key.
const JsonValue& member(const JsonValue& object, const char* key) {
    if (!object.is_object()) fail(std::string("expected an object holding \"") + key + "\"");
    auto it = object.find(key);
    if (it == object.end()) fail(std::string("key \"") + key + "\" not found");
    return *it;
}

double coordinate(const JsonValue& j) {
    if (!j.is_number()) fail("expected a number");
    const double v = j.get<double>();
    // The limit is inclusive and applies to both signs. Integers and fractions are both accepted
    // by the number test above.
    if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate) fail("coordinate out of range");
    return v;
}

JsonValue pointToJson(Point p) { return JsonValue::array({p.x, p.y}); }

Point pointFromJson(const JsonValue& j) {
    if (!j.is_array() || j.size() != 2) fail("a point must be an array of two numbers");
    return {coordinate(j[0]), coordinate(j[1])};
}

std::string textFromJson(const JsonValue& j) {
    if (!j.is_string()) fail("expected a string");
    return j.get<std::string>();
}

}  // namespace

JsonValue rectToJson(const Rect& rect) {
    // Written as stored, sign of the size included, so that a rectangle compares equal after being
    // written and read back.
    return JsonValue::array({JsonValue::array({rect.x, rect.y}), JsonValue::array({rect.width, rect.height})});
}

Rect rectFromJson(const JsonValue& j) {
    if (!j.is_array() || j.size() != 2) fail("a rectangle must be an array of a point and a size");
    const Point origin = pointFromJson(j[0]);
    // The size passes the same checks as a point, so a negative width or height is accepted and
    // kept.
    const Point size = pointFromJson(j[1]);
    return {origin.x, origin.y, size.x, size.y};
}

// The shape becomes an object with a single key, its case name: a two-point pen stroke gives
// "kind":{"pen":{"_0":[[1.0,2.0],[3.0,4.0]]}}. Shapes with one value store it under "_0", the
// others under the names of their fields; from_json expects exactly these keys.
void to_json(JsonValue& j, const Markup& markup) {
    JsonValue payload = JsonValue::object();
    std::visit(Overloaded{[&](const ArrowShape& s) {
                              payload["from"] = pointToJson(s.from);
                              payload["to"] = pointToJson(s.to);
                          },
                          [&](const LineShape& s) {
                              payload["from"] = pointToJson(s.from);
                              payload["to"] = pointToJson(s.to);
                          },
                          [&](const PenShape& s) {
                              JsonValue points = JsonValue::array();
                              for (const Point& p : s.points) points.push_back(pointToJson(p));
                              payload["_0"] = std::move(points);
                          },
                          [&](const NoteShape& s) {
                              payload["origin"] = pointToJson(s.origin);
                              payload["text"] = s.text;
                          },
                          [&](const auto& s) { payload["_0"] = rectToJson(s.rect); }},
               markup.kind);
    JsonValue kind = JsonValue::object();
    kind[std::string(kindName(markup.kind))] = std::move(payload);
    j = JsonValue::object();
    j["id"] = markup.id.uuidString();
    j["kind"] = std::move(kind);
    j["color"] = std::string(rawValue(markup.color));
    j["weight"] = static_cast<int>(markup.weight);
    // Only a mark drawn on a shot shown far smaller than its size has one:
    // every other mark keeps the four keys it always had.
    if (markup.scale != 1) j["scale"] = markup.scale;
}

// The target is assigned only in the last statement, so a throw on the way leaves markup as it
// was.
void from_json(const JsonValue& j, Markup& markup) {
    const auto id = Uuid::parse(textFromJson(member(j, "id")));
    if (!id) fail("\"id\" is not a UUID");

    const JsonValue& kind = member(j, "kind");
    if (!kind.is_object()) fail("\"kind\" must be an object");
    static constexpr std::array<std::string_view, 8> cases = {"arrow",     "line", "rectangle", "ellipse",
                                                              "highlight", "pen",  "note",      "redact"};
    std::size_t found = cases.size();
    int count = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Only known case names are counted. An unknown key beside a known one is ignored, while
        // an unknown key alone leaves the count at 0 and is refused.
        if (kind.contains(std::string(cases[i]))) {
            found = i;
            ++count;
        }
    }
    // Past this check found is a valid index; without it, an empty kind object would index past
    // the end of cases.
    if (count != 1) fail("Invalid number of keys found, expected one.");
    const JsonValue& payload = kind.at(std::string(cases[found]));
    if (!payload.is_object()) fail("a kind's payload must be an object");

    MarkupKind shape;
    // The numbers are positions in cases, so the two must change together; default stands for
    // index 7, the redaction.
    switch (found) {
        case 0: shape = ArrowShape{pointFromJson(member(payload, "from")), pointFromJson(member(payload, "to"))}; break;
        case 1: shape = LineShape{pointFromJson(member(payload, "from")), pointFromJson(member(payload, "to"))}; break;
        case 2: shape = RectangleShape{rectFromJson(member(payload, "_0"))}; break;
        case 3: shape = EllipseShape{rectFromJson(member(payload, "_0"))}; break;
        case 4: shape = HighlightShape{rectFromJson(member(payload, "_0"))}; break;
        case 5: {
            const JsonValue& points = member(payload, "_0");
            if (!points.is_array()) fail("a pen stroke must be an array of points");
            PenShape pen;
            pen.points.reserve(points.size());
            // An empty array is accepted and gives a stroke without points, which has null bounds
            // and is never hit.
            for (const JsonValue& p : points) pen.points.push_back(pointFromJson(p));
            shape = std::move(pen);
            break;
        }
        case 6:
            shape = NoteShape{pointFromJson(member(payload, "origin")), textFromJson(member(payload, "text"))};
            break;
        default: shape = RedactShape{rectFromJson(member(payload, "_0"))}; break;
    }

    const auto color = markupColorFromRaw(textFromJson(member(j, "color")));
    if (!color) fail("unknown colour");
    const JsonValue& weightJson = member(j, "weight");
    // A fraction is refused even when its value is whole: 1 reads as regular, 1.0 is an error.
    if (!weightJson.is_number_integer()) fail("\"weight\" must be an integer");
    const auto weight = markupWeightFromRaw(weightJson.get<long long>());
    if (!weight) fail("unknown weight");

    double scale = 1;
    // A missing scale means 1, matching to_json, which leaves the key out for that value.
    if (const auto it = j.find("scale"); it != j.end()) {
        if (!it->is_number()) fail("\"scale\" must be a number");
        scale = it->get<double>();
        if (!std::isfinite(scale) || scale < 1 || scale > kMaxMarkScale) fail("\"scale\" out of range");
    }

    markup = Markup{*id, std::move(shape), *color, *weight, scale};
}

}  // namespace vd::app::shots
