#pragma once

// The floating meeting panel put together: the coordinator that follows the
// recording, the panel's windows and the chip detail window beside them.
// One per process, made by the program's wiring. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"
#include "app/MeetingPanel/view/PanelController.hpp"

namespace vd::app {
class Notifier;
class SettingsStore;
class VellumoxClient;
namespace meetings {
class MeetingsAPI;
}
}  // namespace vd::app

namespace vd::app::panel {

class ChipDetailPanel;

class FloatingMeetingPanel final : public MeetingPanel {
public:
    // What the program's one panel is made over: the service through the
    // meetings client, sign-in state through the token client and settings,
    // and where a jotted note goes.
    struct Made {
        RecordingSession& session;
        std::shared_ptr<meetings::MeetingsAPI> api;
        std::weak_ptr<VellumoxClient> tokens;
        std::function<std::shared_ptr<SettingsStore>()> settings;
        std::shared_ptr<Notifier> notifier;
        std::function<std::optional<std::string>()> accountName;
        std::function<bool()> windowIsFrontmost;
        std::function<void(const std::string&)> saveNote;
    };
    static std::unique_ptr<FloatingMeetingPanel> make(Made made);

    // SERVICES' window hooks (apply, levels, the detail) are filled here.
    FloatingMeetingPanel(MeetingPanelCoordinator::Services services, Notifier& notifier,
                         PanelController::Services windows);
    ~FloatingMeetingPanel();

    MeetingPanelCoordinator& coordinator() { return *coordinator_; }
    PanelController& controller() { return *controller_; }
    ChipDetailPanel& detail() { return *detail_; }

    void showOffer(const std::optional<std::string>& app) override { coordinator_->showOffer(app); }
    void render() override { coordinator_->render(); }
    void setSuppressed(bool suppressed) override { coordinator_->setSuppressed(suppressed); }
    LiveInsights* insights() override { return &coordinator_->insights(); }
    void setShowMainWindow(std::function<void()> show) override { coordinator_->setShowMainWindow(std::move(show)); }

private:
    std::unique_ptr<ChipDetailPanel> detail_;
    std::unique_ptr<PanelController> controller_;
    std::unique_ptr<MeetingPanelCoordinator> coordinator_;
};

}  // namespace vd::app::panel
