/*
 * Shows a running transcript as a stack of speaker blocks in a framed scroll area, under a small
 * header and with a placeholder for when there are no lines. New lines come in through
 * configure(), which notes whether the reader is near the end, has reconcile() reuse the blocks
 * that still hold, then sets the box's height and scrolls if it should follow. Once configure()
 * returns, lines_ and views_ match index for index, and the reuse depends on that. A block's
 * avatar, name and gap follow from its neighbour's speaker key, so a change at either end can call
 * for a new block or gap.
 */
#include "app/MeetingPanel/view/TranscriptView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/MeetingPanel/PanelLook.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

namespace {

constexpr int kSameSpeakerGap = 3;
constexpr int kNewSpeakerGap = 9;

class AvatarView : public QWidget {
public:
    AvatarView(const TranscriptLine& line, bool shown, QWidget* parent)
        : QWidget(parent), shown_(shown), mic_(line.speakerKey == "mic") {
        // The width is 22 in both forms, so the words of a continued turn line up with those
        // above; the empty form is 1 high and adds nothing to a short run.
        setFixedSize(22, shown ? 22 : 1);
        if (shown) {
            color_ = rgbColor(speakerColor(line.speakerKey));
            initials_ = QString::fromStdString(avatarInitials(line.speaker));
        }
    }
    QString initials() const { return initials_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!shown_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint::fillEllipse(p, QRectF(rect()), color_);
        paint::drawLine(p, QRectF(rect()), initials_, Studio::font(9, Studio::Weight::bold),
                        mic_ ? QColor(Qt::white) : rgbColor(0x14161C), Qt::AlignCenter);
    }

private:
    bool shown_;
    bool mic_;
    QColor color_;
    QString initials_;
};

// A run's words: wrapping text that never changes, so its measures are
// kept rather than laid out again on every pass over the list.
class RunText : public QLabel {
public:
    using QLabel::QLabel;
    // The caches are never emptied: text, font and wrapping must be set before the first measure,
    // as SpeakerBlockView does, or old heights would go on being used. One entry is kept for each
    // width asked for.
    int heightForWidth(int width) const override {
        auto it = heights_.find(width);
        if (it == heights_.end()) it = heights_.emplace(width, QLabel::heightForWidth(width)).first;
        return it->second;
    }
    QSize sizeHint() const override {
        if (!hint_.isValid()) hint_ = QLabel::sizeHint();
        return hint_;
    }
    QSize minimumSizeHint() const override {
        if (!minimum_.isValid()) minimum_ = QLabel::minimumSizeHint();
        return minimum_;
    }

private:
    mutable std::map<int, int> heights_;
    mutable QSize hint_;
    mutable QSize minimum_;
};

QPushButton* styleTextButton(PointerButton* button) {
    button->setFlat(true);
    button->setFont(Studio::font(9.5, Studio::Weight::bold));
    button->setCursor(Qt::PointingHandCursor);
    // HexArgb writes the alpha too; the plain colour name would turn a translucent colour opaque.
    button->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; padding: 0; }")
                              .arg(secondaryLabelColor().name(QColor::HexArgb)));
    return button;
}

}  // namespace

SpeakerBlockView::SpeakerBlockView(TranscriptLine line, bool isLive, bool showsIdentity, QWidget* parent)
    : QWidget(parent), line_(std::move(line)), isLive_(isLive), showsIdentity_(showsIdentity) {
    avatar_ = new AvatarView(line_, showsIdentity_, this);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    if (showsIdentity_) {
        const bool mic = line_.speakerKey == "mic";
        auto* name =
            new PanelLabel(QString::fromStdString(line_.speaker), 10.5, Studio::Weight::bold,
                           mic ? darkColor(DadezTheme::adaptive(0xABB5FF, 0x4656C8)) : secondaryLabelColor(), this);
        column->addWidget(name);
    }
    auto* text = new RunText(QString::fromStdString(line_.text), this);
    // Spoken words may hold angle brackets, which QLabel's automatic format could take for markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(Studio::font(12.5));
    QColor ink = labelColor();
    // The factor scales the label colour's own alpha: 0.8 becomes 0.72 for the live run and 0.688
    // for the others.
    ink.setAlphaF(ink.alphaF() * (isLive_ ? 0.9 : 0.86));
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, ink);
    text->setPalette(p);
    text->setMaximumWidth(321);
    column->addWidget(text);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addWidget(avatar_, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addLayout(column, 1);
}

