/*
 * Builds the callback tables through which the assistant, the lookup and the refusal notice reach
 * the meetings client, the saved boards and the browser. The lambdas hold plain pointers to the
 * client and the notifier, so both must outlive the tables and their copies. Calls run on the
 * caller's thread and their exceptions pass straight through; the error callbacks turn a caught
 * one into something to show. The marker reader stands apart: it touches only the disk and reports
 * failure as an empty optional.
 */
#include "app/MeetingWorkspace/Review/ReviewServices.hpp"

#include "app/Meetings/Service/MeetingsClientInterfaces.hpp"
#include "app/core/Notifier.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app::workspace {

using meetings::MeetingsAPI;

MeetingAssistantController::Services assistantServices(MeetingsAPI& api) {
    MeetingAssistantController::Services s;
    auto* client = &api;
    s.agendaContent = [client](const std::string& p, const std::string& a) { return client->agendaContent(p, a); };
    s.scan = [client](const std::string& p, const std::string& a, const std::string& content) {
        return client->assistantScan(p, a, content);
    };
    s.suggestions = [client](const std::string& p, const std::string& a) { return client->assistantSuggestions(p, a); };
    s.accept = [client](const std::string& p, const std::string& a, const std::string& id,
                        const nlohmann::json& overrides) { client->acceptSuggestion(p, a, id, overrides); };
    s.dismiss = [client](const std::string& p, const std::string& a, const std::string& id) {
        client->dismissSuggestion(p, a, id);
    };
    s.reference = [client](const std::string& p) { return client->projectReference(p); };
    s.summarizeLocal = [client](const std::string& transcript, const std::string& notes) {
        return client->summarizeMeeting(transcript, notes);
    };
    s.createTodo = [client](const std::string& title) { client->createTodo(title); };
    // The two board callbacks capture nothing, so the remembered board does not depend on the
    // client.
    s.savedBoard = [](const std::string& projectId) { return savedReviewBoard(projectId); };
    s.saveBoard = [](const std::string& projectId, const std::string& boardId) { saveReviewBoard(projectId, boardId); };
    s.userMessage = [](const std::exception_ptr& error) { return MeetingsAPI::userMessage(error); };
    s.aiBlock = [](const std::exception_ptr& error) { return meetings::AIBlock::from(error); };
    return s;
}

VellumoxLookupController::Services lookupServices(MeetingsAPI& api, int searchLimit) {
    VellumoxLookupController::Services s;
    auto* client = &api;
    // The limit is copied when the table is built, so it stays fixed for that table's searches.
    s.search = [client, searchLimit](const std::string& query, const std::optional<std::string>& projectId) {
        return client->searchVellumox(query, projectId, searchLimit);
    };
    s.todos = [client] { return client->openTodos(); };
    s.link = [client](const meetings::VellumoxLookup::Hit& hit, const std::string& note) {
        client->linkToMeeting(hit, note);
    };
    s.userMessage = [](const std::exception_ptr& error) { return MeetingsAPI::userMessage(error); };
    return s;
}

AIBlockNotice::Services noticeServices(std::function<std::string()> webBase, Notifier& notifier) {
    // Filled by position, so the order here must match the fields of the struct.
    return {std::move(webBase), [notifier = &notifier](const std::string& url) { notifier->openWebPage(url); }};
}

std::optional<std::vector<MeetingMarker>> readMarkersFile(const std::filesystem::path& folder,
                                                          const std::string& meetingId) {
    // The id becomes part of a file name, so it is checked before the path is built.
    if (!MeetingStore::isPlainName(meetingId)) return std::nullopt;
    try {
        // Id "m1" reads "m1.markers.json" in the folder; an empty JSON list gives an empty vector,
        // not an empty optional.
        return vd::json::strictGet<std::vector<MeetingMarker>>(vd::json::parse(
            vd::paths::readRegularFile(folder / (meetingId + ".markers.json"), MeetingStore::kMaxRecordBytes)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vd::app::workspace
