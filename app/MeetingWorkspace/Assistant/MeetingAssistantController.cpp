/*
 * Drives the AI review of a meeting: it fetches a project's boards and people, then an agenda's
 * suggestions, and sends what the user accepts or dismisses. Service calls go through runOffUi()
 * with copies of the callable and its arguments, so the work itself touches no member; the second
 * callback takes the outcome and updates the state. Accepting and dismissing mark an id in busy_,
 * which blocks a second request for it, and reread the suggestions afterwards. Edited drafts are
 * kept by suggestion id, apart from the suggestions, so a reread does not lose them. The local
 * summary has its own running flag and list but shares the error, the block and the busy set.
 */
#include "app/MeetingWorkspace/Assistant/MeetingAssistantController.hpp"

#include <algorithm>
#include <utility>

#include "app/core/UiDispatch.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {
namespace {

const char* const kReviewFailed = "Couldn't run the review.";
const char* const kRetiredTask =
    "This suggestion refers to a retired task. Open Boards in Content to update the current item.";
// Ends in a blank because the detail is appended directly. kReviewFailed has none, as fail() puts
// one between prefix and message.
const char* const kReferenceFailed = "Couldn't load this space\u2019s boards and people. ";

// “TITLE” followed by TAIL, the title trimmed of surrounding blanks.
std::string quoted(const std::string& title, const std::string& tail) {
    // For example, " Fix login " with the tail " needs a board." gives “Fix login” needs a board.
    return "\u201C" + vd::unicode::trimWhitespace(title) + "\u201D" + tail;
}

}  // namespace

MeetingAssistantController::MeetingAssistantController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

void MeetingAssistantController::setEditing(std::optional<WorkItemDraft> draft) { assign(editing_, std::move(draft)); }

// Replaces summary, key points and suggestions together, a missing summary becoming empty text.
// Drafts and busy marks are left alone.
void MeetingAssistantController::apply(const AssistantState& state) {
    assign(summary_, state.summary.value_or(""));
    assign(keyPoints_, state.keyPoints);
    assign(suggestions_, state.suggestions);
}

// Emits only when the set really changed: insert() reports whether the id was new and erase() how
// many it removed, so repeating a call is silent.
void MeetingAssistantController::setBusy(const std::string& id, bool inFlight) {
    if (inFlight ? busy_.insert(id).second : busy_.erase(id) > 0) emit changed();
}

// Sorts a failed review into one of two outcomes. If aiBlock recognises the error, its refusal
// goes to block_ and error_ is emptied; otherwise block_ is emptied and error_ gets the prefix and
// the user message. The two are thus not left set together.
void MeetingAssistantController::fail(const std::exception_ptr& error, const std::string& prefix) {
    auto refusal = services_.aiBlock ? services_.aiBlock(error) : std::nullopt;
    const bool refused = refusal.has_value();
    assign(block_, std::move(refusal));
    if (refused) {
        assign(error_, std::nullopt);
    } else {
        assign(error_, prefix + " " + services_.userMessage(error));
    }
}

// Loads the project's reference first and the agenda's suggestions after it. The suggestions are
// requested even if the reference failed, since loadReferenceIfNeeded() runs its callback either
// way. A call then either starts the fetch, joins one still running for the same agenda, or
// finishes at once because the agenda was already asked for.
void MeetingAssistantController::loadIfNeeded(const std::string& projectId, const std::string& agendaId,
                                              std::function<void()> done) {
    loadReferenceIfNeeded(projectId, [this, projectId, agendaId, done = std::move(done)]() mutable {
        if (loadedAgendaId_ == agendaId) {
            // A call that finds this agenda's suggestions still on their way
            // is over when they are, not before: its caller reads them next.
            if (const auto inFlight = agendaWaiters_.find(agendaId); inFlight != agendaWaiters_.end()) {
                if (done) inFlight->second.push_back(std::move(done));
            } else if (done) {
                done();
            }
            return;
        }
        // Set before asking, so a second call for this agenda asks nothing.
        loadedAgendaId_ = agendaId;
        // The entry is created even when there is no callback to store: its presence is what tells
        // later calls that this agenda's fetch is still running.
        auto& waiters = agendaWaiters_[agendaId];
        if (done) waiters.push_back(std::move(done));
        runOffUi(
            this, [call = services_.suggestions, projectId, agendaId] { return call(projectId, agendaId); },
            [this, agendaId](Outcome<AssistantState> outcome) {
                if (outcome.ok()) {
                    apply(*outcome.value);
                    assign(loaded_, true);
                } else {
                    assign(error_, services_.userMessage(outcome.error));
                }
                // The entry is taken out before the waiters run. A waiter that calls
                // loadIfNeeded() again then finds no fetch in flight, and the map can change
                // without disturbing this loop. Waiters run after a failure too, so no caller is
                // left hanging.
                auto node = agendaWaiters_.extract(agendaId);
                if (node.empty()) return;
                for (auto& waiter : node.mapped()) waiter();
            });
    });
}