// The cast holds because the constructor makes avatar_ an AvatarView, a type the header cannot
// name.
QString SpeakerBlockView::initials() const { return static_cast<AvatarView*>(avatar_)->initials(); }

void SpeakerBlockView::setGapAfter(int points) {
    // The gap is the block's own bottom margin, so it counts in the block's height and the stack's
    // layout needs no spacing.
    gapAfter_ = points;
    layout()->setContentsMargins(0, 0, 0, points);
}

TranscriptView::TranscriptView(QWidget* parent)
    : QWidget(parent),
      box_(new RoundedBox(9, darkColor(DadezStyle::inkOpacity(0.06)), darkColor(DadezStyle::inkOpacity(0.08)), this)),
      scroll_(new QScrollArea(box_)),
      stack_(new QWidget),
      stackLayout_(new QVBoxLayout(stack_)),
      empty_(new PanelLabel("Listening…", 12, Studio::Weight::regular, secondaryLabelColor(), this)),
      hideButton_(new PointerButton("HIDE", this)),
      noteButton_(new PointerButton("NOTE", this)) {
    setAccessibleRole(this, QAccessible::Grouping, "Live transcript");

    auto* caption = new PanelLabel("TRANSCRIPT", 9.5, Studio::Weight::bold, secondaryLabelColor(), this);
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    caption->setFont(captionFont);
    styleTextButton(noteButton_);
    noteButton_->setToolTip("Jot a note into the meeting");
    noteButton_->setAccessibleName("Write a note");
    styleTextButton(hideButton_);
    hideButton_->setAccessibleName("Hide the transcript");
    connect(noteButton_, &QPushButton::clicked, this, [this] {
        if (onNoteTapped) onNoteTapped();
    });
    connect(hideButton_, &QPushButton::clicked, this, [this] {
        if (onHideTapped) onHideTapped();
    });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 9, 12, 0);
    header->setSpacing(12);
    header->addWidget(caption);
    header->addStretch(1);
    header->addWidget(noteButton_);
    header->addWidget(hideButton_);

    stackLayout_->setContentsMargins(8, 8, 8, 8);
    stackLayout_->setSpacing(0);
    stackLayout_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    stack_->setAutoFillBackground(false);
    setClearDocument(scroll_, stack_);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(scroll_);
    box_->setFixedHeight(kMinBox);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(header);
    column->addWidget(box_);

    empty_->setAlignment(Qt::AlignCenter);
    // The placeholder lies over the whole view, header included, so clicks must pass through it to
    // the buttons.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty_->raise();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The placeholder is in no layout and has to be placed by hand.
    empty_->setGeometry(rect());
}

int TranscriptView::stackHeight() const {
    // Before the first layout the viewport may have no width yet; the box's width stands in, since
    // wrapped text has no height without one.
    const int width = scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : box_->width();
    return stackLayout_->hasHeightForWidth() ? stackLayout_->heightForWidth(width) : stackLayout_->sizeHint().height();
}

void TranscriptView::configure(const std::vector<TranscriptLine>& lines, bool waiting, bool off, bool ended) {
    // Ended wins over off, and off over waiting. With all three false on the first call nothing is
    // set, and the constructor's text already fits.
    if (waiting != waiting_ || off != off_ || ended != ended_) {
        waiting_ = waiting;
        off_ = off;
        ended_ = ended;
        // Nothing listens without a recogniser, nor once the recording is
        // over: the placeholder must not promise a transcript.
        empty_->setFullText(ended     ? "No transcript for this meeting."
                            : off     ? "Live transcription unavailable — recording audio only."
                            : waiting ? "Starting transcription…"
                                      : "Listening…");
    }
    // A change of flags alone stops here and leaves the blocks and the scroll position as they
    // were.
    if (lines == lines_) return;

    // Measured before the blocks change, as new lines would move the end away from the reader.
    // With a view of 220 and content of 400, a scroll value of 130 ends at 350, past 344, and
    // follows; 120 ends at 340 and stays put.
    const int visible = scroll_->viewport()->height();
    const int contentHeight = stack_->height();
    const int bottom = scroll_->verticalScrollBar()->value() + visible;
    const bool follow = contentHeight <= visible || bottom >= contentHeight - kFollowSlack;

    const auto old = std::move(lines_);
    lines_ = lines;
    empty_->setVisible(lines_.empty() && !collapsed_);
    reconcile(old);
    applyHeight();
    if (follow) {
        scrollToBottom();
        // Once more after pending layout work, when the bar's maximum may have grown. Passing this
        // as context drops the call if the view is destroyed first.
        QTimer::singleShot(0, this, [this] { scrollToBottom(); });
    }
}

