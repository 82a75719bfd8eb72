/*
 * Turns the live insights model into a column of widgets: one card per question, then a headed
 * block of mentioned terms, or one explanatory card when the model holds neither. Nothing is
 * patched in place: a change signal from the model, or a change of the recording flag, clears the
 * column and builds it again from the model's current state. Clicks travel the other way, to the
 * model by card id (retry a question, look up a term) or to the host through optional callbacks
 * (add a note, open a link). Handlers therefore capture copies of ids and texts, because the card
 * references passed to the builders belong to the model.
 */
#include "app/MeetingWorkspace/Chat/view/LiveInsightsTab.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingWorkspace/Chat/ChatLinks.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"

namespace vd::app::workspace {
namespace {

// The letter spacing goes onto a copy of the font chatLabel chose, so its size and weight are
// kept.
QLabel* eyebrow(const QString& text, const AdaptiveColor& color, QWidget* parent) {
    auto* label = chatLabel(text, 12, Studio::Weight::semibold, color, parent, false);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(font);
    return label;
}

// A rounded card: fill, optional outline.
class CardFrame : public QWidget {
public:
    CardFrame(AdaptiveColor fill, std::optional<AdaptiveColor> outline, QWidget* parent)
        : QWidget(parent), fill_(fill), outline_(outline) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the outline whole: a 1-wide pen is centred on the path, so it
        // covers 0 to 1 from the edge. On the bare rect its outer half would be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        // Colours are resolved against this widget at each paint, not stored as fixed values when
        // the card is built.
        painter.fillPath(path, fill_.resolve(this));
        if (outline_) {
            painter.setPen(QPen(outline_->resolve(this), 1));
            painter.drawPath(path);
        }
    }

private:
    AdaptiveColor fill_;
    std::optional<AdaptiveColor> outline_;
};

// The static skeleton of an answer on its way: two bars, nothing moves.
class SkeletonBars : public QWidget {
public:
    explicit SkeletonBars(QWidget* parent) : QWidget(parent) {
        // Two bars 9 high with a gap of 7, 25 in all. The step of 16 in paintEvent is 9 + 7, so
        // these numbers must change together.
        setFixedHeight(9 + 7 + 9);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double fractions[] = {0.92, 0.64};
        for (int i = 0; i < 2; ++i) {
            // At a width of 300 the bars are 276 and 192 long, and the second starts at y = 16.
            const QRectF bar(0, i * 16.0, width() * fractions[i], 9);
            // The gradient runs over the bar's own length, so each bar has its soft accent at its
            // own middle, whatever its width.
            QLinearGradient gradient(bar.topLeft(), bar.topRight());
            gradient.setColorAt(0, Studio::chip.resolve(this));
            gradient.setColorAt(0.5, Studio::accentSoft.resolve(this));
            gradient.setColorAt(1, Studio::chip.resolve(this));
            QPainterPath path;
            path.addRoundedRect(bar, 4.5, 4.5);
            painter.fillPath(path, gradient);
        }
    }
};

// A term row: clickable over its whole rectangle.
class ClickableRow : public QWidget {
public:
    ClickableRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only if the pointer is still inside the row, so a press that is
        // dragged off the row does nothing. An empty callback is allowed.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

QLabel* symbolTile(const QString& symbol, const AdaptiveColor& ink, const AdaptiveColor& fill, QWidget* parent) {
    auto* tile = symbolImage(symbol, 13, Studio::Weight::semibold, ink, parent);
    tile->setFixedSize(32, 32);
    tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 9px; }").arg(colorName(fill)));
    // The object name is the symbol's name, which tells the two kinds of term tile apart from
    // outside.
    tile->setObjectName(symbol);
    return tile;
}

// The time of day in the user's locale, one formatter for every tab.
const QLocale& clockLocale() {
    static const QLocale locale = QLocale::system();
    return locale;
}

}  // namespace

