#pragma once

// Where a meeting is filed in the service: an agenda note of a project and
// the agenda it points to. The service describes a project's notes as a
// navigation tree; an agenda note's content is a small JSON pointer
// {"agenda_id", "project_id"} to its agenda.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "platform/json/JsonFwd.hpp"

namespace vd::app::meetings {

// One choosable agenda note.
struct AgendaNoteOption {
    std::string id;          // the note's id (not the agenda's)
    std::string title;       // the note's name
    std::string folderPath;  // enclosing names, outermost first, joined by " / "

    bool operator==(const AgendaNoteOption&) const = default;
};

// One node of the notes navigation tree, as the service sends it.
struct AgendaNavigationItem {
    std::string id;
    std::string name;
    std::optional<std::string> note_type;        // "agenda" marks an agenda note
    std::vector<AgendaNavigationItem> children;  // absent or null: none

    // The agenda notes among ITEMS and below them, depth first, a node's
    // own row before those inside it; PATH names the enclosing nodes.
    static std::vector<AgendaNoteOption> agendas(const std::vector<AgendaNavigationItem>& items,
                                                 const std::vector<std::string>& path);
};
VD_JSON_RECORD(AgendaNavigationItem);

// A chosen note that no longer leads to an agenda of the expected project.
class AgendaSelectionError : public std::runtime_error {
public:
    enum class Code { invalidNote, movedProject };
    explicit AgendaSelectionError(Code code);
    Code code() const { return code_; }
    bool operator==(const AgendaSelectionError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// Turns a note into the destination it points to, for the project the
// caller expects. Throws AgendaSelectionError.
AgendaDestination agendaDestination(const std::optional<std::string>& content, std::string_view noteType,
                                    const std::string& noteId, const std::string& title, const std::string& projectId);

}  // namespace vd::app::meetings
