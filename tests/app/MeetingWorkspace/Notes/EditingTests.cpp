/*
 * Checks the editing rules that answer with a value and touch no document: what Return and
 * Backspace should do, how long a list prefix is and which command a key stands for. The inputs
 * are the line's block or text and a few flags, or a key with its modifiers. The expected answers
 * stand next to them, so a new rule is one more row or check.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Notes/NotesEditing.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

TEST(NotesEditing, ReturnFollowsTheLinesBlock) {
    struct Case {
        Block block;
        bool empty;
        bool atEnd;
        EnterAction action;
    };
    // A list line with no words leaves the list and one with words continues it, wherever the
    // caret is. For h2 the caret decides: at the end a body line follows, elsewhere the block is
    // kept. Lead and eyebrow split to body text.
    const std::vector<Case> cases = {
        {Block::bullet, true, true, EnterAction::leaveList},
        {Block::bullet, false, false, EnterAction::continueList},
        {Block::task, false, true, EnterAction::continueList},
        {Block::decision, true, false, EnterAction::leaveList},
        {Block::h2, false, false, EnterAction::keepBlock},
        {Block::h2, false, true, EnterAction::newlineThenBody},
        {Block::quote, false, true, EnterAction::newlineThenBody},
        {Block::lead, false, false, EnterAction::splitToBody},
        {Block::eyebrow, true, true, EnterAction::splitToBody},
        {Block::body, false, true, EnterAction::keepBlock},
        {Block::codeBlock, false, true, EnterAction::keepBlock},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(enterAction(c.block, c.empty, c.atEnd), c.action) << blockName(c.block).toStdString();
    }
}

TEST(NotesEditing, BackspaceAtTheContentStartDropsTheStyle) {
    // The style is dropped when the second argument is true and the third false; with either one
    // changed the task line gets a plain delete. Body and center lines get a plain delete even
    // then.
    EXPECT_EQ(backspaceAction(Block::task, true, false), BackspaceAction::leaveList);
    EXPECT_EQ(backspaceAction(Block::task, false, false), BackspaceAction::plainDelete);
    EXPECT_EQ(backspaceAction(Block::task, true, true), BackspaceAction::plainDelete);
    EXPECT_EQ(backspaceAction(Block::h1, true, false), BackspaceAction::leaveStyle);
    EXPECT_EQ(backspaceAction(Block::lead, true, false), BackspaceAction::leaveStyle);
    EXPECT_EQ(backspaceAction(Block::body, true, false), BackspaceAction::plainDelete);
    EXPECT_EQ(backspaceAction(Block::center, true, false), BackspaceAction::plainDelete);
}

TEST(NotesEditing, PrefixesAreMeasuredOnlyForTheirBlock) {
    EXPECT_EQ(prefixLength(u"12.\tBuy milk", Block::ordered), 4);
    EXPECT_EQ(prefixLength(u"1a.\tx", Block::ordered), 0);
    EXPECT_EQ(prefixLength(u"\u2022\tx", Block::body), 0);
    EXPECT_EQ(prefixLength(u"\u2022\tx", Block::bullet), 2);
    // The box, a tab, the four letters of TASK and another tab make 7; DECISION has eight letters
    // and gives 11.
    EXPECT_EQ(prefixLength(u"\u2610\tTASK\tx", Block::task), 7);
    EXPECT_EQ(prefixLength(u"\u2610\tDECISION\t", Block::decision), 11);
    EXPECT_EQ(strippingListPrefix(u"\u2610\tDECISION\tShip"_s), u"Ship"_s);
    EXPECT_EQ(strippingListPrefix(u"3.\tx"_s), u"x"_s);
    // Text before a tab is no prefix unless it has a known form, so "Note:" stays.
    EXPECT_EQ(strippingListPrefix(u"Note:\tx"_s), u"Note:\tx"_s);
}

TEST(NotesEditing, ShortcutsMatchTheUnshiftedKey) {
    using K = Shortcut::Kind;
    struct Case {
        const char16_t* key;
        bool shift;
        bool alt;
        std::optional<Shortcut> shortcut;
    };
    // The key comes without the effect of shift, so the numbered list is found as "7" with shift
    // and not as "&". One letter can stand for two commands: e alone is code, and with shift it
    // centers. An s with both shift and alt matches nothing.
    const std::vector<Case> cases = {
        {u"b", false, false, Shortcut{K::inlineMarks, mark::bold}},
        {u"e", false, false, Shortcut{K::inlineMarks, mark::code}},
        {u"s", true, false, Shortcut{K::inlineMarks, mark::strike}},
        {u"3", false, true, Shortcut{K::block, 0, Block::h3}},
        {u"c", false, true, Shortcut{K::block, 0, Block::codeBlock}},
        {u"7", true, false, Shortcut{K::block, 0, Block::ordered}},
        {u"8", true, false, Shortcut{K::block, 0, Block::bullet}},
        {u"b", true, false, Shortcut{K::block, 0, Block::quote}},
        {u"9", true, false, Shortcut{K::taskChip}},
        {u"e", true, false, Shortcut{K::align, 0, Block::center}},
        {u"l", true, false, Shortcut{K::align, 0, Block::body}},
        {u"s", true, true, std::nullopt},
        {u"s", false, false, std::nullopt},
        {u"6", false, true, std::nullopt},
        {u"&", true, false, std::nullopt},
        {u"bb", false, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortcut(c.key, c.shift, c.alt), c.shortcut) << QString::fromUtf16(c.key).toStdString();
}

}  // namespace
}  // namespace vd::app::notes
