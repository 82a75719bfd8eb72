#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXColors.hpp"

namespace vd::app::workspace {

namespace {

// A line of one token's colour, painted in its look.
class RuleLine : public QWidget {
public:
    RuleLine(AdaptiveColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_.resolve(this)); }

private:
    AdaptiveColor color_;
};

}  // namespace

QWidget* hairlineRule(QWidget* parent) { return new RuleLine(Studio::hairlineSoft, parent); }

SymbolTile::SymbolTile(QString name, double pointSize, Studio::Weight weight, AdaptiveColor color,
                       std::optional<AdaptiveColor> ground, double radius, QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      pointSize_(pointSize),
      weight_(weight),
      color_(std::move(color)),
      ground_(std::move(ground)),
      radius_(radius) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolTile::sizeHint() const {
    const int side = static_cast<int>(std::ceil(pointSize_)) + 2;
    return {side, side};
}

void SymbolTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (ground_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(path, ground_->resolve(this));
    }
    const QRectF box((width() - pointSize_) / 2.0, (height() - pointSize_) / 2.0, pointSize_, pointSize_);
    drawSymbol(painter, box, name_, pointSize_, weight_, color_.resolve(this));
}

QuestionBubble::QuestionBubble(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(Studio::font(13));
    setContentsMargins(12, 8, 12, 8);
    QPalette p = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::WindowText, Qt::white);
    setPalette(p);
}

void QuestionBubble::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Corners of 14 points but the top right one, of 4.
        const QRectF r(rect());
        QPainterPath path;
        path.moveTo(r.left() + 14, r.top());
        path.lineTo(r.right() - 4, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + 4);
        path.lineTo(r.right(), r.bottom() - 14);
        path.quadTo(r.right(), r.bottom(), r.right() - 14, r.bottom());
        path.lineTo(r.left() + 14, r.bottom());
        path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 14);
        path.lineTo(r.left(), r.top() + 14);
        path.quadTo(r.left(), r.top(), r.left() + 14, r.top());
        painter.fillPath(path, VXColors::primary.resolve(this));
    }
    QLabel::paintEvent(event);
}

AnswerText::AnswerText(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Answers are Latin-script prose for the most part: skipping the
    // shaping pass where the font needs none lays them out several times
    // faster.
    QFont font = Studio::font(13);
    font.setStyleStrategy(QFont::PreferNoShaping);
    setFont(font);
    viewport()->setAutoFillBackground(false);
    followLook(this, [this](QWidget*, Appearance look) { takeLook(look); });
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    // The text control under the view reports a link clicked (pressed and
    // let go on it, nothing selected) or chosen with the keyboard, as a
    // browser's does; over a link the pointer is a hand.
    for (QObject* child : children()) {
        if (!child->inherits("QWidgetTextControl")) continue;
        connect(child, SIGNAL(linkActivated(QString)), this, SLOT(activateLink(QString)));
        connect(child, SIGNAL(linkHovered(QString)), this, SLOT(hoverLink(QString)));
    }
    restingCursor_ = viewport()->cursor();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &AnswerText::styleShown);
}

void AnswerText::activateLink(const QString& href) { emit linkClicked(QUrl(href)); }

void AnswerText::hoverLink(const QString& href) {
    viewport()->setCursor(href.isEmpty() ? restingCursor_ : QCursor(Qt::PointingHandCursor));
}

int AnswerText::laidOutBlocks() const {
    int count = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (block.layout() && block.layout()->lineCount() > 0) ++count;
    return count;
}

QTextCharFormat AnswerText::formatOf(const meetings::StyledRun& run) const {
    QTextCharFormat format;
    if (run.strong) format.setFontWeight(QFont::Bold);
    if (run.emphasis) format.setFontItalic(true);
    if (run.code) format.setFontFamilies({QStringLiteral("monospace")});
    if (run.link) {
        format.setAnchor(true);
        format.setAnchorHref(chatText(*run.link));
        format.setForeground(linkColour_);
    }
    return format;
}

