/*
 * Turns a transcript block and a playback position into text with colour runs, and shows it in a
 * read-only text edit that grows with its content instead of scrolling. attributed() builds the
 * styled value and setStyled() stores it, replacing the document's characters only if they differ.
 * Foreground runs then become character formats in applyColors(), while background runs stay out
 * of the document and are painted under the glyphs from highlightRects(). Ranges arrive in
 * characters and are held in UTF-16 units; a click makes the opposite trip.
 */
#include "app/MeetingWorkspace/Playback/view/TranscriptTextView.hpp"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/UnbrokenText.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {

namespace {

// The read-along colours: the same ink at two strengths, and the accent as a
// light tint behind the segment being spoken. The words still to come read
// at 4.5:1 or more on that tint over a selected row, in the light look too.
constexpr AdaptiveColor kDimmed = AdaptiveColor{0x61EEF1F6u, 0x6110131Au};
constexpr AdaptiveColor kUnspoken = AdaptiveColor{0x8CEEF1F6u, 0xA610131Au};
constexpr AdaptiveColor kCurrentSegment = AdaptiveColor{0x249AA6FFu, 0x243547E0u};

// The length is passed along with the pointer, so a NUL inside the text does not cut the copy
// short.
std::u16string utf16(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// UTF-16 offset of the start of character INDEX.
int unitsBefore(const std::vector<std::size_t>& ends, std::int64_t index) {
    // Entry i of ENDS is where character i stops, so a character starts where the one before it
    // ends. With ends {1, 3, 4}, index 2 gives 3; index 9 is held to the last entry and gives 4.
    if (index <= 0 || ends.empty()) return 0;
    return static_cast<int>(
        ends[static_cast<std::size_t>(std::min<std::int64_t>(index, static_cast<std::int64_t>(ends.size()))) - 1]);
}

bool blankUnit(QChar c) {
    return c.isSpace() || c.isSurrogate() || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

}  // namespace

TranscriptTextView::TranscriptTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // With no scroll bars, text below the widget's edge would be out of sight, so the view relies
    // on heightForWidth() to get its full height.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    // Wraps rather than widening its container.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
    document()->setDefaultFont(Studio::font(14.5));
    // Its style sheet takes it out of its window's palette, so no palette
    // change tells it of a new look: the look's own signal does.
    connect(DadezAppearance::instance(), &DadezAppearance::changed, this, &TranscriptTextView::applyColors);
}

StyledTranscript TranscriptTextView::attributed(const panel::TranscriptBlock& block,
                                                const std::optional<playback_rules::ReadAlongPosition>& position,
                                                bool emphasized) {
    StyledTranscript styled;
    // A block too long to lay out is shown cut; the read-along ranges past
    // the cut fall on its end.
    styled.text = QString::fromStdString(shownBlockText(block.text));
    styled.base = emphasized ? Studio::inkNS : Studio::bodyNS;
    const auto ends = unicode::characterEnds(utf16(styled.text));
    using Role = playback_rules::ReadAlongRange::Role;
    // Ranges keep the order the rules give them: applyColors() applies them in turn, so where two
    // overlap the later one shows.
    for (const auto& range : playback_rules::readAlongRanges(block, position)) {
        const StyledTranscript::Run run{unitsBefore(ends, range.from), unitsBefore(ends, range.to), {}};
        switch (range.role) {
            case Role::dimmed: styled.foreground.push_back({run.from, run.to, kDimmed}); break;
            case Role::spoken: styled.foreground.push_back({run.from, run.to, Studio::inkNS}); break;
            case Role::unspoken: styled.foreground.push_back({run.from, run.to, kUnspoken}); break;
            case Role::currentSegment: styled.background.push_back({run.from, run.to, kCurrentSegment}); break;
        }
    }
    return styled;
}

void TranscriptTextView::setStyled(StyledTranscript styled) {
    if (styled == styled_ && document()->toPlainText() == styled.text) return;
    // Compared before the move below, after which styled.text can no longer be relied on.
    const bool newText = document()->toPlainText() != styled.text;
    styled_ = std::move(styled);
    if (newText) {
        // The wrap mode depends on the text, so it is set before the new characters go in.
        QTextOption option = document()->defaultTextOption();
        option.setWrapMode(wrapModeFor(styled_.text));
        document()->setDefaultTextOption(option);
        setPlainText(styled_.text);
        // The cached heights belong to the old text. A change of colour alone keeps them, since it
        // moves no line.
        heights_.clear();
        updateGeometry();
    }
    applyColors();
}

void TranscriptTextView::applyColors() {
    QTextCursor cursor(document());
    // One edit block around all the format changes, those made through the other cursors included,
    // so the document reports them as a single change.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(spacing);
    QTextCharFormat base;
    base.setFont(Studio::font(14.5));
    base.setForeground(styled_.base.resolve(this));
    // Replaces the character formats of the whole text, which wipes the runs of the previous
    // position. It has to come before the loop, or it would wipe the new runs as well.
    cursor.setCharFormat(base);
    for (const auto& run : styled_.foreground) {
        QTextCursor part(document());
        part.setPosition(run.from);
        part.setPosition(run.to, QTextCursor::KeepAnchor);
        // Only the foreground is set and merged, so the font from the base format stays.
        QTextCharFormat colour;
        colour.setForeground(run.color.resolve(this));
        part.mergeCharFormat(colour);
    }
    cursor.endEditBlock();
    // The background runs are not part of the document, so a change in them needs its own repaint.
    viewport()->update();
}

// Cuts each background run at the line breaks of the current layout. For a line starting at 10
// with 8 units and a run from 12 to 30, the piece is 12 to 18; if unit 17 is a space, it shrinks
// to 12 to 17. Nothing is cached, so the result follows every new layout.
std::vector<QRectF> TranscriptTextView::highlightRects() const {
    std::vector<QRectF> rects;
    const QString text = document()->toPlainText();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    for (const auto& run : styled_.background) {
        for (QTextBlock block = document()->findBlock(run.from); block.isValid() && block.position() < run.to;
             block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (!layout) continue;
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int lineStart = block.position() + line.textStart();
                const int from = std::max(run.from, lineStart);
                int to = std::min(run.to, lineStart + line.textLength());
                while (to > from && blankUnit(text.at(to - 1))) --to;
                // Lines outside the run, and pieces made up of blanks alone, give no rectangle.
                if (to <= from) continue;
                // cursorToX() counts from the start of the block, not of the document. In
                // right-to-left text the end can lie left of the start, hence the minimum and the
                // absolute width below.
                const double x1 = line.cursorToX(from - block.position());
                const double x2 = line.cursorToX(to - block.position());
                rects.push_back(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height())
                                    .translated(layout->position() + offset));
            }
        }
    }
    return rects;
}

