#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesLayout.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesLook.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesSlashMenu.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// Notes copied from this editor carry their Markdown, so pasting them back
// keeps blocks, marks and tables.
constexpr const char* kNotesMime = "application/x-vellumox-notes-markdown";

// The key of a Ctrl shortcut as its unshifted character: Ctrl+Shift+7 is
// the digit 7 whatever symbol the layout puts on Shift and 7.
QString shortcutKey(const QKeyEvent* e) {
    const int k = e->key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return QChar(u'a' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return QChar(u'0' + (k - Qt::Key_0));
    // The digit row by its place (X keycodes 10…19 are the keys 1…9, 0).
    const quint32 code = e->nativeScanCode();
    if (code >= 10 && code <= 19) return QChar(code == 19 ? u'0' : static_cast<char16_t>(u'1' + (code - 10)));
    return {};
}

QString unifiedBreaks(QString text) {
    text.replace(u"\r\n"_s, u"\n"_s);
    for (QChar c : {QChar(u'\r'), QChar(0x2028), QChar(0x2029)}) text.replace(c, u'\n');
    return text;
}

// Runs BASE and tells whether it changed the text.
template <typename Base>
bool changesText(QTextDocument* document, Base base) {
    bool changed = false;
    const auto connection = QObject::connect(document, &QTextDocument::contentsChange,
                                             [&](int, int removed, int added) { changed |= removed || added; });
    base();
    QObject::disconnect(connection);
    return changed;
}

}  // namespace

NotesTextView::NotesTextView(NotesEditorController* controller, const QString& initialMarkdown, QWidget* parent)
    : QTextEdit(parent), controller_(controller) {
    // Named for a screen reader, which read a bare "text" where the notes are.
    setAccessibleName(QStringLiteral("Meeting notes"));
    setTabChangesFocus(false);
    // The card around the notes is their edge, as for the web editor: the
    // toolkit's sunken frame would draw a square grey one inside it.
    setFrameShape(QFrame::NoFrame);
    // Our own layout draws tables as grids; it must be the document's before
    // the editor takes the document, which listens to its layout.
    auto* notes = new QTextDocument(this);
    notes->setDocumentLayout(new NotesLayout(notes, [this](const TableCellRef& cell) -> std::optional<QColor> {
        return look_ ? look_->cellFill(cell) : std::nullopt;
    }));
    // The text keeps off the frame's edges, as the web editor's does.
    notes->setDocumentMargin(kTextMargin);
    setDocument(notes);
    loadDocument(*document(), attributed(initialMarkdown));
    document()->clearUndoRedoStacks();
    look_ = new NotesLook(document(), [this] { return DadezAppearance::effective(this); });
    connect(DadezAppearance::instance(), &DadezAppearance::changed, look_, &NotesLook::rehighlight);
    controller_->setSurface(this);
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        controller_->updateCaret();
        // The caret left the slash word (a click, an arrow): the menu goes.
        if (slashMenu_ && slashMenu_->isVisible() && !slashWord()) closeSlashMenu();
    });
    setCurrentCharFormat(charFormat(NotesEditorController::plain(Block::body)));
}

NotesTextView::~NotesTextView() {
    if (controller_->surface() == this) controller_->setSurface(nullptr);
}

NotesSlashMenu* NotesTextView::slashMenu() const {
    return slashMenu_ && slashMenu_->isVisible() ? slashMenu_.data() : nullptr;
}

QString NotesTextView::ghostHintText() const {
    const QString hint = u"Keep typing \u00b7 /task \u00b7 /decision"_s;
    return controller_->canQuote() ? hint + u" \u00b7 /quote from transcript"_s : hint;
}

bool NotesTextView::showsGhostHint() const { return hintAllowed_ && document()->lastBlock().length() <= 1; }

void NotesTextView::setGhostHintAllowed(bool allowed) {
    if (allowed == hintAllowed_) return;
    hintAllowed_ = allowed;
    viewport()->update();
}

void NotesTextView::refreshGhostHint() {
    if ((showsGhostHint() ? ghostHintText() : QString()) != paintedHint_) viewport()->update();
}

void NotesTextView::didChangeText() {
    viewport()->update();
    handleSlash();
    controller_->changed();
}