// Fetches boards and people once per project. If this project is already the current one, the
// callback runs immediately, even while its fetch is still under way; referenceLoading_ tells the
// two cases apart.
void MeetingAssistantController::loadReferenceIfNeeded(const std::string& projectId, std::function<void()> done) {
    if (referenceProjectId_ == projectId) {
        if (done) done();
        return;
    }
    // Numbers each fetch so that a late answer can be recognised. If project A starts fetch 1 and
    // project B fetch 2, A's answer finds 1 against 2 and writes nothing.
    const std::uint64_t generation = ++referenceGeneration_;
    // Emptied before the fetch so that the previous project's boards are not offered for the new
    // one.
    assign(reference_, ProjectReference{});
    referenceProjectId_ = projectId;
    assign(referenceLoading_, true);
    assign(referenceError_, std::nullopt);
    runOffUi(
        this, [call = services_.reference, projectId] { return call(projectId); },
        [this, generation, projectId, done = std::move(done)](Outcome<ProjectReference> outcome) {
            // A fetch for another project started meanwhile: this one is stale.
            if (generation == referenceGeneration_) {
                if (outcome.ok()) {
                    // The board to preselect is worked out, and boardsError read, before the value
                    // is moved into reference_ below. Reading them after the move would find it
                    // emptied.
                    const auto saved = services_.savedBoard ? services_.savedBoard(projectId) : std::nullopt;
                    assign(defaultBoardId_, defaultBoard(saved, outcome.value->boards));
                    // Boards that could not be read are asked for again next time.
                    if (outcome.value->boardsError) {
                        assign(referenceError_, kReferenceFailed + *outcome.value->boardsError);
                        // Forgetting the project makes the next load fetch again. What did arrive
                        // is still assigned below.
                        referenceProjectId_.reset();
                    }
                    assign(reference_, std::move(*outcome.value));
                } else {
                    assign(referenceError_, kReferenceFailed + services_.userMessage(outcome.error));
                    referenceProjectId_.reset();
                }
                assign(referenceLoading_, false);
            }
            // Also runs for a stale or failed fetch, because loadIfNeeded() continues from here
            // with the suggestions.
            if (done) done();
        });
}

void MeetingAssistantController::reloadReference(const std::string& projectId) {
    // A fetch already running for this project will bring fresh data, so no second one is started.
    // In other cases resetting the id is what gets past the early return in
    // loadReferenceIfNeeded().
    if (referenceLoading_ && referenceProjectId_ == projectId) return;
    referenceProjectId_.reset();
    loadReferenceIfNeeded(projectId);
}

std::optional<std::string> MeetingAssistantController::defaultBoard(const std::optional<std::string>& saved,
                                                                    const std::vector<BoardOption>& boards) {
    // A saved choice counts only while that board still exists. With "b7" saved and boards "b1"
    // and "b2" the result is "b1"; with no boards at all there is no default.
    if (saved && std::any_of(boards.begin(), boards.end(), [&](const BoardOption& b) { return b.id == *saved; }))
        return saved;
    if (boards.empty()) return std::nullopt;
    return boards.front().id;
}

// Makes the board the default for the project and moves every saved task draft to it, including
// drafts that had another board. Ticket drafts keep what they have, and tasks without a saved
// draft pick the board up in preparedDraft().
void MeetingAssistantController::chooseDefaultBoard(const std::string& boardId, const std::string& projectId) {
    assign(defaultBoardId_, boardId);
    if (services_.saveBoard) services_.saveBoard(projectId, boardId);
    auto drafts = drafts_;
    for (auto& [id, draft] : drafts) {
        if (draft.kind == WorkItemDraft::Kind::task) draft.boardId = boardId;
    }
    assign(drafts_, std::move(drafts));
}

