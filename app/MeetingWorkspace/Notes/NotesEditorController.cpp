/*
 * Carries out the editor's commands on the document of the surface set with setSurface. A command
 * reads the whole document into an AttributedText, computes ranges and new text from that
 * snapshot, and writes back through a cursor inside one edit block, so it undoes as one step.
 * Offsets hold only until the text changes length, which is why several replacements run from the
 * end and later steps read the text again. Edits end with changed(), which refreshes the caret
 * state and hands the new Markdown to the host. Without a surface the commands do nothing.
 */
#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "platform/text/Characters.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// Tries the prefixes one after another on what is left, so a bullet followed by a task prefix
// loses both, and a number up to a tab goes last. Callers rely on the result being a tail of the
// input.
QString stripPrefixes(QString text) {
    for (const char16_t* p : {kBulletPrefix, kTaskPrefix, kDecisionPrefix}) {
        if (text.startsWith(QStringView(p))) text = text.mid(QStringView(p).size());
    }
    const qsizetype tab = text.indexOf(u'\t');
    if (tab > 0) {
        const QList<uint> head = QStringView(text).left(tab).toUcs4();
        if (std::all_of(head.begin(), head.end(), [](uint c) { return c == u'.' || vd::unicode::isNumeric(c); })) {
            text = text.mid(tab + 1);
        }
    }
    return text;
}

// The shown prefix of a task or decision line, rendered as its line is.
AttributedText chipPrefix(Block block) {
    return attributedLine(block == Block::task ? u"- [ ] **TASK** " : u"- [ ] **DECISION** ");
}

// The lines (without breaks) that RANGE touches.
std::vector<TextRange> linesIn(const AttributedText& t, TextRange range) {
    std::vector<TextRange> lines;
    int s = range.start;
    // Runs at least once, so an empty range still gives the line it is on. Adding 1 steps over the
    // break: "a\nb" gives the lines at 0 and 2. A line starting right at the range's end is left
    // out.
    do {
        const TextRange line = t.lineAt(s);
        lines.push_back(line);
        s = line.end() + 1;
    } while (s < range.end() && s <= t.length());
    return lines;
}

}  // namespace

NotesEditorController::NotesEditorController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

void NotesEditorController::setSurface(NotesEditorSurface* surface) {
    // The old connection goes first, so that a former surface's document no longer updates this
    // controller. A null surface just detaches. The new connection is to the document the surface
    // has now; if it gets another one, the surface has to be set again.
    disconnect(following_);
    surface_ = surface;
    if (!surface_) return;
    // The document's own signal, not the edits' follow-up: undo, drops,
    // input methods and the base editor's keys change the notes too, and
    // a host's "no notes" line must not wait for any of them to be
    // reported.
    following_ = connect(surface_->document(), &QTextDocument::contentsChanged, this, [this] { followText(); });
    // No signal has come for the text already there, so the state is read once by hand.
    followText();
}

void NotesEditorController::followText() {
    if (surface_) assign(empty_, holdsNoNotes(*surface_->document()));
}

AttributedText NotesEditorController::text() const {
    return surface_ ? readDocument(*surface_->document()) : AttributedText{};
}

