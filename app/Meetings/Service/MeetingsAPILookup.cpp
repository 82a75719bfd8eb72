// Existing work in the service: global search, open to-dos, and a meeting
// note posted on a found board item or ticket.

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;

// Replies are only read, so each record's table serves its reader alone.

struct ProjectRef {
    std::string id;
    // Optional, so displayCode has to cope with a project that has no code.
    std::optional<std::string> code;
};
// The JSON library finds this overload by argument-dependent lookup when decode calls get, and
// again for the project inside an item or ticket. It must therefore stay in the same namespace as
// its type, as must the ones below.
void from_json(const Json& j, ProjectRef& value) {
    json::fields(json::field("id", &ProjectRef::id), json::field("code", &ProjectRef::code)).read(j, value);
}

struct Item {
    std::string id;
    std::string title;
    std::optional<std::int64_t> item_number;
    ProjectRef project;
    // Copied into the hit's boardId, which linkToMeeting needs to address the item's comments.
    std::string board_id;
    std::optional<std::string> board_title;
    std::optional<std::string> status;
};
void from_json(const Json& j, Item& value) {
    json::fields(json::field("id", &Item::id), json::field("title", &Item::title),
                 json::field("item_number", &Item::item_number), json::field("project", &Item::project),
                 json::field("board_id", &Item::board_id), json::field("board_title", &Item::board_title),
                 json::field("status", &Item::status))
        .read(j, value);
}

struct Ticket {
    std::string id;
    std::string title;
    std::optional<std::int64_t> ticket_number;
    ProjectRef project;
    std::optional<std::string> status;
    std::optional<std::string> priority;
    std::optional<std::string> category;
    std::optional<std::string> assignee_name;
};
void from_json(const Json& j, Ticket& value) {
    json::fields(json::field("id", &Ticket::id), json::field("title", &Ticket::title),
                 json::field("ticket_number", &Ticket::ticket_number), json::field("project", &Ticket::project),
                 json::field("status", &Ticket::status), json::field("priority", &Ticket::priority),
                 json::field("category", &Ticket::category), json::field("assignee_name", &Ticket::assignee_name))
        .read(j, value);
}

// Either list may be absent from a reply; searchVellumox then treats it as empty.
struct SearchReply {
    std::optional<std::vector<Item>> board_items;
    std::optional<std::vector<Ticket>> tickets;
};
void from_json(const Json& j, SearchReply& value) {
    json::fields(json::field("board_items", &SearchReply::board_items), json::field("tickets", &SearchReply::tickets))
        .read(j, value);
}

struct Todo {
    std::string id;
    std::string title;
    std::optional<std::string> due_date;
    std::optional<std::string> priority;
};
void from_json(const Json& j, Todo& value) {
    json::fields(json::field("id", &Todo::id), json::field("title", &Todo::title),
                 json::field("due_date", &Todo::due_date), json::field("priority", &Todo::priority))
        .read(j, value);
}

struct TodosReply {
    // Not optional, unlike the lists in SearchReply, so openTodos walks it without a fallback.
    std::vector<Todo> todos;
};
void from_json(const Json& j, TodosReply& value) {
    json::fields(json::field("todos", &TodosReply::todos)).read(j, value);
}

// "OPS-12", "#12", "OPS" or "".
std::string displayCode(const std::optional<std::int64_t>& number, const std::optional<std::string>& projectCode) {
    // Only presence counts, not the value: a number of 0 with project "OPS" gives "OPS-0".
    if (number && projectCode) return *projectCode + "-" + std::to_string(*number);
    if (number) return "#" + std::to_string(*number);
    return projectCode.value_or("");
}

