/*
 * Lists the transcript's visible blocks in a scroll area, between a search field and a footer.
 * Each change of the model runs render, which copies the visible block indices into shownVisible_
 * and refills or rebuilds rows_ from the model. rows_ covers only the start of shownVisible_;
 * scrolling, or a new scroll range, runs more, which extends it in batches through buildUpTo and
 * takeRow. placeRows then stacks everything by hand and leaves tail_ under the last built row, and
 * more and tailCheck measure from that mark.
 */
#include "app/DesignSystem/LookBinding.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptRowView.hpp"

namespace vd::app::workspace::transcript {

namespace {

// Rows are built this many at a time as the list scrolls: about a tall
// window of them, as each costs a text layout when the list changes.
constexpr std::size_t kBatch = 16;
// Asks for the batch of rows under the list's end.
const QEvent::Type kBuildBelow = static_cast<QEvent::Type>(QEvent::registerEventType());
// The list's margins around the rows, and the gap between two rows.
constexpr int kListMargin = 10;
constexpr int kRowGap = 8;

// The search field's rounded, softly filled frame.
class SearchFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Studio::hairline.resolve(this), 1));
        p.setBrush(Studio::soft.resolve(this));
        // Half a pixel in on each side, so the one-pixel outline lies on whole pixels inside the
        // widget: a frame 100 wide is stroked from 0.5 to 99.5, not half cut off at its edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

}  // namespace

TranscriptTabView::TranscriptTabView(TranscriptTabModel& model, std::function<AdaptiveColor(const std::string&)> color,
                                     QWidget* parent)
    : QWidget(parent), model_(model), speakerColor_(std::move(color)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Search bar.
    auto* searchOuter = new QWidget(this);
    auto* searchPad = new QVBoxLayout(searchOuter);
    searchPad->setContentsMargins(14, 12, 14, 12);
    auto* frame = new SearchFrame(searchOuter);
    frame->setFixedHeight(34);
    auto* searchRow = new QHBoxLayout(frame);
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->setSpacing(8);
    auto* glass = new QLabel(frame);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 12, Studio::Weight::regular,
                                  Studio::muted.resolve(this), devicePixelRatioF()));
    search_ = new QLineEdit(frame);
    search_->setPlaceholderText(QStringLiteral("Search this call"));
    search_->setAccessibleName(QStringLiteral("Search this call"));
    search_->setFont(Studio::font(13.5));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    plainField(search_, Studio::ink, Studio::muted);
    searchRow->addWidget(glass);
    searchRow->addWidget(search_, 1);
    searchPad->addWidget(frame);
    column->addWidget(searchOuter);
    searchBar_ = searchOuter;
    searchRule_ = new Hairline(Qt::Horizontal, this);
    column->addWidget(searchRule_);

    // List.
    // The rows are placed by hand (placeRows): a layout would ask every row
    // for its height again whenever one of them changed.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // placeRows sizes the content itself; a resizable widget would be resized by the scroll area
    // as well.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll_);
    empty_ = new TokenLabel(QString(), Studio::font(13.5), Studio::muted, content_);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(0, 8, 0, 0);
    // In line with the rows' words, which sit inside the rows' padding.
    endNote_ = new TokenLabel(QString(), Studio::font(13.5), Studio::muted, content_);
    endNote_->setWordWrap(true);
    endNote_->setContentsMargins(8, 0, 8, 0);
    endNote_->hide();
    tail_ = new QWidget(content_);
    scroll_->setWidget(content_);
    // Installed once empty_, endNote_ and tail_ exist, because a resize of the viewport runs
    // placeRows, which touches all three.
    scroll_->viewport()->installEventFilter(this);
    column->addWidget(scroll_, 1);

    // Footer.
    column->addWidget(new Hairline(Qt::Horizontal, this));
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 10, 14, 10);
    footerRow->setSpacing(8);
    count_ = new TokenLabel(QString(), Studio::font(12.5), Studio::muted, footer);
    copy_ = new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Copy all"), footer);
    copy_->setToolTip(QStringLiteral("Copy the whole transcript to the clipboard"));
    save_ = new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Save…"), footer);
    save_->setToolTip(QStringLiteral("Save the whole transcript as a text file"));
    media_ = new StudioButton(StudioButton::Kind::outline, 30, QString(), footer);
    media_->setToolTip(QStringLiteral("Save the meeting with everyone's audio, as one file"));
    footerRow->addWidget(count_);
    footerRow->addStretch(1);
    footerRow->addWidget(copy_);
    footerRow->addWidget(save_);
    footerRow->addWidget(media_);
    column->addWidget(footer);
    footer_ = footer;

    // The view filters nothing itself: the typed text goes to the model, and render reads the
    // resulting visibleRows.
    connect(search_, &QLineEdit::textChanged, &model_, &TranscriptTabModel::setSearchQuery);
    connect(copy_, &QAbstractButton::clicked, &model_, &TranscriptTabModel::copyAll);
    connect(save_, &QAbstractButton::clicked, &model_, &TranscriptTabModel::saveTranscript);
    connect(media_, &QAbstractButton::clicked, &model_, &TranscriptTabModel::saveMedia);
    connect(&model_, &ViewModel::changed, this, &TranscriptTabView::render);
    // The scroll bar's maximum covers only the rows built so far, so all of them are built before
    // jumping to it.
    connect(&model_, &TranscriptTabModel::scrollToTail, this, [this] {
        buildUpTo(model_.visibleRows().size());
        scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
    });
    connect(&model_, &TranscriptTabModel::scrollToRow, this, &TranscriptTabView::centre);
    // The range is followed as well as the value: a batch that leaves the list unfilled still
    // makes the content taller, and that change of range asks for the next batch without any
    // scrolling.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { more(false); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { more(false); });
    render();
}

