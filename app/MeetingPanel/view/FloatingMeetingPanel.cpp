#include "app/MeetingPanel/view/FloatingMeetingPanel.hpp"

#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/MeetingPanel/view/ChipDetailPanel.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"

namespace vd::app::panel {

FloatingMeetingPanel::FloatingMeetingPanel(MeetingPanelCoordinator::Services services, Notifier& notifier,
                                           PanelController::Services windows)
    : detail_(std::make_unique<ChipDetailPanel>(notifier)) {
    // The coordinator renders while it is built, before the windows exist
    // (they need its actions): those first states are dropped, and the
    // render below shows the present one.
    services.apply = [this](const PanelState& state) {
        if (controller_) controller_->apply(state);
    };
    services.updateLevels = [this](float mic, float system) {
        if (controller_) controller_->capsule()->updateLevels(mic, system);
    };
    services.presentDetail = [this](const ChipDetailContent& content) {
        if (!controller_) return;
        detail_->setAnchorWindow(controller_->panel());
        detail_->present(content, controller_->panel()->frameGeometry());
    };
    services.dismissDetail = [this] { detail_->dismiss(); };
    services.placeDetail = [this] {
        if (!controller_ || !detail_->window() || !detail_->window()->isVisible()) return;
        const QRect anchor = controller_->panel()->frameGeometry();
        const QRect visible = ChipDetailPanel::visibleAreaFor(anchor);
        detail_->window()->setGeometry(ChipDetailPanel::frameBeside(anchor, visible, detail_->window()->height()));
    };
    services.detailShowing = [this] { return detail_->showingTerm(); };
    coordinator_ = std::make_unique<MeetingPanelCoordinator>(std::move(services));
    controller_ = std::make_unique<PanelController>(coordinator_->actions(), std::move(windows));
    coordinator_->render();
}

FloatingMeetingPanel::~FloatingMeetingPanel() {
    // The coordinator's last calls may still reach the windows.
    coordinator_.reset();
    controller_.reset();
}

}  // namespace vd::app::panel
