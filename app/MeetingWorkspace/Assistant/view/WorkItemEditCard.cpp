/*
 * Shows a card for editing the draft of a ticket or a board item, either as a plain widget or
 * inside a dialog of its own. The card owns the draft: controls write each edit into it, and on
 * Create the whole draft goes to the caller's callback. Choices that alter which fields or
 * captions appear queue a rebuild, which discards the variable fields and builds them again from
 * the draft and the project's reference lists. Typing takes a lighter path that refreshes just the
 * Create button and the requester hint. Reference lists may arrive after the card is built;
 * handing them in rebuilds the same fields while the draft stays as it was.
 */
#include "app/MeetingWorkspace/Assistant/view/WorkItemEditCard.hpp"

#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/DadezPrimaryButton.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Assistant/view/AssistantViewKit.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {
namespace {

using Kind = WorkItemDraft::Kind;
using meetings::RefOption;

QLabel* secondaryLabel(const QString& value, double pointSize, QWidget* parent) {
    return tokenLabel(value, reviewFont(parent, pointSize), Studio::muted, parent, true);
}

// A borderless pull-down whose caption is its current choice.
QToolButton* pullDown(const QString& caption, QWidget* parent) {
    // The menu starts empty and the caller fills it. As a child of the button it goes away with
    // it, so a rebuild that drops the button drops the menu too.
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setMenu(new QMenu(button));
    button->setAccessibleName(caption);
    return button;
}

// Converts field by field rather than through a time stamp, so no time zone can shift the day:
// 2024-03-05 in the draft becomes 5 March 2024 in the picker.
QDate qdate(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd(day);
    return QDate(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

// Inverse of qdate(). The date must be valid, since the parts of a null QDate name no calendar
// day; the picker's handler checks this before it calls here.
std::chrono::sys_days sysDay(const QDate& date) {
    return std::chrono::sys_days(std::chrono::year(date.year()) / date.month() / date.day());
}

}  // namespace

// The draft, reference, labels and callbacks are moved out of inputs here, so the body must read
// the members instead. The subtitle is not moved and is still taken from inputs below.
WorkItemEditCard::WorkItemEditCard(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      draft_(std::move(inputs.draft)),
      reference_(std::move(inputs.reference)),
      referenceLoading_(inputs.referenceLoading),
      referenceError_(std::move(inputs.referenceError)),
      createLabel_(std::move(inputs.createLabel)),
      onCreate_(std::move(inputs.onCreate)),
      onCancel_(std::move(inputs.onCancel)) {
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    const bool ticket = draft_.kind == Kind::ticket;
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* badge = new QLabel(this);
    badge->setFixedSize(38, 38);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(symbolPixmap(ticket ? "ticket" : "checklist", 15, Studio::Weight::medium,
                                  DadezTheme::brand.resolve(this), devicePixelRatioF()));
    // HexArgb keeps the 16% alpha in the style sheet; a plain name() would drop it and paint the
    // badge solid. The radius of 19 is half the 38-pixel side, which makes the square a circle.
    QColor ring = DadezTheme::fill.resolve(this);
    ring.setAlphaF(0.16);
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 19px;").arg(ring.name(QColor::HexArgb)));
    header->addWidget(badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = new QLabel(QStringLiteral("New ") + (ticket ? "ticket" : "board item"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(15);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    titles->addWidget(heading);
    titles->addWidget(secondaryLabel(qText(inputs.subtitle), 11.5, this));
    header->addLayout(titles, 1);
    spinner_ = new Spinner(this);
    header->addWidget(spinner_);
    column->addLayout(header);

    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("color: %1").arg(DadezTheme::amber.resolve(this).name()));
    column->addWidget(note_);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // This is the bound fitHeight() reads back when it sizes the area; fields taller than this
    // scroll.
    scroll_->setMaximumHeight(380);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(1, 0, 1, 0);
    inner->setSpacing(12);
    title_ = new QLineEdit(qText(draft_.title), content);
    title_->setPlaceholderText(QStringLiteral("What needs doing"));
    title_->setAccessibleName(QStringLiteral("Title"));
    // textEdited fires for the user's typing and not for setText(), so filling the field from code
    // does not write back into the draft.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.title = text.toStdString();
        changed();
    });
    inner->addWidget(field(QStringLiteral("Title"), title_));
    details_ = new QPlainTextEdit(qText(draft_.details), content);
    details_->setFixedHeight(72);
    details_->setAccessibleName(QStringLiteral("Description"));
    // Stores the text without calling changed(), so an edit here does not re-evaluate whether the
    // draft may be created.
    connect(details_, &QPlainTextEdit::textChanged, this,
            [this] { draft_.details = details_->toPlainText().toStdString(); });
    inner->addWidget(field(QStringLiteral("Description"), details_));
    // Everything rebuildFields() throws away lives in this host. The title and description sit
    // outside it, so they are created once and keep their cursor, selection and undo history when
    // a menu choice or a late reference rebuilds the rest.
    fieldsHost_ = new QWidget(content);
    auto* fieldsLayout = new QVBoxLayout(fieldsHost_);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(12);
    inner->addWidget(fieldsHost_);
    inner->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel_ = cancel;
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    create_ = new DadezPrimaryButton(createCaption(draft_, createLabel_), this);
    create_->setAccessibleName(createCaption(draft_, createLabel_));
    // The draft is checked again at the click, so the callback gets a draft that passes
    // canCreate() even if the button's state were out of step.
    connect(create_, &QAbstractButton::clicked, this, [this] {
        if (canCreate(draft_) && onCreate_) onCreate_(draft_);
    });
    footer->addWidget(cancel_);
    footer->addWidget(create_);
    column->addLayout(footer);

    // Limited to the card and its children, so a card embedded in a larger window does not take
    // Escape from the rest of it. Clicking Cancel, rather than calling the callback, keeps a
    // single path for cancelling.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, cancel_, &QAbstractButton::click);
    // Must come last: it uses the spinner, the note, the scroll area, the fields host and the
    // Create button, all of which are made above.
    rebuildFields();
}

// Fits again on show because the fit done in the constructor ran before the dialog was visible,
// when there was no window to resize.
void WorkItemEditCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitHeight();
    // A dialog of its own opens with the keyboard in the title, where the
    // user starts typing, not on Cancel.
    if (title_ && qobject_cast<QDialog*>(window())) {
        // Focus that is already somewhere inside the card is left where it is.
        QWidget* focus = window()->focusWidget();
        if (!focus || !isAncestorOf(focus)) title_->setFocus(Qt::OtherFocusReason);
    }
}

void WorkItemEditCard::keyPressEvent(QKeyEvent* event) {
    // Return from a field (the description keeps it for new lines) creates
    // while the draft may be created.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The key is accepted even while Create is disabled. Passed on, it would reach QDialog,
        // which answers Return by clicking its default push button, and in a dialog an ordinary
        // QPushButton such as Cancel can become that default. Masking the keypad modifier lets the
        // keypad's Enter count as well, while Shift+Return is not treated as a create.
        if (create_->isEnabled()) create_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A ticket needs just a valid draft; a board item also needs a chosen board. So a valid board item
// with no boardId keeps Create disabled until a board is picked.
bool WorkItemEditCard::canCreate(const WorkItemDraft& draft) {
    return draft.isValid() && (draft.kind == Kind::ticket || draft.boardId.has_value());
}

// A label given by the caller wins over the kind's own wording, for both kinds.
QString WorkItemEditCard::createCaption(const WorkItemDraft& draft, const std::optional<std::string>& createLabel) {
    if (createLabel) return qText(*createLabel);
    return draft.kind == Kind::ticket ? QStringLiteral("Create ticket") : QStringLiteral("Create board item");
}

// The cases are tried in order: a problem with the requester is shown first, then the hint for an
// empty email, and last the note that an email will be sent. An empty email with a reported
// problem therefore shows the problem, not the hint.
QString WorkItemEditCard::requesterLine(const WorkItemDraft& draft) {
    if (const auto problem = draft.requesterProblem()) return qText(*problem);
    return draft.requesterEmail.empty() ? QStringLiteral("Leave blank to open it on your behalf.")
                                        : QStringLiteral("They'll get the ticket-created email.");
}

// Replaces the lists, the loading flag and the error together and redraws at once. The draft is
// not touched: what was typed or picked before the lists arrived is already stored in it, and the
// new fields are filled from it.
void WorkItemEditCard::setReference(meetings::ProjectReference reference, bool loading,
                                    std::optional<std::string> error) {
    reference_ = std::move(reference);
    referenceLoading_ = loading;
    referenceError_ = std::move(error);
    rebuildFields();
}

// Call this after any edit that can change whether the draft may be created or what the requester
// hint says. It updates existing widgets in place, so the field being typed in keeps its focus,
// which a rebuild would not allow.
void WorkItemEditCard::changed() {
    create_->setEnabled(canCreate(draft_));
    create_->setCursor(create_->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Null for a board item, which has no requester row, and during a rebuild until the new row is
    // made.
    if (requesterLine_) {
        const auto problem = draft_.requesterProblem();
        requesterLine_->setText(requesterLine(draft_));
        requesterLine_->setStyleSheet(problem ? QStringLiteral("color: %1").arg(DadezTheme::amber.resolve(this).name())
                                              : QString());
    }
}

// Use this, not rebuildFields(), from a handler of a control inside the fields host, because the
// rebuild discards that very control. The queued call is tied to the card, so it is dropped if the
// card is destroyed first.
void WorkItemEditCard::relayout() {
    // After the menu or button that asked for it has finished with its event.
    QMetaObject::invokeMethod(
        this, [this] { rebuildFields(); }, Qt::QueuedConnection);
}

// Tears down and recreates every field below the description from draft_ and reference_. No state
// may live in those widgets alone, as it would be lost here.
void WorkItemEditCard::rebuildFields() {
    spinner_->setVisible(referenceLoading_);
    note_->setVisible(referenceError_.has_value());
    note_->setText(qText(referenceError_.value_or("")));
    auto* layout = static_cast<QVBoxLayout*>(fieldsHost_->layout());
    // The label it points to is about to be deleted. Cleared first, it cannot dangle when
    // changed() runs at the end for a board item, which makes no new one.
    requesterLine_ = nullptr;
    while (auto* item = layout->takeAt(0)) {
        // The menu whose choice led here may still be on its way out.
        if (auto* widget = item->widget()) {
            // Hidden at once so the old fields do not show beside the new ones until the event
            // loop deletes them.
            widget->hide();
            widget->deleteLater();
        }
        // Deletes the layout's item, which takeAt() hands over; the widget is not owned by the
        // item and is released separately above.
        delete item;
    }
    if (draft_.kind == Kind::ticket) {
        buildTicketFields(layout);
    } else {
        buildBoardSection(layout);
    }
    // Widgets added to a parent that is already on screen start hidden, and a layout leaves hidden
    // widgets out of its size. They must be shown before fitHeight() measures, or the height would
    // come out too small.
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* widget = layout->itemAt(i)->widget()) widget->show();
    }
    fitHeight();
    changed();
}

void WorkItemEditCard::fitHeight() {
    // The scroll area takes the height its fields need, wrapped lines
    // included, up to its bound; the dialog holding the card grows or
    // shrinks with it, so nothing is cut off below Save's row.
    // Polished first: the style's fonts and margins decide the heights.
    ensurePolished();
    // Measures the content's layout, not the scroll area, whose own size hint does not follow its
    // fields. The width is what the card's margins leave: 460 - 20 - 20 = 420.
    auto* inner = scroll_->widget()->layout();
    const auto margins = layout()->contentsMargins();
    const int width = this->width() - margins.left() - margins.right();
    const int needed = inner->hasHeightForWidth() ? inner->totalHeightForWidth(width) : inner->totalSizeHint().height();
    // With no frame, content needing 300 gives a minimum of 300 and shows whole, while content
    // needing 520 gives 380 and scrolls.
    scroll_->setMinimumHeight(std::min(needed + 2 * scroll_->frameWidth(), scroll_->maximumHeight()));
    auto* dialog = qobject_cast<QDialog*>(window());
    // Before the first show there is nothing to adjust; showEvent() comes back here once the
    // dialog is up.
    if (dialog && dialog->isVisible()) dialog->adjustSize();
}

// Wraps a control under a small caption and takes it over as a child of the returned block. Only
// the visible caption is upper-cased; assistive technology gets the label as it was passed.
QWidget* WorkItemEditCard::field(const QString& label, QWidget* control) {
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = tokenLabel(label.toUpper(), reviewFont(block, 9.5), Studio::muted, block);
    QFont font = caption->font();
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    caption->setFont(font);
    column->addWidget(caption);
    column->addWidget(control);
    // A pull-down is named by its caption, the choice it shows read apart.
    if (auto* choice = qobject_cast<QToolButton*>(control); choice && choice->menu()) {
        nameChoice(choice, label);
    } else {
        control->setAccessibleDescription(label);
    }
    return block;
}

// The order of these calls is the order on screen. The queue row appears only when the project has
// assignment groups; the other rows are always there and say so themselves while their lists are
// empty.
void WorkItemEditCard::buildTicketFields(QVBoxLayout* into) {
    into->addWidget(field(QStringLiteral("Assign to"), assigneeMenu()));
    if (!reference_.assignmentGroups.empty()) into->addWidget(field(QStringLiteral("Queue"), queueMenu()));
    into->addWidget(field(QStringLiteral("Status"), optionMenu(&WorkItemDraft::statusId, reference_.ticketStatuses)));
    into->addWidget(
        field(QStringLiteral("Priority"), optionMenu(&WorkItemDraft::priorityId, reference_.ticketPriorities)));
    into->addWidget(
        field(QStringLiteral("Category"), optionMenu(&WorkItemDraft::categoryId, reference_.ticketCategories)));
    into->addWidget(field(QStringLiteral("Requester"), requesterFields()));
    into->addWidget(field(QStringLiteral("Tags"), tagField()));
}

void WorkItemEditCard::buildBoardSection(QVBoxLayout* into) {
    auto* board = pullDown(QStringLiteral("Choose a board…"), this);
    // Choosing the current board again changes nothing, so the group and status survive. A
    // different board clears both, since they were picked from the old board's own lists.
    const auto choose = [this](std::optional<std::string> id) {
        if (id == draft_.boardId) return;
        draft_.boardId = std::move(id);
        draft_.groupId.reset();
        draft_.statusName.reset();
        relayout();
    };
    board->menu()->addAction(QStringLiteral("Choose a board…"), this, [choose] { choose(std::nullopt); });
    for (const auto& option : reference_.boards) {
        // The id is copied into the action: setReference() may replace the boards while this menu
        // still exists, so a reference into the list could dangle. The other menus capture their
        // ids the same way.
        board->menu()->addAction(qText(option.title), this, [choose, id = option.id] { choose(id); });
        if (draft_.boardId == option.id) board->setText(qText(option.title));
    }
    into->addWidget(field(QStringLiteral("Board in Content"), board));

    // The end iterator stands both for no chosen board and for a board whose details are not in
    // the map, so both cases skip the detail fields.
    const auto detail = draft_.boardId ? reference_.boardDetails.find(*draft_.boardId) : reference_.boardDetails.end();
    if (detail != reference_.boardDetails.end()) {
        const auto& board = detail->second;
        const auto groups = board.liveGroups();
        // With one live group or none there is nothing to choose, so the row is left out.
        if (groups.size() >= 2) {
            auto* group = pullDown(QStringLiteral("Board default"), this);
            group->menu()->addAction(QStringLiteral("Board default"), this, [this] {
                draft_.groupId.reset();
                relayout();
            });
            for (const auto& g : groups) {
                group->menu()->addAction(qText(g.name), this, [this, id = g.id] {
                    draft_.groupId = id;
                    relayout();
                });
                if (draft_.groupId == g.id) group->setText(qText(g.name));
            }
            into->addWidget(field(QStringLiteral("Group"), group));
        }
        if (board.field("assignee")) into->addWidget(field(QStringLiteral("Owner"), assigneeMenu()));
        if (board.field("due_date"))
            into->addWidget(field(
                QStringLiteral("Due"),
                dateControl(&WorkItemDraft::dueDate, QStringLiteral("No due date"), QStringLiteral("Set a due date"))));
        // Adds a menu for a board field that has options, and nothing otherwise. The draft keeps
        // these choices by name, so the name is used as the option's id as well: picking "Done"
        // makes optionMenu() store "Done" in statusName. The local list may go out of scope
        // afterwards because each action holds its own copy of the id.
        const auto named = [&](const char* type, std::optional<std::string> WorkItemDraft::*selection) {
            const auto found = board.field(type);
            if (!found || !found->options || found->options->empty()) return;
            std::vector<RefOption> options;
            for (const auto& o : *found->options) options.push_back({o.name, o.name, std::nullopt, false});
            into->addWidget(field(qText(found->name), optionMenu(selection, options)));
        };
        named("status", &WorkItemDraft::statusName);
        named("priority", &WorkItemDraft::priorityName);
    } else {
        into->addWidget(secondaryLabel(
            QStringLiteral("Choose a board to set its group, owner, due date, status and priority."), 12, this));
    }
    // A failed or impossible load says why above; "no boards" would not be true.
    if (reference_.boards.empty() && !referenceLoading_ && !referenceError_) {
        auto* none = new QLabel(
            QStringLiteral("No boards available. Create a board in this space\u2019s Content section, then reopen this "
                           "editor."),
            this);
        none->setWordWrap(true);
        none->setStyleSheet(QStringLiteral("color: %1").arg(DadezTheme::amber.resolve(this).name()));
        into->addWidget(none);
    }
}

// A member's name is looked up before a contact's, and the fallback caption appears when neither
// is found. "Loading…" shows only while the member list is still empty.
QWidget* WorkItemEditCard::assigneeMenu() {
    QString caption;
    std::optional<QString> avatarName;
    if (const auto member = reference_.memberName(draft_.assigneeUserId)) {
        caption = qText(*member);
        avatarName = caption;
    } else if (const auto contact = reference_.contactName(draft_.assigneeContactId)) {
        caption = qText(*contact) + QStringLiteral("  CONTACT");
        avatarName = qText(*contact);
    } else {
        caption =
            reference_.members.empty() && referenceLoading_ ? QStringLiteral("Loading…") : QStringLiteral("Unassigned");
    }
    auto* menu = pullDown(caption, this);
    if (avatarName) {
        // The avatar is a widget used just as a drawing: it is never shown, so no layout sizes it,
        // and it needs its size set before grab() paints it into the icon.
        StudioAvatar avatar(VXAvatar::initialsFor(*avatarName), DadezTheme::brand, 17);
        avatar.resize(17, 17);
        menu->setIcon(QIcon(avatar.grab()));
    }
    // Picking a person, or nobody, also drops the contact; otherwise a contact in the draft would
    // take over the caption after choosing "Unassigned".
    const auto pick = [this](std::optional<std::string> user) {
        draft_.assigneeUserId = std::move(user);
        draft_.assigneeContactId.reset();
        relayout();
    };
    menu->menu()->addAction(QStringLiteral("Unassigned"), this, [pick] { pick(std::nullopt); });
    if (!reference_.members.empty()) {
        menu->menu()->addSection(QStringLiteral("People"));
        for (const auto& member : reference_.members)
            menu->menu()->addAction(qText(member.name), this, [pick, id = member.userId] { pick(id); });
    }
    return menu;
}

// One menu for several optional fields: the pointer to member says which one to read and write.
// Passing &WorkItemDraft::priorityId with the priorities makes a pick set draft_.priorityId, and
// "Project default" empties it.
QWidget* WorkItemEditCard::optionMenu(std::optional<std::string> WorkItemDraft::*selection,
                                      const std::vector<RefOption>& options) {
    const auto name = meetings::ProjectReference::name(draft_.*selection, options);
    QString caption =
        name ? qText(*name)
             : (options.empty() && referenceLoading_ ? QStringLiteral("Loading…") : QStringLiteral("Project default"));
    auto* menu = pullDown(caption, this);
    if (name) {
        // The lookup above yields just the name, so the option is searched for again to get its
        // colour. A missing colour, or one not written with a leading "#", leaves the menu without
        // a swatch.
        const auto chosen = std::find_if(options.begin(), options.end(),
                                         [&](const RefOption& o) { return o.id == *(draft_.*selection); });
        if (chosen != options.end() && chosen->color && chosen->color->starts_with("#")) {
            QPixmap swatch(9, 9);
            swatch.fill(colorFromHex(qText(*chosen->color)).resolve(this));
            menu->setIcon(QIcon(swatch));
        }
    }
    const auto pick = [this, selection](std::optional<std::string> id) {
        draft_.*selection = std::move(id);
        relayout();
    };
    menu->menu()->addAction(QStringLiteral("Project default"), this, [pick] { pick(std::nullopt); });
    if (!options.empty()) menu->menu()->addSeparator();
    for (const auto& option : options)
        menu->menu()->addAction(qText(option.name), this, [pick, id = option.id] { pick(id); });
    return menu;
}

QWidget* WorkItemEditCard::queueMenu() {
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    const auto name = meetings::ProjectReference::name(draft_.assignmentGroupId, reference_.assignmentGroups);
    auto* menu = pullDown(name ? qText(*name) : QStringLiteral("No queue"), block);
    // Done here because field() receives the surrounding block, not the pull-down, and so would
    // not recognise it as a choice to name.
    nameChoice(menu, QStringLiteral("Queue"));
    menu->menu()->addAction(QStringLiteral("No queue"), this, [this] {
        draft_.assignmentGroupId.reset();
        relayout();
    });
    menu->menu()->addSeparator();
    for (const auto& group : reference_.assignmentGroups) {
        menu->menu()->addAction(qText(group.name), this, [this, id = group.id] {
            // A queue takes the ticket instead of one person.
            draft_.assignmentGroupId = id;
            draft_.assigneeUserId.reset();
            relayout();
        });
    }
    column->addWidget(menu);
    if (draft_.assignmentGroupId)
        column->addWidget(secondaryLabel(QStringLiteral("A queue takes it instead of one person."), 10, block));
    return block;
}

// Typing here goes through changed() and not relayout(), since a rebuild would replace the very
// line edit in use.
QWidget* WorkItemEditCard::requesterFields() {
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* name = new QLineEdit(qText(draft_.requesterName), block);
    name->setPlaceholderText(QStringLiteral("Name"));
    name->setAccessibleName(QStringLiteral("Requester name"));
    auto* email = new QLineEdit(qText(draft_.requesterEmail), block);
    email->setPlaceholderText(QStringLiteral("name@example.com"));
    email->setAccessibleName(QStringLiteral("Requester email"));
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.requesterName = text.toStdString();
        changed();
    });
    connect(email, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.requesterEmail = text.toStdString();
        changed();
    });
    row->addWidget(name);
    row->addWidget(email);
    column->addLayout(row);
    // Kept in a member so that changed() can rewrite the hint on each keystroke; the next rebuild
    // clears the pointer.
    requesterLine_ = secondaryLabel(requesterLine(draft_), 10, block);
    column->addWidget(requesterLine_);
    return block;
}