// The start is the lower end whichever way the selection was made, so the length is not negative.
TextRange NotesEditorController::selection() const {
    if (!surface_) return {};
    const QTextCursor c = surface_->textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

void NotesEditorController::select(int start, int end) {
    QTextDocument* d = surface_->document();
    // characterCount includes the final paragraph separator: "ab" counts 3, and the last caret
    // position is 2. Clamping keeps stale offsets from being refused by setPosition. A surface has
    // to be set.
    const int last = std::max(0, d->characterCount() - 1);
    QTextCursor c(d);
    c.setPosition(std::clamp(start, 0, last));
    c.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
    surface_->setTextCursor(c);
}

// Joins the surface's typing format with the block and cell at the selection's start, as a
// character format knows neither. Callers check for a surface first.
RunAttributes NotesEditorController::typing() const {
    const QTextBlock b = surface_->document()->findBlock(selection().start);
    return runAttributes(surface_->typingFormat(), currentBlock(), b.isValid() ? cellOf(b) : std::nullopt);
}

void NotesEditorController::setTyping(const RunAttributes& a) { surface_->setTypingFormat(charFormat(a)); }

Block NotesEditorController::currentBlock() const {
    if (!surface_) return Block::body;
    const QTextBlock b = surface_->document()->findBlock(selection().start);
    // A block's length includes its separator, so an empty line has length 1 and reads as body
    // whatever its block format says.
    return b.isValid() && b.length() > 1 ? blockOf(b) : Block::body;
}

QString NotesEditorController::markdown() const { return surface_ ? notes::markdown(text()) : QString(); }

void NotesEditorController::flush() {
    if (services_.onFlush) services_.onFlush(markdown());
}

// The last step of an edit, to be called after its edit block has ended and the caret is placed,
// since both the caret state and the Markdown are read from the document here.
void NotesEditorController::changed() {
    updateCaret();
    if (services_.onChanged) services_.onChanged(markdown());
}

void NotesEditorController::updateCaret() {
    if (!surface_) return;
    // Read at the caret only: this runs on every keystroke and selection move.
    const QTextDocument* d = surface_->document();
    CaretState s;
    s.block = currentBlock();
    s.style = inlineStyle(typing(), s.block);
    const int caret = selection().start;
    const int length = d->characterCount() - 1;
    if (length > 0) {
        // The link is that of the character after the caret or, at the end of the text, of the
        // last one: with length 5 and caret 5 the index is 4. On a line break no fragment contains
        // the index and there is no link.
        const int index = std::clamp(caret, 0, length - 1);
        const QTextBlock b = d->findBlock(index);
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().contains(index)) {
                s.linkUrl = runAttributes(it.fragment().charFormat(), s.block, std::nullopt).link;
                break;
            }
        }
    }
    // Looked up at the caret itself and not at the clamped index, so a caret on an empty last line
    // below a table is not taken to be in it.
    if (const std::optional<TableCellRef> cell = cellOf(d->findBlock(caret))) {
        s.inTable = true;
        s.cellBackground = cell->background;
    }
    assign(caret_, s);
}

void NotesEditorController::toggle(Inline marks) {
    if (!surface_) return;
    const TextRange sel = selection();
    // Without a selection the document stays as it is: only the format for the next typed text
    // changes, so the caret state is updated but no change is reported.
    if (sel.length == 0) {
        const Block block = currentBlock();
        const RunAttributes old = typing();
        InlineStyle style = inlineStyle(old, block);
        // Adds the marks if at least one of them is missing, and removes them if all are present.
        style.marks = (marks & ~style.marks) ? style.marks | marks : style.marks & ~marks;
        setTyping(preservingCellAttributes(attributes(block, style), old));
        updateCaret();
        return;
    }
    const AttributedText t = text();
    // A first pass over the runs decides the direction for the whole selection. If half of it is
    // bold, all of it becomes bold; toggling once more removes bold everywhere.
    bool all = true;
    t.forEachRun(sel, [&](TextRange r, const RunAttributes& a) {
        if ((inlineStyle(a, blockAt(r.start, t)).marks & marks) != marks) all = false;
    });
    AttributedText edited;
    t.forEachRun(sel, [&](TextRange r, const RunAttributes& a) {
        const Block block = blockAt(r.start, t);
        InlineStyle style = inlineStyle(a, block);
        style.marks = all ? style.marks & ~marks : style.marks | marks;
        RunAttributes next = preservingCellAttributes(attributes(a.block, style, a.link), a);
        // Set by hand because attributes() is not given the chip; without this a task's chip would
        // lose its mark when its line is made bold.
        next.chip = a.chip;
        edited.append(t.text().mid(r.start, r.length), next);
    });
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    restyleRange(c, sel, edited);
    c.endEditBlock();
    // The edit went through a cursor of its own. Restyling keeps the length, so the old offsets
    // still select the same text.
    select(sel.start, sel.end());
    changed();
}

