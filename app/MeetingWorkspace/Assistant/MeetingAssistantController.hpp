#pragma once

// The AI review of one meeting page. It does no language work itself:
// the summary, key points, suggestions and to-dos all come from the
// service through its Services, each call run off the UI thread with the
// controller as context; its state changes only on the UI thread.
//
// Two kinds of meeting: one filed under a service agenda (a scan gives a
// summary, key points and suggestions the user accepts, edits or
// dismisses), and one kept only on this computer (a local summary gives
// to-dos the user adds to the service or drops).

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/MeetingWorkspace/WorkItems/WorkItemsInterfaces.hpp"
#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class MeetingAssistantController : public ViewModel {
    Q_OBJECT
public:
    using Suggestion = meetings::Suggestion;
    using AssistantState = meetings::AssistantState;
    using LocalSummary = meetings::LocalSummary;
    using ProjectReference = meetings::ProjectReference;
    using BoardOption = meetings::BoardOption;
    using AIBlock = meetings::AIBlock;
    using LocalTodo = workspace::LocalTodo;
    // Reports the messages of a bulk operation, in the order they arose.
    using Problems = std::function<void(std::vector<std::string>)>;

    // Blocking calls, run off the UI thread; each may throw the meetings
    // client's errors. The board memory runs on the UI thread.
    struct Services {
        std::function<std::optional<std::string>(const std::string& projectId, const std::string& agendaId)>
            agendaContent;
        std::function<AssistantState(const std::string& projectId, const std::string& agendaId,
                                     const std::string& content)>
            scan;
        std::function<AssistantState(const std::string& projectId, const std::string& agendaId)> suggestions;
        std::function<void(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId,
                           const nlohmann::json& overrides)>
            accept;
        std::function<void(const std::string& projectId, const std::string& agendaId, const std::string& suggestionId)>
            dismiss;
        std::function<ProjectReference(const std::string& projectId)> reference;
        std::function<LocalSummary(const std::string& transcript, const std::string& notes)> summarizeLocal;
        std::function<void(const std::string& title)> createTodo;
        // The board last chosen for a project's tasks, and remembering one.
        std::function<std::optional<std::string>(const std::string& projectId)> savedBoard;
        std::function<void(const std::string& projectId, const std::string& boardId)> saveBoard;
        // The sentence shown for a failed call, and the AI refusal it
        // stands for, if any.
        std::function<std::string(const std::exception_ptr&)> userMessage;
        std::function<std::optional<AIBlock>(const std::exception_ptr&)> aiBlock;
    };

    explicit MeetingAssistantController(Services services, QObject* parent = nullptr);

    const std::string& summary() const { return summary_; }
    const std::vector<std::string>& keyPoints() const { return keyPoints_; }
    const std::vector<Suggestion>& suggestions() const { return suggestions_; }
    bool scanning() const { return scanning_; }
    bool loaded() const { return loaded_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<AIBlock>& block() const { return block_; }
    const std::set<std::string>& busy() const { return busy_; }
    const std::string& localSummary() const { return localSummary_; }
    const std::vector<LocalTodo>& localTodos() const { return localTodos_; }
    bool localScanning() const { return localScanning_; }
    bool localLoaded() const { return localLoaded_; }
    const ProjectReference& reference() const { return reference_; }
    bool referenceLoading() const { return referenceLoading_; }
    const std::optional<std::string>& referenceError() const { return referenceError_; }
    const std::optional<WorkItemDraft>& editing() const { return editing_; }
    const std::map<std::string, WorkItemDraft>& drafts() const { return drafts_; }
    const std::optional<std::string>& defaultBoardId() const { return defaultBoardId_; }
    const std::optional<std::chrono::system_clock::time_point>& reviewedAt() const { return reviewedAt_; }

    // The edit card opens while a draft is being edited; none closes it.
    void setEditing(std::optional<WorkItemDraft> draft);

    // DONE, when given, runs on the UI thread once the operation is over.
    void loadIfNeeded(const std::string& projectId, const std::string& agendaId, std::function<void()> done = {});
    void loadReferenceIfNeeded(const std::string& projectId, std::function<void()> done = {});
    // Reads the project's reference again though it was read: a board made
    // in the service since then shows up. Nothing while it is being read.
    void reloadReference(const std::string& projectId);
    void scan(const std::string& projectId, const std::string& agendaId);
    void accept(const Suggestion& suggestion, const std::string& projectId, const std::string& agendaId);
    void accept(const WorkItemDraft& draft, const std::string& projectId, const std::string& agendaId);
    void dismiss(const Suggestion& suggestion, const std::string& projectId, const std::string& agendaId);
    // One request at a time, then one re-read; DONE gets a message per item
    // that was not filed (empty when all went through).
    void acceptMany(const std::vector<Suggestion>& suggestions, const std::string& projectId,
                    const std::string& agendaId, Problems done = {});
    // As acceptMany: a failed dismissal keeps its draft and gives a message.
    void dismissMany(const std::vector<Suggestion>& suggestions, const std::string& projectId,
                     const std::string& agendaId, Problems done = {});

    std::optional<WorkItemDraft> preparedDraft(const Suggestion& suggestion) const;
    void saveDraft(const WorkItemDraft& draft);
    void chooseDefaultBoard(const std::string& boardId, const std::string& projectId);

    void summarizeLocal(const std::string& transcript, const std::string& notes);
    void addTodo(const LocalTodo& todo);
    void markLocalTodo(const std::string& id, LocalTodo::State state);

    // The suggestion's title as shown: the first of its titles present
    // (even empty), else "Untitled".
    static std::string titleOf(const Suggestion& suggestion);
    static int pendingCount(const std::vector<Suggestion>& suggestions);
    // The saved board when it is still among BOARDS, else the first board.
    static std::optional<std::string> defaultBoard(const std::optional<std::string>& saved,
                                                   const std::vector<BoardOption>& boards);

private:
    void apply(const AssistantState& state);
    void reread(const std::string& projectId, const std::string& agendaId, std::function<void()> done);
    void fail(const std::exception_ptr& error, const std::string& prefix);
    // Marks a review running (false when RUNNING already is) and clears the
    // last failure.
    bool startReview(bool& running);
    // Sends REQUEST for ID unless ID is in flight, then re-reads.
    void requestCycle(const std::string& id, const std::string& projectId, const std::string& agendaId,
                      std::function<void()> request);
    void setBusy(const std::string& id, bool inFlight);
    // The draft's overrides for the accept call.
    static nlohmann::json overridesOf(const WorkItemDraft& draft);
    void bulkStep(bool accepting, std::vector<Suggestion> remaining, std::string projectId, std::string agendaId,
                  std::vector<std::string> problems, Problems done);

    Services services_;
    std::string summary_;
    std::vector<std::string> keyPoints_;
    std::vector<Suggestion> suggestions_;
    bool scanning_ = false;
    bool loaded_ = false;
    std::optional<std::string> error_;
    std::optional<AIBlock> block_;
    std::set<std::string> busy_;
    std::string localSummary_;
    std::vector<LocalTodo> localTodos_;
    bool localScanning_ = false;
    bool localLoaded_ = false;
    ProjectReference reference_;
    bool referenceLoading_ = false;
    std::optional<std::string> referenceError_;
    std::optional<WorkItemDraft> editing_;
    std::map<std::string, WorkItemDraft> drafts_;
    std::optional<std::string> defaultBoardId_;
    std::optional<std::chrono::system_clock::time_point> reviewedAt_;

    std::optional<std::string> loadedAgendaId_;
    // Agendas whose suggestions are being fetched, with the calls waiting on them.
    std::map<std::string, std::vector<std::function<void()>>> agendaWaiters_;
    std::optional<std::string> referenceProjectId_;
    std::uint64_t referenceGeneration_ = 0;
};

}  // namespace vd::app::workspace
