/*
 * Shows one transcript block as a row that paints its words cheaply and puts a real text editor
 * over them only when one is needed. The row being played gets an editor that follows the player's
 * clock; a press, context menu or focus on the painted words asks the row for an editor through a
 * callback and passes the event on to it. Everything enters through setLook, which compares the
 * new look with the last one, adds or discards child widgets, settles the editor and only then
 * places the parts. The painted words measure the row's height even while covered, so their line
 * breaks and spacing have to agree with the editor's.
 */
#include "app/MeetingWorkspace/Transcript/view/TranscriptRowView.hpp"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/UnbrokenText.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"

namespace vd::app::workspace::transcript {

namespace {

// The row's frame: its margins, the gap between the header's parts and the
// gap between the header and the words.
constexpr int kMargin = 8;
constexpr int kHeaderGap = 8;
constexpr int kWordsGap = 3;
// The editor adds this much under every line of its paragraphs.
constexpr int kLineGap = 2;

const QFont& wordsFont() {
    static const QFont font = Studio::font(14.5);
    return font;
}

const QFont& stampFont() {
    static const QFont font = Studio::mono(11);
    return font;
}

// The time's height on its own, as a label of it would ask.
int stampHeight() {
    // Measured once, since every look set on a row needs it.
    static const int height = QFontMetrics(stampFont()).height();
    return height;
}

// The text as the editor splits it into paragraphs on taking it as plain
// text: at a line feed, a carriage return (alone or before a line feed), a
// paragraph separator and the two frame marks.
QStringList paragraphsOf(const QString& text) {
    // The result has at least one entry, as the rest after the last break is always added, even
    // when empty. For "a\r\n\nb" the carriage return ends "a" and skips its line feed, the second
    // line feed ends an empty paragraph, and "b" is the rest: three paragraphs.
    QStringList out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r' && c != QChar::ParagraphSeparator && c != QChar(0xFDD0) && c != QChar(0xFDD1))
            continue;
        out.push_back(text.mid(from, i - from));
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        from = i + 1;
    }
    out.push_back(text.mid(from));
    return out;
}

// Hides WIDGET now and deletes it once the event that led here is over (a
// button's own click may be what takes it away).
void discard(QWidget* widget) {
    // Null is accepted, because a row's first look has no control to take away. Callers must
    // replace or clear their own pointer, as the widget lives on until the event loop runs.
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

}  // namespace

// ---------------------------------------------------------------- words

TranscriptWords::TranscriptWords(QWidget* parent) : QWidget(parent) {
    // As the editor: a text cursor over the words, in the focus chain.
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The width hint is ignored, so long text never widens the row; the height follows from
    // whatever width is given.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TranscriptWords::~TranscriptWords() = default;

void TranscriptWords::setWords(const QString& text, bool emphasized) {
    // Only new text throws the layouts away. Emphasis changes nothing but the pen's colour, so a
    // repaint is enough. The -1 matches no real width and forces the next layOut to run.
    if (text != text_) {
        text_ = text;
        paragraphs_.clear();
        laidOutWidth_ = -1;
        setAccessibleName(text_);
        update();
    }
    if (emphasized != emphasized_) {
        emphasized_ = emphasized;
        update();
    }
}

// While an editor lies on top, the words neither paint nor take the focus; otherwise the text
// would show twice and Tab would stop twice at the same passage.
void TranscriptWords::setCovered(bool covered) {
    if (covered == covered_) return;
    covered_ = covered;
    setFocusPolicy(covered ? Qt::NoFocus : Qt::StrongFocus);
    update();
}

// Fills the cached layouts and height from const methods. The paragraphs are built once for each
// text, and a new width only breaks their lines again, so asking repeatedly for the same width
// costs nothing.
void TranscriptWords::layOut(int width) const {
    if (width == laidOutWidth_) return;
    if (paragraphs_.empty()) {
        for (const QString& paragraph : paragraphsOf(text_)) {
            auto layout = std::make_unique<QTextLayout>(paragraph, wordsFont());
            QTextOption option;
            option.setWrapMode(wrapModeFor(paragraph));
            // Each paragraph takes the direction of its first strong letter,
            // and a right-to-left one sits at the right edge.
            const bool rtl = paragraph.isRightToLeft();
            option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
            option.setAlignment(rtl ? Qt::AlignRight : Qt::AlignLeft);
            layout->setTextOption(option);
            // Without the cache QTextLayout drops most of its shaping work after endLayout and
            // would have to repeat it for each paint.
            layout->setCacheEnabled(true);
            paragraphs_.push_back(std::move(layout));
        }
    }
    double y = 0;
    for (const auto& layout : paragraphs_) {
        layout->beginLayout();
        // An empty paragraph still yields one valid line, so blank lines keep their height.
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // Each line is rounded up to whole pixels before the gap is added: ascent 13.2 and
            // descent 3.5 with no leading make 16.7, so 17 + 2, and the next line starts 19 lower.
            // y runs on across paragraphs, which gives every line its place in the whole text.
            y += std::ceil(line.ascent() + line.descent() + line.leading()) + kLineGap;
        }
        layout->endLayout();
    }
    height_ = static_cast<int>(std::ceil(y));
    laidOutWidth_ = width;
}

int TranscriptWords::heightForWidth(int width) const {
    if (width <= 0) return 0;
    layOut(width);
    return height_;
}

QSize TranscriptWords::sizeHint() const {
    // Before the first resize there is no width to measure with, so 320 stands in.
    const int w = width() > 0 ? width() : 320;
    return {w, heightForWidth(w)};
}

void TranscriptWords::paintEvent(QPaintEvent* event) {
    if (covered_ || width() <= 0) return;
    layOut(width());
    QPainter painter(this);
    painter.setPen((emphasized_ ? Studio::inkNS : Studio::bodyNS).resolve(this));
    // The lines already carry their offsets in the whole text, so every layout is drawn from the
    // same origin; the clip rectangle lets lines outside the exposed part be skipped.
    for (const auto& layout : paragraphs_) layout->draw(&painter, QPointF(0, 0), {}, QRectF(event->rect()));
}

// Qt keeps sending moves and the release to the widget that was pressed, even once an editor
// covers it. They are sent on to the editor's viewport with the position remapped through global
// coordinates, so a drag begun on painted words can select in the editor. Returns false when no
// editor has been taken, and the caller then falls back to QWidget.
bool TranscriptWords::forward(QMouseEvent* event) {
    if (!taking_) return false;
    QWidget* viewport = taking_->viewport();
    QMouseEvent moved(event->type(), viewport->mapFromGlobal(event->globalPosition()), event->scenePosition(),
                      event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                      event->pointingDevice());
    QCoreApplication::sendEvent(viewport, &moved);
    event->setAccepted(moved.isAccepted());
    return true;
}

void TranscriptWords::mousePressEvent(QMouseEvent* event) {
    if (!taking_ && reach_) taking_ = reach_();
    if (!forward(event)) QWidget::mousePressEvent(event);
}

void TranscriptWords::mouseMoveEvent(QMouseEvent* event) {
    if (!forward(event)) QWidget::mouseMoveEvent(event);
}

void TranscriptWords::mouseReleaseEvent(QMouseEvent* event) {
    const bool forwarded = forward(event);
    // Cleared only after forwarding, which needs it, and only when the last button is up: with two
    // buttons held, releasing one leaves the other's drag with the same editor.
    if (event->buttons() == Qt::NoButton) taking_ = nullptr;
    if (!forwarded) QWidget::mouseReleaseEvent(event);
}

void TranscriptWords::mouseDoubleClickEvent(QMouseEvent* event) {
    // The release before it cleared taking_, so a double click that still lands here has to reach
    // for the editor again.
    if (!taking_ && reach_) taking_ = reach_();
    if (!forward(event)) QWidget::mouseDoubleClickEvent(event);
}

void TranscriptWords::contextMenuEvent(QContextMenuEvent* event) {
    // An editor taken by a press still in progress comes first; one reached for here is not
    // remembered, as no moves or release follow a menu request.
    TranscriptTextView* editor = taking_ ? taking_.data() : (reach_ ? reach_() : nullptr);
    if (!editor) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QWidget* viewport = editor->viewport();
    QContextMenuEvent moved(event->reason(), viewport->mapFromGlobal(event->globalPos()), event->globalPos(),
                            event->modifiers());
    QCoreApplication::sendEvent(viewport, &moved);
    event->setAccepted(moved.isAccepted());
}

void TranscriptWords::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (!reach_) return;
    // The original reason is passed along, so the editor can tell a Tab from a click.
    if (TranscriptTextView* editor = reach_()) editor->setFocus(event->reason());
}