// Takes the request posted by more. The flag is cleared first, so that this call, or one it sets
// off, can post again.
bool TranscriptTabView::event(QEvent* event) {
    if (event->type() != kBuildBelow) return QWidget::event(event);
    buildBelowPosted_ = false;
    more(true);
    return true;
}

// Compares the end of the built rows with the bottom of what the list shows. With a viewport 600
// high scrolled to 0, a tail at 500 gets a batch at once, a tail at 900 gets one later through the
// posted event, and a tail at 1300 gets none, being more than a viewport away.
void TranscriptTabView::more(bool belowToo) {
    tailCheck();
    if (rows_.size() >= shownVisible_.size()) return;
    auto* bar = scroll_->verticalScrollBar();
    const int shownBottom = bar->value() + scroll_->viewport()->height();
    const int builtBottom = tail_->y();
    // What the list shows is built at once; the next batch under it, kept
    // ready for scrolling, once the frame that shows the list is drawn: a
    // keystroke's frame waits for the rows it shows only.
    if (builtBottom <= shownBottom) {
        buildUpTo(rows_.size() + kBatch);
    } else if (builtBottom - shownBottom < scroll_->viewport()->height()) {
        if (belowToo) {
            buildUpTo(rows_.size() + kBatch);
        } else if (!buildBelowPosted_) {
            // Posted after the pending repaint, at its low priority.
            buildBelowPosted_ = true;
            // Qt owns the posted event and deletes it after delivery; buildBelowPosted_ keeps a
            // run of scroll steps from queueing more than one.
            QCoreApplication::postEvent(this, new QEvent(kBuildBelow), Qt::LowEventPriority);
        }
    }
}

// Rows in rows_ and in spare_ are children of content_, so Qt deletes them with the view.
TranscriptTabView::~TranscriptTabView() = default;

void TranscriptTabView::fitFooter() {
    // The side panel is narrower than the footer with its buttons'
    // symbols in the program's fonts: the buttons then show their labels
    // alone, whole, where the row squeezed them until the labels ran into
    // their edges.
    if (fittingFooter_) return;
    // Changing symbols can alter the footer's sizes and lead back here through resizeEvent; the
    // flag stops that inner call.
    fittingFooter_ = true;
    const auto showSymbols = [this](bool on) {
        const bool copied = model_.transcriptCopied();
        copy_->setSymbol(on ? (copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")) : QString());
        save_->setSymbol(on ? QStringLiteral("square.and.arrow.down") : QString());
        media_->setSymbol(on ? QStringLiteral("film") : QString());
    };
    // The symbols go on before measuring, so the width compared is the one with symbols and they
    // come back once the panel is wide enough. If the row needs 420 with them and has 360, they
    // are taken off again.
    showSymbols(true);
    // The layout caches its sizes; without this the minimum could still be the one from before the
    // symbols changed.
    footer_->layout()->invalidate();
    if (footer_->width() < footer_->layout()->minimumSize().width()) showSymbols(false);
    fittingFooter_ = false;
}

void TranscriptTabView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFooter();
}

// Qt sends this on every showing, so listAppeared can be called many times in the view's life.
void TranscriptTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.listAppeared();
}

