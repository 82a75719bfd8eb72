#pragma once

// The screenshot tool's values: a captured picture, the annotations drawn on
// it with their colours, weights and tools, the grab points of a selected
// annotation, and the JSON form of an annotation (the only place they are
// stored). Geometry is in image points: origin top left, y downwards, one
// point = the image's pixel width ÷ its point width.

#include <QImage>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/ScreenshotMarkup/core/Geometry.hpp"
#include "platform/crypto/Uuid.hpp"

namespace vd::app::shots {

using Clock = std::chrono::system_clock;
using Uuid = crypto::Uuid;

// A captured picture. The pixels are at full resolution; pointSize is what
// they cover on screen.
struct Screenshot {
    Uuid id;
    QImage image;
    Size pointSize;
    std::optional<std::filesystem::path> sourceURL;  // the file a desktop tool saved it to
    Clock::time_point takenAt;

    // "Screenshot 2026-01-02 at 09.05.03", in the local time zone.
    std::string suggestedName() const;
};

enum class MarkupColor { red, gold, indigo, green, white, black };
inline constexpr std::array<MarkupColor, 6> kMarkupColors = {MarkupColor::red,    MarkupColor::gold,
                                                             MarkupColor::indigo, MarkupColor::green,
                                                             MarkupColor::white,  MarkupColor::black};
std::string_view rawValue(MarkupColor color);
std::optional<MarkupColor> markupColorFromRaw(std::string_view raw);
// 0xAARRGGBB, opaque.
std::uint32_t argb(MarkupColor color);

enum class MarkupWeight { thin = 0, regular = 1, bold = 2 };
inline constexpr std::array<MarkupWeight, 3> kMarkupWeights = {MarkupWeight::thin, MarkupWeight::regular,
                                                               MarkupWeight::bold};
std::optional<MarkupWeight> markupWeightFromRaw(long long raw);
double lineWidth(MarkupWeight weight);     // image points: 2.5, 4, 7
double noteFontSize(MarkupWeight weight);  // 13, 16, 22

enum class MarkupTool { select, arrow, line, rectangle, ellipse, highlight, pen, note, redact, crop };
inline constexpr std::array<MarkupTool, 10> kMarkupTools = {
    MarkupTool::select,    MarkupTool::arrow, MarkupTool::line, MarkupTool::rectangle, MarkupTool::ellipse,
    MarkupTool::highlight, MarkupTool::pen,   MarkupTool::note, MarkupTool::redact,    MarkupTool::crop};
std::string_view rawValue(MarkupTool tool);
std::optional<MarkupTool> markupToolFromRaw(std::string_view raw);
char toolKey(MarkupTool tool);
std::string_view toolLabel(MarkupTool tool);
// The icon's name in the design system's symbol set.
std::string_view toolSymbol(MarkupTool tool);

// A grab point of a selected markup: a point of a box outline (each of x
// and y −1 minimum edge, 0 middle, 1 maximum edge), or an end of an arrow
// or line.
struct MarkupHandle {
    enum class Kind { box, start, end };
    Kind kind = Kind::box;
    int x = 0;
    int y = 0;

    static constexpr MarkupHandle boxAt(int x, int y) { return {Kind::box, x, y}; }
    static constexpr MarkupHandle start() { return {Kind::start, 0, 0}; }
    static constexpr MarkupHandle end() { return {Kind::end, 0, 0}; }
    // The eight box handles clockwise from the top-left corner.
    static const std::array<MarkupHandle, 8> box;

    // Dragging this handle of RECT to P (a square with CONSTRAINED); the
    // result is standardized. start and end leave RECT unchanged.
    Rect resize(const Rect& rect, Point p, bool constrained) const;

    friend bool operator==(const MarkupHandle& a, const MarkupHandle& b) {
        return a.kind == b.kind && (a.kind != Kind::box || (a.x == b.x && a.y == b.y));
    }
};

// The shapes, each with its geometry.
struct ArrowShape {
    Point from, to;
    friend bool operator==(const ArrowShape&, const ArrowShape&) = default;
};
struct LineShape {
    Point from, to;
    friend bool operator==(const LineShape&, const LineShape&) = default;
};
struct RectangleShape {
    Rect rect;
    friend bool operator==(const RectangleShape&, const RectangleShape&) = default;
};
struct EllipseShape {
    Rect rect;
    friend bool operator==(const EllipseShape&, const EllipseShape&) = default;
};
struct HighlightShape {
    Rect rect;
    friend bool operator==(const HighlightShape&, const HighlightShape&) = default;
};
struct PenShape {
    std::vector<Point> points;
    friend bool operator==(const PenShape&, const PenShape&) = default;
};
struct NoteShape {
    Point origin;
    std::string text;
    friend bool operator==(const NoteShape&, const NoteShape&) = default;
};
struct RedactShape {
    Rect rect;
    friend bool operator==(const RedactShape&, const RedactShape&) = default;
};
using MarkupKind =
    std::variant<ArrowShape, LineShape, RectangleShape, EllipseShape, HighlightShape, PenShape, NoteShape, RedactShape>;
// "arrow", "line", "rectangle", "ellipse", "highlight", "pen", "note", "redact".
std::string_view kindName(const MarkupKind& kind);

struct HandlePoint {
    MarkupHandle handle;
    Point point;
};

struct Markup {
    Uuid id;
    MarkupKind kind;
    MarkupColor color = MarkupColor::red;
    MarkupWeight weight = MarkupWeight::regular;
    // How many times its weight's width and text size the mark is drawn
    // at: 1, except for a mark drawn on a shot shown far smaller than its
    // size (markScale()), which is as wide on screen as the toolbar says.
    double scale = 1;

    friend bool operator==(const Markup&, const Markup&) = default;

    // The weight's stroke width and note text size times scale.
    double lineWidth() const { return shots::lineWidth(weight) * scale; }
    double noteFontSize() const { return shots::noteFontSize(weight) * scale; }

    // The outline a selection is drawn around.
    Rect bounds() const;
    std::vector<HandlePoint> handles() const;
    bool contains(Point p, double tolerance) const;
    Markup offsetBy(double dx, double dy) const;
    Markup resized(const MarkupHandle& handle, Point p, bool constrained) const;
};

// A markup's JSON form failed to read (a missing or mistyped key, an
// unknown colour or weight, a kind object without exactly one case).
class MarkupFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON form: {"id","kind":{"<case>":{…}},"color","weight"}.
void to_json(nlohmann::json& j, const Markup& markup);
// Throws MarkupFormatError.
void from_json(const nlohmann::json& j, Markup& markup);

// A rectangle as [[x, y], [width, height]] and back; reading refuses what is
// not two pairs of finite numbers within the screenshot coordinate range.
nlohmann::json rectToJson(const Rect& rect);
Rect rectFromJson(const nlohmann::json& j);

// The scale of a new mark on a shot shown at VIEW_SCALE view points per
// image point: 1 while the shot is shown at half its size or more (so a
// shot that about fits the screen is marked as it always was), else as
// wide on screen as its weight says, in steps of a hundredth.
double markScale(double viewScale);
inline constexpr double kMaxMarkScale = 100;

// Coordinates beyond this are no screenshot's (a guard against absurd
// stored values reaching integer pixel arithmetic).
inline constexpr double kMaxCoordinate = 1.0e6;

}  // namespace vd::app::shots