// A saved draft wins and is returned unchanged, even if it has no board. Otherwise one is made
// from the suggestion, and the default board fills in only where a task names none. The result is
// empty for a suggestion that yields no draft, and it can still be a task without a board, which
// bulkStep() checks for.
std::optional<WorkItemDraft> MeetingAssistantController::preparedDraft(const Suggestion& suggestion) const {
    if (const auto saved = drafts_.find(suggestion.id); saved != drafts_.end()) return saved->second;
    auto draft = WorkItemDraft::fromSuggestion(suggestion);
    if (!draft) return std::nullopt;
    if (draft->kind == WorkItemDraft::Kind::task && !draft->boardId) draft->boardId = defaultBoardId_;
    return draft;
}

// Closes the edit card in either case but stores only a valid draft, so an invalid one leaves an
// earlier saved draft in place. The key is the suggestion's id, under which preparedDraft() looks
// it up.
void MeetingAssistantController::saveDraft(const WorkItemDraft& draft) {
    assign(editing_, std::nullopt);
    if (!draft.isValid()) return;
    auto drafts = drafts_;
    drafts[draft.sourceId] = draft;
    assign(drafts_, std::move(drafts));
}

// Common start of both reviews. The flag is passed by reference, so scanning_ and localScanning_
// each block only their own kind, while both clear the shared error and block. A caller that gets
// true must set its flag back to false when the answer arrives, or that review could not start
// again.
bool MeetingAssistantController::startReview(bool& running) {
    if (running) return false;
    assign(running, true);
    assign(error_, std::nullopt);
    assign(block_, std::nullopt);
    return true;
}

// Reads the agenda's content and reviews it in one piece of background work. If the review fails,
// the earlier suggestions stay and the reason goes through fail().
void MeetingAssistantController::scan(const std::string& projectId, const std::string& agendaId) {
    if (!startReview(scanning_)) return;
    runOffUi(
        this,
        [content = services_.agendaContent, scan = services_.scan, projectId, agendaId] {
            std::string text;
            // Unreadable or missing content is no reason not to review.
            try {
                text = content(projectId, agendaId).value_or("");
            } catch (...) {
            }
            return scan(projectId, agendaId, text);
        },
        [this, agendaId](Outcome<AssistantState> outcome) {
            if (outcome.ok()) {
                apply(*outcome.value);
                assign(loaded_, true);
                assign(reviewedAt_, std::chrono::system_clock::now());
                // The review has brought this agenda's suggestions, so a later loadIfNeeded() need
                // not fetch them.
                loadedAgendaId_ = agendaId;
            } else {
                fail(outcome.error, kReviewFailed);
            }
            // Cleared last, after success or failure alike, so that whoever sees the review end
            // finds its result or error already in place.
            assign(scanning_, false);
        });
}

// Fetches the suggestions again after changes were sent. The callback runs on failure as well,
// because callers use it to release a busy mark or to report their problems.
void MeetingAssistantController::reread(const std::string& projectId, const std::string& agendaId,
                                        std::function<void()> done) {
    runOffUi(
        this, [call = services_.suggestions, projectId, agendaId] { return call(projectId, agendaId); },
        [this, done = std::move(done)](Outcome<AssistantState> outcome) {
            if (outcome.ok()) {
                apply(*outcome.value);
            } else {
                assign(error_, services_.userMessage(outcome.error));
            }
            if (done) done();
        });
}

// One accept or dismiss from start to end. The id stays busy through the request and the reread
// after it, so the entry cannot be sent again while the old list is still held. Different ids may
// run at the same time.
void MeetingAssistantController::requestCycle(const std::string& id, const std::string& projectId,
                                              const std::string& agendaId, std::function<void()> request) {
    if (busy_.count(id)) return;
    setBusy(id, true);
    assign(error_, std::nullopt);
    runOffUi(this, std::move(request), [this, id, projectId, agendaId](Outcome<void> outcome) {
        if (!outcome.ok()) {
            assign(error_, services_.userMessage(outcome.error));
            // Nothing is reread after a refused request, so the mark is released here instead of
            // in the callback of reread().
            setBusy(id, false);
            return;
        }
        reread(projectId, agendaId, [this, id] { setBusy(id, false); });
    });
}

