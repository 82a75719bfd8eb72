#pragma once

// What the rest of the program uses of the meeting page: the route that
// names what the main window's meetings section shows, the navigation the
// page follows and leaves through, the services the page is made over and
// the page itself. The page binds every part of itself; its maker only
// hands these over.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/PanelSections.hpp"

class QWidget;

namespace vd::app {

struct StoredMeeting;  // the meeting library's record
class AccountModel;
class MeetingFiling;
class MicrophoneTest;
class Notifier;
class PermissionsModel;
class RecordingSession;
class SettingsStore;
class StoredMeetings;
class ViewModel;
namespace meetings {
class MeetingsAPI;
}
namespace panel {
class LiveInsights;
}
namespace webnotes {
class NotesLiveSync;
}

// What the meetings section of the main window shows: a stored meeting or
// the live one; no route means the library.
struct WorkspaceRoute {
    enum class Kind { stored, live };
    Kind kind = Kind::live;
    std::shared_ptr<const StoredMeeting> meeting;  // stored
    bool operator==(const WorkspaceRoute&) const = default;
};

namespace workspace {

class JotRelay;
class MeetingPageFiles;
class PlaybackController;
class UnsavedNotes;

// The window's navigation as the page reads and changes it: the route it
// shows, a seek asked for before it opened, and the profile section where
// signing in starts.
class PageNavigation {
public:
    virtual ~PageNavigation() = default;
    virtual const std::optional<WorkspaceRoute>& workspaceRoute() const = 0;
    virtual void setWorkspaceRoute(std::optional<WorkspaceRoute> route) = 0;
    virtual std::optional<std::int64_t> pendingSeekMs() const = 0;
    virtual void setPendingSeekMs(std::optional<std::int64_t> ms) = 0;
    virtual void setSection(PanelSection section) = 0;
};

// What the meeting page is made over. Any may be empty or null: the part
// that needs it is then left out (calls to a client or pusher that is gone
// fail as cancelled).
struct MeetingPageServices {
    // The navigation and its owner, whose changed() may move the route.
    PageNavigation* navigation = nullptr;
    ViewModel* navigationModel = nullptr;
    RecordingSession* session = nullptr;
    // The program's one player.
    PlaybackController* player = nullptr;
    AccountModel* account = nullptr;
    // The recordings folder's owner.
    std::function<std::shared_ptr<StoredMeetings>()> library;
    // The page's own files (notes, editor state, markers, record), and the
    // one queue that runs their reads and writes in order off the UI
    // thread (a PageFileQueue).
    std::shared_ptr<MeetingPageFiles> files;
    std::function<void(std::function<void()> work, std::function<void()> done)> filesQueue;
    // The notes whose write failed after their page went, written again
    // until they land (one for every page, over FILES and FILES_QUEUE);
    // FILES then reads their waiting text.
    std::shared_ptr<UnsavedNotes> unsavedNotes;
    // The meetings client and the one pusher.
    std::function<std::shared_ptr<meetings::MeetingsAPI>()> client;
    std::function<std::shared_ptr<MeetingFiling>()> filing;
    std::shared_ptr<Notifier> notifier;
    SettingsStore* settings = nullptr;
    // Notes jotted in the floating panel reach the live page through here.
    std::shared_ptr<JotRelay> jots;
    // The program's one co-editing sync.
    webnotes::NotesLiveSync* liveSync = nullptr;
    // The live insights the floating panel fills.
    panel::LiveInsights* insights = nullptr;
    std::function<void()> showFloatingPanel;
    // The setup card's microphone test.
    std::function<std::unique_ptr<MicrophoneTest>()> makeMicrophone;
    // The program's one reading of the grants, which the setup card follows.
    PermissionsModel* grants = nullptr;
    // Writes the audio or video file of a meeting in FOLDER to TO; its file name.
    std::function<void(const StoredMeeting& meeting, const std::filesystem::path& folder,
                       const std::filesystem::path& to)>
        exportMeeting;
    std::function<std::string(const std::string& title, bool video)> exportFilename;
};

// The main window's meeting page: shows the meeting the navigation's route
// names and binds every part of the page. Owned by PARENT (or the caller).
QWidget* makeMeetingPage(MeetingPageServices services, QWidget* parent = nullptr);

// Whether the web notes editor can run here; starts its engine ahead of
// the first page when it can.
void warmUpWebNotes();

}  // namespace workspace
}  // namespace vd::app
