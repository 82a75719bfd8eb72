#pragma once

// The one place where the subsystems around the shell plug in. Each entry
// makes one object the shell uses; an empty entry means that subsystem is
// not part of this build, and the shell then leaves the feature out: a
// command-line mode says it is not available and exits 1, a window shows an
// empty state. installBuiltNeighbours() (Wiring.cpp) fills the entries of
// the subsystems this build contains.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"
#include "app/shell/Neighbours/Meetings.hpp"
#include "app/shell/Neighbours/Modes.hpp"
#include "app/shell/Neighbours/Screenshots.hpp"

class QWidget;

namespace vd::app {

class AppModel;
class AccountModel;
class VellumoxClient;

// The actions the main window's sections are given.
struct PanelActions {
    std::function<void()> openSettings;
    std::function<void()> openModelSetup;
    std::function<void()> reloadSettings;
    std::function<void()> refreshDictionary;
    std::function<void()> checkForUpdates;
    std::function<void()> recordMeeting;
    std::function<void()> quit;
    std::function<void()> toggleTodo;
};

// The actions the meetings section is given (those whose types the shell
// knows; the meeting pages add the rest with their own types).
struct LibraryActions {
    std::function<void()> ignoreDetection;
    std::function<void()> showFloatingPanel;
    // Creates a to-do titled TITLE; DONE runs on the main thread with the
    // error's message, or nothing on success.
    std::function<void(const std::string& title, std::function<void(std::optional<std::string> error)> done)>
        createTodo;
    NotesLiveSync* liveNotes = nullptr;
};

struct RootViewInputs {
    AppModel* model = nullptr;
    PermissionsModel* permissions = nullptr;
    AccountModel* account = nullptr;
    DictationStatusModel* dictation = nullptr;
    SpeechModelStatus* speechModel = nullptr;
    RecordingSession* session = nullptr;
    PlaybackController* playback = nullptr;
    MeetingPanel* panel = nullptr;
    PanelActions actions;
    LibraryActions library;
};

namespace neighbours {

// The four grants the app-wide model shows.
enum class PermissionKind { accessibility, inputMonitoring, microphone, screenRecording };

struct Registry {
    ModeRunners modes;

    // Reads one grant now, without prompting (the permission checklist's
    // probes). Unset: the shell's own reading of the desktop.
    std::function<bool(PermissionKind)> permissionGranted;

    // The dictation pipeline (app/dictation).
    std::function<std::unique_ptr<DictationController>()> dictationController;
    std::function<std::unique_ptr<DictationOverlay>()> dictationOverlay;
    std::function<std::unique_ptr<SuggestionPrompt>()> suggestionPrompt;
    std::function<std::unique_ptr<TodoConfirmCard>()> todoConfirmCard;
    std::function<std::unique_ptr<RecordingReminderBanner>()> reminderBanner;
    std::function<std::unique_ptr<DictationStores>()> dictationStores;
    // Used only when there is no dictation controller to prepare the model.
    std::function<std::unique_ptr<ModelPreparer>()> modelPreparer;

    // The meeting subsystems (app/Meetings, app/MeetingPanel, playback, notes).
    std::function<std::unique_ptr<MeetingDetector>()> meetingDetector;
    std::function<std::unique_ptr<RecordingReminder>()> recordingReminder;
    std::function<std::unique_ptr<PlaybackController>()> playbackController;
    std::function<std::unique_ptr<MeetingStore>()> meetingStore;
    // The meetings client over the settings (loaded afresh at each use) and
    // the shell's client for the shared token refresh.
    std::function<std::unique_ptr<ServiceRequests>(std::shared_ptr<VellumoxClient> refresher)> meetingsAPI;
    // The recording session over the meetings client; its engines are made
    // and connected with assembleRecordingSession() (RecordingSessionAssembly.hpp).
    std::function<std::unique_ptr<RecordingSession>(ServiceRequests& api)> recordingSession;
    // The recording session's capture engines (app/Meetings).
    std::function<std::unique_ptr<AudioCapture>()> audioCapture;
    std::function<std::unique_ptr<MeetingScreenCapture>()> screenRecorder;
    // Run once at launch, off the UI thread: makes meeting tracks that a
    // crash cut short readable again. Blocking.
    std::function<void()> repairInterruptedRecordings;
    std::function<std::unique_ptr<MeetingPanel>(RecordingSession& session, ServiceRequests& api,
                                                std::function<std::optional<std::string>()> accountName,
                                                std::function<bool()> windowIsFrontmost)>
        meetingPanel;
    std::function<std::unique_ptr<NotesLiveSync>(ServiceRequests& api)> notesLiveSync;

    // The screenshot markup tool.
    std::function<std::unique_ptr<ScreenshotCoordinator>()> screenshots;

    // Windows and views (owned by the caller; parented by the factory's caller).
    std::function<QWidget*(SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                           std::function<void()> onFinished)>
        modelSetupWindow;
    std::function<QWidget*(SetupModels models, WizardActions actions)> setupWizard;
    std::function<QWidget*(const RootViewInputs& inputs)> rootView;
};

// The process-wide registry.
Registry& registry();

}  // namespace neighbours

// Fills the registry with the subsystems built into this program. Defined
// by the program itself (app/Wiring.cpp), which links every subsystem; ARGS
// are the process arguments, for modes that read further flags.
void installBuiltNeighbours(const std::vector<std::string>& args);

}  // namespace vd::app
