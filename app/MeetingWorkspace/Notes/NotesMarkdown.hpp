#pragma once

// The notes' stored form, a line-based extended Markdown, read into the
// rich-text form (NotesText.hpp) and written back. Each line has one block
// chosen by its prefix; inside a line paired marks give bold, italic,
// underline, strike-through, code, colour and highlight classes, a font
// size and links. The format has no escape character. Pure functions.

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

#include "app/MeetingWorkspace/Notes/NotesText.hpp"

namespace vd::app::notes {

inline constexpr const char16_t* kDefaultTextColor = u"text-purple-500 dark:text-purple-400";
inline constexpr const char16_t* kDefaultHighlight = u"bg-yellow-200 dark:bg-yellow-900/80";

// The text shown before a list line's content.
inline constexpr const char16_t* kBulletPrefix = u"\u2022\t";
inline constexpr const char16_t* kTaskPrefix = u"\u2610\tTASK\t";
inline constexpr const char16_t* kDecisionPrefix = u"\u2610\tDECISION\t";

// A line of exactly three backticks opens or closes a code block.
bool isFenceLine(QStringView line);
// A line of at least two characters beginning and ending with "|".
bool isTableLine(QStringView line);

// The whole document; a trailing line break gives a last, empty line.
AttributedText attributed(const QString& markdown);
QString markdown(const AttributedText& text);

// One line that is neither a table nor a code line, without its break.
AttributedText attributedLine(QStringView line);
// One line (without its break) of block BLOCK; ORDINAL is the number an
// ordered line is written with.
QString markdownLine(const AttributedText& line, Block block, int ordinal);

// The length of the prefix a list line of BLOCK shows before its content
// ("•\t", "3.\t", the task and decision chips), 0 for none: what writing
// the line drops.
int shownPrefixLength(QStringView line, Block block);

// The block of a Markdown line and its content (the line without prefix).
std::pair<Block, QString> parseBlock(QStringView line);

// The marks of CONTENT read into runs of BLOCK over the INHERITED style.
AttributedText inlineParsed(QStringView content, Block block, const InlineStyle& inherited);
// The runs of LINE written back as marked-up text.
QString inlineMarkdown(const AttributedText& line, Block block);

// The attributes of a run; LINK is kept only when it forms a valid address.
RunAttributes attributes(Block block, const InlineStyle& style, const std::optional<QString>& link = std::nullopt);
// The style a run expresses on a line of BLOCK, as the run reads back: the
// bold of headings and eyebrows, the italic and bold of code, the code of a
// code block and the underline of a link are their fonts' own.
InlineStyle inlineStyle(const RunAttributes& attributes, Block block);

// A size token's text: "16", "12.5".
QString fontSizeToken(double size);

// The block of the line holding INDEX, from its first character; body for
// an empty text or an empty line.
Block blockAt(int index, const AttributedText& text);
Block blockOfLine(const AttributedText& text, TextRange line);

// A link target as written: its text, or none.
std::optional<QString> linkOf(const RunAttributes& attributes);

}  // namespace vd::app::notes
