/*
 * Checks a loosely shaped JSON body and reduces it to a board id and the text fields to send. The
 * board is examined before the title, so a body lacking both reports chooseBoard. Nothing is
 * returned until both checks pass.
 */
#include "app/Meetings/Service/BoardItemRequest.hpp"

#include <nlohmann/json.hpp>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::meetings {
namespace {

const char* messageFor(BoardItemRequest::ValidationError::Code code) {
    switch (code) {
        case BoardItemRequest::ValidationError::Code::chooseBoard:
            return "Choose a board in Content before creating this item.";
        case BoardItemRequest::ValidationError::Code::missingTitle: return "Give the board item a title.";
    }
    return "";
}

}  // namespace

BoardItemRequest::ValidationError::ValidationError(Code code) : std::runtime_error(messageFor(code)), code_(code) {}

BoardItemRequest BoardItemRequest::fromLegacyBody(const nlohmann::json& legacyBody) {
    using Code = ValidationError::Code;
    // Gives nullptr both for a missing key and for a body that is not an object, so the checks
    // below need no separate case. The pointer refers into legacyBody and no copy is made.
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!legacyBody.is_object()) return nullptr;
        const auto it = legacyBody.find(key);
        return it == legacyBody.end() ? nullptr : &*it;
    };

    const auto* board = member("board_id");
    if (board == nullptr || !board->is_string()) throw ValidationError(Code::chooseBoard);
    const std::string boardId = board->get<std::string>();
    // The id becomes part of the request path, where "a/b" or ".." would name another resource; a
    // single dot, as in "a.b", passes.
    if (boardId.empty() || boardId.find('/') != std::string::npos || boardId.find("..") != std::string::npos)
        throw ValidationError(Code::chooseBoard);

    const auto* titleValue = member("title");
    // A title that is missing or not a string is treated as empty and so ends in missingTitle.
    const std::string title = vd::unicode::trimWhitespace(
        titleValue != nullptr && titleValue->is_string() ? titleValue->get<std::string>() : std::string());
    if (title.empty()) throw ValidationError(Code::missingTitle);

    BoardItemRequest request;
    request.boardId = boardId;
    request.body["title"] = title;
    if (const auto* description = member("description"); description != nullptr && description->is_string())
        request.body["description"] = description->get<std::string>();
    return request;
}

}  // namespace vd::app::meetings
