/*
 * Lists the agenda notes of a navigation tree and turns a chosen note into the destination a
 * meeting is filed under. The listing is a recursive walk that carries the names of the enclosing
 * nodes along. The conversion parses the note's JSON pointer, compares its project with the
 * expected one, and reports a refusal as an AgendaSelectionError whose code also selects its text.
 */
#include "app/Meetings/Service/AgendaDestination.hpp"

#include "platform/json/Json.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;

const char* messageFor(AgendaSelectionError::Code code) {
    switch (code) {
        case AgendaSelectionError::Code::invalidNote:
            return "This note no longer points to an agenda. Refresh the list and choose another.";
        case AgendaSelectionError::Code::movedProject:
            return "This agenda moved to another project. Refresh the destination before saving.";
    }
    return "";
}

// {"Plans", "Q1"} gives "Plans / Q1"; an empty path gives an empty string.
std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) out += (i == 0 ? "" : " / ") + path[i];
    return out;
}

// The whole recursion shares one path: a name is pushed before its children are visited and popped
// after, so on return the path is as the caller left it.
void collect(const std::vector<AgendaNavigationItem>& items, std::vector<std::string>& path,
             std::vector<AgendaNoteOption>& out) {
    for (const auto& item : items) {
        // Added before the node's own name is pushed, so the folder path names only what encloses
        // the note: "Sprint" inside "Plans" gets "Plans".
        if (item.note_type && *item.note_type == "agenda") out.push_back({item.id, item.name, joined(path)});
        path.push_back(item.name);
        collect(item.children, path, out);
        path.pop_back();
    }
}

}  // namespace

// The agenda a meeting belongs to is declared with the records every
// meeting room shares; the service's answers carry it and the store keeps
// it in a meeting's record.
VD_JSON_FIELDS(AgendaDestination, json::field("projectId", &AgendaDestination::projectId),
               json::field("agendaId", &AgendaDestination::agendaId), json::field("noteId", &AgendaDestination::noteId),
               json::field("title", &AgendaDestination::title))

VD_JSON_FIELDS(AgendaNavigationItem, json::field("id", &AgendaNavigationItem::id),
               json::field("name", &AgendaNavigationItem::name),
               json::field("note_type", &AgendaNavigationItem::note_type),
               json::defaulted("children", &AgendaNavigationItem::children))

std::vector<AgendaNoteOption> AgendaNavigationItem::agendas(const std::vector<AgendaNavigationItem>& items,
                                                            const std::vector<std::string>& path) {
    std::vector<AgendaNoteOption> out;
    // The walk pushes and pops names as it goes, so it works on a copy of the caller's path.
    std::vector<std::string> walk = path;
    collect(items, walk, out);
    return out;
}

AgendaSelectionError::AgendaSelectionError(Code code) : std::runtime_error(messageFor(code)), code_(code) {}

AgendaDestination agendaDestination(const std::optional<std::string>& content, std::string_view noteType,
                                    const std::string& noteId, const std::string& title, const std::string& projectId) {
    using Code = AgendaSelectionError::Code;
    if (noteType != "agenda" || !content) throw AgendaSelectionError(Code::invalidNote);
    std::string agendaId, pointedProject;
    try {
        const Json pointer = vd::json::parse(*content);
        // This throw also lands in the handler below, which raises the same code again. Broken
        // JSON and a failed read of either id end there too, so callers see one error type.
        if (!pointer.is_object()) throw AgendaSelectionError(Code::invalidNote);
        vd::json::require(pointer, "agenda_id", agendaId);
        vd::json::require(pointer, "project_id", pointedProject);
    } catch (const std::exception&) {
        throw AgendaSelectionError(Code::invalidNote);
    }
    if (agendaId.empty()) throw AgendaSelectionError(Code::invalidNote);
    // Stays outside the try block: thrown inside, movedProject would be caught and reported as
    // invalidNote.
    if (pointedProject != projectId) throw AgendaSelectionError(Code::movedProject);
    return {projectId, agendaId, noteId, title};
}

}  // namespace vd::app::meetings
