/*
 * Builds the dictation history page and keeps it in step with its model. Clicks, hovers and typing
 * call the model, its changed signal runs render(), and render() brings the search field, rows,
 * chips and side column up to date from the model. Rows come in batches: rebuildRows() queues the
 * entries in waiting_, makeRows() turns them into widgets, and the methods that report rows finish
 * the queue first. The order inside render() matters, because the side column's key reads the ids
 * stored by the row step, and applyFilter() has to follow any making of rows.
 */
#include "app/library/History/view/RecentDictationsView.hpp"

#include "app/core/Clipboard.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <unordered_set>

#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/SearchEscape.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenBox.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/library/History/view/HistoryWidgets.hpp"

namespace vd::app::history {

using Studio::Weight;

namespace {

// Rows made before the page is first drawn (more than a tall window shows),
// then in each later turn of the event loop.
constexpr std::size_t kFirstRows = 20;
constexpr std::size_t kLaterRows = 40;

QString qs(const std::string& s) { return QString::fromStdString(s); }

TokenLabel* eyebrow(const QString& text, AdaptiveColor color = Studio::muted) {
    QFont font = Studio::font(12, Weight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return new TokenLabel(text.toUpper(), font, color);
}

QString modePill(DictationMode mode) {
    // A mode without a case here ends in the empty string, as plain dictation does, and HistoryRow
    // then makes no pill.
    switch (mode) {
        case DictationMode::command: return QStringLiteral("Command");
        case DictationMode::todo: return QStringLiteral("To-do");
        case DictationMode::dictate: break;
    }
    return {};
}

// A symbol-only button without chrome.
QPushButton* glyphButton(const QString& symbol, double size, AdaptiveColor color, const QString& name) {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    followLook(button, [symbol, size, color](QWidget* w, Appearance look) {
        static_cast<QPushButton*>(w)->setIcon(
            QIcon(symbolPixmap(symbol, size, Weight::semibold, color.resolve(look), 2.0)));
    });
    button->setIconSize(QSize(int(size + 2), int(size + 2)));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

// A scroll area that lets the card it sits on show through.
void clearBehind(QScrollArea* area) {
    area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    area->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns the widget's own background filling on, so this has to run
    // after it. With no widget set yet, only the viewport is cleared, and whoever sets one later
    // has to clear it, as rebuildSide() does.
    if (area->widget()) area->widget()->setAutoFillBackground(false);
}

}  // namespace

bool copyToClipboard(const std::string& text) { return copyTextToClipboard(QString::fromStdString(text)); }

// Works on its own copy of the services, so inputs_.model stays as it was given, and a copyText
// supplied by the caller wins over the system clipboard.
RecentHistoryModel::Services RecentDictationsView::withClipboard(RecentHistoryModel::Services services) {
    if (!services.copyText) services.copyText = copyToClipboard;
    return services;
}

// model_ is made from inputs_, so inputs_ has to be declared before it: members are initialised in
// the order of their declaration. The model is a child of the view and is deleted with it. The
// widgets are all built before the first render() at the end, which uses them without null checks.
RecentDictationsView::RecentDictationsView(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), model_(new RecentHistoryModel(withClipboard(inputs_.model), this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 12);
    stack->setSpacing(12);
    if (inputs_.modelStatusCard) {
        modelCard_ = inputs_.modelStatusCard();
        stack->addWidget(modelCard_);
    }
    if (inputs_.permissionsCard) {
        permissionsCard_ = inputs_.permissionsCard();
        stack->addWidget(permissionsCard_);
    }
    if (inputs_.speechModel) connect(inputs_.speechModel, &ViewModel::changed, this, &RecentDictationsView::placeCards);
    if (inputs_.readiness) connect(inputs_.readiness, &ViewModel::changed, this, &RecentDictationsView::placeCards);

    // The empty state.
    auto* emptyBody = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyBody);
    emptyColumn->setContentsMargins(0, 56, 0, 56);
    emptyColumn->setSpacing(12);
    emptyColumn->addWidget(new BuddyMark(52, true), 0, Qt::AlignHCenter);
    emptyColumn->addWidget(
        new TokenLabel(QStringLiteral("Nothing dictated yet"), Studio::font(17, Weight::semibold), Studio::ink), 0,
        Qt::AlignHCenter);
    emptyHint_ = new TokenLabel(QString(), Studio::font(13.5), Studio::muted);
    emptyHint_->setWordWrap(true);
    emptyHint_->setAlignment(Qt::AlignHCenter);
    addCentredWrapped(emptyColumn, emptyHint_, 360);
    empty_ = studioCard(emptyBody, 18);
    stack->addWidget(empty_);
    // Below the empty state, the room left: the cards above and the empty
    // state stay as tall as what they hold, at the top.
    filler_ = new QWidget;
    filler_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // filler_ and content_ both have a stretch of 1, but render() shows just one of them at a
    // time, so whichever is shown gets the room left.
    stack->addWidget(filler_, 1);

    // The list card and the side column.
    content_ = new QWidget;
    auto* columns = new QHBoxLayout(content_);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(12);
    auto* listBody = new QWidget;
    auto* list = new QVBoxLayout(listBody);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto* tools = new QWidget;
    auto* toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(16, 12, 16, 12);
    toolRow->setSpacing(10);
    // Drawn by a box of its own: a style sheet here would take the field out
    // of its window's palette, its text and placeholder drawn in the light
    // look's colours on a white ground in either look.
    auto* field = new TokenBox(Studio::soft, 9, Studio::hairline);
    field->setFixedSize(260, 32);
    field->setObjectName(QStringLiteral("historySearch"));
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(12, 0, 12, 0);
    fieldRow->setSpacing(8);
    fieldRow->addWidget(new TokenSymbol(QStringLiteral("magnifyingglass"), 12, Studio::muted));
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Search what you said"));
    search_->setAccessibleName(QStringLiteral("Search what you said"));
    search_->setFont(Studio::font(13.5));
    // Its text and placeholder in the look's ink, on the field's own ground.
    plainField(search_, Studio::ink, Studio::muted);
    fieldRow->addWidget(search_, 1);
    clear_ = glyphButton(QStringLiteral("xmark.circle.fill"), 12, Studio::faint, QStringLiteral("Clear search"));
    fieldRow->addWidget(clear_);
    toolRow->addWidget(field);
    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(10);
    toolRow->addLayout(chipRow_);
    toolRow->addStretch(1);
    list->addWidget(tools);
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    tintGround(rule, Studio::hairline);
    list->addWidget(rule);
    message_ = new TokenLabel(QString(), Studio::font(13.5), Studio::muted);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setContentsMargins(0, 40, 0, 40);
    list->addWidget(message_);
    // The rows' controls take Tab and scroll into view; the list and the
    // side column show no focus of their own.
    scroll_ = new QScrollArea;
    scroll_->setFocusPolicy(Qt::ClickFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsHolder = new QWidget;
    rows_ = new QVBoxLayout(rowsHolder);
    rows_->setContentsMargins(0, 0, 0, 8);
    rows_->setSpacing(0);
    // Stays the last item: it holds a short list at the top, and makeRows() inserts everything
    // ahead of it.
    rows_->addStretch(1);
    scroll_->setWidget(rowsHolder);
    clearBehind(scroll_);
    list->addWidget(scroll_, 1);
    // Takes no height while scroll_, with its stretch of 1, is shown. Once applyFilter() hides
    // scroll_, this fills the space and keeps the message up under the search row.
    list->addStretch(0);
    columns->addWidget(studioCard(listBody, 18), 1);
    side_ = new QScrollArea;
    side_->setFocusPolicy(Qt::ClickFocus);
    side_->setFixedWidth(320);
    side_->setWidgetResizable(true);
    side_->setFrameShape(QFrame::NoFrame);
    side_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clearBehind(side_);
    columns->addWidget(side_, 0, Qt::AlignTop);
    stack->addWidget(content_, 1);

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->setQuery(text.toStdString()); });
    // Its text's change resets the search.
    new SearchEscape(search_, {});
    connect(clear_, &QAbstractButton::clicked, this, [this] { model_->setQuery({}); });
    connect(model_, &ViewModel::changed, this, &RecentDictationsView::render);
    placeCards();
    render();
}

// Without a speech model the state counts as ready, so its card stays hidden. The permissions card
// follows allReady when that is given and otherwise shares the speech model's answer: with neither
// input, both cards are hidden.
void RecentDictationsView::placeCards() {
    const bool modelReady = !inputs_.speechModel || inputs_.speechModel->state().kind == ModelPrepareState::Kind::ready;
    if (modelCard_) modelCard_->setVisible(!modelReady);
    if (permissionsCard_) permissionsCard_->setVisible(inputs_.allReady ? !inputs_.allReady() : !modelReady);
}

// Finishes the queue first, so that the answer covers the whole history and not just the rows made
// so far. isHidden() reads what applyFilter() set on the row itself, so the answer is the same
// while the page is off screen.
std::vector<HistoryRow*> RecentDictationsView::visibleRows() const {
    makeRemainingRows();
    std::vector<HistoryRow*> shown;
    for (const auto& day : days_) {
        for (const auto& [id, row] : day.rows) {
            if (!row->isHidden()) shown.push_back(row);
        }
    }
    return shown;
}

// Null for an id that has no row; a row the filter hides is still returned. The pointer holds
// until the next rebuildRows(), which deletes the rows.
HistoryRow* RecentDictationsView::row(const std::string& id) const {
    makeRemainingRows();
    auto it = rowById_.find(id);
    return it == rowById_.end() ? nullptr : it->second;
}

std::vector<std::pair<QString, QString>> RecentDictationsView::dayHeaders() const {
    makeRemainingRows();
    std::vector<std::pair<QString, QString>> shown;
    for (const auto& day : days_) {
        if (!day.header->isHidden()) shown.emplace_back(day.title->text(), day.count->text());
    }
    return shown;
}

// The label keeps its last words while hidden, so the check stops an old message from being
// reported.
QString RecentDictationsView::listMessage() const { return message_->isHidden() ? QString() : message_->text(); }

// Looked up by the fixed key, not the shown noun: "words" also finds the figure labelled "word".
// While the detail face is up the map is empty, and so is the answer.
QString RecentDictationsView::summaryValue(const QString& label) const {
    auto it = summaryValues_.find(label);
    return it == summaryValues_.end() ? QString() : it->second->text();
}

QString RecentDictationsView::summaryLabel(const QString& key) const {
    auto it = summaryLabels_.find(key);
    return it == summaryLabels_.end() ? QString() : it->second->text();
}

void RecentDictationsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSide();
}

