#pragma once

// What the meeting page opens of the trim room: the trim sheet over its
// model.

#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"
#include "app/MeetingWorkspace/Trim/view/RecordingTrimSheet.hpp"