void AnswerText::takeLook(Appearance look) {
    QPalette p = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::transparent);
        p.setColor(group, QPalette::Text, Studio::ink.resolve(look));
    }
    setPalette(p);
    // Links already written keep the colour they were written in: recoloured
    // once, at the switch.
    const QColor link = Studio::accent.resolve(look);
    linkColour_ = link;  // for the runs styled from now on
    QTextCursor cursor(document());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat recolour;
            recolour.setForeground(link);
            cursor.mergeCharFormat(recolour);
        }
    }
}

namespace {

// A block that goes on the paragraph of the block before it.
constexpr int kPieceOfParagraph = 1;

// The first N bytes of TEXT, fewer so as not to cut a character.
std::size_t wholeCharacters(std::string_view text, std::size_t n) {
    if (n >= text.size()) return text.size();
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

void AnswerText::setAnswer(const std::string& answer, std::optional<std::uint64_t> edits) {
    const std::size_t known = shownBytes() + waitingBytes();
    bool extends = answer.size() >= known;
    if (extends && edits) {
        extends = edits == edits_;
    } else if (extends) {
        extends = !edits_ && answer.compare(0, compared_.size(), compared_) == 0;
        compared_ = answer;
    }
    if (!extends) {
        startOver();
        edits_ = edits;
        if (!edits) compared_ = answer;
    }
    const std::size_t from = shownBytes() + waitingBytes();
    if (answer.size() == from && (from > 0 || !document()->isEmpty())) return;
    pending_.append(answer, from, std::string::npos);
    showPending();
}

void AnswerText::startOver() {
    document()->clear();
    settled_ = 0;
    settledAt_ = 0;
    tail_.clear();
    pending_.clear();
    pendingAt_ = 0;
    spans_.clear();
    compared_.clear();
    edits_.reset();
    styledBytes_ = 0;
    if (std::exchange(scrolls_, false)) setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void AnswerText::showPending() {
    scheduled_ = false;
    const std::string_view waiting = std::string_view(pending_).substr(pendingAt_);
    const std::size_t slice = wholeCharacters(waiting, kSliceBytes);
    tail_.append(waiting.substr(0, slice));
    pendingAt_ += slice;
    // What was shown leaves the buffer once it is most of it: a burst of
    // megabytes is moved a few times, not once per slice.
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
    } else if (pendingAt_ > pending_.size() / 2) {
        pending_.erase(0, pendingAt_);
        pendingAt_ = 0;
    }
    // What keeps its look from here on; a construct left open for long is
    // taken as it stands, at a line break when there is one.
    std::size_t keep = meetings::MeetingChat::settledEnd(tail_);
    if (tail_.size() - keep > kOpenTailBytes) {
        const std::size_t lineStart = tail_.rfind('\n');
        keep = lineStart != std::string::npos && lineStart + 1 > keep ? lineStart + 1
                                                                      : wholeCharacters(tail_, tail_.size());
    }
    linkColour_ = Studio::accent.resolve(this);
    // A long answer that scrolls on its own keeps to its end while it grows,
    // unless the reader has scrolled up in it. One still growing to its full
    // height shows its end (its scroll bar's range can be off by a line
    // while its height catches up), so it follows on from there.
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = !scrolls_ || bar->value() >= bar->maximum();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(settledAt_);
    // By position: moving to the end by a cursor motion would lay out the
    // paragraph it starts from, which is about to be written again.
    cursor.setPosition(document()->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    while (!spans_.empty() && spans_.back().from >= settledAt_) spans_.pop_back();
    // The part's text goes in at once, plain; its styled runs take their
    // looks where they show (an answer that scrolls on its own styles a
    // paragraph as it comes into view: most of a long one never does).
    const auto write = [&](std::string_view part) {
        QString text;
        text.reserve(static_cast<qsizetype>(part.size()));
        const int start = cursor.position();
        for (auto& run : meetings::MeetingChat::linkingCitations(part)) {
            const int from = start + static_cast<int>(text.size());
            text += chatText(run.text);
            if (!(run.strong || run.emphasis || run.code || run.link)) continue;
            run.text.clear();
            spans_.push_back({from, start + static_cast<int>(text.size()), std::move(run), false});
        }
        cursor.insertText(text, QTextCharFormat());
        styledBytes_ += part.size();
    };
    write(std::string_view(tail_).substr(0, keep));
    settledAt_ = cursor.position();
    write(std::string_view(tail_).substr(keep));
    // Styled in the same edit, so that each paragraph is laid out once, not
    // again for each run styled in it: an answer that grows to its full
    // height takes all its looks before it is measured, and the settled end
    // of the last paragraph its own before it is cut where its lines wrap.
    if (!scrolls_) styleShown();
    else styleSpans(document()->findBlock(settledAt_).position(), settledAt_);
    cursor.endEditBlock();
    settled_ += keep;
    tail_.erase(0, keep);
    cutLongParagraph();
    fitHeight();
    if (scrolls_ && atEnd) bar->setValue(bar->maximum());
    styleShown();
    if (catchingUp() && !scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            if (scheduled_) showPending();
        });
    }
}

void AnswerText::cutLongParagraph() {
    const QTextBlock block = document()->findBlock(settledAt_);
    if (block.isValid()) cutParagraph(block, settledAt_ - block.position());
}

void AnswerText::cutParagraph(const QTextBlock& block, int limit) {
    if (limit <= kPieceChars) return;
    // Laid out, to know where its lines start (edited, it already is).
    blockBoundingRect(block);
    // Where lines start: a piece at least every kPieceChars, and one last
    // before LIMIT, so that what comes next lays out only the last line
    // again; pieces that do not show are not laid out again.
    std::vector<int> cuts;
    if (const QTextLayout* layout = block.layout()) {
        int last = 0;
        for (int i = 1; i < layout->lineCount(); ++i) {
            const int start = layout->lineAt(i).textStart();
            if (start > limit) break;
            const bool lastBeforeEnd = i + 1 == layout->lineCount() || layout->lineAt(i + 1).textStart() > limit;
            if (start - last >= kPieceChars || (lastBeforeEnd && start > last)) {
                cuts.push_back(start);
                last = start;
            }
        }
    }
    const QString text = block.text();
    // Not laid out (no width yet): after its last space, as a line would wrap.
    if (cuts.empty()) {
        int cut = text.lastIndexOf(QLatin1Char(' '), limit - 1) + 1;
        if (cut == 0) cut = limit;
        if (cut < text.size() && text[cut].isLowSurrogate()) --cut;
        if (cut <= 0) return;
        cuts.push_back(cut);
    }
    const int first = block.position();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // From the end, so that the positions before stay as they are.
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        cursor.setPosition(first + *cut);
        cursor.insertBlock(block.blockFormat(), QTextCharFormat());
        cursor.block().setUserState(kPieceOfParagraph);
    }
    cursor.endEditBlock();
    // Cuts at or before the document position AT.
    const auto cutsUpTo = [&](int at) {
        return static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), at - first) - cuts.begin());
    };
    for (Span& span : spans_) {
        span.from += cutsUpTo(span.from);
        span.to += cutsUpTo(span.to - 1);
    }
    // The settled text takes the cut at its end too: what is written again
    // starts after it.
    settledAt_ += cutsUpTo(settledAt_);
}

