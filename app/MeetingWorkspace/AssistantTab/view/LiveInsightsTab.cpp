/*
 * Shows the questions and terms of the insights model as a column of cards. A model signal, an
 * appearance change or a new recording state leads to rebuild(), which deletes the rows and
 * creates them again from the model's current lists; no row is updated in place. Clicks leave
 * through the service callbacks or go back to the model by card id, and a change the model then
 * signals brings the next rebuild. Handlers therefore capture copies of ids, texts and addresses,
 * not references to cards.
 */
#include "app/MeetingWorkspace/AssistantTab/view/LiveInsightsTab.hpp"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/core/OutsideLinks.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::workspace::insights {
namespace {

using Card = panel::LiveInsights::Card;
using Phase = panel::LiveInsights::Phase;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A rounded card: FILL inside, an optional 1-point EDGE drawn inside it.
class Surface : public QWidget {
public:
    // The fill is copied but the edge is kept as a pointer, so the edge colour must outlive the
    // card. Null means no edge.
    Surface(const AdaptiveColor& fill, const AdaptiveColor* edge, QWidget* parent)
        : QWidget(parent), fill_(fill), edge_(edge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-point inset keeps a 1-point stroke, which is centred on its path, inside the
        // widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke from 0 to 100.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.fillPath(shape, fill_.resolve(this));
        if (edge_) {
            p.setPen(QPen(edge_->resolve(this), 1));
            p.drawPath(shape);
        }
    }

private:
    AdaptiveColor fill_;
    const AdaptiveColor* edge_;
};

// Two still bars where an answer will be.
class SkeletonBars : public QWidget {
public:
    explicit SkeletonBars(QWidget* parent) : QWidget(parent) {
        // Two bars of 9 with a gap of 7. The painting below starts the second bar at 16, which is
        // 9 + 7, so these numbers change together.
        setFixedHeight(9 + 7 + 9);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double fractions[] = {0.92, 0.64};
        for (int i = 0; i < 2; ++i) {
            // At a width of 200 the bars are 184 and 128 wide.
            const QRectF bar(0, i * 16.0, width() * fractions[i], 9);
            // The gradient spans the bar and not the widget, so the accent tint peaks at the
            // middle of each bar whatever its length.
            QLinearGradient g(bar.topLeft(), bar.topRight());
            g.setColorAt(0, Studio::chip.resolve(this));
            g.setColorAt(0.5, Studio::accentSoft.resolve(this));
            g.setColorAt(1, Studio::chip.resolve(this));
            p.setBrush(g);
            p.drawRoundedRect(bar, 4.5, 4.5);
        }
    }
};

// The dot before "ANSWERING": an accent dot on a soft ring.
class AnsweringDot : public QWidget {
public:
    explicit AnsweringDot(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Studio::accentSoft.resolve(this));
        p.drawEllipse(QRectF(0, 0, 16, 16));
        p.setBrush(Studio::accent.resolve(this));
        p.drawEllipse(QRectF(4, 4, 8, 8));
    }
};

// One research link: its symbol and title, elided in the middle.
class LinkRow : public QAbstractButton {
public:
    LinkRow(const QString& title, const QString& symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
        // The button keeps the full title as its text; only paintEvent shortens it, to the width
        // it has at that moment.
        setText(title);
        setFont(Studio::font(12.5));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
    }
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        // The 18 is the 13-point symbol plus a gap of 5, the same offset at which paintEvent
        // starts the text. The extra 1 makes up for the cast cutting off fractions: a title 100.6
        // wide gives 118.6, cut to 118, then 119.
        return QSize(static_cast<int>(18 + m.horizontalAdvance(text())) + 1, static_cast<int>(m.height()) + 4);
    }
    // The minimum is a fixed width and not that of the title, so a long title is elided instead of
    // widening the column.
    QSize minimumSizeHint() const override { return QSize(40, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = Studio::accent.resolve(this);
        drawSymbol(p, QRectF(0, (height() - 13) / 2.0, 13, 13), symbol_, 12.5, Studio::Weight::regular, ink);
        p.setPen(ink);
        p.setFont(font());
        const QRectF area(18, 0, width() - 18, height());
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font()).elidedText(text(), Qt::ElideMiddle, area.width()));
    }

private:
    QString symbol_;
};

// A term: the whole row takes the click.
class TermButton : public QAbstractButton {
public:
    explicit TermButton(QWidget* parent) : QAbstractButton(parent) {}
    // The button has no text of its own; the labels in its layout decide its size. Without a
    // layout the invalid size states no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required. It stays empty
    // because the child widgets draw the row.
    void paintEvent(QPaintEvent*) override {}
};

