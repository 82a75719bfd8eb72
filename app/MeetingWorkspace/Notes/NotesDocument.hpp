#pragma once

// The notes' rich-text form held in a QTextDocument, position for position:
// each line is a text block, each line break a block boundary. What the text
// means travels as user properties of the formats: the line's block and its
// table cell on the block format, marks, classes, size token, link and chip
// on the character formats. Fonts and colours are not stored; the view
// resolves them from these properties when it draws.

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextFormat>

#include "app/MeetingWorkspace/Notes/NotesText.hpp"

class QTextCursor;
class QTextDocument;
class QTextBlock;

namespace vd::app::notes {

namespace property {
// "vellumoxDadez.block", "vellumoxDadez.textColor", "vellumoxDadez.highlight"
// and "vellumoxDadez.fontSize" of the stored form.
inline constexpr int block = QTextFormat::UserProperty + 1;
inline constexpr int textColor = QTextFormat::UserProperty + 2;
inline constexpr int highlight = QTextFormat::UserProperty + 3;
inline constexpr int fontSize = QTextFormat::UserProperty + 4;
inline constexpr int marks = QTextFormat::UserProperty + 5;
inline constexpr int linkLabel = QTextFormat::UserProperty + 6;
inline constexpr int chip = QTextFormat::UserProperty + 7;
// The table cell keys ("vellumoxDadez.tableCellBackground" and the header
// flags) with the cell's place.
inline constexpr int cellTable = QTextFormat::UserProperty + 10;
inline constexpr int cellRow = QTextFormat::UserProperty + 11;
inline constexpr int cellColumn = QTextFormat::UserProperty + 12;
inline constexpr int cellColumns = QTextFormat::UserProperty + 13;
inline constexpr int cellBackground = QTextFormat::UserProperty + 14;
inline constexpr int headerRow = QTextFormat::UserProperty + 15;
inline constexpr int headerColumn = QTextFormat::UserProperty + 16;
inline constexpr int headerCell = QTextFormat::UserProperty + 17;
}  // namespace property

QTextCharFormat charFormat(const RunAttributes& attributes);
QTextBlockFormat blockFormat(Block block, const std::optional<TableCellRef>& cell);
Block blockOf(const QTextBlock& block);
std::optional<TableCellRef> cellOf(const QTextBlock& block);
// The attributes a character of format FORMAT has on a line of BLOCK.
RunAttributes runAttributes(const QTextCharFormat& format, Block block, const std::optional<TableCellRef>& cell);

void loadDocument(QTextDocument& document, const AttributedText& text);
AttributedText readDocument(const QTextDocument& document);
// Whether DOCUMENT holds no notes: no table, and no text but spaces and
// line breaks, so that the notes it writes are blank. Reads only up to the
// first line that holds something.
bool holdsNoNotes(const QTextDocument& document);

// Replaces RANGE with WITH through CURSOR (one step of the caller's edit
// block); new lines take their block from WITH.
void replaceRange(QTextCursor& cursor, TextRange range, const AttributedText& with);
// Gives the characters of RANGE the attributes of WITH (the same text) and
// every line starting in RANGE its block, without replacing the text.
void restyleRange(QTextCursor& cursor, TextRange range, const AttributedText& with);

}  // namespace vd::app::notes
