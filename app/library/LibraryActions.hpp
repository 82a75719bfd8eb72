#pragma once

// The meeting service's calls that the main window's meeting views need but
// must not reach for themselves: saving and filing meetings, projects,
// folders and agendas, the assistant review, the meeting chat and the
// lookup of existing work. Built once where the program's one service client
// lives and handed down unchanged; copies share the calls and what they
// hold. The shell's own actions (ignoring a detected call, the floating
// panel, the live notes) stay in its LibraryActions.
//
// Every call but askAI blocks and runs off the UI thread (runOffUi); several
// may run at once, the record serialises nothing. Once the client is gone a
// call ends without reaching the service: most throw CancelledError, the
// two lookups give no hits, stopAI and linkToMeeting do nothing, and askAI
// gives a stream that ends at once with CancelledError.

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app::meetings {
class ChatStream;
}

namespace vd::app::library {

struct MeetingServiceActions {
    using Hit = meetings::VellumoxLookup::Hit;
    using OptionalText = std::optional<std::string>;

    // Files the meeting to its own target; the record as the pusher saved it.
    std::function<StoredMeeting(const StoredMeeting&)> push;
    std::function<std::vector<meetings::AgendaNoteOption>(const std::string& projectId)> loadAgendaNotes;
    std::function<meetings::AgendaDestination(const std::string& projectId, const std::string& noteId)> resolveAgenda;
    std::function<std::vector<meetings::ProjectSummary>()> loadProjects;
    std::function<std::vector<meetings::FolderInfo>(const std::string& projectId)> loadFolders;
    std::function<void(const std::string& agendaId, const std::string& projectId)> fileMeeting;
    // The pusher has stored what these change; callers read the meeting
    // from the store again.
    std::function<void(const StoredMeeting&)> sendApprovedTasks;
    std::function<void(const StoredMeeting&)> pushNotes;
    std::function<void(const StoredMeeting&)> pushSpeakerNames;
    std::function<OptionalText(const std::string& projectId, const std::string& agendaId)> agendaContent;
    std::function<meetings::AssistantState(const std::string& projectId, const std::string& agendaId,
                                           const std::string& content)>
        assistantScan;
    std::function<meetings::AssistantState(const std::string& projectId, const std::string& agendaId)>
        assistantSuggestions;
    std::function<void(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId,
                       const nlohmann::json& overrides)>
        acceptSuggestion;
    std::function<void(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId)>
        dismissSuggestion;
    std::function<meetings::ProjectReference(const std::string& projectId)> projectReference;
    std::function<meetings::LocalSummary(const std::string& transcript, const std::string& notes)> summarizeLocal;
    std::function<void(const std::string& title)> createTodo;
    // Starts the answer at once; never blocks.
    std::function<std::shared_ptr<meetings::ChatStream>(const std::string& message, const OptionalText& conversationId,
                                                        const OptionalText& projectId)>
        askAI;
    // Never fails.
    std::function<void(const std::string& jobId)> stopAI;
    // At most searchLimit hits.
    std::function<std::vector<Hit>(const std::string& query, const OptionalText& projectId)> searchVellumox;
    std::function<std::vector<Hit>()> openTodos;
    std::function<void(const Hit& hit, const std::string& note)> linkToMeeting;