void RecentDictationsView::placeSide() {
    side_->setVisible(!model_->history().empty() && content_->width() >= sideColumnFrom);
}

void RecentDictationsView::render() {
    const auto& history = model_->history();
    const bool none = history.empty();
    empty_->setVisible(none);
    filler_->setVisible(none);
    content_->setVisible(!none);
    emptyHint_->setText(qs(model_->emptyHint()));
    // Setting the text moves the cursor to its end and raises textChanged, which calls setQuery()
    // again. Comparing first leaves the cursor alone while someone types and ends the round trip
    // after one pass.
    if (search_->text().toStdString() != model_->query()) search_->setText(qs(model_->query()));
    clear_->setVisible(!model_->query().empty());

    std::vector<std::string> ids;
    ids.reserve(history.size());
    for (const auto& e : history) ids.push_back(e.id);
    // Only a change in the ids or their order remakes the rows. A hover, choice, copy or filter
    // leaves the widgets in place for applyFilter() to restyle, so a row is not deleted while its
    // own click handler is running.
    if (ids != builtIds_) {
        builtIds_ = std::move(ids);
        rebuildRows();
    }
    rebuildChips();
    // A search or a filter looks at every row.
    if (!model_->query().empty() || model_->filtered().size() != history.size()) makeRemainingRows();
    applyFilter();
    rebuildSide();
    placeSide();
}

