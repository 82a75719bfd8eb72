#pragma once

// What the rest of the program uses of the meetings service: the seam of
// its calls (MeetingsBackend) with their records and error, the meeting
// chat with its controller, and where a requested recording is filed: the
// recording session's destination, as the setup sheet starts from it and
// hands it back.

#include <optional>
#include <string>

#include "app/Meetings/Service/AIBlock.hpp"
#include "app/Meetings/Service/AgendaDestination.hpp"
#include "app/Meetings/Service/MeetingChat.hpp"
#include "app/Meetings/Service/MeetingChatController.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/Meetings/Service/MeetingsAPIRecords.hpp"
#include "app/Meetings/Service/MeetingsBackend.hpp"
#include "app/Meetings/Service/VellumoxLookup.hpp"

namespace vd::app {

struct RecordingDestination {
    std::optional<std::string> projectId;
    std::optional<std::string> folderId;
    std::optional<std::string> title;
    std::optional<meetings::AgendaDestination> agenda;
    bool operator==(const RecordingDestination&) const = default;
};

}  // namespace vd::app