    static constexpr int searchLimit = 8;
};

// The record over CLIENT (the service client, null once it is gone) and
// FILING (the meeting pusher, null once it is gone). Client is the meetings
// client's type; a template so that this room need not see it.
template <class Client>
MeetingServiceActions bindServiceActions(std::function<std::shared_ptr<Client>()> client,
                                         std::function<std::shared_ptr<MeetingFiling>()> filing) {
    using Hit = meetings::VellumoxLookup::Hit;
    using OptionalText = std::optional<std::string>;
    // Locks the client for one call, or ends as a call of a gone client.
    const auto live = [client] {
        auto locked = client ? client() : nullptr;
        if (!locked) throw vd::exec::CancelledError();
        return locked;
    };
    const auto pusher = [filing] {
        auto locked = filing ? filing() : nullptr;
        if (!locked) throw vd::exec::CancelledError();
        return locked;
    };
    MeetingServiceActions a;
    a.push = [pusher](const StoredMeeting& meeting) { return pusher()->push(meeting, std::nullopt); };
    a.loadAgendaNotes = [live](const std::string& project) { return live()->agendaNotes(project); };
    a.resolveAgenda = [live](const std::string& project, const std::string& note) {
        return live()->resolveAgenda(project, note);
    };
    a.loadProjects = [live] { return live()->projects(); };
    a.loadFolders = [live](const std::string& project) { return live()->folders(project); };
    a.fileMeeting = [live](const std::string& agenda, const std::string& project) {
        live()->fileMeeting(agenda, project);
    };
    a.sendApprovedTasks = [pusher](const StoredMeeting& meeting) { pusher()->sendApprovedTasks(meeting); };
    a.pushNotes = [pusher](const StoredMeeting& meeting) { pusher()->pushNotes(meeting); };
    a.pushSpeakerNames = [pusher](const StoredMeeting& meeting) { pusher()->pushSpeakerNames(meeting); };
    a.agendaContent = [live](const std::string& project, const std::string& agenda) {
        return live()->agendaContent(project, agenda);
    };
    a.assistantScan = [live](const std::string& project, const std::string& agenda, const std::string& content) {
        return live()->assistantScan(project, agenda, content);
    };
    a.assistantSuggestions = [live](const std::string& project, const std::string& agenda) {
        return live()->assistantSuggestions(project, agenda);
    };
    a.acceptSuggestion = [live](const std::string& project, const std::string& agenda, const std::string& id,
                                const nlohmann::json& overrides) {
        live()->acceptSuggestion(project, agenda, id, overrides);
    };
    a.dismissSuggestion = [live](const std::string& project, const std::string& agenda, const std::string& id) {
        live()->dismissSuggestion(project, agenda, id);
    };
    a.projectReference = [live](const std::string& project) { return live()->projectReference(project); };
    // The notes always go; the client leaves empty ones out of its request.
    a.summarizeLocal = [live](const std::string& transcript, const std::string& notes) {
        return live()->summarizeMeeting(transcript, OptionalText(notes));
    };
    a.createTodo = [live](const std::string& title) { live()->createTodo(title); };
    a.askAI = [client](const std::string& message, const OptionalText& conversation, const OptionalText& project) {
        auto locked = client ? client() : nullptr;
        using Stream = std::decay_t<decltype(locked->chatStream(message, conversation, project))>;
        if (!locked) {
            auto channel = std::make_shared<typename Stream::Channel>(vd::exec::CancelToken());
            channel->finish(std::make_exception_ptr(vd::exec::CancelledError()));
            return std::make_shared<Stream>(std::move(channel));
        }
        return std::make_shared<Stream>(locked->chatStream(message, conversation, project));
    };
    a.stopAI = [client](const std::string& job) {
        auto locked = client ? client() : nullptr;
        if (!locked) return;
        try {
            locked->stopChat(job).wait();
        } catch (...) {
            // Stopping is best effort: the job ends on its own anyway.
        }
    };
    a.searchVellumox = [client](const std::string& query, const OptionalText& project) -> std::vector<Hit> {
        auto locked = client ? client() : nullptr;
        if (!locked) return {};
        return locked->searchVellumox(query, project, MeetingServiceActions::searchLimit);
    };
    a.openTodos = [client]() -> std::vector<Hit> {
        auto locked = client ? client() : nullptr;
        if (!locked) return {};
        return locked->openTodos();
    };
    a.linkToMeeting = [client](const Hit& hit, const std::string& note) {
        if (auto locked = client ? client() : nullptr) locked->linkToMeeting(hit, note);
    };
    return a;
}

}  // namespace vd::app::library