// Shown by emptyCard while recording; idleText takes its place otherwise. Both are read as UTF-8
// there.
const char* LiveInsightsTab::listeningText =
    "Listening for questions and for things from your workspace. Answers show up here as people talk.";
const char* LiveInsightsTab::idleText =
    "While you record, questions people ask get answered here in the background, and anything that matches your "
    "Vellumox work is linked.";

LiveInsightsTab::LiveInsightsTab(panel::LiveInsights& insights, Services services, bool scrollable, QWidget* parent)
    : QWidget(parent), insights_(insights), services_(std::move(services)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A scrolling list starts without a parent because QScrollArea::setWidget takes ownership of
    // it below; otherwise the tab owns it from the start.
    list_ = new QWidget(scrollable ? nullptr : this);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(16, 10, 16, 10);
    rows_->setSpacing(10);
    if (scrollable) {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        // The list follows the viewport's width, so long text has to fit that width; with the
        // horizontal bar off there is no way to scroll sideways.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list_);
        column->addWidget(scroll);
    } else {
        column->addWidget(list_);
        // Takes up spare height, so a short list stays at the top of the tab.
        column->addStretch(1);
    }
    connect(&insights_, &panel::LiveInsights::termsChanged, this, &LiveInsightsTab::rebuild);
    connect(&insights_, &panel::LiveInsights::questionsChanged, this, &LiveInsightsTab::rebuild);
    // The signals only report later changes, so whatever the model already holds is drawn here.
    rebuild();
}

void LiveInsightsTab::setRecording(bool recording) {
    // An unchanged flag must not rebuild, since that would replace every card for nothing.
    if (recording_ == recording) return;
    recording_ = recording;
    rebuild();
}

void LiveInsightsTab::rebuild() {
    // takeAt hands the item to the caller, and a layout item does not own its widget, so both are
    // deleted. For the spacer above the heading widget() is null, and deleting null does nothing.
    // Layouts inside a card go with the card.
    while (auto* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& questions = insights_.questions();
    const auto& terms = insights_.terms();
    // Shown only when both lists are empty; a single term is enough to remove it.
    if (questions.empty() && terms.empty()) rows_->addWidget(emptyCard());
    // Kept newest first: listed as heard, the latest at the bottom.
    for (auto it = questions.rbegin(); it != questions.rend(); ++it) rows_->addWidget(questionCard(*it));
    // The heading and its gap appear only with at least one term. Terms keep the model's order,
    // unlike the questions, which are walked backwards.
    if (!terms.empty()) {
        rows_->addSpacing(6);
        rows_->addWidget(eyebrow(QStringLiteral("MENTIONED"), Studio::muted, list_));
        for (const auto& term : terms) rows_->addWidget(termRow(term));
    }
}

QWidget* LiveInsightsTab::emptyCard() {
    auto* card = new CardFrame(Studio::accentWash, std::nullopt, list_);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new BuddyMark(26, false, card), 0, Qt::AlignTop);
    // The text is picked when the card is built, which is why setRecording has to rebuild.
    row->addWidget(chatLabel(QString::fromUtf8(recording_ ? listeningText : idleText), 13.5, Studio::Weight::regular,
                             Studio::ink2, card),
                   1);
    return card;
}