// Applies to whole lines, also where the selection covers just part of them. Character styles and
// links are passed on to the new block, then the list prefixes are brought in line with it.
void NotesEditorController::setBlock(Block block) {
    if (!surface_) return;
    const AttributedText t = text();
    const TextRange lines = t.linesTouching(selection());
    for (const TableSpan& span : tableSpans(t)) {
        // Gives up if the lines overlap a table. Ranges that merely touch do not: with a table at
        // 10 to 20 and lines at 20 to 25, the larger start and the smaller end are both 20.
        if (std::max(span.range.start, lines.start) < std::min(span.range.end(), lines.end())) return;
    }
    AttributedText edited;
    t.forEachRun(lines, [&](TextRange r, const RunAttributes& a) {
        edited.append(t.text().mid(r.start, r.length), attributes(block, inlineStyle(a, a.block), a.link));
    });
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    restyleRange(c, lines, edited);
    // restyleRange sets a block only where the new text has a character, so an empty line without
    // a break of its own would keep its old kind. This pass covers it.
    for (QTextBlock b = surface_->document()->findBlock(lines.start); b.isValid() && b.position() <= lines.end();
         b = b.next()) {
        // When the lines include their last break, the block at their end is the next line and
        // must stay as it is. For a single empty line start and end are the same, and it is not
        // skipped.
        if (b.position() == lines.end() && lines.length > 0 && b.position() != lines.start) break;
        QTextCursor bc(b);
        bc.setBlockFormat(blockFormat(block, std::nullopt));
    }
    // The offsets in lines are still good here, as the steps above changed formats and no text.
    adjustPrefixes(c, lines, block);
    c.endEditBlock();
    setTyping(plain(block));
    changed();
}

void NotesEditorController::adjustPrefixes(QTextCursor& c, TextRange range, Block block) {
    const AttributedText t = text();
    const std::vector<TextRange> lines = linesIn(t, range);
    int counter = 0;
    // From the last line up, so that a replacement does not shift the lines still to come. The
    // numbers given here therefore run backwards: three lines get 3, 2 and 1, and renumberWith
    // puts them in order afterwards.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QString old = t.text().mid(it->start, it->length);
        const QString stripped = stripPrefixes(old);
        QString prefix;
        if (block == Block::bullet) prefix = QString::fromUtf16(kBulletPrefix);
        if (block == Block::ordered) prefix = QString::number(++counter) + u".\t"_s;
        // A line that already has the right prefix is left alone and keeps its runs.
        if (prefix + stripped == old) continue;
        replaceRange(c, *it, AttributedText(prefix + stripped, plain(block)));
    }
    if (block == Block::ordered) renumberWith(c);
}

void NotesEditorController::renumberOrdered() {
    if (!surface_) return;
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    renumberWith(c);
    c.endEditBlock();
}

// Numbers the ordered lines of the whole document, starting again at 1 after an empty line or one
// of another kind: two ordered lines, a body line and an ordered line get 1, 2 and 1. Leaves the
// edit block to the caller.
void NotesEditorController::renumberWith(QTextCursor& c) {
    const AttributedText t = text();
    std::vector<std::pair<TextRange, QString>> prefixes;
    int n = 0;
    for (const TextRange& line : linesIn(t, {0, t.length()})) {
        if (line.length == 0 || t.attributesAt(line.start).block != Block::ordered) {
            n = 0;
            continue;
        }
        ++n;
        // The prefix runs from the line's start through its tab. A line without a tab counts in
        // the numbering but has no prefix to rewrite.
        const qsizetype tab = t.text().indexOf(u'\t', line.start);
        if (tab >= 0 && tab < line.end()) {
            prefixes.push_back({{line.start, static_cast<int>(tab) + 1 - line.start}, QString::number(n) + u".\t"_s});
        }
    }
    // Backwards again, since a new prefix may differ in length: going from "9." to "10." moves all
    // that follows by one.
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
        const AttributedText next(it->second, plain(Block::ordered));
        if (t.mid(it->first) == next) continue;
        replaceRange(c, it->first, next);
    }
}

