#pragma once

// What the meeting page uses of the info room: the destination controller
// it creates once per page, its destination model, the rules both follow,
// and the agenda coverage the agenda tab and the web notes editor show.

#include "app/MeetingWorkspace/Info/AgendaCoverage.hpp"
#include "app/MeetingWorkspace/Info/AgendaCoverageModel.hpp"
#include "app/MeetingWorkspace/Info/InfoRules.hpp"
#include "app/MeetingWorkspace/Info/MeetingDestinationModel.hpp"
#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"