void RecentDictationsView::applyFilter() {
    const auto filtered = model_->filtered();
    // The views point into the entries' own ids, which holds because the history is not changed
    // before this method returns.
    std::unordered_set<std::string_view> kept;
    for (const DictationEntry* e : filtered) kept.insert(e->id);
    // The days' counts are the model's, rows made or not.
    std::map<TimePoint, int> perDay;
    // waiting_ keeps an entry after its row is made, so it covers the whole list: a day with 50
    // entries and 20 rows so far already shows 50.
    for (const Waiting& w : waiting_) perDay[w.day] += kept.count(w.id) != 0;
    for (auto& day : days_) {
        int shownRows = 0;
        for (auto& [id, row] : day.rows) {
            const bool shown = kept.count(id) != 0;
            row->setHidden(!shown);
            shownRows += shown ? 1 : 0;
            row->setLook(model_->selection() == id, model_->hovered() == id, model_->copiedID() == id);
        }
        day.header->setHidden(shownRows == 0);
        day.count->setText(QString::number(perDay[day.day]));
    }
    message_->setVisible(filtered.empty());
    scroll_->setVisible(!filtered.empty());
    if (filtered.empty()) message_->setText(qs(model_->emptyListMessage()));
}

// Deletes the widgets before dropping the lists that hold their pointers; deleting one also takes
// it out of rows_, which leaves the closing stretch in place. A batch still queued from the old
// list is not cancelled: it goes on with whatever waiting_ holds when it fires.
void RecentDictationsView::rebuildRows() {
    for (auto& day : days_) {
        delete day.header;
        for (auto& [id, row] : day.rows) delete row;
    }
    days_.clear();
    rowById_.clear();
    waiting_.clear();
    nextWaiting_ = 0;
    const auto& history = model_->history();
    std::vector<const DictationEntry*> all;
    all.reserve(history.size());
    for (const auto& e : history) all.push_back(&e);
    for (const auto& group : groupByDay(all, model_->zone())) {
        const std::string title = model_->titleOfDay(group.day);
        // Stores ids and titles, not entry pointers: the history may have changed by the time a
        // later batch runs, and makeRows() looks each entry up again.
        for (const DictationEntry* e : group.entries) waiting_.push_back({group.day, title, e->id});
    }
    // About a tall window's worth before the first paint.
    makeRows(kFirstRows);
}

