#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingLiveLanes.hpp"
#include "app/MeetingWorkspace/Playback/view/ReadAlongText.hpp"
#include "app/MeetingWorkspace/Playback/view/TimelineLanes.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/view/TranscriptTextView.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;
using Position = playback_rules::ReadAlongPosition;

panel::TranscriptBlock block(std::string text, std::vector<panel::TranscriptBlock::Span> spans) {
    panel::TranscriptBlock b;
    b.speakerKey = "s1";
    b.text = std::move(text);
    b.spans = std::move(spans);
    return b;
}

struct TextFixture : ::testing::Test {
    TranscriptTextView view;
    std::vector<std::int64_t> clicks;

    void show(const panel::TranscriptBlock& b, std::optional<Position> position, int width) {
        view.setClickHandler([this](std::int64_t at) { clicks.push_back(at); });
        view.setStyled(TranscriptTextView::attributed(b, position, false));
        view.resize(width, view.heightForWidth(width));
        view.show();
        QApplication::processEvents();
    }
    // The viewport point inside the character at UNIT (UTF-16).
    QPoint pointAt(int unit) {
        QTextCursor cursor(view.document());
        cursor.setPosition(unit);
        return view.cursorRect(cursor).center() + QPoint(2, 0);
    }
};

// A segment that wraps is tinted line by line, each rectangle ending at
// that line's last non-space character; the colours land on whole
// characters even where one takes several UTF-16 units.
TEST_F(TextFixture, HighlightsHugEachLineOfTheSegment) {
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
    show(block("intro " + words, {{0, 1000, 0, 5}, {1000, 9000, 6, 6 + static_cast<std::int64_t>(words.size())}}),
         Position{1, 12}, 150);
    const auto rects = view.highlightRects();
    ASSERT_GE(rects.size(), 3u);
    const QString text = view.document()->toPlainText();
    for (const QRectF& rect : rects) {
        // The character just left of the rectangle's right edge is no space.
        QTextCursor cursor =
            view.cursorForPosition(QPoint(static_cast<int>(rect.right()) - 2, static_cast<int>(rect.center().y())));
        ASSERT_GT(cursor.position(), 0);
        EXPECT_FALSE(text.at(cursor.position() - 1).isSpace()) << rect.right();
        EXPECT_LT(rect.right(), view.viewport()->width() + 0.5);
    }
    // One rectangle per line, none on the line of "intro" before the span.
    EXPECT_GT(rects.front().left(), 0);
}

// A segment whose part on a line is only the space at the wrap draws
// nothing there.
TEST_F(TextFixture, ALineOfOnlySpacesGetsNoRectangle) {
    const int wide = QFontMetrics(Studio::font(14.5)).horizontalAdvance(u"aaaaaaaa"_s);
    show(block("aaaaaaaa bbbbbbbb", {{0, 1000, 8, 17}}), Position{0, 8}, wide + 4);
    ASSERT_EQ(view.document()->firstBlock().layout()->lineCount(), 2);
    const auto rects = view.highlightRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_GT(rects[0].top(), 0);  // on the second line
    EXPECT_DOUBLE_EQ(rects[0].left(), 0);
}

TEST_F(TextFixture, ColoursCountCharactersNotUnits) {
    // "é" written with a combining mark and an emoji: two units each.
    show(block("e\u0301😀 ab", {{0, 1000, 0, 5}}), Position{0, 2}, 300);
    QTextCursor cursor(view.document());
    const auto colourAt = [&](int unit) {
        cursor.setPosition(unit + 1);
        return cursor.charFormat().foreground().color();
    };
    const QColor spoken = colourAt(0);
    EXPECT_EQ(colourAt(2), spoken);  // the emoji is the second character: spoken
    EXPECT_NE(colourAt(5), spoken);  // "a", the fourth: not yet
    ASSERT_EQ(view.styled().background.size(), 1u);
    EXPECT_EQ(view.styled().background[0].to, 7);  // the whole text in units
}