// Turns the line at the selection's start into a task, or a task back into body, where setBlock
// also strips the prefix. Table cells are left alone.
void NotesEditorController::toggleTaskChip() {
    if (!surface_) return;
    const Block current = currentBlock();
    if (current == Block::tableCell) return;
    if (current == Block::task) {
        setBlock(Block::body);
        return;
    }
    const AttributedText t = text();
    const TextRange line = t.lineAt(selection().start);
    const QString lineText = t.text().mid(line.start, line.length);
    const QString stripped = stripPrefixes(lineText);
    // The line's own runs, read literally: re-reading its text as Markdown
    // would turn "2*3*4" into italics.
    const int prefix = static_cast<int>(lineText.size() - stripped.size());
    AttributedText content = t.mid({line.start + prefix, line.length - prefix});
    content.editAttributes({0, content.length()}, [](RunAttributes& a) { a.block = Block::task; });
    AttributedText rendered = chipPrefix(Block::task);
    rendered.append(content);
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    replaceRange(c, line, rendered);
    renumberWith(c);
    c.endEditBlock();
    select(line.start + rendered.length(), line.start + rendered.length());
    setTyping(plain(Block::task));
    // The marker is reported before changed() sends the Markdown. A task without words reports
    // none.
    if (!stripped.isEmpty() && services_.onMarker) services_.onMarker(MeetingMarker::Kind::task, stripped);
    changed();
}

void NotesEditorController::perform(const Shortcut& s) {
    switch (s.kind) {
        case Shortcut::Kind::inlineMarks: toggle(s.marks); break;
        // A block shortcut used on a line of that block returns it to body. The alignments below
        // are set without this switch.
        case Shortcut::Kind::block: setBlock(currentBlock() == s.block ? Block::body : s.block); break;
        case Shortcut::Kind::align: setBlock(s.block); break;
        case Shortcut::Kind::taskChip: toggleTaskChip(); break;
    }
}

// Leaves the cursor at the end of the inserted text, which continueOnBodyLine needs. Reads the
// line from the surface's selection, so the caret must not have moved since the command began.
void NotesEditorController::replaceCurrentLine(QTextCursor& c, const AttributedText& rendered) {
    const AttributedText t = text();
    const TextRange line = t.lineAt(selection().start);
    const QString lineText = t.text().mid(line.start, line.length);
    // A line that asked for the marker (a slash command, or "Task: …" typed
    // as such) becomes it; any other line keeps its text above it.
    const bool replace = lineText.isEmpty() || lineText == u"/"_s || workspace::slashCommand(lineText).has_value() ||
                         workspace::typedMarker(lineText).has_value();
    if (replace) {
        replaceRange(c, line, rendered);
        c.setPosition(line.start + rendered.length());
    } else {
        AttributedText after(u"\n"_s, plain(Block::body));
        after.append(rendered);
        // Inserted at the line's end with a break in front. For a line ending at 5 and 10 rendered
        // characters, after has 11 and the cursor goes to 16.
        replaceRange(c, {line.end(), 0}, after);
        c.setPosition(line.end() + after.length());
    }
}

void NotesEditorController::continueOnBodyLine(QTextCursor& c) {
    const int at = c.position();
    replaceRange(c, {at, 0}, AttributedText(u"\n"_s, plain(Block::body)));
    c.setPosition(at + 1);
    // The break was the last thing inserted, so replaceRange gave the new line the format of the
    // line it split, here the marker or quote. Setting body explicitly undoes that.
    c.setBlockFormat(blockFormat(Block::body, std::nullopt));
}

// Common path of markers and quotes: puts the line in, opens a body line below it and moves the
// caret there, as one undo step. Callers have checked the surface and report the change
// themselves.
void NotesEditorController::placeLine(const AttributedText& rendered) {
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    replaceCurrentLine(c, rendered);
    continueOnBodyLine(c);
    c.endEditBlock();
    select(c.position(), c.position());
    setTyping(plain(Block::body));
}

void NotesEditorController::insertMarker(MeetingMarker::Kind kind, const QString& text) {
    // Quotes have their own command, insertQuote, and a marker line cannot stand inside a table
    // cell.
    if (!surface_ || kind == MeetingMarker::Kind::quote || currentBlock() == Block::tableCell) return;
    const Block block = kind == MeetingMarker::Kind::task ? Block::task : Block::decision;
    const QString label = text.isEmpty() ? (block == Block::task ? u"New task"_s : u"New decision"_s) : text;
    AttributedText rendered = chipPrefix(block);
    rendered.append(AttributedText(label, attributes(block, {})));
    placeLine(rendered);
    // The host gets the label as shown, so for an empty text it is the default one.
    if (services_.onMarker) services_.onMarker(kind, label);
    changed();
}