bool TranscriptTabView::eventFilter(QObject* watched, QEvent* event) {
    // The rows follow the list's width (a scroll bar coming or going).
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) placeRows();
    return QWidget::eventFilter(watched, event);
}

// Heights depend on the width, so each pass starts again from the top. With a viewport 400 wide
// the rows get 380; two rows of 50 and 70 then start at 10 and 68, the tail sits at 146 and the
// content is 157 high, or as high as the viewport if that is more.
void TranscriptTabView::placeRows() {
    const int width = scroll_->viewport()->width();
    const int inner = std::max(0, width - 2 * kListMargin);
    int y = kListMargin;
    // isHidden asks only about the label's own state; isVisible would be false while the tab
    // itself is not on screen, and the list is laid out then too.
    if (!empty_->isHidden()) {
        const int height = empty_->heightForWidth(inner);
        empty_->setGeometry(kListMargin, y, inner, height);
        y += height + kRowGap;
    }
    for (TranscriptRowView* row : rows_) {
        const int height = row->heightForWidth(inner);
        row->setGeometry(kListMargin, y, inner, height);
        y += height + kRowGap;
    }
    // Under the last line only: rows still to build would come after it.
    endNote_->setVisible(!endNote_->text().isEmpty() && !rows_.empty() && rows_.size() >= shownVisible_.size());
    if (!endNote_->isHidden()) {
        const int height = endNote_->heightForWidth(inner);
        endNote_->setGeometry(kListMargin, y, inner, height);
        y += height + kRowGap;
    }
    tail_->setGeometry(kListMargin, y, inner, 1);
    y += 1 + kListMargin;
    // Kept last: the new size can change the scroll range or the viewport's width, which runs more
    // or placeRows again from inside this call. By then the rows and tail_ are in place.
    content_->resize(width, std::max(y, scroll_->viewport()->height()));
}

// The tail counts as visible only when every row is built. The content ends 11 pixels below the
// top of tail_, so in a list that scrolls this holds within 12 pixels of the very end, not just at
// the maximum.
void TranscriptTabView::tailCheck() {
    const int bottom = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height();
    model_.setTailVisible(rows_.size() >= shownVisible_.size() && tail_->y() <= bottom + 1);
}

AdaptiveColor TranscriptTabView::colorOf(const std::string& key) const {
    // Calling an empty std::function throws, hence the test before using the page's colour.
    return speakerColor_ ? speakerColor_(key) : seededColor(model_.naming(), key);
}

void TranscriptTabView::render() {
    // The comparisons with the shown values come before those are overwritten. Only the block
    // count and the last text are compared, which catches a last block that is still growing; a
    // change elsewhere reaches the rows without a rebuild, as renderRows refills every built row
    // either way.
    const auto& blocks = model_.blocks();
    const bool blocksChanged =
        blocks.size() != shownBlocks_ || (!blocks.empty() && blocks.back().text != shownLastText_);
    const bool visibleChanged = model_.visibleRows() != shownVisible_;
    shownBlocks_ = blocks.size();
    shownLastText_ = blocks.empty() ? std::string() : blocks.back().text;
    shownVisible_ = model_.visibleRows();
    // A new query shows its matches from the top: only the first batch is
    // refilled and the rest built as the list scrolls, however far down the
    // list had been built before.
    const bool newQuery = model_.searchQuery() != shownQuery_;
    shownQuery_ = model_.searchQuery();

    empty_->setVisible(shownVisible_.empty());
    if (shownVisible_.empty()) empty_->setText(model_.emptyText());
    endNote_->setText(model_.endNote());
    count_->setText(model_.dadezCount());
    const bool copied = model_.transcriptCopied();
    copy_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy all"));
    copy_->setEnabled(!blocks.empty());
    save_->setEnabled(!blocks.empty());
    media_->setVisible(model_.hasMediaButton());
    media_->setText(model_.mediaButtonTitle());
    media_->setEnabled(!model_.exportingVideo());
    // After the button texts and the media button's visibility, since they decide the width that
    // fitFooter measures.
    fitFooter();
    renderRows(blocksChanged || visibleChanged, newQuery);
}