void AnswerText::joinPieces() {
    std::vector<int> separators;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (block.userState() == kPieceOfParagraph) separators.push_back(block.position() - 1);
    if (separators.empty()) return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (auto at = separators.rbegin(); at != separators.rend(); ++at) {
        cursor.setPosition(*at);
        cursor.deleteChar();
    }
    cursor.endEditBlock();
    // A paragraph joined keeps the mark of its last piece: none is a piece now.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) block.setUserState(-1);
    const auto before = [&](int at) {
        return static_cast<int>(std::lower_bound(separators.begin(), separators.end(), at) - separators.begin());
    };
    for (Span& span : spans_) {
        span.from -= before(span.from);
        span.to -= before(span.to);
    }
    settledAt_ -= before(settledAt_);
}

void AnswerText::cutAgainAtThisWidth() {
    joinPieces();
    // From the last paragraph back, so that the positions before stay.
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        if (block.position() >= settledAt_) continue;  // the tail is written again anyway
        const int end = std::min(settledAt_, block.position() + block.length() - 1);
        cutParagraph(block, end - block.position());
    }
}

QString AnswerText::textBetween(int from, int to) const {
    QString out;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && block.userState() != kPieceOfParagraph) out += QLatin1Char('\n');
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (end > start) out += block.text().mid(start, end - start);
    }
    return out;
}