// The 32-point tile before a term.
class TermTile : public QWidget {
public:
    TermTile(bool workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) { setFixedSize(32, 32); }
    bool workspace() const { return workspace_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(workspace_ ? Studio::accentWash.resolve(this) : Studio::chip.resolve(this));
        p.drawRoundedRect(QRectF(rect()), 9, 9);
        // Insets of 9 leave a 14-point square for the symbol in the 32-point tile.
        drawSymbol(p, QRectF(rect()).adjusted(9, 9, -9, -9),
                   workspace_ ? QStringLiteral("square.grid.2x2") : QStringLiteral("magnifyingglass"), 13,
                   Studio::Weight::semibold, workspace_ ? Studio::accent.resolve(this) : Studio::muted.resolve(this));
    }

private:
    bool workspace_;
};

}  // namespace

// The model is held by reference and called from click handlers, so it must outlive the tab. The
// services are moved in and owned here.
LiveInsightsTab::LiveInsightsTab(panel::LiveInsights& insights, Services services, bool scrollable, QWidget* parent)
    : QWidget(parent), insights_(insights), services_(std::move(services)) {
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // Created without a parent because its owner depends on the mode: the scroll area takes it in
    // setWidget, otherwise the tab adopts it below.
    list_ = new QWidget;
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(16, 10, 16, 10);
    rows_->setSpacing(10);
    if (scrollable) {
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setWidget(list_);
        body->addWidget(scroll);
    } else {
        list_->setParent(this);
        body->addWidget(list_);
        body->addStretch(0);
    }
    connect(&insights_, &panel::LiveInsights::termsChanged, this, &LiveInsightsTab::rebuild);
    connect(&insights_, &panel::LiveInsights::questionsChanged, this, &LiveInsightsTab::rebuild);
    connect(DadezAppearance::instance(), &DadezAppearance::changed, this, &LiveInsightsTab::rebuild);
    // Builds the first rows from what the model already holds, since a signal comes only with the
    // next change.
    rebuild();
}

void LiveInsightsTab::setRecording(bool recording, bool transcribing, bool connected) {
    // Rebuilding destroys each label along with any text the user has selected in it, so an
    // unchanged state must not get that far.
    if (recording_ == recording && transcribing_ == transcribing && connected_ == connected) return;
    recording_ = recording;
    transcribing_ = transcribing;
    connected_ = connected;
    rebuild();
}

void LiveInsightsTab::rebuild() {
    // takeAt hands over the layout item but leaves its widget alive, so both are deleted here.
    // This works because rows_ receives widgets only; a nested layout added straight to it would
    // leave its widgets behind on screen.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<Card>& questions = insights_.questions();
    const std::vector<Card>& terms = insights_.terms();
    // The hint needs both lists to be empty; a single term is enough to replace it.
    if (questions.empty() && terms.empty()) rows_->addWidget(emptyCard());
    // The model keeps the newest question first; the list reads in the
    // order they were asked.
    for (auto it = questions.rbegin(); it != questions.rend(); ++it) rows_->addWidget(questionCard(*it));
    if (!terms.empty()) {
        QLabel* header = tokenLabel(QStringLiteral("MENTIONED"), Studio::eyebrowFont(), Studio::muted, list_);
        header->setContentsMargins(0, 6, 0, 0);
        rows_->addWidget(header);
        for (const Card& term : terms) rows_->addWidget(termRow(term));
    }
}

// The conditions are tested in order and the first that fails picks the text: not recording, then
// no transcription, then no connection. A recording that has neither transcription nor a
// connection thus shows the transcription message.
QWidget* LiveInsightsTab::emptyCard() {
    auto* card = new Surface(Studio::accentWash, nullptr, list_);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new BuddyMark(26, false, card), 0, Qt::AlignTop);
    // Questions and mentions come from the live transcript, and the service
    // answers them: a recording without either must not promise them.
    const QString text =
        !recording_ ? QStringLiteral(
                          "While you record, questions people ask get answered here in the background, and anything "
                          "that matches your Vellumox work is linked.")
        : !transcribing_
            ? QStringLiteral(
                  "Live transcription unavailable — recording audio only, so no questions or mentions are picked "
                  "up here.")
        : !connected_
            ? QStringLiteral("Questions get answered and your Vellumox work linked here only while you're signed in "
                             "to Vellumox; the recording itself needs no sign-in.")
            : QStringLiteral(
                  "Listening for questions and for things from your workspace. Answers show up here as people talk.");
    row->addWidget(tokenLabel(text, Studio::font(13.5), Studio::ink2, card, true), 1);
    card->setObjectName(QStringLiteral("insightsEmpty"));
    return card;
}

