// Boards and item filing with the follow-up probe; option lists, agenda
// attendees, members and contacts; the project reference read.

#include <algorithm>
#include <future>
#include <tuple>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "app/Meetings/Service/MeetingsText.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/TaskGroup.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;

// The most boards whose details the project reference reads.
constexpr std::size_t kMaxBoardDetails = 25;

// Only projectId passes the id check in apiPath; tail is appended unchecked, so pass literals
// there, never user or service text. For "p1" and "/boards" the result is
// "/api/v1/projects/p1/boards". An unsafe id throws the bad-URL APIError before anything is sent.
std::string projectPath(const std::string& projectId, std::string_view tail) {
    return apiPath("/api/v1/projects/", Id{projectId}, tail);
}

// The four attendee operations build on this path: list and add use it as it stands, while the
// role change and the removal append the attendee's id.
std::string attendeesPath(const std::string& projectId, const std::string& agendaId) {
    return apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/attendees");
}

}  // namespace

// Throws when the read fails rather than returning an empty list; projectReference relies on that
// to fill boardsError.
std::vector<BoardOption> MeetingsAPI::boards(const std::string& projectId) {
    return readList<BoardOption>(*core_, projectPath(projectId, "/boards"), "boards");
}

BoardDetail MeetingsAPI::boardDetail(const std::string& projectId, const std::string& boardId) {
    return core_->perform<BoardDetail>("GET", apiPath("/api/v1/projects/", Id{projectId}, "/boards/", Id{boardId}));
}

// The legacy body names its board inside itself, so fromLegacyBody has to run first: its boardId
// goes into the path and its body becomes the payload. The request object must stay alive while
// the path is built, because Id holds a reference to the string. EmptyReply drops the reply's
// content but still parses it, so an unexpectedShape error from here means the service had already
// answered with a 2xx.
void MeetingsAPI::createTask(const std::string& projectId, const Json& body) {
    const BoardItemRequest request = BoardItemRequest::fromLegacyBody(body);
    const std::string path = apiPath("/api/v1/projects/", Id{projectId}, "/boards/", Id{request.boardId}, "/items");
    core_->perform<EmptyReply>("POST", path, Json(request.body));
}