void RecentDictationsView::makeRows(std::size_t count) {
    // With 75 entries the first call makes 20 rows, the next turn reaches 60, and the last stops
    // at 75, as min() cuts 100 down to the list's size.
    const std::size_t until = std::min(waiting_.size(), nextWaiting_ + count);
    const auto& history = model_->history();
    for (; nextWaiting_ < until; ++nextWaiting_) {
        const Waiting& w = waiting_[nextWaiting_];
        const DictationEntry* e = entryWithId(history, w.id);
        // Gone from the history since it was queued; the loop still steps past it.
        if (!e) continue;
        // Before the closing stretch.
        const int at = rows_->count() - 1;
        // waiting_ is grouped by day, so comparing with the last day made is enough. This also
        // holds across batches: a day running from the 15th entry to the 30th starts in the first
        // batch and goes on under the same header in the second.
        if (days_.empty() || days_.back().day != w.day) {
            Day day{w.day, new QWidget, nullptr, nullptr, {}};
            day.header->setAutoFillBackground(false);
            auto* line = new QHBoxLayout(day.header);
            line->setContentsMargins(16, 14, 16, 6);
            day.title = eyebrow(qs(w.title));
            line->addWidget(day.title);
            line->addStretch(1);
            // Muted, not faint: a count is read, and faint reads under 4.5:1.
            day.count = new TokenLabel(QString(), Studio::font(12, Weight::medium), Studio::muted);
            line->addWidget(day.count);
            rows_->insertWidget(at, day.header);
            days_.push_back(std::move(day));
        }
        // The handlers hold a copy of the id and look the entry up on use, so a copy clicked after
        // the entry is gone does nothing.
        const std::string id = w.id;
        HistoryRow::Handlers handlers{
            [this, id] { model_->clickRow(id); },
            [this, id] { model_->pointerEntered(id); },
            [this, id] { model_->pointerLeft(id); },
            [this, id] {
                if (const DictationEntry* entry = entryWithId(model_->history(), id)) model_->copy(*entry);
            },
        };
        auto* row = new HistoryRow(qs(model_->timeText(e->date)), qs(e->text), modePill(e->mode),
                                   qs(e->sourceApp.value_or(std::string())), std::move(handlers));
        // Counted afresh, because a header just inserted has moved the stretch: with the stretch
        // at 4, the header goes in at 4 and the row at 5.
        rows_->insertWidget(rows_->count() - 1, row);
        days_.back().rows.emplace_back(id, row);
        rowById_[id] = row;
    }
    // One batch is queued at a time, even if rebuildRows() runs while one waits. With this view as
    // context, the timer's work is dropped if the view is deleted first.
    if (nextWaiting_ < waiting_.size() && !batchQueued_) {
        batchQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before makeRows(), or that call would find a batch still marked as queued
            // and the chain would stop here.
            batchQueued_ = false;
            // makeRemainingRows() may have finished the queue in the meantime.
            if (nextWaiting_ >= waiting_.size()) return;
            makeRows(kLaterRows);
            // New rows start unmarked, and a new header's count is blank until this runs.
            applyFilter();
        });
    }
}

