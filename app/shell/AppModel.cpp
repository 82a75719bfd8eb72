/*
 * Derives what the window shows from the stored section, settings flag and route, and from the
 * optional meeting and update.
 */
#include "app/shell/AppModel.hpp"

namespace vd::app {

// Other sections leave lastDadezSection_ alone, so the rail can return to it. changed() is emitted
// once, after all three fields agree.
void AppModel::setSection(PanelSection v) {
    if (isDadezSection(v)) lastDadezSection_ = v;
    section_ = v;
    showingSettings_ = true;
    emit changed();
}

AppModel::RailDestination AppModel::railDestination() const {
    // Tested first, because section_ keeps its old value while meetings show.
    if (!showingSettings_) return RailDestination::meetings;
    if (section_ == PanelSection::settings) return RailDestination::settings;
    if (section_ == PanelSection::profile) return RailDestination::profile;
    return RailDestination::dadez;
}

bool allReady(const PermissionsModel& permissions, const SpeechModelStatus& model) {
    return permissions.accessibility() && permissions.inputMonitoring() && permissions.microphone() &&
           model.state().kind == ModelPrepareState::Kind::ready;
}

// From the settings sections the open route is kept; a further call then clears it.
void AppModel::openMeetings() {
    if (showingSettings_) {
        setShowingSettings(false);
    } else {
        setWorkspaceRoute(std::nullopt);
    }
}

std::optional<std::string> AppModel::offeredUpdateVersion() const {
    if (!update_) return std::nullopt;
    return update_->version;
}

std::optional<std::string> AppModel::detectedMeetingName() const {
    if (!detectedMeeting_) return std::nullopt;
    return detectedMeeting_->friendlyName;
}

}  // namespace vd::app
