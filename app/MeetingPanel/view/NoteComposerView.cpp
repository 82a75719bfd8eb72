/*
 * Turns the text box's keys and focus changes into callbacks, which the composer wires to saving
 * and to the border colour. A save trims the text, hands it to the owner, empties the box and
 * swaps the hint for the confirmation until a timer swaps them back. The view stores no notes
 * itself; the count it shows comes in through configure().
 */
#include "app/MeetingPanel/view/NoteComposerView.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

ComposerTextView::ComposerTextView(QWidget* parent) : QPlainTextEdit(parent) {}

// Ctrl with Return or the keypad's Enter is consumed here, so it adds no line break. Other keys,
// plain Enter included, go on to the editor.
void ComposerTextView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier)) {
        if (onSave) onSave();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (onFocusChange) onFocusChange(true);
}

void ComposerTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (onFocusChange) onFocusChange(false);
}

// The box is created before the field and the placeholder, which are its children; the member
// order in the class must keep it so.
NoteComposerView::NoteComposerView(std::function<void(const std::string&)> onSave, QWidget* parent)
    : QWidget(parent),
      onSave_(std::move(onSave)),
      box_(new RoundedBox(9, darkColor(DadezStyle::inkOpacity(0.07)), darkColor(DadezStyle::hair), this)),
      field_(new ComposerTextView(box_)),
      placeholder_(new PanelLabel("Jot a note…", 12, Studio::Weight::regular, secondaryLabelColor(), box_)),
      hint_(new PanelLabel("Ctrl+Enter to save", 10.5, Studio::Weight::regular, secondaryLabelColor(), this)),
      confirmation_(new PanelLabel("Saved", 10, Studio::Weight::semibold, darkColor(DadezStyle::ok), this)),
      captured_(new PanelLabel("", 10.5, Studio::Weight::regular, secondaryLabelColor(), this)) {
    box_->setFixedHeight(62);
    field_->setFrameShape(QFrame::NoFrame);
    field_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setFont(Studio::font(12));
    field_->document()->setDocumentMargin(7);
    field_->setStyleSheet(
        QString("QPlainTextEdit { background: transparent; color: %1; selection-background-color: %2; }")
            .arg(labelColor().name(QColor::HexArgb), darkColor(DadezStyle::primary).name()));
    field_->viewport()->setAutoFillBackground(false);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(field_);
    // The placeholder lies over the field and outside the layout, so it is placed and sized by
    // hand. It lets the mouse through, so a click on it still reaches the field.
    placeholder_->move(12, 7);
    placeholder_->resize(placeholder_->sizeHint());
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->raise();

    field_->onSave = [this] { save(); };
    field_->onFocusChange = [this](bool focused) {
        QColor accent = darkColor(DadezStyle::primary);
        accent.setAlphaF(0.85);
        box_->setBorder(focused ? accent : darkColor(DadezStyle::hair));
    };
    // Goes by the raw text, not the trimmed one: a single space already hides the placeholder,
    // though save() would treat it as empty.
    connect(field_, &QPlainTextEdit::textChanged, this,
            [this] { placeholder_->setVisible(field_->document()->isEmpty()); });

    confirmation_->hide();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(8);
    row->addWidget(hint_);
    row->addWidget(confirmation_);
    row->addStretch(1);
    row->addWidget(captured_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(box_);
    column->addLayout(row);
}

// One point reads "1 point captured", three read "3 points captured"; zero or no notes leave the
// label blank.
void NoteComposerView::configure(const std::optional<NotesState>& notes) {
    notes_ = notes;
    if (notes && notes->captured != 0) {
        captured_->setFullText(
            QString("%1 point%2 captured").arg(notes->captured).arg(notes->captured == 1 ? "" : "s"));
    } else {
        captured_->setFullText("");
    }
}

void NoteComposerView::save() {
    const std::string text = unicode::trimWhitespace(field_->toPlainText().toStdString());
    // Text of nothing but whitespace is not saved, and stays in the box without a confirmation.
    if (text.empty()) return;
    if (onSave_) onSave_(text);
    field_->clear();
    placeholder_->show();
    confirmation_->show();
    hint_->hide();
    // The timer is bound to this view, so it does not fire into a view that is already destroyed.
    QTimer::singleShot(kConfirmationMs, this, [this] {
        confirmation_->hide();
        hint_->show();
    });
}

// Drops the draft without handing it to the owner; a draft worth keeping must go through save()
// first.
void NoteComposerView::reset() {
    field_->clear();
    placeholder_->show();
    confirmation_->hide();
    hint_->show();
}

}  // namespace vd::app::panel
