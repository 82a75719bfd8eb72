#include "app/library/ControlPanel/view/SnippetsPageView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/DesignSystem/Studio.hpp"
#include "app/library/ControlPanel/view/EditingRows.hpp"

namespace vd::app::controlpanel {
namespace {

// The expansion field: the field look, growing from one to four lines.
class ExpansionField : public QPlainTextEdit {
public:
    ExpansionField() {
        setFont(Studio::font(13.5));
        setPlaceholderText(QStringLiteral("…get this"));
        setAccessibleName(QStringLiteral("Expansion"));
        setTabChangesFocus(true);
        studioFieldLook(this, QStringLiteral("QPlainTextEdit"), QStringLiteral("padding: 4px 7px;"));
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fitLines(); });
        fitLines();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        fitLines();
    }
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) fitLines();
    }

private:
    // As tall as its lines (up to four) with the document's margins, plus
    // what the frame and the look's padding take around the text: measured,
    // as the look sets them, so no line is ever scrolled away below four.
    void fitLines() {
        const int lines = std::clamp(static_cast<int>(document()->lineCount()), 1, 4);
        // Each line is laid out whole pixels high; the editor counts a line
        // as shown only with a pixel to spare below the margins.
        const int line = static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()));
        const int text = lines * line + static_cast<int>(std::ceil(2 * document()->documentMargin())) + 1;
        const int chrome = std::max(0, height() - viewport()->height());
        const int wanted = text + chrome;
        if (wanted != height() || minimumHeight() != maximumHeight()) setFixedHeight(wanted);
    }
};

}  // namespace

SnippetsPageView::SnippetsPageView(SnippetsPageModel::Services services, QWidget* parent)
    : StudioPage(parent), model_(new SnippetsPageModel(std::move(services), this)) {
    addBlock(makeText(QStringLiteral("Say a trigger, get the full phrase — signatures, addresses, canned replies. "
                                     "Applied after cleanup, fully offline."),
                      13.5, Studio::ink2));
    auto* group = new StudioGroup(QStringLiteral("Snippets"));
    hint_ = makeHint(QStringLiteral("Add a shortcut — e.g. say “my address” to type your full address."));
    group->body()->addWidget(hint_);
    list_ = new QVBoxLayout;
    list_->setSpacing(0);
    group->body()->addLayout(list_);
    add_ = addRowButton(group->body(), QStringLiteral("Add snippet"));
    connect(add_, &QAbstractButton::clicked, model_, [this] {
        model_->add();
        if (!rows_.empty()) rows_.back().trigger->setFocus();
    });
    addBlock(group);

    auto [saveRow, save, status] = makeSaveRow(QStringLiteral("Save Snippets"));
    save_ = save;
    status_ = status;
    connect(save_, &QAbstractButton::clicked, model_, &SnippetsPageModel::save);
    addBlock(saveRow);

    connect(model_, &ViewModel::changed, this, &SnippetsPageView::render);
    model_->load();
    render();
}

void SnippetsPageView::render() {
    const auto& snippets = model_->snippets();
    hint_->setVisible(snippets.empty());
    const bool same =
        snippets.size() == rows_.size() && std::equal(snippets.begin(), snippets.end(), rows_.begin(),
                                                      [](const Snippet& s, const Row& r) { return s.id == r.id; });
    if (!same) {
        clearLayout(list_);
        rows_.clear();
        for (const Snippet& snippet : snippets) {
            auto* row = new QWidget;
            auto* column = new QVBoxLayout(row);
            column->setContentsMargins(0, 9, 0, 9);
            column->setSpacing(6);
            auto* top = new QHBoxLayout;
            top->setSpacing(8);
            auto* trigger = makeField(QStringLiteral("say this…"), QStringLiteral("Trigger"));
            trigger->setMaximumWidth(200);
            auto* remove = makeRemoveButton();
            top->addWidget(trigger, 1);
            top->addWidget(makeArrow());
            top->addStretch(1);
            top->addWidget(remove);
            column->addLayout(top);
            auto* expansion = new ExpansionField;
            column->addWidget(expansion);
            const std::string id = snippet.id;
            connect(trigger, &QLineEdit::textEdited, model_,
                    [m = model_, id](const QString& text) { m->setTrigger(id, text.toStdString()); });
            connect(expansion, &QPlainTextEdit::textChanged, model_,
                    [m = model_, id, expansion] { m->setExpansion(id, expansion->toPlainText().toStdString()); });
            connect(
                remove, &QAbstractButton::clicked, model_, [m = model_, id] { m->remove(id); }, Qt::QueuedConnection);
            list_->addWidget(row);
            rows_.push_back({id, trigger, expansion, remove});
        }
        // Tab runs down the page as it reads: each row as it is filled in
        // (its trigger, its expansion, then its Remove: built in layout
        // order the chain went from the trigger to Remove, and the first
        // space of an expansion typed after Tab pressed it), then Add
        // snippet and Save.
        std::vector<QWidget*> order;
        for (const Row& row : rows_) order.insert(order.end(), {row.trigger, row.expansion, row.remove});
        order.insert(order.end(), {add_, save_});
        chainTabs(order);
    }
    for (std::size_t i = 0; i < snippets.size(); ++i) {
        const QString trigger = QString::fromStdString(snippets[i].trigger);
        const QString expansion = QString::fromStdString(snippets[i].expansion);
        if (rows_[i].trigger->text() != trigger) rows_[i].trigger->setText(trigger);
        if (rows_[i].expansion->toPlainText() != expansion) rows_[i].expansion->setPlainText(expansion);
    }
    status_->setStatus(model_->status());
}

}  // namespace vd::app::controlpanel