void TranscriptView::scrollToBottom() {
    layout()->activate();
    auto* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TranscriptView::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    box_->setVisible(!collapsed);
    hideButton_->setText(collapsed ? "SHOW" : "HIDE");
    hideButton_->setAccessibleName(collapsed ? "Show the transcript" : "Hide the transcript");
    empty_->setVisible(!collapsed && lines_.empty());
    applyHeight();
}

SpeakerBlockView* TranscriptView::makeView(std::size_t i) {
    // The first line has no neighbour above and so shows its speaker; the last line is the live
    // one.
    const bool identity = i == 0 || lines_[i - 1].speakerKey != lines_[i].speakerKey;
    return new SpeakerBlockView(lines_[i], i + 1 == lines_.size(), identity, stack_);
}

int TranscriptView::gapBefore(std::size_t i) const {
    return lines_[i - 1].speakerKey == lines_[i].speakerKey ? kSameSpeakerGap : kNewSpeakerGap;
}

void TranscriptView::appendViewsFrom(std::size_t first) {
    for (std::size_t i = first; i < lines_.size(); ++i) {
        // The gap belongs to the block above, so views_ must hold exactly FIRST blocks on entry. A
        // block with no successor keeps its gap of 0.
        if (i > 0) views_.back()->setGapAfter(gapBefore(i));
        views_.push_back(makeView(i));
        stackLayout_->addWidget(views_.back());
        views_.back()->show();
    }
}

void TranscriptView::rebuild() {
    for (auto* view : views_) delete view;
    views_.clear();
    appendViewsFrom(0);
}

void TranscriptView::reconcile(const std::vector<TranscriptLine>& old) {
    // Reuse needs one block for each old line and something on both sides to compare; otherwise
    // all are built anew.
    if (views_.size() != old.size() || old.empty() || lines_.empty()) return rebuild();
    const std::size_t oldCount = old.size();
    // The dropped head: the smallest k for which the old lines k..last-1 open
    // the new list.
    std::size_t k = 0;
    // The last old line is left out of the comparison because its text may have grown. From A B C
    // to B C D, k = 0 compares A B with B C and fails; k = 1 finds B in front and stops. With no
    // match k ends at oldCount - 1 and no block is kept.
    for (; k + 1 < oldCount; ++k) {
        const std::size_t kept = oldCount - 1 - k;
        if (kept <= lines_.size() && std::equal(old.begin() + k, old.end() - 1, lines_.begin())) break;
    }
    for (std::size_t i = 0; i < k; ++i) delete views_[i];
    views_.erase(views_.begin(), views_.begin() + static_cast<std::ptrdiff_t>(k));
    // The last block was built as the live one, so it is made again from the new list even if its
    // words are the same.
    delete views_.back();
    views_.pop_back();
    const std::size_t m = oldCount - k - 1;
    // The first block left now opens the list and must show its speaker. Blocks don't change once
    // built, so a new one takes its place in the layout. With m = 1 its gap stays 0 until
    // appendViewsFrom() finds a line after it.
    if (k > 0 && m > 0 && !views_.front()->showsIdentity()) {
        auto* first = makeView(0);
        first->setGapAfter(m > 1 ? gapBefore(1) : 0);
        stackLayout_->replaceWidget(views_.front(), first);
        first->show();
        delete views_.front();
        views_.front() = first;
    }
    appendViewsFrom(m);
}

void TranscriptView::applyHeight() {
    // Content 12 high gives 30, 150 gives 150, and 500 gives 220 and scrolls.
    boxHeight_ = collapsed_ ? 0 : lines_.empty() ? kMinBox : std::clamp(stackHeight(), kMinBox, kMaxBox);
    box_->setFixedHeight(std::max(boxHeight_, 0));
    if (onHeightChange) onHeightChange();
}

}  // namespace vd::app::panel