// Painting is held back until the rows are filled and placed, so no half-moved list is drawn. A
// rebuild sets how many rows remain: of 200 visible blocks with 60 rows built, a new query leaves
// 16 and any other rebuild 60, while 5 matches leave 5.
void TranscriptTabView::renderRows(bool rebuild, bool fromTop) {
    content_->setUpdatesEnabled(false);
    if (rebuild) {
        // The rows of blocks still shown are kept (an open rename card with
        // them) and only put in their new order; the others show the blocks
        // that come into view in the same widgets, so a keystroke in the
        // search makes no widgets when the list had its rows already.
        const std::size_t keep =
            std::min(fromTop ? kBatch : std::max<std::size_t>(rows_.size(), kBatch), shownVisible_.size());
        std::map<std::size_t, TranscriptRowView*> old;
        for (TranscriptRowView* row : rows_) old[row->look().index] = row;
        rows_.clear();
        std::vector<TranscriptRowView*> placed(keep, nullptr);
        // All rows whose block is still shown are claimed before any row is given another block;
        // in a single pass a row could be refilled although its own block comes later. With rows
        // for blocks 0, 1 and 2 and blocks 2 and 5 now visible, row 2 moves to the front, the row
        // of block 0 is refilled with 5, and the row of block 1 is left over.
        for (std::size_t p = 0; p < keep; ++p) {
            const auto it = old.find(shownVisible_[p]);
            if (it == old.end()) continue;
            placed[p] = it->second;
            old.erase(it);
        }
        for (std::size_t p = 0; p < keep; ++p) {
            TranscriptRowView* row = placed[p];
            if (!row && !old.empty()) {
                row = old.begin()->second;
                old.erase(old.begin());
            }
            if (row) {
                fillRow(*row, shownVisible_[p]);
            } else {
                // Reached only when no old row is left, so a spare or new row is taken last.
                row = takeRow(shownVisible_[p]);
            }
            rows_.push_back(row);
        }
        // Leftover rows are hidden and kept for takeRow, up to one batch; a row last shown as
        // selected or played is not kept.
        for (auto& [index, row] : old) {
            row->hide();
            if (spare_.size() < kBatch && !row->look().selected && !row->look().playing) {
                spare_.push_back(row);
            } else {
                // Deleted from the event loop, so a handler still running inside the row does not
                // return into a freed object.
                row->deleteLater();
            }
        }
    } else {
        // The visible list is unchanged here, so each row keeps its block and takes up whatever
        // else the model changed, such as the selection or a speaker's name.
        for (TranscriptRowView* row : rows_) fillRow(*row, row->look().index);
    }
    placeRows();
    content_->setUpdatesEnabled(true);
}

void TranscriptTabView::followColors() {
    // The rows are not placed again, as a colour changes no row's height.
    for (TranscriptRowView* row : rows_) fillRow(*row, row->look().index);
}

// Only ever adds rows. Row n shows block shownVisible_[n], so the next block to build is found at
// rows_.size(); a count past the end is cut to what is visible.
void TranscriptTabView::buildUpTo(std::size_t count) {
    count = std::min(count, shownVisible_.size());
    if (rows_.size() >= count) return;
    while (rows_.size() < count) rows_.push_back(takeRow(shownVisible_[rows_.size()]));
    // Placed once after the whole batch, so more, if the new height sets it off, finds rows_
    // complete.
    placeRows();
}

