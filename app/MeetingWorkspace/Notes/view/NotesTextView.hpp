#pragma once

// The native notes editor's text view: the notes' keys (Return continuing
// and ending lists and running slash commands, Backspace dropping a line's
// prefix or style, Tab and the arrows between table cells, Ctrl shortcuts
// for formatting), the guard that keeps table cells whole on every path
// that changes text, the slash menu and the hint on an empty last line.
// Every edit is reported to the controller, which hands the host Markdown.

#include <QPointer>
#include <QTextEdit>

#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"

class QMenu;

namespace vd::app::notes {

class NotesLook;

class NotesTextView : public QTextEdit, public NotesEditorSurface {
    Q_OBJECT
public:
    NotesTextView(NotesEditorController* controller, const QString& initialMarkdown, QWidget* parent = nullptr);
    ~NotesTextView() override;

    NotesEditorController* controller() const { return controller_; }
    // The slash menu while it is open (for tests), else null.
    QMenu* slashMenu() const;
    // Whether the hint is drawn below the last line.
    bool showsGhostHint() const;
    static QString ghostHintText();

    // NotesEditorSurface
    QTextDocument* document() const override { return QTextEdit::document(); }
    QTextCursor textCursor() const override { return QTextEdit::textCursor(); }
    void setTextCursor(const QTextCursor& cursor) override { QTextEdit::setTextCursor(cursor); }
    QTextCharFormat typingFormat() const override { return currentCharFormat(); }
    void setTypingFormat(const QTextCharFormat& format) override { setCurrentCharFormat(format); }
    void didChangeText() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool permitted(int start, int end, const QString& replacement) const;
    bool inCell() const;
    void insertNewline();
    void deleteBackward(QKeyEvent* event);
    void handleSlash();
    void paintGhostHint();

    NotesEditorController* controller_;
    NotesLook* look_ = nullptr;
    // Cleared by Qt when the menu goes, also while this view is being destroyed.
    QPointer<QMenu> slashMenu_;
};

}  // namespace vd::app::notes