TEST_F(TextFixture, ANewPositionKeepsTheSelection) {
    const auto b = block("one two three", {{0, 1000, 0, 7}, {1000, 2000, 8, 13}});
    show(b, Position{0, 3}, 300);
    QTextCursor selection(view.document());
    selection.setPosition(4);
    selection.setPosition(7, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    view.setStyled(TranscriptTextView::attributed(b, Position{1, 10}, false));
    EXPECT_EQ(view.textCursor().selectedText(), u"two"_s);
    view.setStyled(TranscriptTextView::attributed(block("one two three four", b.spans), Position{1, 10}, false));
    EXPECT_FALSE(view.textCursor().hasSelection());  // new characters start afresh
}

TEST_F(TextFixture, ASingleClickReportsTheCharacter) {
    show(block("😀😀 hello", {{0, 1000, 0, 8}}), std::nullopt, 300);
    // "h" is character 3, at UTF-16 unit 5.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointAt(5) - QPoint(3, 0));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], 3);
    // Right of the end: at most the number of characters.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(295, pointAt(5).y()));
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1], 8);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, pointAt(6));
    EXPECT_EQ(clicks.size(), 2u) << "a double click reports nothing";
}

// One segment of 20 MB is laid out as its first characters and "…": the
// text view's document stays within the bound, and a read-along position
// past the cut colours nothing beyond the text shown.
TEST_F(TextFixture, AGiantSegmentIsLaidOutCutAtItsBound) {
    const std::int64_t length = 20 << 20;
    const auto giant = block(std::string(static_cast<std::size_t>(length), 'w'), {{0, 60000, 0, length}});
    show(giant, Position{0, length / 2}, 400);
    const QString shown = view.document()->toPlainText();
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(kShownBlockCharacters) + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    for (const auto& run : view.styled().foreground) EXPECT_LE(run.to, shown.size());
    EXPECT_GT(view.heightForWidth(400), view.heightForWidth(4000));
}

TEST(ReadAlongTextTest, OnlyTheFollowedRowAsksWhereSpeechIs) {
    PlaybackClock clock;
    int asked = 0;
    const auto b = block("one two", {{0, 1000, 0, 7}});
    const auto position = [&]() -> std::optional<Position> {
        ++asked;
        return Position{0, 3};
    };
    ReadAlongText followed(clock, true, b, false, position, nullptr);
    ReadAlongText other(PlaybackClock::still(), false, b, false, position, nullptr);
    EXPECT_EQ(asked, 1);
    clock.setProgress(0.5);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(followed.text()->styled().background.empty());
    EXPECT_TRUE(other.text()->styled().background.empty());
}

TEST(MeetingLiveLanesTest, FoldsQuietSpeakersAndFocusesFromNames) {
    MeetingLiveLanes lanes;
    std::vector<std::optional<std::string>> focuses;
    MeetingLiveLanes::Inputs inputs;
    for (int i = 0; i < 6; ++i)
        inputs.voices.push_back({"s" + std::to_string(i), "P" + std::to_string(i), 60.0 - i, {{0, 0.0001}}});
    inputs.color = [](const std::string&) { return QColor(Qt::green); };
    inputs.speakingKey = "s5";  // folded: no row shows it
    inputs.onFocus = [&](const std::optional<std::string>& key) { focuses.push_back(key); };
    lanes.setInputs(inputs);
    lanes.resize(600, 200);
    lanes.show();
    TimelineLanes& rows = *lanes.lanes();
    ASSERT_EQ(rows.content().lanes.size(), 4u);
    EXPECT_EQ(lanes.foldButton()->text(), u"Show all 6 people"_s);
    const auto nameOf = [&](int lane) { return QPoint(30, static_cast<int>(rows.rowRect(lane).center().y())); };
    QTest::mouseClick(&rows, Qt::LeftButton, {}, QPoint(static_cast<int>(rows.trackLeft()) + 50, nameOf(0).y()));
    EXPECT_TRUE(focuses.empty());  // tracks take no clicks
    QTest::mouseClick(&rows, Qt::LeftButton, {}, nameOf(3));
    EXPECT_EQ(rows.content().lanes.size(), 6u);
    EXPECT_EQ(lanes.foldButton()->text(), u"Fold to the top 3"_s);
    QTest::mouseClick(&rows, Qt::LeftButton, {}, nameOf(0));
    EXPECT_EQ(focuses, (std::vector<std::optional<std::string>>{"s0"}));
}

}  // namespace
}  // namespace vd::app::workspace