QWidget* WorkItemEditCard::tagField() {
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    // Follows the draft's tag order. An id with no match in the reference gets no chip but stays
    // in the draft.
    std::vector<std::pair<std::string, std::string>> picked;
    for (const auto& id : draft_.tagIds) {
        const auto it = std::find_if(reference_.tags.begin(), reference_.tags.end(),
                                     [&](const RefOption& t) { return t.id == id; });
        if (it != reference_.tags.end()) picked.emplace_back(id, it->name);
    }
    // Lays the chips out two to a line. Five tags give lines starting at 0, 2 and 4; on the last,
    // min(4 + 2, 5) = 5 stops the inner loop after one chip.
    for (std::size_t i = 0; i < picked.size(); i += 2) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        for (std::size_t j = i; j < std::min(i + 2, picked.size()); ++j) {
            auto* chip = new QToolButton(block);
            chip->setText(qText(picked[j].second) + QStringLiteral("  ×"));
            chip->setAutoRaise(true);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setAccessibleName(QStringLiteral("Remove ") + qText(picked[j].second));
            connect(chip, &QToolButton::clicked, this, [this, id = picked[j].first] {
                draft_.toggleTag(id);
                relayout();
            });
            line->addWidget(chip);
        }
        line->addStretch(1);
        column->addLayout(line);
    }
    // Lists only tags not yet on the draft. That is why the same toggleTag() call serves both
    // sides: a chip stands for a tag that is on, a menu entry for one that is off.
    std::vector<RefOption> available;
    for (const auto& tag : reference_.tags)
        if (std::find(draft_.tagIds.begin(), draft_.tagIds.end(), tag.id) == draft_.tagIds.end())
            available.push_back(tag);
    if (!available.empty()) {
        auto* add = pullDown(QStringLiteral("Add a tag"), block);
        add->setIcon(QIcon(symbolPixmap("plus", 11.5, Studio::Weight::regular, palette().color(QPalette::ButtonText))));
        for (const auto& tag : available) {
            add->menu()->addAction(qText(tag.name), this, [this, id = tag.id] {
                draft_.toggleTag(id);
                relayout();
            });
        }
        column->addWidget(add, 0, Qt::AlignLeft);
    } else {
        // An empty menu has three causes, told apart in this order: every known tag is picked, the
        // lists are still loading, or there are no tags.
        column->addWidget(secondaryLabel(!reference_.tags.empty() ? QStringLiteral("Every tag is on it.")
                                         : referenceLoading_      ? QStringLiteral("Loading…")
                                                                  : QStringLiteral("No tags in this workspace yet."),
                                         10.5, block));
    }
    return block;
}