// The phase decides both header and body, in matching chains: waiting shows skeleton bars,
// answered the answer with its links and a note button, empty a plain sentence, and whatever is
// left a retry button. A new phase would land in the retry branch of both chains unless it is
// handled in each.
QWidget* LiveInsightsTab::questionCard(const InsightCard& card) {
    auto* frame = new CardFrame(Studio::surface, Studio::hairline, list_);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // An offered question is drawn as already under way: the card has no button to start it,
    // unlike a term row, which can be clicked.
    const bool waiting = card.phase == InsightPhase::offer || card.phase == InsightPhase::loading;
    if (waiting) {
        auto* dot = new QLabel(frame);
        dot->setFixedSize(16, 16);
        // Painted at 32 by 32 pixels and shown at 16 by 16. The pixel ratio is set only after
        // painting, so the coordinates here are raw pixels: the inner circle, 16 wide at offset 8,
        // ends up 8 wide in the centre.
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is changed and handed to the
            // label.
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Studio::accentSoft.resolve(frame));
            painter.drawEllipse(QRectF(0, 0, 32, 32));
            painter.setBrush(Studio::accent.resolve(frame));
            painter.drawEllipse(QRectF(8, 8, 16, 16));
        }
        pixmap.setDevicePixelRatio(2);
        dot->setPixmap(pixmap);
        header->addWidget(dot);
        header->addWidget(eyebrow(QStringLiteral("ANSWERING"), Studio::accent, frame));
    } else if (card.phase == InsightPhase::answered) {
        header->addWidget(eyebrow(QStringLiteral("ANSWER"), Studio::ink, frame));
    } else if (card.phase == InsightPhase::empty) {
        header->addWidget(eyebrow(QStringLiteral("NOTHING FOUND"), Studio::muted, frame));
    } else {
        header->addWidget(eyebrow(QStringLiteral("NO ANSWER YET"), Studio::warnInk, frame));
    }
    // fromMSecsSinceEpoch gives local time, so the card shows the time on the user's own clock.
    const QDateTime asked = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(card.askedAt.time_since_epoch()).count());
    header->addWidget(chatLabel(clockLocale().toString(asked.time(), QLocale::ShortFormat), 12, Studio::Weight::regular,
                                Studio::muted, frame, false));
    header->addStretch(1);
    // The source is named only once there is an answer for it to describe.
    if (card.phase == InsightPhase::answered) {
        auto* pill = new StudioPill(fromWeb(card) ? QStringLiteral("Web") : QStringLiteral("Your workspace"),
                                    fromWeb(card) ? StudioPill::Tone::warn : StudioPill::Tone::accent, frame);
        pill->setSize(11);
        header->addWidget(pill);
    }
    column->addLayout(header);

    auto* question = chatLabel(chatText(card.title), 15.5, Studio::Weight::semibold, Studio::ink, frame);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(question);

    if (waiting) {
        auto* bars = new SkeletonBars(frame);
        // The bars carry no text, so a screen reader gets the card's summary, or a fixed word when
        // it is empty.
        bars->setAccessibleName(card.summary.empty() ? QStringLiteral("Answering") : chatText(card.summary));
        column->addWidget(bars);
    } else if (card.phase == InsightPhase::answered) {
        addAnswerBody(column, card, frame);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* add = new StudioButton(StudioButton::Kind::dark, 32, QStringLiteral("Add to notes"), frame);
        // Composed now and captured by value: the click may come long after this card reference
        // has stopped being valid.
        const std::string text = insightNoteText(card);
        connect(add, &QAbstractButton::clicked, this, [this, text] {
            if (services_.addToNotes) services_.addToNotes(text);
        });
        row->addWidget(add);
        row->addStretch(1);
        column->addLayout(row);
    } else if (card.phase == InsightPhase::empty) {
        column->addWidget(chatLabel(QStringLiteral("No answer found in your workspace or on the web."), 13.5,
                                    Studio::Weight::regular, Studio::muted, frame));
    } else {
        // The button's label is the card's summary, so in this phase the summary serves as the
        // call to retry. The click sends back only the id.
        auto* retry = new StudioButton(StudioButton::Kind::outline, 30, chatText(card.summary), frame);
        retry->setSymbol(QStringLiteral("arrow.clockwise"));
        const std::string id = card.id;
        connect(retry, &QAbstractButton::clicked, this, [this, id] { insights_.retryQuestion(id); });
        auto* row = new QHBoxLayout;
        row->addWidget(retry);
        row->addStretch(1);
        column->addLayout(row);
    }
    return frame;
}

