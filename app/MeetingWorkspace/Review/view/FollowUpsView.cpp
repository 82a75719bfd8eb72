/*
 * Shows the follow-ups found in a meeting's notes above an assistant panel and a footer for
 * approving or skipping them together. The fixed parts are built once in the constructor; sync
 * then runs on each change of the model, updates the panel and rebuilds the entries only if the
 * data they are drawn from differs. Pending markers become cards and approved ones become short
 * rows. Every button calls the model and changes no widget itself, so what it did comes back
 * through the model's changed signal and sync. The view and the panel's callbacks hold on to the
 * model, which must outlive them.
 */
#include "app/MeetingWorkspace/Review/view/FollowUpsView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Review/ReviewModel.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewViewKit.hpp"

namespace vd::app::workspace {

using review::qs;
using review::styledLabel;

namespace {

// A rounded box filled and edged in the design colours, or a dashed edge.
class FollowUpBox : public QWidget {
public:
    FollowUpBox(std::optional<AdaptiveColor> fill, std::optional<AdaptiveColor> edge, double radius,
                bool dashedEdge = false, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), edge_(edge), radius_(radius), dashed_(dashedEdge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (edge_) {
            QPen pen(edge_->resolve(this), 1);
            // Dash lengths are in pen widths, so with a pen 1 wide this draws 4 and leaves 3.
            if (dashed_) pen.setDashPattern({4, 3});
            p.setPen(pen);
        } else {
            // Needed for a box without an edge, because a new painter draws with a solid black
            // pen.
            p.setPen(Qt::NoPen);
        }
        p.setBrush(fill_ ? QBrush(fill_->resolve(this)) : Qt::NoBrush);
        p.drawRoundedRect(box, radius_, radius_);
    }

private:
    std::optional<AdaptiveColor> fill_;
    std::optional<AdaptiveColor> edge_;
    double radius_;
    bool dashed_;
};

bool isTask(const MeetingMarker& m) { return m.kind == MeetingMarker::Kind::task; }

}  // namespace

// Wires the panel to the model. The values copied here are only the starting point, as sync
// refreshes the agenda and both flags later, while the callbacks ask the model afresh each time.
MeetingAssistantPanel::Inputs reviewPanelInputs(ReviewModel& model, AIBlockNotice::Services notice) {
    MeetingAssistantPanel::Inputs in;
    in.controller = &model.assistant();
    if (const auto& a = model.page().pushedAgenda) in.agenda = MeetingAssistantPanel::Agenda{a->projectId, a->agendaId};
    in.canSummarizeLocal = model.canSummarizeLocal();
    in.connected = model.page().connected;
    // A pointer for the lambdas to copy; they outlive this call and use the model directly.
    auto* m = &model;
    in.onScan = [m] {
        // The agenda is read at the click, so one pushed after the panel was built is used.
        // Without an agenda this and the three callbacks for suggestions and edited drafts do
        // nothing.
        if (const auto& a = m->page().pushedAgenda) m->assistant().scan(a->projectId, a->agendaId);
    };
    in.onSummarizeLocal = [m] { m->summarizeLocal(); };
    in.onAccept = [m](const meetings::Suggestion& s) {
        if (const auto& a = m->page().pushedAgenda) m->assistant().accept(s, a->projectId, a->agendaId);
    };
    in.onDismiss = [m](const meetings::Suggestion& s) {
        if (const auto& a = m->page().pushedAgenda) m->assistant().dismiss(s, a->projectId, a->agendaId);
    };
    in.onCreateEdited = [m](const WorkItemDraft& d) {
        if (const auto& a = m->page().pushedAgenda) m->assistant().accept(d, a->projectId, a->agendaId);
    };
    // Local to-dos need no agenda, so these two work before one has been pushed.
    in.onAddTodo = [m](const LocalTodo& t) { m->assistant().addTodo(t); };
    in.onDismissTodo = [m](const LocalTodo& t) { m->assistant().markLocalTodo(t.id, LocalTodo::State::dismissed); };
    in.notice = std::move(notice);
    return in;
}

FollowUpsView::FollowUpsView(ReviewModel& model, AIBlockNotice::Services notice, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* section = new QWidget(this);
    auto* sectionLayout = new QVBoxLayout(section);
    sectionLayout->setContentsMargins(16, 8, 16, 8);
    sectionLayout->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(styledLabel("Follow-ups", 14.5, Studio::Weight::semibold, Studio::ink, false, section));
    header->addStretch(1);
    summary_ = styledLabel({}, 12.5, Studio::Weight::regular, Studio::muted, false, section);
    header->addWidget(summary_);
    sectionLayout->addLayout(header);
    // Made before the entries layout but added below it; rebuildEntries shows it only while there
    // is nothing to approve.
    hint_ = styledLabel(
        "Start a line of your notes with \u201CTask:\u201D or \u201CDecision:\u201D. They wait here for "
        "review, then go to a board when the meeting is saved to Vellumox.",
        13, Studio::Weight::regular, Studio::muted, true, section);
    // Empty for now: the sync at the end of the constructor fills it through rebuildEntries.
    entries_ = new QVBoxLayout();
    entries_->setSpacing(8);
    sectionLayout->addLayout(entries_);
    sectionLayout->addWidget(hint_);
    column->addWidget(section);

    panel_ = new MeetingAssistantPanel(reviewPanelInputs(model_, std::move(notice)), this);
    column->addWidget(panel_);
    column->addStretch(1);

    // Built once and shown or hidden as a whole, since its buttons act on the model's markers and
    // not on one entry.
    footer_ = new QWidget(this);
    auto* footerLayout = new QVBoxLayout(footer_);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    footerLayout->addWidget(review::divider(0, 0, footer_));
    auto* footerBody = new QVBoxLayout();
    footerBody->setContentsMargins(16, 12, 16, 12);
    footerBody->setSpacing(8);
    footerBody->addWidget(styledLabel("Approved items are sent when you save the meeting to Vellumox.", 12,
                                      Studio::Weight::regular, Studio::muted, true, footer_));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* approveReady = new StudioButton(StudioButton::Kind::accent, 38, "Approve ready items", footer_);
    approveReady->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* skipAll = new StudioButton(StudioButton::Kind::outline, 38, "Skip all", footer_);
    connect(approveReady, &QAbstractButton::clicked, this, [this] { model_.approveReady(); });
    connect(skipAll, &QAbstractButton::clicked, this, [this] { model_.skipAll(); });
    buttons->addWidget(approveReady, 1);
    buttons->addWidget(skipAll);
    footerBody->addLayout(buttons);
    footerLayout->addLayout(footerBody);
    approveReady_ = approveReady;
    skipAll_ = skipAll;
    column->addWidget(footer_);

    connect(&model_, &ViewModel::changed, this, &FollowUpsView::sync);
    // The signal reports only later changes, so the first fill is asked for here, after all the
    // parts it touches exist.
    sync();
}

void FollowUpsView::sync() {
    const auto& page = model_.page();
    // The panel is updated on every change, ahead of the comparison below, because its inputs
    // aren't part of the entries.
    panel_->setVisible(page.pushedAgenda.has_value());
    if (const auto& a = page.pushedAgenda) panel_->setAgenda(MeetingAssistantPanel::Agenda{a->projectId, a->agendaId});
    else panel_->setAgenda(std::nullopt);
    panel_->setCanSummarizeLocal(model_.canSummarizeLocal());
    panel_->setConnected(page.connected);

    // A text fingerprint of what the entries are drawn from; anything new an entry shows must be
    // added here or it will go stale. The text being edited is left out on purpose of the design:
    // with it, each key typed could replace the field and lose the cursor.
    nlohmann::json state = {{"markers", model_.markers()},
                            {"editing", model_.editingMarkerId().value_or("")},
                            {"errors", model_.sendErrors()},
                            {"project", page.destinationProjectId.value_or("")},
                            {"times", page.markerTimes}};
    nlohmann::json boards = nlohmann::json::array();
    // Each board becomes a pair such as ["b1","Design"]. Both parts count, so a renamed board also
    // redraws the chips that show its title.
    for (const auto& b : model_.assistant().reference().boards) boards.push_back({b.id, b.title});
    state["boards"] = boards;
    auto built = state.dump();
    // Keeps the present widgets, and with them the focus and the cursor in an open edit field.
    if (built == builtFrom_) return;
    builtFrom_ = std::move(built);
    rebuildEntries();
}

void FollowUpsView::rebuildEntries() {
    // The old entries go once the event that changed the review is over:
    // it may come from one of their own buttons or fields.
    while (auto* child = entries_->takeAt(0)) {
        if (auto* widget = child->widget()) {
            // Hidden at once, because the widget is out of the layout but lives on until the event
            // loop deletes it.
            widget->hide();
            widget->deleteLater();
        }
        // The layout gives up an item once it is taken, so it is freed here. That doesn't delete
        // the widget it held.
        delete child;
    }
    // These point at widgets now due for deletion, so they are cleared before the new entries are
    // made.
    entryById_.clear();
    editField_ = nullptr;

    const auto summary = followUpsSummary(model_.markers());
    summary_->setText(summary.value_or(QString()));
    summary_->setVisible(summary.has_value());
    for (const auto& error : model_.sendErrors()) {
        auto* line = styledLabel("\u26A0 " + qs(error), 12, Studio::Weight::regular, Studio::warnInk, true);
        line->setObjectName("sendError");
        // Created without a parent; adding it to the layout gives it one, and the same goes for
        // the entries below.
        entries_->addWidget(line);
    }
    const auto approvableList = model_.approvableMarkers();
    hint_->setVisible(approvableList.empty());
    for (const auto& m : approvableList) {
        // Approved and pending markers stay mixed in the model's order, so approving one changes
        // its look but not its place.
        auto* entry = m.approved ? approvedRow(m) : pendingCard(m);
        entryById_[m.id] = entry;
        entries_->addWidget(entry);
    }
    // The footer is for pending markers only: with three approved and none pending it is hidden,
    // though the three rows remain.
    footer_->setVisible(!model_.pendingMarkers().empty());
}

// Builds the card of a marker awaiting a decision. The lambdas copy the marker, since the
// reference passed in needn't last until a click.
QWidget* FollowUpsView::pendingCard(const MeetingMarker& m) {
    auto* card = new FollowUpBox(Studio::surface, Studio::hairline, 12);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    const bool task = isTask(m);
    auto* pill =
        new StudioPill(task ? "Follow-up" : "Decision", task ? StudioPill::Tone::accent : StudioPill::Tone::gold, card);
    header->addWidget(pill);
    auto* origin = new QLabel(qs(model_.originText(m)), card);
    origin->setObjectName("origin");
    origin->setFont(Studio::mono(11));
    header->addWidget(origin);
    header->addStretch(1);
    layout->addLayout(header);

    // An optional compared with a plain id: when nothing is being edited this is false for every
    // marker.
    const bool editing = model_.editingMarkerId() == m.id;
    if (editing) {
        editField_ = new QLineEdit(qs(model_.editingText()), card);
        editField_->setFont(Studio::font(13.5));
        // The textEdited signal fires for the user's typing only, not for text set by code. Each
        // change goes to the model, so the text isn't lost if the card is rebuilt.
        connect(editField_, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_.setEditingText(text.toStdString()); });
        connect(editField_, &QLineEdit::returnPressed, this, [this, m] { model_.commitMarkerEdit(m); });
        layout->addWidget(editField_);
    } else {
        auto* title = styledLabel(qs(m.text), 14, Studio::Weight::semibold, Studio::ink, true, card);
        title->setObjectName("title");
        layout->addWidget(title);
    }
    const bool withProject = model_.page().destinationProjectId.has_value();
    // A board belongs to the chosen project, so the chip needs a task and a destination project; a
    // decision never gets one.
    if (task && withProject) layout->addWidget(boardChip(m));