void RecentDictationsView::makeRemainingRows() const {
    auto* self = const_cast<RecentDictationsView*>(this);
    if (nextWaiting_ >= waiting_.size()) return;
    // The whole size is at least what is left, so makeRows() runs to the end and queues no further
    // batch.
    self->makeRows(waiting_.size());
    self->applyFilter();
}

void RecentDictationsView::rebuildChips() {
    auto apps = model_->apps();
    // The empty check matters on a first render without apps: both lists are then empty and equal,
    // but "All" still has to be made.
    if (apps != chipApps_ || chips_.empty()) {
        for (FilterChip* chip : chips_) delete chip;
        chips_.clear();
        chipApps_ = apps;
        auto* all = new FilterChip(QStringLiteral("All"));
        connect(all, &QAbstractButton::clicked, this, [this] { model_->showAllApps(); });
        chips_.push_back(all);
        for (const auto& app : apps) {
            auto* chip = new FilterChip(qs(app.name));
            const std::string name = app.name;
            connect(chip, &QAbstractButton::clicked, this, [this, name] { model_->toggleApp(name); });
            chips_.push_back(chip);
        }
        for (FilterChip* chip : chips_) chipRow_->addWidget(chip);
        // Made after the rows, the chips still come in Tab's order as they
        // read: after the search, before the list.
        QWidget* before = clear_;
        for (FilterChip* chip : chips_) {
            QWidget::setTabOrder(before, chip);
            before = chip;
        }
    }
    // chips_[0] is "All", so the chip for chipApps_[i] sits at i + 1. A filter on an app that is
    // not among these leaves every chip off.
    chips_[0]->setOn(!model_->app());
    for (std::size_t i = 0; i < chipApps_.size(); ++i) chips_[i + 1]->setOn(model_->app() == chipApps_[i].name);
}

