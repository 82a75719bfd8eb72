#pragma once

// The review's services bound to the meetings client: what the wiring
// hands the assistant controller, the related-work lookup, the refusal
// notice and the review itself, so each needs one call there.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"
#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"

namespace vd::app {
class Notifier;
struct MeetingMarker;
}  // namespace vd::app

namespace vd::app::meetings {
class MeetingsAPI;
}

namespace vd::app::workspace {

// Every call of the assistant on API; the default board per project in
// the application's settings (ReviewBoardMemory).
MeetingAssistantController::Services assistantServices(meetings::MeetingsAPI& api);

// The search, open to-dos and links of the related-work lookup on API.
VellumoxLookupController::Services lookupServices(meetings::MeetingsAPI& api, int searchLimit = 8);

// The refusal notice's button: WEBBASE read at each click, the page opened
// through NOTIFIER (http and https only).
AIBlockNotice::Services noticeServices(std::function<std::string()> webBase, Notifier& notifier);

// The markers file of a meeting in FOLDER: none when it is missing or does
// not read as a list of markers (unlike the store's lenient read, which
// cannot tell an unreadable file from an empty list).
std::optional<std::vector<MeetingMarker>> readMarkersFile(const std::filesystem::path& folder,
                                                          const std::string& meetingId);

}  // namespace vd::app::workspace