// ---------------------------------------------------------------- row

TranscriptRowView::TranscriptRowView(TranscriptTabModel& model, QWidget* parent)
    : QWidget(parent), model_(model), painted_(new TranscriptWords(this)) {
    setCursor(Qt::PointingHandCursor);
    // The editor there is (the played row's), or a still one.
    painted_->setReach([this]() -> TranscriptTextView* { return (editor_ ? editor_ : editorFor(false))->text(); });
}

TranscriptRowView::~TranscriptRowView() = default;

void TranscriptRowView::setLook(const Look& look) {
    // shown_ lets the first call through even when the look equals the default one, since the
    // children do not exist yet.
    if (shown_ && look == look_) return;
    const bool first = !shown_;
    // look_ is replaced at once because editorFor and the callbacks below read it; the comparisons
    // further down use the copy in before.
    const Look before = std::exchange(look_, look);
    shown_ = true;

    // The speaker: a control whose rename card is open keeps showing the
    // block it was opened for, and goes with its card.
    const QString anchor = QStringLiteral("row-") + QString::number(look.index);
    bool newControl = false;
    // A reused row first tries to retarget its control, which is refused only while that control's
    // rename card is open; then a new control is built. The anchor for index 12 is "row-12".
    if (!control_ ||
        ((control_->key() != look.key || control_->anchor() != anchor) && !control_->retarget(look.key, anchor))) {
        discard(control_);
        control_ = new SpeakerNameControl(model_.naming(), look.key, anchor, this);
        newControl = true;
    }
    // linked counts although it is not passed on: setSpeaker sets a tooltip that depends on
    // whether the speaker is linked to a person.
    const bool speakerChanged =
        first || before.key != look.key || before.name != look.name || before.linked != look.linked ||
        before.color != look.color;
    if (newControl || speakerChanged) {
        control_->setSpeaker(look.name, look.color);
        // Kept because placeChildren runs on every resize, and asking again would measure the font
        // each time.
        controlSize_ = control_->sizeHint();
    }
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    if (newControl) control_->show();

    if (look.nameButton && !nameButton_) {
        nameButton_ = new StudioButton(StudioButton::Kind::dashed, 20, QStringLiteral("Name"), this);
        nameButton_->resize(nameButton_->sizeHint());
        // The index is read from look_ at the time of the click, so the button stays right when
        // the row is reused for another block.
        connect(nameButton_, &QAbstractButton::clicked, this, [this] { model_.rename(look_.index); });
        nameButton_->setAccessibleName(QStringLiteral("Name ") + look.name);
        nameButton_->show();
    } else if (!look.nameButton && nameButton_) {
        discard(nameButton_);
        nameButton_ = nullptr;
    } else if (nameButton_ && speakerChanged) {
        nameButton_->setAccessibleName(QStringLiteral("Name ") + look.name);
    }
    if (look.selected && !quote_) {
        quote_ = new StudioButton(StudioButton::Kind::dark, 22, QStringLiteral("Quote in notes"), this);
        quote_->resize(quote_->sizeHint());
        connect(quote_, &QAbstractButton::clicked, this, [this] { model_.quoteInNotes(look_.index); });
        quote_->show();
    } else if (!look.selected && quote_) {
        discard(quote_);
        quote_ = nullptr;
    }

    if (first || before.name != look.name || before.stamp != look.stamp)
        setAccessibleName(look.name + QStringLiteral(", ") + look.stamp);
    if (first || before.playing != look.playing)
        setAccessibleDescription(look.playing ? QStringLiteral("Current playback passage") : QString());

    // The words: the played row reads along in the editor, following the
    // player's clock; an editor the user reached into stays while it has
    // the focus; every other row paints them.
    const bool emphasized = look.selected || look.playing;
    // Index and text must both match for a following editor to be kept; a changed text at the same
    // index gets a new one.
    const bool sameBlock = !first && before.index == look.index && before.text == look.text;
    if (look.playing) {
        // Looks that change only something else, such as the selection, leave the running editor
        // in place instead of rebuilding it during playback.
        if (!(editor_ && editorFollows_ && sameBlock)) {
            dropEditor();
            editorFor(true);
        }
    } else if (editor_ && (editorFollows_ || !editor_->text()->hasFocus())) {
        dropEditor();
    } else if (editor_) {
        editor_->setBlock(model_.blocks().at(look.index), emphasized);
    }
    // Set even under an editor, because these words measure the row's height and show again when
    // the editor is dropped.
    painted_->setWords(QString::fromStdString(look.text), emphasized);

    // The tallest part sets the header's height, and it has to be known before placeChildren
    // centres the parts in it.
    int header = std::max(controlSize_.height(), stampHeight());
    if (nameButton_) header = std::max(header, nameButton_->height());
    if (quote_) header = std::max(header, quote_->height());
    headerHeight_ = header;
    placeChildren();
    // The row itself paints only the highlight and the time; its children repaint themselves.
    if (first || emphasized != (before.selected || before.playing) || before.stamp != look.stamp) update();
}

