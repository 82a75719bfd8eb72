#pragma once

// What the shell is given of the subsystems around it: each built room's
// part (declared in its interfaces header) and the entries of subsystems not
// built yet. Each entry makes one object; an empty entry means that
// subsystem is not part of this build, and the shell then leaves the feature
// out: a command-line mode says it is not available and exits 1, a window
// shows an empty state. app/Wiring.cpp builds the registry of this program
// and hands it to the shell's constructor; tests hand it fakes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/PanelSections.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/recognition/RecognitionInterfaces.hpp"
#include "app/shell/Neighbours/Meetings.hpp"
#include "app/shell/Neighbours/Modes.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"

class QWidget;

namespace vd::app {

class AppModel;
class LegalAcceptance;
class Notifier;
class SettingsStore;
class AccountModel;
class VellumoxClient;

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
    // The control panel's dictionary and snippets pages edit these.
    DictationStores* stores = nullptr;
    // The screenshot tool: its library page and shortcut state.
    ScreenshotCoordinator* screenshots = nullptr;
};

namespace neighbours {

// The four grants the app-wide model shows.
enum class PermissionKind { accessibility, inputMonitoring, microphone, screenRecording, systemAudio };

struct Registry {
    ModeRunners modes;

    // Reads one grant now, without prompting (the permission checklist's
    // probes). Unset: the permissions model's own reading of the desktop.
    std::function<bool(PermissionKind)> permissionGranted;

    // The program's one settings store (made on first use). Unset: the shell
    // makes its own.
    std::function<std::shared_ptr<SettingsStore>()> settings;

    // How the user is told things outside the windows. Unset: the desktop's.
    std::shared_ptr<Notifier> notifier;
    // The program's one terms gate, shared by every service client. Unset:
    // the shell makes one that prompts through the notifier.
    std::shared_ptr<LegalAcceptance> terms;

    // The rooms built so far, each declared beside it.
    DictationPart dictation;
    RecognitionPart recognition;
    MeetingsPart meetings;
    LibraryPart library;

    // Subsystems not built yet (their interfaces are in this folder).
    std::function<std::unique_ptr<PlaybackController>()> playbackController;
    std::function<std::unique_ptr<MeetingPanel>(RecordingSession& session, ServiceRequests& api,
                                                std::function<std::optional<std::string>()> accountName,
                                                std::function<bool()> windowIsFrontmost)>
        meetingPanel;
    std::function<std::unique_ptr<NotesLiveSync>(ServiceRequests& api)> notesLiveSync;
    std::function<std::unique_ptr<ScreenshotCoordinator>()> screenshots;
    // The main window's content (owned by the caller).
    std::function<QWidget*(const RootViewInputs& inputs)> rootView;
    // Work worth doing ahead of first use (starting the web notes
    // editor's engine), run once after launch when the program is idle.
    std::function<void()> warmUp;
};

}  // namespace neighbours

// The registry of the subsystems built into this program. Defined by the
// program itself (app/Wiring.cpp), which links every subsystem and is the
// one place that constructs them; ARGS are the process arguments, for modes
// that read further flags.
neighbours::Registry builtRegistry(const std::vector<std::string>& args);

}  // namespace vd::app