    auto* actions = new QHBoxLayout();
    actions->setSpacing(6);
    auto* approve = new StudioButton(StudioButton::Kind::accent, 30, "Approve", card);
    connect(approve, &QAbstractButton::clicked, this, [this, m] { model_.setApproved(m, true); });
    actions->addWidget(approve);
    StudioButton* second = nullptr;
    // The second button has three forms. While editing it is Save, which commits just as Return
    // does. A task in a meeting with a project opens the full fields. A decision, or a task
    // without a project, is edited as text in the card.
    if (editing) {
        second = new StudioButton(StudioButton::Kind::outline, 30, "Save", card);
        connect(second, &QAbstractButton::clicked, this, [this, m] { model_.commitMarkerEdit(m); });
    } else if (task && withProject) {
        second = new StudioButton(StudioButton::Kind::outline, 30, "Edit", card);
        second->setToolTip("Set the board, assignee, status, priority, dates and tags");
        connect(second, &QAbstractButton::clicked, this, [this, m] { model_.editMarkerFields(m); });
    } else {
        second = new StudioButton(StudioButton::Kind::outline, 30, "Edit", card);
        second->setToolTip(task ? "Save this meeting to a project to set the rest of the fields" : "Rename");
        connect(second, &QAbstractButton::clicked, this, [this, m] { model_.startEditing(m); });
    }
    actions->addWidget(second);
    auto* skip = new StudioButton(StudioButton::Kind::quiet, 30, "Skip", card);
    connect(skip, &QAbstractButton::clicked, this, [this, m] { model_.remove(m); });
    actions->addWidget(skip);
    actions->addStretch(1);
    layout->addLayout(actions);
    return card;
}

