#pragma once

// What the meeting page uses of the live room: the recording setup card's
// model and the live header's model.

#include "app/MeetingWorkspace/Live/LiveHeaderModel.hpp"
#include "app/MeetingWorkspace/Live/RecordingSetupModel.hpp"
