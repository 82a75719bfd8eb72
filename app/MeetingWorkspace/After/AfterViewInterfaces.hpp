#pragma once

// The after stage's header bar the meeting page shows over a stored
// meeting.

#include "app/MeetingWorkspace/After/AfterInterfaces.hpp"
#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"