// Stacks a header, the question and a body that depends on the phase. The phase is switched on
// twice, once for the header and once for the body, and neither switch has a default, so a new
// phase needs a case in both.
QWidget* LiveInsightsTab::questionCard(const Card& card) {
    auto* box = new Surface(Studio::surface, &Studio::hairline, list_);
    box->setObjectName(QStringLiteral("question:") + qs(card.id));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const auto phaseLabel = [&](const QString& text, const AdaptiveColor& ink) {
        QLabel* l = tokenLabel(text, Studio::eyebrowFont(), ink, box);
        l->setObjectName(QStringLiteral("phase"));
        header->addWidget(l);
    };
    switch (card.phase) {
        // A question on offer looks the same as one being answered and has nothing to click,
        // unlike a term, which waits for a click in that phase.
        case Phase::offer:
        case Phase::loading:
            header->addWidget(new AnsweringDot(box));
            phaseLabel(QStringLiteral("ANSWERING"), Studio::accent);
            break;
        case Phase::answered: phaseLabel(QStringLiteral("ANSWER"), Studio::ink); break;
        case Phase::empty: phaseLabel(QStringLiteral("NOTHING FOUND"), Studio::muted); break;
        case Phase::failed: phaseLabel(QStringLiteral("NO ANSWER YET"), Studio::warnInk); break;
    }
    // Hours and minutes in the locale's short style, as the program's other
    // times of day (Qt's short style has seconds in some locales).
    header->addWidget(tokenLabel(QString::fromStdString(vd::unicode::formatShortTime(card.askedAt)), Studio::font(12),
                                 Studio::muted, box));
    // Takes up the free width, which pushes the source pill to the right edge.
    header->addStretch(1);
    if (card.phase == Phase::answered) {
        // Only the exact source "web" counts as the web; any other value is labelled as the
        // workspace.
        const bool web = card.source == "web";
        auto* pill = new StudioPill(web ? QStringLiteral("Web") : QStringLiteral("Your workspace"),
                                    web ? StudioPill::Tone::warn : StudioPill::Tone::accent, box);
        pill->setSize(11);
        header->addWidget(pill);
    }
    column->addLayout(header);

    QLabel* question = tokenLabel(qs(card.title), Studio::font(15.5, Studio::Weight::semibold), Studio::ink, box, true);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(question);

    switch (card.phase) {
        case Phase::offer:
        case Phase::loading: {
            auto* bars = new SkeletonBars(box);
            // The bars contain no text, so the accessible name carries the state, with the model's
            // summary preferred over the fixed word.
            bars->setAccessibleName(card.summary.empty() ? QStringLiteral("Answering") : qs(card.summary));
            column->addWidget(bars);
            break;
        }
        case Phase::answered: {
            // Appends to this box's own column, which is why the returned widget is ignored and
            // why the button row has to be added after it.
            answerBody(card, box);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* add = new StudioButton(StudioButton::Kind::dark, 32, QStringLiteral("Add to notes"), box);
            // Composed now and captured by value, because the card belongs to the model's list and
            // may be gone by the time of the click. The text has the same form as that of
            // insightNoteText.
            const std::string text = "Q: " + card.title + "\nA: " + card.answer;
            connect(add, &QAbstractButton::clicked, this, [this, text] {
                if (services_.addToNotes) services_.addToNotes(text);
            });
            row->addWidget(add);
            row->addStretch(1);
            column->addLayout(row);
            break;
        }
        case Phase::empty:
            column->addWidget(tokenLabel(QStringLiteral("No answer found in your workspace or on the web."),
                                         Studio::font(13.5), Studio::muted, box, true));
            break;
        case Phase::failed: {
            // In this phase the summary serves as the caption of the retry button.
            auto* retry = new StudioButton(StudioButton::Kind::outline, 30, qs(card.summary), box);
            retry->setSymbol(QStringLiteral("arrow.clockwise"));
            connect(retry, &QAbstractButton::clicked, this, [this, id = card.id] { insights_.retryQuestion(id); });
            auto* row = new QHBoxLayout;
            row->addWidget(retry);
            row->addStretch(1);
            column->addLayout(row);
            break;
        }
    }
    return box;
}