void RecentDictationsView::rebuildSide() {
    const DictationEntry* chosen = model_->selected();
    // Hover changes redraw rows only; the column is made again when what it
    // shows changes.
    std::string key;
    // For example, entry a7 chosen and just copied, in a history of 12 headed by b1, gives
    // da7+|12b1. When the mark clears, the plus turns into a minus and the face is made again with
    // Copy on its button.
    if (chosen) {
        key = "d" + chosen->id + (model_->copiedID() == chosen->id ? "+" : "-");
    } else {
        // The control character stands for no filter and keeps that apart from an app with an
        // empty name.
        key = "s" + model_->app().value_or("\x01");
    }
    key += "|" + std::to_string(builtIds_.size()) + (builtIds_.empty() ? std::string() : builtIds_.front());
    if (key == sideKey_ && sideFace_) return;
    sideKey_ = key;
    // The widget pointers lead into the face about to be deleted, and makeSummary() and
    // makeDetail() each fill only their own, so all are cleared before either runs. detailPills_
    // is appended to and would otherwise keep the last entry's pills.
    summaryValues_.clear();
    summaryLabels_.clear();
    summaryApps_.clear();
    detailCopy_ = nullptr;
    detailClose_ = nullptr;
    detailPills_.clear();
    detailShown_ = chosen != nullptr;
    sideFace_ = chosen ? makeDetail(*chosen) : makeSummary();
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sideFace_);
    column->addStretch(1);
    // takeWidget() hands over the old holder, and deleting it deletes the old face inside. The
    // first time it returns null, which delete accepts.
    delete side_->takeWidget();
    side_->setWidget(holder);
    // Has to follow setWidget(), which turns the filling on.
    holder->setAutoFillBackground(false);
    // The column shows no scroll bar, so a face cut short by a short list
    // (the setup cards above taking the window's height) would hide its end
    // with nothing to say so: the column asks for the whole face, and the
    // page scrolls instead.
    side_->setMinimumHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(side_->width())
                                                         : column->totalSizeHint().height());
}

QWidget* RecentDictationsView::makeSummary() {
    const TodaySummary today = model_->today();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    column->addWidget(eyebrow(QStringLiteral("Today")));
    auto* figures = new QHBoxLayout;
    figures->setSpacing(0);
    // Each figure under its key, shown with the noun its number takes.
    const struct {
        QString key, value, label;
    } stats[] = {
        {QStringLiteral("dictations"), QString::number(today.dictations),
         qs(std::string(countNoun(today.dictations, "dictation", "dictations")))},
        {QStringLiteral("words"), QString::number(today.words),
         qs(std::string(countNoun(today.words, "word", "words")))},
        {QStringLiteral("saved"), QStringLiteral("~%1m").arg(today.minutesSaved), QStringLiteral("saved")},
    };
    for (const auto& stat : stats) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        QFont font = Studio::font(24, Weight::semibold);
        auto* valueLabel = new TokenLabel(stat.value, font, Studio::ink);
        valueLabel->setAccessibleName(stat.label);
        column->addWidget(valueLabel);
        auto* caption = new TokenLabel(stat.label, Studio::font(12), Studio::muted);
        column->addWidget(caption);
        figures->addLayout(column, 1);
        summaryValues_[stat.key] = valueLabel;
        summaryLabels_[stat.key] = caption;
    }
    column->addLayout(figures);
    const auto apps = model_->apps();
    if (!apps.empty()) {
        auto* rule = new QWidget;
        rule->setFixedHeight(1);
        tintGround(rule, Studio::hairlineSoft);
        column->addWidget(rule);
        column->addWidget(eyebrow(QStringLiteral("Where you dictate")));
        auto* rows = new QVBoxLayout;
        rows->setSpacing(2);
        for (const auto& app : apps) {
            // Fixed for the life of the button: the side key holds the filter's app, so a toggle
            // makes a new summary.
            const bool on = model_->app() == app.name;
            auto* button = new QPushButton;
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setFixedHeight(30);
            button->setAccessibleName(qs(app.name));
            tokenStyleSheet(button, [on](Appearance look) {
                return QStringLiteral("QPushButton{border:none;border-radius:8px;background:%1;}")
                    .arg(on ? Studio::accentSoft.resolve(look).name() : QStringLiteral("transparent"));
            });
            auto* line = new QHBoxLayout(button);
            line->setContentsMargins(10, 0, 10, 0);
            auto* name =
                new TokenLabel(qs(app.name), Studio::font(13.5, Weight::medium), on ? Studio::accentInk : Studio::ink);
            name->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(name);
            line->addStretch(1);
            QFont countFont = Studio::font(12.5);
            auto* count = new TokenLabel(QString::number(app.count), countFont, Studio::muted);
            count->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(count);
            const std::string appName = app.name;
            connect(button, &QAbstractButton::clicked, this, [this, appName] { model_->toggleApp(appName); });
            rows->addWidget(button);
            summaryApps_.push_back(button);
        }
        column->addLayout(rows);
    }
    auto* hint = new TokenLabel(QStringLiteral("Click a dictation to see all of it and copy it."), Studio::font(12.5),
                                Studio::muted);
    hint->setWordWrap(true);
    column->addWidget(hint);
    return studioCard(body, 18);
}

