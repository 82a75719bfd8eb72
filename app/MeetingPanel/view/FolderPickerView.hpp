#pragma once

// "In folder": a pill naming the folder the recording saves to, and under it
// a drawer that browses the project's folders one level at a time. The
// drawer scrolls once it is full, so every folder can be reached.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/view/ClickableView.hpp"

class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class PanelButton;
}

namespace vd::app::panel {

class PanelLabel;
class PickerPill;
class RoundedBox;

class FolderRow : public ClickableView {
    Q_OBJECT
public:
    enum class Action { select, descend };
    struct Kind {
        bool back = false;
        bool hasChildren = false;
        bool selected = false;
    };
    FolderRow(const QString& name, Kind kind, std::function<void(Action)> onAction, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    PanelButton* descendButton() const { return descend_; }
    QString name() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void clicked() override;

private:
    QString name_;
    Kind kind_;
    std::function<void(Action)> onAction_;
    PanelButton* descend_ = nullptr;
};

class FolderPickerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxDrawer = 168;
    explicit FolderPickerView(MeetingPanelActions& actions, QWidget* parent = nullptr);
    void configure(const FolderPicker& picker);
    std::function<void()> onHeightChange;

    void toggleDrawer();
    bool isOpen() const { return open_; }
    int drawerHeight() const { return drawerHeight_; }
    std::vector<FolderRow*> rows() const;
    QStringList levelTexts() const;
    PickerPill* pill() const { return pill_; }
    PanelLabel* pillLabel() const { return pillLabel_; }
    QScrollArea* drawerScroll() const { return scroll_; }

private:
    void rebuildLevel();
    void refit();

    MeetingPanelActions& actions_;
    PickerPill* pill_;
    PanelLabel* pillLabel_;
    RoundedBox* drawer_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::optional<FolderPicker> picker_;
    bool open_ = false;
    std::optional<std::string> browseParentId_;
    int drawerHeight_ = 0;
};

}  // namespace vd::app::panel
