/*
 * Draws the review's action items as a tree of widgets rebuilt from one state value. The
 * constructor and setState call render, which retires the old content_, builds the header, error
 * lines, one card per group and the footer, and records cards and rows by id for the lookups. A
 * tick takes another path: its control edits a copy of state_.deselected and hands it to
 * setDeselected, which stores it, tells the host and queues a render. Buttons and row taps go out
 * through the callbacks and leave the state alone. Whatever must outlive a rebuild, such as a
 * group's folded flag, belongs to the view and not to content_.
 */
#include "app/DesignSystem/WrappingRow.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "app/DesignSystem/BoolBinding.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/VXCheckbox.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/DesignSystem/VXTaskGroup.hpp"
#include "app/DesignSystem/VXTaskRow.hpp"
#include "app/DesignSystem/VXTicketList.hpp"
#include "app/DesignSystem/VXTicketRow.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsViewKit.hpp"
#include "app/MeetingWorkspace/Review/view/RecapCardView.hpp"

namespace vd::app::workspace {

namespace rules = ActionItemsViewRules;
using reviewkit::label;
using reviewkit::qs;
using Destination = MeetingActionItems::Destination;
using W = Studio::Weight;

namespace {

// The header: the add button beside the title and caption while both read
// whole there, else under them. The header asks no more room than its title
// and the button each take, so a narrow column cuts the caption alone.
class HeaderRow : public WrappingRow {
public:
    // WHOLEWIDTH is the width at which title and caption both read uncut; TITLEWIDTH is kept apart
    // because the minimum size must ignore the caption.
    HeaderRow(QWidget* header, QWidget* button, int wholeWidth, int titleWidth, QWidget* parent)
        : WrappingRow(header, {button}, wholeWidth, 8, parent), button_(button), titleWidth_(titleWidth) {}
    QSize minimumSizeHint() const override {
        // The wider of the two parts decides, since they may stand one above the other. With a
        // title of 90 and a button of 150 the minimum width is 150, and the height is the one the
        // row needs at that width.
        const int width = std::max(titleWidth_, button_->sizeHint().width());
        return {width, heightForWidth(width)};
    }

private:
    QWidget* button_;
    int titleWidth_;
};

// Keeps "absent" apart from "empty": no value gives nullopt, while a present but empty string
// stays a present, empty QString.
std::optional<QString> optionalText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return qs(*text);
}

QWidget* accessoryBox(QWidget* parent, QHBoxLayout** layout) { return reviewkit::flatBox(parent, 6, layout); }

}  // namespace

// Renders at once, so the view has its header before the host sets a state. Layout_ ends in a
// stretch, which keeps the content at the top of a taller view.
ActionItemsView::ActionItemsView(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addStretch(1);
    render();
}

void ActionItemsView::setState(ActionItemsState state) {
    // An equal state keeps the present widgets, so a host may push its state as often as it likes
    // without a rebuild. The comparison covers every field of ActionItemsState, errors and boards
    // included.
    if (rendered_ && state == state_) return;
    state_ = std::move(state);
    render();
}

// Looks up a card that render recorded; an unknown id, or a group absent from the present state,
// gives null. The private overload taking a Group is the one that builds the card.
QWidget* ActionItemsView::groupCard(const std::string& groupId) const {
    const auto found = cards_.find(groupId);
    return found == cards_.end() ? nullptr : found->second;
}

QWidget* ActionItemsView::row(const std::string& itemId) const {
    const auto found = rows_.find(itemId);
    return found == rows_.end() ? nullptr : found->second;
}

void ActionItemsView::setDeselected(std::set<std::string> deselected) {
    // An unchanged set neither reaches the host nor rebuilds. The new set is stored before the
    // callback runs, so a host that answers with setState and the same values meets an equal state
    // there and returns early.
    if (deselected == state_.deselected) return;
    state_.deselected = std::move(deselected);
    if (callbacks_.onDeselectedChanged) callbacks_.onDeselectedChanged(state_.deselected);
    // Rebuilt once the click that changed it has returned: the box clicked
    // is among the widgets replaced.
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
}

