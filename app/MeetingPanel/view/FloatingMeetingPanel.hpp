#pragma once

// The floating meeting panel put together: the coordinator that follows the
// recording, the panel's windows and the chip detail window beside them.
// One per process, made by the program's wiring. UI thread only.

#include <memory>

#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"
#include "app/MeetingPanel/view/PanelController.hpp"

namespace vd::app {
class Notifier;
}

namespace vd::app::panel {

class ChipDetailPanel;

class FloatingMeetingPanel {
public:
    // SERVICES' window hooks (apply, levels, the detail) are filled here.
    FloatingMeetingPanel(MeetingPanelCoordinator::Services services, Notifier& notifier,
                         PanelController::Services windows);
    ~FloatingMeetingPanel();

    MeetingPanelCoordinator& coordinator() { return *coordinator_; }
    PanelController& controller() { return *controller_; }
    ChipDetailPanel& detail() { return *detail_; }

private:
    std::unique_ptr<ChipDetailPanel> detail_;
    std::unique_ptr<PanelController> controller_;
    std::unique_ptr<MeetingPanelCoordinator> coordinator_;
};

}  // namespace vd::app::panel
