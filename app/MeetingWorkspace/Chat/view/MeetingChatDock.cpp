#include "app/MeetingWorkspace/Chat/view/MeetingChatDock.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/TokenBox.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/core/OutsideLinks.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"

namespace vd::app::workspace {
namespace {

using Turn = meetings::MeetingChatController::Turn;

constexpr int kListMaxHeight = 300;
// A streaming answer is drawn at most this often: a service may send
// thousands of small deltas a second, and each drawing lays out and paints.
constexpr int kFrameMs = 50;
// What the list keeps when the page is short: it gives way down to this
// before it takes the transcript's room or makes the page taller than its
// window.
constexpr int kListMinHeight = 120;

// The turn list asks the dock's column for the height it should have (its
// turns' height, up to kListMaxHeight and the share of a short panel). A
// scroll area's own hint is its content's hint taken once, while the list
// was still empty, so a tall panel gave the list no more than its minimum
// and the transcript above it all the rest.
class TurnList : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    void setWanted(int height) {
        if (height == wanted_) return;
        wanted_ = height;
        updateGeometry();
    }
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), wanted_}; }

private:
    int wanted_ = 0;
};

}  // namespace

const std::vector<QString>& MeetingChatDock::starterQuestions() {
    static const std::vector<QString> questions = {QStringLiteral("What did we decide?"),
                                                   QStringLiteral("Who owes what?"),
                                                   QStringLiteral("What\u2019s still open?")};
    return questions;
}