// The note as internal-comment HTML: one paragraph per non-empty line,
// with "&" and "<" escaped.
std::string commentHTML(const std::string& note) {
    // Traced with "a", an empty line and "b<c": the first line gives "<p>a</p>", the empty one
    // adds nothing, and the last gives "<p>b&lt;c</p>".
    std::string html;
    std::size_t start = 0;
    // start can equal the size, for an empty note or after a final line break. substr accepts that
    // position and gives an empty line, find reports no further break, and the loop ends.
    while (start <= note.size()) {
        const auto end = note.find('\n', start);
        const std::string line = note.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A line of spaces is not empty and still becomes a paragraph.
        if (!line.empty()) {
            std::string escaped;
            for (const char c : line) {
                // Works from the raw characters into a separate string, so the "&" of an inserted
                // "&lt;" is not escaped a second time.
                if (c == '&') escaped += "&amp;";
                else if (c == '<') escaped += "&lt;";
                else escaped += c;
            }
            html += "<p>" + escaped + "</p>";
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return html;
}

}  // namespace

// Runs one search and flattens its two lists into hits: board items first, then tickets, each in
// the reply's order. Query and project id go into the query string, so they are percent-encoded
// here instead of passing through apiPath; a query of "a&b" would otherwise end at the "&" and
// start another parameter.
std::vector<VellumoxLookup::Hit> MeetingsAPI::searchVellumox(const std::string& query,
                                                             const std::optional<std::string>& projectId, int limit) {
    std::string path = "/api/v1/search/global?q=" + vd::net::percentEncode(query) + "&limit=" + std::to_string(limit) +
                       "&include_content=false";
    if (projectId) path += "&project_id=" + vd::net::percentEncode(*projectId);
    const auto reply = core_->perform<SearchReply>("GET", path);

    using Kind = VellumoxLookup::Hit::Kind;
    std::vector<VellumoxLookup::Hit> hits;
    // value_or returns a list of its own, which the range-for keeps alive for the whole loop.
    for (const auto& item : reply.board_items.value_or(std::vector<Item>())) {
        VellumoxLookup::Hit hit;
        hit.kind = Kind::boardItem;
        hit.id = item.id;
        hit.code = displayCode(item.item_number, item.project.code);
        hit.title = item.title;
        hit.status = item.status;
        // What place holds depends on the kind: the board's title here, the category for a ticket,
        // and a fixed label for a to-do.
        hit.place = item.board_title;
        hit.projectId = item.project.id;
        hit.boardId = item.board_id;
        hits.push_back(std::move(hit));
    }
    // Tickets leave boardId unset; linkToMeeting asks only for the project in their case.
    for (const auto& ticket : reply.tickets.value_or(std::vector<Ticket>())) {
        VellumoxLookup::Hit hit;
        hit.kind = Kind::ticket;
        hit.id = ticket.id;
        hit.code = displayCode(ticket.ticket_number, ticket.project.code);
        hit.title = ticket.title;
        hit.status = ticket.status;
        hit.priority = ticket.priority;
        hit.assigneeName = ticket.assignee_name;
        hit.place = ticket.category;
        hit.projectId = ticket.project.id;
        hits.push_back(std::move(hit));
    }
    return hits;
}

// Asks for up to 100 open to-dos in a single request and does not page further. The hits get
// neither a code nor a project, so linkToMeeting sends nothing for them.
std::vector<VellumoxLookup::Hit> MeetingsAPI::openTodos() {
    const auto reply = core_->perform<TodosReply>("GET", "/api/v1/todos?completed=false&limit=100");
    std::vector<VellumoxLookup::Hit> hits;
    for (const auto& todo : reply.todos) {
        VellumoxLookup::Hit hit;
        hit.kind = VellumoxLookup::Hit::Kind::todo;
        hit.id = todo.id;
        hit.title = todo.title;
        hit.priority = todo.priority;
        hit.place = "My to-dos";
        hit.dueDate = todo.due_date;
        hits.push_back(std::move(hit));
    }
    return hits;
}

// Posts the note as a comment where the hit lives, using the ids that searchVellumox filled in. A
// hit that fits neither branch returns normally with nothing sent, so a return without an error
// does not prove that a comment was posted.
void MeetingsAPI::linkToMeeting(const VellumoxLookup::Hit& hit, const std::string& note) {
    using Kind = VellumoxLookup::Hit::Kind;
    // Both ids are tested before they are dereferenced for the path.
    if (hit.kind == Kind::boardItem && hit.projectId && hit.boardId) {
        // Board items receive the note as it is, under "comment"; tickets receive it as HTML under
        // "content". The two payloads are not interchangeable.
        core_->perform<EmptyReply>("POST",
                                   apiPath("/api/v1/projects/", Id{*hit.projectId}, "/boards/", Id{*hit.boardId},
                                           "/items/", Id{hit.id}, "/comments"),
                                   Json{{"comment", note}});
    } else if (hit.kind == Kind::ticket && hit.projectId) {
        // Marked internal, and passed through commentHTML so that "&" and "<" in the note show as
        // text instead of being read as markup.
        core_->perform<EmptyReply>(
            "POST", apiPath("/api/v1/projects/", Id{*hit.projectId}, "/servicedesk/tickets/", Id{hit.id}, "/comments"),
            Json{{"content", commentHTML(note)}, {"comment_type", "internal"}});
    }
    // A to-do, or a hit without its project or board, has no place to
    // comment on.
}

}  // namespace vd::app::meetings