QString AnswerText::shownText() const { return textBetween(0, document()->characterCount() - 1); }

QMimeData* AnswerText::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void AnswerText::styleShown() {
    if (styling_ || spans_.empty()) return;
    int from = 0;
    int to = std::numeric_limits<int>::max();
    if (scrolls_) {
        // What shows, and a view's height more below it.
        QTextBlock block = firstVisibleBlock();
        if (!block.isValid()) return;
        from = block.position();
        // From the top of the view, however much of the first block lies above it.
        qreal room = 2.0 * viewport()->height() - blockBoundingGeometry(block).translated(contentOffset()).top();
        for (to = from; block.isValid() && room > 0; block = block.next()) {
            room -= blockBoundingRect(block).height();
            to = block.position() + block.length();
        }
    }
    styleSpans(from, to);
}

void AnswerText::styleSpans(int from, int to) {
    if (styling_ || spans_.empty()) return;
    styling_ = true;
    QTextCursor cursor(document());
    // One edit for all the runs: the paragraphs they touch are laid out
    // again once, when next shown or measured, rather than once per run.
    cursor.beginEditBlock();
    auto span = std::partition_point(spans_.begin(), spans_.end(), [from](const Span& s) { return s.to <= from; });
    for (; span != spans_.end() && span->from < to; ++span) {
        if (span->styled) continue;
        cursor.setPosition(span->from);
        cursor.setPosition(span->to, QTextCursor::KeepAnchor);
        cursor.setCharFormat(formatOf(span->look));
        span->styled = true;
    }
    cursor.endEditBlock();
    styling_ = false;
}

void AnswerText::fitHeight() {
    if (scrolls_) return;
    int height = kScrolledHeight;
    if (shownBytes() > kFlowBytes) {
        // From here on only what shows is laid out.
        scrolls_ = true;
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        // The whole answer's height: each paragraph is laid out once, and
        // again only when its text or the width changes.
        qreal content = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            content += blockBoundingRect(block).height();
        height = static_cast<int>(std::ceil(content)) + 2 * frameWidth();
    }
    // A height that stays asks nothing of the layouts around it.
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

QSize AnswerText::sizeHint() const { return {320, height()}; }
QSize AnswerText::minimumSizeHint() const { return {40, height()}; }

void AnswerText::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // Pieces cut where lines wrapped at the old width would end in short
    // lines at the new one. An answer that grows to its full height is laid
    // out whole again anyway; one that scrolls on its own keeps its pieces.
    if (!scrolls_ && event->oldSize().width() != width() && event->oldSize().width() > 0) cutAgainAtThisWidth();
    fitHeight();
    styleShown();
}

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(Studio::font(13.5));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // The field is drawn on the composer's ground: its text and placeholder
    // in the tokens of its look, no fill of its own.
    followLook(this, [](QWidget* w, Appearance look) {
        QPalette p = w->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(group, QPalette::Base, Qt::transparent);
            p.setColor(group, QPalette::Text, Studio::ink.resolve(look));
            p.setColor(group, QPalette::PlaceholderText, Studio::muted.resolve(look));
        }
        w->setPalette(p);
    });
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
    // A scroll bar only once the text is longer than the field can grow.
    setVerticalScrollBarPolicy(lines > maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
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
