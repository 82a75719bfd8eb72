// The canvas's interaction rules: mapping, drawing, moving, cropping, notes
// and keys, driven in view points as the widget would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/ScreenshotMarkup/core/MarkupCanvas.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"

namespace vd::app::shots {
namespace {

using Key = MarkupCanvas::Key;

class CanvasTest : public ::testing::Test {
protected:
    // A 400 × 300 shot in a canvas with room to spare: image points map to
    // view points by an offset of (100, 100).
    CanvasTest() : model(shot(), {}, std::nullopt), canvas(model) { canvas.setBounds({600, 500}); }
    static Screenshot shot() {
        Screenshot s = test::shotAt(0);
        s.image = test::solidImage(400, 300, Qt::white);
        s.pointSize = {400, 300};
        return s;
    }
    void drag(Point from, Point to, bool shift = false) {
        canvas.mouseDown({from.x + 100, from.y + 100});
        canvas.mouseDragged({(from.x + to.x) / 2 + 100, (from.y + to.y) / 2 + 100}, shift);
        canvas.mouseDragged({to.x + 100, to.y + 100}, shift);
        canvas.mouseUp();
    }
    ScreenshotEditorModel model;
    MarkupCanvas canvas;
};

TEST_F(CanvasTest, MapsFitsAndNeverEnlarges) {
    EXPECT_EQ(canvas.imageRect(), (Rect{100, 100, 400, 300}));
    EXPECT_EQ(canvas.toImage({150, 120}), (Point{50, 20}));
    canvas.setBounds({256, 206});  // inset 200 × 150: half size
    EXPECT_DOUBLE_EQ(canvas.scale(), 0.5);
    canvas.setBounds({56, 400});
    EXPECT_EQ(canvas.imageRect(), (Rect{0, 0, 0, 0}));
}

TEST_F(CanvasTest, DrawingToolsAddOnlySubstantialShapes) {
    drag({10, 10}, {14, 10});  // an arrow shorter than 6 points
    EXPECT_TRUE(model.markups().empty());
    drag({10, 10}, {110, 60});
    ASSERT_EQ(model.markups().size(), 1u);
    EXPECT_EQ(std::get<ArrowShape>(model.markups()[0].kind).to, (Point{110, 60}));

    // Shift squares a box; a red highlighter marks in gold.
    model.setTool(MarkupTool::ellipse);
    drag({0, 0}, {30, -50}, true);
    EXPECT_EQ(std::get<EllipseShape>(model.markups()[1].kind).rect, (Rect{0, -50, 50, 50}));
    model.setTool(MarkupTool::highlight);
    drag({0, 0}, {30, 30});
    EXPECT_EQ(model.markups()[2].color, MarkupColor::gold);

    // A click outside the image draws nothing; a pen drops points closer
    // than 0.75.
    model.setTool(MarkupTool::pen);
    canvas.mouseDown({50, 50});
    canvas.mouseDragged({80, 80}, false);
    canvas.mouseUp();
    EXPECT_EQ(model.markups().size(), 3u);
    canvas.mouseDown({110, 110});
    canvas.mouseDragged({110.5, 110}, false);
    canvas.mouseDragged({120, 110}, false);
    canvas.mouseUp();
    EXPECT_EQ(std::get<PenShape>(model.markups()[3].kind).points.size(), 2u);
}

TEST_F(CanvasTest, SelectMovesAndResizesAsOneStepEach) {
    model.add(test::markupOf(RectangleShape{{10, 10, 100, 50}}));
    model.setTool(MarkupTool::select);
    const auto steps = model.undoStack().size();
    drag({10, 30}, {20, 40});  // on the left edge: selects and moves
    EXPECT_EQ(std::get<RectangleShape>(model.markups()[0].kind).rect, (Rect{20, 20, 100, 50}));
    EXPECT_EQ(model.undoStack().size(), steps + 1);
    drag({120, 70}, {140, 80});  // the bottom-right handle
    EXPECT_EQ(std::get<RectangleShape>(model.markups()[0].kind).rect, (Rect{20, 20, 120, 60}));
    EXPECT_EQ(model.undoStack().size(), steps + 2);
    canvas.mouseDown({300 + 100, 250 + 100});  // on nothing: deselects
    canvas.mouseUp();
    EXPECT_FALSE(model.selection());
}

TEST_F(CanvasTest, CropDragsAreClampedAndTooSmallOnesUndone) {
    model.setTool(MarkupTool::crop);
    drag({-50, -50}, {200, 100});  // starts outside: clamped to the corner
    EXPECT_EQ(model.crop(), (Rect{0, 0, 200, 100}));
    drag({50, 50}, {400, 400});  // moved inside, kept in the image
    EXPECT_EQ(model.crop(), (Rect{200, 200, 200, 100}));
    drag({0, 0}, {5, 5});  // under 8 points: back to the crop before
    EXPECT_EQ(model.crop(), (Rect{200, 200, 200, 100}));
    drag({-10, -10}, {500, 500});  // the whole image is no crop
    EXPECT_FALSE(model.crop());
    // Without a crop the corner handles start one. Delete clears it; Return
    // leaves the tool and keeps it.
    drag({0, 0}, {100, 100});
    EXPECT_EQ(model.crop(), (Rect{100, 100, 300, 200}));
    EXPECT_TRUE(canvas.keyDown(Key::backspace, {}, false));
    EXPECT_FALSE(model.crop());
    drag({0, 0}, {100, 100});
    canvas.keyDown(Key::returnKey, {}, false);
    EXPECT_EQ(model.tool(), MarkupTool::select);
    EXPECT_TRUE(model.crop());
    EXPECT_EQ(canvas.viewport(), (Rect{100, 100, 300, 200}));
}

// On a shot not yet cropped the frame is the whole image: a drag that
// starts inside it, as the crop tool's hint asks, chooses the part to keep.
TEST_F(CanvasTest, ADragInsideAnUncroppedShotChoosesTheCrop) {
    model.setTool(MarkupTool::crop);
    drag({50, 40}, {250, 190});
    EXPECT_EQ(model.crop(), (Rect{50, 40, 200, 150}));
    // Once there is a crop, a drag inside it moves it.
    drag({100, 100}, {110, 120});
    EXPECT_EQ(model.crop(), (Rect{60, 60, 200, 150}));
}

TEST_F(CanvasTest, NotesAreTypedInPlaceAndEmptyOnesVanish) {
    model.setTool(MarkupTool::note);
    canvas.mouseDown({150, 150});
    ASSERT_TRUE(canvas.editingNote());
    canvas.noteTextChanged("  hello  ");
    model.setColor(MarkupColor::indigo);
    EXPECT_TRUE(model.undoStack().empty());
    canvas.mouseDown({300, 300});  // a click outside ends the edit
    ASSERT_EQ(model.markups().size(), 1u);
    EXPECT_EQ(std::get<NoteShape>(model.markups()[0].kind).text, "hello");
    EXPECT_EQ(model.markups()[0].color, MarkupColor::indigo);
    EXPECT_EQ(model.undoStack().size(), 1u);
    EXPECT_EQ(model.tool(), MarkupTool::select);
    EXPECT_FALSE(model.selection());

    model.setTool(MarkupTool::note);
    canvas.mouseDown({300, 300});
    canvas.noteTextChanged(" \n ");
    canvas.endNoteEditing();
    EXPECT_EQ(model.markups().size(), 1u);
}

TEST_F(CanvasTest, KeysNudgeDeleteAndSwitchTools) {
    model.add(test::markupOf(LineShape{{10, 10}, {60, 10}}));
    model.setTool(MarkupTool::select);
    model.setSelection(model.markups()[0].id);
    canvas.keyDown(Key::right, {}, true);
    canvas.keyDown(Key::up, {}, false);
    EXPECT_EQ(std::get<LineShape>(model.markups()[0].kind).from, (Point{20, 9}));
    EXPECT_EQ(canvas.hintText(),
              QStringLiteral("Drag an end to adjust  ·  drag the line to move  ·  Backspace deletes"));
    canvas.keyDown(Key::backspace, {}, false);
    EXPECT_TRUE(model.markups().empty());
    EXPECT_TRUE(canvas.keyDown(Key::other, QStringLiteral("R"), true));
    EXPECT_EQ(model.tool(), MarkupTool::rectangle);
    EXPECT_FALSE(canvas.keyDown(Key::other, QStringLiteral("q"), false));
}

// A mark's width is in the shot's points. On a shot far larger than the
// canvas (a 12000-pixel file shown at a tenth) a new mark must still look
// on screen as the toolbar's width says, and so in the saved file too; a
// shot shown at half its size or more is marked exactly as before.
// A white shot of SIZE points, one pixel each.
Screenshot whiteShot(Size size) {
    Screenshot shot = test::shotAt(0, Qt::white);
    shot.image = test::solidImage(static_cast<int>(size.width), static_cast<int>(size.height), Qt::white);
    shot.pointSize = size;
    return shot;
}

TEST(CanvasMarkScale, ANewMarkIsAsWideOnScreenAsItsWeightOnAShotShownFarSmaller) {
    struct Case {
        const char* name;
        Size shot;    // points, one pixel each
        Size bounds;  // the canvas
        double viewScale;
        double markScale;
    };
    const Case cases[] = {
        {"a shot that fits", {400, 300}, {600, 500}, 1, 1},
        {"a screen-sized shot in a smaller window", {1600, 1000}, {1440, 956}, 0.865, 1},
        {"a shot shown at half", {1600, 1000}, {856, 556}, 0.5, 1},
        {"a huge shot shown at a tenth", {3000, 2000}, {356, 256}, 0.1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenshotEditorModel model(whiteShot(c.shot), {}, std::nullopt);
        MarkupCanvas canvas(model);
        canvas.setBounds(c.bounds);
        EXPECT_NEAR(canvas.scale(), c.viewScale, 0.001);
        const Point from = canvas.toView(Point{c.shot.width * 0.2, c.shot.height / 2});
        const Point to = canvas.toView(Point{c.shot.width * 0.8, c.shot.height / 2});
        model.setTool(MarkupTool::line);
        canvas.mouseDown(from);
        canvas.mouseDragged(to, false);
        canvas.mouseUp();
        model.setTool(MarkupTool::note);
        canvas.mouseDown(canvas.toView(Point{c.shot.width / 2, c.shot.height * 0.8}));
        canvas.noteTextChanged("Look");
        canvas.endNoteEditing();
        ASSERT_EQ(model.markups().size(), 2u);
        const Markup& line = model.markups()[0];
        const Markup& note = model.markups()[1];
        EXPECT_DOUBLE_EQ(line.scale, c.markScale);
        EXPECT_DOUBLE_EQ(note.scale, c.markScale);
        const double onScreen = line.lineWidth() * canvas.scale();
        if (c.viewScale < 0.5) {
            EXPECT_NEAR(onScreen, lineWidth(MarkupWeight::regular), 0.05);
        } else {
            // Stored as it always was: the four keys, no scale.
            EXPECT_FALSE(nlohmann::json(line).contains("scale"));
            EXPECT_FALSE(nlohmann::json(note).contains("scale"));
        }
        // The note's text on screen is about its weight's size.
        const NoteShape& text = std::get<NoteShape>(note.kind);
        const Rect box = MarkupRenderer::noteRect(text.origin, text.text, note.weight, note.scale);
        const Rect plain = MarkupRenderer::noteRect({0, 0}, "Look", note.weight);
        EXPECT_NEAR(box.height * canvas.scale(), plain.height * (c.viewScale < 0.5 ? 1 : c.viewScale), 2.0);

        // The saved image: the line is as many pixels high as it is wide
        // in points, counted down the middle of the shot.
        const auto rendered = model.render();
        ASSERT_TRUE(rendered);
        const int x = static_cast<int>(c.shot.width / 2);
        int red = 0;
        for (int y = 0; y < rendered->pixels.height(); ++y) {
            const QColor px = rendered->pixels.pixelColor(x, y);
            if (px.red() > 200 && px.green() < 120) ++red;
        }
        EXPECT_NEAR(red, line.lineWidth(), 2.5);
    }
}

// A slip of the mouse adds no mark however small the shot is shown: the
// least drag is measured on screen, a drag clearly longer makes one.
TEST(CanvasMarkScale, ADragTooShortToSeeAddsNoMarkOnAShotShownFarSmaller) {
    struct Case {
        const char* name;
        Size shot;
        Size bounds;
        MarkupTool tool;
        double screenPoints;  // the drag, as long on screen
        bool kept;
    };
    const Case cases[] = {
        {"an arrow of two points on a shot that fits", {400, 300}, {600, 500}, MarkupTool::arrow, 2, false},
        {"an arrow of ten points on a shot that fits", {400, 300}, {600, 500}, MarkupTool::arrow, 10, true},
        {"an arrow of two points on a shot at a tenth", {3000, 2000}, {356, 256}, MarkupTool::arrow, 2, false},
        {"an arrow of ten points on a shot at a tenth", {3000, 2000}, {356, 256}, MarkupTool::arrow, 10, true},
        {"a box of two points on a shot at a tenth", {3000, 2000}, {356, 256}, MarkupTool::rectangle, 2, false},
        {"a box of ten points on a shot at a tenth", {3000, 2000}, {356, 256}, MarkupTool::rectangle, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenshotEditorModel model(whiteShot(c.shot), {}, std::nullopt);
        MarkupCanvas canvas(model);
        canvas.setBounds(c.bounds);
        const Point from = canvas.toView(Point{c.shot.width / 2, c.shot.height / 2});
        model.setTool(c.tool);
        canvas.mouseDown(from);
        canvas.mouseDragged(Point{from.x + c.screenPoints, from.y + c.screenPoints}, false);
        canvas.mouseUp();
        EXPECT_EQ(model.markups().size(), c.kept ? 1u : 0u);
    }
}

}  // namespace
}  // namespace vd::app::shots
