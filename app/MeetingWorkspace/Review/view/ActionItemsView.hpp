#pragma once

// The action-item list of the review: the items grouped by where they will
// be filed, ticks per item and per group, the board new board items go to,
// link-or-new for items that match existing work, and the footer that files
// (or approves) the ticked items or dismisses the others. The ticks are the
// host's set of unticked item ids: the view shows it and reports each change
// through onDeselectedChanged (and shows the change at once). A task group's
// folded state is the view's own and survives new states.

#include <QWidget>

#include <functional>
#include <map>

#include "app/MeetingWorkspace/Review/ActionItemsViewRules.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vd::app {
class BoolBinding;
class StudioButton;
}  // namespace vd::app

namespace vd::app::workspace {

struct ActionItemsState {
    std::vector<MeetingActionItems::Group> groups;
    std::vector<meetings::BoardOption> boards;
    std::optional<std::string> defaultBoardId;
    std::set<std::string> deselected;
    bool busy = false;
    bool filesNow = true;  // false: the primary button approves, board items wait for a save
    std::vector<std::string> errors;
    std::string emptyText;
    bool operator==(const ActionItemsState&) const = default;
};

class ActionItemsView : public QWidget {
    Q_OBJECT
public:
    using Item = MeetingActionItems::Item;
    using Hit = meetings::VellumoxLookup::Hit;

    struct Callbacks {
        std::function<void(const Item&)> onEdit;
        std::function<void(std::int64_t ms)> onSeek;
        std::function<void(const std::string& boardId)> onChangeBoard;
        std::function<void(const Item&)> onNewInstead;
        std::function<void(const Hit&)> onOpen;
        std::function<void()> onAddSelected;
        std::function<void()> onDismissUnselected;
        std::function<void()> onAddItem;
        std::function<void(const std::set<std::string>& deselected)> onDeselectedChanged;
    };

    explicit ActionItemsView(Callbacks callbacks, QWidget* parent = nullptr);

    void setState(ActionItemsState state);
    const ActionItemsState& state() const { return state_; }

    // Parts for tests (null while not shown).
    StudioButton* addItemButton() const { return addItem_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* footer() const { return footer_; }
    QLabel* selectionLabel() const { return selection_; }
    StudioButton* dismissButton() const { return dismiss_; }
    StudioButton* primaryButton() const { return primary_; }
    // The group cards (VXTaskGroup or VXTicketList), by group id.
    QWidget* groupCard(const std::string& groupId) const;
    // The row of an item (VXTaskRow or VXTicketRow), by item id.
    QWidget* row(const std::string& itemId) const;

private:
    void render();
    QWidget* groupCard(const MeetingActionItems::Group& group);
    QWidget* boardMenu(const MeetingActionItems::Group& group, QWidget* parent);
    QWidget* taskRow(const Item& item, QWidget* parent);
    QWidget* ticketStyleRow(const Item& item, bool isLast, QWidget* parent);
    QWidget* matchedRow(const Item& item, const Hit& hit, bool isLast, QWidget* parent);
    QWidget* footerRow();
    // A binding for ITEM's tick that writes the set; none when it has none.
    BoolBinding* checked(const Item& item, QObject* owner);
    void setDeselected(std::set<std::string> deselected);

    Callbacks callbacks_;
    ActionItemsState state_;
    bool rendered_ = false;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    std::map<std::string, BoolBinding*> collapsed_;
    std::map<std::string, QWidget*> cards_;
    std::map<std::string, QWidget*> rows_;
    StudioButton* addItem_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* selection_ = nullptr;
    StudioButton* dismiss_ = nullptr;
    StudioButton* primary_ = nullptr;
};

}  // namespace vd::app::workspace
