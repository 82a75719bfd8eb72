/*
 * Builds the dictionary page and keeps its suggested words, vocabulary and fixes in step with the
 * page's model. Typing and clicks call the model, and its changed signal runs render, which
 * compares the model's lists with the widgets on show. Rows are made again only when a list's
 * makeup differs; otherwise a field is written only if its text differs, so whoever is typing
 * keeps the field, the cursor and the focus. Words are tied to their fields by position, fixes by
 * id. The constructor adds all blocks before the first render, because render chains the tab order
 * across them.
 */
#include "app/library/ControlPanel/view/DictionaryPageView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/DesignSystem/Studio.hpp"
#include "app/library/ControlPanel/view/EditingRows.hpp"

namespace vd::app::controlpanel {

// The model is a child of the page and goes when the page does. It is also the context object of
// the button and field connections, so a queued click still waiting when the model goes is
// dropped.
DictionaryPageView::DictionaryPageView(DictionaryPageModel::Services services, QWidget* parent)
    : StudioPage(parent), model_(new DictionaryPageModel(std::move(services), this)) {
    auto* intro = makeText(QStringLiteral("Teach Dadez the words it should get right. Vocabulary biases transcription "
                                          "so terms come out correct; fixes clean up whatever it still mangles."),
                           13.5, Studio::ink2);
    addBlock(intro);

    suggestions_ = new StudioGroup(QStringLiteral("Suggested words"));
    suggestionRows_ = new HoverList;
    suggestions_->body()->addLayout(suggestionRows_);
    addBlock(suggestions_);

    auto* vocabulary = new StudioGroup(QStringLiteral("Vocabulary"));
    wordHint_ =
        makeHint(QStringLiteral("Add names, acronyms, and product terms — e.g. Vellumox, Kubernetes, a "
                                "teammate's name."));
    vocabulary->body()->addWidget(wordHint_);
    wordGrid_ = new QGridLayout;
    wordGrid_->setContentsMargins(0, 6, 0, 0);
    wordGrid_->setHorizontalSpacing(10);
    wordGrid_->setVerticalSpacing(10);
    vocabulary->body()->addLayout(wordGrid_);
    addWord_ = addRowButton(vocabulary->body(), QStringLiteral("Add word"));
    // The connection is direct, and the focus step counts on render having run inside addWord,
    // through the changed signal: only then is the last field the new word's. A queued render
    // would put the focus in the previous word's field.
    connect(addWord_, &QAbstractButton::clicked, model_, [this] {
        model_->addWord();
        if (!wordFields_.empty()) wordFields_.back()->setFocus();
    });
    addBlock(vocabulary);

    auto* fixes = new StudioGroup(QStringLiteral("Fixes"));
    fixHint_ = makeHint(QStringLiteral("Map a stubborn mishearing to the right text — e.g. “vellum ox” → “Vellumox”."));
    fixes->body()->addWidget(fixHint_);
    fixList_ = new HoverList;
    fixes->body()->addLayout(fixList_);
    addFix_ = addRowButton(fixes->body(), QStringLiteral("Add fix"));
    connect(addFix_, &QAbstractButton::clicked, model_, [this] {
        model_->addFix();
        if (!fixRows_.empty()) fixRows_.back().from->setFocus();
    });
    addBlock(fixes);

    auto [saveRow, save, status] = makeSaveRow(QStringLiteral("Save Dictionary"));
    save_ = save;
    status_ = status;
    connect(save_, &QAbstractButton::clicked, model_, &DictionaryPageModel::save);
    addBlock(saveRow);

    // Connected before load, so a change reported while loading is shown. The render after it
    // fills the page and sets the tab order even if load reports nothing; if load did, that second
    // pass finds the rows already matching.
    connect(model_, &ViewModel::changed, this, &DictionaryPageView::render);
    model_->load();
    render();
}

// Finds a button by the object name renderSuggestions gave it, such as "add:Kubernetes" or
// "dismiss:Kubernetes". The result is null for a word that has no row, and the button is deleted
// when the suggestions are next rebuilt, so don't keep the pointer.
QAbstractButton* DictionaryPageView::suggestionButton(const std::string& word, bool add) const {
    const QString name = QString::fromStdString((add ? "add:" : "dismiss:") + word);
    return suggestions_->findChild<QAbstractButton*>(name);
}

void DictionaryPageView::render() {
    renderSuggestions();
    renderWords();
    renderFixes();
    status_->setStatus(model_->status());
    // Tab runs down the page as it reads: the suggestions, each word and its
    // Remove, Add word, each fix, Add fix, then Save.
    std::vector<QWidget*> order;
    // The search follows the order in which the buttons joined the rows, Add before Dismiss.
    // Rebuilt rows are deleted at once, not later, so no button of an old row turns up here.
    for (auto* button : suggestions_->findChildren<StudioButton*>()) order.push_back(button);
    for (std::size_t i = 0; i < wordFields_.size(); ++i) order.insert(order.end(), {wordFields_[i], wordRemoves_[i]});
    order.push_back(addWord_);
    for (const FixRow& row : fixRows_) order.insert(order.end(), {row.from, row.to, row.remove});
    order.insert(order.end(), {addFix_, save_});
    chainTabs(order);
}

void DictionaryPageView::renderSuggestions() {
    const auto& pending = model_->pending();
    // Set before the early return below: on the first render with nothing pending both lists are
    // empty and equal, and the group must still be hidden.
    suggestions_->setVisible(!pending.empty());
    // Most changes come from typing in the other groups. Leaving the rows alone then keeps the
    // focus on a suggestion's button and saves the rebuild.
    if (pending == shownPending_) return;
    shownPending_ = pending;
    clearLayout(suggestionRows_);
    for (const std::string& word : pending) {
        auto* row = new HoverRow;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(HoverRow::reach, 8, HoverRow::reach, 8);
        line->addWidget(
            new TokenLabel(QString::fromStdString(word), Studio::font(14, Studio::Weight::medium), Studio::ink));
        line->addStretch(1);
        auto* add = new StudioButton(StudioButton::Kind::accent, 30, QStringLiteral("Add"));
        // suggestionButton looks up this exact name, so the two prefixes must stay the same in
        // both places.
        add->setObjectName(QString::fromStdString("add:" + word));
        add->setAccessibleName(QStringLiteral("Add ") + QString::fromStdString(word));
        auto* dismiss = new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Dismiss"));
        dismiss->setObjectName(QString::fromStdString("dismiss:" + word));
        dismiss->setAccessibleName(QStringLiteral("Dismiss ") + QString::fromStdString(word));
        line->addWidget(add);
        line->addWidget(dismiss);
        // Queued: the row goes away with the model's change.
        connect(
            add, &QAbstractButton::clicked, model_, [m = model_, word] { m->addSuggestion(word); },
            Qt::QueuedConnection);
        connect(
            dismiss, &QAbstractButton::clicked, model_, [m = model_, word] { m->dismissSuggestion(word); },
            Qt::QueuedConnection);
        suggestionRows_->addWidget(row);
    }
}

void DictionaryPageView::renderWords() {
    const auto& words = model_->data().vocabulary;
    wordHint_->setVisible(words.empty());
    // Only the count is compared, since the closures below hold a position and not a word.
    // Removing the second of three words deletes all three cells and makes two new ones, numbered
    // 0 and 1, so no closure is left with a position that has shifted.
    if (words.size() != wordFields_.size()) {
        // Deleting a cell also deletes its field and button and takes it out of the grid. The
        // three vectors are cleared with it, as their pointers are dead from here on.
        for (QWidget* cell : wordCells_) delete cell;
        wordCells_.clear();
        wordFields_.clear();
        wordRemoves_.clear();
        for (std::size_t i = 0; i < words.size(); ++i) {
            auto* cell = new QWidget;
            auto* line = new QHBoxLayout(cell);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            auto* field = makeField(QStringLiteral("Word or phrase"), QStringLiteral("Word or phrase"));
            // textEdited fires for the user's typing but not for setText, so the writing back at
            // the end of this method doesn't return to the model as an edit.
            connect(field, &QLineEdit::textEdited, model_,
                    [m = model_, i](const QString& text) { m->setWord(i, text.toStdString()); });
            auto* remove = makeRemoveButton();
            // Queued, because removing a word changes the count and so deletes this very button,
            // which must first finish handling its click.
            connect(
                remove, &QAbstractButton::clicked, model_, [m = model_, i] { m->removeWord(i); }, Qt::QueuedConnection);
            line->addWidget(field, 1);
            line->addWidget(remove);
            wordCells_.push_back(cell);
            wordFields_.push_back(field);
            wordRemoves_.push_back(remove);
        }
        // Zero never equals a real column count, which is at least 1, so layOutWords can't return
        // early and does place the new cells.
        wordColumns_ = 0;
        layOutWords();
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const QString text = QString::fromStdString(words[i]);
        // setText moves the cursor to the end, so writing an unchanged text would throw the cursor
        // out of the middle of a word at each key press.
        if (wordFields_[i]->text() != text) wordFields_[i]->setText(text);
    }
}

// Called after a rebuild and at each resize; it moves the cells only when the number of columns
// changes. The 40 taken off is the group's left and right margin of 20 each, and 600 stands in
// while the grid has no parent widget.
void DictionaryPageView::layOutWords() {
    // As many columns of at least 200 as fit.
    const int width = std::max(1, wordGrid_->parentWidget() ? wordGrid_->parentWidget()->width() - 40 : 600);
    // N columns of 200 with gaps of 10 need 210 * N - 10, hence the 10 added before dividing. A
    // width of 620 gives 630 / 210 = 3 columns, while 619 gives 2. A very narrow page still gets
    // one.
    const int columns = std::max(1, (width + 10) / 210);
    if (columns == wordColumns_) return;
    wordColumns_ = columns;
    for (std::size_t i = 0; i < wordCells_.size(); ++i) {
        // A new cell isn't in the grid yet, and removing it does nothing. With 3 columns the fifth
        // word, at position 4, goes to row 1, column 1.
        wordGrid_->removeWidget(wordCells_[i]);
        wordGrid_->addWidget(wordCells_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    for (int c = 0; c < columns; ++c) wordGrid_->setColumnStretch(c, 1);
}

void DictionaryPageView::resizeEvent(QResizeEvent* event) {
    StudioPage::resizeEvent(event);
    layOutWords();
}

void DictionaryPageView::renderFixes() {
    const auto& fixes = model_->data().fixes;
    fixHint_->setVisible(fixes.empty());
    // The sizes are compared first because std::equal reads as many rows as there are fixes. Ids
    // must match in order too, so a fix that is added, removed or moved rebuilds the list, while
    // an edit to its texts does not.
    const bool same =
        fixes.size() == fixRows_.size() && std::equal(fixes.begin(), fixes.end(), fixRows_.begin(),
                                                      [](const FixRule& f, const FixRow& r) { return f.id == r.id; });
    if (!same) {
        clearLayout(fixList_);
        fixRows_.clear();
        for (const FixRule& fix : fixes) {
            auto* row = new HoverRow;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(HoverRow::reach, 8, HoverRow::reach, 8);
            line->setSpacing(8);
            auto* from = makeField(QStringLiteral("heard as…"), QStringLiteral("Heard as"));
            auto* to = makeField(QStringLiteral("corrected to…"), QStringLiteral("Corrected to"));
            from->setMaximumWidth(170);
            to->setMaximumWidth(170);
            // A copy for the closures: the loop's reference points into the model's list, which
            // may have changed by the time they run. Going by id, an edit reaches its own fix
            // wherever that stands in the list.
            const std::string id = fix.id;
            connect(from, &QLineEdit::textEdited, model_,
                    [m = model_, id](const QString& text) { m->setFixFrom(id, text.toStdString()); });
            connect(to, &QLineEdit::textEdited, model_,
                    [m = model_, id](const QString& text) { m->setFixTo(id, text.toStdString()); });
            auto* remove = makeRemoveButton();
            connect(
                remove, &QAbstractButton::clicked, model_, [m = model_, id] { m->removeFix(id); },
                Qt::QueuedConnection);
            line->addWidget(from, 1);
            line->addWidget(makeArrow());
            line->addWidget(to, 1);
            line->addStretch(1);
            line->addWidget(remove);
            fixList_->addWidget(row);
            fixRows_.push_back({id, from, to, remove});
        }
    }
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        const QString from = QString::fromStdString(fixes[i].from);
        const QString to = QString::fromStdString(fixes[i].to);
        // As with the words, writing only a differing text leaves the cursor where the user is
        // typing.
        if (fixRows_[i].from->text() != from) fixRows_[i].from->setText(from);
        if (fixRows_[i].to->text() != to) fixRows_[i].to->setText(to);
    }
}

}  // namespace vd::app::controlpanel
