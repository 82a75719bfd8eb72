/*
 * Sorts token errors into lasting and passing ones, and fills the Services table that
 * NotesLiveSync works through with closures over the meetings client and MeetingStore. The network
 * closures share ownership of the client, so it lives as long as any copy of the table. The files
 * and timeScale entries keep their defaults here, so until a caller sets files, file work runs at
 * once in the caller.
 */
#include "app/Meetings/Service/MeetingsClientInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/core/Log.hpp"

namespace vd::app::webnotes {

// An error of another type than APIError says nothing about the room, so it counts as one that may
// pass.
bool NotesLiveSync::offersNoRoom(const std::exception& error) {
    const auto* api = dynamic_cast<const meetings::APIError*>(&error);
    if (!api) return false;
    // A reply that arrived well but holds no token holds none next time.
    if (api->reason == meetings::APIError::Reason::unexpectedShape) return true;
    if (api->reason != meetings::APIError::Reason::reply) return false;
    // The sign-in (401), a slow answer (408) and a busy service (429) pass.
    const int status = api->status;
    // So 403 and 404 mean there is no room, while 401, 429 and 503 leave the caller free to ask
    // again.
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

NotesLiveSync::Services notesLiveSyncServices(std::shared_ptr<meetings::MeetingsAPI> api,
                                              std::filesystem::path folder) {
    // The library's folder as it is at each use, unless one is given.
    const auto directory = [folder] { return folder.empty() ? MeetingStore::directory() : folder; };
    NotesLiveSync::Services s;
    s.agendaContent = [api](const std::string& project, const std::string& agenda) {
        return api->agendaContent(project, agenda);
    };
    s.webSocketToken = [api] { return api->webSocketToken(); };
    s.collabSocketURL = [api](const std::string& room, const std::string& token) {
        return api->collabSocketURL(room, token);
    };
    s.saveAgendaContent = [api](const std::string& project, const std::string& agenda, const std::string& html) {
        api->saveAgendaContent(project, agenda, html);
    };
    s.memo = [directory](const std::string& id) { return MeetingStore::notesSyncMemo(directory(), id); };
    s.saveMemo = [directory](const std::string& id, const NotesSyncMemo& memo) {
        try {
            MeetingStore::saveNotesSyncMemo(directory(), id, memo);
        } catch (const std::exception&) {
            // The next agreement writes it again.
        }
    };
    // A read that throws becomes none, so the sync treats unreadable notes like missing ones and
    // has nothing to send.
    s.notesOnDisk = [directory](const std::string& id) -> std::optional<std::string> {
        try {
            return MeetingStore::notesHTML(directory(), id);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    s.pending = [directory](const std::string& id) { return MeetingStore::pendingNotes(directory(), id); };
    // Unlike saveMemo, this lets an exception through to the file work that called it.
    s.markPending = [directory](const std::string& id, const PendingNotes& mark) {
        MeetingStore::savePendingNotes(directory(), id, mark);
    };
    s.clearPending = [directory](const std::string& id) { MeetingStore::removePendingNotes(directory(), id); };
    s.allPending = [directory] { return MeetingStore::allPendingNotes(directory()); };
    s.log = [](const std::string& line) { Log::line(line); };
    return s;
}

}  // namespace vd::app::webnotes