// The binding starts from the item's present tick and belongs to OWNER, so it goes away with the
// row's widgets. Null means the item can't be ticked, and callers then show no tick control of
// their own.
BoolBinding* ActionItemsView::checked(const Item& item, QObject* owner) {
    if (!rules::isTickable(item)) return nullptr;
    auto* binding = new BoolBinding(rules::isTicked(item, state_.deselected), owner);
    // ITEM is captured by value because the binding may still be alive after state_ has been
    // replaced. The set is read when the change arrives, not when the binding is made, so earlier
    // ticks are kept.
    connect(binding, &BoolBinding::changed, this, [this, item](bool on) {
        auto next = state_.deselected;
        rules::setTicked(next, item, on);
        setDeselected(std::move(next));
    });
    return binding;
}

// Replaces the whole content in one go. The lookups and part pointers are emptied before anything
// is built, so a part the new state doesn't show reads as null and not as a widget awaiting
// deletion.
void ActionItemsView::render() {
    rendered_ = true;
    if (content_) {
        // The deletion waits for the event loop, so the old content is hidden now; otherwise both
        // would show in the layout until then.
        content_->hide();
        content_->deleteLater();
    }
    cards_.clear();
    rows_.clear();
    caption_ = empty_ = selection_ = nullptr;
    footer_ = nullptr;
    dismiss_ = primary_ = addItem_ = nullptr;

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QWidget(content_);
    auto* headerRow = reviewkit::flatLayout<QHBoxLayout>(header, 8);
    auto* title = label(QStringLiteral("Action items"), 16, W::semibold, Studio::ink, false, header);
    headerRow->addWidget(title, 0, Qt::AlignBaseline);
    if (!state_.groups.empty()) {
        auto* caption =
            label(QStringLiteral("Grouped by where they’ll go"), 12.5, W::regular, Studio::muted, false, header);
        // Where the side panel is narrower than the title and caption, the
        // caption gives way.
        caption->setElided(true);
        // Caption_ is a plain QLabel pointer, so the eliding has to be set through the local
        // variable first. The stretch of 1 below gives the caption the width the title leaves.
        caption_ = caption;
        headerRow->addWidget(caption_, 1, Qt::AlignBaseline);
    }
    // With no groups there is no caption to take up the spare width, so a stretch does, and the
    // title stays at the left.
    if (!caption_) headerRow->addStretch(1);
    addItem_ = new StudioButton(StudioButton::Kind::quiet, 28, QStringLiteral("Add an action item"), content_);
    addItem_->setSymbol(QStringLiteral("plus"));
    addItem_->setFont(Studio::font(12.5, W::medium));
    connect(addItem_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onAddItem) callbacks_.onAddItem();
    });
    // The button under the title and caption where the panel is too narrow
    // for them whole beside it: the caption is cut only where even a line
    // of its own is too narrow.
    const int headerWidth = title->sizeHint().width() + (caption_ ? 8 + caption_->sizeHint().width() : 0);
    column->addWidget(new HeaderRow(header, addItem_, headerWidth, title->sizeHint().width(), content_));

    for (const auto& error : state_.errors) {
        auto* line = new QWidget(content_);
        auto* row = reviewkit::flatLayout<QHBoxLayout>(line, 5);
        auto* icon = new QLabel(line);
        icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, W::regular,
                                     Studio::warnInk.resolve(this), devicePixelRatioF()));
        // Aligned to the top so the icon stays beside the first line of an error that wraps.
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(label(qs(error), 12, W::regular, Studio::warnInk, true, line), 1);
        column->addWidget(line);
    }

    // The empty text stands in for the cards only; the title, the add button and the error lines
    // are shown either way.
    if (state_.groups.empty()) {
        empty_ = label(qs(state_.emptyText), 13, W::regular, Studio::muted, true, content_);
        column->addWidget(empty_);
    }
    for (const auto& group : state_.groups) {
        auto* card = groupCard(group);
        // Recorded by group id, so ids have to be unique within a state: a second group with the
        // same id would take over the entry, though both cards would be shown.
        cards_[group.id()] = card;
        column->addWidget(card);
    }
    if (auto* footer = footerRow()) column->addWidget(footer);
    // Goes in at index 0, ahead of the stretch added by the constructor. Old content that is still
    // waiting for deletion is hidden and takes no room.
    layout_->insertWidget(0, content_);
}