bool NotesTextView::permitted(int start, int end, const QString& replacement) const {
    // Only an edit that reaches a table's lines can break one; most edits
    // are checked without reading the whole text.
    bool nearTable = false;
    for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() <= end && !nearTable; b = b.next()) {
        nearTable = cellOf(b).has_value();
    }
    return !nearTable || editPermitted(readDocument(*document()), {start, end - start}, replacement);
}

bool NotesTextView::inCell() const { return cellOf(textCursor().block()).has_value(); }

void NotesTextView::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const QTextCursor cursor = textCursor();
    const auto base = [&] {
        if (changesText(document(), [&] { QTextEdit::keyPressEvent(e); })) didChangeText();
    };
    const auto guarded = [&](QTextCursor::MoveOperation move, const QString& replacement) {
        QTextCursor range = cursor;
        if (!range.hasSelection()) range.movePosition(move, QTextCursor::KeepAnchor);
        if (permitted(range.selectionStart(), range.selectionEnd(), replacement)) base();
    };

    // While the slash menu shows, its keys: the arrows move its highlight,
    // Return and Tab choose, Escape closes it; every other key types on.
    if (NotesSlashMenu* menu = slashMenu(); menu && !(mods & ~Qt::ShiftModifier)) {
        switch (e->key()) {
            case Qt::Key_Up: return menu->moveHighlight(-1);
            case Qt::Key_Down: return menu->moveHighlight(1);
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Tab: return menu->chooseHighlighted();
            case Qt::Key_Escape: return closeSlashMenu();
            default: break;
        }
    }
    if ((mods & Qt::ControlModifier) && !(mods & Qt::MetaModifier)) {
        if (const auto s = shortcut(shortcutKey(e), mods & Qt::ShiftModifier, mods & Qt::AltModifier)) {
            controller_->perform(*s);
            return;
        }
    }
    if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) return base();
    if (e->matches(QKeySequence::Cut)) return cursor.hasSelection() ? guarded(QTextCursor::NoMove, {}) : base();
    if (e->matches(QKeySequence::DeleteStartOfWord)) return guarded(QTextCursor::PreviousWord, {});
    if (e->matches(QKeySequence::DeleteEndOfWord)) return guarded(QTextCursor::NextWord, {});
    if (e->matches(QKeySequence::DeleteEndOfLine)) return guarded(QTextCursor::EndOfBlock, {});
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods & ~Qt::ShiftModifier) return base();
            if ((mods & Qt::ShiftModifier) && !inCell()) return guarded(QTextCursor::NoMove, QString(QChar(0x2028)));
            return insertNewline();
        case Qt::Key_Tab:
            if (!mods && controller_->tableMoveCell(true)) return;
            return guarded(QTextCursor::NoMove, u"\t"_s);
        case Qt::Key_Backtab:
            if (controller_->tableMoveCell(false)) return;
            return base();
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!mods && controller_->tableArrowVertical(e->key() == Qt::Key_Up)) return;
            return base();
        case Qt::Key_Backspace:
            if (mods & ~Qt::ShiftModifier) return guarded(QTextCursor::PreviousWord, {});
            return deleteBackward(e);
        case Qt::Key_Delete: {
            if (!cursor.hasSelection()) {
                const std::optional<CellInfo> cell = caretCell(cursor.position(), readDocument(*document()));
                if (cell && cell->contentRange.end() <= cursor.position()) return;
            }
            return guarded(QTextCursor::NextCharacter, {});
        }
        default: break;
    }
    if (e->matches(QKeySequence::Paste)) return base();
    if (e->text() == u" "_s && !(mods & ~Qt::ShiftModifier) && typedBlockPrefix()) return;
    if (!e->text().isEmpty() && (e->text().front().isPrint() || e->text().front() == u'\t')) {
        return guarded(QTextCursor::NoMove, e->text());
    }
    base();
}

