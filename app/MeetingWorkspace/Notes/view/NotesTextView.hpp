#pragma once

// The native notes editor's text view: the notes' keys (Return continuing
// and ending lists and running slash commands, Backspace dropping a line's
// prefix or style, Tab and the arrows between table cells, Ctrl shortcuts
// for formatting), the guard that keeps table cells whole on every path
// that changes text, the slash menu and the hint on an empty last line.
// Every edit is reported to the controller, which hands the host Markdown.

#include <QPointer>
#include <QTextEdit>

#include <optional>

#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"

namespace vd::app::notes {

class NotesLook;
class NotesSlashMenu;

class NotesTextView : public QTextEdit, public NotesEditorSurface {
    Q_OBJECT
public:
    // The room between the frame and the text on every side, in pixels.
    static constexpr double kTextMargin = 16;

    NotesTextView(NotesEditorController* controller, const QString& initialMarkdown, QWidget* parent = nullptr);
    ~NotesTextView() override;

    NotesEditorController* controller() const { return controller_; }
    // The slash menu while it shows, else null.
    NotesSlashMenu* slashMenu() const;
    // Whether the hint is drawn below the last line.
    bool showsGhostHint() const;
    // The host's say: off while a hint of its own over the editor (an empty
    // meeting's "No notes were taken") already invites typing.
    void setGhostHintAllowed(bool allowed);
    // Redraws the hint when what it says or whether it shows has changed
    // (a transcript arrived to quote); cheap when nothing has.
    void refreshGhostHint();
    // The hint's words: the quote is named only when there is a transcript
    // to quote.
    QString ghostHintText() const;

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
    // A space typed after "#" … "#####", "-", "1." or another block's
    // prefix at the start of a body line: the line becomes that block.
    // Whether it did.
    bool typedBlockPrefix();
    void deleteBackward(QKeyEvent* event);
    // After an edit: a "/" typed at a line's start opens the slash menu;
    // while it shows, what follows the "/" narrows it.
    void handleSlash();
    // The word typed after a "/" that starts the caret's line, up to the
    // caret; none when the caret's line does not start so.
    std::optional<QString> slashWord() const;
    void placeSlashMenu();
    void closeSlashMenu();
    void chooseSlashItem(MeetingMarker::Kind kind);
    void paintGhostHint();

    NotesEditorController* controller_;
    NotesLook* look_ = nullptr;
    // Made on the first "/"; shown while a slash word is being typed.
    QPointer<NotesSlashMenu> slashMenu_;
    bool hintAllowed_ = true;
    QString paintedHint_;  // the hint as last drawn; empty when none was
};

}  // namespace vd::app::notes