// The row is filled before it is shown. A new one needs show() too, because a child added to a
// parent already on screen starts hidden.
TranscriptRowView* TranscriptTabView::takeRow(std::size_t i) {
    if (spare_.empty()) {
        auto* row = new TranscriptRowView(model_, content_);
        fillRow(*row, i);
        row->show();
        return row;
    }
    // One with the same controls takes the block with the least to redo.
    const bool nameButton = model_.showsNameButton(model_.blocks().at(i).speakerKey);
    // Searched from the back, so the row put aside last is preferred; when none matches, that last
    // one is used anyway.
    auto it = std::find_if(spare_.rbegin(), spare_.rend(),
                           [&](const TranscriptRowView* r) { return r->look().nameButton == nameButton; });
    if (it == spare_.rend()) it = spare_.rbegin();
    TranscriptRowView* row = *it;
    // erase needs a forward iterator, and base() of a reverse iterator points one element past the
    // one meant; stepping on by one first makes it point at the row just read.
    spare_.erase(std::next(it).base());
    fillRow(*row, i);
    row->show();
    return row;
}

void TranscriptTabView::fillRow(TranscriptRowView& row, std::size_t i) {
    const auto& block = model_.blocks().at(i);
    TranscriptRowView::Look look;
    look.index = i;
    look.key = block.speakerKey;
    look.text = shownBlockText(block.text);
    look.name = model_.speakerName(block.speakerKey);
    look.stamp = model_.rowStamp(i);
    look.nameButton = model_.showsNameButton(block.speakerKey);
    look.selected = model_.selectedBlock() == i;
    look.playing = model_.playingBlock() == i;
    look.linked = model_.naming().speakerPerson(block.speakerKey).has_value();
    look.color = colorOf(block.speakerKey);
    row.setLook(look);
}

// INDEX is a block index; a block the search has filtered out is ignored.
void TranscriptTabView::centre(std::size_t index, bool animated) {
    const auto it = std::find(shownVisible_.begin(), shownVisible_.end(), index);
    if (it == shownVisible_.end()) return;
    // Builds a batch past the target as well, so there is content below it and the scroll range
    // lets it reach the middle.
    buildUpTo(static_cast<std::size_t>(it - shownVisible_.begin()) + kBatch);
    const TranscriptRowView* target = rowOf(index);
    if (!target) return;
    auto* bar = scroll_->verticalScrollBar();
    // A row at 1000, 80 high, in a viewport of 600 gives 1000 + 40 - 300 = 740. Near the start the
    // result is negative and is clamped to the bar's minimum, so the first rows stay above the
    // middle.
    const int value = target->y() + target->height() / 2 - scroll_->viewport()->height() / 2;
    const int clamped = std::clamp(value, bar->minimum(), bar->maximum());
    if (!animated) {
        bar->setValue(clamped);
        return;
    }
    // With no start value set, it runs from where the bar stands. Each step changes the bar's
    // value and so runs more, as scrolling by hand does.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(clamped);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::vector<QWidget*> TranscriptTabView::rows() const { return {rows_.begin(), rows_.end()}; }

std::vector<std::size_t> TranscriptTabView::builtIndices() const {
    std::vector<std::size_t> out;
    for (const TranscriptRowView* row : rows_) out.push_back(row->look().index);
    return out;
}

// Looks only through rows in the list: null for a block not built yet or filtered out, and spare
// rows, which still carry their old index, are never returned.
TranscriptRowView* TranscriptTabView::rowOf(std::size_t index) const {
    for (TranscriptRowView* row : rows_)
        if (row->look().index == index) return row;
    return nullptr;
}

SpeakerNameControl* TranscriptTabView::nameControl(std::size_t index) const {
    const TranscriptRowView* row = rowOf(index);
    return row ? row->nameControl() : nullptr;
}

StudioButton* TranscriptTabView::nameButton(std::size_t index) const {
    const TranscriptRowView* row = rowOf(index);
    return row ? row->nameButton() : nullptr;
}

StudioButton* TranscriptTabView::quoteButton(std::size_t index) const {
    const TranscriptRowView* row = rowOf(index);
    return row ? row->quoteButton() : nullptr;
}

// Which widget this is changes when an editor takes the place of the painted words or leaves it,
// so ask again rather than keep the pointer.
QWidget* TranscriptTabView::readAlong(std::size_t index) const {
    const TranscriptRowView* row = rowOf(index);
    return row ? row->words() : nullptr;
}

// Hides the bar with the rule under it; the text in the field, and so the search, stays as it was.
void TranscriptTabView::setSearchShown(bool shown) {
    searchBar_->setVisible(shown);
    searchRule_->setVisible(shown);
}

}  // namespace vd::app::workspace::transcript
