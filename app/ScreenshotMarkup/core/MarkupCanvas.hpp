#pragma once

// What the markup canvas does with the pointer and the keys, apart from
// drawing: the mapping between the canvas's view points and image points,
// the drags that draw, move, resize and crop, hit-testing, note editing in
// place, the tool and nudge keys, and the hint line. The widget feeds it
// events and paints what it says; tests drive it without a display.

#include <QString>

#include <optional>
#include <string>
#include <variant>

#include "app/ScreenshotMarkup/core/ScreenshotEditorModel.hpp"

namespace vd::app::shots {

class MarkupCanvas {
public:
    static constexpr double kMargin = 28;
    static constexpr double kHandleReach = 9;
    static constexpr double kHitTolerance = 6;

    explicit MarkupCanvas(ScreenshotEditorModel& model) : model_(model) {}

    ScreenshotEditorModel& model() { return model_; }
    const ScreenshotEditorModel& model() const { return model_; }

    // The canvas's size in view points.
    void setBounds(Size size) { bounds_ = size; }
    // The part of the image shown: all of it while cropping, else the crop.
    Rect viewport() const;
    // Where that part is drawn, fitted (never enlarged) and centred.
    Rect imageRect() const;
    double scale() const;
    Point toView(Point imagePoint) const;
    Rect toView(const Rect& imageRect) const;
    Point toImage(Point viewPoint) const;

    // The crop rectangle: the model's crop, else the whole image.
    Rect cropRect() const;

    // Pointer events in view points. CLICKS: the click count of the press.
    void mouseDown(Point p, int clicks = 1);
    void mouseDragged(Point p, bool shift);
    void mouseUp();
    // A key without Control, Alt or Meta: TEXT is its text, KEY one of the
    // named keys below. True when the canvas used it.
    enum class Key { other, returnKey, escape, backspace, deleteForward, left, right, up, down };
    bool keyDown(Key key, const QString& text, bool shift);

    // The shape being drawn (not yet in the model).
    const std::optional<Markup>& draft() const { return draft_; }
    // The markup under an image point (topmost first; only notes with the
    // note tool).
    std::optional<Uuid> hit(Point imagePoint) const;
    std::optional<MarkupHandle> handleAt(const Markup& markup, Point viewPoint) const;
    std::optional<MarkupHandle> cropHandleAt(Point viewPoint) const;

    // Note editing in place. The widget shows an editor over the note while
    // editingNote() is set and reports its text.
    const std::optional<Uuid>& editingNote() const { return model_.editingNote(); }
    void beginNoteEditing(const Uuid& id, bool isNew);
    void noteTextChanged(const std::string& text);
    void endNoteEditing();
    // The note text the editor starts with.
    std::string noteText() const;

    static bool isSubstantial(const Markup& markup);
    QString hintText() const;

private:
    struct Draw {
        Point origin;
    };
    struct Move {
        Point anchor;
    };
    struct Resize {
        Markup original;
        MarkupHandle handle;
    };
    struct CropNew {
        Point origin;
    };
    struct CropResize {
        Rect original;
        MarkupHandle handle;
    };
    struct CropMove {
        Rect original;
        Point start;
    };
    using Drag = std::variant<Draw, Move, Resize, CropNew, CropResize, CropMove>;

    Point clampIntoImage(Point p) const;
    void setCropFrom(Rect r);
    MarkupColor drawColor() const;
    MarkupKind kindFor(MarkupTool tool, Point o, Point t) const;
    std::optional<MarkupHandle> nearest(const std::vector<HandlePoint>& handles, Point viewPoint) const;

    ScreenshotEditorModel& model_;
    Size bounds_;
    std::optional<Markup> draft_;
    std::optional<Drag> drag_;
};

}  // namespace vd::app::shots
