// The editor model's history, gestures, selection and style rules.
#include <gtest/gtest.h>

#include "app/ScreenshotMarkup/core/ScreenshotEditorModel.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"

namespace vd::app::shots {
namespace {

Screenshot shot() { return test::shotAt(0); }

// Colour is the only thing that varies between these arrows; the selection tests tell two of them
// apart by id.
Markup arrow(MarkupColor color = MarkupColor::red) { return test::markupOf(ArrowShape{{0, 0}, {20, 20}}, color); }

TEST(ScreenshotEditorModel, EditsUndoAndRedo) {
    ScreenshotEditorModel model(shot(), {}, std::nullopt);
    EXPECT_FALSE(model.isEdited());
    const Markup a = arrow();
    const Markup b = arrow();
    model.add(a);
    model.add(b);
    model.undo();
    // Undo takes back the later add alone: a stays and b moves to the redo stack.
    EXPECT_EQ(model.markups(), std::vector<Markup>{a});
    EXPECT_EQ(model.redoStack().size(), 1u);
    // A new edit after an undo empties the redo stack, so b can no longer come back.
    model.add(arrow());
    EXPECT_TRUE(model.redoStack().empty());
    const auto revision = model.revision();
    model.redo();  // nothing to redo
    EXPECT_EQ(model.revision(), revision);
    // The revision counts every recorded change, and an undo moves it forward rather than back: 3
    // adds + 1 undo = 4. The redo with an empty stack left it there.
    EXPECT_EQ(revision, 4);  // three adds, one undo

    // An edit that changes nothing records nothing.
    model.clearCrop();
    EXPECT_EQ(model.revision(), revision);
    // A crop alone counts as an edit; it needs no markup of its own.
    model.setCrop(Rect{1, 1, 10, 10});
    EXPECT_TRUE(model.isEdited());
}

TEST(ScreenshotEditorModel, GesturesRecordOneStepFromTheFirstSnapshot) {
    ScreenshotEditorModel model(shot(), {arrow()}, std::nullopt);
    const auto before = model.markups();
    model.beginGesture();
    // Inside a gesture the markups change at once, but nothing is recorded until endGesture, so
    // the revision is still 0 after both moves.
    model.setMarkups({before[0].offsetBy(5, 0)});
    model.beginGesture();  // keeps the first snapshot
    model.setMarkups({before[0].offsetBy(9, 0)});
    EXPECT_EQ(model.revision(), 0);
    model.endGesture();
    EXPECT_EQ(model.revision(), 1);
    // One undo goes from an offset of 9 straight back to 0. Had the second beginGesture taken a
    // new snapshot, it would stop at 5.
    model.undo();
    EXPECT_EQ(model.markups(), before);

    model.beginGesture();
    model.setCrop(Rect{0, 0, 5, 5});
    // Cancelling puts the crop back as it was at beginGesture and records nothing: the revision
    // stays at 2, one for the finished gesture and one for its undo.
    model.cancelGesture();
    EXPECT_FALSE(model.crop());
    EXPECT_EQ(model.revision(), 2);
    model.endGesture();  // none open
    EXPECT_EQ(model.revision(), 2);
}

TEST(ScreenshotEditorModel, SelectionAdoptsAndRestylesOneMarkup) {
    const Markup gold = arrow(MarkupColor::gold);
    const Markup red = arrow(MarkupColor::red);
    ScreenshotEditorModel model(shot(), {gold, red}, std::nullopt);
    model.setTool(MarkupTool::select);
    model.setSelection(gold.id);
    // Selecting makes the markup's colour the current one. That flows from markup to model only,
    // so it must not record a step.
    EXPECT_EQ(model.color(), MarkupColor::gold);
    EXPECT_TRUE(model.undoStack().empty());
    // With a selection the same setter also recolours that markup, as one undo step, and leaves
    // the others alone.
    model.setColor(MarkupColor::green);
    EXPECT_EQ(model.markups()[0].color, MarkupColor::green);
    EXPECT_EQ(model.markups()[1].color, MarkupColor::red);
    EXPECT_EQ(model.undoStack().size(), 1u);

    // A drawing tool drops the selection; the same tool again keeps it.
    model.setTool(MarkupTool::select);
    EXPECT_TRUE(model.selection());
    model.setTool(MarkupTool::pen);
    EXPECT_FALSE(model.selection());
    model.setWeight(MarkupWeight::bold);  // nothing selected: no step
    // The one step is still the recolouring to green; changing tools and weight added none.
    EXPECT_EQ(model.undoStack().size(), 1u);

    // Undoing the add of the selected markup clears the selection.
    model.add(arrow());
    model.setSelection(model.markups().back().id);
    // The selection holds an id, so it has to be dropped when undo removes the markup it names.
    model.undo();
    EXPECT_FALSE(model.selection());

    // Deleting a selection whose markup is gone records nothing but clears it.
    model.setSelection(Uuid::random());
    const auto steps = model.undoStack().size();
    model.deleteSelection();
    EXPECT_EQ(model.undoStack().size(), steps);
    EXPECT_FALSE(model.selection());
}

TEST(ScreenshotEditorModel, NoteRecolouringJoinsTheNoteGesture) {
    const Markup note{Uuid::random(), NoteShape{{1, 1}, "hi"}, MarkupColor::red, MarkupWeight::regular};
    ScreenshotEditorModel model(shot(), {note}, std::nullopt);
    // The gesture opens before the note is selected and edited, so the colour change falls inside
    // it. Recorded on its own, it would give the user two undo steps for one note edit.
    model.beginGesture();
    model.setSelection(note.id);
    model.setEditingNote(note.id);
    model.setColor(MarkupColor::indigo);
    EXPECT_TRUE(model.undoStack().empty());
    EXPECT_EQ(model.markups()[0].color, MarkupColor::indigo);
    model.setEditingNote(std::nullopt);
    model.endGesture();
    // The step appears only when the gesture ends, taking the stack from 0 to 1.
    EXPECT_EQ(model.undoStack().size(), 1u);
}

TEST(ScreenshotEditorModel, FlashStaysLongerForASavedFile) {
    ScreenshotEditorModel model(shot(), {}, std::nullopt);
    model.showFlash("Copied", false);
    EXPECT_EQ(model.flashMilliseconds(), 1800);
    // The second argument says whether the flash can reveal a file; true raises its time from 1800
    // to 4000 ms. The new flash replaces the text of the one before.
    model.showFlash("Saved to Desktop", true);
    EXPECT_EQ(model.flashMilliseconds(), 4000);
    EXPECT_EQ(model.flash(), "Saved to Desktop");
    EXPECT_TRUE(model.flashRevealsFile());
}

}  // namespace
}  // namespace vd::app::shots
