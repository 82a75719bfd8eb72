#pragma once

// What the meeting page uses of the AI review: the controller, the board
// memory its Services are given, and (under view/) its panel, notice and
// the work-item edit card.

#include "app/MeetingWorkspace/Assistant/MeetingAssistantController.hpp"
#include "app/MeetingWorkspace/Assistant/ReviewBoardMemory.hpp"
#include "app/MeetingWorkspace/Assistant/view/AIBlockNotice.hpp"
#include "app/MeetingWorkspace/Assistant/view/MeetingAssistantPanel.hpp"
#include "app/MeetingWorkspace/Assistant/view/WorkItemEditCard.hpp"