// Builds one of two kinds of card: a foldable task group with a tick for the whole group and a
// board menu, or a plain ticket list. Both record their rows in rows_ and carry the group id as
// object name.
QWidget* ActionItemsView::groupCard(const MeetingActionItems::Group& group) {
    if (rules::isTaskGroup(group)) {
        VXTaskGroupHeader::Options options;
        options.title = qs(group.title);
        const bool todos = group.destination.kind == Destination::Kind::todos;
        if (todos) options.leadingColor = VXColors::info;
        // Counts the pending items, while the loop below adds a row for every item, so the number
        // can be lower than the rows shown.
        options.count = static_cast<long long>(group.pending().size());
        options.countNoun = todos ? QStringLiteral("to-do") : QStringLiteral("new item");
        BoolBinding* selectAll = nullptr;
        // The optional has three outcomes: no value leaves the header without a group tick, and
        // true or false is the tick it starts with.
        if (const auto all = rules::selectAll(group, state_.deselected)) {
            // The header options need the binding before the card exists, so content_ owns it at
            // first and the card takes it over once built.
            selectAll = new BoolBinding(*all, content_);
            connect(selectAll, &BoolBinding::changed, this, [this, group](bool on) {
                auto next = state_.deselected;
                rules::setSelectAll(next, group, on);
                setDeselected(std::move(next));
            });
        }
        options.selectAll = selectAll;
        // A reference into the map: the first sight of a group id inserts null and the next line
        // fills it in. Later renders find the same binding, so the group keeps its fold. It is
        // owned by the view because content_ is thrown away on each render.
        auto*& collapsed = collapsed_[group.id()];
        if (!collapsed) collapsed = new BoolBinding(false, this);
        auto* card = new VXTaskGroup(options, collapsed, boardMenu(group, content_), content_);
        if (selectAll) selectAll->setParent(card);
        for (const auto& item : group.items) {
            // The this-> is needed: the new local variable hides the method of the same name
            // within its own initialiser.
            auto* taskRow = this->taskRow(item, card);
            rows_[item.id()] = taskRow;
            card->addRow(taskRow);
        }
        card->setObjectName(qs(group.id()));
        return card;
    }
    auto* list = new VXTicketList(qs(group.title), qs(MeetingActionItems::countLine(group)), content_);
    for (std::size_t i = 0; i < group.items.size(); ++i) {
        const auto& item = group.items[i];
        // Marks the final row of the list. With three items, i = 2 gives 2 + 1 == 3.
        const bool isLast = i + 1 == group.items.size();
        // An item with a match shows the existing work it matched; the others show their own title
        // and status.
        auto* row = item.match ? matchedRow(item, *item.match, isLast, list) : ticketStyleRow(item, isLast, list);
        rows_[item.id()] = row;
        list->addRow(row);
    }
    list->setObjectName(qs(group.id()));
    return list;
}

// The rules decide from the group and the number of boards whether there is a menu at all; null
// means the card gets none.
QWidget* ActionItemsView::boardMenu(const MeetingActionItems::Group& group, QWidget* parent) {
    const auto title = rules::boardMenuLabel(group, state_.boards.size());
    if (!title) return nullptr;
    auto* button = new PointerButton(qs(*title), parent);
    button->setFlat(true);
    button->setFont(Studio::font(12, W::medium));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }"
                                         "QPushButton::menu-indicator { image: none; width: 0; }")
                              .arg(VXColors::primary.resolve(button).name()));
    button->setToolTip(QStringLiteral("Where new board items from this meeting go"));
    auto* menu = new QMenu(button);
    for (const auto& board : state_.boards) {
        auto* action = menu->addAction(qs(board.title));
        if (state_.defaultBoardId && *state_.defaultBoardId == board.id) {
            action->setIcon(QIcon(symbolPixmap(QStringLiteral("checkmark"), 12, W::regular,
                                               VXColors::foreground.resolve(button), button->devicePixelRatioF())));
            // Only the current default is made checkable, so the other boards show no check state.
            // With no default board no entry is marked.
            action->setCheckable(true);
            action->setChecked(true);
        }
        // The id is copied for the lambda, since the board it comes from lives in state_ and may
        // be replaced before the menu is used.
        const auto id = board.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (callbacks_.onChangeBoard) callbacks_.onChangeBoard(id);
        });
    }
    button->setMenu(menu);
    return button;
}