void NotesEditorController::insertQuote(const std::optional<TranscriptBlock>& given) {
    if (!surface_) return;
    std::optional<TranscriptBlock> block = given;
    // Without a given block the host's latest one is used; if there is none either, nothing is
    // inserted.
    if (!block && services_.latestQuote) block = services_.latestQuote();
    if (!block || currentBlock() == Block::tableCell) return;
    // The quoted words are literal text, whatever asterisks they hold.
    const QString line = QString::fromStdString(block->text) + u" \u2014 "_s + QString::fromStdString(block->speaker) +
                         u", "_s + workspace::blockStamp(block->atMs);
    const AttributedText rendered(line, attributes(Block::quote, {}));
    placeLine(rendered);
    changed();
}

bool NotesEditorController::canQuote() const {
    return services_.latestQuote && services_.latestQuote().has_value();
}

// Adds text at the end of the notes wherever the caret is, and does nothing for text that is blank
// after trimming.
void NotesEditorController::appendParagraph(const QString& text) {
    const QString paragraph = text.trimmed();
    if (!surface_ || paragraph.isEmpty()) return;
    // Kept and restored below, so that a caret standing at the end does not travel along with the
    // added text. The insertion lies behind the selection, so its offsets stay valid.
    const TextRange kept = selection();
    const AttributedText now = this->text();
    // An empty last line takes it; otherwise it starts a line of its own.
    const bool onEmptyLine = now.text().isEmpty() || now.text().endsWith(u'\n');
    const AttributedText added(onEmptyLine ? paragraph : u"\n"_s + paragraph, plain(Block::body));
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    replaceRange(c, {static_cast<int>(now.text().size()), 0}, added);
    c.endEditBlock();
    select(kept.start, kept.end());
    changed();
}

// Collects what the table commands need: the table's range, its contents, and the caret's row and
// column. The offsets belong to the text as it is now, so a context must not be used after another
// edit.
std::optional<NotesEditorController::TableContext> NotesEditorController::tableContext() const {
    if (!surface_) return std::nullopt;
    const int caret = selection().start;
    const AttributedText t = text();
    const std::optional<CellInfo> cell = caretCell(caret, t);
    if (!cell) return std::nullopt;
    const std::vector<TableSpan> spans = tableSpans(t);
    const TableSpan* chosen = nullptr;
    // Spans can share a table id, so the one around the caret is preferred, its end included. The
    // loop after this falls back to the first span with the id.
    for (const TableSpan& s : spans) {
        if (s.table == cell->table && s.range.start <= caret && caret <= s.range.end()) {
            chosen = &s;
            break;
        }
    }
    for (const TableSpan& s : spans) {
        if (!chosen && s.table == cell->table) chosen = &s;
    }
    if (!chosen) return std::nullopt;
    const std::vector<NotesTable> tables = tablesIn(t, chosen->cellContentRanges);
    if (tables.empty()) return std::nullopt;
    return TableContext{chosen->range, tables.front(), cell->row, cell->column, chosen->cellContentRanges};
}

// Returns true whenever the caret is in a table, even if it stays where it is, as when going back
// from the first cell.
bool NotesEditorController::tableMoveCell(bool forward) {
    const std::optional<TableContext> ctx = tableContext();
    if (!ctx) return false;
    const int columns = ctx->table.rows.empty() ? 0 : static_cast<int>(ctx->table.rows.front().size());
    // Cells are indexed row by row. With 2 rows of 3 columns, going forward from row 1, column 2
    // gives 1 * 3 + 2 + 1 = 6, which is past the 6 cells, so a row is added and the caret goes to
    // its first cell.
    const int target = ctx->row * columns + ctx->column + (forward ? 1 : -1);
    const int cells = static_cast<int>(ctx->cellContentRanges.size());
    if (target >= 0 && target < cells) {
        const TextRange r = ctx->cellContentRanges[target];
        select(r.start, r.end());
    } else if (forward && target >= cells) {
        const int rows = static_cast<int>(ctx->table.rows.size());
        replaceTable(*ctx, ctx->table.insertingRow(rows), std::pair{rows, 0});
    }
    return true;
}