// Adds the answer, its attribution and its links, in that order, to the layout PARENT already has.
// That layout must be a QVBoxLayout, since the cast gives null for anything else and the result is
// used unchecked. Question cards pass their box, terms an indented widget.
QWidget* LiveInsightsTab::answerBody(const Card& card, QWidget* parent) {
    auto* column = qobject_cast<QVBoxLayout*>(parent->layout());
    QLabel* answer =
        tokenLabel(qs(card.answer.empty() ? card.summary : card.answer), Studio::font(14), Studio::ink2, parent, true);
    answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    answer->setObjectName(QStringLiteral("answer"));
    column->addWidget(answer);
    if (card.attribution) column->addWidget(tokenLabel(qs(*card.attribution), Studio::font(12), Studio::muted, parent));
    if (!card.links.empty()) {
        auto* links = new QVBoxLayout;
        links->setSpacing(4);
        const std::string webBase = services_.webBase ? services_.webBase() : std::string();
        // At most four links are shown, the first ones in the card's order: 7 links give 4 rows, 2
        // give 2.
        const std::size_t shown = std::min<std::size_t>(card.links.size(), 4);
        for (std::size_t i = 0; i < shown; ++i) {
            const meetings::ResearchLink& link = card.links[i];
            // The symbol follows each link's own address and not the card's source, so one answer
            // can mix workspace and web symbols.
            auto* row = new LinkRow(qs(link.title),
                                    vd::app::isWorkspaceLink(link.url, webBase) ? QStringLiteral("square.grid.2x2")
                                                                                : QStringLiteral("globe"),
                                    parent);
            row->setObjectName(QStringLiteral("link"));
            row->setToolTip(qs(link.url));
            // The address is copied into the handler because LINK refers to the card's own list.
            connect(row, &QAbstractButton::clicked, this, [this, url = link.url] {
                if (services_.openLink) services_.openLink(url);
            });
            links->addWidget(row);
        }
        column->addLayout(links);
    }
    return parent;
}

// Puts the tile, the title with its subtitle and, while loading, a spinner in one line, with a
// fuller answer below it. All of it lies inside one button.
QWidget* LiveInsightsTab::termRow(const Card& card) {
    auto* button = new TermButton(list_);
    button->setObjectName(QStringLiteral("term:") + qs(card.id));
    button->setAccessibleName(qs(card.title));
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The workspace tile needs an answer as well as a source other than the web; a term still on
    // offer or loading gets the magnifying glass whatever its source.
    row->addWidget(new TermTile(card.source != "web" && card.phase == Phase::answered, button));
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(tokenLabel(qs(card.title), Studio::font(14, Studio::Weight::semibold), Studio::ink, button));
    QString subtitle;
    // A pointer, so that a phase can switch to another of the shared Studio colours; it is read
    // once, when the label is made.
    const AdaptiveColor* ink = &Studio::muted;
    switch (card.phase) {
        case Phase::offer: subtitle = QStringLiteral("Click to look it up"), ink = &Studio::accent; break;
        case Phase::loading: subtitle = QStringLiteral("Looking it up…"); break;
        case Phase::answered:
        // An empty summary falls back to the context stored with the term.
        case Phase::empty: subtitle = qs(card.summary.empty() ? card.context : card.summary); break;
        case Phase::failed: subtitle = qs(card.summary), ink = &Studio::warnInk; break;
    }
    QLabel* sub = tokenLabel(subtitle, Studio::font(12.5), *ink, button);
    sub->setObjectName(QStringLiteral("subtitle"));
    words->addWidget(sub);
    row->addLayout(words);
    row->addStretch(0);
    if (card.phase == Phase::loading) row->addWidget(new Spinner(button, 12));
    column->addLayout(row);
    // An answer equal to the summary is already on screen as the subtitle. Requiring a non-empty
    // answer also keeps answerBody from falling back to the summary and showing it twice.
    if (card.phase == Phase::answered && !card.answer.empty() && card.answer != card.summary) {
        auto* indented = new QWidget(button);
        auto* answerColumn = new QVBoxLayout(indented);
        // The indent is the 32-point tile plus the row spacing of 12, so the answer lines up with
        // the title.
        answerColumn->setContentsMargins(44, 0, 0, 0);
        answerColumn->setSpacing(6);
        // Has to run before the loop below, which finds the labels added here too. The link rows
        // are buttons and not labels, so they keep their own clicks.
        answerBody(card, indented);
        column->addWidget(indented);
    }
    // Labels inside let the click through to the row.
    for (QLabel* l : button->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The phase is the one the row was drawn with. Only an offer or a failure starts a lookup;
    // clicking a term that is loading, answered or empty does nothing.
    connect(button, &QAbstractButton::clicked, this, [this, id = card.id, phase = card.phase] {
        if (phase == Phase::offer || phase == Phase::failed) insights_.resolve(id);
    });
    return button;
}

}  // namespace vd::app::workspace::insights
