#pragma once

// Where a meeting lives in the service, for one meeting page: the user's
// projects, the folders of one project being browsed, the agenda notes of
// one project, and the two actions that change a meeting's place: filing a
// meeting kept on this computer into a project and folder (pushLocal), and
// moving a filed meeting to another project (move). The info block, the
// project dropdown, the agenda picker and the project chip all share one
// instance.
//
// Service calls go through Services (blocking, run off the UI thread with
// the controller as context); the meeting's record file is read and
// written off the UI thread too, in order with the page's other file work.
// Answers that arrive for a request that is no longer the newest (another
// agenda load, another browsed project) change nothing. UI thread only.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Info/InfoRules.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::info {

// Runs WORK (blocking, over the meeting's files) after the page's file work
// queued before it, off the UI thread, then DONE on the UI thread; a write
// queued before the page closes still lands. An empty queue runs both at
// once, in the caller.
using RecordQueue = std::function<void(std::function<void()> work, std::function<void()> done)>;
// Runs WORK and then DONE through QUEUE; DONE only while CONTEXT lives.
void runRecordWork(const RecordQueue& queue, QObject* context, std::function<void()> work,
                   std::function<void()> done);

class MeetingInfoController : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // Blocking, off the UI thread; each may throw the meetings client's
        // errors (an APIError with status 401 means the sign-in expired).
        std::function<std::vector<ProjectSummary>()> projects;
        std::function<std::vector<meetings::FolderInfo>(const std::string& projectId)> folders;
        std::function<StoredMeeting(const StoredMeeting&)> push;
        std::function<void(const std::string& agendaId, const std::string& projectId)> fileMeeting;
        std::function<std::vector<AgendaNoteOption>(const std::string& projectId)> agendaNotes;
        std::function<AgendaDestination(const std::string& projectId, const std::string& noteId)> resolveAgenda;
        // The record file, blocking, run as work of RECORDS: the freshest
        // copy (none when it does not read), and saving one (throws its
        // failure).
        std::function<std::optional<StoredMeeting>(const std::string& id)> loadRecord;
        std::function<void(const StoredMeeting&)> saveRecord;
        RecordQueue records;
    };
    using Done = std::function<void()>;

    explicit MeetingInfoController(Services services, QObject* parent = nullptr);

    // Projects, in picker order.
    const std::vector<ProjectSummary>& projects() const { return projects_; }
    bool projectsLoading() const { return projectsLoading_; }
    const std::optional<std::string>& projectsError() const { return projectsError_; }
    bool authExpired() const { return authExpired_; }
    bool projectsLoaded() const { return projectsLoaded_; }

    // Folder browsing.
    const std::optional<std::string>& browseProjectId() const { return browseProjectId_; }
    const std::optional<FolderPicker>& folderPicker() const { return folderPicker_; }
    const std::optional<std::string>& browseParentId() const { return browseParentId_; }
    void setBrowseParentId(std::optional<std::string> parentId);
    bool foldersLoading() const { return foldersLoading_; }
    const std::optional<std::string>& foldersError() const { return foldersError_; }
    // The folders of the current level, by name.
    std::vector<FolderOption> browseLevel() const { return folderLevel(folderPicker_, browseParentId_); }

    // Agenda notes.
    const std::vector<AgendaNoteOption>& agendaNotes() const { return agendaNotes_; }
    bool agendasLoading() const { return agendasLoading_; }
    const std::optional<std::string>& agendasError() const { return agendasError_; }
    bool resolvingAgenda() const { return resolvingAgenda_; }
    const std::optional<std::string>& agendaProjectId() const { return agendaProjectId_; }

    // Push and move.
    bool busy() const { return busy_; }
    const std::optional<std::string>& busyLine() const { return busyLine_; }
    const std::optional<std::string>& actionError() const { return actionError_; }
    void setActionError(std::optional<std::string> message);
    bool hasRetry() const { return static_cast<bool>(retry_); }
    // Arms (or, with an empty action, clears) the retry of a failed action.
    void setRetry(std::function<void()> action);
    // Takes the pending retry out and runs it; nothing without one.
    void runRetry();

    // Receives every record this controller changed.
    std::function<void(const StoredMeeting&)> onMeetingUpdated;

    // DONE, when given, runs on the UI thread once the operation is over
    // (also when it did nothing).
    void loadProjectsIfNeeded(Done done = {});
    void loadProjects(Done done = {});
    std::optional<std::string> projectName(const std::optional<std::string>& projectId) const;

    void openFolders(const std::string& projectId, const std::optional<std::string>& selectedId, Done done = {});
    void closeFolders();
    // "Recordings" for the default folder's stand-in, a loaded folder's
    // name, else "chosen folder"; none without an id.
    std::optional<std::string> folderName(const std::optional<std::string>& folderId) const;

    void loadAgendas(const std::optional<std::string>& projectId, Done done = {});
    // Checks a note of agendaNotes() with the service; DONE gets its
    // destination, or none (refused to start, stale or failed).
    void resolveAgenda(const std::string& noteId, std::function<void(std::optional<AgendaDestination>)> done);

    void pushLocal(const StoredMeeting& meeting, const std::string& projectId,
                   const std::optional<std::string>& folderId, Done done = {});
    void move(const StoredMeeting& meeting, const std::string& projectId, Done done = {});

private:
    std::string describe(const std::exception_ptr& error) const;
    // Blocking: the record as on disk now, none when it does not read.
    static std::optional<StoredMeeting> freshRecord(const Services& services, const std::string& id);
    // Pushes RECORD, already saved with its destination.
    void pushSaved(const StoredMeeting& record, const std::string& projectId,
                   const std::optional<std::string>& folderId, Done done);
    void finishAction();

    Services services_;
    std::vector<ProjectSummary> projects_;
    bool projectsLoading_ = false;
    std::optional<std::string> projectsError_;
    bool authExpired_ = false;
    bool projectsLoaded_ = false;
    std::optional<std::string> browseProjectId_;
    std::optional<FolderPicker> folderPicker_;
    std::optional<std::string> browseParentId_;
    bool foldersLoading_ = false;
    std::optional<std::string> foldersError_;
    // Counts folder opens, so an answer for an earlier open of the same
    // project (closed and opened again meanwhile) is dropped too.
    unsigned folderRequest_ = 0;
    std::vector<AgendaNoteOption> agendaNotes_;
    bool agendasLoading_ = false;
    std::optional<std::string> agendasError_;
    bool resolvingAgenda_ = false;
    std::optional<std::string> agendaProjectId_;
    unsigned agendaRequest_ = 0;
    bool busy_ = false;
    std::optional<std::string> busyLine_;
    std::optional<std::string> actionError_;
    std::function<void()> retry_;
};

}  // namespace vd::app::workspace::info
