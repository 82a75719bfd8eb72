#include "app/shell/AppModel.hpp"

namespace vd::app {

bool isDadezSection(PanelSection s) {
    switch (s) {
        case PanelSection::recent:
        case PanelSection::dictionary:
        case PanelSection::insights:
        case PanelSection::snippets:
        case PanelSection::micCheck: return true;
        default: return false;
    }
}

const char* panelSectionName(PanelSection s) {
    switch (s) {
        case PanelSection::recent: return "recent";
        case PanelSection::dictionary: return "dictionary";
        case PanelSection::insights: return "insights";
        case PanelSection::snippets: return "snippets";
        case PanelSection::micCheck: return "micCheck";
        case PanelSection::settings: return "settings";
        case PanelSection::profile: return "profile";
        case PanelSection::assistant: return "assistant";
        case PanelSection::screenshots: return "screenshots";
    }
    return "recent";
}

void AppModel::setSection(PanelSection v) {
    if (isDadezSection(v)) lastDadezSection_ = v;
    section_ = v;
    showingSettings_ = true;
    emit changed();
}

AppModel::RailDestination AppModel::railDestination() const {
    if (!showingSettings_) return RailDestination::meetings;
    if (section_ == PanelSection::settings) return RailDestination::settings;
    if (section_ == PanelSection::profile) return RailDestination::profile;
    return RailDestination::dadez;
}

bool allReady(const PermissionsModel& permissions, const SpeechModelStatus& model) {
    return permissions.accessibility() && permissions.inputMonitoring() && permissions.microphone() &&
           model.state().kind == ModelPrepareState::Kind::ready;
}

void AppModel::openMeetings() {
    if (showingSettings_) {
        setShowingSettings(false);
    } else {
        setWorkspaceRoute(std::nullopt);
    }
}

}  // namespace vd::app