// Builds a row of a task group. The wording and the status and priority names come from the rules;
// this method maps them to the row's types and adds the time chip, origin badge and tick.
QWidget* ActionItemsView::taskRow(const Item& item, QWidget* parent) {
    const auto texts = rules::taskRow(item);
    VXTaskRow::Data data;
    data.code = qs(texts.code);
    data.isNew = texts.isNew;
    data.title = qs(item.title);
    data.status = vxTaskStatus(qs(texts.statusName));
    data.statusLabel = optionalText(texts.statusLabel);
    data.priority = vxPriority(qs(texts.priorityName));
    data.assigneeName = optionalText(item.assigneeName);
    data.isDone = item.done;

    QHBoxLayout* parts = nullptr;
    // The row sizes its accessory by its size hint: a slot of fixed width
    // lines the chips of every row up.
    auto* slot = new reviewkit::FixedWidthBox(104, parent);
    auto* slotLayout = reviewkit::flatLayout<QHBoxLayout>(slot, 0);
    auto* accessory = accessoryBox(slot, &parts);
    if (item.atMs) parts->addWidget(new TimestampChip(*item.atMs, callbacks_.onSeek, accessory));
    auto* badge = new reviewkit::TintedBox(VXColors::surface3, 5, std::nullopt, accessory);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(5, 0, 5, 0);
    badge->setFixedHeight(18);
    auto* badgeText = label(qs(texts.originBadge), 10.5, W::semibold, VXColors::mutedForeground, false, badge);
    badgeText->setToolTip(qs(texts.originTooltip));
    badgeLayout->addWidget(badgeText);
    parts->addWidget(badge);
    // The stretch comes first, so the chip and badge sit at the right edge of the 104 wide slot
    // even when there is no time chip.
    slotLayout->addStretch(1);
    slotLayout->addWidget(accessory);

    // The tick's binding is owned by the slot. An item that can't be ticked passes null here.
    auto* row = new VXTaskRow(data, checked(item, slot), slot, parent);
    row->setToolTip(qs(texts.tooltip));
    // The row gets a tap handler only when the rules say a click opens the editor, so other rows
    // don't react to one.
    if (texts.opensEditor) {
        reviewkit::onTap(row, [this, item] {
            if (callbacks_.onEdit) callbacks_.onEdit(item);
        });
    }
    return row;
}

// Builds a ticket list row for an item without a match. Its tick and Review button share the
// accessory, which stays empty when the item offers neither.
QWidget* ActionItemsView::ticketStyleRow(const Item& item, bool isLast, QWidget* parent) {
    const auto texts = rules::ticketRow(item);
    VXTicketRow::Data data;
    data.code = qs(texts.code);
    data.isNew = texts.isNew;
    data.title = qs(item.title);
    data.meta = optionalText(texts.meta);
    data.status = vxTicketStatus(qs(texts.statusName));
    data.barTone = reviewkit::barTone(vxPriority(qs(texts.priorityName)));
    data.assigneeName = optionalText(item.assigneeName);
    data.muted = texts.muted;
    data.isLast = isLast;

    QHBoxLayout* parts = nullptr;
    auto* accessory = accessoryBox(parent, &parts);
    // The tick control is made only if there is a binding, and the accessory owns both.
    if (auto* binding = checked(item, accessory)) {
        parts->addWidget(new VXCheckbox(binding, false, 15, 4, QStringLiteral("Add ") + qs(item.title), accessory));
    }
    if (texts.offersReview) {
        auto* review = new StudioButton(StudioButton::Kind::outline, 24, QStringLiteral("Review"), accessory);
        connect(review, &QAbstractButton::clicked, this, [this, item] {
            if (callbacks_.onEdit) callbacks_.onEdit(item);
        });
        parts->addWidget(review);
    }
    auto* row = new VXTicketRow(data, accessory, parent);
    if (texts.opensEditor) {
        reviewkit::onTap(row, [this, item] {
            if (callbacks_.onEdit) callbacks_.onEdit(item);
        });
    }
    return row;
}