// Made for one entry in one copied state. Nothing here is updated later; rebuildSide() replaces
// the whole face when its key changes. The reference leads into the history and is read only while
// building.
QWidget* RecentDictationsView::makeDetail(const DictationEntry& entry) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    const std::string caption = model_->titleOfDay(entry.date) + " \u00B7 " + model_->timeText(entry.date);
    header->addWidget(eyebrow(qs(caption)));
    header->addStretch(1);
    auto* close = glyphButton(QStringLiteral("xmark"), 11, Studio::muted, QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, [this] { model_->closeDetail(); });
    header->addWidget(close);
    detailClose_ = close;
    column->addLayout(header);
    auto* text = new TokenLabel(qs(entry.text), Studio::font(16), Studio::ink);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The text's height is measured at 284, the column's 320 less two margins of 18: text 90 high
    // gets an area of 90, text 500 high stops at 320.
    auto* textScroll = new QScrollArea;
    textScroll->setWidgetResizable(true);
    textScroll->setFrameShape(QFrame::NoFrame);
    textScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textScroll->setWidget(text);
    clearBehind(textScroll);
    // As tall as the text, up to 320; a longer one scrolls.
    textScroll->setFixedHeight(std::min(320, text->heightForWidth(320 - 36)));
    column->addWidget(textScroll);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    if (entry.sourceApp) detailPills_.push_back(qs(*entry.sourceApp));
    const std::int64_t count = words(entry.text);
    detailPills_.push_back(
        QStringLiteral("%1 %2").arg(count).arg(qs(std::string(countNoun(count, "word", "words")))));
    for (const QString& label : detailPills_) {
        auto* pill = new StudioPill(label, StudioPill::Tone::neutral);
        pill->setSize(11.5);
        pills->addWidget(pill);
    }
    pills->addStretch(1);
    column->addLayout(pills);
    const bool copied = model_->copiedID() == entry.id;
    detailCopy_ =
        new StudioButton(StudioButton::Kind::accent, 36, copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    detailCopy_->setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    detailCopy_->setFullWidth(true);
    detailCopy_->setAccessibleName(detailCopy_->text());
    // The entry may be gone or moved by the time the button is clicked, so the click finds it
    // again by id.
    const std::string id = entry.id;
    connect(detailCopy_, &QAbstractButton::clicked, this, [this, id] {
        if (const DictationEntry* e = entryWithId(model_->history(), id)) model_->copy(*e);
    });
    column->addWidget(detailCopy_);
    return studioCard(body, 18);
}

}  // namespace vd::app::history