nlohmann::json MeetingAssistantController::overridesOf(const WorkItemDraft& draft) {
    return draft.kind == WorkItemDraft::Kind::ticket ? draft.acceptBody() : draft.boardItemBody();
}

// Acts by kind: a task only opens the edit card, an update only reports that its task is retired,
// and other kinds are sent at once with an empty object as their body.
void MeetingAssistantController::accept(const Suggestion& suggestion, const std::string& projectId,
                                        const std::string& agendaId) {
    if (suggestion.kind == "task") {
        // Tasks need a board: the edit card asks for one first.
        assign(editing_, WorkItemDraft::fromSuggestion(suggestion));
        return;
    }
    if (suggestion.kind == "update") {
        assign(error_, std::string(kRetiredTask));
        return;
    }
    requestCycle(suggestion.id, projectId, agendaId,
                 [call = services_.accept, projectId, agendaId, id = suggestion.id] {
                     call(projectId, agendaId, id, nlohmann::json::object());
                 });
}

// Sends an edited draft. An invalid one returns before editing_ is cleared, so the card stays
// open, whereas saveDraft() closes it in that case.
void MeetingAssistantController::accept(const WorkItemDraft& draft, const std::string& projectId,
                                        const std::string& agendaId) {
    if (!draft.isValid()) return;
    assign(editing_, std::nullopt);
    const auto listed = std::find_if(suggestions_.begin(), suggestions_.end(),
                                     [&](const Suggestion& s) { return s.id == draft.sourceId; });
    // The suggestion may have left the list while the card was open. The card is then closed and
    // nothing is sent.
    if (listed == suggestions_.end()) return;
    requestCycle(listed->id, projectId, agendaId,
                 [call = services_.accept, projectId, agendaId, id = draft.sourceId, body = overridesOf(draft)] {
                     call(projectId, agendaId, id, body);
                 });
}

void MeetingAssistantController::dismiss(const Suggestion& suggestion, const std::string& projectId,
                                         const std::string& agendaId) {
    requestCycle(
        suggestion.id, projectId, agendaId,
        [call = services_.dismiss, projectId, agendaId, id = suggestion.id] { call(projectId, agendaId, id); });
}

void MeetingAssistantController::acceptMany(const std::vector<Suggestion>& suggestions, const std::string& projectId,
                                            const std::string& agendaId, Problems done) {
    bulkStep(true, suggestions, projectId, agendaId, {}, std::move(done));
}

void MeetingAssistantController::dismissMany(const std::vector<Suggestion>& suggestions, const std::string& projectId,
                                             const std::string& agendaId, Problems done) {
    bulkStep(false, suggestions, projectId, agendaId, {}, std::move(done));
}

