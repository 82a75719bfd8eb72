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
namespace {

QString escapedLines(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
}

}  // namespace

QString colorName(const AdaptiveColor& color) { return color.resolve().name(QColor::HexArgb); }

QLabel* chatLabel(const QString& text, double size, Studio::Weight weight, const AdaptiveColor& color, QWidget* parent,
                  bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(Studio::font(size, weight));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colorName(color)));
    return label;
}

QLabel* symbolImage(const QString& name, double pointSize, Studio::Weight weight, const AdaptiveColor& color,
                    QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(name, pointSize, weight, color.resolve(parent), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QString styledHtml(const meetings::StyledText& styled) {
    QString html = QStringLiteral("<div style=\"white-space: pre-wrap;\">");
    for (const auto& run : styled) {
        QString piece = escapedLines(run.text);
        if (run.code) piece = QStringLiteral("<code>") + piece + QStringLiteral("</code>");
        if (run.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.link)
            piece = QStringLiteral("<a href=\"") + QString::fromStdString(*run.link).toHtmlEscaped() +
                    QStringLiteral("\">") + piece + QStringLiteral("</a>");
        html += piece;
    }
    return html + QStringLiteral("</div>");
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
    document()->setDefaultStyleSheet(
        QStringLiteral("a { color: %1; text-decoration: none; } code { font-family: monospace; }")
            .arg(Studio::accent.resolve().name()));
    connect(this, &QTextBrowser::anchorClicked, this, &AnswerText::linkClicked);
}

void AnswerText::setAnswer(const std::string& answer) {
    if (answer == answer_ && !document()->isEmpty()) return;
    answer_ = answer;
    setHtml(styledHtml(meetings::MeetingChat::linkingCitations(answer)));
    // Two points between lines, as the answers are set.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
        cursor.setBlockFormat(format);
    }
    fitHeight();
}

void AnswerText::fitHeight() {
    document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : 320);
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
