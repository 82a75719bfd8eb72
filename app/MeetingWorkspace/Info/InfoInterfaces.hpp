#pragma once

// What the meeting page uses of the info room: the destination controller
// it creates once per page, its destination model, and the rules both
// follow.

#include "app/MeetingWorkspace/Info/InfoRules.hpp"
#include "app/MeetingWorkspace/Info/MeetingDestinationModel.hpp"
#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"