bool NotesTextView::typedBlockPrefix() {
    // "# " … "##### " typed at the start of a body line makes it that
    // heading, as Markdown and the web editor read it: the marks go, the
    // line takes the heading's look and becomes an agenda topic. "- ",
    // "1. ", "> " and the other prefixes the notes' Markdown reads as a
    // block do the same for their block: the line was saved as a list
    // item (and opened again as one) while it showed as text with a dash.
    QTextCursor c = textCursor();
    if (c.hasSelection() || inCell()) return false;
    const QTextBlock line = c.block();
    const auto heading = notes::typedBlock(QStringView(line.text()).left(c.positionInBlock()));
    if (!heading || blockAt(line.position(), readDocument(*document())) != Block::body) return false;
    QTextCursor marks(document());
    marks.setPosition(line.position());
    marks.setPosition(c.position(), QTextCursor::KeepAnchor);
    marks.removeSelectedText();
    setTextCursor(marks);
    controller_->setBlock(*heading);
    return true;
}

void NotesTextView::insertNewline() {
    QTextCursor c = textCursor();
    if (!permitted(c.selectionStart(), c.selectionEnd(), u"\n"_s)) return;
    if (inCell()) {
        c.insertBlock();  // a second paragraph of the same cell
        setTextCursor(c);
        return didChangeText();
    }
    const AttributedText t = readDocument(*document());
    const TextRange sel{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    const TextRange line = t.lineAt(sel.start);
    const QString lineText = t.text().mid(line.start, line.length);
    // A task or decision chosen from the slash menu waits on its line for
    // its title: Return files it with what was typed, or as a new task or
    // decision when nothing was. A quote takes no title, and with no
    // transcript to quote the line is only text.
    if (const auto command = workspace::slashCommand(lineText);
        command && (command->kind != MeetingMarker::Kind::quote || (!command->text.isEmpty() && controller_->canQuote()))) {
        if (command->kind == MeetingMarker::Kind::quote) {
            controller_->insertQuote(std::nullopt);
        } else {
            controller_->insertMarker(command->kind, command->text);
        }
        return;
    }
    const Block block = blockAt(line.start, t);
    // A plain line typed as "Task: …" or "Decision: …" is filed as the web
    // editor files it, and shown as the task or decision line it stands for.
    if (block == Block::body)
        if (const auto marked = workspace::typedMarker(lineText)) {
            controller_->insertMarker(marked->kind, marked->text);
            return;
        }
    const int prefix = prefixLength(lineText, block);
    const bool atEnd = sel.length == 0 && sel.start == line.end();
    const QTextCharFormat plainFormat = charFormat(NotesEditorController::plain(block));
    switch (enterAction(block, prefix >= line.length, atEnd)) {
        case EnterAction::continueList: {
            AttributedText continuation(u"\n"_s, NotesEditorController::plain(block));
            if (block == Block::bullet)
                continuation.append(QString::fromUtf16(kBulletPrefix), NotesEditorController::plain(block));
            if (block == Block::ordered) continuation.append(u"0.\t"_s, NotesEditorController::plain(block));
            if (block == Block::task) continuation.append(attributed(u"- [ ] **TASK** "_s));
            if (block == Block::decision) continuation.append(attributed(u"- [ ] **DECISION** "_s));
            QTextCursor edit(document());
            edit.beginEditBlock();
            replaceRange(edit, sel, continuation);
            edit.endEditBlock();
            c.setPosition(sel.start + continuation.length());
            setTextCursor(c);
            didChangeText();
            setCurrentCharFormat(plainFormat);
            controller_->renumberOrdered();
            return;
        }
        case EnterAction::leaveList: return controller_->setBlock(Block::body);
        case EnterAction::newlineThenBody:
            c.insertBlock(blockFormat(Block::body, std::nullopt),
                          charFormat(NotesEditorController::plain(Block::body)));
            setTextCursor(c);
            setCurrentCharFormat(charFormat(NotesEditorController::plain(Block::body)));
            return didChangeText();
        case EnterAction::splitToBody:
            c.insertBlock(c.blockFormat(), plainFormat);
            setTextCursor(c);
            didChangeText();
            return controller_->setBlock(Block::body);
        case EnterAction::keepBlock:
            c.insertBlock(c.blockFormat(), plainFormat);
            setTextCursor(c);
            setCurrentCharFormat(plainFormat);
            return didChangeText();
    }
}

void NotesTextView::deleteBackward(QKeyEvent* e) {
    const QTextCursor c = textCursor();
    const AttributedText t = readDocument(*document());
    const TextRange sel{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    const std::optional<CellInfo> cell = caretCell(sel.start, t);
    if (sel.length == 0 && cell && cell->contentRange.start >= sel.start) return;
    const TextRange line = t.lineAt(sel.start);
    const Block block = blockAt(line.start, t);
    const int prefix = prefixLength(t.text().mid(line.start, line.length), block);
    const bool atContentStart = line.start <= sel.start && sel.start <= line.start + prefix;
    switch (backspaceAction(block, atContentStart, sel.length > 0)) {
        case BackspaceAction::leaveList:
        case BackspaceAction::leaveStyle: return controller_->setBlock(Block::body);
        case BackspaceAction::plainDelete: break;
    }
    QTextCursor range = c;
    if (!range.hasSelection()) range.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    if (!editPermitted(t, {range.selectionStart(), range.selectionEnd() - range.selectionStart()}, {})) return;
    if (changesText(document(), [&] { QTextEdit::keyPressEvent(e); })) didChangeText();
    controller_->renumberOrdered();
    controller_->changed();
}

void NotesTextView::inputMethodEvent(QInputMethodEvent* e) {
    const QTextCursor c = textCursor();
    if (!e->commitString().isEmpty() && !permitted(c.selectionStart(), c.selectionEnd(), e->commitString())) {
        QInputMethodEvent cleared;
        QTextEdit::inputMethodEvent(&cleared);
        return;
    }
    if (changesText(document(), [&] { QTextEdit::inputMethodEvent(e); })) didChangeText();
}

bool NotesTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(QString::fromLatin1(kNotesMime)) || source->hasText();
}

QMimeData* NotesTextView::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    const QTextCursor c = textCursor();
    const AttributedText t = readDocument(*document());
    const AttributedText selected = t.mid({c.selectionStart(), c.selectionEnd() - c.selectionStart()});
    data->setText(selected.text());
    data->setData(QString::fromLatin1(kNotesMime), notes::markdown(selected).toUtf8());
    return data;
}

