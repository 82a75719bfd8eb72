#pragma once

// A board-item creation checked before anything is sent: the board (whose
// id becomes part of the request path) and the body the service takes.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace vd::app::meetings {

struct BoardItemRequest {
    class ValidationError : public std::runtime_error {
    public:
        enum class Code { chooseBoard, missingTitle };
        explicit ValidationError(Code code);
        Code code() const { return code_; }
        bool operator==(const ValidationError& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    std::string boardId;
    // What is sent: "title" (trimmed) and, when the source had a string
    // there, "description" unchanged.
    std::map<std::string, std::string> body;

    // From a caller's board-item body of any shape. "board_id" must be a
    // non-empty string without "/" or ".." (else chooseBoard, checked
    // first); "title", trimmed, must not be empty (else missingTitle).
    // Every other key is dropped. Throws ValidationError.
    static BoardItemRequest fromLegacyBody(const nlohmann::json& legacyBody);

    bool operator==(const BoardItemRequest&) const = default;
};

}  // namespace vd::app::meetings