void TranscriptTextView::paintEvent(QPaintEvent* event) {
    // The painter lives only inside this block: it must be gone before the base class opens its
    // own on the same viewport.
    if (!styled_.background.empty()) {
        // Behind the glyphs, before the text draws itself. The read-along
        // text has one tinted run.
        QPainter painter(viewport());
        const QColor fill = styled_.background.front().color.resolve(this);
        for (const QRectF& rect : highlightRects()) painter.fillRect(rect, fill);
    }
    QTextEdit::paintEvent(event);
}

void TranscriptTextView::mousePressEvent(QMouseEvent* event) {
    // Armed on each press; the release decides whether it was a click.
    singleClick_ = true;
    QTextEdit::mousePressEvent(event);
}

void TranscriptTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends press, release, double-click, release. The first release has already reported its
    // click; clearing the flag keeps the second from reporting another.
    singleClick_ = false;
    QTextEdit::mouseDoubleClickEvent(event);
}

void TranscriptTextView::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !std::exchange(singleClick_, false)) return;
    // A drag that selected text is not a click.
    if (textCursor().hasSelection() || !onClick_) return;
    const QString text = document()->toPlainText();
    const int unit =
        std::clamp(cursorForPosition(event->position().toPoint()).position(), 0, static_cast<int>(text.size()));
    const auto ends = unicode::characterEnds(utf16(text));
    // Counts the characters that end at or before the clicked unit, the reverse of unitsBefore().
    // With ends {1, 3, 4}, unit 3 gives 2 and unit 0 gives 0. A click past the text gives the
    // number of characters, one beyond the last index.
    const auto before = std::upper_bound(ends.begin(), ends.end(), static_cast<std::size_t>(unit)) - ends.begin();
    onClick_(static_cast<std::int64_t>(before));
}

void TranscriptTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // Colours are resolved for the look the view is drawn in.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyColors();
    // A new style or font can change the line heights; a palette change cannot, so it leaves the
    // cache alone.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) heights_.clear();
}

void TranscriptTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // The height wanted depends on the width, so the parent layout has to ask again.
    updateGeometry();
}

int TranscriptTextView::heightForWidth(int width) const {
    if (width <= 0) return QTextEdit::heightForWidth(width);
    // Layouts ask many times for few widths: each is laid out once per text.
    if (const auto known = heights_.find(width); known != heights_.end()) return known->second;
    // Measured on a clone, because setting the width on the live document would lay out the
    // visible text again during a mere query.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    const int height = static_cast<int>(std::ceil(copy->size().height()));
    // Tested before the insert, so the map holds at most 17 widths; a long resize by dragging
    // cannot make it grow without end.
    if (heights_.size() > 16) heights_.clear();
    heights_.emplace(width, height);
    return height;
}

QSize TranscriptTextView::sizeHint() const {
    const int w = width() > 0 ? width() : 320;
    return {w, heightForWidth(w)};
}

}  // namespace vd::app::workspace
