/*
 * Builds a page from an intro card with two example sentences, a card listing filed to-dos and a
 * footer line, then keeps it current from two optional models. The constructor lays out the fixed
 * parts once and leaves the changing ones to render(), which runs at the end of construction and
 * again whenever the dictation or account model reports a change. Each run rewrites the intro
 * sentence, shows or hides the connect button and rebuilds the list from scratch. The text
 * accessors read the labels themselves, so they report what render() last put there.
 */
#include "app/library/History/view/SpokenTodosView.hpp"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/library/History/HistoryFigures.hpp"

namespace vd::app::history {

using Studio::Weight;

namespace {

// Returns a widget without a parent; the layout it is added to takes ownership. The background
// colour is resolved once here and written into the style sheet as a fixed name.
QWidget* exampleCard(const QString& label, const QString& sentence) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    QFont labelFont = Studio::font(12, Weight::semibold);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    column->addWidget(new TokenLabel(QLocale().toUpper(label), labelFont, Studio::muted));
    auto* text = new TokenLabel(QStringLiteral("\u201C%1\u201D").arg(sentence), Studio::font(14), Studio::ink2);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    body->setObjectName(QStringLiteral("exampleCard"));
    // The object name selector keeps the background and rounding on the card itself; a bare rule
    // would also reach the two labels inside.
    body->setStyleSheet(
        QStringLiteral("#exampleCard{background:%1;border-radius:12px;}").arg(Studio::soft.resolve().name()));
    // A plain QWidget needs this attribute to be sure of painting a style sheet background.
    body->setAttribute(Qt::WA_StyledBackground);
    return body;
}

// The green check before a filed to-do.
class CheckBadge : public QWidget {
public:
    // The circle is 16 high and starts at y = 2, so it ends at 18, the full height. The 2 points
    // above it lower the check against the top-aligned text beside it.
    CheckBadge() { setFixedSize(16, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(0, 2, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Studio::successDot.resolve(this));
        p.drawEllipse(circle);
        drawSymbol(p, circle, QStringLiteral("checkmark"), 8, Weight::heavy, Qt::white);
    }
};

// A 1-point hairline inset 20 from both sides.
class InsetHairline : public QWidget {
public:
    InsetHairline() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        // At a width of 400 the line starts at x = 20 and is 360 wide, ending 20 short of the
        // right edge.
        QPainter(this).fillRect(QRect(20, 0, width() - 40, 1), Studio::hairlineSoft.resolve(this));
    }
};

}  // namespace

// Every widget that render() touches must exist before the call at the end.
SpokenTodosView::SpokenTodosView(Inputs inputs, QWidget* parent) : StudioPage(parent), inputs_(std::move(inputs)) {
    auto* intro = new controlpanel::StudioGroup(QStringLiteral("Say it. Remember it."));
    auto* introBody = new QWidget;
    auto* introColumn = new QVBoxLayout(introBody);
    introColumn->setContentsMargins(0, 4, 0, 0);
    introColumn->setSpacing(16);
    // Starts empty; render() supplies the sentence, which depends on the current keys.
    intro_ = controlpanel::makeText(QString(), 14, Studio::ink2);
    introColumn->addWidget(intro_);
    connect_ = new StudioButton(StudioButton::Kind::outline, 34, QStringLiteral("Connect Vellumox to save to-dos"));
    connect_->setAccessibleName(connect_->text());
    connect(connect_, &QAbstractButton::clicked, this, [this] {
        if (inputs_.openProfile) inputs_.openProfile();
    });
    introColumn->addWidget(connect_, 0, Qt::AlignLeft);
    auto* examples = new QHBoxLayout;
    examples->setSpacing(12);
    examples->addWidget(
        exampleCard(QStringLiteral("A reminder"), QStringLiteral("Remind me to send the proposal tomorrow at nine.")),
        1);
    examples->addWidget(exampleCard(QStringLiteral("A follow-up"),
                                    QStringLiteral("Follow up with Tamsin about the design review on Friday.")),
                        1);
    introColumn->addLayout(examples);
    intro->body()->addWidget(introBody);
    addBlock(intro);

    auto* cardBody = new QWidget;
    auto* card = new QVBoxLayout(cardBody);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 8);
    header->addWidget(new TokenLabel(QStringLiteral("Recent to-dos"), Studio::font(15, Weight::semibold), Studio::ink));
    header->addStretch(1);
    header->addWidget(new TokenLabel(QStringLiteral("Made with your voice"), Studio::font(12.5), Studio::muted));
    card->addLayout(header);
    empty_ =
        new TokenLabel(QStringLiteral("Your confirmed to-dos will appear here."), Studio::font(13.5), Studio::muted);
    empty_->setContentsMargins(20, 0, 20, 18);
    card->addWidget(empty_);
    listHolder_ = new QWidget;
    list_ = new QVBoxLayout(listHolder_);
    list_->setContentsMargins(0, 0, 0, 6);
    list_->setSpacing(0);
    card->addWidget(listHolder_);
    addBlock(studioCard(cardBody, 18));

    auto* footer = new QWidget;
    auto* footerLine = new QHBoxLayout(footer);
    footerLine->setContentsMargins(0, 0, 0, 0);
    footerLine->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("rectangle.split.3x1"), 12.5, Weight::regular, Studio::muted.resolve(), 2.0));
    footerLine->addWidget(symbol);
    footerLine->addWidget(
        controlpanel::makeText(
            QStringLiteral("Meeting follow-ups go straight to a board \u2014 choose it from the meeting's Review tab."),
            12.5, Studio::muted),
        1);
    addBlock(footer);

    // Either model may be null, and the page then keeps its defaults. With this page as receiver,
    // Qt drops the connections when it is destroyed.
    if (inputs_.dictation) connect(inputs_.dictation, &ViewModel::changed, this, &SpokenTodosView::render);
    if (inputs_.account) connect(inputs_.account, &ViewModel::changed, this, &SpokenTodosView::render);
    render();
}

