/*
 * Shows the AI review of a meeting and passes the user's clicks on. The panel holds no review
 * data: each change signal from the controller makes it throw away its content and build it again
 * from the controller's state and its own inputs, then open, refresh or close the edit dialog to
 * match. With an agenda it lists the summary, key points and pending suggestions; without one it
 * shows the local summary and to-dos. Clicks go out through the callbacks in the inputs, except
 * that starting or cancelling an edit sets the draft on the controller directly.
 */
#include "app/MeetingWorkspace/Assistant/view/MeetingAssistantPanel.hpp"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Assistant/view/AssistantViewKit.hpp"
#include "app/MeetingWorkspace/Assistant/view/WorkItemEditCard.hpp"

namespace vd::app::workspace {
namespace {

QLabel* sectionLabel(const QString& value, QWidget* parent) {
    auto* label = tokenLabel(value, reviewFont(parent, 10, QFont::DemiBold), Studio::muted, parent, true);
    QFont font = label->font();
    // The spacing goes on a copy of the label's font, which has to be set back to take effect.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(font);
    return label;
}

QPushButton* smallButton(const QString& symbol, const QString& caption, const QString& tip, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    if (!symbol.isEmpty())
        button->setIcon(
            QIcon(symbolPixmap(symbol, 11, Studio::Weight::semibold, parent->palette().color(QPalette::ButtonText))));
    button->setToolTip(tip);
    // A button with only an icon has no caption to read out, so its tip becomes the accessible
    // name.
    button->setAccessibleName(caption.isEmpty() ? tip : caption);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Returns the block and hands its layout back through COLUMN. The caller still has to add the
// block to a layout of its own; PARENT owns it in the meantime.
QWidget* section(QWidget* parent, QVBoxLayout*& column, int spacing) {
    auto* block = new QWidget(parent);
    column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return block;
}

// Dims a card and everything on it while its request runs.
void dim(QWidget* card, bool busy) {
    // Nothing lifts the effect again: a card lives until the next rebuild, which makes a new one
    // from the controller's current busy set.
    if (!busy) return;
    auto* effect = new QGraphicsOpacityEffect(card);
    effect->setOpacity(0.5);
    card->setGraphicsEffect(effect);
}

}  // namespace

MeetingAssistantPanel::MeetingAssistantPanel(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAccessibleName(QStringLiteral("AI Review"));
    // The controller must not be null, as it is used here and in every rebuild without a check.
    // Rebuilding comes first and the editor second, but neither depends on the other's result.
    connect(inputs_.controller, &ViewModel::changed, this, [this] {
        rebuild();
        syncEditor();
    });
    // The signal reports only later changes, so the state the controller already has is drawn
    // here; a draft already being edited opens its dialog at once.
    rebuild();
    syncEditor();
}

MeetingAssistantPanel::~MeetingAssistantPanel() {
    if (editDialog_) editDialog_->deleteLater();
}

void MeetingAssistantPanel::setAgenda(std::optional<Agenda> agenda) {
    // An equal value returns early, which spares the cards on screen a needless rebuild. The
    // editor is left alone because the draft being edited lives in the controller, not in these
    // inputs.
    if (agenda == inputs_.agenda) return;
    inputs_.agenda = std::move(agenda);
    rebuild();
}

void MeetingAssistantPanel::setCanSummarizeLocal(bool can) {
    if (can == inputs_.canSummarizeLocal) return;
    inputs_.canSummarizeLocal = can;
    rebuild();
}

void MeetingAssistantPanel::setConnected(bool connected) {
    if (connected == inputs_.connected) return;
    inputs_.connected = connected;
    rebuild();
}

MeetingAssistantPanel::Meta MeetingAssistantPanel::meta(const std::string& kind) {
    // The system purple of both looks.
    constexpr AdaptiveColor purple = DadezTheme::adaptive(0xBF5AF2, 0xAF52DE);
    if (kind == "ticket") return {"ticket", "NEW TICKET", "Create", purple};
    if (kind == "update") return {"pencil", "LEGACY TASK UPDATE", "Review", DadezTheme::amber};
    if (kind == "ticket_update") return {"pencil", "TICKET UPDATE", "Apply", DadezTheme::amber};
    // Also the answer for any kind not named above, so an unknown kind shows as a board item and
    // not as an empty card.
    return {"checklist", "BOARD ITEM", "Choose board", DadezTheme::brand};
}

// Lists the new values an update would set, using the names ready for display. With only a status
// of Done and an owner of Sam it gives "status → Done · owner → Sam". Without display data, or
// with none of the five values, the result is empty and the card leaves the line out.
QString MeetingAssistantPanel::changeLine(const Suggestion& suggestion) {
    const auto& display = suggestion.payload.display;
    if (!display) return {};
    QStringList parts;
    const auto add = [&](const char* label, const std::optional<std::string>& value) {
        if (value) parts << QString::fromUtf8(label) + qText(*value);
    };
    add("status \u2192 ", display->statusName);
    add("priority \u2192 ", display->priorityName);
    add("owner \u2192 ", display->assigneeName);
    add("due \u2192 ", display->dueDate);
    add("category \u2192 ", display->categoryName);
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Turns the ids in the payload into names through the project's reference. A ticket gets four
// chips, which FlowChips sets in rows of 2 and 2; other kinds get a due date as a fifth, in rows
// of 2, 2 and 1. The order here is the order on screen.
std::vector<FlowChips::Chip> MeetingAssistantPanel::fieldChips(const Suggestion& suggestion,
                                                               const meetings::ProjectReference& reference) {
    using Ref = meetings::ProjectReference;
    const auto& p = suggestion.payload;
    const bool ticket = suggestion.kind == "ticket";
    const auto or_ = [](const std::optional<std::string>& name, const char* fallback) {
        return name ? qText(*name) : QString::fromUtf8(fallback);
    };
    std::vector<FlowChips::Chip> chips;
    // When a lookup gives no name, the chip shows the fallback words instead of a raw id.
    chips.push_back({"person", or_(reference.memberName(p.assigneeUserId), "Unassigned")});
    if (ticket) {
        chips.push_back({"folder", or_(Ref::name(p.categoryId, reference.ticketCategories), "Default category")});
    } else {
        chips.push_back({"tag", or_(Ref::name(p.taskTypeId, reference.taskTypes), "Default type")});
    }
    // Tickets and tasks have separate status and priority lists, so the id must be looked up in
    // the list of its own kind.
    chips.push_back(
        {"circle.dashed",
         or_(Ref::name(p.statusId, ticket ? reference.ticketStatuses : reference.taskStatuses), "Default status")});
    chips.push_back(
        {"flag", or_(Ref::name(p.priorityId, ticket ? reference.ticketPriorities : reference.taskPriorities),
                     "Default priority")});
    if (!ticket) {
        QString due = QStringLiteral("No due date");
        // The words "No due date" stay when the text is absent, empty or not readable by parseDay.
        // Otherwise the year is dropped and the month name follows the user's locale: the fourth
        // of March reads "Mar 4" in English.
        if (p.dueDate && !p.dueDate->empty()) {
            if (const auto day = parseDay(*p.dueDate)) {
                const std::chrono::year_month_day ymd(*day);
                const QDate date(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
                due = QLocale().toString(date, QStringLiteral("MMM d"));
            }
        }
        chips.push_back({"calendar", due});
    }
    return chips;
}

// Replaces the whole content on each call, so no widget has to be updated in place. The helpers
// called below parent their widgets to content_, which is why the new one must be in place before
// any of them runs.
void MeetingAssistantPanel::rebuild() {
    // The old content may hold the button being clicked: it goes later.
    if (content_) {
        // Deletion waits for the event loop, and a hidden widget takes no room in a layout;
        // without this the old and new content would share the panel until then.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addWidget(header());

    const auto& c = *inputs_.controller;
    // Only one notice is shown: a refusal takes the place of the plain error text, as it can also
    // offer the button that leads to a remedy.
    if (c.block()) {
        column->addWidget(new AIBlockNotice(*c.block(), inputs_.notice, content_));
    } else if (c.error()) {
        column->addWidget(symbolLabel("exclamationmark.triangle.fill", qText(*c.error()), 11,
                                      DadezTheme::amber.resolve(this), true, content_));
    }

    // The agenda alone decides which kind of review is drawn, so results the controller holds for
    // the other kind stay out of view.
    if (inputs_.agenda) {
        addSummary(column, c.summary());
        if (!c.keyPoints().empty()) {
            QVBoxLayout* points = nullptr;
            auto* block = section(content_, points, 5);
            points->addWidget(sectionLabel(QStringLiteral("KEY POINTS"), block));
            QColor green(0x34, 0xC7, 0x59);
            green.setAlphaF(0.85);
            for (const auto& point : c.keyPoints())
                points->addWidget(symbolLabel("checkmark.circle.fill", qText(point), 11.5,
                                              palette().color(QPalette::WindowText), true, block));
            column->addWidget(block);
        }
        QVBoxLayout* list = nullptr;
        auto* block = section(content_, list, 7);
        list->addWidget(sectionLabel(QStringLiteral("SUGGESTIONS"), block));
        int shown = 0;
        for (const auto& suggestion : c.suggestions()) {
            // Suggestions already dealt with stay in the controller's list but get no card. The
            // count covers the cards made, so three suggestions with none pending still bring up
            // the message below.
            if (suggestion.status != "pending") continue;
            list->addWidget(suggestionCard(suggestion));
            ++shown;
        }
        // The wording depends on loaded(): one tells the user that nothing came of the review, the
        // other invites them to run it.
        if (shown == 0)
            list->addWidget(tokenLabel(c.loaded()
                                           ? QStringLiteral("No suggestions right now \u2014 take notes, then re-run "
                                                            "the review.")
                                           : QStringLiteral("Review the conversation for board items and to-dos."),
                                       reviewFont(block, 11.5), Studio::muted, block, true));
        column->addWidget(block);
    } else {
        addLocalSection(column);
    }
    column->addStretch(1);
    // A child created under a visible parent starts hidden. Showing it here puts the new content
    // up in the same pass that hid the old.
    content_->show();
}

QWidget* MeetingAssistantPanel::header() {
    const auto& c = *inputs_.controller;
    auto* row = new QWidget(content_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(
        tokenLabel(QStringLiteral("AI Review"), reviewFont(row, 13, QFont::DemiBold), Studio::ink, row, true));
    layout->addStretch(1);
    const bool agenda = inputs_.agenda.has_value();
    // The button needs a connection and something to review: either an agenda, or local material
    // that can be summarized.
    if (inputs_.connected && (agenda || inputs_.canSummarizeLocal)) {
        const bool running = agenda ? c.scanning() : c.localScanning();
        const bool loaded = agenda ? c.loaded() : c.localLoaded();
        // Running is tested before loaded, so a second review reads "Reviewing…" and not "Re-run"
        // while it is under way.
        const QString caption = running  ? QStringLiteral("Reviewing…")
                                : loaded ? QStringLiteral("Re-run")
                                         : QStringLiteral("AI Review");
        if (running) layout->addWidget(new Spinner(row, 12));
        auto* button = new DadezPrimaryButton(caption, row);
        button->setObjectName(QStringLiteral("reviewButton"));
        button->setAccessibleName(caption);
        button->setEnabled(!running);
        // AGENDA is captured as it was when the button was drawn. setAgenda rebuilds the header
        // whenever the agenda changes, which keeps the captured value in step with the section
        // shown below.
        connect(button, &QAbstractButton::clicked, this, [this, agenda] {
            const auto& action = agenda ? inputs_.onScan : inputs_.onSummarizeLocal;
            if (action) action();
        });
        layout->addWidget(button);
    }
    return row;
}

void MeetingAssistantPanel::addSummary(QVBoxLayout* into, const std::string& summary) {
    // An empty summary adds nothing at all, not even the heading.
    if (summary.empty()) return;
    QVBoxLayout* column = nullptr;
    auto* block = section(content_, column, 5);
    column->addWidget(sectionLabel(QStringLiteral("SUMMARY"), block));
    column->addWidget(tokenLabel(qText(summary), reviewFont(block, 12), Studio::ink, block, true));
    into->addWidget(block);
}

QWidget* MeetingAssistantPanel::suggestionCard(const Suggestion& s) {
    const auto& c = *inputs_.controller;
    const Meta m = meta(s.kind);
    // The busy set holds ids, so only the card whose own request is in flight is disabled and
    // dimmed; the others can still be used.
    const bool busy = c.busy().count(s.id) > 0;
    // A suggestion that cannot be turned into a draft gets neither the field chips nor the Edit
    // button, though it can still be accepted or dismissed.
    const bool draftable = WorkItemDraft::fromSuggestion(s).has_value();
    QVBoxLayout* column = nullptr;
    auto* card = section(content_, column, 6);
    card->setObjectName(QStringLiteral("suggestionCard"));
    column->setContentsMargins(10, 10, 10, 10);
    // The selector names the card itself, so the labels and buttons on it do not pick up the
    // background and rounded corners.
    card->setStyleSheet(QStringLiteral("#suggestionCard { background: rgba(255,255,255,8); border-radius: 9px; }"));
    column->addWidget(symbolLabel(m.symbol, m.badge, 9, m.color.resolve(this), false, card));
    column->addWidget(tokenLabel(qText(MeetingAssistantController::titleOf(s)), reviewFont(card, 12, QFont::Medium),
                                 Studio::ink, card, true));
    if (s.payload.description && !s.payload.description->empty()) {
        auto* description = tokenLabel(qText(*s.payload.description), reviewFont(card, 11), Studio::muted, card, true);
        // Cuts a long description off after about three lines: with a line spacing of 14 pixels
        // the label is at most 42 high.
        description->setMaximumHeight(description->fontMetrics().lineSpacing() * 3);
        column->addWidget(description);
    }
    if (const auto change = changeLine(s); !change.isEmpty())
        column->addWidget(tokenLabel(change, reviewFont(card, 11), Studio::muted, card, true));
    if (draftable) column->addWidget(new FlowChips(fieldChips(s, c.reference()), card));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* dismiss = smallButton("xmark", QString(), QStringLiteral("Dismiss"), card);
    // The suggestion is captured by value. The parameter refers to an element of the controller's
    // list, which may have been replaced before the click arrives.
    connect(dismiss, &QPushButton::clicked, this, [this, s] {
        if (inputs_.onDismiss) inputs_.onDismiss(s);
    });
    dismiss->setEnabled(!busy);
    buttons->addWidget(dismiss);
    if (draftable) {
        auto* edit = smallButton("slider.horizontal.3", QStringLiteral("Edit"),
                                 QStringLiteral("Set the assignee, type, status, priority and due date"), card);
        edit->setEnabled(!busy);
        // Sets the draft on the controller and opens nothing itself; the dialog comes from
        // syncEditor when the controller reports the change.
        connect(edit, &QPushButton::clicked, this,
                [this, s] { inputs_.controller->setEditing(WorkItemDraft::fromSuggestion(s)); });
        buttons->addWidget(edit);
    }
    auto* accept = new DadezPrimaryButton(m.accept, card);
    accept->setAccessibleName(m.accept);
    accept->setEnabled(!busy);
    // Accept hands over the suggestion as it was when this card was drawn. What the click leads to
    // is up to the callback, whatever the caption from meta says.
    connect(accept, &QAbstractButton::clicked, this, [this, s] {
        if (inputs_.onAccept) inputs_.onAccept(s);
    });
    buttons->addWidget(accept);
    column->addLayout(buttons);
    dim(card, busy);
    return card;
}

// Makes the box but does not place it: the caller adds the result to its layout, while content_
// owns it from the start.
QWidget* MeetingAssistantPanel::box(const QString& symbol, const QString& title, double titleSize,
                                    const QString& body) {
    QVBoxLayout* column = nullptr;
    auto* block = section(content_, column, 6);
    block->setObjectName(QStringLiteral("noteBox"));
    column->setContentsMargins(12, 12, 12, 12);
    block->setStyleSheet(QStringLiteral("#noteBox { background: rgba(255,255,255,8); border-radius: 10px; }"));
    column->addWidget(symbolLabel(symbol, title, titleSize, palette().color(QPalette::WindowText), true, block));
    column->addWidget(tokenLabel(body, reviewFont(block, 11), Studio::muted, block, true));
    return block;
}

void MeetingAssistantPanel::addLocalSection(QVBoxLayout* into) {
    const auto& c = *inputs_.controller;
    // Offline the sign-in box is the whole section, and the local summary and to-dos are not drawn
    // until setConnected brings a rebuild.
    if (!inputs_.connected) {
        into->addWidget(box("wifi.slash", QStringLiteral("Sign in to Vellumox for AI review"), 12,
                            QStringLiteral("The summary and to-dos are generated by Vellumox. Your recording, "
                                           "transcript, and notes stay on this computer \u2014 reconnect any time to "
                                           "run it.")));
        return;
    }
    addSummary(into, c.localSummary());
    QVBoxLayout* list = nullptr;
    auto* block = section(content_, list, 7);
    list->addWidget(sectionLabel(QStringLiteral("TO-DOS"), block));
    // Before the first local review there is no list to show, so the text explains either what a
    // review would send or that the transcript has yet to build up.
    if (!c.localLoaded()) {
        list->addWidget(
            tokenLabel(inputs_.canSummarizeLocal
                           ? QStringLiteral("AI Review sends your transcript and notes to Vellumox for a summary "
                                            "and to-dos. Audio stays on this computer until you save the "
                                            "recording.")
                           : QStringLiteral("The transcript builds here as people speak \u2014 then run an AI "
                                            "review."),
                       reviewFont(block, 11.5), Studio::muted, block, true));
    } else {
        int shown = 0;
        for (const auto& todo : c.localTodos()) {
            // Dismissed to-dos vanish, while added ones keep their card as a record. With one
            // open, one added and one dismissed, two cards appear; if all are dismissed, the
            // message below shows instead.
            if (todo.state == LocalTodo::State::dismissed) continue;
            list->addWidget(todoCard(todo));
            ++shown;
        }
        if (shown == 0)
            list->addWidget(tokenLabel(QStringLiteral("No to-dos from this meeting."), reviewFont(block, 11.5),
                                       Studio::muted, block, true));
    }
    into->addWidget(block);
    into->addWidget(box("folder", QStringLiteral("Add follow-ups to a board"), 11.5,
                        QStringLiteral("Pick a project above and this meeting saves there \u2014 then the review can "
                                       "turn the conversation into board items and tickets.")));
}

QWidget* MeetingAssistantPanel::todoCard(const LocalTodo& todo) {
    // To-dos and suggestions are looked up in the same busy set, each by its own id.
    const bool busy = inputs_.controller->busy().count(todo.id) > 0;
    const bool added = todo.state == LocalTodo::State::added;
    auto* card = new QWidget(content_);
    card->setObjectName(QStringLiteral("todoCard"));
    card->setStyleSheet(QStringLiteral("#todoCard { background: rgba(255,255,255,8); border-radius: 9px; }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* mark = new QLabel(card);
    // The pixmap is drawn at the panel's pixel ratio so that the mark stays sharp on dense
    // screens.
    mark->setPixmap(symbolPixmap(added ? "checkmark.circle.fill" : "circle", 12, Studio::Weight::regular,
                                 added ? QColor(0x34, 0xC7, 0x59) : palette().color(QPalette::PlaceholderText),
                                 devicePixelRatioF()));
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(tokenLabel(qText(todo.title), reviewFont(card, 12), Studio::ink, card, true), 1);
    // An added to-do carries a tag in place of its buttons, so it cannot be added a second time or
    // dismissed from this card.
    if (added) {
        auto* tag = tokenLabel(QStringLiteral("ADDED"), reviewFont(card, 8.5, QFont::Bold), Studio::ink, card, true);
        tag->setStyleSheet(QStringLiteral("color: rgba(52,199,89,217)"));
        row->addWidget(tag, 0, Qt::AlignTop);
    } else {
        auto* dismiss = smallButton("xmark", QString(), QStringLiteral("Dismiss"), card);
        dismiss->setEnabled(!busy);
        // A copy of the to-do is captured, since the controller's list may change while the card
        // is on screen.
        connect(dismiss, &QPushButton::clicked, this, [this, todo] {
            if (inputs_.onDismissTodo) inputs_.onDismissTodo(todo);
        });
        auto* add = new DadezPrimaryButton(QStringLiteral("Add"), card);
        add->setAccessibleName(QStringLiteral("Add"));
        add->setEnabled(!busy);
        connect(add, &QAbstractButton::clicked, this, [this, todo] {
            if (inputs_.onAddTodo) inputs_.onAddTodo(todo);
        });
        row->addWidget(dismiss, 0, Qt::AlignTop);
        row->addWidget(add, 0, Qt::AlignTop);
    }
    dim(card, busy);
    return card;
}

// Brings the dialog in line with the controller's draft. There are three cases: no draft closes an
// open dialog, a draft with a dialog open only refreshes the reference, and a draft without one
// opens it.
void MeetingAssistantPanel::syncEditor() {
    auto& c = *inputs_.controller;
    if (!c.editing()) {
        if (editDialog_) {
            auto* dialog = editDialog_.data();
            // The member is cleared before the dialog closes, so if closing it leads back into
            // this method, no dialog is found and it is not closed twice.
            editDialog_.clear();
            dialog->accept();
        }
        return;
    }
    if (editDialog_) {
        // Only the reference data is passed on, as it may finish loading after the card opened.
        // The draft is not handed over again, so a change elsewhere in the controller does not
        // make this method overwrite what the user has entered.
        if (auto* card = editDialog_->findChild<WorkItemEditCard*>())
            card->setReference(c.reference(), c.referenceLoading(), c.referenceError());
        return;
    }
    WorkItemEditCard::Inputs card;
    card.draft = *c.editing();
    card.reference = c.reference();
    card.referenceLoading = c.referenceLoading();
    card.referenceError = c.referenceError();
    card.subtitle = "From the AI review \u2014 change anything before it's created.";
    // Creating only passes the edited draft on. The dialog is closed by the case above, once the
    // controller no longer has a draft being edited.
    card.onCreate = [this](const WorkItemDraft& draft) {
        if (inputs_.onCreateEdited) inputs_.onCreateEdited(draft);
    };
    // Cancelling takes the same route: it clears the controller's draft and leaves the closing to
    // this method, so the dialog and the controller cannot disagree.
    card.onCancel = [this] { inputs_.controller->setEditing(std::nullopt); };
    // The card's inputs are moved into the dialog, so CARD must not be read after this call.
    editDialog_ = WorkItemEditCard::openDialog(std::move(card), this);
}

}  // namespace vd::app::workspace
