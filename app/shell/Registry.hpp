#pragma once

// What the shell is given of the program around it: each room's part
// (declared in that room's interfaces header), one factory for each other
// object the shell owns, typed with its room's own interface, and the
// command-line modes. Every entry is set: app/Wiring.cpp builds the
// registry of this program and hands it to the shell's constructor; tests
// hand it fakes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/library/LibraryInterfaces.hpp"
#include "app/recognition/RecognitionInterfaces.hpp"
#include "app/shell/Modes.hpp"

class QWidget;

namespace vd::app {

class LegalAcceptance;
class Notifier;
class SettingsStore;

struct Registry {
    ModeRunners modes;

    // Reads the grants now, without prompting (the permission checklist's
    // probes).
    std::function<PermissionFlags()> permissions;

    // The program's one settings store (made on first use).
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // How the user is told things outside the windows.
    std::shared_ptr<Notifier> notifier;
    // The program's one terms gate, shared by every service client.
    std::shared_ptr<LegalAcceptance> terms;

    // The rooms' parts, each declared beside its room.
    DictationPart dictation;
    RecognitionPart recognition;
    MeetingsPart meetings;
    LibraryPart library;

    // The program's one player.
    std::function<std::unique_ptr<workspace::PlaybackController>()> playbackController;
    // The floating panel over SESSION; made after the meetings client
    // (meetings.service), which it calls the service through.
    std::function<std::unique_ptr<MeetingPanel>(RecordingSession& session,
                                                std::function<std::optional<std::string>()> accountName,
                                                std::function<bool()> windowIsFrontmost)>
        meetingPanel;
    // The co-editing sync of meeting notes; made after the meetings client.
    std::function<std::unique_ptr<webnotes::NotesLiveSync>()> notesLiveSync;
    std::function<std::unique_ptr<ScreenshotCoordinator>()> screenshots;
    // The main window's content (owned by the caller) over what the shell
    // holds of it and of the meeting page; the program adds its services.
    std::function<QWidget*(library::WindowContent content, workspace::MeetingPageServices page)> windowContent;
    // Work worth doing ahead of first use (starting the web notes
    // editor's engine), run once after launch when the program is idle.
    std::function<void()> warmUp;
    // The titles of the meetings whose notes could not be written yet (a
    // full disk) and are only in memory: quitting would lose them.
    std::function<std::vector<std::string>()> unwrittenNotes;
};

// The registry of the rooms built into this program. Defined by the program
// itself (app/Wiring.cpp), which links every room and is the one place that
// constructs them; ARGS are the process arguments, for modes that read
// further flags.
Registry builtRegistry(const std::vector<std::string>& args);

}  // namespace vd::app
