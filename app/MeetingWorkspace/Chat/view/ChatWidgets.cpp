#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "app/DesignSystem/Symbols.hpp"

namespace vd::app::workspace {
QString colorName(const AdaptiveColor& color) { return color.resolve().name(QColor::HexArgb); }

QWidget* hairlineRule(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(colorName(Studio::hairlineSoft)));
    return line;
}

QLabel* symbolImage(const QString& name, double pointSize, Studio::Weight weight, const AdaptiveColor& color,
                    QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(name, pointSize, weight, color.resolve(parent), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

AnswerText::AnswerText(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFont(Studio::font(13));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; }")
                      .arg(Studio::ink.resolve().name(QColor::HexArgb)));
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    // Two points between lines, as the answers are set; later blocks take it on.
    QTextBlockFormat lines;
    lines.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    QTextCursor(document()).setBlockFormat(lines);
    connect(this, &QTextBrowser::anchorClicked, this, &AnswerText::linkClicked);
}

QTextCharFormat AnswerText::formatOf(const meetings::StyledRun& run) const {
    QTextCharFormat format;
    if (run.strong) format.setFontWeight(QFont::Bold);
    if (run.emphasis) format.setFontItalic(true);
    if (run.code) format.setFontFamilies({QStringLiteral("monospace")});
    if (run.link) {
        format.setAnchor(true);
        format.setAnchorHref(chatText(*run.link));
        format.setForeground(Studio::accent.resolve(this));
    }
    return format;
}

void AnswerText::setAnswer(const std::string& answer) {
    if (answer == answer_ && !shown_.empty()) return;
    answer_ = answer;
    meetings::StyledText runs = meetings::MeetingChat::linkingCitations(answer);
    std::size_t same = 0;
    while (same < shown_.size() && same < runs.size() && shown_[same] == runs[same]) ++same;
    const int from = same == 0 ? 0 : shownEnds_[same - 1];
    shownEnds_.resize(same);

    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    int end = from;
    for (std::size_t i = same; i < runs.size(); ++i) {
        const QString text = chatText(runs[i].text);
        cursor.insertText(text, formatOf(runs[i]));
        end += static_cast<int>(text.size());
        shownEnds_.push_back(end);
    }
    cursor.endEditBlock();
    shown_ = std::move(runs);
    fitHeight();
}

void AnswerText::fitHeight() {
    // Setting the width lays the whole document out again: only on a change.
    const qreal width = viewport()->width() > 0 ? viewport()->width() : 320;
    if (document()->textWidth() != width) document()->setTextWidth(width);
    const int height = static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth();
    if (height != this->height()) setFixedHeight(height);
    updateGeometry();
}

QSize AnswerText::sizeHint() const { return {320, height()}; }
QSize AnswerText::minimumSizeHint() const { return {40, height()}; }

void AnswerText::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(Studio::font(13.5));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(2);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerField::fitHeight);
    setFixedHeight(heightFor(1));
}

int ComposerField::heightFor(int lines) const {
    const qreal margin = document()->documentMargin();
    return static_cast<int>(std::ceil(lines * fontMetrics().lineSpacing() + 2 * margin)) + 2 * frameWidth();
}

void ComposerField::fitHeight() {
    // The plain-text layout measures the document in lines, wrapped ones included.
    const int lines = static_cast<int>(std::ceil(document()->documentLayout()->documentSize().height()));
    shownLines_ = std::clamp(lines, 1, maxLines);
    if (height() != heightFor(shownLines_)) setFixedHeight(heightFor(shownLines_));
    updateGeometry();
}

QSize ComposerField::sizeHint() const { return {200, heightFor(shownLines_)}; }
QSize ComposerField::minimumSizeHint() const { return {40, heightFor(shownLines_)}; }

void ComposerField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

StarterChip::StarterChip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(Studio::font(12, Studio::Weight::medium));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StarterChip::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 18, 26}; }

void StarterChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, Studio::accentWash.resolve(this));
    painter.setPen(Studio::accentInk.resolve(this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace vd::app::workspace
