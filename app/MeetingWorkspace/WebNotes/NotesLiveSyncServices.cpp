#include "app/Meetings/Service/MeetingsClientInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/core/Log.hpp"

namespace vd::app::webnotes {

NotesLiveSync::Services notesLiveSyncServices(std::shared_ptr<meetings::MeetingsAPI> api) {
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
    s.memo = [](const std::string& id) { return MeetingLibrary::notesSyncMemo(MeetingLibrary::directory(), id); };
    s.saveMemo = [](const std::string& id, const NotesSyncMemo& memo) {
        try {
            MeetingLibrary::saveNotesSyncMemo(MeetingLibrary::directory(), id, memo);
        } catch (const std::exception&) {
            // The next agreement writes it again.
        }
    };
    s.log = [](const std::string& line) { Log::line(line); };
    return s;
}

}  // namespace vd::app::webnotes