// Works through a list one request at a time. Each call drops entries that need no request, sends
// the first that does and returns; the answer calls it again with the rest and the problems so
// far. With a task lacking a board followed by B and C, the first call notes the problem and sends
// B, B's answer sends C, and C's answer finds the list empty and finishes. The suggestions are
// reread once at the end and not after each entry.
void MeetingAssistantController::bulkStep(bool accepting, std::vector<Suggestion> remaining, std::string projectId,
                                          std::string agendaId, std::vector<std::string> problems, Problems done) {
    while (!remaining.empty()) {
        // Copied, since the erase on the next line would leave a reference to the front pointing
        // at another entry.
        const Suggestion next = remaining.front();
        remaining.erase(remaining.begin());
        // An entry with a request already running is passed over without being noted as a problem.
        if (busy_.count(next.id)) continue;

        std::function<void()> request;
        std::string title;
        if (accepting) {
            const auto draft = preparedDraft(next);
            if (!draft) continue;
            title = draft->title;
            if (draft->kind == WorkItemDraft::Kind::task && !draft->boardId) {
                problems.push_back(quoted(title, " needs a board."));
                continue;
            }
            request = [call = services_.accept, projectId, agendaId, id = next.id, body = overridesOf(*draft)] {
                call(projectId, agendaId, id, body);
            };
        } else {
            const auto saved = drafts_.find(next.id);
            // The title serves only the problem text. An edited draft's title is preferred, as
            // that is the one the user last saved.
            title = saved != drafts_.end() ? saved->second.title : titleOf(next);
            request = [call = services_.dismiss, projectId, agendaId, id = next.id] { call(projectId, agendaId, id); };
        }

        // One request at a time; the rest of the list follows its answer.
        busy_.insert(next.id);
        emit changed();
        runOffUi(this, std::move(request),
                 [this, accepting, id = next.id, title, remaining = std::move(remaining), projectId, agendaId,
                  problems = std::move(problems), done = std::move(done)](Outcome<void> outcome) mutable {
                     if (outcome.ok()) {
                         // Once the entry is accepted or dismissed its saved draft has no further
                         // use.
                         if (drafts_.count(id)) {
                             auto drafts = drafts_;
                             drafts.erase(id);
                             assign(drafts_, std::move(drafts));
                         }
                     } else {
                         // The draft stays for another try.
                         problems.push_back(quoted(title, ": " + services_.userMessage(outcome.error)));
                     }
                     setBusy(id, false);
                     bulkStep(accepting, std::move(remaining), std::move(projectId), std::move(agendaId),
                              std::move(problems), std::move(done));
                 });
        // Must leave the loop here: the list, the problems and the callback have been moved into
        // the answer's lambda.
        return;
    }
    // Reached when the list has run out, also if it was empty from the start or nothing in it
    // could be sent, so done still runs. A failure of this reread goes to error_ and not into the
    // problems.
    reread(projectId, agendaId, [problems = std::move(problems), done = std::move(done)]() mutable {
        if (done) done(std::move(problems));
    });
}

void MeetingAssistantController::summarizeLocal(const std::string& transcript, const std::string& notes) {
    if (!startReview(localScanning_)) return;
    runOffUi(
        this, [call = services_.summarizeLocal, transcript, notes] { return call(transcript, notes); },
        [this](Outcome<LocalSummary> outcome) {
            if (outcome.ok()) {
                assign(localSummary_, outcome.value->summary);
                std::vector<LocalTodo> todos;
                for (std::size_t i = 0; i < outcome.value->todos.size(); ++i)
                    todos.push_back({"todo-" + std::to_string(i), outcome.value->todos[i], LocalTodo::State::pending});
                assign(localTodos_, std::move(todos));
                assign(localLoaded_, true);
                assign(reviewedAt_, std::chrono::system_clock::now());
            } else {
                fail(outcome.error, kReviewFailed);
            }
            assign(localScanning_, false);
        });
}

void MeetingAssistantController::addTodo(const LocalTodo& todo) {
    if (busy_.count(todo.id)) return;
    setBusy(todo.id, true);
    assign(error_, std::nullopt);
    runOffUi(
        this, [call = services_.createTodo, title = todo.title] { call(title); },
        [this, id = todo.id](Outcome<void> outcome) {
            if (outcome.ok()) {
                markLocalTodo(id, LocalTodo::State::added);
            } else {
                assign(error_, services_.userMessage(outcome.error));
            }
            setBusy(id, false);
        });
}

void MeetingAssistantController::markLocalTodo(const std::string& id, LocalTodo::State state) {
    auto todos = localTodos_;
    const auto it = std::find_if(todos.begin(), todos.end(), [&](const LocalTodo& t) { return t.id == id; });
    // The id may be gone if a shorter summary replaced the list while the request ran. Nothing is
    // marked then.
    if (it == todos.end()) return;
    it->state = state;
    assign(localTodos_, std::move(todos));
}

// Takes the first title field that is present, in this order. A field that is present but empty
// still counts and is returned as it is.
std::string MeetingAssistantController::titleOf(const Suggestion& suggestion) {
    const auto& p = suggestion.payload;
    if (p.title) return *p.title;
    if (p.taskTitle) return *p.taskTitle;
    if (p.ticketTitle) return *p.ticketTitle;
    return "Untitled";
}

int MeetingAssistantController::pendingCount(const std::vector<Suggestion>& suggestions) {
    return static_cast<int>(std::count_if(suggestions.begin(), suggestions.end(),
                                          [](const Suggestion& s) { return s.status == "pending"; }));
}

}  // namespace vd::app::workspace