// Shared by question cards and term rows. It appends to the caller's column, while PARENT owns the
// widgets, so they go when the card or row is deleted.
void LiveInsightsTab::addAnswerBody(QVBoxLayout* column, const InsightCard& card, QWidget* parent) {
    // An answer without full text falls back to its summary.
    auto* answer = chatLabel(chatText(card.answer.empty() ? card.summary : card.answer), 14, Studio::Weight::regular,
                             Studio::ink2, parent);
    answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(answer);
    if (card.attribution)
        column->addWidget(chatLabel(chatText(*card.attribution), 12, Studio::Weight::regular, Studio::muted, parent));
    const auto links = shownLinks(card);
    if (links.empty()) return;
    auto* linkColumn = new QVBoxLayout;
    linkColumn->setSpacing(4);
    // Asked once per answer and reused for all its links. It only affects which symbol a link
    // gets, not whether the link opens.
    const std::string webBase = services_.webBase ? services_.webBase() : std::string();
    for (const auto& link : links) {
        auto* button = new StudioButton(StudioButton::Kind::quiet, 22, chatText(link.title), parent);
        button->setSymbol(isWorkspaceLink(link.url, webBase) ? QStringLiteral("square.grid.2x2")
                                                             : QStringLiteral("globe"));
        // The button shows just the title, so the tooltip is where the address can be read.
        button->setToolTip(chatText(link.url));
        button->setFont(Studio::font(12.5));
        const std::string url = link.url;
        connect(button, &QAbstractButton::clicked, this, [this, url] {
            // Strict parsing leaves a malformed address invalid instead of repairing it.
            // opensOutside then decides, at the moment of the click, whether the host gets the
            // address at all.
            const QUrl address(chatText(url), QUrl::StrictMode);
            if (opensOutside(address) && services_.openLink) services_.openLink(address);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch(1);
        linkColumn->addLayout(row);
    }
    column->addLayout(linkColumn);
}

QWidget* LiveInsightsTab::termRow(const InsightCard& card) {
    const std::string id = card.id;
    // Decided when the row is built; a later change of phase arrives through termsChanged, which
    // builds a new row with a new decision.
    const bool resolves = termRowResolves(card);
    auto* row = new ClickableRow(
        [this, id, resolves] {
            if (resolves) insights_.resolve(id);
        },
        list_);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    // Only an answer from the workspace gets the accent tile. An answer from the web keeps the
    // magnifying glass, the same as a term not yet looked up.
    const bool workspaceAnswer = !fromWeb(card) && card.phase == InsightPhase::answered;
    top->addWidget(workspaceAnswer
                       ? symbolTile(QStringLiteral("square.grid.2x2"), Studio::accent, Studio::accentWash, row)
                       : symbolTile(QStringLiteral("magnifyingglass"), Studio::muted, Studio::chip, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(chatLabel(chatText(card.title), 14, Studio::Weight::semibold, Studio::ink, row, false));
    const TermSubtitle subtitle = termSubtitle(card);
    // Any tone other than accent or warn is drawn muted.
    const AdaptiveColor& tone = subtitle.tone == InsightTone::accent ? Studio::accent
                                : subtitle.tone == InsightTone::warn ? Studio::warnInk
                                                                     : Studio::muted;
    texts->addWidget(chatLabel(chatText(subtitle.text), 12.5, Studio::Weight::regular, tone, row, false));
    top->addLayout(texts, 1);
    if (card.phase == InsightPhase::loading) top->addWidget(new Spinner(row, 12));
    column->addLayout(top);
    if (showsTermAnswer(card)) {
        auto* indented = new QHBoxLayout;
        // 44 is the tile's 32 plus the top row's spacing of 12, so the answer lines up under the
        // title. Changing either number means changing this one.
        indented->addSpacing(44);
        auto* body = new QVBoxLayout;
        body->setSpacing(6);
        // Term answers get the text and links but no note button, which questionCard adds itself.
        // Link buttons handle their own clicks, so opening a link does not also trigger the row.
        addAnswerBody(body, card, row);
        indented->addLayout(body, 1);
        column->addLayout(indented);
    }
    return row;
}

}  // namespace vd::app::workspace
