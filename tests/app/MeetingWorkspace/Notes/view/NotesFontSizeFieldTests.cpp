/*
 * Drives the font size field with simulated keys and focus events and checks what it reports
 * through its five callbacks. A fixture records every call in order, so the cases can compare
 * whole histories and not just the last value. The field filters characters and reports events,
 * while the text stays in place on Escape.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/MeetingWorkspace/Notes/view/NotesFontSizeField.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// The field is declared last because its callbacks write to the members above it: they are
// constructed before it and destroyed after it.
struct Field {
    Field()
        : field({[this](const QString& t) { texts.push_back(t); }, [this](bool e) { editing.push_back(e); },
                 [this](bool r) { commits.push_back(r); }, [this] { ++escapes; },
                 [this](double s) { steps.push_back(s); }},
                u"Size"_s) {
        field.show();
        field.activateWindow();
        field.setFocus();
        // Sent by hand so that editing begins even where the platform does not activate the
        // window.
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(&field, &in);
    }
    std::vector<QString> texts;
    std::vector<bool> editing;
    std::vector<bool> commits;
    int escapes = 0;
    std::vector<double> steps;
    NotesFontSizeField field;
};

TEST(NotesFontSizeField, KeepsOnlyNumbersAndPoints) {
    Field f;
    QTest::keyClicks(&f.field, u"1a2"_s);
    EXPECT_EQ(f.field.text(), u"12"_s);
    EXPECT_EQ(f.texts.back(), u"12"_s);
    f.field.clear();
    // Filtering is per character: the x is dropped but repeated points stay, so the text need not
    // be a valid number.
    QTest::keyClicks(&f.field, u"14.5..x"_s);
    EXPECT_EQ(f.field.text(), u"14.5.."_s);
}

TEST(NotesFontSizeField, ReportsReturnLeavingEscapeAndSteps) {
    Field f;
    EXPECT_TRUE(f.field.isEditing());
    QTest::keyClick(&f.field, Qt::Key_Return);
    // True means committed with Return, which keeps the field in editing; leaving the field
    // commits with false and ends it. Escape is counted but neither commits nor restores the text.
    EXPECT_EQ(f.commits, std::vector<bool>{true});
    EXPECT_TRUE(f.field.isEditing());
    QTest::keyClick(&f.field, Qt::Key_Up);
    QTest::keyClick(&f.field, Qt::Key_Down);
    EXPECT_EQ(f.steps, (std::vector<double>{1, -1}));
    f.field.setText(u"13"_s);
    QTest::keyClick(&f.field, Qt::Key_Escape);
    EXPECT_EQ(f.escapes, 1);
    EXPECT_EQ(f.field.text(), u"13"_s);
    EXPECT_TRUE(f.field.isEditing());
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&f.field, &out);
    EXPECT_EQ(f.commits, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.editing, (std::vector<bool>{true, false}));
}

TEST(NotesFontSizeField, AnEqualValueLeavesTheFieldAlone) {
    Field f;
    f.field.setValue(u"16"_s);
    // Setting text on a line edit moves the cursor to the end, so a cursor still at 1 shows that
    // the equal value was skipped.
    f.field.setCursorPosition(1);
    f.field.setValue(u"16"_s);
    EXPECT_EQ(f.field.cursorPosition(), 1);
    f.field.setValue(u"18"_s);
    EXPECT_EQ(f.field.text(), u"18"_s);
}

}  // namespace
}  // namespace vd::app::notes
