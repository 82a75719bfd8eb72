#pragma once

// The application-wide state shared by the status item, the menus, the
// dictation overlays and every view of the main window. One instance lives
// on the main thread for the life of the process; views observe `changed`.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"
#include "app/core/AccountInfo.hpp"
#include "app/shell/Neighbours/Meetings.hpp"

namespace vd::app {

// The sections of the main window's control panel.
enum class PanelSection { recent, dictionary, insights, snippets, micCheck, settings, profile, assistant, screenshots };
bool isDadezSection(PanelSection section);
const char* panelSectionName(PanelSection section);

struct AppUpdate {
    std::string version;
    bool operator==(const AppUpdate&) const = default;
};

// The four grants the program needs, read without prompting.
struct PermissionFlags {
    bool accessibility = false;
    bool inputMonitoring = false;
    bool microphone = false;
    bool screenRecording = false;
};

class AppModel : public QObject {
    Q_OBJECT
public:
    struct Activity {
        enum class Kind { idle, listening, transcribing, error };
        Kind kind = Kind::idle;
        std::string message;
        bool operator==(const Activity&) const = default;
    };
    enum class RailDestination { meetings, dadez, settings, profile };

    // STORES reads the history and the suggestion count (nullptr: the
    // dictation pipeline is not in this build; both start empty).
    explicit AppModel(DictationStores* stores = nullptr, QObject* parent = nullptr);

    // Published state (setters announce every assignment through changed()).
    const Activity& activity() const { return activity_; }
    void setActivity(Activity v);
    bool todoListening() const { return todoListening_; }
    void setTodoListening(bool v);
    const ModelPrepareState& modelState() const { return modelState_; }
    void setModelState(ModelPrepareState v);
    bool accessibility() const { return accessibility_; }
    bool inputMonitoring() const { return inputMonitoring_; }
    bool microphone() const { return microphone_; }
    bool screenRecording() const { return screenRecording_; }
    const std::optional<AccountInfo>& account() const { return account_; }
    void setAccount(std::optional<AccountInfo> v);
    bool connectedToVellumox() const { return connectedToVellumox_; }
    const std::string& dictationKey() const { return dictationKey_; }
    const std::string& commandKey() const { return commandKey_; }
    bool commandEnabled() const { return commandEnabled_; }
    const std::string& modelName() const { return modelName_; }
    bool soundCues() const { return soundCues_; }
    PanelSection section() const { return section_; }
    // Every assignment also shows the settings sections and remembers the
    // last dadez section.
    void setSection(PanelSection v);
    bool showingSettings() const { return showingSettings_; }
    void setShowingSettings(bool v);
    PanelSection lastDadezSection() const { return lastDadezSection_; }
    const std::optional<WorkspaceRoute>& workspaceRoute() const { return workspaceRoute_; }
    void setWorkspaceRoute(std::optional<WorkspaceRoute> v);
    std::optional<std::int64_t> pendingSeekMs() const { return pendingSeekMs_; }
    void setPendingSeekMs(std::optional<std::int64_t> v);
    const std::optional<MeetingDetector::Detected>& detectedMeeting() const { return detectedMeeting_; }
    void setDetectedMeeting(std::optional<MeetingDetector::Detected> v);
    const std::optional<AppUpdate>& update() const { return update_; }
    void setUpdate(std::optional<AppUpdate> v);
    const std::vector<DictationEntry>& history() const { return history_; }
    int suggestionCount() const { return suggestionCount_; }
    void setSuggestionCount(int v);

    RailDestination railDestination() const;
    bool allReady() const;

    // Copies the current settings into the model.
    void loadSettings();
    // Re-reads the four grants; publishes only real changes.
    void refreshPermissions();
    // Adds a dictation to the history (newest first, at most 200), saves it
    // and refreshes the suggestion count.
    void record(const DictationEntry& entry);
    // The rail's "Meetings" command.
    void openMeetings();

    static std::string keyName(std::uint16_t keyCode);

    // Where the grants come from: the registry's permissionGranted when it
    // is set (neighbours::Registry), else this probe (tests replace it),
    // else a reading of the desktop session.
    static void setPermissionProbe(std::function<PermissionFlags()> probe);
    static PermissionFlags probePermissions();

signals:
    // Emitted with the property's name after every published assignment.
    void changed(const QString& property);

private:
    void publish(const char* name);

    DictationStores* stores_;
    Activity activity_;
    bool todoListening_ = false;
    ModelPrepareState modelState_;
    bool accessibility_ = false;
    bool inputMonitoring_ = false;
    bool microphone_ = false;
    bool screenRecording_ = false;
    std::optional<AccountInfo> account_;
    bool connectedToVellumox_ = false;
    std::string dictationKey_ = "Right Alt";
    std::string commandKey_ = "Right Super";
    bool commandEnabled_ = false;
    std::string modelName_;
    bool soundCues_ = true;
    PanelSection section_ = PanelSection::recent;
    bool showingSettings_ = false;
    PanelSection lastDadezSection_ = PanelSection::recent;
    std::optional<WorkspaceRoute> workspaceRoute_;
    std::optional<std::int64_t> pendingSeekMs_;
    std::optional<MeetingDetector::Detected> detectedMeeting_;
    std::optional<AppUpdate> update_;
    std::vector<DictationEntry> history_;
    int suggestionCount_ = 0;
};

}  // namespace vd::app
