#pragma once

// The native notes editor's actions on its text: toggling marks, changing
// the block of lines with their prefixes, task chips, numbering, task,
// decision and quote lines, table navigation, the Markdown handed to the
// host after each change, and the formatting state at the caret for a
// toolbar. It edits a QTextDocument through a surface (the text view, or a
// bare document in tests), each action one undo step.

#include <QTextCharFormat>
#include <QTextCursor>

#include <functional>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Notes/NotesEditing.hpp"
#include "app/MeetingWorkspace/Notes/NotesTables.hpp"
#include "app/MeetingWorkspace/Notes/NotesText.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/ViewModel.hpp"

class QTextDocument;

namespace vd::app::notes {

// A run of one speaker's transcript, as the panel and the page show it.
using panel::TranscriptBlock;

// What the controller edits: the document, the selection and the format new
// typing gets.
class NotesEditorSurface {
public:
    virtual ~NotesEditorSurface() = default;
    virtual QTextDocument* document() const = 0;
    virtual QTextCursor textCursor() const = 0;
    virtual void setTextCursor(const QTextCursor& cursor) = 0;
    virtual QTextCharFormat typingFormat() const = 0;
    virtual void setTypingFormat(const QTextCharFormat& format) = 0;
    // After an edit made for the user: redraw, the slash menu, changed().
    virtual void didChangeText() = 0;
};

class NotesEditorController : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        std::function<void(const QString& markdown)> onChanged;  // after every change
        std::function<void(const QString& markdown)> onFlush;    // when editing ends
        std::function<void(MeetingMarker::Kind, const QString& text)> onMarker;
        std::function<std::optional<TranscriptBlock>()> latestQuote;
    };

    struct CaretState {
        Block block = Block::body;
        InlineStyle style;
        std::optional<QString> linkUrl;
        bool inTable = false;
        std::optional<QString> cellBackground;
        bool operator==(const CaretState&) const = default;
    };

    struct TableContext {
        TextRange range;
        NotesTable table;
        int row = 0;
        int column = 0;
        std::vector<TextRange> cellContentRanges;
    };

    explicit NotesEditorController(Services services, QObject* parent = nullptr);

    void setSurface(NotesEditorSurface* surface);
    NotesEditorSurface* surface() const { return surface_; }
    const CaretState& caret() const { return caret_; }
    // Whether the notes hold nothing (no table, no text but spaces and line
    // breaks), so a host may say that no notes were taken. It follows the
    // document itself, on every path that changes it, as the change
    // happens: the first character typed makes it false before the
    // keystroke returns, not once the notes are handed on or saved.
    // Announced through changed() when it flips. Once the surface has gone
    // it keeps the last notes' answer.
    bool isEmpty() const { return empty_; }

    Block currentBlock() const;
    QString markdown() const;
    void flush();
    void changed();
    void updateCaret();

    void toggle(Inline marks);
    void setBlock(Block block);
    void toggleTaskChip();
    void perform(const Shortcut& shortcut);
    void insertMarker(MeetingMarker::Kind kind, const QString& text);
    void insertQuote(const std::optional<TranscriptBlock>& block);
    // Whether there is a transcript block to quote: a meeting recorded
    // without a speech model, or whose transcript is empty, has none, and
    // the editor then offers no quote.
    bool canQuote() const;
    // TEXT as a plain paragraph of its own after the notes, taken literally;
    // the user's caret and selection stay where they were. For notes that
    // come from outside the editor (the floating panel) while it is open.
    void appendParagraph(const QString& text);
    void renumberOrdered();

    std::optional<TableContext> tableContext() const;
    bool tableMoveCell(bool forward);
    bool tableArrowVertical(bool up);
    void moveCaretIntoCell(int position);
    bool performStructuralEdit(TextRange range, const AttributedText& replacement);
    void replaceTable(const TableContext& context, const std::optional<NotesTable>& table,
                      std::optional<std::pair<int, int>> caretAt);

    // A block's attributes with no marks, classes, size or link.
    static RunAttributes plain(Block block) { return RunAttributes{block, {}, {}, false, Chip::none, {}}; }

private:
    AttributedText text() const;
    TextRange selection() const;
    void select(int start, int end);
    RunAttributes typing() const;
    void setTyping(const RunAttributes& attributes);
    void adjustPrefixes(QTextCursor& cursor, TextRange range, Block block);
    void renumberWith(QTextCursor& cursor);
    void replaceCurrentLine(QTextCursor& cursor, const AttributedText& rendered);
    void continueOnBodyLine(QTextCursor& cursor);
    // RENDERED in place of (or after) the caret's line, then a fresh body
    // line for the caret: one undo step.
    void placeLine(const AttributedText& rendered);

    void followText();

    Services services_;
    NotesEditorSurface* surface_ = nullptr;
    QMetaObject::Connection following_;
    CaretState caret_;
    bool empty_ = true;
};

}  // namespace vd::app::notes
