#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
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
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"

namespace vd::app::workspace::transcript {

namespace {

// Rows are built this many at a time as the list scrolls: about a tall
// window of them, as each costs a text layout when the list changes.
constexpr std::size_t kBatch = 16;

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
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// One transcript row: reacts to a click anywhere outside its text, and is
// filled while played or selected.
class RowFrame : public QWidget {
public:
    RowFrame(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }
    bool emphasized = false;

protected:
    void paintEvent(QPaintEvent*) override {
        if (emphasized) fillRounded(*this, Studio::selectedRow, 10);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

struct TranscriptTabView::Row {
    struct State {
        std::size_t index = 0;
        std::string text;
        QString name;
        QString stamp;
        bool nameButton = false;
        bool selected = false;
        bool playing = false;
        bool linked = false;
        bool operator==(const State&) const = default;
    };
    State state;
    RowFrame* frame = nullptr;
    SpeakerNameControl* control = nullptr;
    StudioButton* name = nullptr;
    StudioButton* quote = nullptr;
    TokenLabel* stamp = nullptr;
    ReadAlongText* text = nullptr;
};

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
    search_->setFrame(false);
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    search_->setStyleSheet(QStringLiteral("background: transparent;"));
    searchRow->addWidget(glass);
    searchRow->addWidget(search_, 1);
    searchPad->addWidget(frame);
    column->addWidget(searchOuter);
    column->addWidget(new Hairline(Qt::Horizontal, this));

    // List.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll_);
    auto* contentColumn = new QVBoxLayout(content_);
    contentColumn->setContentsMargins(10, 10, 10, 10);
    contentColumn->setSpacing(8);
    empty_ = new TokenLabel(QString(), Studio::font(13.5), Studio::muted, content_);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(0, 8, 0, 0);
    contentColumn->addWidget(empty_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(8);
    contentColumn->addLayout(rowsLayout_);
    tail_ = new QWidget(content_);
    tail_->setFixedHeight(1);
    contentColumn->addWidget(tail_);
    contentColumn->addStretch(1);
    scroll_->setWidget(content_);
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
    save_->setSymbol(QStringLiteral("square.and.arrow.down"));
    save_->setToolTip(QStringLiteral("Save the whole transcript as a text file"));
    media_ = new StudioButton(StudioButton::Kind::outline, 30, QString(), footer);
    media_->setSymbol(QStringLiteral("film"));
    media_->setToolTip(QStringLiteral("Save the meeting with everyone's audio, as one file"));
    footerRow->addWidget(count_);
    footerRow->addStretch(1);
    footerRow->addWidget(copy_);
    footerRow->addWidget(save_);
    footerRow->addWidget(media_);
    column->addWidget(footer);

    connect(search_, &QLineEdit::textChanged, &model_, &TranscriptTabModel::setSearchQuery);
    connect(copy_, &QAbstractButton::clicked, &model_, &TranscriptTabModel::copyAll);
    connect(save_, &QAbstractButton::clicked, &model_, &TranscriptTabModel::saveTranscript);
    connect(media_, &QAbstractButton::clicked, &model_, &TranscriptTabModel::saveMedia);
    connect(&model_, &ViewModel::changed, this, &TranscriptTabView::render);
    connect(&model_, &TranscriptTabModel::scrollToTail, this, [this] {
        buildUpTo(model_.visibleRows().size());
        content_->adjustSize();
        scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
    });
    connect(&model_, &TranscriptTabModel::scrollToRow, this, &TranscriptTabView::centre);
    // Near the end of what is built (or when what is built does not fill
    // the list): the next batch.
    const auto more = [this] {
        tailCheck();
        auto* bar = scroll_->verticalScrollBar();
        if (bar->maximum() - bar->value() < scroll_->viewport()->height() && rows_.size() < shownVisible_.size())
            buildUpTo(rows_.size() + kBatch);
    };
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, more);
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, more);
    render();
}

TranscriptTabView::~TranscriptTabView() = default;

void TranscriptTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.listAppeared();
}

void TranscriptTabView::tailCheck() {
    const int bottom = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height();
    model_.setTailVisible(rows_.size() >= shownVisible_.size() && tail_->y() <= bottom + 1);
}

AdaptiveColor TranscriptTabView::colorOf(const std::string& key) const {
    return speakerColor_ ? speakerColor_(key) : seededColor(model_.naming(), key);
}

void TranscriptTabView::render() {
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
    count_->setText(model_.dadezCount());
    const bool copied = model_.transcriptCopied();
    copy_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy all"));
    copy_->setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    copy_->setEnabled(!blocks.empty());
    save_->setEnabled(!blocks.empty());
    media_->setVisible(model_.hasMediaButton());
    media_->setText(model_.mediaButtonTitle());
    media_->setEnabled(!model_.exportingVideo());
    renderRows(blocksChanged || visibleChanged, newQuery);
}

void TranscriptTabView::renderRows(bool rebuild, bool fromTop) {
    content_->setUpdatesEnabled(false);
    if (rebuild) {
        // The rows of blocks still shown are kept (an open rename card with
        // them) and only put in their new order; the others show the blocks
        // that come into view in the same widgets, so a keystroke in the
        // search makes no widgets when the list had its rows already.
        const std::size_t keep =
            std::min(fromTop ? kBatch : std::max<std::size_t>(rows_.size(), kBatch), shownVisible_.size());
        std::map<std::size_t, std::unique_ptr<Row>> old;
        for (auto& row : rows_) old[row->state.index] = std::move(row);
        rows_.clear();
        while (auto* item = rowsLayout_->takeAt(0)) delete item;
        std::vector<std::unique_ptr<Row>> placed(keep);
        for (std::size_t p = 0; p < keep; ++p) {
            const auto it = old.find(shownVisible_[p]);
            if (it == old.end()) continue;
            placed[p] = std::move(it->second);
            old.erase(it);
        }
        for (std::size_t p = 0; p < keep; ++p) {
            std::unique_ptr<Row>& row = placed[p];
            if (!row && !old.empty()) {
                row = std::move(old.begin()->second);
                old.erase(old.begin());
            }
            if (row) {
                fillRow(*row, shownVisible_[p]);
            } else {
                row = takeRow(shownVisible_[p]);
            }
            rowsLayout_->addWidget(row->frame);
            rows_.push_back(std::move(row));
        }
        for (auto& [index, row] : old) {
            if (spare_.size() < kBatch && !row->state.selected && !row->state.playing) {
                row->frame->hide();
                spare_.push_back(std::move(row));
            } else {
                delete row->frame;
            }
        }
    } else {
        for (auto& row : rows_) fillRow(*row, row->state.index);
    }
    content_->setUpdatesEnabled(true);
}

void TranscriptTabView::buildUpTo(std::size_t count) {
    count = std::min(count, shownVisible_.size());
    while (rows_.size() < count) {
        auto row = takeRow(shownVisible_[rows_.size()]);
        rowsLayout_->addWidget(row->frame);
        rows_.push_back(std::move(row));
    }
}

std::unique_ptr<TranscriptTabView::Row> TranscriptTabView::takeRow(std::size_t i) {
    if (spare_.empty()) {
        auto row = std::make_unique<Row>();
        fillRow(*row, i);
        return row;
    }
    // One with the same controls takes the block in place.
    const bool nameButton = model_.showsNameButton(model_.blocks().at(i).speakerKey);
    auto it =
        std::find_if(spare_.rbegin(), spare_.rend(), [&](const auto& r) { return r->state.nameButton == nameButton; });
    if (it == spare_.rend()) it = spare_.rbegin();
    auto row = std::move(*it);
    spare_.erase(std::next(it).base());
    fillRow(*row, i);
    row->frame->show();
    return row;
}

void TranscriptTabView::fillRow(Row& row, std::size_t i) {
    const auto& block = model_.blocks().at(i);
    Row::State state;
    state.index = i;
    state.text = block.text;
    state.name = model_.speakerName(block.speakerKey);
    state.stamp = model_.rowStamp(i);
    state.nameButton = model_.showsNameButton(block.speakerKey);
    state.selected = model_.selectedBlock() == i;
    state.playing = model_.playingBlock() == i;
    state.linked = model_.naming().speakerPerson(block.speakerKey).has_value();
    if (row.frame && state == row.state) return;
    // A plain row (neither selected nor played, before and after) takes
    // the new block in place: only its texts change.
    const bool plain = !state.selected && !state.playing && !row.state.selected && !row.state.playing;
    if (row.frame && plain && state.nameButton == row.state.nameButton && !row.text->following() &&
        row.control->retarget(block.speakerKey, QStringLiteral("row-") + QString::number(i))) {
        row.state = state;
        row.frame->setAccessibleName(state.name + QStringLiteral(", ") + state.stamp);
        row.control->setSpeaker(state.name, colorOf(block.speakerKey));
        if (row.name) row.name->setAccessibleName(QStringLiteral("Name ") + state.name);
        row.stamp->setText(state.stamp);
        row.text->setBlock(block, false);
        return;
    }
    row.state = state;
    Row* const self = &row;

    auto* frame = new RowFrame([this, self] { model_.clickRow(self->state.index); }, content_);
    frame->emphasized = state.selected || state.playing;
    frame->setAccessibleName(state.name + QStringLiteral(", ") + state.stamp);
    frame->setAccessibleDescription(state.playing ? QStringLiteral("Current playback passage") : QString());
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    row.control =
        new SpeakerNameControl(model_.naming(), block.speakerKey, QStringLiteral("row-") + QString::number(i), frame);
    row.control->setSpeaker(state.name, colorOf(block.speakerKey));
    header->addWidget(row.control);
    row.name = nullptr;
    if (state.nameButton) {
        row.name = new StudioButton(StudioButton::Kind::dashed, 20, QStringLiteral("Name"), frame);
        row.name->setAccessibleName(QStringLiteral("Name ") + state.name);
        connect(row.name, &QAbstractButton::clicked, this, [this, self] { model_.rename(self->state.index); });
        header->addWidget(row.name);
    }
    row.stamp = new TokenLabel(state.stamp, Studio::mono(11), Studio::muted, frame);
    header->addWidget(row.stamp);
    header->addStretch(1);
    row.quote = nullptr;
    if (state.selected) {
        row.quote = new StudioButton(StudioButton::Kind::dark, 22, QStringLiteral("Quote in notes"), frame);
        connect(row.quote, &QAbstractButton::clicked, this, [this, i] { model_.quoteInNotes(i); });
        header->addWidget(row.quote);
    }
    column->addLayout(header);

    PlaybackController* playback = model_.playback();
    PlaybackClock& clock = state.playing && playback ? playback->clock() : PlaybackClock::still();
    const panel::TranscriptBlock copy = block;
    auto* text = new ReadAlongText(
        clock, state.playing, copy, state.selected || state.playing,
        [this, copy]() -> std::optional<playback_rules::ReadAlongPosition> {
            const auto position = model_.readAlongPosition(copy);
            if (!position) return std::nullopt;
            return playback_rules::ReadAlongPosition{static_cast<std::int64_t>(position->span), position->spokenEnd};
        },
        [this, self](std::int64_t character) { model_.clickCharacter(self->state.index, character); }, frame);
    row.text = text;
    column->addWidget(text);

    // A row already in the list is swapped in place; a new one is placed by
    // the caller.
    if (row.frame) {
        if (rowsLayout_->indexOf(row.frame) >= 0) rowsLayout_->replaceWidget(row.frame, frame);
        row.frame->hide();
        row.frame->deleteLater();
    }
    row.frame = frame;
}

void TranscriptTabView::centre(std::size_t index, bool animated) {
    const auto it = std::find(shownVisible_.begin(), shownVisible_.end(), index);
    if (it == shownVisible_.end()) return;
    buildUpTo(static_cast<std::size_t>(it - shownVisible_.begin()) + kBatch);
    content_->adjustSize();
    const Row* row = rowOf(index);
    if (!row) return;
    QWidget* target = row->frame;
    auto* bar = scroll_->verticalScrollBar();
    const int value = target->y() + target->height() / 2 - scroll_->viewport()->height() / 2;
    const int clamped = std::clamp(value, bar->minimum(), bar->maximum());
    if (!animated) {
        bar->setValue(clamped);
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(clamped);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::vector<QWidget*> TranscriptTabView::rows() const {
    std::vector<QWidget*> out;
    for (const auto& row : rows_) out.push_back(row->frame);
    return out;
}

std::vector<std::size_t> TranscriptTabView::builtIndices() const {
    std::vector<std::size_t> out;
    for (const auto& row : rows_) out.push_back(row->state.index);
    return out;
}

const TranscriptTabView::Row* TranscriptTabView::rowOf(std::size_t index) const {
    for (const auto& row : rows_)
        if (row->state.index == index) return row.get();
    return nullptr;
}

SpeakerNameControl* TranscriptTabView::nameControl(std::size_t index) const {
    const Row* row = rowOf(index);
    return row ? row->control : nullptr;
}

StudioButton* TranscriptTabView::nameButton(std::size_t index) const {
    const Row* row = rowOf(index);
    return row ? row->name : nullptr;
}

StudioButton* TranscriptTabView::quoteButton(std::size_t index) const {
    const Row* row = rowOf(index);
    return row ? row->quote : nullptr;
}

QWidget* TranscriptTabView::readAlong(std::size_t index) const {
    const Row* row = rowOf(index);
    return row ? row->text : nullptr;
}

}  // namespace vd::app::workspace::transcript