// False means the arrow was not handled here; true means it was, even where the caret has nowhere
// to go.
bool NotesEditorController::tableArrowVertical(bool up) {
    if (!surface_ || selection().length != 0) return false;
    const std::optional<TableContext> ctx = tableContext();
    if (!ctx) return false;
    const int columns = ctx->table.rows.empty() ? 0 : static_cast<int>(ctx->table.rows.front().size());
    const int index = ctx->row * columns + ctx->column;
    if (index >= static_cast<int>(ctx->cellContentRanges.size())) return false;
    const AttributedText t = text();
    const std::optional<CellInfo> cell = caretCell(selection().start, t);
    if (!cell) return false;
    // Clamped because the caret may stand just outside the cell's content, and the paragraph is
    // looked up from here.
    const int caret = std::clamp(selection().start, cell->contentRange.start, cell->contentRange.end());
    const TextRange paragraph = t.lineAt(caret);
    // Leaves a cell only from its first paragraph going up, or its last going down.
    if (up ? paragraph.start != cell->contentRange.start : paragraph.end() != cell->contentRange.end()) return false;
    // Only from the paragraph's first (last) visual line: within a wrapped
    // paragraph the arrows move as usual.
    const QTextBlock block = surface_->document()->findBlock(caret);
    if (paragraph.length > 0 && block.layout() && block.layout()->lineCount() > 0) {
        const QTextLine line = block.layout()->lineForTextPosition(caret - block.position());
        if (line.isValid() && line.lineNumber() != (up ? 0 : block.layout()->lineCount() - 1)) return false;
    }
    const int rows = static_cast<int>(ctx->table.rows.size());
    if (up && ctx->row == 0) {
        // The position before the table is the end of the line above it. A table at the very start
        // has none, and the caret stays.
        if (ctx->range.start > 0) select(ctx->range.start - 1, ctx->range.start - 1);
        return true;
    }
    if (!up && ctx->row == rows - 1) {
        const int after = std::min(t.length(), ctx->range.end());
        select(after, after);
        return true;
    }
    // One row is one width of the index: with 3 columns, up from index 4 leads to index 1.
    const int target = up ? index - columns : index + columns;
    if (target < 0 || target >= static_cast<int>(ctx->cellContentRanges.size())) return true;
    moveCaretIntoCell(ctx->cellContentRanges[target].start);
    return true;
}

void NotesEditorController::moveCaretIntoCell(int position) {
    if (!surface_) return;
    const AttributedText t = text();
    position = std::clamp(position, 0, t.length());
    select(position, position);
    // The typing format follows the character at the new place, so typed text takes on that cell's
    // attributes. At the end of the text there is no character to take it from.
    if (position < t.length()) setTyping(t.attributesAt(position));
}

bool NotesEditorController::performStructuralEdit(TextRange range, const AttributedText& replacement) {
    if (!surface_) return false;
    QTextCursor c(surface_->document());
    c.beginEditBlock();
    replaceRange(c, range, replacement);
    c.endEditBlock();
    // Told once the edit block is closed, so the surface sees the finished text.
    surface_->didChangeText();
    return true;
}

// Writes the table anew over its old range. No table, or one without rows, removes it and leaves
// the caret where it began. CTX has to come from the current text.
void NotesEditorController::replaceTable(const TableContext& ctx, const std::optional<NotesTable>& table,
                                         std::optional<std::pair<int, int>> caretAt) {
    if (!surface_) return;
    if (table && !table->rows.empty()) {
        const RenderedTable r = renderTable(*table);
        if (!performStructuralEdit(ctx.range, r.text)) return;
        if (caretAt) {
            // The wanted cell may be gone after a row or column was removed, so it is clamped: row
            // 3 in a table of 3 rows becomes row 2.
            const int row = std::clamp(caretAt->first, 0, static_cast<int>(table->rows.size()) - 1);
            const int column =
                std::clamp(caretAt->second, 0, std::max(0, static_cast<int>(table->rows.front().size()) - 1));
            // cellStarts count from the start of the rendered table, so the table's own offset is
            // added.
            moveCaretIntoCell(ctx.range.start + r.cellStarts[row][column]);
        }
    } else {
        if (!performStructuralEdit(ctx.range, {})) return;
        const AttributedText t = text();
        const int at = std::min(t.length(), ctx.range.start);
        select(at, at);
        // Another table may now stand at this position; in that case the typing format is not
        // reset to body.
        if (!caretCell(at, t)) setTyping(plain(Block::body));
    }
    changed();
}

}  // namespace vd::app::notes
