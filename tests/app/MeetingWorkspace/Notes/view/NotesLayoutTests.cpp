#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>

#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesLayout.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

struct GridEditor {
    explicit GridEditor(const QString& markdown)
        : controller({nullptr, nullptr, nullptr, nullptr}), view(&controller, markdown) {
        view.resize(600, 400);
        view.show();
    }
    QTextDocument* document() const { return view.document(); }
    NotesLayout* layout() const { return qobject_cast<NotesLayout*>(document()->documentLayout()); }
    // The block holding TEXT.
    QTextBlock block(const QString& text) const {
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            if (b.text() == text) return b;
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
    QRectF cell(const QString& text) const { return layout()->cellRect(block(text)); }

    NotesEditorController controller;
    NotesTextView view;
};

const QString kTable = u"before\n| Topic | Owner |\n|---|---|\n| Budget | Ops<br>second |\nafter"_s;

TEST(NotesLayout, CellsOfARowSitSideBySideInEqualColumns) {
    GridEditor e(kTable);
    ASSERT_NE(e.layout(), nullptr);
    const QRectF topic = e.cell(u"Topic"_s), owner = e.cell(u"Owner"_s);
    const QRectF budget = e.cell(u"Budget"_s), ops = e.cell(u"Ops"_s);
    EXPECT_DOUBLE_EQ(topic.top(), owner.top());
    EXPECT_DOUBLE_EQ(topic.right(), owner.left());
    EXPECT_NEAR(topic.width(), owner.width(), 0.01);
    EXPECT_DOUBLE_EQ(budget.top(), topic.bottom());
    EXPECT_DOUBLE_EQ(budget.left(), topic.left());
    // A cell of two paragraphs is one cell; its row is as tall as it.
    EXPECT_EQ(e.cell(u"second"_s), ops);
    EXPECT_DOUBLE_EQ(budget.height(), ops.height());
    EXPECT_GT(e.layout()->blockBoundingRect(e.block(u"second"_s)).top(),
              e.layout()->blockBoundingRect(e.block(u"Ops"_s)).top());
    // Text outside the table runs the whole width, after the last row.
    const QRectF after = e.layout()->blockBoundingRect(e.block(u"after"_s));
    EXPECT_GE(after.top(), budget.bottom());
    EXPECT_TRUE(e.cell(u"after"_s).isEmpty());
}

TEST(NotesLayout, PointsAndPositionsMeetInTheRightCell) {
    GridEditor e(kTable);
    const QTextBlock owner = e.block(u"Owner"_s);
    const QRectF r = e.layout()->blockBoundingRect(owner);
    // A click in the second column lands in that column's text.
    const int hit = e.layout()->hitTest(r.topLeft() + QPointF(1, r.height() / 2), Qt::FuzzyHit);
    EXPECT_EQ(hit, owner.position());
    // The caret drawn there is in the second column too.
    QTextCursor c(e.document());
    c.setPosition(owner.position() + 2);
    e.view.setTextCursor(c);
    EXPECT_GT(e.view.cursorRect().left(), e.cell(u"Topic"_s).right() - 1);
    // Typing in a cell keeps the grid, and every position maps one to one.
    QTest::keyClicks(&e.view, u"xyz"_s);
    EXPECT_EQ(e.block(u"Owxyzner"_s).position(), owner.position());
    EXPECT_DOUBLE_EQ(e.cell(u"Owxyzner"_s).top(), e.cell(u"Topic"_s).top());
    EXPECT_EQ(e.controller.markdown().count(u'|'), 9);
}

TEST(NotesLayout, TheDocumentGrowsWithItsText) {
    GridEditor e(u"one"_s);
    const double before = e.layout()->documentSize().height();
    QTextCursor c(e.document());
    c.movePosition(QTextCursor::End);
    e.view.setTextCursor(c);
    QTest::keyClick(&e.view, Qt::Key_Return);
    QTest::keyClicks(&e.view, u"two"_s);
    EXPECT_GT(e.layout()->documentSize().height(), before);
    EXPECT_EQ(e.layout()->hitTest(QPointF(1, 1e6), Qt::FuzzyHit), e.document()->characterCount() - 1);
    EXPECT_EQ(e.layout()->hitTest(QPointF(1, 1e6), Qt::ExactHit), -1);
}

}  // namespace
}  // namespace vd::app::notes
