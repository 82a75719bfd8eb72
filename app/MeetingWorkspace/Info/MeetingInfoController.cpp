/*
 * Runs each service call off the UI thread and brings its outcome back as state plus changed(),
 * which the views read again. Projects, folders and agendas load independently; folder and agenda
 * answers carry a request number and touch state only while it is still current, though the
 * caller's done runs either way. Push and move share one busy flag, held from the first step to
 * finishAction(), so they exclude each other. A push saves the destination, sends the record, then
 * reads the disk again before the page gets the result; a move asks the service first and writes
 * the record only after it agreed.
 */
#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"

#include <QPointer>

#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/core/UiDispatch.hpp"

namespace vd::app::workspace::info {

namespace {

// RECORD with what the push owns taken from PUSHED: where the meeting was
// filed and what reached the service. The rest (title, names, trim) stays
// as RECORD has it, the page's.
StoredMeeting withFiling(StoredMeeting record, const StoredMeeting& pushed) {
    // The list is the whole contract: a field the push changes but that is missing here reaches
    // the page with the value read from disk. If the user renames the meeting while it uploads,
    // the result has the new title from RECORD and the noteId from PUSHED. The target project and
    // folder also stay as RECORD has them.
    record.state = pushed.state;
    record.projectId = pushed.projectId;
    record.agendaId = pushed.agendaId;
    record.recordingId = pushed.recordingId;
    record.noteId = pushed.noteId;
    record.webOrigin = pushed.webOrigin;
    record.filing = pushed.filing;
    record.actionsCount = pushed.actionsCount;
    record.notesPushedAt = pushed.notesPushedAt;
    record.notesPushedHTML = pushed.notesPushedHTML;
    record.speakerNamesPushed = pushed.speakerNamesPushed;
    record.speakerPeoplePushed = pushed.speakerPeoplePushed;
    return record;
}


// Done defaults to empty in the public methods, and calling an empty std::function throws, so the
// exits go through this check.
void finish(const MeetingInfoController::Done& done) {
    if (done) done();
}

// Whether ERROR says the sign-in is no longer accepted.
bool signInRefused(const std::exception_ptr& error) {
    // The exception's type is only reachable by rethrowing it. A 401 counts whatever its reason,
    // and sessionExpired counts whatever its status; an error that is not an APIError is an
    // ordinary failure. ERROR must not be null, which holds for the caller because it asks only
    // after ok() was false.
    try {
        std::rethrow_exception(error);
    } catch (const meetings::APIError& e) {
        return e.status == 401 || e.reason == meetings::APIError::Reason::sessionExpired;
    } catch (...) {
        return false;
    }
}

}  // namespace

void runRecordWork(const RecordQueue& queue, QObject* context, std::function<void()> work,
                   std::function<void()> done) {
    // Without a queue both steps run before this function returns, so callers must have their
    // state ready, such as busy_, before they call it.
    if (!queue) {
        work();
        return done();
    }
    // Only DONE is tied to CONTEXT. WORK runs even when the controller is gone by then, so it must
    // capture copies of what it needs and never the controller itself.
    queue(std::move(work), [context = QPointer(context), done = std::move(done)] {
        if (context) done();
    });
}

MeetingInfoController::MeetingInfoController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

std::string MeetingInfoController::describe(const std::exception_ptr& error) const {
    // The meetings client's errors describe themselves as
    // "HTTP <status>: <message>"; the store's and the pusher's carry their
    // own sentence. A reply that arrived but does not read, and a call that
    // failed on its way (slow, unreachable), are said in the client's own
    // words, not the transport's.
    try {
        // Rethrowing a null exception_ptr is undefined, hence the test. Errors for which neither
        // handler has a special sentence fall out of the try block to the general message below.
        if (error) std::rethrow_exception(error);
    } catch (const meetings::APIError& e) {
        if (auto unreadable = e.unreadableReplyMessage()) return *unreadable;
    } catch (const std::exception& e) {
        if (auto transport = meetings::transportFailureMessage(e)) return *transport;
    } catch (...) {
    }
    return Outcome<void>{error}.message();
}

void MeetingInfoController::setBrowseParentId(std::optional<std::string> parentId) {
    assign(browseParentId_, std::move(parentId));
}

void MeetingInfoController::setActionError(std::optional<std::string> message) {
    assign(actionError_, std::move(message));
}

// Listeners hear only about a change between armed and not armed. Replacing one retry with another
// emits nothing, since hasRetry() answers the same before and after.
void MeetingInfoController::setRetry(std::function<void()> action) {
    const bool had = static_cast<bool>(retry_);
    retry_ = std::move(action);
    if (had != static_cast<bool>(retry_)) emit changed();
}

// The action leaves retry_ before it runs, because it may fail again and arm a new retry; clearing
// afterwards would wipe that one. The explicit nullptr is needed since a moved-from std::function
// has an unspecified value.
void MeetingInfoController::runRetry() {
    auto action = std::move(retry_);
    retry_ = nullptr;
    if (!action) return;
    emit changed();
    action();
}

// ---- Projects ----------------------------------------------------------------

void MeetingInfoController::loadProjectsIfNeeded(Done done) {
    // While another load is under way, DONE runs at once and does not wait for it, so a caller
    // cannot take DONE as proof that projects() is filled. A failed load leaves projectsLoaded_
    // false, and the next call tries again.
    if (projectsLoaded_ || projectsLoading_) return finish(done);
    loadProjects(std::move(done));
}

// A reload keeps the projects already shown until a new list arrives, and keeps them if it fails.
// There is no request number here, so unlike folders and agendas every answer is applied.
void MeetingInfoController::loadProjects(Done done) {
    projectsLoading_ = true;
    projectsError_.reset();
    authExpired_ = false;
    emit changed();
    // Sorting happens inside the work too, so the UI thread only moves the finished list into
    // place.
    runOffUi(
        this, [fetch = services_.projects] { return ProjectSummary::sortedForPicker(fetch()); },
        [this, done = std::move(done)](Outcome<std::vector<ProjectSummary>> outcome) {
            if (outcome.ok()) {
                projects_ = std::move(*outcome.value);
                projectsLoaded_ = true;
            } else if (signInRefused(outcome.error)) {
                // A refused sign-in sets only the flag and no error text, so a view can tell it
                // from a failed load.
                authExpired_ = true;
            } else {
                projectsError_ = failureMessage("Couldn't load your projects. ", describe(outcome.error));
            }
            projectsLoading_ = false;
            emit changed();
            finish(done);
        });
}

std::optional<std::string> MeetingInfoController::projectName(const std::optional<std::string>& projectId) const {
    // An empty id counts as no project. An id that is not among the loaded projects gives none as
    // well, which is why the busy lines carry a fallback name.
    if (!projectId || projectId->empty()) return std::nullopt;
    for (const auto& p : projects_)
        if (p.id == *projectId) return p.name;
    return std::nullopt;
}

// ---- Folders -------------------------------------------------------------------

void MeetingInfoController::openFolders(const std::string& projectId, const std::optional<std::string>& selectedId,
                                        Done done) {
    // The number is taken before the call and compared when it answers. Opening a project gives 1,
    // closing makes it 2, opening again gives 3: the first answer still carries 1 and is dropped,
    // even though the project id matches.
    const unsigned request = ++folderRequest_;
    browseProjectId_ = projectId;
    browseParentId_.reset();
    folderPicker_.reset();
    foldersError_.reset();
    foldersLoading_ = true;
    emit changed();
    runOffUi(
        this, [fetch = services_.folders, projectId] { return fetch(projectId); },
        [this, request, selectedId, done = std::move(done)](Outcome<std::vector<meetings::FolderInfo>> outcome) {
            if (request == folderRequest_ && browseProjectId_) {
                if (outcome.ok()) folderPicker_ = panel::folderPicker(*outcome.value, selectedId);
                else foldersError_ = failureMessage("Couldn't load this project's folders. ", describe(outcome.error));
                foldersLoading_ = false;
                emit changed();
            }
            finish(done);
        });
}

void MeetingInfoController::closeFolders() {
    // Raising the number makes a load in flight stale. Its answer then no longer clears
    // foldersLoading_, so that is done here.
    ++folderRequest_;
    browseProjectId_.reset();
    folderPicker_.reset();
    browseParentId_.reset();
    foldersError_.reset();
    foldersLoading_ = false;
    emit changed();
}

std::optional<std::string> MeetingInfoController::folderName(const std::optional<std::string>& folderId) const {
    // The default folder is tested before the loaded list, so it has a name even when no folders
    // are loaded.
    if (!folderId) return std::nullopt;
    if (*folderId == panel::kDefaultFolderId) return "Recordings";
    if (folderPicker_)
        for (const auto& f : folderPicker_->folders)
            if (f.id == *folderId) return f.name;
    return "chosen folder";
}

// ---- Agendas -------------------------------------------------------------------

void MeetingInfoController::loadAgendas(const std::optional<std::string>& projectId, Done done) {
    // Raised even when there is no project to load, so that clearing the choice also drops an
    // answer still on its way.
    const unsigned request = ++agendaRequest_;
    agendaProjectId_ = projectId;
    agendaNotes_.clear();
    agendasError_.reset();
    // A check in flight belongs to the old request number and will not reset this flag when it
    // answers; left set, it would block every later resolveAgenda().
    resolvingAgenda_ = false;
    agendasLoading_ = projectId.has_value();
    emit changed();
    if (!projectId) return finish(done);
    runOffUi(
        this, [fetch = services_.agendaNotes, projectId = *projectId] { return fetch(projectId); },
        [this, request, done = std::move(done)](Outcome<std::vector<AgendaNoteOption>> outcome) {
            if (request == agendaRequest_) {
                if (outcome.ok()) agendaNotes_ = std::move(*outcome.value);
                else agendasError_ = failureMessage("Couldn't load agendas. ", describe(outcome.error));
                agendasLoading_ = false;
                emit changed();
            }
            finish(done);
        });
}

void MeetingInfoController::resolveAgenda(const std::string& noteId,
                                          std::function<void(std::optional<AgendaDestination>)> done) {
    const auto answer = [&done](std::optional<AgendaDestination> destination) {
        if (done) done(std::move(destination));
    };
    // These refusals answer DONE synchronously, before this function returns, and leave
    // agendasError_ untouched.
    if (!agendaProjectId_ || resolvingAgenda_ || busy_) return answer(std::nullopt);
    // The check borrows the number of the current agenda load without raising it, so it becomes
    // stale once loadAgendas() runs again. DONE then gets none, even if the service accepted the
    // note.
    const unsigned request = agendaRequest_;
    resolvingAgenda_ = true;
    agendasError_.reset();
    emit changed();
    runOffUi(
        this,
        [check = services_.resolveAgenda, projectId = *agendaProjectId_, noteId] { return check(projectId, noteId); },
        [this, request, done = std::move(done)](Outcome<AgendaDestination> outcome) {
            std::optional<AgendaDestination> result;
            if (request == agendaRequest_) {
                if (outcome.ok()) result = std::move(outcome.value);
                else agendasError_ = failureMessage("Couldn't select this agenda. ", describe(outcome.error));
                resolvingAgenda_ = false;
                emit changed();
            }
            if (done) done(std::move(result));
        });
}

// ---- Push and move ---------------------------------------------------------------

std::optional<StoredMeeting> MeetingInfoController::freshRecord(const Services& services, const std::string& id) {
    // Static and given its own Services because it runs off the UI thread, where the controller's
    // members must not be touched. A missing loader and a failed read both give none, and each
    // caller decides what to use instead.
    if (!services.loadRecord) return std::nullopt;
    try {
        return services.loadRecord(id);
    } catch (...) {
        return std::nullopt;
    }
}

// Called last in each path: the error text is assigned without a signal of its own, and the
// changed() here publishes it. It leaves actionError_ and the retry alone, so both outlast the
// action.
void MeetingInfoController::finishAction() {
    busy_ = false;
    busyLine_.reset();
    emit changed();
}

void MeetingInfoController::pushLocal(const StoredMeeting& meeting, const std::string& projectId,
                                      const std::optional<std::string>& folderId, Done done) {
    if (busy_) return finish(done);
    busy_ = true;
    busyLine_ = "Pushing to " + projectName(projectId).value_or("Vellumox") + "\u2026";
    actionError_.reset();
    emit changed();
    // The destination goes onto the record as it is on disk now, so the
    // page's older copy never undoes what was written since.
    struct Saved {
        StoredMeeting record;
        std::exception_ptr error;
    };
    // Shared between the two steps: the work fills it off the UI thread, and the second step reads
    // it only after the work is over.
    auto saved = std::make_shared<Saved>();
    runRecordWork(
        services_.records, this,
        [services = services_, meeting, projectId, folderId, saved] {
            // The page's copy is used only when the disk gives no record.
            saved->record = freshRecord(services, meeting.id).value_or(meeting);
            saved->record.targetProjectId = projectId;
            saved->record.targetFolderId = storedFolder(folderId);
            try {
                services.saveRecord(saved->record);
            } catch (...) {
                saved->error = std::current_exception();
            }
        },
        [this, saved, projectId, folderId, done = std::move(done)]() mutable {
            // A failed save ends the push before anything is sent.
            if (saved->error) {
                actionError_ = failureMessage("Couldn't save the destination locally. ", describe(saved->error));
                finishAction();
                return finish(done);
            }
            // The page learns the new destination before the upload starts, so it shows it even if
            // the push fails.
            if (onMeetingUpdated) onMeetingUpdated(saved->record);
            // busy_ stays set across this call; pushSaved() ends the action.
            pushSaved(saved->record, projectId, folderId, std::move(done));
        });
}

void MeetingInfoController::pushSaved(const StoredMeeting& record, const std::string& projectId,
                                      const std::optional<std::string>& folderId, Done done) {
    runOffUi(
        this, [push = services_.push, record] { return push(record); },
        [this, record, projectId, folderId, done = std::move(done)](Outcome<StoredMeeting> outcome) mutable {
            if (outcome.ok()) {
                setRetry(nullptr);
                // The pusher wrote only its own fields; what the page wrote
                // while it ran (a rename, a speaker's name, a trim) is in the
                // record on disk, read after the page's file work queued so
                // far, not in the copy the push returned.
                auto fresh = std::make_shared<std::optional<StoredMeeting>>();
                runRecordWork(
                    services_.records, this,
                    [services = services_, id = record.id, fresh] { *fresh = freshRecord(services, id); },
                    [this, fresh, pushed = *outcome.value, done = std::move(done)] {
                        // If the disk cannot be read, the pushed copy is taken whole.
                        if (onMeetingUpdated) onMeetingUpdated(*fresh ? withFiling(**fresh, pushed) : pushed);
                        finishAction();
                        finish(done);
                    });
                return;
            }
            // Turned into text now, because OUTCOME is gone by the time the queued step runs.
            const std::string error = describe(outcome.error);
            // The pusher may have written part of its progress: the page
            // shows the record as it is on disk now.
            auto fresh = std::make_shared<std::optional<StoredMeeting>>();
            runRecordWork(
                services_.records, this,
                [services = services_, id = record.id, fresh] { *fresh = freshRecord(services, id); },
                [this, record, projectId, folderId, error, fresh, done = std::move(done)] {
                    if (*fresh && onMeetingUpdated) onMeetingUpdated(**fresh);
                    actionError_ = failureMessage("Couldn't finish saving \u2014 your local copy is safe. ", error);
                    // The retry goes back through pushLocal(), so it reads the disk again and
                    // saves the destination anew; the captured record serves for its id and as the
                    // fallback. runRetry() takes the action out of the controller before running
                    // it, so the pointer is checked.
                    setRetry([self = QPointer(this), record, projectId, folderId] {
                        if (self) self->pushLocal(record, projectId, folderId);
                    });
                    finishAction();
                    finish(done);
                });
        });
}

void MeetingInfoController::move(const StoredMeeting& meeting, const std::string& projectId, Done done) {
    // Without an agendaId there is nothing in the service to move, so the call ends quietly with
    // only DONE.
    if (busy_ || !meeting.agendaId) return finish(done);
    if (meeting.targetAgenda) {
        setActionError("This recording belongs to an existing agenda. Manage its location in Vellumox.");
        return finish(done);
    }
    busy_ = true;
    busyLine_ = "Moving to " + projectName(projectId).value_or("the project") + "\u2026";
    actionError_.reset();
    emit changed();
    runOffUi(
        this, [file = services_.fileMeeting, agendaId = *meeting.agendaId, projectId] { file(agendaId, projectId); },
        [this, meeting, projectId, done = std::move(done)](Outcome<void> outcome) mutable {
            if (!outcome.ok()) {
                actionError_ =
                    failureMessage("Couldn't move the meeting \u2014 it stays where it was. ", describe(outcome.error));
                // No record was touched yet, so the retry can repeat the whole move with the same
                // meeting.
                setRetry([self = QPointer(this), meeting, projectId] {
                    if (self) self->move(meeting, projectId);
                });
                finishAction();
                return finish(done);
            }
            StoredMeeting moved = meeting;
            moved.projectId = projectId;
            moved.targetProjectId = projectId;
            // The folder chosen earlier belonged to the previous project and is not carried over.
            moved.targetFolderId.reset();
            // The service already holds the meeting in its new project; a
            // record left on the old one would send later pushes there, so
            // a failed save is shown, not dropped.
            auto failed = std::make_shared<std::exception_ptr>();
            runRecordWork(
                services_.records, this,
                [save = services_.saveRecord, moved, failed] {
                    try {
                        save(moved);
                    } catch (...) {
                        *failed = std::current_exception();
                    }
                },
                [this, moved, failed, done = std::move(done)] {
                    // Even when the save failed, the page takes the moved record and the retry is
                    // cleared, because the service has already made the move.
                    if (*failed)
                        actionError_ = failureMessage("Couldn't save the destination locally. ", describe(*failed));
                    setRetry(nullptr);
                    if (onMeetingUpdated) onMeetingUpdated(moved);
                    finishAction();
                    finish(done);
                });
        });
}

}  // namespace vd::app::workspace::info