MeetingChatDock::MeetingChatDock(meetings::MeetingChatController& chat, Services services, QWidget* parent)
    : QWidget(parent), chat_(chat), services_(std::move(services)) {
    setObjectName(QStringLiteral("meetingChatDock"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 12, 14, 12);
    column_->setSpacing(10);

    scroll_ = new TurnList(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_ = new QWidget;
    listColumn_ = new QVBoxLayout(list_);
    listColumn_->setContentsMargins(0, 2, 0, 2);
    listColumn_->setSpacing(12);
    listColumn_->addStretch(1);
    scroll_->setWidget(list_);
    scroll_->viewport()->setAutoFillBackground(false);
    column_->addWidget(scroll_);
    // Kept at its end as what it holds grows, however late the layouts
    // give the growth its room (a finished answer's actions come a pass or
    // more after the update that showed them), until the reader scrolls it.
    QScrollBar* listBar = scroll_->verticalScrollBar();
    connect(listBar, &QScrollBar::rangeChanged, this, [this, listBar](int, int maximum) {
        if (followingEnd_) listBar->setValue(maximum);
    });
    connect(listBar, &QAbstractSlider::actionTriggered, this, [this](int) { followingEnd_ = false; });

    starters_ = new QWidget(this);
    auto* starterRow = new QHBoxLayout(starters_);
    starterRow->setContentsMargins(0, 0, 0, 0);
    starterRow->setSpacing(6);
    for (const QString& question : starterQuestions()) {
        auto* chip = new StarterChip(question, starters_);
        connect(chip, &QAbstractButton::clicked, this, [this, question] { send(question); });
        starterRow->addWidget(chip);
    }
    starterRow->addStretch(1);
    column_->addWidget(starters_);

    composerBox_ = new TokenBox(Studio::surface, 12, Studio::hairline, this);
    composerBox_->setObjectName(QStringLiteral("chatComposer"));
    auto* composerRow = new QHBoxLayout(composerBox_);
    composerRow->setContentsMargins(12, 6, 6, 6);
    composerRow->setSpacing(8);
    field_ = new ComposerField(composerBox_);
    field_->setAccessibleName(QStringLiteral("Ask about this meeting"));
    composerRow->addWidget(field_, 1, Qt::AlignVCenter);
    stop_ = new StudioButton(StudioButton::Kind::outline, 30, QStringLiteral("Stop"), composerBox_);
    composerRow->addWidget(stop_, 0, Qt::AlignVCenter);
    send_ = new StudioButton(StudioButton::Kind::accent, 30, QString(), composerBox_);
    send_->setSymbol(QStringLiteral("arrow.up"));
    send_->setFixedSize(30, 30);
    send_->setAccessibleName(QStringLiteral("Ask"));
    composerRow->addWidget(send_, 0, Qt::AlignVCenter);
    column_->addWidget(composerBox_);

    connect(field_, &ComposerField::submitted, this, [this] { send(field_->toPlainText()); });
    connect(field_, &QPlainTextEdit::textChanged, this, &MeetingChatDock::updateComposer);
    connect(send_, &QAbstractButton::clicked, this, [this] { send(field_->toPlainText()); });
    connect(stop_, &QAbstractButton::clicked, this, [this] { chat_.stop(); });
    frame_ = new QTimer(this);
    frame_->setSingleShot(true);
    connect(frame_, &QTimer::timeout, this, &MeetingChatDock::refresh);
    connect(&chat_, &meetings::MeetingChatController::changed, this, &MeetingChatDock::scheduleRefresh);
    refresh();
}

bool MeetingChatDock::onlyTheAnswerGrew() const {
    const auto& turns = chat_.turns();
    if (!chat_.streaming() || !wasStreaming_ || turns.empty() || turns.size() != turns_.size()) return false;
    if (turns.back().id != turns_.back().id || chat_.block() != shownBlock_ || turns.back().note != lastNote_)
        return false;
    // The first text shows at once, in place of "Thinking…".
    return lastAnswer_ && lastAnswer_->bytes > 0 && lastAnswer_->edits == chat_.answerEdits(turns.size() - 1) &&
           turns.back().answer.size() >= lastAnswer_->bytes;
}

void MeetingChatDock::scheduleRefresh() {
    if (!onlyTheAnswerGrew()) {
        refresh();
        return;
    }
    if (!frame_->isActive()) frame_->start(static_cast<int>(std::max<qint64>(0, kFrameMs - sinceRefresh_.elapsed())));
}

void MeetingChatDock::send(const QString& text) {
    const QString question = text.trimmed();
    if (question.isEmpty() || chat_.streaming()) return;
    field_->clear();
    const auto meeting = services_.meeting ? services_.meeting() : meetings::MeetingChat::Meeting{};
    chat_.ask(question.toStdString(), meeting);
}

void MeetingChatDock::followLink(const QUrl& url) {
    if (auto ms = meetings::MeetingChat::seekMs(url.toString(QUrl::FullyEncoded).toStdString())) {
        if (services_.seek) services_.seek(*ms);
        return;
    }
    if (opensOutside(url) && services_.openLink) services_.openLink(url);
}

void MeetingChatDock::refresh() {
    frame_->stop();
    sinceRefresh_.restart();
    // The refusal notice, rebuilt only when the refusal changes.
    if (chat_.block() != shownBlock_) {
        delete notice_;
        notice_ = nullptr;
        shownBlock_ = chat_.block();
        if (shownBlock_) {
            notice_ = new AIBlockNotice(*shownBlock_, services_.notice, this);
            column_->insertWidget(0, notice_);
            // Shown now, not when the layout's queued show comes round.
            notice_->show();
        }
    }

    const auto& turns = chat_.turns();
    bool sameTurns = turns.size() == turns_.size();
    for (std::size_t i = 0; sameTurns && i < turns.size(); ++i) sameTurns = turns[i].id == turns_[i].id;
    if (!sameTurns) rebuildTurns();
    for (std::size_t i = 0; i < turns.size(); ++i)
        updateTurn(turns_[i], turns[i], chat_.answerEdits(i), i + 1 == turns.size());

    scroll_->setVisible(!turns.empty());
    starters_->setVisible(turns.empty() && !chat_.block());
    updateComposer();
    fitList();

    // Follow a streaming answer, and jump to a newly asked question. When
    // the answer ends, its actions (and a note) appear under it: follow
    // those too, or they would wait below the fold.
    std::optional<AnswerMark> last;
    if (!turns.empty()) last = AnswerMark{turns.back().answer.size(), chat_.answerEdits(turns.size() - 1)};
    const bool ended = wasStreaming_ && !chat_.streaming();
    if (last != lastAnswer_ || !sameTurns || ended) followEnd();
    lastAnswer_ = last;
    wasStreaming_ = chat_.streaming();
    lastNote_ = turns.empty() ? std::nullopt : turns.back().note;
}

void MeetingChatDock::rebuildTurns() {
    for (auto& view : turns_) delete view.root;
    turns_.clear();
    for (const auto& turn : chat_.turns()) {
        turns_.push_back(makeTurn(turn));
        listColumn_->insertWidget(listColumn_->count() - 1, turns_.back().root);
    }
}

MeetingChatDock::TurnView MeetingChatDock::makeTurn(const Turn& turn) {
    TurnView view;
    view.id = turn.id;
    view.root = new QWidget(list_);
    auto* column = new QVBoxLayout(view.root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* questionRow = new QHBoxLayout;
    questionRow->addSpacing(40);
    questionRow->addStretch(1);
    questionRow->addWidget(new QuestionBubble(chatText(turn.question), view.root));
    column->addLayout(questionRow);

    auto* answerRow = new QHBoxLayout;
    answerRow->setSpacing(8);
    auto* mark = new SymbolTile(QStringLiteral("sparkles"), 11, Studio::Weight::semibold, Studio::accent,
                                Studio::accentWash, 7, view.root);
    mark->setFixedSize(22, 22);
    answerRow->addWidget(mark, 0, Qt::AlignTop);
    auto* answerColumn = new QVBoxLayout;
    answerColumn->setSpacing(8);

    view.answer = new AnswerText(view.root);
    connect(view.answer, &AnswerText::linkClicked, this, &MeetingChatDock::followLink);
    answerColumn->addWidget(view.answer);

    view.thinking = new QWidget(view.root);
    auto* thinkingRow = new QHBoxLayout(view.thinking);
    thinkingRow->setContentsMargins(0, 0, 0, 0);
    thinkingRow->setSpacing(6);
    thinkingRow->addWidget(new Spinner(view.thinking, 12));
    thinkingRow->addWidget(tokenLabel(QStringLiteral("Thinking\u2026"), Studio::font(12, Studio::Weight::regular),
                                      Studio::muted, view.thinking));
    thinkingRow->addStretch(1);
    answerColumn->addWidget(view.thinking);

    view.actions = new QWidget(view.root);
    auto* actionRow = new QHBoxLayout(view.actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(6);
    view.add = new StudioButton(StudioButton::Kind::outline, 24, QStringLiteral("Add as action item"), view.actions);
    view.copy = new StudioButton(StudioButton::Kind::outline, 24, QStringLiteral("Copy"), view.actions);
    for (auto* button : {view.add, view.copy}) {
        QFont font = Studio::font(11.5, Studio::Weight::medium);
        button->setFont(font);
        actionRow->addWidget(button);
    }
    actionRow->addStretch(1);
    const std::string id = turn.id;
    const auto answerOf = [this, id]() -> std::optional<std::string> {
        for (const auto& t : chat_.turns())
            if (t.id == id) return t.answer;
        return std::nullopt;
    };
    connect(view.add, &QAbstractButton::clicked, this, [this, answerOf] {
        if (auto answer = answerOf(); answer && services_.addActionItem) services_.addActionItem(*answer);
    });
    connect(view.copy, &QAbstractButton::clicked, this, [this, answerOf] {
        if (auto answer = answerOf(); answer && services_.copy) services_.copy(chatText(*answer));
    });
    answerColumn->addWidget(view.actions);

    view.note = new QWidget(view.root);
    auto* noteRow = new QHBoxLayout(view.note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(5);
    auto* info = new SymbolTile(QStringLiteral("info.circle"), 11.5, Studio::Weight::regular, Studio::muted,
                                std::nullopt, 0, view.note);
    info->setFixedSize(14, 14);
    noteRow->addWidget(info, 0, Qt::AlignTop);
    view.noteText = tokenLabel(QString(), Studio::font(11.5, Studio::Weight::regular), Studio::muted, view.note, true);
    noteRow->addWidget(view.noteText, 1);
    answerColumn->addWidget(view.note);

    answerRow->addLayout(answerColumn, 1);
    column->addLayout(answerRow);
    return view;
}

void MeetingChatDock::updateTurn(TurnView& view, const Turn& turn, std::uint64_t edits, bool last) {
    const bool streamingThis = last && chat_.streaming();
    const bool hasAnswer = !turn.answer.empty();
    if (hasAnswer) view.answer->setAnswer(turn.answer, edits);
    view.answer->setVisible(hasAnswer);
    view.thinking->setVisible(!hasAnswer && streamingThis);
    view.actions->setVisible(hasAnswer && !streamingThis);
    // A reply that ended without a word and without a reason (a web page
    // where the answer stream should be, a stream cut before its first
    // event) would leave the question hanging under an empty answer.
    const bool unanswered = !hasAnswer && !streamingThis && !turn.note;
    view.note->setVisible(turn.note || unanswered);
    if (turn.note) view.noteText->setText(chatText(*turn.note));
    else if (unanswered) view.noteText->setText(QStringLiteral("Vellumox AI sent no answer. Try again."));
}

void MeetingChatDock::updateComposer() {
    const bool streaming = chat_.streaming();
    field_->setEnabled(!streaming);
    field_->setPlaceholderText(chat_.turns().empty() ? QStringLiteral("Ask about this meeting\u2026")
                                                     : QStringLiteral("Ask a follow-up\u2026"));
    stop_->setVisible(streaming);
    send_->setVisible(!streaming);
    send_->setEnabled(!field_->toPlainText().trimmed().isEmpty());
}

void MeetingChatDock::fitList() {
    // Measured at the width it shows at: resizing the list to measure it
    // would lay out its answers again at another width, and back.
    const int width = scroll_->viewport()->width();
    const int content =
        list_->hasHeightForWidth() && width > 0 ? list_->heightForWidth(width) : list_->sizeHint().height();
    const int tallest = std::min(kListMaxHeight, std::max(0, content));
    const int least = std::min(tallest, kListMinHeight);
    const int wanted = listShare_ ? std::clamp(*listShare_, least, tallest) : tallest;
    scroll_->setMinimumHeight(least);
    scroll_->setMaximumHeight(tallest);
    static_cast<TurnList*>(scroll_)->setWanted(wanted);
}

void MeetingChatDock::setListShare(std::optional<int> height) {
    if (height == listShare_) return;
    listShare_ = height;
    fitList();
}

void MeetingChatDock::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Studio::soft.resolve(this)); }

void MeetingChatDock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Wrapped answers change height with the width.
    fitList();
}

void MeetingChatDock::followEnd() {
    followingEnd_ = true;
    // Once per pass of the event loop, however many updates it brought.
    if (followPending_) return;
    followPending_ = true;
    QTimer::singleShot(0, scroll_, [this, bar = scroll_->verticalScrollBar()] {
        followPending_ = false;
        bar->setValue(bar->maximum());
    });
}

AnswerText* MeetingChatDock::answerView(std::size_t i) const { return i < turns_.size() ? turns_[i].answer : nullptr; }
StudioButton* MeetingChatDock::addButton(std::size_t i) const { return i < turns_.size() ? turns_[i].add : nullptr; }
StudioButton* MeetingChatDock::copyButton(std::size_t i) const { return i < turns_.size() ? turns_[i].copy : nullptr; }
QLabel* MeetingChatDock::noteLabel(std::size_t i) const { return i < turns_.size() ? turns_[i].noteText : nullptr; }
QWidget* MeetingChatDock::thinkingRow(std::size_t i) const { return i < turns_.size() ? turns_[i].thinking : nullptr; }

}  // namespace vd::app::workspace