std::vector<std::pair<QString, QString>> SpokenTodosView::rows() const {
    std::vector<std::pair<QString, QString>> shown;
    for (const auto& [text, date] : rows_) shown.emplace_back(text->text(), date->text());
    return shown;
}

// isHidden() reflects the page's own setVisible() choice, so the answer is right even before the
// window is shown, when isVisible() would be false.
QString SpokenTodosView::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }

QString SpokenTodosView::introText() const { return intro_->text(); }

void SpokenTodosView::render() {
    // The action key by its own label, tapped on GNOME and with hands-free,
    // held elsewhere. Set to the dictation key, it dictates and files no
    // to-do, and the page says so rather than offer it.
    const KeyWords action = inputs_.dictation ? inputs_.dictation->actionKeyWords()
                                                     : actionKeyWords(Settings{}, KeyDesktop{});
    const bool shared = inputs_.dictation && inputs_.dictation->dictationKeyWords().key == action.key;
    // Has no closing full stop, because each ending below continues or closes the sentence.
    const std::string lead =
        "Speak naturally. Review the to-do, adjust the details, and add it to Vellumox when you're ready";
    intro_->setText(QString::fromStdString(
        shared ? lead + ". To say one from any app, give the action key a key of its own in Settings: it is " +
                     action.key + ", the dictation key, now."
               : lead + " \u2014 or " + action.lowerVerb() + " " + action.key + ", your action key, from any app."));
    // Hidden only when an account model is set and signed in; with no account model the button
    // shows.
    connect_->setVisible(!(inputs_.account && inputs_.account->signedIn()));
    // Static, so the fallback empty list outlives this call.
    static const std::vector<DictationEntry> none;
    const auto& history = inputs_.dictation ? inputs_.dictation->history() : none;
    const auto todos = recentTodos(history, shownTodos);
    // takeAt() hands over the layout item but not its widget, so both are deleted here. Deleting a
    // row also deletes its labels, which leaves the pointers in rows_ dangling until the clear()
    // below; nothing may read rows_ in between.
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    for (const DictationEntry* todo : todos) {
        auto* row = new QWidget;
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        // The line sits above each row, so the first one also parts the list from the card's
        // header.
        stack->addWidget(new InsetHairline);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(20, 13, 20, 13);
        line->setSpacing(12);
        line->addWidget(new CheckBadge, 0, Qt::AlignTop);
        auto* text = new TokenLabel(QString::fromStdString(todo->text), Studio::font(14.5), Studio::ink);
        // Without this, dictated words that look like markup would be rendered as rich text
        // instead of shown as they are.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The stretch of 1 gives the text the spare width, while the date keeps its own.
        line->addWidget(text, 1, Qt::AlignTop);
        // The locale's standard date, without the time.
        auto* date = new TokenLabel(QString::fromStdString(unicode::formatSkeleton(todo->date, "yMMMd", inputs_.zone)),
                                    Studio::font(12.5), Studio::muted);
        line->addWidget(date, 0, Qt::AlignTop);
        stack->addLayout(line);
        list_->addWidget(row);
        // Borrowed pointers: the row owns both labels, and the next render() deletes them.
        rows_.emplace_back(text, date);
    }
    // Both lines test the same list, so exactly one of the empty message and the list is shown.
    empty_->setVisible(todos.empty());
    listHolder_->setVisible(!todos.empty());
}

}  // namespace vd::app::history
