#pragma once

// Where the main window is and what it offers: the control panel's section,
// whether the settings sections show, the meeting page's route and a
// pending seek, the detected meeting and the available update. The state of
// the features lives in their own models (PermissionsModel, AccountModel,
// DictationStatusModel, SpeechModelStatus).

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/PanelSections.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/ViewModel.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/library/LibraryInterfaces.hpp"

namespace vd::app {

struct AppUpdate {
    std::string version;
    bool operator==(const AppUpdate&) const = default;
};

class AppModel : public ViewModel, public library::WindowNavigation {
    Q_OBJECT
public:
    enum class RailDestination { meetings, dadez, settings, profile };

    using ViewModel::ViewModel;

    PanelSection section() const override { return section_; }
    // Every assignment also shows the settings sections and remembers the
    // last dadez section.
    void setSection(PanelSection v) override;
    bool showingSettings() const override { return showingSettings_; }
    void setShowingSettings(bool v) override { assign(showingSettings_, v); }
    PanelSection lastDadezSection() const override { return lastDadezSection_; }
    const std::optional<WorkspaceRoute>& workspaceRoute() const override { return workspaceRoute_; }
    void setWorkspaceRoute(std::optional<WorkspaceRoute> v) override { assign(workspaceRoute_, std::move(v)); }
    std::optional<std::int64_t> pendingSeekMs() const override { return pendingSeekMs_; }
    void setPendingSeekMs(std::optional<std::int64_t> v) override { assign(pendingSeekMs_, v); }
    const std::optional<MeetingDetector::Detected>& detectedMeeting() const { return detectedMeeting_; }
    void setDetectedMeeting(std::optional<MeetingDetector::Detected> v) { assign(detectedMeeting_, std::move(v)); }
    const std::optional<AppUpdate>& update() const { return update_; }
    void setUpdate(std::optional<AppUpdate> v) { assign(update_, std::move(v)); }

    RailDestination railDestination() const;
    // The rail's "Meetings" command.
    void openMeetings() override;
    std::optional<std::string> offeredUpdateVersion() const override;
    std::optional<std::string> detectedMeetingName() const override;
    void clearDetectedMeeting() override { setDetectedMeeting(std::nullopt); }

private:
    PanelSection section_ = PanelSection::recent;
    bool showingSettings_ = false;
    PanelSection lastDadezSection_ = PanelSection::recent;
    std::optional<WorkspaceRoute> workspaceRoute_;
    std::optional<std::int64_t> pendingSeekMs_;
    std::optional<MeetingDetector::Detected> detectedMeeting_;
    std::optional<AppUpdate> update_;
};

// Whether dictation can run: the three grants it needs and a ready model.
bool allReady(const PermissionsModel& permissions, const SpeechModelStatus& model);

}  // namespace vd::app