void NotesTextView::insertFromMimeData(const QMimeData* source) {
    QTextCursor c = textCursor();
    const TextRange sel{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    if (inCell()) {
        // Plain text only, one kind of break, no tabs: a cell holds lines.
        QString text = unifiedBreaks(source->text());
        text.replace(u'\t', u' ');
        if (text.isEmpty() || !permitted(sel.start, sel.end(), text)) return;
        c.insertText(text, currentCharFormat());
        setTextCursor(c);
        return didChangeText();
    }
    AttributedText inserted;
    if (source->hasFormat(QString::fromLatin1(kNotesMime))) {
        inserted = attributed(QString::fromUtf8(source->data(QString::fromLatin1(kNotesMime))));
    } else {
        const RunAttributes typed = runAttributes(currentCharFormat(), controller_->currentBlock(), std::nullopt);
        const QStringList pieces = unifiedBreaks(source->text()).split(u'\n');
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) inserted.append(u"\n"_s, attributes(Block::body, {}));
            inserted.append(pieces[i], i == 0 ? typed : attributes(Block::body, {}));
        }
    }
    if (inserted.isEmpty() || !permitted(sel.start, sel.end(), inserted.text())) return;
    QTextCursor edit(document());
    edit.beginEditBlock();
    replaceRange(edit, sel, inserted);
    edit.endEditBlock();
    c.setPosition(sel.start + inserted.length());
    setTextCursor(c);
    didChangeText();
}

void NotesTextView::dropEvent(QDropEvent* e) {
    // Moving text out of a table cell must not take the cell apart.
    const QTextCursor c = textCursor();
    if (e->source() == this || e->source() == viewport()) {
        if (c.hasSelection() && !permitted(c.selectionStart(), c.selectionEnd(), {})) e->setDropAction(Qt::CopyAction);
    }
    if (changesText(document(), [&] { QTextEdit::dropEvent(e); })) didChangeText();
}