// Has two forms: a button that sets today while the date is empty, and a picker with a clear
// button once there is one. Setting and clearing switch the form and so need a relayout.
QWidget* WorkItemEditCard::dateControl(std::optional<std::chrono::sys_days> WorkItemDraft::*selection,
                                       const QString& empty, const QString& set) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (!(draft_.*selection)) {
        auto* button = new QPushButton(set, row);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, selection] {
            // The user's own calendar day, kept as a day of the draft.
            draft_.*selection = sysDay(QDate::currentDate());
            relayout();
        });
        layout->addWidget(button);
        layout->addWidget(tokenLabel(empty, reviewFont(row, 11.5), Studio::muted, row));
    } else {
        auto* picker = new QDateEdit(row);
        // The draft's days are UTC calendar days: show and pick them as such.
        picker->setTimeSpec(Qt::UTC);
        picker->setCalendarPopup(true);
        // Set before the handler is connected, so showing the stored date does not count as an
        // edit.
        picker->setDate(qdate(*(draft_.*selection)));
        picker->setAccessibleName(QStringLiteral("Due date"));
        stepDatesByActions(picker);
        // Just stores the day: the picker already shows it, and a rebuild would destroy the picker
        // while it is being used.
        connect(picker, &QDateEdit::dateChanged, this, [this, selection](const QDate& date) {
            if (date.isValid()) draft_.*selection = sysDay(date);
        });
        auto* clear = new QToolButton(row);
        clear->setAutoRaise(true);
        clear->setIcon(QIcon(symbolPixmap("xmark.circle.fill", 11, Studio::Weight::regular,
                                          palette().color(QPalette::PlaceholderText))));
        clear->setToolTip(QStringLiteral("Clear"));
        clear->setAccessibleName(QStringLiteral("Clear"));
        clear->setCursor(Qt::PointingHandCursor);
        connect(clear, &QToolButton::clicked, this, [this, selection] {
            draft_.*selection = std::nullopt;
            relayout();
        });
        layout->addWidget(picker);
        layout->addWidget(clear);
    }
    layout->addStretch(1);
    return row;
}