// Shows the matched work in place of the item: title, status and assignee come from HIT, while the
// tick and "New instead" still act on ITEM. The row is recorded under the item's id, not the
// hit's.
QWidget* ActionItemsView::matchedRow(const Item& item, const Hit& hit, bool isLast, QWidget* parent) {
    const auto texts = rules::matchedRow(item, hit);
    VXTicketRow::Data data;
    data.code = qs(texts.code);
    data.title = qs(hit.title);
    data.meta = qs(texts.meta);
    data.status = vxTicketStatus(qs(texts.statusName));
    data.barTone = VXTicketBarTone::neutral;
    data.assigneeName = optionalText(hit.assigneeName);
    data.isLast = isLast;

    QHBoxLayout* parts = nullptr;
    auto* accessory = accessoryBox(parent, &parts);
    if (rules::isTickable(item)) {
        auto* toggle = new QCheckBox(qs(texts.toggleLabel), accessory);
        toggle->setFont(Studio::font(12));
        // Set before the signal is connected, so showing the initial tick doesn't count as a
        // change by the user.
        toggle->setChecked(rules::isTicked(item, state_.deselected));
        toggle->setToolTip(qs(texts.toggleTooltip));
        connect(toggle, &QCheckBox::toggled, this, [this, item](bool on) {
            auto next = state_.deselected;
            rules::setTicked(next, item, on);
            setDeselected(std::move(next));
        });
        parts->addWidget(toggle);
    }
    auto* newInstead = new StudioButton(StudioButton::Kind::quiet, 24, QStringLiteral("New instead"), accessory);
    newInstead->setFont(Studio::font(12));
    connect(newInstead, &QAbstractButton::clicked, this, [this, item] {
        if (callbacks_.onNewInstead) callbacks_.onNewInstead(item);
    });
    parts->addWidget(newInstead);
    if (texts.opensInService) {
        auto* open = reviewkit::iconButton(QStringLiteral("arrow.up.forward.app"), 12, VXColors::mutedForeground,
                                           QStringLiteral("Open in Vellumox"), accessory);
        // HIT refers into state_.groups, so the lambda keeps its own copy for a click that comes
        // after a new state.
        connect(open, &QAbstractButton::clicked, this, [this, hit] {
            if (callbacks_.onOpen) callbacks_.onOpen(hit);
        });
        parts->addWidget(open);
    }
    return new VXTicketRow(data, accessory, parent);
}

// Builds the footer from what the rules derive from the groups, the ticks, busy and filesNow. With
// no footer to show it returns null, and render has already cleared the part pointers.
QWidget* ActionItemsView::footerRow() {
    const auto footer = rules::footer(state_.groups, state_.deselected, state_.busy, state_.filesNow);
    if (!footer) return nullptr;
    auto* box = new reviewkit::TintedBox(Studio::soft, 12, std::nullopt, content_);
    auto* frame = new QVBoxLayout(box);
    frame->setContentsMargins(12, 12, 12, 12);
    auto* texts = new QWidget(box);
    auto* column = reviewkit::flatLayout<QVBoxLayout>(texts, 2);
    selection_ = label(qs(footer->selectionLine), 13, W::semibold, Studio::ink, true, texts);
    column->addWidget(selection_);
    if (footer->deferred) column->addWidget(label(qs(*footer->deferred), 11.5, W::regular, Studio::muted, true, texts));
    dismiss_ = new StudioButton(StudioButton::Kind::quiet, 34, QStringLiteral("Dismiss unselected"), box);
    dismiss_->setEnabled(footer->dismissEnabled);
    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onDismissUnselected) callbacks_.onDismissUnselected();
    });
    primary_ = new StudioButton(StudioButton::Kind::accent, 34, qs(footer->addTitle), box);
    primary_->setEnabled(footer->addEnabled);
    // Done after the title is set, because the widening is worked out from the button's size hint
    // at that moment. Whether the button is enabled is a separate answer from the rules, which
    // also receive busy.
    if (state_.busy) reviewkit::showBusy(primary_);
    connect(primary_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onAddSelected) callbacks_.onAddSelected();
    });
    // The buttons keep their whole labels and stand beside the texts while
    // the selection line still reads on one line there; in a narrower
    // column (a wider face, a larger font) they go under the texts, rather
    // than squeezing the texts to a word a line and pushing the review
    // wider than its panel.
    const int selectionLine = selection_->fontMetrics().horizontalAdvance(selection_->text()) + 1;
    frame->addWidget(new WrappingRow(texts, {dismiss_, primary_}, selectionLine, 10, box));
    footer_ = box;
    return box;
}

}  // namespace vd::app::workspace
