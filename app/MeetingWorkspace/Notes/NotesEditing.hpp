#pragma once

// What the notes editor's keys mean for a line, free of any view: Return
// and Backspace by the line's block, the length of a line's shown prefix,
// the formatting shortcuts, and a line without its list prefix.

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

#include "app/MeetingWorkspace/Notes/NotesText.hpp"

namespace vd::app::notes {

enum class EnterAction { continueList, leaveList, newlineThenBody, splitToBody, keepBlock };
enum class BackspaceAction { leaveList, leaveStyle, plainDelete };

struct Shortcut {
    enum class Kind { inlineMarks, block, align, taskChip };
    Kind kind = Kind::taskChip;
    Inline marks = 0;           // inlineMarks
    Block block = Block::body;  // block, align
    bool operator==(const Shortcut&) const = default;
};

EnterAction enterAction(Block block, bool lineIsEmpty, bool caretAtLineEnd);
BackspaceAction backspaceAction(Block block, bool caretAtContentStart, bool hasSelection);
// The length in UTF-16 units of the prefix LINE shows for BLOCK; 0 for none.
int prefixLength(QStringView line, Block block);
// KEY is the one lower-case character the key gives without modifiers; the
// caller has checked that Ctrl (the command modifier) is held.
std::optional<Shortcut> shortcut(QStringView key, bool shift, bool alt);
QString strippingListPrefix(const QString& line);
// The heading a body line asks for when a space is typed after BEFORECARET,
// the line's text up to the caret: one to five "#" and nothing else, as
// Markdown writes a heading.
std::optional<Block> typedHeading(QStringView beforeCaret);
// The block a body line asks for when a space is typed after BEFORECARET:
// a heading as above, or the other prefixes the notes' Markdown reads as a
// block ("-" a bullet, ">" a quote, a number and "." a numbered item, "^^"
// an eyebrow, "::" a lead), so the line shows as what it is saved as.
std::optional<Block> typedBlock(QStringView beforeCaret);

}  // namespace vd::app::notes
