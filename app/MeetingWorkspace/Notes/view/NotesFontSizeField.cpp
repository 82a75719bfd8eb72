/*
 * Filters what is typed into the size field and turns its keys and focus changes into calls on the
 * host's callbacks. User edits go through filter, which cleans the text before it reports it;
 * setValue bypasses both, since QLineEdit emits textEdited for the user's edits and not for
 * setText. An empty callback is skipped.
 */
#include "app/MeetingWorkspace/Notes/view/NotesFontSizeField.hpp"

#include <QFontDatabase>
#include <QKeyEvent>

#include "app/DesignSystem/VXColors.hpp"
#include "platform/text/Characters.hpp"

namespace vd::app::notes {

NotesFontSizeField::NotesFontSizeField(Callbacks callbacks, const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), callbacks_(std::move(callbacks)) {
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(14);
    setFont(f);
    setPlaceholderText(placeholder);
    // Drawn on the dark formatting bar: light text, muted placeholder.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, VXColors::foreground.resolve(Appearance::dark));
    p.setColor(QPalette::PlaceholderText, VXColors::mutedForeground.resolve(Appearance::dark));
    setPalette(p);
    connect(this, &QLineEdit::textEdited, this, &NotesFontSizeField::filter);
}

void NotesFontSizeField::setValue(const QString& text) {
    if (this->text() != text) setText(text);
}

void NotesFontSizeField::filter(const QString& typed) {
    QString kept;
    for (char32_t c : typed.toUcs4()) {
        if (c == U'.' || vd::unicode::isNumeric(c)) kept += QString::fromUcs4(&c, 1);
    }
    if (kept != typed) {
        // The caret is read before setText, which moves it to the end, and steps back by the
        // UTF-16 units dropped: typing x after 12 gives 12x with the caret at 3, so 12 comes back
        // with it at 2.
        const int caret = cursorPosition() - static_cast<int>(typed.size() - kept.size());
        setText(kept);
        setCursorPosition(std::max(0, caret));
    }
    if (callbacks_.textChanged) callbacks_.textChanged(kept);
}

void NotesFontSizeField::setEditing(bool editing) {
    if (editing_ == editing) return;
    editing_ = editing;
    if (callbacks_.editingChanged) callbacks_.editingChanged(editing);
}

void NotesFontSizeField::keyPressEvent(QKeyEvent* e) {
    // Keys handled here do not reach QLineEdit, so its returnPressed signal stays silent.
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (callbacks_.commit) callbacks_.commit(true);
            return;
        case Qt::Key_Escape:
            if (callbacks_.escape) callbacks_.escape();
            return;
        case Qt::Key_Up:
            if (callbacks_.step) callbacks_.step(1);
            return;
        case Qt::Key_Down:
            if (callbacks_.step) callbacks_.step(-1);
            return;
        default: QLineEdit::keyPressEvent(e);
    }
}

void NotesFontSizeField::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    setEditing(true);
}

void NotesFontSizeField::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Editing ends before the commit, so isEditing() is already false inside that callback. The
    // commit comes on focus loss even after a Return.
    setEditing(false);
    if (callbacks_.commit) callbacks_.commit(false);
}

}  // namespace vd::app::notes
