#pragma once

// The project chip of the meeting page (recording setup, live header,
// after-meeting header): the destination's project tile and name, and on
// a press the project dropdown in a popup under it. Picks go to the
// destination model, which decides what they change.

#include <QPointer>
#include <QPushButton>

#include <functional>

#include "app/MeetingWorkspace/Info/MeetingDestinationModel.hpp"
#include "app/DesignSystem/Popover.hpp"
#include "app/MeetingWorkspace/Info/view/InfoProjectTile.hpp"

class QFrame;
class QHBoxLayout;
class QLabel;

namespace vd::app::workspace::info {

class MeetingProjectDropdown;

class ProjectPickerChip : public QPushButton {
    Q_OBJECT
public:
    struct Inputs {
        std::function<bool()> signedIn;
        std::function<void()> onSignIn;  // shows the account section
        // The page's width (compact texts below 1200).
        std::function<double()> pageWidth;
        TileSource tiles;
    };

    ProjectPickerChip(ChipPlace place, MeetingDestinationModel* destination, MeetingInfoController* info, Inputs inputs,
                      QWidget* parent = nullptr);
    ~ProjectPickerChip() override;

    bool dropdownShown() const;
    MeetingProjectDropdown* dropdown() const { return dropdown_; }
    QString labelText() const;
    QString statusText() const;
    // The chip keeps the size of what it shows (a push button's own hint
    // knows nothing of the row inside it).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void toggleDropdown();
    void closeDropdown();

    ChipPlace place_;
    QPointer<MeetingDestinationModel> destination_;
    QPointer<MeetingInfoController> info_;
    Inputs inputs_;
    QHBoxLayout* row_;
    QLabel* label_ = nullptr;
    QLabel* status_ = nullptr;
    // What a screen reader reads as the chip's value.
    QString value_;
    QPointer<Popover> popup_;
    MeetingProjectDropdown* dropdown_ = nullptr;
    std::optional<std::optional<std::string>> folderWatched_;
};

}  // namespace vd::app::workspace::info
