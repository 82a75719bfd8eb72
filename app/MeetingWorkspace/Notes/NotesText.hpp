#pragma once

// The notes' rich-text form: UTF-16 text with runs of attributes that carry
// what a stretch of text means (its line's block, its marks, colour and
// highlight classes, size token, link, table cell). Fonts and colours are
// not stored: a view derives them from these when it draws, so the text
// reads back into the stored form without loss.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vd::app::notes {

// Every conversion of the notes uses this base size in points.
inline constexpr double kBaseSize = 13.0;

enum class Block : std::uint8_t {
    body,
    h1,
    h2,
    h3,
    h4,
    h5,
    bullet,
    ordered,
    quote,
    task,
    decision,
    center,
    right,
    justify,
    codeBlock,
    eyebrow,
    lead,
    tableCell
};

// The stored name of a block ("body", "h1", "codeBlock"…), and back; an
// unknown name reads as none.
QString blockName(Block block);
std::optional<Block> blockNamed(QStringView name);
bool isList(Block block);
bool isHeading(Block block);
bool isDocStyle(Block block);

// The inline marks, an option set.
using Inline = std::uint64_t;
namespace mark {
inline constexpr Inline bold = 1;
inline constexpr Inline italic = 2;
inline constexpr Inline underline = 4;
inline constexpr Inline strike = 8;
inline constexpr Inline code = 16;
}  // namespace mark

struct InlineStyle {
    Inline marks = 0;
    std::optional<QString> textColor;  // a text colour class
    std::optional<QString> highlight;  // a highlight class
    std::optional<double> fontSize;    // size token, points at a 12-point reference
    bool operator==(const InlineStyle&) const = default;
};

// The label of a task or decision line ("TASK", "DECISION"), drawn small,
// bold and coloured.
enum class Chip : std::uint8_t { none, task, decision };

// The table cell a character belongs to. Cells of one rendered table share
// TABLE; a cell is the same cell where TABLE, ROW and COLUMN agree.
struct TableCellRef {
    std::uint64_t table = 0;
    int row = 0;
    int column = 0;
    int columns = 1;
    std::optional<QString> background;  // a table-cell class
    bool headerRow = false;
    bool headerColumn = false;
    bool headerCell = false;
    bool sameCell(const TableCellRef& o) const { return table == o.table && row == o.row && column == o.column; }
    bool operator==(const TableCellRef&) const = default;
};

struct RunAttributes {
    Block block = Block::body;
    InlineStyle style;
    std::optional<QString> link;  // a link target that forms a valid address
    bool linkLabel = false;       // drawn as a link (accent colour, underline)
    Chip chip = Chip::none;
    std::optional<TableCellRef> cell;
    bool operator==(const RunAttributes&) const = default;
};

struct TextRange {
    int start = 0;
    int length = 0;
    int end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};

class AttributedText {
public:
    struct Run {
        int start = 0;
        int length = 0;
        RunAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedText() = default;
    AttributedText(const QString& text, const RunAttributes& attributes) { append(text, attributes); }

    const QString& text() const { return text_; }
    int length() const { return static_cast<int>(text_.size()); }
    bool isEmpty() const { return text_.isEmpty(); }
    const std::vector<Run>& runs() const { return runs_; }

    // Appends TEXT with ATTRIBUTES; a run equal to the last one extends it.
    void append(const QString& text, const RunAttributes& attributes);
    void append(const AttributedText& other);

    // The attributes of the character at INDEX (0 <= INDEX < length()).
    const RunAttributes& attributesAt(int index) const;
    // The index of the run holding INDEX.
    std::size_t runIndexAt(int index) const;
    // The runs that overlap RANGE, cut to it, in order.
    void forEachRun(TextRange range, const std::function<void(TextRange, const RunAttributes&)>& visit) const;
    AttributedText mid(TextRange range) const;

    void replace(TextRange range, const AttributedText& with);
    void insert(int at, const AttributedText& with) { replace({at, 0}, with); }
    // Every run in RANGE gets EDIT applied to its attributes.
    void editAttributes(TextRange range, const std::function<void(RunAttributes&)>& edit);

    // The line (paragraph) around INDEX without its break, and the line
    // ranges of RANGE each with its break.
    TextRange lineAt(int index) const;
    TextRange linesTouching(TextRange range) const;

    bool operator==(const AttributedText&) const = default;

private:
    QString text_;
    std::vector<Run> runs_;
};

}  // namespace vd::app::notes