// Opens the card in a modal dialog and returns at once, without waiting for an answer. The dialog
// deletes itself after closing, so a caller that keeps the pointer should hold it in a QPointer.
QDialog* WorkItemEditCard::openDialog(Inputs inputs, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Taken out first so the wrappers below can call the caller's callbacks and sit in their
    // places in inputs. Each wrapper uses the dialog after the callback returns, so a callback
    // must not delete the dialog directly.
    auto onCreate = std::move(inputs.onCreate);
    auto onCancel = std::move(inputs.onCancel);
    inputs.onCreate = [dialog, onCreate](const WorkItemDraft& draft) {
        if (onCreate) onCreate(draft);
        dialog->accept();
    };
    // Shared by the Cancel wrapper and the rejected handler, and freed when the dialog is
    // destroyed. It is set before reject(), which emits rejected again.
    bool* cancelled = new bool(false);
    inputs.onCancel = [dialog, onCancel, cancelled] {
        *cancelled = true;
        if (onCancel) onCancel();
        dialog->reject();
    };
    auto* card = new WorkItemEditCard(std::move(inputs), dialog);
    layout->addWidget(card);
    // Closing the window by other means is a cancel too.
    QObject::connect(dialog, &QDialog::rejected, dialog, [card, cancelled] {
        // Closing the window emits rejected with the flag still false, so Cancel is clicked and
        // the caller hears of it. That click sets the flag and rejects a second time; the handler
        // then finds it true and stops, so the caller is told once.
        if (!*cancelled) card->cancelButton()->click();
    });
    QObject::connect(dialog, &QObject::destroyed, [cancelled] { delete cancelled; });
    dialog->setFixedWidth(460);
    dialog->open();
    return dialog;
}

}  // namespace vd::app::workspace
