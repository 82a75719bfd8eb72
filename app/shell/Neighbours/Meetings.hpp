#pragma once

// What the shell uses of the meeting rooms beyond app/Meetings: the
// floating panel, the meeting page's route, playback and co-editing, each
// declared by its room.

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

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

// The meeting rooms' own types the shell holds: the route and the page's
// navigation (app/MeetingWorkspace/Page), the floating panel
// (app/MeetingPanel), the player and co-editing sync.
using webnotes::NotesLiveSync;
using workspace::PlaybackController;

}  // namespace vd::app
