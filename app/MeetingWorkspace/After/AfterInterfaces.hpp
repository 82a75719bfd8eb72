#pragma once

// What the meeting page uses of the after-meeting header: its model (the
// subline, recap, faces, people list, renaming, the more menu and its
// actions) and the menu's entries.

#include "app/MeetingWorkspace/After/AfterHeaderModel.hpp"
#include "app/MeetingWorkspace/After/MoreMenuItems.hpp"