void NotesTextView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu(e->pos());
    const QTextCursor c = textCursor();
    const bool removable = !c.hasSelection() || permitted(c.selectionStart(), c.selectionEnd(), {});
    for (QAction* action : menu->actions()) {
        if (action->objectName() == u"edit-cut"_s || action->objectName() == u"edit-delete"_s) {
            action->setEnabled(action->isEnabled() && removable);
        }
    }
    if (changesText(document(), [&] { menu->exec(e->globalPos()); })) didChangeText();
    delete menu;
}

void NotesTextView::focusOutEvent(QFocusEvent* e) {
    QTextEdit::focusOutEvent(e);
    closeSlashMenu();
    controller_->flush();
}

void NotesTextView::handleSlash() {
    if (controller_->currentBlock() == Block::tableCell || !isVisible()) return closeSlashMenu();
    const int caret = textCursor().position();
    QString before;  // the (up to) two characters before the caret
    for (int i = std::max(0, caret - 2); i < caret; ++i) {
        const QChar ch = document()->characterAt(i);
        before += ch == QChar::ParagraphSeparator ? QChar(u'\n') : ch;
    }
    // The menu opens on a "/" that starts its line, then follows the word
    // typed after it, and goes when nothing matches it.
    const bool opening = workspace::isSlashTrigger(before, static_cast<int>(before.size()));
    if (!opening && !slashMenu()) return;
    if (!slashMenu_) {
        QPointer<NotesTextView> self(this);
        slashMenu_ = new NotesSlashMenu(this, [self](const NotesSlashMenu::Item& item) {
            if (self) self->chooseSlashItem(item.kind);
        });
    }
    placeSlashMenu();
}

std::optional<QString> NotesTextView::slashWord() const {
    const QTextCursor c = textCursor();
    if (c.hasSelection()) return std::nullopt;
    const QTextBlock block = c.block();
    const QString text = block.text();
    const int at = c.position() - block.position();
    if (text.isEmpty() || text.front() != u'/' || at < 1) return std::nullopt;
    const QString word = text.mid(1, at - 1);
    for (const QChar ch : word)
        if (ch.isSpace()) return std::nullopt;
    return word;
}

void NotesTextView::placeSlashMenu() {
    const auto word = slashWord();
    if (!slashMenu_ || !word) return closeSlashMenu();
    slashMenu_->show(*word, controller_->canQuote(), viewport()->mapToGlobal(cursorRect().bottomLeft() + QPoint(0, 4)));
}

void NotesTextView::closeSlashMenu() {
    if (slashMenu_) slashMenu_->hide();
}

void NotesTextView::chooseSlashItem(MeetingMarker::Kind kind) {
    closeSlashMenu();
    const auto word = slashWord();
    if (kind == MeetingMarker::Kind::quote) {
        // The word typed after the "/" goes: the quote takes the "/" line's
        // place.
        if (word && !word->isEmpty()) {
            QTextCursor c = textCursor();
            c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(word->size()));
            c.removeSelectedText();
            setTextCursor(c);
        }
        controller_->insertQuote(std::nullopt);
        return;
    }
    // A task or decision needs its title, which the user types next: the
    // line becomes the whole command, and Return files what follows it as
    // the title (the task line is written then, not with a stand-in title
    // that the typed one would only follow on a line of its own).
    if (!word) return;
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(word->size()) + 1);
    c.insertText(kind == MeetingMarker::Kind::decision ? u"/decision "_s : u"/task "_s);
    setTextCursor(c);
    didChangeText();
}

void NotesTextView::paintEvent(QPaintEvent* e) {
    QTextEdit::paintEvent(e);
    paintGhostHint();
}

void NotesTextView::paintGhostHint() {
    paintedHint_ = showsGhostHint() ? ghostHintText() : QString();
    if (paintedHint_.isEmpty()) return;
    QPainter p(viewport());
    const QRectF r = document()->documentLayout()->blockBoundingRect(document()->lastBlock());
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    p.setFont(font);
    p.setPen(palette().color(QPalette::PlaceholderText));
    const QPointF at = r.topLeft() + QPointF(5 - horizontalScrollBar()->value(), -verticalScrollBar()->value());
    p.drawText(QRectF(at, QSizeF(viewport()->width(), r.height() + 20)), Qt::AlignLeft | Qt::AlignTop, paintedHint_);
}

}  // namespace vd::app::notes