namespace {

// The probe's answer: yes or no, or the error that left it undecided.
struct FollowUpsProbe {
    // Empty exactly when error is set. fileFollowUp depends on this, since rethrowing a null
    // exception_ptr is undefined behaviour.
    std::optional<bool> supported;
    std::exception_ptr error;
};

// Asks the service at most until it gets a clear answer, then answers from the map in Core. A
// readable 2xx or a 405 means yes and a 404 means no; anything else, such as a 500 or a timeout,
// stays undecided, is not stored, and is asked again on the next call. The stored answer is keyed
// by base address alone, so it serves all projects and agendas there.
FollowUpsProbe probeFollowUps(MeetingsAPI::Core& core, const std::string& projectId, const std::string& agendaId) {
    // Read once, so that the lookup and the later store use the same key even if the settings
    // change while the request is under way.
    const std::string key = core.settingsProvider().vellumoxBaseURL;
    if (const auto known = core.knownFollowUpsSupport(key)) return {known, nullptr};

    std::optional<bool> decided;
    std::exception_ptr error;
    try {
        core.perform<EmptyReply>("GET",
                                 apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/follow-ups"));
        // Reached only when the 2xx body also parsed. A 200 whose body does not parse throws
        // unexpectedShape, whose reason is not reply, and so ends up undecided.
        decided = true;
    } catch (const APIError& e) {
        // 405: the address exists but refuses GET, so follow-ups are there.
        if (e.reason == APIError::Reason::reply && e.status == 404) decided = false;
        else if (e.reason == APIError::Reason::reply && e.status == 405) decided = true;
        else error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    if (decided) {
        // The lock covers the store alone, not the GET above. Two first calls may therefore both
        // probe, and the later store wins.
        std::lock_guard guard(core.followUpsLock);
        core.followUpsSupport[key] = *decided;
    }
    return {decided, error};
}

}  // namespace

// An undecided probe reads as false here and its error is dropped. That suits a yes-or-no
// question, but not a decision on where to file; fileFollowUp looks at the probe itself for that
// reason.
bool MeetingsAPI::supportsMeetingFollowUps(const std::string& projectId, const std::string& agendaId) {
    return probeFollowUps(*core_, projectId, agendaId).supported.value_or(false);
}

// Files by one of two routes, chosen by the probe: the agenda's follow-ups when they are
// supported, a plain board item when they are not. When the probe is undecided it throws and files
// nothing, so the caller can try again.
void MeetingsAPI::fileFollowUp(const std::string& projectId, const std::string& agendaId, const std::string& clientRef,
                               const Json& body) {
    const FollowUpsProbe probe = probeFollowUps(*core_, projectId, agendaId);
    // Undecided: filing a plain item now would leave a duplicate once a
    // retry finds follow-ups supported.
    if (!probe.supported) std::rethrow_exception(probe.error);
    if (!*probe.supported) {
        // The body goes on unchanged, and clientRef is not part of it on this route.
        createTask(projectId, body);
        return;
    }
    // Setting a string key on a JSON array, string or number throws, so a body that is not an
    // object is replaced by an empty one. The copy also leaves the caller's body untouched, and a
    // client_ref already in it is overwritten.
    Json followUp = body.is_object() ? body : Json::object();
    followUp["client_ref"] = clientRef;
    core_->perform<EmptyReply>(
        "POST", apiPath("/api/v1/projects/", Id{projectId}, "/agendas/", Id{agendaId}, "/follow-ups"), followUp);
}

std::vector<RefOption> MeetingsAPI::ticketStatuses(const std::string& projectId) {
    return readList<RefOption>(*core_, projectPath(projectId, "/servicedesk/statuses"), "statuses");
}

std::vector<RefOption> MeetingsAPI::ticketCategories(const std::string& projectId) {
    return readList<RefOption>(*core_, projectPath(projectId, "/servicedesk/categories"), "categories");
}

std::vector<RefOption> MeetingsAPI::ticketPriorities(const std::string& projectId) {
    return readList<RefOption>(*core_, projectPath(projectId, "/servicedesk/priorities"), "priorities");
}

// The list sits under "groups" in the reply, although the address ends in "assignment-groups".
std::vector<RefOption> MeetingsAPI::assignmentGroups(const std::string& projectId) {
    return readList<RefOption>(*core_, projectPath(projectId, "/servicedesk/assignment-groups"), "groups");
}

// The only option list that is reordered here; the others keep the order of the reply.
std::vector<RefOption> MeetingsAPI::projectTags(const std::string& projectId) {
    auto tags = readList<RefOption>(*core_, projectPath(projectId, "/tags"), "tags");
    const text::Collation collation(text::Order::caseInsensitive);
    // Stable, so tags whose names the collation holds equal stay in the service's order and do not
    // swap places between calls.
    std::stable_sort(tags.begin(), tags.end(),
                     [&](const RefOption& a, const RefOption& b) { return collation.compare(a.name, b.name) < 0; });
    return tags;
}

std::vector<AgendaAttendee> MeetingsAPI::agendaAttendees(const std::string& projectId, const std::string& agendaId) {
    return readList<AgendaAttendee>(*core_, attendeesPath(projectId, agendaId), "attendees");
}

std::vector<RefOption> MeetingsAPI::agendaAttendeeRoles(const std::string& projectId) {
    return readList<RefOption>(*core_, projectPath(projectId, "/sheets/attendee-roles"), "attendee_roles");
}

void MeetingsAPI::addAgendaAttendee(const std::string& projectId, const std::string& agendaId, const Json& body) {
    core_->perform<EmptyReply>("POST", attendeesPath(projectId, agendaId), body);
}

void MeetingsAPI::updateAgendaAttendeeRole(const std::string& projectId, const std::string& agendaId,
                                           const std::string& attendeeId, const std::string& role) {
    // Each apiPath call checks the ids it is given, so the attendee's id is checked although it is
    // joined on afterwards. Project "p1", agenda "a2" and attendee "u3" give
    // "/api/v1/projects/p1/agendas/a2/attendees/u3".
    core_->perform<EmptyReply>("PUT", attendeesPath(projectId, agendaId) + apiPath("/", Id{attendeeId}),
                               Json{{"role", role}});
}

void MeetingsAPI::removeAgendaAttendee(const std::string& projectId, const std::string& agendaId,
                                       const std::string& attendeeId) {
    core_->perform<EmptyReply>("DELETE", attendeesPath(projectId, agendaId) + apiPath("/", Id{attendeeId}));
}

std::vector<MemberInfo> MeetingsAPI::projectMembers(const std::string& projectId) {
    return readList<MemberInfo>(*core_, projectPath(projectId, "/members"), "members");
}

std::vector<ContactInfo> MeetingsAPI::projectContacts(const std::string& projectId) {
    return readList<ContactInfo>(*core_, projectPath(projectId, "/contacts"), "contacts");
}

// Starts eight reads at once on the shared executor, then waits for the boards, reads their
// details side by side, and collects the rest last. The tasks capture this without owning it, so
// the client must outlive them. Apart from the boards, an empty list in the result can mean either
// that there is nothing or that the read failed.
ProjectReference MeetingsAPI::projectReference(const std::string& projectId) {
    auto& executor = vd::exec::Executor::shared();
    // Each read on its own; a failure leaves its list empty. The reads do
    // not take the caller's cancellation: they finish in any case.
    const auto start = [&](auto read) {
        // read is copied into the task because start's own parameter is gone by the time the task
        // runs. The spelled-out return type lets the empty braces in the handler become an empty
        // list of the right type.
        return executor.submit([read]() -> decltype(read()) {
            try {
                return read();
            } catch (...) {
                return {};
            }
        });
    };
    auto members = start([this, projectId] { return projectMembers(projectId); });
    auto contacts = start([this, projectId] { return projectContacts(projectId); });
    // The board list keeps its failure: the editors must not read "no
    // boards" into a list that could not be read.
    auto boardList =
        executor.submit([this, projectId]() -> std::pair<std::vector<BoardOption>, std::optional<std::string>> {
            try {
                return {boards(projectId), std::nullopt};
            } catch (...) {
                // The message is what tells a failed read from a project that has no boards; both
                // have an empty list.
                return {{}, userMessage(std::current_exception())};
            }
        });
    auto statuses = start([this, projectId] { return ticketStatuses(projectId); });
    auto categories = start([this, projectId] { return ticketCategories(projectId); });
    auto priorities = start([this, projectId] { return ticketPriorities(projectId); });
    auto groups = start([this, projectId] { return assignmentGroups(projectId); });
    auto tags = start([this, projectId] { return projectTags(projectId); });

    ProjectReference reference;
    // Waited for first because the detail reads need the board ids. The other reads go on running
    // meanwhile.
    std::tie(reference.boards, reference.boardsError) = executor.waitFor(boardList);
    {
        using Pair = std::pair<std::string, std::optional<BoardDetail>>;
        // Results are not requested board by board, so each one carries its board's id along with
        // the detail.
        vd::exec::TaskGroup<Pair> details;
        // With 40 boards the first 25 get a detail read; with 3, all of them do. After a failed
        // board list the count is 0 and the loops below do nothing.
        const std::size_t count = std::min(reference.boards.size(), kMaxBoardDetails);
        for (std::size_t i = 0; i < count; ++i) {
            // The id is copied into the task, so the task does not depend on reference.boards.
            details.spawn([this, projectId, boardId = reference.boards[i].id]() -> Pair {
                try {
                    return {boardId, boardDetail(projectId, boardId)};
                } catch (...) {
                    return {boardId, std::nullopt};
                }
            });
        }
        // A throwing next() must lower inFlight() too, or this loop would not end.
        while (details.inFlight() > 0) {
            try {
                auto [boardId, detail] = details.next();
                // A board whose detail could not be read gets no entry, though it stays in
                // reference.boards. Readers of boardDetails must expect ids that are not there, as
                // with boards past the limit.
                if (detail) reference.boardDetails[boardId] = std::move(*detail);
            } catch (...) {
                // A read that never started (the caller was cancelled) adds nothing.
            }
        }
    }
    // start has already turned read failures into empty lists, and the order of these waits does
    // not affect the result.
    reference.members = executor.waitFor(members);
    reference.contacts = executor.waitFor(contacts);
    reference.ticketStatuses = executor.waitFor(statuses);
    reference.ticketCategories = executor.waitFor(categories);
    reference.ticketPriorities = executor.waitFor(priorities);
    reference.assignmentGroups = executor.waitFor(groups);
    reference.tags = executor.waitFor(tags);
    return reference;
}

}  // namespace vd::app::meetings
