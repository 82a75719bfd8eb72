#pragma once

// "MEETING CONTEXT": up to four chips for the terms spotted in the meeting.
// A chip offers its term, spins while it is looked up and then shows a
// one-line answer marked workspace or web; a tap hands its id on, its cross
// dismisses the term.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/view/ClickableView.hpp"

class QVBoxLayout;

namespace vd::app {
class PointerButton;
}

namespace vd::app::panel {

class ChipView : public ClickableView {
    Q_OBJECT
public:
    ChipView(Chip chip, std::function<MeetingPanelActions*()> actionsProvider, QWidget* parent = nullptr);
    const Chip& chip() const { return chip_; }
    QColor fillColor() const;
    QColor borderColor() const;  // transparent when no border shows
    PointerButton* dismissButton() const { return dismiss_; }
    QWidget* badge() const { return badge_; }
    QString iconSymbol() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A chip being looked up takes no clicks.
    bool takesClicks() const override { return chip_.state != ChipState::loading; }
    void clicked() override;

private:
    bool workspaceAnswer() const;
    Chip chip_;
    std::function<MeetingPanelActions*()> actions_;
    QString icon_;
    QWidget* badge_ = nullptr;
    PointerButton* dismiss_;
};

class ChipListView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kShown = 4;
    explicit ChipListView(QWidget* parent = nullptr);
    // Read at every click, so it may be set after the chips exist.
    MeetingPanelActions* actions = nullptr;
    void configure(const std::vector<Chip>& chips);
    std::vector<ChipView*> chipViews() const;
    QWidget* heading() const { return heading_; }

private:
    QVBoxLayout* layout_;
    QWidget* heading_ = nullptr;
    std::vector<Chip> rendered_;
};

}  // namespace vd::app::panel
