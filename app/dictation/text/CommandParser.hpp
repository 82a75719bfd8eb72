#pragma once

// Reads a spoken request for a work item ("create a ticket in SUP called
// login is broken"): task or ticket, the project it names, and the title.
// Pure text work with a few regular expressions; never fails, never changes
// the case of letters.

#include <optional>
#include <string>

namespace vd::app {

struct ParsedCommand {
    enum class Kind { task, ticket };

    Kind kind = Kind::task;
    std::optional<std::string> project;  // as spoken, cleaned; none when not named
    std::string title;                   // cleaned; may be empty

    friend bool operator==(const ParsedCommand&, const ParsedCommand&) = default;
};

// "task" or "ticket".
const char* kindName(ParsedCommand::Kind kind);

class CommandParser {
public:
    CommandParser() = delete;

    // UTF-8 in, UTF-8 out.
    static ParsedCommand parse(const std::string& text);
};

}  // namespace vd::app
