#pragma once

// The pill naming the project this meeting saves to, with a floating,
// searchable list of projects under it. Choosing another project reports
// it; the pill's border flashes when the project changes.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class FloatingPanel;
}

namespace vd::app::panel {

class DestinationRow;
class PanelLabel;
class PickerPill;
class ProjectTileView;
class RoundedBox;

class ProjectPickerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListWidth = 236;
    static constexpr int kMaxDrawer = 186;
    static constexpr int kDrawerGap = 6;

    explicit ProjectPickerView(MeetingPanelActions& actions, QWidget* parent = nullptr);
    ~ProjectPickerView() override;
    void configure(const ProjectPicker& picker);
    std::function<void(bool animate)> onHeightChange;

    void setOpen(bool open, bool animated);
    bool isOpen() const { return open_; }
    // Under the pill (global coordinates), its right edge with the pill's
    // when the pill is narrower than the list, never closer than 4 to the
    // screen's left.
    static QRect listFrame(const QRect& pill, int drawerHeight, int screenLeft = 0);

    PickerPill* pill() const { return pill_; }
    PanelLabel* nameLabel() const { return name_; }
    ProjectTileView* tile() const { return tile_; }
    QLineEdit* search() const { return search_; }
    FloatingPanel* dropdown() const { return dropdown_; }
    std::vector<DestinationRow*> rows() const;
    QStringList rowTexts() const;
    int drawerHeight() const { return drawerHeight_; }
    int drawerGap() const { return drawerGap_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<const PanelDestination*> matches() const;
    void rebuildRows();
    void fitDrawer();
    void choose(const std::string& id);

    MeetingPanelActions& actions_;
    ProjectTileView* tile_;
    PanelLabel* name_;
    PickerPill* pill_;
    FloatingPanel* dropdown_;
    RoundedBox* searchWrap_;
    QLineEdit* search_;
    RoundedBox* drawer_;
    QScrollArea* drawerScroll_;
    QWidget* drawerList_;
    QVBoxLayout* listLayout_;
    std::optional<ProjectPicker> picker_;
    bool open_ = false;
    bool enabled_ = true;
    int drawerHeight_ = 0;
    int drawerGap_ = kDrawerGap;
};

}  // namespace vd::app::panel
