#pragma once

// What the shell uses of the meeting subsystems not built yet: the floating
// panel, playback and notes. The interfaces of the built ones
// (the service client, capture, transcription) live in app/Meetings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

struct StoredMeeting;  // the meeting library's record (app/Meetings)

// What the meetings section of the main window shows: a stored meeting or
// the live one; no route means the library.
struct WorkspaceRoute {
    enum class Kind { stored, live };
    Kind kind = Kind::live;
    std::shared_ptr<const StoredMeeting> meeting;  // stored
    bool operator==(const WorkspaceRoute&) const = default;
};

// The floating meeting panel's coordinator.
class MeetingPanel {
public:
    virtual ~MeetingPanel() = default;
    // Offers to record (naming APP when given) while the session is idle or
    // in error; otherwise nothing.
    virtual void showOffer(const std::optional<std::string>& app) = 0;
    virtual void render() = 0;
    // A suppressed panel stays hidden (the meeting page shows the recording).
    virtual void setSuppressed(bool suppressed) = 0;
};

// Objects the main window's root view receives; their types belong to the
// playback and notes subsystems.
class PlaybackController {
public:
    virtual ~PlaybackController() = default;
};
class NotesLiveSync {
public:
    virtual ~NotesLiveSync() = default;
};

}  // namespace vd::app
