/*
 * Translates mouse and key input on the screenshot view into changes of the editor model. A press
 * picks a drag kind from the current tool, moves update the model or an unfinished draft, and the
 * release completes the drag. Positions arrive in view coordinates and are converted to image
 * points through the layout given by imageRect() and scale(). Crop, move and resize drags open a
 * model gesture on the press and close it on the release, while a note's gesture stays open until
 * its editing ends. A newly drawn shape stays in draft_ and enters the model only if it is large
 * enough.
 */
#include "app/ScreenshotMarkup/core/MarkupCanvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ScreenshotMarkup/core/Overloaded.hpp"

namespace vd::app::shots {

namespace {

// In image points, the unit of all mark geometry, not in the pixels of the picture.
Rect wholeImage(const ScreenshotEditorModel& model) {
    return {0, 0, model.shot().pointSize.width, model.shot().pointSize.height};
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace gives an empty string, which endNoteEditing and isSubstantial
    // treat as no note at all.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

Rect MarkupCanvas::viewport() const {
    // The crop tool shows the whole image so that the frame can be widened again; with other tools
    // the view shows only the cropped part. Switching to or from the crop tool therefore changes
    // every conversion below when a crop is set.
    if (model_.tool() != MarkupTool::crop && model_.crop()) return model_.crop()->standardized();
    return wholeImage(model_);
}

Rect MarkupCanvas::imageRect() const {
    const Rect v = viewport();
    const Rect inset = Rect{0, 0, bounds_.width, bounds_.height}.insetBy(kMargin, kMargin);
    // With no room left inside the margins, or nothing to show, the result is a zero rectangle,
    // which makes scale() 0. The negated tests also catch NaN.
    if (!(v.width > 0) || !(v.height > 0) || inset.isNull() || !(inset.width > 0) || !(inset.height > 0)) {
        return {0, 0, 0, 0};
    }
    // The tighter side decides and the cap of 1 means a small shot is not enlarged. A 2000 by 1000
    // viewport in a 1000 by 800 inset gets min(0.5, 0.8, 1) = 0.5 and is laid out 1000 by 500.
    const double factor = std::min({inset.width / v.width, inset.height / v.height, 1.0});
    const double w = v.width * factor;
    const double h = v.height * factor;
    return Rect{bounds_.width / 2 - w / 2, bounds_.height / 2 - h / 2, w, h}.integral();
}

// Taken from the rounded rectangle and not from the factor in imageRect(), so that marks line up
// with the image as it is laid out. The floor of 1 avoids dividing by a zero width.
double MarkupCanvas::scale() const { return imageRect().width / std::max(viewport().width, 1.0); }

Point MarkupCanvas::toView(Point p) const {
    const Rect r = imageRect();
    const Rect v = viewport();
    const double s = scale();
    return {r.x + s * (p.x - v.x), r.y + s * (p.y - v.y)};
}

// A negative width or height keeps its sign, as only the origin and the size are scaled.
Rect MarkupCanvas::toView(const Rect& rect) const {
    const Point o = toView(Point{rect.x, rect.y});
    return {o.x, o.y, rect.width * scale(), rect.height * scale()};
}

Point MarkupCanvas::toImage(Point p) const {
    const Rect r = imageRect();
    const Rect v = viewport();
    // The floor keeps the division finite when there is no room and scale() is 0. At or above it
    // this undoes toView: with the image at (20, 30), scale 0.5 and the viewport starting at (100,
    // 0), the view point (70, 80) becomes (200, 100).
    const double s = std::max(scale(), 0.01);
    return {v.x + (p.x - r.x) / s, v.y + (p.y - r.y) / s};
}

Rect MarkupCanvas::cropRect() const { return model_.crop() ? *model_.crop() : wholeImage(model_); }

std::optional<Uuid> MarkupCanvas::hit(Point q) const {
    // The tolerance is set in view units and converted, so the reach on screen stays the same: at
    // scale 0.5 it is twice as many image points.
    const double tolerance = kHitTolerance / std::max(scale(), 0.01);
    const auto& markups = model_.markups();
    // Walks from the back, so of overlapping marks the one latest in the list wins.
    for (auto it = markups.rbegin(); it != markups.rend(); ++it) {
        // With the note tool only existing notes can be hit; a click on an arrow or a box starts a
        // new note there.
        if (model_.tool() == MarkupTool::note && !std::holds_alternative<NoteShape>(it->kind)) continue;
        if (it->contains(q, tolerance)) return it->id;
    }
    return std::nullopt;
}

std::optional<MarkupHandle> MarkupCanvas::nearest(const std::vector<HandlePoint>& handles, Point p) const {
    std::optional<MarkupHandle> best;
    double bestDistance = kHandleReach;
    for (const auto& h : handles) {
        const Point v = toView(h.point);
        // Measured in view units, so the reach of a handle does not shrink with a scaled-down
        // image.
        const double d = std::hypot(v.x - p.x, v.y - p.y);
        // The test for an empty best lets a handle at exactly kHandleReach count. On a tie the
        // earlier handle stays, so when a tiny box has all its handles in one spot its top-left
        // corner is taken.
        if (d <= kHandleReach && (!best || d < bestDistance)) {
            best = h.handle;
            bestDistance = d;
        }
    }
    return best;
}

std::optional<MarkupHandle> MarkupCanvas::handleAt(const Markup& markup, Point p) const {
    return nearest(markup.handles(), p);
}

std::optional<MarkupHandle> MarkupCanvas::cropHandleAt(Point p) const {
    // A temporary rectangle mark, never added to the model, lends the crop frame the eight handles
    // of a box. Without a crop these sit on the edges of the whole image.
    const Markup frame{Uuid(), RectangleShape{cropRect()}, MarkupColor::red, MarkupWeight::regular};
    return nearest(frame.handles(), p);
}

Point MarkupCanvas::clampIntoImage(Point p) const {
    const Size size = model_.shot().pointSize;
    // The far edges are included, so a drag beyond the image can still reach its full width and
    // height.
    return {std::clamp(p.x, 0.0, size.width), std::clamp(p.y, 0.0, size.height)};
}

MarkupColor MarkupCanvas::drawColor() const {
    // A red highlighter would hide the text under it: it marks in gold.
    if (model_.tool() == MarkupTool::highlight && model_.color() == MarkupColor::red) return MarkupColor::gold;
    return model_.color();
}

MarkupKind MarkupCanvas::kindFor(MarkupTool tool, Point o, Point t) const {
    switch (tool) {
        case MarkupTool::arrow: return ArrowShape{o, t};
        case MarkupTool::line: return LineShape{o, t};
        case MarkupTool::rectangle: return RectangleShape{Rect::spanning(o, t)};
        case MarkupTool::ellipse: return EllipseShape{Rect::spanning(o, t)};
        case MarkupTool::highlight: return HighlightShape{Rect::spanning(o, t)};
        case MarkupTool::redact: return RedactShape{Rect::spanning(o, t)};
        // A pen stroke starts with its first point only and t is ignored; mouseDragged appends the
        // rest.
        default: return PenShape{{o}};
    }
}

// The order of the checks matters: an open note takes the click first, then the crop, note and
// select tools have their own handling, and what remains draws. All but drawing and new notes
// accept presses outside the image, where handles and crop drags can begin.
void MarkupCanvas::mouseDown(Point p, int clicks) {
    // The click that ends typing does nothing else, so it neither starts a second note nor selects
    // a mark.
    if (model_.editingNote()) {
        endNoteEditing();
        model_.setTool(MarkupTool::select);
        return;
    }
    const Point q = toImage(p);
    const bool inside = imageRect().contains(p);
    const MarkupTool tool = model_.tool();
    if (tool == MarkupTool::crop) {
        // Opened for any press with the crop tool; mouseUp ends or cancels it, since each branch
        // below sets drag_.
        model_.beginGesture();
        if (const auto h = cropHandleAt(p)) {
            drag_ = CropResize{cropRect(), *h};
        } else if (model_.crop() && toView(cropRect()).contains(p)) {
            // Without a crop the frame is the whole image, which cannot
            // move: a drag inside it chooses what to keep.
            drag_ = CropMove{cropRect(), q};
        } else {
            // A press outside the image starts the new frame at the nearest edge.
            drag_ = CropNew{clampIntoImage(q)};
        }
        return;
    }
    if (tool == MarkupTool::note) {
        if (const auto id = hit(q)) {
            // The false leaves it to beginNoteEditing to open the gesture; a new note opens its
            // own below.
            beginNoteEditing(*id, false);
            return;
        }
        if (!inside) return;
        const double k = markScale(scale());
        const double f = noteFontSize(model_.weight()) * k;
        // The origin is offset up and to the left so that the text begins about where the click
        // was. At regular weight and k = 1 it lies 4 left of and 2 + 9.6 = 11.6 above the click;
        // at k = 4 the offsets are 16 and 46.4.
        Markup note{Uuid::random(), NoteShape{{q.x - 4 * k, q.y - 2 * k - 0.6 * f}, ""}, model_.color(),
                    model_.weight(), k};
        // Begins before the note is inserted, so the insertion and the typing belong to one
        // gesture, which endNoteEditing closes.
        model_.beginGesture();
        auto markups = model_.markups();
        markups.push_back(note);
        model_.setMarkups(std::move(markups));
        beginNoteEditing(note.id, true);
        return;
    }
    if (tool == MarkupTool::select) {
        // Handles of the selected mark come before the hit test, so one that lies over another
        // mark still resizes the selection.
        if (const Markup* selected = model_.selected()) {
            if (const auto h = handleAt(*selected, p)) {
                model_.beginGesture();
                // Keeps a copy of the mark as it was at the press, from which each move of the
                // drag is computed.
                drag_ = Resize{*selected, *h};
                return;
            }
        }
        const auto id = hit(q);
        if (!id) {
            model_.setSelection(std::nullopt);
            return;
        }
        const auto& markups = model_.markups();
        const auto it = std::find_if(markups.begin(), markups.end(), [&](const Markup& m) { return m.id == *id; });
        if (clicks == 2 && it != markups.end() && std::holds_alternative<NoteShape>(it->kind)) {
            beginNoteEditing(*id, false);
            return;
        }
        // The gesture opens even for a plain click, as drag_ is now set and mouseUp will end it.
        model_.setSelection(*id);
        model_.beginGesture();
        drag_ = Move{q};
        return;
    }
    if (!inside) return;
    drag_ = Draw{q};
    // The draft gets its id and scale here and keeps both for the whole drag, while shape, colour
    // and weight can still change. No gesture is opened, since the model is not touched before the
    // release.
    draft_ = Markup{Uuid::random(), kindFor(tool, q, q), drawColor(), model_.weight(), markScale(scale())};
}

void MarkupCanvas::setCropFrom(Rect r) {
    const Rect whole = wholeImage(model_);
    // The part outside the shot is cut off: on an 800 by 600 shot, {700, 500, 200, 200} is kept as
    // {700, 500, 100, 100}.
    const Rect kept = r.standardized().intersected(whole);
    // A frame under one point or equal to the whole image is stored as no crop. That keeps
    // mouseDown's rule true, by which an existing crop is smaller than the image and can be moved.
    if (kept.isNull() || kept.width < 1 || kept.height < 1 || kept == whole) {
        model_.setCrop(std::nullopt);
    } else {
        model_.setCrop(kept);
    }
}

void MarkupCanvas::mouseDragged(Point p, bool shift) {
    if (!drag_) return;
    const Point q = toImage(p);
    std::visit(
        Overloaded{[&](const Draw& d) {
                       if (!draft_) return;
                       if (auto* pen = std::get_if<PenShape>(&draft_->kind)) {
                           // Points closer than 0.75 image points to the last one are dropped,
                           // which keeps a slow stroke from filling up with nearly equal points.
                           if (!pen->points.empty() &&
                               std::hypot(q.x - pen->points.back().x, q.y - pen->points.back().y) < 0.75) {
                               return;
                           }
                           pen->points.push_back(q);
                           return;
                       }
                       // Read again on each move, so a tool changed during the drag changes the
                       // draft's shape. A pen draft has already returned above and stays a pen
                       // stroke.
                       const MarkupTool tool = model_.tool();
                       Point t = q;
                       if (shift) {
                           if (tool == MarkupTool::arrow || tool == MarkupTool::line) {
                               // The same 45° snapping that Markup::resized applies when an end is
                               // dragged later.
                               const double step = std::numbers::pi / 4;
                               const double theta =
                                   std::round(std::atan2(q.y - d.origin.y, q.x - d.origin.x) / step) * step;
                               const double rho = std::hypot(q.x - d.origin.x, q.y - d.origin.y);
                               t = {d.origin.x + rho * std::cos(theta), d.origin.y + rho * std::sin(theta)};
                           } else {
                               // The longer side sets the square in the direction of the drag:
                               // from (10, 10) to (40, -10), m is 30 and the corner becomes (40,
                               // -20).
                               const double m = std::max(std::abs(q.x - d.origin.x), std::abs(q.y - d.origin.y));
                               t = {d.origin.x + (q.x - d.origin.x >= 0 ? m : -m),
                                    d.origin.y + (q.y - d.origin.y >= 0 ? m : -m)};
                           }
                       }
                       if (tool == MarkupTool::select || tool == MarkupTool::note || tool == MarkupTool::crop) {
                           // These tools draw no shape, so the draft is dropped; later moves and
                           // the release then find none and add nothing.
                           draft_.reset();
                           return;
                       }
                       draft_->kind = kindFor(tool, d.origin, t);
                       draft_->color = drawColor();
                       draft_->weight = model_.weight();
                   },
                   [&](Move& m) {
                       if (!model_.selection()) return;
                       auto markups = model_.markups();
                       for (auto& markup : markups) {
                           if (markup.id == *model_.selection()) {
                               // Shifts the mark by the way since the last move only, which is why
                               // the anchor is advanced below. Pressed at x = 10 and dragged to 13
                               // and then 18, the mark moves by 3 and then 5.
                               markup = markup.offsetBy(q.x - m.anchor.x, q.y - m.anchor.y);
                               break;
                           }
                       }
                       model_.setMarkups(std::move(markups));
                       m.anchor = q;
                   },
                   [&](const Resize& r) {
                       auto markups = model_.markups();
                       for (auto& markup : markups) {
                           if (markup.id == r.original.id) {
                               // Starts from the mark at the press and not from its current form.
                               // The fixed edge or end therefore stays put when the mark is
                               // flipped, and releasing Shift brings back the free shape.
                               markup = r.original.resized(r.handle, q, shift);
                               break;
                           }
                       }
                       model_.setMarkups(std::move(markups));
                   },
                   [&](const CropNew& c) { setCropFrom(Rect::spanning(c.origin, clampIntoImage(q))); },
                   [&](const CropResize& c) { setCropFrom(c.handle.resize(c.original, clampIntoImage(q), shift)); },
                   [&](const CropMove& c) {
                       const Size size = model_.shot().pointSize;
                       const Rect r = c.original.standardized();
                       // Limits the shift and not the frame, so the crop keeps its size at the
                       // border. On a shot 800 wide, a crop from 100 to 300 can move by -100 to
                       // 500.
                       const double dx = std::clamp(q.x - c.start.x, -r.minX(), size.width - r.maxX());
                       const double dy = std::clamp(q.y - c.start.y, -r.minY(), size.height - r.maxY());
                       setCropFrom(r.offsetBy(dx, dy));
                   }},
        *drag_);
}

void MarkupCanvas::mouseUp() {
    if (!drag_) return;
    // Copied before the reset, so that no drag is active any more while the model is being
    // updated.
    const Drag drag = *drag_;
    drag_.reset();
    if (std::holds_alternative<CropNew>(drag) || std::holds_alternative<CropResize>(drag) ||
        std::holds_alternative<CropMove>(drag)) {
        const auto& crop = model_.crop();
        // A remaining crop with a side under 8 image points is taken for a slip and the gesture is
        // cancelled. No crop at all is a valid result and ends the gesture normally.
        if (crop && (std::abs(crop->width) < 8 || std::abs(crop->height) < 8)) {
            model_.cancelGesture();
        } else {
            model_.endGesture();
        }
        return;
    }
    if (std::holds_alternative<Move>(drag) || std::holds_alternative<Resize>(drag)) {
        model_.endGesture();
        return;
    }
    // Adds the draft as one finished mark. A click without a drag fails the size test and leaves
    // the model unchanged.
    if (draft_ && isSubstantial(*draft_)) model_.add(*draft_);
    draft_.reset();
}

bool MarkupCanvas::isSubstantial(const Markup& m) {
    // The least drag that makes a mark, as the user sees it: a mark drawn
    // on a shot shown far smaller than its size measures in larger points.
    const double k = m.scale;
    // At scale 1 an arrow or line needs a length of 6 and a box shape 4 in both directions; at
    // scale 4 these become 24 and 16. A pen stroke needs a second point, whatever its length.
    return std::visit(
        Overloaded{[k](const ArrowShape& s) { return std::hypot(s.to.x - s.from.x, s.to.y - s.from.y) >= 6 * k; },
                   [k](const LineShape& s) { return std::hypot(s.to.x - s.from.x, s.to.y - s.from.y) >= 6 * k; },
                   [](const PenShape& s) { return s.points.size() > 1; },
                   [](const NoteShape& s) { return !trimmed(s.text).empty(); },
                   [k](const auto& s) {
                       const Rect r = s.rect.standardized();
                       return r.width >= 4 * k && r.height >= 4 * k;
                   }},
        m.kind);
}

// An id that is not in the list or not a note returns before anything is changed. For a new note
// the caller must have opened the gesture and inserted the mark already.
void MarkupCanvas::beginNoteEditing(const Uuid& id, bool isNew) {
    const auto& markups = model_.markups();
    const auto it = std::find_if(markups.begin(), markups.end(), [&](const Markup& m) { return m.id == id; });
    if (it == markups.end() || !std::holds_alternative<NoteShape>(it->kind)) return;
    if (!isNew) model_.beginGesture();
    model_.setSelection(id);
    model_.setEditingNote(id);
}

std::string MarkupCanvas::noteText() const {
    if (!model_.editingNote()) return {};
    for (const auto& m : model_.markups()) {
        if (m.id == *model_.editingNote()) {
            if (const auto* note = std::get_if<NoteShape>(&m.kind)) return note->text;
        }
    }
    return {};
}

// Stores the text as typed, spaces included, so that the bounds follow the typing; trimming waits
// until the editing ends.
void MarkupCanvas::noteTextChanged(const std::string& text) {
    if (!model_.editingNote()) return;
    auto markups = model_.markups();
    for (auto& m : markups) {
        if (m.id != *model_.editingNote()) continue;
        if (auto* note = std::get_if<NoteShape>(&m.kind)) note->text = text;
        break;
    }
    model_.setMarkups(std::move(markups));
}

// Trims the text and removes a note left empty, whether it was new or already there. A second call
// finds no note in editing and does nothing, so the gesture is not ended twice.
void MarkupCanvas::endNoteEditing() {
    if (!model_.editingNote()) return;
    // The id and the text must be read before editing is cleared, because noteText() finds the
    // note through the model's editing id.
    const Uuid id = *model_.editingNote();
    const std::string text = trimmed(noteText());
    model_.setEditingNote(std::nullopt);
    auto markups = model_.markups();
    const auto it = std::find_if(markups.begin(), markups.end(), [&](const Markup& m) { return m.id == id; });
    if (it != markups.end()) {
        if (text.empty()) {
            markups.erase(it);
        } else if (auto* note = std::get_if<NoteShape>(&it->kind)) {
            note->text = text;
        }
    }
    // The final text goes in before endGesture(), so the trimming or removal is part of the
    // gesture that the editing began.
    model_.setMarkups(std::move(markups));
    model_.endGesture();
    model_.setSelection(std::nullopt);
}

// Returns true when the key was used. Named keys are handled first; what is left is tried as a
// tool letter.
bool MarkupCanvas::keyDown(Key key, const QString& text, bool shift) {
    auto switchTool = [&] {
        if (text.isEmpty()) return false;
        // Compares the lowered first character, so V and v both choose the select tool. Text
        // without a matching key returns false.
        const QChar c = text.toLower().at(0);
        for (MarkupTool tool : kMarkupTools) {
            if (c == QLatin1Char(toolKey(tool))) {
                model_.setTool(tool);
                return true;
            }
        }
        return false;
    };
    // The crop tool has its own keys and returns from this block, so Backspace clears the crop
    // instead of deleting a selected mark, and arrow keys move nothing.
    if (model_.tool() == MarkupTool::crop) {
        if (key == Key::returnKey || key == Key::escape) {
            model_.setTool(MarkupTool::select);
            return true;
        }
        if (key == Key::backspace || key == Key::deleteForward) {
            model_.clearCrop();
            return true;
        }
        return switchTool();
    }
    const double step = shift ? 10 : 1;
    switch (key) {
        case Key::backspace:
        case Key::deleteForward: model_.deleteSelection(); return true;
        case Key::escape:
            // Escape works in two steps: the first press drops the selection, the next one returns
            // to the select tool.
            if (model_.selected()) {
                model_.setSelection(std::nullopt);
            } else {
                model_.setTool(MarkupTool::select);
            }
            return true;
        case Key::returnKey:
            // Return opens a selected note for editing and is reported as used even when nothing
            // suitable is selected.
            if (const Markup* m = model_.selected(); m && std::holds_alternative<NoteShape>(m->kind)) {
                beginNoteEditing(m->id, false);
            }
            return true;
        case Key::left: model_.nudgeSelection(-step, 0); return true;
        case Key::right: model_.nudgeSelection(step, 0); return true;
        case Key::up: model_.nudgeSelection(0, -step); return true;
        case Key::down: model_.nudgeSelection(0, step); return true;
        case Key::other: break;
    }
    return switchTool();
}

// The most specific state wins: an open note, then the crop tool, then the selected mark, and only
// then the current tool. With an arrow selected, its hint is shown even while the pen tool is
// active.
QString MarkupCanvas::hintText() const {
    if (model_.editingNote()) return QStringLiteral("Enter or click outside to finish  ·  Alt+Enter new line");
    if (model_.tool() == MarkupTool::crop) {
        return QStringLiteral(
            "Drag to choose what to keep  ·  drag the edges to adjust  ·  Enter done  ·  "
            "Backspace keeps it all");
    }
    const QString copies = QStringLiteral("edits copy to your clipboard as you go");
    if (const Markup* m = model_.selected()) {
        return std::visit(
            Overloaded{
                [](const ArrowShape&) {
                    return QStringLiteral("Drag an end to adjust  ·  drag the line to move  ·  Backspace deletes");
                },
                [](const LineShape&) {
                    return QStringLiteral("Drag an end to adjust  ·  drag the line to move  ·  Backspace deletes");
                },
                [](const PenShape&) {
                    return QStringLiteral(
                        "Drag or use the arrow keys to move  ·  pick a color to recolor  ·  "
                        "Backspace deletes");
                },
                [](const NoteShape&) {
                    return QStringLiteral(
                        "Drag to move  ·  double-click to edit  ·  pick a color to recolor  ·  "
                        "Backspace deletes");
                },
                [](const auto&) {
                    return QStringLiteral(
                        "Drag a handle to resize  ·  drag to move  ·  pick a color to recolor  "
                        "·  Backspace deletes");
                }},
            m->kind);
    }
    switch (model_.tool()) {
        case MarkupTool::select: return QStringLiteral("Click a markup to select, move or resize it  ·  ") + copies;
        case MarkupTool::arrow:
        case MarkupTool::line: return QStringLiteral("Drag to draw  ·  hold Shift for straight lines  ·  ") + copies;
        case MarkupTool::pen: return QStringLiteral("Drag to draw  ·  ") + copies;
        case MarkupTool::note: return QStringLiteral("Click where the text goes, then type");
        // Reached by the rectangle, ellipse, highlight and redact tools, for which Shift makes
        // both sides equal; the crop tool has returned above.
        default: return QStringLiteral("Drag to draw  ·  hold Shift for a square  ·  ") + copies;
    }
}

}  // namespace vd::app::shots