// Shows the title of the marker's board, or a dashed "Choose a board". The dashed form covers
// three cases: no fields, no board id, and an id that isn't among the known boards.
QWidget* FollowUpsView::boardChip(const MeetingMarker& m) {
    std::optional<std::string> board;
    if (m.fields && m.fields->boardId) {
        for (const auto& b : model_.assistant().reference().boards)
            if (b.id == *m.fields->boardId) {
                board = b.title;
                break;
            }
    }
    auto* chip = board ? new FollowUpBox(Studio::soft, Studio::hairline, 8)
                       : new FollowUpBox(std::nullopt, Studio::dashed, 8, true);
    chip->setFixedHeight(28);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(9, 0, 9, 0);
    auto* label = styledLabel(board ? qs(*board) : QString("Choose a board"), 12.5, Studio::Weight::regular,
                              board ? Studio::ink : Studio::muted, false, chip);
    label->setObjectName("board");
    layout->addWidget(label);
    // The holder and its stretch keep the chip as wide as its text; put straight into the card's
    // column it would span the card.
    auto* holder = new QWidget();
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(chip);
    row->addStretch(1);
    chip->setParent(holder);
    return holder;
}

// Builds the one-line row of an approved marker. Its text doesn't wrap, as the height is fixed at
// 36.
QWidget* FollowUpsView::approvedRow(const MeetingMarker& m) {
    auto* row = new FollowUpBox(Studio::soft, std::nullopt, 10);
    row->setFixedHeight(36);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(10);
    // A radius of 8 on a side of 16 makes the box a circle.
    auto* dot = new FollowUpBox(Studio::successDot, std::nullopt, 8, false, row);
    dot->setFixedSize(16, 16);
    auto* dotLayout = new QHBoxLayout(dot);
    dotLayout->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel(QStringLiteral("\u2713"), dot);
    check->setFont(Studio::font(8, Studio::Weight::heavy));
    check->setAlignment(Qt::AlignCenter);
    QPalette white = check->palette();
    // QLabel draws its text in the WindowText colour, so this alone turns the check mark white.
    white.setColor(QPalette::WindowText, Qt::white);
    check->setPalette(white);
    dotLayout->addWidget(check);
    layout->addWidget(dot);
    auto* text = styledLabel(qs(m.text) + (m.sent ? " \u00B7 filed" : " \u00B7 approved"), 13, Studio::Weight::regular,
                             Studio::ink2, false, row);
    text->setObjectName("title");
    layout->addWidget(text, 1);
    // Undo is offered only until the marker is sent; a row marked "filed" has no button.
    if (!m.sent) {
        auto* undo = new StudioButton(StudioButton::Kind::quiet, 24, "Undo", row);
        connect(undo, &QAbstractButton::clicked, this, [this, m] { model_.setApproved(m, false); });
        layout->addWidget(undo);
    }
    return row;
}

// Finds entries of the latest rebuild only; old ones awaiting deletion have left the map. Don't
// keep the result, as the next rebuild deletes the widget.
QWidget* FollowUpsView::entryFor(const std::string& id) const {
    const auto it = entryById_.find(id);
    return it == entryById_.end() ? nullptr : it->second;
}

QAbstractButton* FollowUpsView::buttonOf(const std::string& id, const QString& caption) const {
    auto* entry = entryFor(id);
    if (!entry) return nullptr;
    // Searches nested children too and compares the caption exactly. "Undo" on a pending card
    // gives null, and so does "Edit" while that card shows "Save".
    for (auto* button : entry->findChildren<QAbstractButton*>())
        if (button->text() == caption) return button;
    return nullptr;
}

}  // namespace vd::app::workspace