// For a width of 400 the words get 384. If they need 38 and the header is 20 high, the row is 8 +
// 20 + 3 + 38 + 8 = 77.
int TranscriptRowView::heightForWidth(int width) const {
    return kMargin + headerHeight_ + kWordsGap + painted_->heightForWidth(width - 2 * kMargin) + kMargin;
}

QSize TranscriptRowView::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QWidget* TranscriptRowView::words() const {
    if (editor_) return editor_;
    return painted_;
}

void TranscriptRowView::placeChildren() {
    // A resize can arrive before the first look, when there is nothing to place.
    if (!control_) return;
    const int header = headerHeight_;
    // Each part at its own size, centred in the header's height.
    const auto place = [&](QWidget* part, QSize size, int x) {
        // In a header 22 high, a part 18 high sits 2 below the margin, at y = 10. The value
        // returned is where the next part starts.
        part->setGeometry(x, kMargin + (header - size.height()) / 2, size.width(), size.height());
        return x + size.width() + kHeaderGap;
    };
    int x = place(control_, controlSize_, kMargin);
    if (nameButton_) x = place(nameButton_, nameButton_->size(), x);
    // The time is painted rather than being a widget, so its start is kept for paintEvent.
    stampX_ = x;
    if (quote_) place(quote_, quote_->size(), width() - kMargin - quote_->width());
    const int wordsWidth = std::max(0, width() - 2 * kMargin);
    const QRect words(kMargin, kMargin + header + kWordsGap, wordsWidth, painted_->heightForWidth(wordsWidth));
    painted_->setGeometry(words);
    // Editor and painted words share one rectangle, so switching between them does not move the
    // text.
    if (editor_) editor_->setGeometry(words);
}

void TranscriptRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void TranscriptRowView::paintEvent(QPaintEvent*) {
    // This opens and closes a painter of its own, so it has to finish before the next one begins:
    // a widget takes one active painter at a time. It also has to lie beneath the time.
    if (look_.selected || look_.playing) fillRounded(*this, Studio::selectedRow, 10);
    QPainter painter(this);
    painter.setFont(stampFont());
    painter.setPen(Studio::muted.resolve(this));
    // The time ends before the quote button when there is one, and the width is held at zero or
    // more in a very narrow row.
    const int right = quote_ ? quote_->x() - kHeaderGap : width() - kMargin;
    painter.drawText(QRect(stampX_, kMargin, std::max(0, right - stampX_), headerHeight_),
                     Qt::AlignLeft | Qt::AlignVCenter, look_.stamp);
}

void TranscriptRowView::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged out of the row and released elsewhere does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) model_.clickRow(look_.index);
}

ReadAlongText* TranscriptRowView::editorFor(bool following) {
    // An editor of the wanted kind is reused; one of the other kind is replaced, since clock and
    // following are fixed when it is built.
    if (editor_ && editorFollows_ == following) return editor_;
    dropEditor();
    // A copy, which the position callback holds as well, so neither depends on the model's list
    // staying unchanged.
    const panel::TranscriptBlock block = model_.blocks().at(look_.index);
    PlaybackController* playback = model_.playback();
    // Without a player even a following editor gets the still clock.
    PlaybackClock& clock = following && playback ? playback->clock() : PlaybackClock::still();
    editor_ = new ReadAlongText(
        clock, following, block, look_.selected || look_.playing,
        [this, block]() -> std::optional<playback_rules::ReadAlongPosition> {
            const auto position = model_.readAlongPosition(block);
            if (!position) return std::nullopt;
            return playback_rules::ReadAlongPosition{static_cast<std::int64_t>(position->span), position->spokenEnd};
        },
        [this](std::int64_t character) { model_.clickCharacter(look_.index, character); }, this);
    editorFollows_ = following;
    editor_->setGeometry(painted_->geometry());
    editor_->show();
    // Tab continues from the row's own place in the focus order, although the editor was created
    // later than its neighbours.
    QWidget::setTabOrder(painted_, editor_->text());
    painted_->setCovered(true);
    return editor_;
}

// Does nothing without an editor, so callers need not check. The pointer is cleared at once while
// deletion waits for the event loop, which lets editorFor build a replacement straight away.
void TranscriptRowView::dropEditor() {
    if (!editor_) return;
    discard(editor_);
    editor_ = nullptr;
    editorFollows_ = false;
    painted_->setCovered(false);
}

}  // namespace vd::app::workspace::transcript
